/*
 * Turns live document queries into typed signals and converts some stored forms in both
 * directions. A running stream gets each snapshot as (id, fields) pairs, drops it if it equals the
 * last one, and otherwise hands it to the subclass's take(), which emits the converted result as a
 * whole. Documents that do not convert are reported or logged and skipped, so they do not hide the
 * others. A stream is running exactly while its listener id is non-zero; ending it, by cancel() or
 * by an error, also forgets the last result, so listen() can start afresh.
 */
#include "services/vault_repository.h"

#include "firebase/firestore/firestore_types.h"

#include <QLoggingCategory>
#include <algorithm>

Q_LOGGING_CATEGORY(lcRepository, "ostrel.services.repository")

FirestoreTimestamp timestampOf(const QDateTime &time)
{
    // Splits the time into seconds and a nanosecond rest: 1234567 ms gives 1234 s and 567000000
    // ns.
    const qint64 ms = time.toMSecsSinceEpoch();
    return {ms / 1000, static_cast<qint32>((ms % 1000) * 1000000)};
}

QDateTime dateTimeOf(const FirestoreTimestamp &time)
{
    // Anything finer than a millisecond is dropped by the integer division, so 567891234 ns reads
    // as 567 ms.
    return QDateTime::fromMSecsSinceEpoch(time.seconds * 1000 + time.nanos / 1000000, Qt::UTC);
}

CollectionStream::CollectionStream(Firestore *firestore, QString collectionPath)
    : m_firestore(firestore), m_collectionPath(std::move(collectionPath))
{
}

CollectionStream::~CollectionStream()
{
    // The callbacks capture this, so the listener must not outlive the stream.
    cancel();
}

void CollectionStream::listen()
{
    // A stream made without a client stays idle here: no listener, no error.
    if (m_listenerId != 0 || !m_firestore)
        return;
    m_listenerId = m_firestore->addSnapshotListener(
        m_collectionPath, this,
        [this](const QuerySnapshot &snapshot) {
            Documents documents;
            documents.reserve(snapshot.documents.size());
            for (const DocumentSnapshot &document : snapshot.documents)
                documents.append({document.id, document.data});
            // Equality covers ids, fields and order. The first result after listen() passes even
            // when it is empty, as m_last holds nothing yet; so receivers can tell an empty
            // collection from one not loaded.
            if (m_last && documents == *m_last)
                return;
            m_last = documents;
            take(documents);
        },
        [this](const Error &e) {
            // The client has ended the listener already.
            m_listenerId = 0;
            // Both members are reset before the signal goes out, so a slot may call listen() again
            // at once, and the new query's first result is passed on even if it equals the old
            // one.
            m_last.reset();
            emit error(e.message());
        });
}

void CollectionStream::cancel()
{
    if (m_listenerId == 0)
        return;
    // The client is held by a QPointer, so it is null here if it was destroyed first; the stream's
    // own state is cleared either way.
    if (m_firestore)
        m_firestore->removeSnapshotListener(m_listenerId);
    m_listenerId = 0;
    m_last.reset();
}

void PasswordsStream::take(const Documents &documents)
{
    QList<PasswordEntry> converted;
    QList<UnreadableEntry> unreadable;
    converted.reserve(documents.size());
    for (const auto &[id, data] : documents) {
        try {
            converted.append(PasswordEntry::fromMap(data));
        } catch (const TypeError &e) {
            // The id comes from the document, since there is no converted entry to ask for one.
            unreadable.append({id, e.message()});
        }
    }
    emit entries(converted, unreadable);
}

EntryTextsStream::EntryTextsStream(Firestore *firestore, QString collectionPath, QString field)
    : CollectionStream(firestore, std::move(collectionPath)), m_field(std::move(field))
{
}

void EntryTextsStream::take(const Documents &documents)
{
    QHash<QString, QString> texts;
    texts.reserve(documents.size());
    for (const auto &[id, data] : documents) {
        const QVariant text = data.value(m_field);
        // The type is checked rather than converted, so a number in this field counts as no text
        // instead of turning into digits.
        if (text.typeId() == QMetaType::QString)
            texts.insert(id, text.toString());
        else
            qCWarning(lcRepository, "%s/%s has no text \"%s\"", qPrintable(collectionPath()),
                      qPrintable(id), qPrintable(m_field));
    }
    // The local hash hides the signal of the same name, hence this->.
    emit this->texts(texts);
}

EntryFlagsStream::EntryFlagsStream(Firestore *firestore, QString collectionPath, QString field)
    : CollectionStream(firestore, std::move(collectionPath)), m_field(std::move(field))
{
}

void EntryFlagsStream::take(const Documents &documents)
{
    QSet<QString> ids;
    for (const auto &[id, data] : documents) {
        const QVariant flag = data.value(m_field);
        if (flag.typeId() == QMetaType::Bool) {
            // A stored false is a valid answer and is left out silently; only a missing field or
            // one of another type is logged.
            if (flag.toBool())
                ids.insert(id);
        } else {
            qCWarning(lcRepository, "%s/%s has no flag \"%s\"", qPrintable(collectionPath()),
                      qPrintable(id), qPrintable(m_field));
        }
    }
    emit flagged(ids);
}

// Examples: "a" to "a" keeps, "a" to "b" or "" to "b" sets "b", and "a" to "" removes. A null and
// an empty string compare equal, so going from one to the other keeps too.
TextChange TextChange::between(const QString &before, const QString &now)
{
    if (now == before)
        return {};
    return now.isEmpty() ? remove() : set(now);
}

void TrashStream::take(const Documents &documents)
{
    QList<TrashedEntry> trashed;
    trashed.reserve(documents.size());
    for (const auto &[id, data] : documents) {
        const QVariant removedAt = data.value(RemovedAtField);
        if (removedAt.metaType() != QMetaType::fromType<FirestoreTimestamp>()) {
            qCWarning(lcRepository, "%s/%s has no time of removal", qPrintable(collectionPath()),
                      qPrintable(id));
            continue;
        }
        try {
            trashed.append(
                {PasswordEntry::fromMap(data), dateTimeOf(removedAt.value<FirestoreTimestamp>())});
        } catch (const TypeError &e) {
            qCWarning(lcRepository, "%s/%s: %s", qPrintable(collectionPath()), qPrintable(id),
                      qUtf8Printable(e.message()));
        }
    }
    // Being stable, the sort leaves entries removed at the same millisecond in the store's order.
    std::stable_sort(
        trashed.begin(), trashed.end(),
        [](const TrashedEntry &a, const TrashedEntry &b) { return a.removedAt > b.removedAt; });
    emit this->trashed(trashed);
}

namespace {
const QString ChangesField = QStringLiteral("changes");
const QString PasswordField = QStringLiteral("password");
const QString ReplacedAtField = QStringLiteral("replacedAt");
const QString OtherFieldsField = QStringLiteral("otherFields");
} // namespace

QVariantMap PasswordChange::fieldsDiffering(const QVariantMap &ours, const QVariantMap &theirs)
{
    QVariantMap differing;
    for (const QString &key : PasswordEntry::keys()) {
        if (key == QLatin1String("id") || key == PasswordField)
            continue;
        // The result holds their value, not ours: email "a" in ours and "b" in theirs gives
        // {email: "b"}. A key absent from both maps compares equal and is skipped.
        if (theirs.value(key) != ours.value(key))
            differing.insert(key, theirs.value(key));
    }
    return differing;
}

QVariantMap PasswordHistoryStream::toDocument(const PasswordHistory &history)
{
    QVariantList changes;
    // The list is newest first, so taking from the front drops the oldest: of 25 changes the first
    // 20 are written. The minimum is needed because first() must not be asked for more than the
    // list holds.
    for (const PasswordChange &change :
         history.first(std::min<qsizetype>(history.size(), MaxKept))) {
        QVariantMap item{{PasswordField, change.password},
                         {ReplacedAtField, QVariant::fromValue(timestampOf(change.replacedAt))}};
        if (!change.otherFields.isEmpty())
            item.insert(OtherFieldsField, change.otherFields);
        changes.append(item);
    }
    // An empty history still writes an empty array, which fromDocument() reads back as an empty
    // history rather than as a malformed document.
    return {{ChangesField, changes}};
}

std::optional<PasswordHistory> PasswordHistoryStream::fromDocument(const QVariantMap &document)
{
    const QVariant changes = document.value(ChangesField);
    if (changes.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    PasswordHistory history;
    for (const QVariant &item : changes.toList()) {
        const QVariantMap change = item.toMap();
        const QVariant password = change.value(PasswordField);
        const QVariant replacedAt = change.value(ReplacedAtField);
        const QVariant otherFields = change.value(OtherFieldsField, QVariantMap());
        // One malformed item rejects the whole document, so a caller does not get a history with
        // silent gaps. An item that is no map has already become an empty one above, hence the
        // check on the item itself.
        if (item.typeId() != QMetaType::QVariantMap || password.typeId() != QMetaType::QString ||
            replacedAt.metaType() != QMetaType::fromType<FirestoreTimestamp>() ||
            otherFields.typeId() != QMetaType::QVariantMap)
            return std::nullopt;
        history.append({password.toString(), dateTimeOf(replacedAt.value<FirestoreTimestamp>()),
                        otherFields.toMap()});
    }
    return history;
}

void PasswordHistoryStream::take(const Documents &documents)
{
    QHash<QString, PasswordHistory> histories;
    histories.reserve(documents.size());
    for (const auto &[id, data] : documents) {
        if (std::optional<PasswordHistory> history = fromDocument(data))
            histories.insert(id, *history);
        else
            qCWarning(lcRepository, "%s/%s is no password history", qPrintable(collectionPath()),
                      qPrintable(id));
    }
    emit this->histories(histories);
}

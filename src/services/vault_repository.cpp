#include "services/vault_repository.h"

#include "firebase/firestore/firestore_types.h"

#include <QLoggingCategory>
#include <algorithm>

Q_LOGGING_CATEGORY(lcRepository, "ostrel.services.repository")

CollectionStream::CollectionStream(Firestore *firestore, QString collectionPath)
    : m_firestore(firestore), m_collectionPath(std::move(collectionPath))
{
}

CollectionStream::~CollectionStream()
{
    cancel();
}

void CollectionStream::listen()
{
    if (m_listenerId != 0 || !m_firestore)
        return;
    m_listenerId = m_firestore->addSnapshotListener(
        m_collectionPath, this,
        [this](const QuerySnapshot &snapshot) {
            Documents documents;
            documents.reserve(snapshot.documents.size());
            for (const DocumentSnapshot &document : snapshot.documents)
                documents.append({document.id, document.data});
            if (m_last && documents == *m_last)
                return;
            m_last = documents;
            take(documents);
        },
        [this](const Error &e) {
            // The client has ended the listener already.
            m_listenerId = 0;
            m_last.reset();
            emit error(e.message());
        });
}

void CollectionStream::cancel()
{
    if (m_listenerId == 0)
        return;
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
        if (text.typeId() == QMetaType::QString)
            texts.insert(id, text.toString());
        else
            qCWarning(lcRepository, "%s/%s has no text \"%s\"", qPrintable(collectionPath()),
                      qPrintable(id), qPrintable(m_field));
    }
    emit this->texts(texts);
}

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
            const auto time = removedAt.value<FirestoreTimestamp>();
            trashed.append({PasswordEntry::fromMap(data),
                            QDateTime::fromMSecsSinceEpoch(
                                time.seconds * 1000 + time.nanos / 1000000, Qt::UTC)});
        } catch (const TypeError &e) {
            qCWarning(lcRepository, "%s/%s: %s", qPrintable(collectionPath()), qPrintable(id),
                      qUtf8Printable(e.message()));
        }
    }
    std::stable_sort(
        trashed.begin(), trashed.end(),
        [](const TrashedEntry &a, const TrashedEntry &b) { return a.removedAt > b.removedAt; });
    emit this->trashed(trashed);
}

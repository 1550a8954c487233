#include "services/database_service.h"

#include "core/future.h"
#include "firebase/auth_client.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore/firestore.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcDatabase, "ostrel.services.database")

namespace {
const QString NotLoggedIn = QStringLiteral("Not logged in");
const QString CodeUriField = QStringLiteral("uri");
const QString SequenceField = QStringLiteral("sequence");
} // namespace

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
            qCWarning(lcDatabase, "%s/%s has no text \"%s\"", qPrintable(collectionPath()),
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

std::optional<QString> DatabaseService::uid()
{
    FirebaseApp *app = FirebaseApp::instance();
    if (!app || !app->auth())
        return std::nullopt;
    const AuthState user = app->auth()->currentUser();
    if (!user)
        return std::nullopt;
    return user->uid;
}

QString DatabaseService::myCollection(const QString &name)
{
    const std::optional<QString> id = uid();
    if (!id)
        throw Error(NotLoggedIn);
    return QStringLiteral("users/%1/%2").arg(*id, name);
}

QString DatabaseService::myRepo()
{
    return myCollection(QStringLiteral("passwords"));
}

QString DatabaseService::myCodes()
{
    return myCollection(QStringLiteral("oneTimeCodes"));
}

QString DatabaseService::mySequences()
{
    return myCollection(QStringLiteral("autoTypeSequences"));
}

Firestore *DatabaseService::firestore()
{
    return FirebaseApp::instance()->firestore();
}

std::unique_ptr<PasswordsStream> DatabaseService::getPasswordsStream() const
{
    return std::unique_ptr<PasswordsStream>(new PasswordsStream(firestore(), myRepo()));
}

std::unique_ptr<EntryTextsStream> DatabaseService::getOneTimeCodesStream() const
{
    return std::unique_ptr<EntryTextsStream>(
        new EntryTextsStream(firestore(), myCodes(), CodeUriField));
}

std::unique_ptr<EntryTextsStream> DatabaseService::getAutoTypeSequencesStream() const
{
    return std::unique_ptr<EntryTextsStream>(
        new EntryTextsStream(firestore(), mySequences(), SequenceField));
}

std::optional<DocumentWrite> DatabaseService::textWrite(const QString &collection,
                                                        const QString &id, const QString &field,
                                                        const TextChange &change)
{
    switch (change.action) {
    case TextChange::Action::Keep:
        return std::nullopt;
    case TextChange::Action::Set:
        return DocumentWrite{collection, id, QVariantMap{{field, change.text}}};
    case TextChange::Action::Remove:
        return DocumentWrite{collection, id, std::nullopt};
    }
    return std::nullopt;
}

// The entry id goes to the client unchanged: it refuses ids that are no document name
// ("", "a/b", ".", "..", "__x__") before sending anything.
QFuture<void> DatabaseService::saveEntry(const PasswordEntry &entry, const TextChange &code,
                                         const TextChange &sequence) const
{
    try {
        QList<DocumentWrite> writes{{myRepo(), entry.id(), entry.toMap()}};
        for (const auto &write : {textWrite(myCodes(), entry.id(), CodeUriField, code),
                                  textWrite(mySequences(), entry.id(), SequenceField, sequence)}) {
            if (write)
                writes.append(*write);
        }
        return firestore()->commit(writes);
    } catch (const Error &e) {
        return Async::failed<void>(e.message());
    }
}

QFuture<void> DatabaseService::saveEntries(const QList<PasswordEntry> &entries,
                                           const QHash<QString, QString> &codes) const
{
    try {
        const QString repo = myRepo();
        const QString codesPath = myCodes();
        QList<DocumentWrite> writes;
        writes.reserve(entries.size() + codes.size());
        for (const PasswordEntry &entry : entries) {
            writes.append({repo, entry.id(), entry.toMap()});
            const auto code = codes.constFind(entry.id());
            if (code != codes.cend())
                writes.append({codesPath, entry.id(), QVariantMap{{CodeUriField, *code}}});
        }
        return firestore()->commit(writes);
    } catch (const Error &e) {
        return Async::failed<void>(e.message());
    }
}

QFuture<void> DatabaseService::deleteEntry(const QString &id, bool withCode,
                                           bool withSequence) const
{
    try {
        QList<DocumentWrite> writes{{myRepo(), id, std::nullopt}};
        if (withCode)
            writes.append({myCodes(), id, std::nullopt});
        if (withSequence)
            writes.append({mySequences(), id, std::nullopt});
        return firestore()->commit(writes);
    } catch (const Error &e) {
        return Async::failed<void>(e.message());
    }
}

Firestore::ConnectionStatus DatabaseService::connectionStatus() const
{
    FirebaseApp *app = FirebaseApp::instance();
    return app ? app->firestore()->connectionStatus() : Firestore::ConnectionStatus{};
}

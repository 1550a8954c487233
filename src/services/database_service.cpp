#include "services/database_service.h"

#include "core/future.h"
#include "firebase/auth_client.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore/firestore.h"

struct PasswordsStream::Result
{
    QList<std::pair<QString, QVariantMap>> documents;
    QList<PasswordEntry> entries;
    QList<UnreadableEntry> unreadable;
};

namespace {
const QString NotLoggedIn = QStringLiteral("Not logged in");
} // namespace

PasswordsStream::PasswordsStream(Firestore *firestore, QString collectionPath)
    : m_firestore(firestore), m_collectionPath(std::move(collectionPath))
{
}

PasswordsStream::~PasswordsStream()
{
    cancel();
}

void PasswordsStream::listen()
{
    if (m_listenerId != 0 || !m_firestore)
        return;
    m_listenerId = m_firestore->addSnapshotListener(
        m_collectionPath, this,
        [this](const QuerySnapshot &snapshot) {
            QList<std::pair<QString, QVariantMap>> documents;
            documents.reserve(snapshot.documents.size());
            for (const DocumentSnapshot &document : snapshot.documents)
                documents.append({document.id, document.data});
            if (m_last && documents == m_last->documents)
                return;

            auto result = std::make_shared<Result>();
            result->entries.reserve(snapshot.documents.size());
            for (const DocumentSnapshot &document : snapshot.documents) {
                try {
                    result->entries.append(PasswordEntry::fromMap(document.data));
                } catch (const TypeError &e) {
                    result->unreadable.append({document.id, e.message()});
                }
            }
            result->documents = std::move(documents);
            m_last = result;
            emit entries(result->entries, result->unreadable);
        },
        [this](const Error &e) {
            // The client has ended the listener already.
            m_listenerId = 0;
            m_last.reset();
            emit error(e.message());
        });
}

void PasswordsStream::cancel()
{
    if (m_listenerId == 0)
        return;
    if (m_firestore)
        m_firestore->removeSnapshotListener(m_listenerId);
    m_listenerId = 0;
    m_last.reset();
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

QString DatabaseService::myRepo()
{
    const std::optional<QString> id = uid();
    if (!id)
        throw Error(NotLoggedIn);
    return QStringLiteral("users/%1/passwords").arg(*id);
}

Firestore *DatabaseService::firestore()
{
    return FirebaseApp::instance()->firestore();
}

std::unique_ptr<PasswordsStream> DatabaseService::getPasswordsStream() const
{
    const QString path = myRepo();
    return std::unique_ptr<PasswordsStream>(new PasswordsStream(firestore(), path));
}

// The entry id goes to the client unchanged: it refuses ids that are no document name
// ("", "a/b", ".", "..", "__x__") before sending anything.
QFuture<void> DatabaseService::saveEntry(const PasswordEntry &entry) const
{
    QString path;
    try {
        path = myRepo();
    } catch (const Error &e) {
        return Async::failed<void>(e.message());
    }
    return firestore()->setDocument(path, entry.id(), entry.toMap());
}

QFuture<void> DatabaseService::saveEntries(const QList<PasswordEntry> &entries) const
{
    QString path;
    try {
        path = myRepo();
    } catch (const Error &e) {
        return Async::failed<void>(e.message());
    }
    QList<std::pair<QString, QVariantMap>> documents;
    documents.reserve(entries.size());
    for (const PasswordEntry &entry : entries)
        documents.append({entry.id(), entry.toMap()});
    return firestore()->setDocuments(path, documents);
}

QFuture<void> DatabaseService::deleteEntry(const QString &id) const
{
    QString path;
    try {
        path = myRepo();
    } catch (const Error &e) {
        return Async::failed<void>(e.message());
    }
    return firestore()->deleteDocument(path, id);
}

Firestore::ConnectionStatus DatabaseService::connectionStatus() const
{
    FirebaseApp *app = FirebaseApp::instance();
    return app ? app->firestore()->connectionStatus() : Firestore::ConnectionStatus{};
}

#include "services/database_service.h"

#include "core/future.h"
#include "firebase/auth_client.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore/firestore.h"

namespace {
const QString NotLoggedIn = QStringLiteral("Not logged in");
} // namespace

PasswordsStream::PasswordsStream(Firestore *firestore, QString collectionPath)
    : m_firestore(firestore), m_collectionPath(std::move(collectionPath))
{
}

PasswordsStream::~PasswordsStream() { cancel(); }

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
            if (documents == m_lastDocuments)
                return;
            m_lastDocuments = std::move(documents);

            QList<PasswordEntry> list;
            list.reserve(snapshot.documents.size());
            try {
                for (const DocumentSnapshot &document : snapshot.documents)
                    list.append(PasswordEntry::fromMap(document.data));
            } catch (const TypeError &e) {
                emit error(e.message());
                return;
            }
            emit entries(list);
        },
        [this](const Error &e) {
            // The client has ended the listener already.
            m_listenerId = 0;
            m_lastDocuments.reset();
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
    m_lastDocuments.reset();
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

Firestore *DatabaseService::firestore() { return FirebaseApp::instance()->firestore(); }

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

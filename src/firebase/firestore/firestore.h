#pragma once

#include "core/error.h"
#include "firebase/app_options.h"
#include "firebase/firestore/document_write.h"
#include "firebase/firestore/query_snapshot.h"

#include <QFuture>
#include <QObject>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AuthClient;
class ConflictResolver;
class Datastore;
class EventManager;
class GrpcConnection;
class IdTokenProvider;
class LocalStore;
class GrpcRemoteStore;
class Scheduler;
class SyncEngine;

// Cloud Firestore over its gRPC API: live collection queries and whole-document writes, with
// this client's writes shown at once (latency compensation) and kept until the service has
// them. Calls carry the current account's ID token from `auth`. Plain text goes only to the
// emulator host of the build; a real project is reached over TLS.
//
// Must be used on one thread (the UI thread); every handler runs on it from the event loop.
// Failures are Errors reading "[firestore/CODE] MESSAGE".
class Firestore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int pendingChangeCount READ pendingChangeCount NOTIFY pendingChangeCountChanged)
public:
    using SnapshotHandler = std::function<void(const QuerySnapshot &)>;
    using ErrorHandler = std::function<void(const Error &)>;

    Firestore(const FirebaseOptions &options, AuthClient *auth, QObject *parent = nullptr);
    ~Firestore() override;

    // Listens to the documents of the collection at `collectionPath` ("users/u/passwords").
    // `onSnapshot` gets the complete result each time it changes, the first time once the
    // service has sent it all; `onError` gets the failure that ends the listener (e.g. the
    // rules refuse the read). Ends with removeSnapshotListener or when `context` is destroyed.
    quint64 addSnapshotListener(const QString &collectionPath, QObject *context,
                                SnapshotHandler onSnapshot, ErrorHandler onError);
    void removeSnapshotListener(quint64 listenerId);

    // Replaces the whole document with `data` (no merge). The listeners see the change at once;
    // completes when the service has stored it, fails (and the change is taken back) when it
    // refuses it. Writes made offline wait and go out in order once the service is back.
    QFuture<void> setDocument(const QString &collectionPath, const QString &documentId,
                              const QVariantMap &data);
    QFuture<void> deleteDocument(const QString &collectionPath, const QString &documentId);
    // Replaces each document (id, data) of the collection in one Commit, all or none: at most
    // MaxBatchWrites of them (the service's limit). Otherwise as setDocument.
    static constexpr int MaxBatchWrites = 500;
    QFuture<void> setDocuments(const QString &collectionPath,
                               const QList<std::pair<QString, QVariantMap>> &documents);
    // Sets and deletes documents of any collections in one Commit, all or none: at most
    // MaxBatchWrites writes. Otherwise as setDocument.
    QFuture<void> commit(const QList<DocumentWrite> &writes);

    // How the live queries reach the service, for a person waiting for a result.
    struct ConnectionStatus
    {
        enum class State
        {
            Connecting,  // no answer yet, and no failure either
            Online,      // the service answers
            Unreachable, // the last attempt failed on the way (no network, service down)
            Refused,     // the service refused the last attempt (the account's token, the rules)
        };
        State state = State::Connecting;
        QString message; // what the last failure said; empty without one
        // Until the next attempt, while the client waits before it tries again.
        std::optional<std::chrono::milliseconds> retryIn;
    };
    ConnectionStatus connectionStatus() const;

    // The signed-in account's changes (batches, each one commit) not yet acknowledged by the
    // service.
    int pendingChangeCount() const;
    // Account `uid`'s, signed in or not.
    int pendingChangeCountOf(const QString &uid) const;
    // Changes not yet acknowledged and kept only in this process (no local store had them), of
    // any account: quitting loses them.
    int unstoredChangeCount() const;

    // Account `uid`'s store is being opened: its writes are held back until it is attached
    // (attachExpectedLocalStore) or given up (giveUpLocalStore), so that what it kept queued is
    // sent before them. The ticket names this expectation; a newer one, or any attach or detach
    // meanwhile, ends it, and a late store is then refused.
    quint64 expectLocalStore(const QString &uid);
    bool attachExpectedLocalStore(quint64 ticket, const QString &uid,
                                  std::unique_ptr<LocalStore> store);
    void giveUpLocalStore(quint64 ticket);
    // Keeps account `uid`'s documents, resume points and unconfirmed writes in `store` from now
    // on, and sends again what an earlier run left unconfirmed there, before the writes made
    // since.
    void attachLocalStore(const QString &uid, std::unique_ptr<LocalStore> store);
    // Closes the attached store (or gives up the one expected); nothing in memory changes.
    void detachLocalStore();
    // The attached store forgets the documents it kept (its queued writes stay); false without
    // one or when it could not.
    bool forgetLocalDocuments();
    // Settles batches the service refuses because a document was not as a write's precondition
    // expected (and that were not already applied): see ConflictResolver. None (the default):
    // such a batch is refused. `resolver` must outlive this client or be unset first.
    void setConflictResolver(ConflictResolver *resolver);
    // AddTarget requests sent to the service so far (shared queries send one).
    int serverTargetsAdded() const;

    // The client's timers, for tests that run one instead of waiting for it.
    Scheduler *scheduler() const { return m_scheduler.get(); }

signals:
    void pendingChangeCountChanged(int count);
    void unstoredChangeCountChanged(int count);
    void serverTargetAdded(int targetId);
    void connectionStatusChanged();

private:
    // Destroyed in reverse order: the connection last, once nothing uses it.
    std::unique_ptr<Scheduler> m_scheduler;
    std::unique_ptr<GrpcConnection> m_connection;
    std::unique_ptr<IdTokenProvider> m_credentials;
    std::unique_ptr<Datastore> m_datastore;
    std::unique_ptr<GrpcRemoteStore> m_remote;
    std::unique_ptr<SyncEngine> m_sync;
    std::unique_ptr<EventManager> m_events;
};

/*
 * Builds the parts of the Firestore client, connects them and forwards the public calls. Snapshot
 * listeners go through the EventManager, while writes, change counts, local stores and the
 * conflict resolver go to the SyncEngine. The signals of the engine and the remote store are
 * passed on as signals of this object. The parts know each other by plain pointers, so each must
 * be made after those it is given.
 */
#include "firebase/firestore/firestore.h"

#include "core/future.h"
#include "firebase/firestore/credentials_provider.h"
#include "firebase/firestore/datastore.h"
#include "firebase/firestore/event_manager.h"
#include "firebase/firestore/firestore_errors.h"
#include "firebase/firestore/firestore_types.h"
#include "firebase/firestore/grpc_connection.h"
#include "firebase/firestore/grpc_remote_store.h"
#include "firebase/firestore/local_store.h"
#include "firebase/firestore/scheduler.h"
#include "firebase/firestore/sync_engine.h"

Firestore::Firestore(const FirebaseOptions &options, AuthClient *auth, QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<FirestoreTimestamp>();
    qRegisterMetaType<FirestoreReference>();
    qRegisterMetaType<FirestoreGeoPoint>();

    const DatabaseId database{options.projectId};
    m_scheduler = std::make_unique<Scheduler>();
    m_connection = std::make_unique<GrpcConnection>(options, database);
    m_credentials = std::make_unique<IdTokenProvider>(auth);
    m_datastore = std::make_unique<Datastore>(m_connection.get(), m_credentials.get());
    m_remote = std::make_unique<GrpcRemoteStore>(m_connection.get(), m_credentials.get(),
                                                 m_datastore.get(), m_scheduler.get());
    m_sync = std::make_unique<SyncEngine>(m_remote.get(), m_credentials.get(), database,
                                          m_scheduler.get());
    m_events = std::make_unique<EventManager>(m_sync.get());
    connect(m_sync.get(), &SyncEngine::pendingChangeCountChanged, this,
            &Firestore::pendingChangeCountChanged);
    connect(m_sync.get(), &SyncEngine::unstoredChangeCountChanged, this,
            &Firestore::unstoredChangeCountChanged);
    connect(m_remote.get(), &GrpcRemoteStore::targetAdded, this, &Firestore::serverTargetAdded);
    connect(m_remote.get(), &GrpcRemoteStore::watchStateChanged, this,
            &Firestore::connectionStatusChanged);
}

Firestore::~Firestore()
{
    // The reverse of the order of creation, spelled out so that it does not hang on how the
    // members are declared. ~EventManager, for one, still calls the SyncEngine.
    m_events.reset();
    m_sync.reset();
    m_remote.reset();
    m_datastore.reset();
    m_credentials.reset();
    m_connection.reset();
    m_scheduler.reset();
}

quint64 Firestore::addSnapshotListener(const QString &collectionPath, QObject *context,
                                       SnapshotHandler onSnapshot, ErrorHandler onError)
{
    return m_events->addListener(collectionPath, context, std::move(onSnapshot),
                                 std::move(onError));
}

void Firestore::removeSnapshotListener(quint64 listenerId)
{
    m_events->removeListener(listenerId);
}

QFuture<void> Firestore::setDocument(const QString &collectionPath, const QString &documentId,
                                     const QVariantMap &data)
{
    return m_sync->write(collectionPath, documentId, data);
}

QFuture<void> Firestore::deleteDocument(const QString &collectionPath, const QString &documentId)
{
    // nullopt stands for the deletion; an empty map would be data to write.
    return m_sync->write(collectionPath, documentId, std::nullopt);
}

QFuture<void> Firestore::setDocuments(const QString &collectionPath,
                                      const QList<std::pair<QString, QVariantMap>> &documents)
{
    QList<DocumentWrite> writes;
    writes.reserve(documents.size());
    for (const auto &[id, data] : documents)
        writes.append({collectionPath, id, data});
    // Goes through commit(), so the limit on the batch size holds here too. The writes keep the
    // default precondition.
    return commit(writes);
}

QFuture<void> Firestore::commit(const QList<DocumentWrite> &writes)
{
    // Exactly MaxBatchWrites still pass. One more and the whole batch is refused before the
    // SyncEngine sees any of it, through a failed future that carries the message text.
    if (writes.size() > MaxBatchWrites) {
        return Async::failed<void>(
            FirestoreErrors::invalidArgument(
                QStringLiteral("A batch of %1 writes; at most %2 go in one commit")
                    .arg(writes.size())
                    .arg(MaxBatchWrites))
                .message());
    }
    return m_sync->writeBatch(writes);
}

int Firestore::pendingChangeCount() const
{
    return m_sync->pendingChangeCount();
}

int Firestore::pendingChangeCountOf(const QString &uid) const
{
    return m_sync->pendingChangeCountOf(uid);
}

int Firestore::unstoredChangeCount() const
{
    return m_sync->unstoredChangeCount();
}

// The caller must keep the ticket for attachExpectedLocalStore() or giveUpLocalStore(), as this
// class does not remember it.
quint64 Firestore::expectLocalStore(const QString &uid)
{
    return m_sync->expectLocalStore(uid);
}

// The store is taken by value, so the caller no longer has it even when the result is false.
bool Firestore::attachExpectedLocalStore(quint64 ticket, const QString &uid,
                                         std::unique_ptr<LocalStore> store)
{
    return m_sync->attachExpectedLocalStore(ticket, uid, std::move(store));
}

void Firestore::giveUpLocalStore(quint64 ticket)
{
    m_sync->giveUpLocalStore(ticket);
}

void Firestore::attachLocalStore(const QString &uid, std::unique_ptr<LocalStore> store)
{
    m_sync->attachLocalStore(uid, std::move(store));
}

void Firestore::detachLocalStore()
{
    m_sync->detachLocalStore();
}

// Only passes the pointer on; this class neither keeps nor deletes the resolver.
void Firestore::setConflictResolver(ConflictResolver *resolver)
{
    m_sync->setConflictResolver(resolver);
}

bool Firestore::forgetLocalDocuments()
{
    return m_sync->forgetLocalDocuments();
}

int Firestore::serverTargetsAdded() const
{
    return m_remote->targetsAdded();
}

// Worked out afresh on each call from the state of the watch stream and, during a backoff, the
// timer that ends it.
Firestore::ConnectionStatus Firestore::connectionStatus() const
{
    const GrpcRemoteStore::WatchState watch = m_remote->watchState();
    ConnectionStatus status;
    // Returns early, so a message left from an earlier failure does not show up while online.
    if (watch.open) {
        status.state = ConnectionStatus::State::Online;
        return status;
    }
    switch (watch.lastErrorCode) {
    // Not open, but without an error so far: an attempt that has not failed.
    case FirestoreErrors::Ok:
        status.state = ConnectionStatus::State::Connecting;
        break;
    case FirestoreErrors::Unauthenticated:
    case FirestoreErrors::PermissionDenied:
        status.state = ConnectionStatus::State::Refused;
        break;
    // Whatever else ended the stream, UNAVAILABLE for example, counts as unreachable.
    default:
        status.state = ConnectionStatus::State::Unreachable;
        break;
    }
    status.message = watch.lastErrorMessage;
    // The remote store was given this same scheduler, so the time left can be asked for here.
    // Outside a backoff retryIn keeps its default.
    if (watch.backingOff)
        status.retryIn = m_scheduler->remaining(TimerId::ListenStreamBackoff);
    return status;
}

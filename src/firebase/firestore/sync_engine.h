#pragma once

#include "firebase/firestore/conflict_resolver.h"
#include "firebase/firestore/document_write.h"
#include "firebase/firestore/firestore_paths.h"
#include "firebase/firestore/mutation_queue.h"
#include "firebase/firestore/query_snapshot.h"
#include "firebase/firestore/remote_store.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPromise>
#include <list>
#include <memory>
#include <optional>
#include <variant>

class IdTokenProvider;
class LocalStore;
class Scheduler;

// The local view of each listened collection: the service's documents with this client's
// writes laid over them until the service has them too (latency compensation). Writes wait in
// the mutation queue, in order, until the service acknowledges or refuses them; a refused
// write is taken out of the view again.
//
// With an account's local store attached, the views start from the documents it kept, every
// consistent point of the service is kept there, and the account's writes are in its queue
// before write() returns; the writes an earlier run left there are sent again, first.
class SyncEngine : public QObject, private RemoteStore::Delegate
{
    Q_OBJECT
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void onViewSnapshot(const QuerySnapshot &snapshot) = 0;
        // The query ended with `error`.
        virtual void onViewError(const QString &collectionPath, const Error &error) = 0;
    };

    SyncEngine(RemoteStore *remote, IdTokenProvider *credentials, DatabaseId database,
               Scheduler *scheduler, QObject *parent = nullptr);
    ~SyncEngine() override;

    void setListener(Listener *listener) { m_listener = listener; }
    // Settles conflicts; without one (or with nullptr) a conflicting batch is refused.
    void setConflictResolver(ConflictResolver *resolver) { m_resolver = resolver; }

    // The first snapshot comes once the service has sent the whole collection.
    void listen(const QString &collectionPath);
    void unlisten(const QString &collectionPath);

    // Sets (`data`) or deletes (none) the document; the local view changes at once. Completes
    // when the service has stored it; fails with the service's refusal.
    QFuture<void> write(const QString &collectionPath, const QString &documentId,
                        const std::optional<QVariantMap> &data);
    // Writes, of one collection or several, in one Commit, all or none: one future for the
    // whole batch. Nothing is queued when one of them is invalid.
    QFuture<void> writeBatch(const QList<DocumentWrite> &writes);

    // The signed-in account's changes (batches, each one commit) the service has not
    // acknowledged yet; another account's wait for it unseen.
    int pendingChangeCount() const { return m_pendingCount; }
    // Account `uid`'s changes the service has not acknowledged yet.
    int pendingChangeCountOf(const QString &uid) const;
    // Changes not acknowledged yet and kept only in this process (no local store had them), of
    // every account of this run: what quitting now would lose.
    int unstoredChangeCount() const { return m_unstoredCount; }

    // Holds account `uid`'s writes back until its store is attached or given up, so that the
    // store's queue keeps the order in which the writes were made across runs. The ticket
    // names this expectation: a newer one, an attach or a detach ends it.
    quint64 expectLocalStore(const QString &uid);
    // attachLocalStore(), if `ticket` is still the expectation; false (nothing changes) if not.
    bool attachExpectedLocalStore(quint64 ticket, const QString &uid,
                                  std::unique_ptr<LocalStore> store);
    // Ends the expectation `ticket`, if it still is one: the writes go from memory alone.
    void giveUpLocalStore(quint64 ticket);
    // Keeps account `uid`'s data in `store` from now on (see above). A store attached before is
    // detached first.
    void attachLocalStore(const QString &uid, std::unique_ptr<LocalStore> store);
    // Closes the store (its key goes with it); the views and writes stay in memory.
    void detachLocalStore();
    // The attached store forgets every document it kept; its queued writes stay.
    bool forgetLocalDocuments();
    bool hasLocalStore() const { return m_queue.store() != nullptr; }

signals:
    void pendingChangeCountChanged(int count);
    void unstoredChangeCountChanged(int count);

private:
    struct View
    {
        int targetId = 0;
        DocumentMap remote;
        bool synced = false;  // the service has sent the whole collection at least once
        bool current = false; // and the stream is in step with it right now
        FirestoreTimestamp remoteVersion;
        QByteArray resumeToken; // resumes the target from exactly `remote`
        std::optional<QuerySnapshot> last;
        // `remote` is what the attached local store holds of the collection.
        bool inLocalStore = false;
        // Documents of this client's acknowledged writes, put in the store at their commit
        // time before the service's snapshot has them, by path.
        QHash<QString, FirestoreTimestamp> aheadInStore;
    };
    // A write the service acknowledged, shown over the view until the view has heard from the
    // service at or after its commit, so that the document does not flicker away.
    struct Acknowledged
    {
        QString uid;
        QueuedWrite write;
        FirestoreTimestamp commitTime;
    };

    // RemoteStore::Delegate
    void applyRemoteEvent(const RemoteEvent &event) override;
    void rejectListen(int targetId, const Error &error) override;
    void handleWatchOffline() override;
    std::optional<PendingWrite> nextPendingWrite(const QString &uid) override;
    void writeAcknowledged(int batchId, const FirestoreTimestamp &commitTime) override;
    void writeRejected(int batchId, const Error &error) override;
    void writeConflicted(int batchId, const Error &error) override;

    // The precondition of a write of `path` made now that holds it to what the view shows.
    WritePrecondition seenVersion(const QString &path) const;
    // A batch of `uid` left the queue, having given each document it wrote the version in
    // `outcome`: the next write of each that waited for it starts from that.
    void rebaseFollowers(const QString &uid, const QHash<QString, WritePrecondition> &outcome);
    // The write, checked and in the service's kinds; or why it cannot be written.
    std::variant<QueuedWrite, QString> prepare(const DocumentWrite &write) const;
    QuerySnapshot computeSnapshot(const QString &path, const View &view) const;
    // Raises a snapshot for each view whose result changed.
    void refreshViews();
    // Drops acknowledged writes that every view of their collection has seen from the service.
    void pruneAcknowledged();
    void updatePendingCount();
    // Starts the view from what the attached store kept of its collection.
    void loadCachedView(const QString &path, View &view);
    // Closes the store and ends any hold of writes for one, sending nothing yet.
    void closeLocalStore();
    // What an acknowledged batch makes of the store's copy of its collections: a quit before the
    // service's next snapshot then loses nothing of them.
    QList<CollectionUpdate> acknowledgedUpdates(const QString &uid,
                                                const QList<QueuedWrite> &writes,
                                                const FirestoreTimestamp &commitTime) const;
    // Keeps the view's collection in the attached store whole, with the token it stands for.
    bool keepViewWhole(const QString &path, const View &view);
    // The store was made anew: each view goes back into it whole.
    void onStoreReset();
    // The batch leaves the queue for good: its future fails with `error`.
    void finishRejected(int batchId, const Error &error);
    void finishAcknowledged(int batchId, const FirestoreTimestamp &commitTime);
    // After a lookup of what a conflicted batch met: already applied, resolved, or refused.
    void settleConflict(int batchId, const Error &error, const RemoteStore::Lookup &found);

    RemoteStore *m_remote;
    IdTokenProvider *m_credentials;
    DatabaseId m_database;
    Listener *m_listener = nullptr;
    ConflictResolver *m_resolver = nullptr;

    QHash<QString, View> m_views; // by collection path
    QHash<int, QString> m_pathOfTarget;
    int m_nextTargetId = 2;

    MutationQueue m_queue;
    std::list<Acknowledged> m_acknowledged; // in the order they were acknowledged
    // The futures of this run's batches, by key.
    QHash<int, std::shared_ptr<QPromise<void>>> m_promises;
    int m_pendingCount = 0;
    int m_unstoredCount = 0;

    QString m_expectedUid; // whose writes wait for their store
    quint64 m_expectTicket = 0;
};

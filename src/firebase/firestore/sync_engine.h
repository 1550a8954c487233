#pragma once

#include "firebase/firestore/firestore_paths.h"
#include "firebase/firestore/query_snapshot.h"
#include "firebase/firestore/remote_store.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPromise>
#include <list>
#include <memory>
#include <optional>

class IdTokenProvider;

// The local view of each listened collection: the service's documents with this client's
// writes laid over them until the service has them too (latency compensation). Writes wait
// here, in order, until the service acknowledges or refuses them; a refused write is taken
// out of the view again.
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
               QObject *parent = nullptr);
    ~SyncEngine() override;

    void setListener(Listener *listener) { m_listener = listener; }

    // The first snapshot comes once the service has sent the whole collection.
    void listen(const QString &collectionPath);
    void unlisten(const QString &collectionPath);

    // Sets (`data`) or deletes (none) the document; the local view changes at once. Completes
    // when the service has stored it; fails with the service's refusal.
    QFuture<void> write(const QString &collectionPath, const QString &documentId,
                        const std::optional<QVariantMap> &data);

    // Writes the service has not acknowledged yet (of every account of this run).
    int pendingWriteCount() const { return m_pendingCount; }

signals:
    void pendingWriteCountChanged(int count);

private:
    struct View
    {
        int targetId = 0;
        DocumentMap remote;
        bool synced = false;  // the service has sent the whole collection at least once
        bool current = false; // and the stream is in step with it right now
        FirestoreTimestamp remoteVersion;
        std::optional<QuerySnapshot> last;
    };
    struct Mutation
    {
        int batchId = 0;
        QString uid;
        QString collectionPath;
        QString path;
        std::optional<QVariantMap> data;
        bool acknowledged = false;
        FirestoreTimestamp commitTime;
        std::shared_ptr<QPromise<void>> promise;
    };

    // RemoteStore::Delegate
    void applyRemoteEvent(const RemoteEvent &event) override;
    void rejectListen(int targetId, const Error &error) override;
    void handleWatchOffline() override;
    std::optional<PendingWrite> nextPendingWrite(const QString &uid) override;
    void writeAcknowledged(int batchId, const FirestoreTimestamp &commitTime) override;
    void writeRejected(int batchId, const Error &error) override;

    QuerySnapshot computeSnapshot(const QString &path, const View &view) const;
    // Raises a snapshot for each view whose result changed.
    void refreshViews();
    // Drops acknowledged writes that every view of their collection has seen from the service.
    void pruneAcknowledged();
    void updatePendingCount();

    RemoteStore *m_remote;
    IdTokenProvider *m_credentials;
    DatabaseId m_database;
    Listener *m_listener = nullptr;

    QHash<QString, View> m_views; // by collection path
    QHash<int, QString> m_pathOfTarget;
    int m_nextTargetId = 2;

    std::list<Mutation> m_mutations; // in the order they were made
    int m_nextBatchId = 1;
    int m_pendingCount = 0;
};

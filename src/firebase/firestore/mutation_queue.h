#pragma once

#include "firebase/firestore/exponential_backoff.h"
#include "firebase/firestore/local_store.h"

#include <QHash>
#include <QObject>
#include <list>
#include <memory>

class Scheduler;

// The writes the service has not acknowledged yet, of every account of this run, as batches in
// the order they are to be sent; each batch one Commit. The batches of the account whose local
// store is attached are in that store's queue too, before add() returns, so that a run that
// ends leaves them for the next; a store attached later takes the batches made before, after
// the ones it kept from an earlier run.
//
// A batch leaves the queue once acknowledged or refused, also when the store cannot take it out
// at that moment: the store is then told again (after a delay, and before its queue is read
// again), never the service. A store whose queue cannot be read holds its account's batches
// back, tried again after a delay, so that an earlier run's writes never go after this run's.
class MutationQueue : public QObject
{
    Q_OBJECT
public:
    struct Batch
    {
        int key = 0; // this run's name for it (the write pipeline's, the caller's future's)
        QString uid;
        QList<QueuedWrite> writes;
        // Where a store's queue holds it: the store's device id and the batch's id there.
        QByteArray storedIn;
        qint64 storedId = 0;
    };

    explicit MutationQueue(Scheduler *scheduler, QObject *parent = nullptr);
    ~MutationQueue() override;

    // Adds a batch of account `uid` at the end: its key.
    int add(const QString &uid, const QList<QueuedWrite> &writes);
    // In the order they go.
    const std::list<Batch> &batches() const { return m_batches; }
    const Batch *find(int key) const;
    // The oldest batch of `uid`, unless its store's queue is still to be read.
    const Batch *next(const QString &uid) const;

    // The batch leaves the queue, acknowledged: in the same store transaction the store's
    // collections change as `updates` say. False when the updates could not be kept.
    bool acknowledge(int key, const QList<CollectionUpdate> &updates);
    // The batch leaves the queue, refused.
    void reject(int key);
    // The batch's writes become `writes`, in its place (and in the store's).
    bool replace(int key, const QList<QueuedWrite> &writes);

    // Keeps account `uid`'s batches in `store` from now on (see above); a store attached before
    // is closed first.
    void attach(const QString &uid, std::unique_ptr<LocalStore> store);
    // Closes the store; the batches stay here (and in its file).
    void detach();
    LocalStore *store() const { return m_store.get(); }
    // The attached store when it is account `uid`'s.
    LocalStore *storeOf(const QString &uid) const;

    // Account `uid`'s batches: each a change the person made (a save, a removal, an import).
    int changeCount(const QString &uid) const;
    // The batches in no store: what quitting now would lose.
    int unstoredChangeCount() const;

    // For messages and tests: the writes of this run's memory-only batches are written to the
    // service under this device id.
    const QString &sessionDeviceId() const { return m_sessionDeviceId; }
    // The device id and id a batch is written to the service under (see RemoteStore).
    std::pair<QString, qint64> markerOf(const Batch &batch) const;

signals:
    // Batches came, went or changed place (the counts may have changed).
    void changed();
    // The store was found damaged and made anew; its queue holds this queue's batches again.
    void storeReset();
    // Batches held back may go now.
    void released();

private:
    std::list<Batch>::iterator findIt(int key);
    // Puts the batch into the attached store's queue; false when it could not.
    bool storeBatch(Batch &batch);
    // The batch is done with: out of whatever store holds it, now or later.
    void forget(const Batch &batch);
    // Reads the attached store's queue into this one (older batches first) and puts this
    // queue's batches of its account into it; false when the queue could not be read.
    bool load();
    void onStoreReset();
    // Tries again what the store could not do: take batches out, read its queue.
    void retry();
    // Takes out of the attached store the batches done with that it still holds.
    void retryRemovals();
    void scheduleRetry();

    Scheduler *m_scheduler;
    ExponentialBackoff m_backoff;
    std::list<Batch> m_batches;
    int m_nextKey = 1;
    QString m_sessionDeviceId;

    std::unique_ptr<LocalStore> m_store;
    QString m_storeUid;
    QByteArray m_storeDevice; // the attached store's device id, as last seen
    bool m_unread = false;    // its queue could not be read yet
    // Batches done with that a store still holds, by the store's device id.
    QHash<QByteArray, QList<qint64>> m_unremoved;
};

#include "firebase/firestore/mutation_queue.h"

#include "core/sealed_box.h"
#include "firebase/firestore/scheduler.h"

#include <QLoggingCategory>
#include <QSet>
#include <algorithm>

Q_LOGGING_CATEGORY(lcMutationQueue, "ostrel.firestore.queue")

namespace {

// A store that failed for a passing reason (a lock held, a full disk) is tried again no sooner.
constexpr std::chrono::milliseconds RetryFloor{1000};

} // namespace

MutationQueue::MutationQueue(Scheduler *scheduler, QObject *parent)
    : QObject(parent), m_scheduler(scheduler),
      m_backoff(BackoffSettings{RetryFloor, 2.0, std::chrono::milliseconds(60000), 0.5}),
      m_sessionDeviceId(QString::fromLatin1(SealedBox::randomBytes(16).toHex()))
{
}

MutationQueue::~MutationQueue()
{
    detach();
}

int MutationQueue::add(const QString &uid, const QList<QueuedWrite> &writes)
{
    m_batches.push_back({m_nextKey++, uid, writes, {}, 0});
    Batch &batch = m_batches.back();
    // A store whose queue is not read yet takes it when it is, after the batches it kept.
    if (storeOf(uid) && !m_unread)
        storeBatch(batch);
    emit changed();
    return batch.key;
}

std::list<MutationQueue::Batch>::iterator MutationQueue::findIt(int key)
{
    return std::find_if(m_batches.begin(), m_batches.end(),
                        [key](const Batch &batch) { return batch.key == key; });
}

const MutationQueue::Batch *MutationQueue::find(int key) const
{
    const auto it = std::find_if(m_batches.cbegin(), m_batches.cend(),
                                 [key](const Batch &batch) { return batch.key == key; });
    return it == m_batches.cend() ? nullptr : &*it;
}

const MutationQueue::Batch *MutationQueue::next(const QString &uid) const
{
    if (m_unread && uid == m_storeUid)
        return nullptr;
    const auto it = std::find_if(m_batches.cbegin(), m_batches.cend(),
                                 [&uid](const Batch &batch) { return batch.uid == uid; });
    return it == m_batches.cend() ? nullptr : &*it;
}

bool MutationQueue::acknowledge(int key, const QList<CollectionUpdate> &updates)
{
    const auto it = findIt(key);
    if (it == m_batches.end())
        return false;
    // Out of memory first: a store made anew meanwhile gets back what memory holds, not this.
    const Batch batch = std::move(*it);
    m_batches.erase(it);
    bool kept = true;
    if (m_store && !batch.storedIn.isEmpty() && batch.storedIn == m_store->deviceId()) {
        // Out of the queue and into the documents together: a crash never finds the batch gone
        // and its documents missing, nor the documents there and the batch still waiting.
        kept = m_store->removeBatch(batch.storedId, updates);
        if (!kept && m_store && m_store->deviceId() == batch.storedIn) {
            m_unremoved[batch.storedIn].append(batch.storedId);
            scheduleRetry();
        }
    } else {
        forget(batch);
        for (const CollectionUpdate &update : updates)
            kept = m_store && m_store->updateCollection(update) && kept;
    }
    emit changed();
    return kept;
}

void MutationQueue::reject(int key)
{
    const auto it = findIt(key);
    if (it == m_batches.end())
        return;
    const Batch batch = std::move(*it);
    m_batches.erase(it);
    forget(batch);
    emit changed();
}

bool MutationQueue::replace(int key, const QList<QueuedWrite> &writes)
{
    const auto it = findIt(key);
    if (it == m_batches.end())
        return false;
    it->writes = writes;
    if (it->storedIn.isEmpty())
        return storeOf(it->uid) && !m_unread && storeBatch(*it);
    return m_store && it->storedIn == m_store->deviceId() &&
           m_store->replaceBatch(it->storedId, writes);
}

bool MutationQueue::storeBatch(Batch &batch)
{
    if (!m_store)
        return false;
    if (const std::optional<qint64> id = m_store->addBatch(batch.uid, batch.writes)) {
        batch.storedIn = m_store->deviceId();
        batch.storedId = *id;
    }
    return !batch.storedIn.isEmpty() && m_store && batch.storedIn == m_store->deviceId();
}

void MutationQueue::forget(const Batch &batch)
{
    if (batch.storedIn.isEmpty())
        return;
    if (m_store && batch.storedIn == m_store->deviceId()) {
        if (m_store->removeBatch(batch.storedId) || m_store->deviceId() != batch.storedIn)
            return; // out, or in a store made anew that never had it
        scheduleRetry();
    }
    m_unremoved[batch.storedIn].append(batch.storedId);
}

void MutationQueue::attach(const QString &uid, std::unique_ptr<LocalStore> store)
{
    detach();
    if (!store || uid.isEmpty())
        return;
    m_store = std::move(store);
    m_storeUid = uid;
    m_storeDevice = m_store->deviceId();
    m_store->setResetHandler([this] { onStoreReset(); });
    if (!load()) {
        qCWarning(lcMutationQueue,
                  "the local store's queue cannot be read (%ls): this run's "
                  "writes wait until it can",
                  qUtf16Printable(m_store->lastError()));
        m_unread = true;
        scheduleRetry();
    }
    emit changed();
}

void MutationQueue::detach()
{
    m_scheduler->cancel(TimerId::LocalStoreRetry);
    m_backoff.reset();
    if (m_store) {
        // Once more before it closes: a program that ends now would send these again.
        retryRemovals();
        m_store->setResetHandler({});
    }
    m_store.reset();
    m_storeUid.clear();
    m_storeDevice.clear();
    // Without the store its queue stays unread: the writes go from memory.
    if (std::exchange(m_unread, false))
        emit released();
}

LocalStore *MutationQueue::storeOf(const QString &uid) const
{
    return m_store && !uid.isEmpty() && uid == m_storeUid ? m_store.get() : nullptr;
}

bool MutationQueue::load()
{
    const QByteArray device = m_storeDevice;
    // Batches done with while the store was closed leave it first, so that they are not taken
    // for waiting ones.
    retryRemovals();
    if (m_store->deviceId() != device)
        return true; // made anew: it holds what memory holds
    const QList<qint64> done = m_unremoved.value(device);

    const std::optional<QList<QueuedBatch>> kept = m_store->batches();
    if (!kept)
        return m_store->deviceId() != device;
    QSet<qint64> known(done.cbegin(), done.cend());
    for (const Batch &batch : m_batches) {
        if (batch.storedIn == device)
            known.insert(batch.storedId);
    }
    // What an earlier run accepted goes before what this run made since.
    const auto first = std::find_if(m_batches.begin(), m_batches.end(),
                                    [this](const Batch &batch) { return batch.uid == m_storeUid; });
    for (const QueuedBatch &queued : *kept) {
        if (known.contains(queued.batchId))
            continue;
        m_batches.insert(first, {m_nextKey++, queued.uid.isEmpty() ? m_storeUid : queued.uid,
                                 queued.writes, device, queued.batchId});
    }
    for (Batch &batch : m_batches) {
        if (batch.uid == m_storeUid && batch.storedIn != m_storeDevice)
            storeBatch(batch);
    }
    return true;
}

void MutationQueue::onStoreReset()
{
    // The file was moved aside: nothing of it is this queue's any more. The new one (none, if
    // it could not be made) gets every batch the old one held and the account's others, in
    // order.
    const QByteArray old = std::exchange(m_storeDevice, m_store->deviceId());
    m_unremoved.remove(old);
    const bool wasHeld = std::exchange(m_unread, false);
    for (Batch &batch : m_batches) {
        if (batch.storedIn == old || (batch.uid == m_storeUid && batch.storedIn.isEmpty())) {
            batch.storedIn.clear();
            storeBatch(batch);
        }
    }
    emit storeReset();
    emit changed();
    if (wasHeld)
        emit released();
}

void MutationQueue::retry()
{
    if (!m_store)
        return;
    if (m_unread) {
        if (load()) {
            m_unread = false;
            emit changed();
            emit released();
        }
    } else {
        retryRemovals();
    }
    if (m_unread || m_unremoved.contains(m_store->deviceId()))
        scheduleRetry();
    else
        m_backoff.reset();
}

void MutationQueue::retryRemovals()
{
    const QByteArray device = m_store->deviceId();
    QList<qint64> left = m_unremoved.take(device);
    left.removeIf([this](qint64 id) { return m_store->removeBatch(id); });
    if (!left.isEmpty() && m_store->deviceId() == device)
        m_unremoved.insert(device, left);
}

void MutationQueue::scheduleRetry()
{
    if (!m_store || m_scheduler->isScheduled(TimerId::LocalStoreRetry))
        return;
    m_scheduler->schedule(TimerId::LocalStoreRetry, std::max(m_backoff.nextDelay(), RetryFloor),
                          [this] { retry(); });
}

int MutationQueue::changeCount(const QString &uid) const
{
    return int(std::count_if(m_batches.cbegin(), m_batches.cend(),
                             [&uid](const Batch &batch) { return batch.uid == uid; }));
}

int MutationQueue::unstoredChangeCount() const
{
    return int(std::count_if(m_batches.cbegin(), m_batches.cend(),
                             [](const Batch &batch) { return batch.storedIn.isEmpty(); }));
}

std::pair<QString, qint64> MutationQueue::markerOf(const Batch &batch) const
{
    if (batch.storedIn.isEmpty())
        return {m_sessionDeviceId, batch.key};
    return {QString::fromLatin1(batch.storedIn.toHex()), batch.storedId};
}

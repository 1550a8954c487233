/*
 * Runs two lanes over one connection: a watch stream that listens to collections, and a pipeline
 * that commits queued writes one at a time. The wanted targets in m_targets outlive any single
 * stream, so each time one opens they are sent again from there, with the resume tokens the
 * aggregator holds. Stream messages pass through the aggregator, and what comes out goes to the
 * delegate as events or rejections. Writes are pulled from the delegate, and a single batch is in
 * flight or waiting for its retry at any moment.
 */
#include "firebase/firestore/remote_store.h"

#include "firebase/firestore/credentials_provider.h"
#include "firebase/firestore/datastore.h"
#include "firebase/firestore/firestore_errors.h"
#include "firebase/firestore/firestore_paths.h"
#include "firebase/firestore/grpc_connection.h"

namespace v1 = google::firestore::v1;

RemoteStore::RemoteStore(GrpcConnection *connection, IdTokenProvider *credentials,
                         Datastore *datastore, QObject *parent)
    : QObject(parent), m_connection(connection), m_credentials(credentials), m_datastore(datastore),
      m_watch(std::make_unique<WatchStream>(connection, credentials,
                                            static_cast<WatchStream::Delegate *>(this))),
      m_aggregator(connection->database())
{
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(IdleTimeout);
    // The targets are looked at again when the timer fires, so a stream that has gained one in the
    // meantime stays open.
    connect(&m_idleTimer, &QTimer::timeout, this, [this] {
        if (m_targets.isEmpty())
            m_watch->stop();
    });
    m_writeRetryTimer.setSingleShot(true);
    connect(&m_writeRetryTimer, &QTimer::timeout, this, &RemoteStore::fillWritePipeline);
    connect(credentials, &IdTokenProvider::userChanged, this, [this] {
        // The rules must see the new account: every target is added again under it.
        restartWatch();
        // A running retry timer makes fillWritePipeline() return at once, so it is stopped first.
        // The delay came from the earlier account's write.
        m_writeRetryTimer.stop();
        fillWritePipeline();
    });
}

RemoteStore::~RemoteStore() = default;

void RemoteStore::listen(int targetId, const QString &collectionPath)
{
    // Recorded before the stream is looked at: if it is not open yet, onWatchStreamOpen() sends
    // the target from this map.
    m_targets.insert(targetId, collectionPath);
    m_idleTimer.stop();
    if (m_watch->isOpen())
        sendWatch(targetId);
    else
        m_watch->start();
}

void RemoteStore::unlisten(int targetId)
{
    // A target the service refused has already left the map, so a late unlisten() for it ends
    // here.
    if (!m_targets.remove(targetId))
        return;
    m_awaitingAdd.remove(targetId);
    m_aggregator.removeTarget(targetId);
    if (m_watch->isOpen())
        m_watch->unwatch(targetId);
    if (m_targets.isEmpty())
        m_idleTimer.start();
}

void RemoteStore::sendWatch(int targetId)
{
    const QString path = m_targets.value(targetId);
    const DatabaseId &database = m_connection->database();
    v1::Target target;
    target.set_target_id(targetId);
    v1::Target::QueryTarget *query = target.mutable_query();
    // For users/u1/notes the parent is the document users/u1 and the collection id is notes.
    query->set_parent(database.documentName(FirestorePaths::parentOf(path)).toStdString());
    v1::StructuredQuery::CollectionSelector *from = query->mutable_structured_query()->add_from();
    from->set_collection_id(FirestorePaths::lastSegment(path).toStdString());
    from->set_all_descendants(false);
    const QByteArray token = m_aggregator.resumeToken(targetId);
    if (!token.isEmpty())
        target.set_resume_token(token.constData(), size_t(token.size()));

    m_aggregator.addTarget(targetId);
    // Stays in the set until the service confirms the target with ADD; onWatchStreamClose() uses
    // what is left to tell which targets a refusal concerns.
    m_awaitingAdd.insert(targetId);
    m_watch->watch(target);
    ++m_targetsAdded;
    emit targetAdded(targetId);
}

// Drops the state tied to the old stream but keeps m_targets, from which the new stream is filled
// once it opens.
void RemoteStore::restartWatch()
{
    m_watch->stop();
    m_aggregator.streamClosed();
    m_awaitingAdd.clear();
    if (m_delegate)
        m_delegate->handleWatchOffline();
    if (!m_targets.isEmpty())
        m_watch->start();
}

void RemoteStore::onWatchStreamOpen()
{
    m_heardSinceOpen = false;
    // Iterates over a copy, because sendWatch() emits targetAdded and a slot may change m_targets
    // meanwhile.
    const QList<int> ids = m_targets.keys();
    for (int id : ids)
        sendWatch(id);
}

void RemoteStore::onWatchStreamChange(const v1::ListenResponse &change)
{
    if (!m_heardSinceOpen) {
        m_heardSinceOpen = true;
        // The service is reachable again: a write waiting for its retry goes now.
        if (m_writeRetryTimer.isActive()) {
            // The timer has to stop before the call below, which does nothing while it is active.
            m_writeRetryTimer.stop();
            m_writeBackoff.reset();
            fillWritePipeline();
        }
    }
    if (change.has_target_change() &&
        change.target_change().target_change_type() == v1::TargetChange::ADD) {
        for (int id : change.target_change().target_ids())
            m_awaitingAdd.remove(id);
    }

    WatchChangeAggregator::Outcome outcome = m_aggregator.handle(change);
    for (const TargetRejection &rejection : std::as_const(outcome.rejected)) {
        m_targets.remove(rejection.targetId);
        m_awaitingAdd.remove(rejection.targetId);
        if (m_delegate)
            m_delegate->rejectListen(rejection.targetId, rejection.error);
    }
    for (int id : std::as_const(outcome.relisten)) {
        m_watch->unwatch(id);
        sendWatch(id); // without the token: the aggregator dropped it
    }
    if (outcome.event && m_delegate)
        m_delegate->applyRemoteEvent(*outcome.event);
    // Rejections can empty m_targets without unlisten(), so the idle countdown starts here too. A
    // countdown already running is not started over by further messages.
    if (m_targets.isEmpty() && !m_idleTimer.isActive())
        m_idleTimer.start();
}

void RemoteStore::onWatchStreamClose(int code, const QString &message)
{
    m_aggregator.streamClosed();
    // With targets 1, 2 and 3 sent and ADD received for 1 and 2, a denied stream refuses just 3;
    // the others are sent again on the next stream.
    const QSet<int> unanswered = std::exchange(m_awaitingAdd, {});
    if (m_delegate)
        m_delegate->handleWatchOffline();
    if (code == FirestoreErrors::PermissionDenied) {
        // The service refused the stream rather than a target: the targets it had not
        // answered yet are the ones it refused (all of them, if it had answered each).
        QList<int> refused = unanswered.values();
        if (refused.isEmpty())
            refused = m_targets.keys();
        const Error error = FirestoreErrors::error(code, message);
        for (int id : std::as_const(refused)) {
            // Removed before the delegate hears of it, so a listen() it makes in reply is not
            // undone.
            m_targets.remove(id);
            m_aggregator.removeTarget(id);
            if (m_delegate)
                m_delegate->rejectListen(id, error);
        }
    }
    if (!m_targets.isEmpty())
        m_watch->start();
}

void RemoteStore::fillWritePipeline()
{
    // Can be called at any time: a batch under way or waiting for its retry holds back later ones,
    // which keeps the order.
    if (m_writeInFlight || m_writeRetryTimer.isActive() || !m_delegate)
        return;
    const std::optional<Delegate::PendingWrite> next =
        m_delegate->nextPendingWrite(m_credentials->uid());
    if (!next)
        return;
    const int batchId = next->batchId;
    // Set before the commit starts, so a further call cannot send the same batch twice.
    m_writeInFlight = batchId;
    v1::CommitRequest request;
    *request.add_writes() = next->write;
    m_datastore->commit(std::move(request), [this, batchId](int code, const QString &message,
                                                            const v1::CommitResponse &response) {
        onCommitted(batchId, code, message, response);
    });
}

void RemoteStore::onCommitted(int batchId, int code, const QString &message,
                              const v1::CommitResponse &response)
{
    // Cleared before the delegate is told, so it may call fillWritePipeline() itself; the call at
    // the end then finds a batch in flight and returns.
    m_writeInFlight.reset();
    if (code == FirestoreErrors::Ok) {
        m_writeBackoff.reset();
        if (m_delegate)
            m_delegate->writeAcknowledged(
                batchId, {response.commit_time().seconds(), response.commit_time().nanos()});
    } else if (FirestoreErrors::isPermanentForWrite(code)) {
        if (m_delegate)
            m_delegate->writeRejected(batchId, FirestoreErrors::error(code, message));
    } else {
        // Sent again later; set and delete are idempotent, so a commit that did reach the
        // service before the failure does no harm the second time.
        if (code == FirestoreErrors::Unauthenticated)
            m_credentials->invalidate();
        else if (code == FirestoreErrors::ResourceExhausted)
            m_writeBackoff.resetToMax();
        // The batch was neither acknowledged nor rejected, so the delegate still has it to offer
        // when the timer fires. A computed delay of 0 becomes 1 ms.
        m_writeRetryTimer.start(std::max(m_writeBackoff.nextDelay(), std::chrono::milliseconds(1)));
        return;
    }
    fillWritePipeline();
}

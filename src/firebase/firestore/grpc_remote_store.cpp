/*
 * Keeps a set of wanted targets listening on one stream and commits queued writes one batch at a
 * time, passing the results of both to a delegate. A target is recorded first and sent when the
 * stream is open; after a reconnect the recorded targets are added again with the tokens the
 * aggregator holds, and each response runs through the aggregator before the delegate hears of it.
 * A batch holds the write pipeline until its answer frees it, schedules a retry, or leaves it
 * waiting for resolveConflict(). The two sides meet where the first answer on a new stream
 * releases a waiting retry, and where a change of user restarts both.
 */
#include "firebase/firestore/grpc_remote_store.h"

#include "firebase/firestore/credentials_provider.h"
#include "firebase/firestore/datastore.h"
#include "firebase/firestore/firestore_errors.h"
#include "firebase/firestore/firestore_paths.h"
#include "firebase/firestore/firestore_value.h"
#include "firebase/firestore/grpc_connection.h"
#include "firebase/firestore/scheduler.h"

#include <QCoreApplication>
#include <QLoggingCategory>

namespace v1 = google::firestore::v1;

Q_LOGGING_CATEGORY(lcWrites, "ostrel.firestore.writes")

namespace {

QString idsOf(const google::protobuf::RepeatedField<qint32> &ids)
{
    QStringList list;
    for (int id : ids)
        list.append(QString::number(id));
    return QLatin1Char('[') + list.join(QLatin1Char(',')) + QLatin1Char(']');
}

QString timeOf(const google::protobuf::Timestamp &time)
{
    // The nanoseconds are padded to nine digits, so 5 s and 42 ns print as 5.000000042 and not as
    // 5.42.
    return QStringLiteral("%1.%2").arg(time.seconds()).arg(time.nanos(), 9, 10, QLatin1Char('0'));
}

void logChange(const v1::ListenResponse &change)
{
    if (!lcWatch().isDebugEnabled())
        return;
    switch (change.response_type_case()) {
    case v1::ListenResponse::kTargetChange: {
        const v1::TargetChange &target = change.target_change();
        qCDebug(lcWatch).noquote()
            << "<- target"
            << QString::fromStdString(
                   v1::TargetChange::TargetChangeType_Name(target.target_change_type()))
            << idsOf(target.target_ids())
            << (target.has_cause() ? QStringLiteral("cause %1").arg(target.cause().code())
                                   : QString())
            << "token" << target.resume_token().size() << "bytes"
            << (target.has_read_time() ? "read " + timeOf(target.read_time()) : QString());
        break;
    }
    case v1::ListenResponse::kDocumentChange:
        qCDebug(lcWatch).noquote()
            << "<- document" << QString::fromStdString(change.document_change().document().name())
            << "targets" << idsOf(change.document_change().target_ids()) << "removed"
            << idsOf(change.document_change().removed_target_ids()) << "updated"
            << timeOf(change.document_change().document().update_time());
        break;
    case v1::ListenResponse::kDocumentDelete:
        qCDebug(lcWatch).noquote()
            << "<- delete" << QString::fromStdString(change.document_delete().document())
            << "removed" << idsOf(change.document_delete().removed_target_ids());
        break;
    case v1::ListenResponse::kDocumentRemove:
        qCDebug(lcWatch).noquote()
            << "<- remove" << QString::fromStdString(change.document_remove().document())
            << "removed" << idsOf(change.document_remove().removed_target_ids());
        break;
    case v1::ListenResponse::kFilter:
        qCDebug(lcWatch).noquote() << "<- filter target" << change.filter().target_id() << "count"
                                   << change.filter().count();
        break;
    default:
        qCDebug(lcWatch) << "<- unknown response";
        break;
    }
}

void logConsistentPoint(const RemoteEvent &event)
{
    // The list below is built outside the logging macro, so without this check it would be put
    // together for each event even with the category off.
    if (!lcWatch().isDebugEnabled())
        return;
    QStringList targets;
    for (const TargetSnapshot &target : event.targets)
        targets.append(
            QStringLiteral("%1 (%2 documents)").arg(target.targetId).arg(target.documents.size()));
    qCDebug(lcWatch).noquote() << "== consistent point, current targets:"
                               << (targets.isEmpty() ? QStringLiteral("none") : targets.join(", "));
}

} // namespace

// The four collaborators are kept as plain pointers and not owned; the scheduler must outlive this
// object, because the destructor still cancels timers on it. WatchStream::Delegate is a private
// base, so the cast has to be made here, inside the class: make_unique could not convert the
// pointer itself.
GrpcRemoteStore::GrpcRemoteStore(GrpcConnection *connection, IdTokenProvider *credentials,
                                 Datastore *datastore, Scheduler *scheduler, QObject *parent)
    : QObject(parent), m_connection(connection), m_credentials(credentials), m_datastore(datastore),
      m_scheduler(scheduler),
      m_watch(std::make_unique<WatchStream>(connection, credentials, scheduler,
                                            static_cast<WatchStream::Delegate *>(this))),
      m_aggregator(connection->database())
{
    connect(credentials, &IdTokenProvider::userChanged, this, [this] {
        // The rules must see the new account: every target is added again under it.
        qCDebug(lcWatch) << "restart for another account";
        restartWatch();
        // A retry left from the former account would make fillWritePipeline() return at once. If a
        // batch is still in flight the call does nothing, and onCommitted() carries on from there.
        m_scheduler->cancel(TimerId::WriteRetry);
        fillWritePipeline();
    });
    // Whether the stream is backing off is read from it on demand in watchState(), so a change of
    // its backoff timer is passed on as a change of that state.
    connect(scheduler, &Scheduler::changed, this, [this](TimerId id) {
        if (id == TimerId::ListenStreamBackoff)
            emit watchStateChanged();
    });
    watchNetwork();
}

void GrpcRemoteStore::watchNetwork()
{
    // The platform's own backend, else any that tells reachability; in a container there may be
    // none, and then the keepalive alone finds a dead connection.
    if (!QCoreApplication::instance() ||
        (!QNetworkInformation::loadDefaultBackend() &&
         !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)))
        return;
    QNetworkInformation *network = QNetworkInformation::instance();
    // The present values are the baseline the handlers below compare with, so they are read before
    // the signals are connected.
    m_reachability = network->reachability();
    m_medium = network->transportMedium();
    // A first report (from Unknown) is the backend finding out, not a change of network.
    connect(network, &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) {
                // The new value is stored in any case and the old one decides: Unknown to Online
                // is only recorded, while Online to Disconnected and back again each count as a
                // change.
                const auto before = std::exchange(m_reachability, reachability);
                if (before != QNetworkInformation::Reachability::Unknown && before != reachability)
                    onNetworkChanged();
            });
    connect(network, &QNetworkInformation::transportMediumChanged, this,
            [this](QNetworkInformation::TransportMedium medium) {
                // A move between two media, such as Wi-Fi to cellular, can leave the reachability
                // as it was, so it is followed separately. When both change, onNetworkChanged()
                // runs once for each.
                const auto before = std::exchange(m_medium, medium);
                if (before != QNetworkInformation::TransportMedium::Unknown && before != medium)
                    onNetworkChanged();
            });
}

void GrpcRemoteStore::onNetworkChanged()
{
    qCDebug(lcWatch) << "network changed: a new connection";
    // The connection is replaced before the stream is restarted; the other way round, the new
    // stream would open on the connection about to be dropped and end with it.
    m_connection->reconnect();
    if (m_watch->isStarted())
        restartWatch();
}

GrpcRemoteStore::~GrpcRemoteStore()
{
    // These are the timers whose callbacks capture this object. A further timer scheduled by this
    // class has to join the list, or it could fire after the object is gone.
    for (TimerId id : {TimerId::ListenStreamIdle, TimerId::ListenStreamStall,
                       TimerId::ListenStreamNoAnswer, TimerId::WriteRetry})
        m_scheduler->cancel(id);
}

GrpcRemoteStore::WatchState GrpcRemoteStore::watchState() const
{
    return {m_watch->isOpen() && m_heardSinceOpen, m_watch->isBackingOff(), m_lastWatchErrorCode,
            m_lastWatchErrorMessage};
}

void GrpcRemoteStore::listen(int targetId, const QString &collectionPath,
                             const QByteArray &resumeToken, const DocumentMap &documents)
{
    qCDebug(lcWatch).noquote()
        << "listen" << targetId << collectionPath
        << (m_watch->isOpen() ? "(stream open)" : "(stream starting)")
        << (resumeToken.isEmpty()
                ? QString()
                : QStringLiteral("resumed from %1 documents").arg(documents.size()));
    // Recorded before the stream is looked at: if it is not open yet, nothing is sent here, and
    // onWatchStreamOpen() later takes this target from m_targets together with the others.
    m_targets.insert(targetId, collectionPath);
    // A token without its documents would lose every document the service does not send again.
    if (!resumeToken.isEmpty())
        m_aggregator.seedTarget(targetId, resumeToken, documents);
    m_scheduler->cancel(TimerId::ListenStreamIdle);
    if (m_watch->isOpen())
        sendWatch(targetId);
    else
        startWatch();
}

void GrpcRemoteStore::unlisten(int targetId)
{
    // An id that is not wanted, such as one the service has already rejected, ends here, so a late
    // unlisten() sends nothing.
    if (!m_targets.remove(targetId))
        return;
    qCDebug(lcWatch) << "unlisten" << targetId;
    m_awaitingAdd.remove(targetId);
    m_awaitingSnapshot.remove(targetId);
    m_aggregator.removeTarget(targetId);
    // A closed stream needs no removal, since only what is left in m_targets is added when it
    // opens again.
    if (m_watch->isOpen())
        m_watch->unwatch(targetId);
    // The stream stays open for IdleTimeout, so a listen() made soon after can use it without a
    // new start.
    if (m_targets.isEmpty())
        scheduleIdleClose();
    updateStallTimer();
}

void GrpcRemoteStore::sendWatch(int targetId)
{
    const QString path = m_targets.value(targetId);
    const DatabaseId &database = m_connection->database();
    v1::Target target;
    target.set_target_id(targetId);
    v1::Target::QueryTarget *query = target.mutable_query();
    // A collection query names the containing document as its parent and the collection by its id
    // alone: for the path a/b/c the parent is a/b and the collection c.
    query->set_parent(database.documentName(FirestorePaths::parentOf(path)).toStdString());
    v1::StructuredQuery::CollectionSelector *from = query->mutable_structured_query()->add_from();
    from->set_collection_id(FirestorePaths::lastSegment(path).toStdString());
    // Collections with the same id further down the tree stay out of the result.
    from->set_all_descendants(false);
    // The token is asked for at each sending and not kept from listen(): after a reconnect the
    // aggregator may hold a newer one, and after a filter mismatch it holds none, which makes the
    // service send the whole result again.
    const QByteArray token = m_aggregator.resumeToken(targetId);
    if (!token.isEmpty())
        target.set_resume_token(token.constData(), size_t(token.size()));

    qCDebug(lcWatch) << "-> add target" << targetId << "with token of" << token.size() << "bytes";
    m_aggregator.addTarget(targetId);
    // The two sets end at different moments. An ADD answer takes the id out of m_awaitingAdd,
    // which tells onWatchStreamClose() whom a refusal concerns; a consistent point that includes
    // the target takes it out of m_awaitingSnapshot, which keeps the stall timer running until
    // then.
    m_awaitingAdd.insert(targetId);
    m_awaitingSnapshot.insert(targetId);
    m_watch->watch(target);
    ++m_targetsAdded;
    emit targetAdded(targetId);
    updateStallTimer();
}

void GrpcRemoteStore::restartWatch()
{
    // As after a broken stream: what the targets held at their last complete result stays, and
    // they are added again with its resume token.
    m_watch->stop();
    // What was awaited on the old stream will not be answered on the new one, so it is forgotten,
    // as in onWatchStreamClose(). Unlike there, the last error stays as it is and no target is
    // rejected.
    m_aggregator.streamClosed();
    m_awaitingAdd.clear();
    m_awaitingSnapshot.clear();
    // This comes before startWatch(), which counts the time to an answer only while nothing has
    // been heard.
    setHeardSinceOpen(false);
    updateStallTimer();
    if (m_delegate)
        m_delegate->handleWatchOffline();
    if (!m_targets.isEmpty())
        startWatch();
}

void GrpcRemoteStore::startWatch()
{
    m_watch->start();
    // A count already running is not started anew, so it measures from the first attempt: with a
    // listen() at 0 s and another at 5 s, the report still comes at 8 s.
    if (!m_heardSinceOpen && !m_scheduler->isScheduled(TimerId::ListenStreamNoAnswer))
        m_scheduler->schedule(TimerId::ListenStreamNoAnswer, NoAnswerTimeout,
                              [this] { onNoAnswer(); });
}

void GrpcRemoteStore::onNoAnswer()
{
    // A failure already says what is wrong; a stream no longer wanted waits for nobody.
    if (m_heardSinceOpen || m_lastWatchErrorCode != FirestoreErrors::Ok || m_targets.isEmpty())
        return;
    qCDebug(lcWatch) << "no answer for" << NoAnswerTimeout.count() << "s: unreachable";
    // Only the reported state changes; the attempt itself goes on, and the first response on a
    // stream clears the error again in onWatchStreamChange().
    m_lastWatchErrorCode = FirestoreErrors::DeadlineExceeded;
    m_lastWatchErrorMessage =
        QStringLiteral("no answer from the service in %1 s").arg(NoAnswerTimeout.count());
    emit watchStateChanged();
}

void GrpcRemoteStore::scheduleIdleClose()
{
    m_scheduler->schedule(TimerId::ListenStreamIdle, IdleTimeout, [this] {
        // Checked again when the timer fires, so that a stream with a wanted target is not closed.
        if (m_targets.isEmpty())
            m_watch->stop();
    });
}

void GrpcRemoteStore::updateStallTimer()
{
    // Without an open stream, or with no target waiting, silence is normal. While one waits, a
    // message at 9 s moves the deadline from 10 s to 19 s.
    if (!m_watch->isOpen() || m_awaitingSnapshot.isEmpty()) {
        m_scheduler->cancel(TimerId::ListenStreamStall);
        return;
    }
    // Started anew by every message: only a stream that says nothing at all counts as stuck.
    m_scheduler->schedule(TimerId::ListenStreamStall, StallTimeout, [this] { onWatchStalled(); });
}

void GrpcRemoteStore::onWatchStalled()
{
    qCDebug(lcWatch) << "stream silent for" << StallTimeout.count()
                     << "s while targets wait for their result: opened anew";
    restartWatch();
}

void GrpcRemoteStore::setHeardSinceOpen(bool heard)
{
    // Receivers are told only of a real change. onWatchStreamClose() sets the field itself,
    // because it has to signal a new error even when this flag stays the same.
    if (heard == m_heardSinceOpen)
        return;
    m_heardSinceOpen = heard;
    emit watchStateChanged();
}

void GrpcRemoteStore::onWatchStreamOpen()
{
    qCDebug(lcWatch) << "stream open";
    setHeardSinceOpen(false);
    // The ids are copied because sendWatch() emits targetAdded(), and a receiver that calls
    // listen() or unlisten() would change m_targets in the middle of the loop.
    const QList<int> ids = m_targets.keys();
    for (int id : ids)
        sendWatch(id);
}

void GrpcRemoteStore::onWatchStreamChange(const v1::ListenResponse &change)
{
    logChange(change);
    // The first response of whatever kind proves that the service answers; an open stream alone
    // does not.
    if (!m_heardSinceOpen) {
        m_scheduler->cancel(TimerId::ListenStreamNoAnswer);
        // The error is cleared before the flag is set, because setHeardSinceOpen() emits
        // watchStateChanged() and receivers should read a state without the old error.
        m_lastWatchErrorCode = FirestoreErrors::Ok;
        m_lastWatchErrorMessage.clear();
        setHeardSinceOpen(true);
        // The service is reachable again: a write waiting for its retry goes now.
        if (m_scheduler->isScheduled(TimerId::WriteRetry)) {
            // The timer has to go first, since fillWritePipeline() returns while it is scheduled.
            // With the backoff reset, another failure starts again from the short delays.
            m_scheduler->cancel(TimerId::WriteRetry);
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
    if (outcome.event) {
        // Only targets that are part of the consistent point stop waiting; the others keep the
        // stall timer running.
        for (const TargetSnapshot &target : std::as_const(outcome.event->targets))
            m_awaitingSnapshot.remove(target.targetId);
        logConsistentPoint(*outcome.event);
    }
    for (int id : std::as_const(outcome.relisten))
        qCDebug(lcWatch) << "existence filter mismatch: target" << id << "listened again";
    for (const TargetRejection &rejection : std::as_const(outcome.rejected)) {
        // The target is forgotten before the delegate is told, so that a listen() made from within
        // rejectListen() is not undone afterwards.
        m_targets.remove(rejection.targetId);
        m_awaitingAdd.remove(rejection.targetId);
        m_awaitingSnapshot.remove(rejection.targetId);
        if (m_delegate)
            m_delegate->rejectListen(rejection.targetId, rejection.error);
    }
    for (int id : std::as_const(outcome.relisten)) {
        // The target is removed and added again under the same id, in that order, and so waits for
        // a complete result once more.
        m_watch->unwatch(id);
        sendWatch(id); // without the token: the aggregator dropped it
    }
    // Runs after the rejections and the new adds, because both change m_awaitingSnapshot, on which
    // the timer depends.
    updateStallTimer();
    if (outcome.event && m_delegate)
        m_delegate->applyRemoteEvent(*outcome.event);
    // Rejections can empty m_targets without an unlisten(). The check for a scheduled timer keeps
    // further messages from pushing the close back each time.
    if (m_targets.isEmpty() && !m_scheduler->isScheduled(TimerId::ListenStreamIdle))
        scheduleIdleClose();
}

void GrpcRemoteStore::onWatchStreamClose(int code, const QString &message)
{
    qCDebug(lcWatch).noquote() << "stream closed, code" << code << message;
    m_aggregator.streamClosed();
    // The set is taken over and emptied in one step: the next stream starts with nothing awaited,
    // while the refusal below still needs to know who had no answer.
    const QSet<int> unanswered = std::exchange(m_awaitingAdd, {});
    m_awaitingSnapshot.clear();
    updateStallTimer();
    if (code != FirestoreErrors::Ok) {
        // A stream that was in step with the service and then ended (closed by the service,
        // found dead by the keepalive) tells nothing yet of reaching it: the next attempt does,
        // and the vault does not show itself offline for a reconnect that works.
        const bool wasHealthy = m_heardSinceOpen;
        // For example, a stream that had answered and ends with code 14 records 0; if the next
        // attempt ends with 14 before any response, 14 is recorded and shown.
        m_lastWatchErrorCode = wasHealthy ? int(FirestoreErrors::Ok) : code;
        m_lastWatchErrorMessage = wasHealthy ? QString() : message;
    }
    m_heardSinceOpen = false;
    emit watchStateChanged();
    if (m_delegate)
        m_delegate->handleWatchOffline();
    if (code == FirestoreErrors::PermissionDenied) {
        // The service refused the stream rather than a target: the targets it had not
        // answered yet are the ones it refused (all of them, if it had answered each).
        QList<int> refused = unanswered.values();
        if (refused.isEmpty())
            refused = m_targets.keys();
        // With targets 1, 2 and 3 wanted and ADD answered for 1 and 2, only 3 is rejected, and the
        // other two are listened to again below.
        const Error error = FirestoreErrors::error(code, message);
        for (int id : std::as_const(refused)) {
            // Removed from both places before the delegate hears of it, as with a rejected target
            // in onWatchStreamChange().
            m_targets.remove(id);
            m_aggregator.removeTarget(id);
            if (m_delegate)
                m_delegate->rejectListen(id, error);
        }
    }
    if (!m_targets.isEmpty())
        startWatch();
}

void GrpcRemoteStore::fillWritePipeline()
{
    // These conditions keep the batches in order, one at a time, and let callers ask at any
    // moment: a call that comes too early does nothing, and the answer or the retry timer asks
    // again.
    if (m_writeInFlight || m_scheduler->isScheduled(TimerId::WriteRetry) || !m_delegate)
        return;
    const std::optional<RemoteStore::Delegate::PendingWrite> next =
        m_delegate->nextPendingWrite(m_credentials->uid());
    if (!next)
        return;
    const int batchId = next->batchId;
    const DatabaseId &database = m_connection->database();
    v1::CommitRequest request;
    // One document with a precondition is enough to set this for the batch. onCommitted() then
    // reads certain codes as a conflict; without it they are ordinary failures.
    m_inFlightHasPreconditions = false;
    for (const RemoteStore::Delegate::PendingWrite::Document &document : next->writes) {
        v1::Write *write = request.add_writes();
        const std::string name = database.documentName(document.path).toStdString();
        m_inFlightHasPreconditions = m_inFlightHasPreconditions ||
                                     document.precondition.kind != WritePrecondition::Kind::None;
        switch (document.precondition.kind) {
        case WritePrecondition::Kind::None:
        case WritePrecondition::Kind::AsSeen: // settled before a write is queued
        case WritePrecondition::Kind::AsSeenOrMissing:
            break;
        case WritePrecondition::Kind::Missing:
            // The write succeeds only if the document does not exist yet.
            write->mutable_current_document()->set_exists(false);
            break;
        case WritePrecondition::Kind::UpdatedAt: {
            google::protobuf::Timestamp *time =
                write->mutable_current_document()->mutable_update_time();
            // The write succeeds only if the document still carries exactly this update time, that
            // is, if nobody has changed it since.
            time->set_seconds(document.precondition.updateTime.seconds);
            time->set_nanos(document.precondition.updateTime.nanos);
            break;
        }
        }
        // A document without data is a delete. The precondition set above belongs to the same
        // write and holds for it too.
        if (!document.data) {
            write->set_delete_(name);
            continue;
        }
        // No update mask is set, so the fields sent replace the whole document, and fields left
        // out of them are gone afterwards.
        write->mutable_update()->set_name(name);
        // The sync engine took only data that encodes; a failure here is a fault of ours, and
        // the write is refused rather than sent half made.
        if (auto problem =
                FirestoreValue::encodeFields(*document.data, database.documentsRoot(),
                                             write->mutable_update()->mutable_fields())) {
            // Nothing is in flight yet, so the call below can go straight to the next batch. It
            // relies on the delegate no longer offering the rejected one; otherwise the same batch
            // would come back without end.
            m_delegate->writeRejected(
                batchId, FirestoreErrors::invalidArgument(
                             QStringLiteral("Invalid document data: %1").arg(*problem)));
            fillWritePipeline();
            return;
        }
    }
    // A batch refused with its marker is tried once without it: rules that have no place for
    // the marker refuse every Commit that carries one.
    if (m_probingWithoutMarker != batchId)
        m_probingWithoutMarker.reset();
    // A probe still set at this point is for this very batch, so the batch goes without its
    // marker.
    m_inFlightHasMarker = !next->deviceId.isEmpty() && !m_withoutMarkers && !m_probingWithoutMarker;
    if (m_inFlightHasMarker) {
        // The marker travels in the same Commit as the batch, and a Commit is atomic: the marker
        // is stored exactly when the batch is, which later shows whether a batch with a lost
        // answer had arrived.
        v1::Document *marker = request.add_writes()->mutable_update();
        marker->set_name(
            database.documentName(markerPath(next->uid, next->deviceId)).toStdString());
        (*marker->mutable_fields())[MarkerField.toStdString()].set_integer_value(next->markerId);
    }
    // Set before commit(), so that the answer finds the batch in flight. The account is kept
    // beside it because another may have signed in by the time the answer comes.
    m_writeInFlight = batchId;
    m_inFlightUid = next->uid;
    m_datastore->commit(
        std::move(request), next->uid,
        [this, batchId](int code, const QString &message, const v1::CommitResponse &response) {
            onCommitted(batchId, code, message, response);
        });
}

void GrpcRemoteStore::onCommitted(int batchId, int code, const QString &message,
                                  const v1::CommitResponse &response)
{
    // A precondition that fails comes back as FAILED_PRECONDITION, as ALREADY_EXISTS for a
    // create and NOT_FOUND for a document that must exist.
    if (m_inFlightHasPreconditions &&
        (code == FirestoreErrors::FailedPrecondition || code == FirestoreErrors::AlreadyExists ||
         code == FirestoreErrors::NotFound)) {
        // The pipeline waits, the batch still in flight, until the delegate has settled it.
        if (m_delegate)
            m_delegate->writeConflicted(batchId, FirestoreErrors::error(code, message));
        return;
    }
    // From here on the pipeline is free; without this, the calls of fillWritePipeline() below
    // would return at once.
    m_writeInFlight.reset();
    if (code == FirestoreErrors::PermissionDenied && m_inFlightHasMarker) {
        // The delegate has heard nothing of the refusal, so the batch is still its next one and is
        // fetched again, this time without the marker.
        m_probingWithoutMarker = batchId;
        fillWritePipeline();
        return;
    }
    // The probe ends with its first answer. Say batch 7 was refused with its marker: if it now
    // succeeds, later batches go without one; if it is refused again, the marker was not the cause
    // and batch 8 carries one as usual. After a passing failure, batch 7 starts over with its
    // marker.
    if (std::exchange(m_probingWithoutMarker, std::nullopt) == batchId &&
        code == FirestoreErrors::Ok) {
        qCWarning(lcWrites, "the rules refuse the device's marker (deviceWrites): writes go "
                            "without it, and a batch sent again after a lost answer cannot be "
                            "told from a conflict");
        m_withoutMarkers = true;
    }
    if (code == FirestoreErrors::Ok) {
        m_writeBackoff.reset();
        if (m_delegate)
            m_delegate->writeAcknowledged(
                batchId, {response.commit_time().seconds(), response.commit_time().nanos()});
    } else if (FirestoreErrors::isPermanentForWrite(code)) {
        if (m_delegate)
            m_delegate->writeRejected(batchId, FirestoreErrors::error(code, message));
    } else if (code == FirestoreErrors::Cancelled && m_inFlightUid != m_credentials->uid()) {
        // The call never left: another account signed in while its token was on its way.
        // Nothing to wait for; the next batch, of the account signed in now, goes.
        fillWritePipeline();
        return;
    } else {
        // Sent again later; set and delete are idempotent, so a commit that did reach the
        // service before the failure does no harm the second time (one with a precondition
        // fails it then, and is told from a conflict by its marker).
        if (code == FirestoreErrors::Unauthenticated)
            m_credentials->invalidate();
        else if (code == FirestoreErrors::ResourceExhausted)
            m_writeBackoff.resetToMax();
        // The delay is drawn last, so that a jump to the maximum after an exhausted quota already
        // counts for this retry.
        retryWrite(m_writeBackoff.nextDelay());
        return;
    }
    // Reached once the batch is acknowledged or rejected. If the delegate has already asked for
    // the next one from its callback, this call finds that in flight and does nothing.
    fillWritePipeline();
}

void GrpcRemoteStore::retryWrite(std::chrono::milliseconds delay)
{
    // While this timer is scheduled fillWritePipeline() sends nothing, so the callback depends on
    // the timer no longer counting as scheduled when it runs.
    m_scheduler->schedule(TimerId::WriteRetry, std::max(delay, std::chrono::milliseconds(1)),
                          [this] { fillWritePipeline(); });
}

void GrpcRemoteStore::resolveConflict(int batchId, bool settled)
{
    // A late or repeated answer is ignored: with batch 6 in flight, a call for batch 5 must not
    // free the pipeline.
    if (m_writeInFlight != batchId)
        return;
    m_writeInFlight.reset();
    // Settled means that the delegate has dealt with the batch, so the next one it offers can go
    // at once.
    if (settled) {
        fillWritePipeline();
        return;
    }
    // Not settled yet (what the service holds could not be read): the batch goes again later,
    // as after a failure that passes.
    retryWrite(m_writeBackoff.nextDelay());
}

void GrpcRemoteStore::lookup(const QString &uid, const QStringList &paths, LookupHandler handler)
{
    // Shared by the callbacks of one lookup, which keep it alive until the last of them has run.
    struct Gathered
    {
        Lookup lookup;
        qsizetype left = 0;
    };
    auto gathered = std::make_shared<Gathered>();
    gathered->left = paths.size();
    // The handler is otherwise called by the last answer, and without paths there would be none.
    if (paths.isEmpty())
        return handler(gathered->lookup);
    const DatabaseId &database = m_connection->database();
    for (const QString &path : paths) {
        // The reads go out together and may be answered in any order. The callback holds copies of
        // the path, the database and the handler and does not use this object.
        m_datastore->getDocument(
            database.documentName(path), uid,
            [gathered, handler, path, database](int code, const QString &message,
                                                const v1::Document &document) {
                if (code == FirestoreErrors::Ok) {
                    auto decoded =
                        FirestoreValue::decodeFields(document.fields(), database.documentsRoot());
                    gathered->lookup.documents.insert(
                        path, RemoteDocument{path,
                                             std::move(decoded),
                                             {document.update_time().seconds(),
                                              document.update_time().nanos()}});
                } else if (code == FirestoreErrors::NotFound) {
                    // A missing document is a result of its own, an entry without a value; a path
                    // whose read failed has no entry at all.
                    gathered->lookup.documents.insert(path, std::nullopt);
                } else if (gathered->lookup.code == FirestoreErrors::Ok) {
                    // The first failure is the one reported. Documents read before or after it are
                    // still gathered, so the caller has to look at the code before taking an
                    // absent path for an answer.
                    gathered->lookup.code = code;
                    gathered->lookup.message = message;
                }
                // Failures count down as well, so the handler runs once, after the last answer:
                // with three paths, on the third.
                if (--gathered->left == 0)
                    handler(gathered->lookup);
            });
    }
}

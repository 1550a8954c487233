/*
 * Turns the responses of one Listen stream into a set of documents for each target, kept twice:
 * changes edit the working copy, and callers read the committed one. handle() passes a response to
 * the helper for its kind, and only a target change can lead to commit(), which moves working to
 * committed and builds the event. Edits to documents apply only while a target has no unanswered
 * requests, so addTarget() has to be called for each ADD sent. When the stream closes, the working
 * copies fall back to the committed ones.
 */
#include "firebase/firestore/watch_change_aggregator.h"

#include "firebase/firestore/firestore_errors.h"
#include "firebase/firestore/firestore_value.h"

namespace v1 = google::firestore::v1;

namespace {

QByteArray bytesOf(const std::string &text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

FirestoreTimestamp timestampOf(const google::protobuf::Timestamp &time)
{
    return {time.seconds(), time.nanos()};
}

} // namespace

// Creates the target on first use. An empty token leaves the stored one alone, so a target seeded
// before keeps its own.
void WatchChangeAggregator::addTarget(int targetId, const QByteArray &resumeToken)
{
    TargetState &state = m_targets[targetId];
    ++state.pendingResponses;
    if (!resumeToken.isEmpty())
        state.committedToken = state.workingToken = resumeToken;
}

// Both copies get the documents, because the answer to the ADD copies committed over working and
// would otherwise wipe them. The request count is untouched; addTarget() still has to follow.
void WatchChangeAggregator::seedTarget(int targetId, const QByteArray &resumeToken,
                                       DocumentMap documents)
{
    TargetState &state = m_targets[targetId];
    state.committed = state.working = std::move(documents);
    state.committedToken = state.workingToken = resumeToken;
}

void WatchChangeAggregator::removeTarget(int targetId)
{
    m_targets.remove(targetId);
}

void WatchChangeAggregator::streamClosed()
{
    for (TargetState &state : m_targets) {
        state.working = state.committed;
        state.workingToken = state.committedToken;
        state.current = false;
        // No answers will come for the closed stream's requests. A leftover 1 plus the next ADD
        // would make 2, and that ADD's single answer would leave the target ignored.
        state.pendingResponses = 0;
    }
}

QByteArray WatchChangeAggregator::resumeToken(int targetId) const
{
    return m_targets.value(targetId).committedToken;
}

bool WatchChangeAggregator::isCurrent(int targetId) const
{
    return m_targets.value(targetId).current;
}

DocumentMap WatchChangeAggregator::documents(int targetId) const
{
    return m_targets.value(targetId).committed;
}

// Null for an unknown target or one with unanswered requests. The pointer goes into the hash, so
// it must not be held across an insertion or removal.
WatchChangeAggregator::TargetState *WatchChangeAggregator::activeTarget(int targetId)
{
    auto it = m_targets.find(targetId);
    if (it == m_targets.end() || it->pendingResponses > 0)
        return nullptr;
    return &*it;
}

// Returns a copy, so the caller may remove targets while it loops.
QList<int>
WatchChangeAggregator::targetsOf(const google::protobuf::RepeatedField<qint32> &ids) const
{
    if (ids.empty())
        return m_targets.keys(); // no ids: all targets
    return QList<int>(ids.begin(), ids.end());
}

WatchChangeAggregator::Outcome WatchChangeAggregator::handle(const v1::ListenResponse &response)
{
    Outcome outcome;
    switch (response.response_type_case()) {
    case v1::ListenResponse::kTargetChange:
        applyTargetChange(response.target_change(), outcome);
        break;
    case v1::ListenResponse::kDocumentChange:
        putDocument(response.document_change().document(), response.document_change().target_ids());
        dropDocument(response.document_change().document().name(),
                     response.document_change().removed_target_ids());
        break;
    case v1::ListenResponse::kDocumentDelete:
        dropDocument(response.document_delete().document(),
                     response.document_delete().removed_target_ids());
        break;
    case v1::ListenResponse::kDocumentRemove:
        dropDocument(response.document_remove().document(),
                     response.document_remove().removed_target_ids());
        break;
    case v1::ListenResponse::kFilter:
        applyExistenceFilter(response.filter(), outcome);
        break;
    default:
        break;
    }
    return outcome;
}

void WatchChangeAggregator::applyTargetChange(const v1::TargetChange &change, Outcome &outcome)
{
    const QByteArray token = bytesOf(change.resume_token());
    // A REMOVE with a cause is the service ending the target, so it takes effect even while
    // requests are unanswered. An id already gone is skipped and reports no rejection.
    if (change.target_change_type() == v1::TargetChange::REMOVE && change.has_cause()) {
        for (int id : targetsOf(change.target_ids())) {
            if (!m_targets.remove(id))
                continue;
            outcome.rejected.append(
                {id, FirestoreErrors::error(change.cause().code(),
                                            QString::fromStdString(change.cause().message()))});
        }
        return;
    }
    for (int id : targetsOf(change.target_ids())) {
        auto it = m_targets.find(id);
        if (it == m_targets.end())
            continue;
        TargetState &state = *it;
        switch (change.target_change_type()) {
        case v1::TargetChange::ADD:
        case v1::TargetChange::REMOVE:
            // Only the step from 1 to 0 starts the target afresh. After a relisten the count is 2:
            // the REMOVE's answer makes it 1, the ADD's makes it 0. An answer at 0 changes
            // nothing.
            if (state.pendingResponses > 0 && --state.pendingResponses == 0) {
                // A fresh incarnation: whatever came for the earlier one is void.
                state.working = state.committed;
                state.workingToken = state.committedToken;
            }
            break;
        case v1::TargetChange::CURRENT:
            if (state.pendingResponses == 0)
                state.current = true;
            break;
        case v1::TargetChange::RESET:
            // Only the working copy is emptied; callers keep the committed documents until the
            // next consistent point.
            if (state.pendingResponses == 0)
                state.working.clear(); // the full set follows
            break;
        default:
            break;
        }
        // This follows the switch because an answer that brings the count to 0 first rolls the
        // token back; a token in the same message must then win.
        if (!token.isEmpty() && state.pendingResponses == 0)
            state.workingToken = token;
    }

    const bool consistentPoint = change.target_change_type() == v1::TargetChange::NO_CHANGE &&
                                 change.target_ids().empty() && change.has_read_time();
    if (!consistentPoint)
        return;
    const FirestoreTimestamp readTime = timestampOf(change.read_time());
    // An older read time commits nothing, and the working changes wait for the next point. An
    // equal one passes: after 10, a 9 is skipped but another 10 commits. The last time is kept
    // across streams.
    if (m_lastReadTime && readTime < *m_lastReadTime)
        return;
    m_lastReadTime = readTime;
    outcome.event = commit(readTime);
}

RemoteEvent WatchChangeAggregator::commit(const FirestoreTimestamp &readTime)
{
    RemoteEvent event;
    event.readTime = readTime;
    for (auto it = m_targets.begin(); it != m_targets.end(); ++it) {
        TargetState &state = *it;
        // What such a target holds may belong to an earlier incarnation, so it is neither
        // committed nor reported.
        if (state.pendingResponses > 0)
            continue;
        state.committed = state.working;
        state.committedToken = state.workingToken;
        // A target that is not yet current is committed all the same, so its token advances, but
        // its documents may be incomplete and stay out of the event.
        if (state.current)
            event.targets.append({it.key(), state.committed, state.committedToken});
    }
    // The hash has no fixed order; sorting makes the event's order depend on the ids alone, so 6,
    // 2, 4 becomes 2, 4, 6.
    std::sort(
        event.targets.begin(), event.targets.end(),
        [](const TargetSnapshot &a, const TargetSnapshot &b) { return a.targetId < b.targetId; });
    return event;
}

void WatchChangeAggregator::applyExistenceFilter(const v1::ExistenceFilter &filter,
                                                 Outcome &outcome)
{
    TargetState *state = activeTarget(filter.target_id());
    // The filter counts the changes since the last consistent point too, so it is held against the
    // working copy. With 3 documents held and a count of 2, the target starts over.
    if (!state || state->working.size() == filter.count())
        return;
    // Some deletion went unseen: start the target afresh, without the resume token.
    state->committed.clear();
    state->working.clear();
    // The committed side has to be emptied as well, since the answer to the ADD restores the
    // working side from it.
    state->committedToken.clear();
    state->workingToken.clear();
    state->current = false;
    ++state->pendingResponses; // the REMOVE about to go out; addTarget() counts the ADD
    outcome.relisten.append(filter.target_id());
}

void WatchChangeAggregator::putDocument(const v1::Document &document,
                                        const google::protobuf::RepeatedField<qint32> &targetIds)
{
    // Saves decoding the fields when the change only takes the document out of targets.
    if (targetIds.empty())
        return;
    const RemoteDocument remote{
        m_database.relativePath(QString::fromStdString(document.name())),
        FirestoreValue::decodeFields(document.fields(), m_database.documentsRoot()),
        timestampOf(document.update_time())};
    for (int id : targetIds) {
        if (TargetState *state = activeTarget(id))
            setDocument(state->working, remote);
    }
}

void WatchChangeAggregator::dropDocument(
    const std::string &name, const google::protobuf::RepeatedField<qint32> &removedTargetIds)
{
    const DocumentKey key{m_database.relativePath(QString::fromStdString(name))};
    // Here an empty list means no target, unlike in targetsOf(), where it means all of them.
    for (int id : removedTargetIds) {
        if (TargetState *state = activeTarget(id))
            state->working.remove(key);
    }
}

#pragma once

#include "firebase/firestore/firestore_paths.h"
#include "firebase/firestore/remote_event.h"

#include <QHash>
#include <google/firestore/v1/firestore.pb.h>
#include <optional>

// Follows the targets of one Listen stream through its responses: the documents each target
// holds, whether it is current, and its resume token. Changes count only once the stream
// reaches a consistent point (a NO_CHANGE with a read time for all targets); then it hands
// out a RemoteEvent with every current target. Until a target's ADD or REMOVE is answered,
// changes for it belong to an earlier incarnation and are ignored.
class WatchChangeAggregator
{
public:
    explicit WatchChangeAggregator(DatabaseId database) : m_database(std::move(database)) {}

    // An ADD for the target goes out now; what it held before (if anything) is kept.
    void addTarget(int targetId, const QByteArray &resumeToken = {});
    // The target as an earlier run left it: `documents` are what `resumeToken` stands for. The
    // answer to an ADD with that token builds on them, as after a reconnect.
    void seedTarget(int targetId, const QByteArray &resumeToken, DocumentMap documents);
    // The target goes away; nothing more is reported for it.
    void removeTarget(int targetId);
    // The stream ended: changes since the last consistent point are dropped, no target is
    // current, and every target must be added again (with its resume token).
    void streamClosed();

    struct Outcome
    {
        std::optional<RemoteEvent> event;
        QList<TargetRejection> rejected;
        // Count mismatches: send REMOVE, then addTarget() and ADD without a resume token.
        QList<int> relisten;
    };
    Outcome handle(const google::firestore::v1::ListenResponse &response);

    bool hasTarget(int targetId) const { return m_targets.contains(targetId); }
    QList<int> targetIds() const { return m_targets.keys(); }
    // The token of the last consistent point; empty before one.
    QByteArray resumeToken(int targetId) const;
    bool isCurrent(int targetId) const;
    // The documents at the last consistent point.
    DocumentMap documents(int targetId) const;

private:
    struct TargetState
    {
        DocumentMap committed; // as of the last consistent point
        DocumentMap working;   // with the changes since
        QByteArray committedToken;
        QByteArray workingToken;
        bool current = false;
        int pendingResponses = 0; // ADDs and REMOVEs not yet answered
    };

    TargetState *activeTarget(int targetId);
    QList<int> targetsOf(const google::protobuf::RepeatedField<qint32> &ids) const;
    void applyTargetChange(const google::firestore::v1::TargetChange &change, Outcome &outcome);
    void applyExistenceFilter(const google::firestore::v1::ExistenceFilter &filter,
                              Outcome &outcome);
    void putDocument(const google::firestore::v1::Document &document,
                     const google::protobuf::RepeatedField<qint32> &targetIds);
    void dropDocument(const std::string &name,
                      const google::protobuf::RepeatedField<qint32> &removedTargetIds);
    RemoteEvent commit(const FirestoreTimestamp &readTime);

    DatabaseId m_database;
    QHash<int, TargetState> m_targets;
    std::optional<FirestoreTimestamp> m_lastReadTime;
};

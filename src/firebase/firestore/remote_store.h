#pragma once

#include "firebase/firestore/firestore_types.h"
#include "firebase/firestore/remote_event.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

// The client's side of the network as the sync engine sees it: the collections it listens to
// and the writes it sends, one batch at a time and in order, until each is answered for good.
// GrpcRemoteStore in the client; a scripted one in the sync engine's tests.
class RemoteStore
{
public:
    class Delegate
    {
    public:
        virtual ~Delegate() = default;
        virtual void applyRemoteEvent(const RemoteEvent &event) = 0;
        // The target is gone for good.
        virtual void rejectListen(int targetId, const Error &error) = 0;
        // The stream is down: no target is current until it is back.
        virtual void handleWatchOffline() = 0;

        struct PendingWrite
        {
            struct Document
            {
                QString path;                    // relative to the database
                std::optional<QVariantMap> data; // the whole document to set; none deletes it
                WritePrecondition precondition;
            };
            int batchId = 0;
            QString uid;            // the account that made it: sent with no other's token
            QList<Document> writes; // one Commit, all or none
            // Written in the same Commit, when set: users/<uid>/deviceWrites/<deviceId>
            // {lastBatchId: markerId}, so that a batch sent again after its acknowledgement was
            // lost can be told from a conflict.
            QString deviceId;
            qint64 markerId = 0;
        };
        // The oldest batch of account `uid` not yet acknowledged.
        virtual std::optional<PendingWrite> nextPendingWrite(const QString &uid) = 0;
        virtual void writeAcknowledged(int batchId, const FirestoreTimestamp &commitTime) = 0;
        // Refused for good; a refusal for a failed precondition comes to writeConflicted().
        virtual void writeRejected(int batchId, const Error &error) = 0;
        // Refused because a precondition failed (FAILED_PRECONDITION, ALREADY_EXISTS or
        // NOT_FOUND for a batch with preconditions): no other batch goes until the delegate says
        // with resolveConflict() what becomes of it.
        virtual void writeConflicted(int batchId, const Error &error) = 0;
    };

    // The documents at `paths` as the service holds them now (none for a missing one), or the
    // failure.
    struct Lookup
    {
        int code = 0; // 0: found
        QString message;
        QHash<QString, std::optional<RemoteDocument>> documents; // by path
    };
    using LookupHandler = std::function<void(const Lookup &)>;

    virtual ~RemoteStore() = default;

    virtual void setDelegate(Delegate *delegate) = 0;
    // Listens to the collection at `collectionPath` (relative) as target `targetId`. With a
    // `resumeToken` from an earlier run, the service is asked only for what changed since, and
    // `documents` (what the token stands for) are what those changes apply to.
    virtual void listen(int targetId, const QString &collectionPath,
                        const QByteArray &resumeToken = {}, const DocumentMap &documents = {}) = 0;
    virtual void unlisten(int targetId) = 0;
    // A write was queued: sends it when nothing else is on its way.
    virtual void fillWritePipeline() = 0;
    // Reads the documents at `paths` with account `uid`'s token.
    virtual void lookup(const QString &uid, const QStringList &paths, LookupHandler handler) = 0;
    // The conflicted batch is `settled` (the delegate has acknowledged, refused or replaced it)
    // and the pipeline goes on; or not yet, and it is sent again after a delay.
    virtual void resolveConflict(int batchId, bool settled) = 0;
    // Where the device's marker of account `uid` is (see PendingWrite), and its field.
    static QString markerPath(const QString &uid, const QString &deviceId)
    {
        return QStringLiteral("users/%1/deviceWrites/%2").arg(uid, deviceId);
    }
    static inline const QString MarkerField = QStringLiteral("lastBatchId");
};

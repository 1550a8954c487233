#pragma once

#include "firebase/firestore/exponential_backoff.h"
#include "firebase/firestore/remote_event.h"
#include "firebase/firestore/watch_change_aggregator.h"
#include "firebase/firestore/watch_stream.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <google/firestore/v1/write.pb.h>
#include <memory>
#include <optional>

class Datastore;
class GrpcConnection;
class IdTokenProvider;

// The client's side of the network: the targets it listens to (resumed with their tokens
// after every reconnect) and the writes it sends, one at a time and in order, until each is
// answered for good.
class RemoteStore : public QObject, private WatchStream::Delegate
{
    Q_OBJECT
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
            int batchId = 0;
            google::firestore::v1::Write write;
        };
        // The oldest write of account `uid` not yet acknowledged.
        virtual std::optional<PendingWrite> nextPendingWrite(const QString &uid) = 0;
        virtual void writeAcknowledged(int batchId, const FirestoreTimestamp &commitTime) = 0;
        virtual void writeRejected(int batchId, const Error &error) = 0;
    };

    RemoteStore(GrpcConnection *connection, IdTokenProvider *credentials, Datastore *datastore,
                QObject *parent = nullptr);
    ~RemoteStore() override;

    void setDelegate(Delegate *delegate) { m_delegate = delegate; }

    // Listens to the collection at `collectionPath` (relative) as target `targetId`.
    void listen(int targetId, const QString &collectionPath);
    void unlisten(int targetId);
    // A write was queued: sends it when nothing else is on its way.
    void fillWritePipeline();

    // ADDs sent to the service since the start, re-adds after reconnects included.
    int targetsAdded() const { return m_targetsAdded; }

    // How long the stream stays open without targets.
    static constexpr std::chrono::seconds IdleTimeout{60};

signals:
    void targetAdded(int targetId);

private:
    void onWatchStreamOpen() override;
    void onWatchStreamChange(const google::firestore::v1::ListenResponse &change) override;
    void onWatchStreamClose(int code, const QString &message) override;

    void sendWatch(int targetId);
    void restartWatch();
    void onCommitted(int batchId, int code, const QString &message,
                     const google::firestore::v1::CommitResponse &response);

    GrpcConnection *m_connection;
    IdTokenProvider *m_credentials;
    Datastore *m_datastore;
    Delegate *m_delegate = nullptr;

    std::unique_ptr<WatchStream> m_watch;
    WatchChangeAggregator m_aggregator;
    QHash<int, QString> m_targets; // wanted, by id
    QSet<int> m_awaitingAdd;       // sent on this stream, not yet answered
    bool m_heardSinceOpen = false;
    QTimer m_idleTimer;
    int m_targetsAdded = 0;

    std::optional<int> m_writeInFlight;
    ExponentialBackoff m_writeBackoff;
    QTimer m_writeRetryTimer;
};

#pragma once

#include "firebase/firestore/exponential_backoff.h"
#include "firebase/firestore/remote_event.h"
#include "firebase/firestore/remote_store.h"
#include "firebase/firestore/watch_change_aggregator.h"
#include "firebase/firestore/watch_stream.h"

#include <QHash>
#include <QNetworkInformation>
#include <QObject>
#include <QSet>
#include <google/firestore/v1/firestore.pb.h>
#include <memory>
#include <optional>

class Datastore;
class GrpcConnection;
class IdTokenProvider;
class Scheduler;

// The client's side of the network over gRPC: the Listen stream of the targets it listens to
// (resumed with their tokens after every reconnect) and the Commits of the writes, one at a time
// and in order, each with the token of the account that made it.
class GrpcRemoteStore : public QObject, public RemoteStore, private WatchStream::Delegate
{
    Q_OBJECT
public:
    GrpcRemoteStore(GrpcConnection *connection, IdTokenProvider *credentials, Datastore *datastore,
                    Scheduler *scheduler, QObject *parent = nullptr);
    ~GrpcRemoteStore() override;

    void setDelegate(RemoteStore::Delegate *delegate) override { m_delegate = delegate; }
    void listen(int targetId, const QString &collectionPath, const QByteArray &resumeToken = {},
                const DocumentMap &documents = {}) override;
    void unlisten(int targetId) override;
    void fillWritePipeline() override;
    void lookup(const QString &uid, const QStringList &paths, LookupHandler handler) override;
    void resolveConflict(int batchId, bool settled) override;

    // ADDs sent to the service since the start, re-adds after reconnects included.
    int targetsAdded() const { return m_targetsAdded; }

    // The Listen stream as far as a person waiting for a result cares.
    struct WatchState
    {
        bool open = false;       // the stream is open and the service has answered on it
        bool backingOff = false; // waiting before opening again
        int lastErrorCode = 0;   // why it last ended, 0 when it has not failed since it worked
        QString lastErrorMessage;
    };
    WatchState watchState() const;

    // How long the stream stays open without targets.
    static constexpr std::chrono::seconds IdleTimeout{60};
    // How long the stream may stay silent while a target waits for its first complete result
    // before it is opened anew. The service answers a new target with its documents at once;
    // silence that long means the stream is stuck (the Firestore emulator can leave a target
    // that way for good), and a new stream is answered.
    static constexpr std::chrono::seconds StallTimeout{10};
    // How long the stream may try to reach the service (its token included) without an answer
    // before it counts as unreachable: an attempt that neither succeeds nor fails (a token
    // request or a connection that hangs) says nothing of its own until its timeout.
    static constexpr std::chrono::seconds NoAnswerTimeout{8};

signals:
    void targetAdded(int targetId);
    void watchStateChanged();

private:
    void onWatchStreamOpen() override;
    void onWatchStreamChange(const google::firestore::v1::ListenResponse &change) override;
    void onWatchStreamClose(int code, const QString &message) override;

    void sendWatch(int targetId);
    // Starts the Listen stream, counting the time to the service's first answer.
    void startWatch();
    void onNoAnswer();
    // Ends the stream and opens a new one, the targets added again with their resume tokens.
    void restartWatch();
    // Ends the stream once no target has been wanted for IdleTimeout.
    void scheduleIdleClose();
    // Watches for a stream that stays silent while a target waits for its result.
    void updateStallTimer();
    void onWatchStalled();
    void setHeardSinceOpen(bool heard);
    // Follows the platform's reports of the network, where it has a way to tell.
    void watchNetwork();
    // The connection may have died without a word: a new one, and the stream on it at once.
    void onNetworkChanged();
    void onCommitted(int batchId, int code, const QString &message,
                     const google::firestore::v1::CommitResponse &response);
    // The next attempt of the write pipeline after a failure that passes.
    void retryWrite(std::chrono::milliseconds delay);

    GrpcConnection *m_connection;
    IdTokenProvider *m_credentials;
    Datastore *m_datastore;
    Scheduler *m_scheduler;
    RemoteStore::Delegate *m_delegate = nullptr;

    std::unique_ptr<WatchStream> m_watch;
    WatchChangeAggregator m_aggregator;
    QHash<int, QString> m_targets; // wanted, by id
    QSet<int> m_awaitingAdd;       // sent on this stream, not yet answered
    // Sent on this stream and not yet part of a complete result on it.
    QSet<int> m_awaitingSnapshot;
    bool m_heardSinceOpen = false;
    int m_lastWatchErrorCode = 0;
    QString m_lastWatchErrorMessage;
    int m_targetsAdded = 0;
    QNetworkInformation::Reachability m_reachability = QNetworkInformation::Reachability::Unknown;
    QNetworkInformation::TransportMedium m_medium = QNetworkInformation::TransportMedium::Unknown;

    std::optional<int> m_writeInFlight;
    QString m_inFlightUid;
    bool m_inFlightHasMarker = false;
    bool m_inFlightHasPreconditions = false;
    // The rules refused a device's marker (rules deployed before it had a place): the writes go
    // without one rather than not at all. Found by sending a refused batch once without it.
    bool m_withoutMarkers = false;
    std::optional<int> m_probingWithoutMarker;
    ExponentialBackoff m_writeBackoff;
};

#pragma once

#include "firebase/firestore/exponential_backoff.h"

#include <QLoggingCategory>
#include <QObject>
#include <google/firestore/v1/firestore.grpc.pb.h>
#include <memory>

class GrpcConnection;
class IdTokenProvider;
class Scheduler;

// The Listen traffic, for finding out why a view did or did not change: message kinds, target
// ids, document names and read times; never a field's value or a token.
Q_DECLARE_LOGGING_CATEGORY(lcWatch)

// The Listen call: one bidirectional stream that adds and removes targets and receives their
// changes. Opening it fetches the ID token first; opening again after a failure waits for the
// backoff. Everything runs on the connection's thread.
class WatchStream : public QObject
{
    Q_OBJECT
public:
    class Delegate
    {
    public:
        virtual ~Delegate() = default;
        // The stream is open and takes targets.
        virtual void onWatchStreamOpen() = 0;
        virtual void onWatchStreamChange(const google::firestore::v1::ListenResponse &change) = 0;
        // The stream ended by itself (not by stop()); `code` 0 is a clean end.
        virtual void onWatchStreamClose(int code, const QString &message) = 0;
    };

    WatchStream(GrpcConnection *connection, IdTokenProvider *credentials, Scheduler *scheduler,
                Delegate *delegate, ExponentialBackoff backoff = ExponentialBackoff(),
                QObject *parent = nullptr);
    ~WatchStream() override;

    // Opens the stream unless it is already opening or open.
    void start();
    // Ends the stream; the delegate hears nothing more of it.
    void stop();

    bool isStarted() const { return m_state != State::Idle; }
    bool isOpen() const { return m_state == State::Open; }
    // Waiting before it opens again, after a failure.
    bool isBackingOff() const { return m_state == State::BackingOff; }

    // Only while open.
    void watch(const google::firestore::v1::Target &target);
    void unwatch(int targetId);

private:
    enum class State
    {
        Idle,
        BackingOff,
        Authenticating,
        Starting,
        Open
    };
    struct Call;

    void authenticate();
    void open(const QString &idToken);
    void send(google::firestore::v1::ListenRequest request);
    void closeWithError(int code, const QString &message);

    // Operation handlers; `call` may be one that stop() already left.
    void onStarted(const std::shared_ptr<Call> &call, bool ok);
    void read(const std::shared_ptr<Call> &call);
    void onRead(const std::shared_ptr<Call> &call, bool ok);
    void writeNext(const std::shared_ptr<Call> &call);
    void finish(const std::shared_ptr<Call> &call);
    void onFinished(const std::shared_ptr<Call> &call);

    GrpcConnection *m_connection;
    IdTokenProvider *m_credentials;
    Scheduler *m_scheduler;
    Delegate *m_delegate;
    ExponentialBackoff m_backoff;
    State m_state = State::Idle;
    bool m_failedLast = false;
    quint64 m_attempt = 0; // a token answer for an earlier attempt is dropped
    std::shared_ptr<Call> m_call;
};

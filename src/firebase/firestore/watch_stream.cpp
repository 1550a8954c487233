/*
 * Runs the Listen call as a chain of asynchronous gRPC operations, each handler starting the next.
 * start() leads, after a wait if the last attempt failed, through the token and the call's start
 * to a loop of reads, while requests leave one by one from an outbox. A failed start or read leads
 * to Finish, whose status closeWithError() hands to the delegate. Handlers share ownership of
 * their Call, so it outlives stop(), and comparing it with m_call tells whether it is still the
 * stream's own.
 */
#include "firebase/firestore/watch_stream.h"

#include "core/future.h"
#include "firebase/firestore/credentials_provider.h"
#include "firebase/firestore/firestore_errors.h"
#include "firebase/firestore/grpc_connection.h"
#include "firebase/firestore/scheduler.h"

#include <QPointer>
#include <deque>

namespace v1 = google::firestore::v1;

Q_LOGGING_CATEGORY(lcWatch, "ostrel.firestore.watch", QtWarningMsg)

struct WatchStream::Call
{
    explicit Call(GrpcConnection *connection) : connection(connection) {}
    ~Call()
    {
        // The context is missing if the Call dies before open() has filled it in.
        if (context)
            connection->forget(context.get());
    }

    GrpcConnection *connection;
    std::unique_ptr<grpc::ClientContext> context;
    // Declared after the context so that it is destroyed first; the call must not outlive its
    // context.
    std::unique_ptr<grpc::ClientAsyncReaderWriter<v1::ListenRequest, v1::ListenResponse>> stream;
    v1::ListenResponse response;
    // The front request stays here until its write completes; appending to a deque does not move
    // it.
    std::deque<v1::ListenRequest> outbox;
    bool writing = false;
    grpc::Status status;
};

WatchStream::WatchStream(GrpcConnection *connection, IdTokenProvider *credentials,
                         Scheduler *scheduler, Delegate *delegate, ExponentialBackoff backoff,
                         QObject *parent)
    : QObject(parent), m_connection(connection), m_credentials(credentials), m_scheduler(scheduler),
      m_delegate(delegate), m_backoff(std::move(backoff))
{
}

WatchStream::~WatchStream()
{
    stop();
}

void WatchStream::start()
{
    if (m_state != State::Idle) {
        qCDebug(lcWatch) << "stream start: already in state" << int(m_state);
        return;
    }
    if (!m_failedLast) {
        authenticate();
        return;
    }
    m_state = State::BackingOff;
    const std::chrono::milliseconds delay = m_backoff.nextDelay();
    qCDebug(lcWatch) << "stream opens again in" << delay.count() << "ms";
    // stop() cancels this timer, and the destructor goes through stop(), since the callback holds
    // a bare pointer to the stream.
    m_scheduler->schedule(TimerId::ListenStreamBackoff, delay, [this] { authenticate(); });
}

void WatchStream::stop()
{
    m_scheduler->cancel(TimerId::ListenStreamBackoff);
    // Makes a token answer still under way stale: if attempt 3 is waiting, the counter becomes 4
    // and the answer for 3 is dropped.
    ++m_attempt;
    if (m_call) {
        m_call->context->TryCancel(); // its pending operations end; their handlers see it left
        m_call.reset();
    }
    m_state = State::Idle;
    m_failedLast = false; // a deliberate stop: the next start need not wait
}

void WatchStream::authenticate()
{
    m_state = State::Authenticating;
    const quint64 attempt = ++m_attempt;
    qCDebug(lcWatch) << "stream asks for a token, attempt" << attempt;
    Async::observe(
        m_credentials->token(), this,
        [this, attempt](const QString &token) {
            if (attempt == m_attempt)
                open(token);
        },
        [this, attempt](const Error &error) {
            // A failed token request ends like a failed call, so the next start() waits for the
            // backoff too.
            if (attempt == m_attempt)
                closeWithError(IdTokenProvider::failureCode(error.message()), error.message());
        });
}

void WatchStream::open(const QString &idToken)
{
    m_state = State::Starting;
    qCDebug(lcWatch) << "stream starts its call";
    auto call = std::make_shared<Call>(m_connection);
    call->context = m_connection->newContext(idToken);
    call->stream =
        m_connection->stub().PrepareAsyncListen(call->context.get(), m_connection->queue());
    m_call = call;
    // The handler may run after the stream is gone, hence the QPointer; its shared pointer keeps
    // the context and buffers alive until then.
    call->stream->StartCall(m_connection->tag([self = QPointer(this), call](bool ok) {
        if (self)
            self->onStarted(call, ok);
    }));
}

void WatchStream::onStarted(const std::shared_ptr<Call> &call, bool ok)
{
    if (!ok) {
        finish(call);
        return;
    }
    // The read comes before the check because a call left behind also needs one: only a failing
    // read leads it to Finish.
    read(call);
    if (call != m_call)
        return;
    // Set before the delegate is told, since watch() and unwatch() send only in this state.
    m_state = State::Open;
    m_delegate->onWatchStreamOpen();
}

void WatchStream::read(const std::shared_ptr<Call> &call)
{
    call->stream->Read(&call->response, m_connection->tag([self = QPointer(this), call](bool ok) {
        if (self)
            self->onRead(call, ok);
    }));
}

void WatchStream::onRead(const std::shared_ptr<Call> &call, bool ok)
{
    if (!ok) {
        finish(call);
        return;
    }
    if (call == m_call) {
        m_backoff.reset(); // the service answers: the next failure retries at once
        // Moved out first, because the next read fills the same buffer.
        const v1::ListenResponse response = std::move(call->response);
        call->response.Clear();
        m_delegate->onWatchStreamChange(response);
    }
    read(call); // a call left behind reads on until its cancellation ends it
}

void WatchStream::watch(const v1::Target &target)
{
    v1::ListenRequest request;
    *request.mutable_add_target() = target;
    send(std::move(request));
}

void WatchStream::unwatch(int targetId)
{
    v1::ListenRequest request;
    request.set_remove_target(targetId);
    send(std::move(request));
}

void WatchStream::send(v1::ListenRequest request)
{
    Q_ASSERT(isOpen());
    if (!isOpen())
        return;
    request.set_database(m_connection->database().name().toStdString());
    m_call->outbox.push_back(std::move(request));
    // gRPC allows one outstanding write per stream. With three requests queued, the first is
    // written and each completion sends the next.
    if (!m_call->writing)
        writeNext(m_call);
}

void WatchStream::writeNext(const std::shared_ptr<Call> &call)
{
    // Requests still queued on a call left behind are never sent.
    if (call != m_call || call->outbox.empty())
        return;
    call->writing = true;
    call->stream->Write(call->outbox.front(),
                        m_connection->tag([self = QPointer(this), call](bool ok) {
                            // These two lines touch only the Call, so they run even when the
                            // stream is gone.
                            call->writing = false;
                            call->outbox.pop_front();
                            // A failed write means the stream broke: the read ends it.
                            if (ok && self)
                                self->writeNext(call);
                        }));
}

void WatchStream::finish(const std::shared_ptr<Call> &call)
{
    call->stream->Finish(&call->status, m_connection->tag([self = QPointer(this), call](bool) {
        if (self)
            self->onFinished(call);
    }));
}

void WatchStream::onFinished(const std::shared_ptr<Call> &call)
{
    // After stop() the status of the old call must not close a newer one or reach the delegate.
    if (call != m_call)
        return;
    m_call.reset();
    const int code = call->status.error_code();
    closeWithError(code, QString::fromStdString(call->status.error_message()));
}

// Ends both a failed token request and a finished call. The state, the failure flag and the
// backoff are settled before the delegate hears of it, so it may call start() right from its
// handler: code 0 then opens without a wait, any other code backs off first.
void WatchStream::closeWithError(int code, const QString &message)
{
    m_call.reset();
    m_state = State::Idle;
    m_failedLast = code != FirestoreErrors::Ok;
    if (code == FirestoreErrors::ResourceExhausted)
        m_backoff.resetToMax();
    else if (code == FirestoreErrors::Unauthenticated)
        m_credentials->invalidate();
    m_delegate->onWatchStreamClose(code, message);
}

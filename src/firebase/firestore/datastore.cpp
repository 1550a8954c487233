/*
 * Runs single-answer Firestore calls on behalf of a given account. Each public method fills in a
 * request and hands it to call, which first gets that account's token, then starts the RPC on the
 * connection's completion queue and passes status and response to the handler. A token failure
 * reaches the same handler as a status code, so callers have one path for errors.
 */
#include "firebase/firestore/datastore.h"

#include "core/future.h"
#include "firebase/firestore/credentials_provider.h"
#include "firebase/firestore/firestore_errors.h"
#include "firebase/firestore/grpc_connection.h"

#include <QPointer>

namespace v1 = google::firestore::v1;

namespace {

// Holds what gRPC reads and writes while the RPC runs, so it must live until the completion has
// been handled.
template <typename Request, typename Response> struct UnaryCall
{
    explicit UnaryCall(GrpcConnection *connection) : connection(connection) {}
    ~UnaryCall()
    {
        // The context is still null if no token came. Otherwise it is forgotten before the members
        // are destroyed, while its pointer is valid; the connection must outlive this object for
        // that.
        if (context)
            connection->forget(context.get());
    }

    GrpcConnection *connection;
    std::unique_ptr<grpc::ClientContext> context;
    Request request;
    std::unique_ptr<grpc::ClientAsyncResponseReader<Response>> reader;
    Response response;
    grpc::Status status;
};

} // namespace

Datastore::Datastore(GrpcConnection *connection, IdTokenProvider *credentials, QObject *parent)
    : QObject(parent), m_connection(connection), m_credentials(credentials)
{
}

template <typename Request, typename Response, typename Handler>
void Datastore::call(const QString &uid, Request request, Prepare<Request, Response> prepare,
                     Handler handler)
{
    auto call = std::make_shared<UnaryCall<Request, Response>>(m_connection);
    call->request = std::move(request);
    Async::observe(
        m_credentials->tokenOf(uid), this,
        [this, call, prepare, handler](const QString &token) {
            call->context = m_connection->newContext(token);
            // The deadline is set once the token has arrived, so waiting for the token does not
            // use up the RPC's time.
            call->context->set_deadline(std::chrono::system_clock::now() + CommitDeadline);
            call->reader = (m_connection->stub().*prepare)(call->context.get(), call->request,
                                                           m_connection->queue());
            call->reader->StartCall();
            call->reader->Finish(&call->response, &call->status,
                                 m_connection->tag([self = QPointer(this), call, handler](bool) {
                                     // The tag's copy of the call keeps the buffers alive even if
                                     // this Datastore is gone by then; in that case the handler is
                                     // not called.
                                     if (!self)
                                         return;
                                     handler(call->status.error_code(),
                                             QString::fromStdString(call->status.error_message()),
                                             call->response);
                                 }));
        },
        [handler](const Error &error) {
            // No RPC was started, so the handler gets an empty response beside the code derived
            // from the error text.
            handler(IdTokenProvider::failureCode(error.message()), error.message(), Response());
        });
}

void Datastore::commit(v1::CommitRequest request, const QString &uid, CommitHandler handler)
{
    request.set_database(m_connection->database().name().toStdString());
    call(uid, std::move(request), &v1::Firestore::Stub::PrepareAsyncCommit, std::move(handler));
}

void Datastore::getDocument(const QString &name, const QString &uid, GetHandler handler)
{
    v1::GetDocumentRequest request;
    request.set_name(name.toStdString());
    call(uid, std::move(request), &v1::Firestore::Stub::PrepareAsyncGetDocument,
         std::move(handler));
}

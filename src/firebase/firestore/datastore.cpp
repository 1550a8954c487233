#include "firebase/firestore/datastore.h"

#include "core/future.h"
#include "firebase/firestore/credentials_provider.h"
#include "firebase/firestore/firestore_errors.h"
#include "firebase/firestore/grpc_connection.h"

#include <QPointer>

namespace v1 = google::firestore::v1;

namespace {

struct CommitCall
{
    explicit CommitCall(GrpcConnection *connection) : connection(connection) {}
    ~CommitCall()
    {
        if (context)
            connection->forget(context.get());
    }

    GrpcConnection *connection;
    std::unique_ptr<grpc::ClientContext> context;
    v1::CommitRequest request;
    std::unique_ptr<grpc::ClientAsyncResponseReader<v1::CommitResponse>> reader;
    v1::CommitResponse response;
    grpc::Status status;
};

} // namespace

Datastore::Datastore(GrpcConnection *connection, IdTokenProvider *credentials, QObject *parent)
    : QObject(parent), m_connection(connection), m_credentials(credentials)
{
}

void Datastore::commit(v1::CommitRequest request, CommitHandler handler)
{
    auto call = std::make_shared<CommitCall>(m_connection);
    call->request = std::move(request);
    call->request.set_database(m_connection->database().name().toStdString());
    Async::observe(
        m_credentials->token(), this,
        [this, call, handler](const QString &token) {
            call->context = m_connection->newContext(token);
            call->context->set_deadline(std::chrono::system_clock::now() + CommitDeadline);
            call->reader = m_connection->stub().PrepareAsyncCommit(
                call->context.get(), call->request, m_connection->queue());
            call->reader->StartCall();
            call->reader->Finish(&call->response, &call->status,
                                 m_connection->tag([self = QPointer(this), call, handler](bool) {
                                     if (!self)
                                         return;
                                     handler(call->status.error_code(),
                                             QString::fromStdString(call->status.error_message()),
                                             call->response);
                                 }));
        },
        [handler](const Error &error) {
            handler(IdTokenProvider::failureCode(error.message()), error.message(),
                    v1::CommitResponse());
        });
}

/*
 * Runs a gRPC service inside the test process and lets the test script its answers. A call first
 * records its token, then takes its number and a copy of the current handler under the mutex, and
 * returns whatever that handler returns. Set the handlers before the client connects, since a call
 * without one ends as UNIMPLEMENTED.
 */
#include "fake_firestore_server.h"

#include <chrono>

namespace v1 = google::firestore::v1;

FakeFirestoreServer::FakeFirestoreServer()
{
    grpc::ServerBuilder builder;
    // Port 0 lets the system pick a free one, so parallel runs do not collide. BuildAndStart fills
    // in m_port.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &m_port);
    builder.RegisterService(this);
    m_server = builder.BuildAndStart();
}

FakeFirestoreServer::~FakeFirestoreServer()
{
    // Open streams end by cancellation after the deadline.
    m_server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
}

void FakeFirestoreServer::onListen(ListenHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_listen = std::move(handler);
}

void FakeFirestoreServer::onCommit(CommitHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_commit = std::move(handler);
}

QStringList FakeFirestoreServer::tokens() const
{
    std::lock_guard lock(m_mutex);
    return m_tokens;
}

QString FakeFirestoreServer::tokenOf(grpc::ServerContext *context)
{
    const auto &metadata = context->client_metadata();
    const auto it = metadata.find("authorization");
    QString token;
    // A call without the header is recorded too, as an empty token, which keeps one entry per
    // call.
    if (it != metadata.end())
        token = QString::fromUtf8(it->second.data(), qsizetype(it->second.size()))
                    .remove(QStringLiteral("Bearer "));
    std::lock_guard lock(m_mutex);
    m_tokens << token;
    return token;
}

grpc::Status FakeFirestoreServer::Listen(grpc::ServerContext *context, ListenStream *stream)
{
    const QString token = tokenOf(context);
    ListenHandler handler;
    int call = 0;
    {
        std::lock_guard lock(m_mutex);
        handler = m_listen;
        // The number is used up even if no handler is set.
        call = m_listenCalls++;
    }
    if (!handler)
        return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "no handler");
    // Runs without the lock: a stream may stay open for long, and a handler that called tokens()
    // would otherwise deadlock.
    return handler(call, token, stream);
}

grpc::Status FakeFirestoreServer::Commit(grpc::ServerContext *context,
                                         const v1::CommitRequest *request,
                                         v1::CommitResponse *response)
{
    const QString token = tokenOf(context);
    CommitHandler handler;
    int call = 0;
    {
        std::lock_guard lock(m_mutex);
        handler = m_commit;
        call = m_commitCalls++;
    }
    if (!handler)
        return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "no handler");
    return handler(call, token, *request, response);
}

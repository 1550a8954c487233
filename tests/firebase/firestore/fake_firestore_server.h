#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <google/firestore/v1/firestore.grpc.pb.h>
#include <grpcpp/grpcpp.h>
#include <memory>
#include <mutex>

// A stand-in for the service, for what the emulator never does: refuse a token as
// UNAUTHENTICATED, refuse a whole stream, resume a target from its token, or send an
// existence filter that does not match. Each Listen and Commit call runs the handler the test
// set, on a gRPC server thread.
class FakeFirestoreServer final : public google::firestore::v1::Firestore::Service
{
public:
    using ListenStream = grpc::ServerReaderWriter<google::firestore::v1::ListenResponse,
                                                  google::firestore::v1::ListenRequest>;
    // Gets the call's number (0, 1, ...) and its ID token.
    using ListenHandler =
        std::function<grpc::Status(int call, const QString &token, ListenStream *stream)>;
    using CommitHandler = std::function<grpc::Status(
        int call, const QString &token, const google::firestore::v1::CommitRequest &request,
        google::firestore::v1::CommitResponse *response)>;

    FakeFirestoreServer();
    ~FakeFirestoreServer() override;

    quint16 port() const { return quint16(m_port); }
    void onListen(ListenHandler handler);
    void onCommit(CommitHandler handler);
    // The ID token of every call, in order ("" for none).
    QStringList tokens() const;

    grpc::Status Listen(grpc::ServerContext *context, ListenStream *stream) override;
    grpc::Status Commit(grpc::ServerContext *context,
                        const google::firestore::v1::CommitRequest *request,
                        google::firestore::v1::CommitResponse *response) override;

private:
    QString tokenOf(grpc::ServerContext *context);

    mutable std::mutex m_mutex;
    ListenHandler m_listen;
    CommitHandler m_commit;
    int m_listenCalls = 0;
    int m_commitCalls = 0;
    QStringList m_tokens;
    int m_port = 0;
    std::unique_ptr<grpc::Server> m_server;
};

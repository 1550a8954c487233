#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <google/firestore/v1/firestore.grpc.pb.h>

class GrpcConnection;
class IdTokenProvider;

// The unary calls of the service the client needs: Commit, and GetDocument to see what a
// refused Commit found.
class Datastore : public QObject
{
    Q_OBJECT
public:
    using CommitHandler = std::function<void(int code, const QString &message,
                                             const google::firestore::v1::CommitResponse &)>;
    using GetHandler = std::function<void(int code, const QString &message,
                                          const google::firestore::v1::Document &)>;

    Datastore(GrpcConnection *connection, IdTokenProvider *credentials, QObject *parent = nullptr);

    // Sends `request` with account `uid`'s ID token; `handler` runs on this thread with the
    // status (0 when committed), unless this object is gone by then. While another account is
    // signed in nothing is sent: the call fails as CANCELLED, which passes.
    void commit(google::firestore::v1::CommitRequest request, const QString &uid,
                CommitHandler handler);
    // Reads the document named `name` (full name) with account `uid`'s token; NOT_FOUND when
    // there is none.
    void getDocument(const QString &name, const QString &uid, GetHandler handler);

    // A commit without an answer for this long fails as DEADLINE_EXCEEDED and is sent again.
    static constexpr std::chrono::seconds CommitDeadline{30};

private:
    template <typename Request, typename Response>
    using Prepare = std::unique_ptr<grpc::ClientAsyncResponseReader<Response>> (
        google::firestore::v1::Firestore::Stub::*)(grpc::ClientContext *, const Request &,
                                                   grpc::CompletionQueue *);
    // Runs the unary call `prepare` of `request` once account `uid`'s token is here; `handler`
    // gets its status and answer.
    template <typename Request, typename Response, typename Handler>
    void call(const QString &uid, Request request, Prepare<Request, Response> prepare,
              Handler handler);

    GrpcConnection *m_connection;
    IdTokenProvider *m_credentials;
};

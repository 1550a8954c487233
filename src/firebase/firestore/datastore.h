#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <google/firestore/v1/firestore.grpc.pb.h>

class GrpcConnection;
class IdTokenProvider;

// The unary calls of the service; the client needs only Commit.
class Datastore : public QObject
{
    Q_OBJECT
public:
    using CommitHandler = std::function<void(int code, const QString &message,
                                             const google::firestore::v1::CommitResponse &)>;

    Datastore(GrpcConnection *connection, IdTokenProvider *credentials, QObject *parent = nullptr);

    // Sends `request` with the current ID token; `handler` runs on this thread with the
    // status (0 when committed), unless this object is gone by then.
    void commit(google::firestore::v1::CommitRequest request, CommitHandler handler);

    // A commit without an answer for this long fails as DEADLINE_EXCEEDED and is sent again.
    static constexpr std::chrono::seconds CommitDeadline{30};

private:
    GrpcConnection *m_connection;
    IdTokenProvider *m_credentials;
};

#pragma once

#include "firebase/app_options.h"
#include "firebase/firestore/firestore_paths.h"

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <google/firestore/v1/firestore.grpc.pb.h>
#include <grpcpp/grpcpp.h>
#include <memory>
#include <set>
#include <thread>

// The one gRPC channel to Cloud Firestore and the completion queue of all its calls. A worker
// thread waits on the queue and hands every completed operation back to the thread that made
// the connection, where its handler runs; no handler runs on the worker.
class GrpcConnection
{
public:
    // How often the connection is checked with a ping, and how long the answer may take before
    // the connection counts as dead: a connection that died silently (sleep, a change of network)
    // ends its calls within about 40 s instead of leaving a live query stale for good.
    struct Keepalive
    {
        std::chrono::milliseconds time{30000};
        std::chrono::milliseconds timeout{10000};
    };

    GrpcConnection(const FirebaseOptions &options, DatabaseId database);
    // Cancels the calls still open and waits for the worker to drain the queue.
    ~GrpcConnection();

    GrpcConnection(const GrpcConnection &) = delete;
    GrpcConnection &operator=(const GrpcConnection &) = delete;

    const DatabaseId &database() const { return m_database; }
    google::firestore::v1::Firestore::Stub &stub() { return *m_stub; }
    grpc::CompletionQueue *queue() { return &m_queue; }

    // A context carrying what every call sends: the ID token (when there is one) and the
    // database routing headers. It stays registered, so that teardown can cancel its call,
    // until forget() or teardown.
    std::unique_ptr<grpc::ClientContext> newContext(const QString &idToken);
    void forget(grpc::ClientContext *context);

    // A tag for one operation: `handler(ok)` runs on the connection's thread once the
    // operation completes. Each tag is handed to exactly one operation.
    void *tag(std::function<void(bool)> handler);

    // The endpoint, for messages ("127.0.0.1:8080").
    QString target() const { return m_target; }

    // Drops the connection, which may be dead without knowing it yet (the network changed): the
    // calls open on it end (CANCELLED), and calls from now on go over a new one.
    void reconnect();

    // For tests, which cannot wait for the real times: the keepalive of connections made from
    // now on.
    static void setKeepaliveForTesting(Keepalive keepalive);

private:
    struct Completion
    {
        std::function<void(bool)> handler;
    };

    void createChannel();

    DatabaseId m_database;
    QString m_target;
    std::shared_ptr<grpc::ChannelCredentials> m_credentials;
    std::shared_ptr<grpc::Channel> m_channel;
    std::unique_ptr<google::firestore::v1::Firestore::Stub> m_stub;
    grpc::CompletionQueue m_queue;
    // Lives on the connection's thread; completions are posted to it.
    std::unique_ptr<QObject> m_receiver;

    // Touched only on the connection's thread: the worker merely passes completions on.
    std::set<Completion *> m_completions;
    std::set<grpc::ClientContext *> m_contexts;
    std::thread m_worker;
};

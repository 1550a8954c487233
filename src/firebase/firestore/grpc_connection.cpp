#include "firebase/firestore/grpc_connection.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

namespace {

constexpr const char *ProductionHost = "firestore.googleapis.com:443";

// PEM of the system's trusted roots, for TLS to the real service.
std::string systemRoots()
{
    std::string pem;
    for (const QSslCertificate &certificate : QSslConfiguration::systemCaCertificates())
        pem += certificate.toPem().toStdString();
    return pem;
}

std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

GrpcConnection::Keepalive &keepaliveOfNewConnections()
{
    static GrpcConnection::Keepalive keepalive;
    return keepalive;
}

} // namespace

void GrpcConnection::setKeepaliveForTesting(Keepalive keepalive)
{
    keepaliveOfNewConnections() = keepalive;
}

GrpcConnection::GrpcConnection(const FirebaseOptions &options, DatabaseId database)
    : m_database(std::move(database)), m_receiver(std::make_unique<QObject>())
{
    if (options.usesEmulators()) {
        // Plain text only to the emulator host this build was made for.
        QString host = options.emulatorHost;
        if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
            host = QLatin1Char('[') + host + QLatin1Char(']');
        m_target = host + QLatin1Char(':') + QString::number(options.firestoreEmulatorPort);
        m_credentials = grpc::InsecureChannelCredentials();
    } else {
        m_target = QString::fromLatin1(ProductionHost);
        grpc::SslCredentialsOptions ssl;
        ssl.pem_root_certs = systemRoots();
        m_credentials = grpc::SslCredentials(ssl);
    }
    createChannel();

    m_worker = std::thread([this] {
        void *tag = nullptr;
        bool ok = false;
        while (m_queue.Next(&tag, &ok)) {
            auto *completion = static_cast<Completion *>(tag);
            QMetaObject::invokeMethod(
                m_receiver.get(),
                [this, completion, ok] {
                    m_completions.erase(completion);
                    std::unique_ptr<Completion> owned(completion);
                    owned->handler(ok);
                },
                Qt::QueuedConnection);
        }
    });
}

GrpcConnection::~GrpcConnection()
{
    for (grpc::ClientContext *context : m_contexts)
        context->TryCancel();
    m_queue.Shutdown();
    m_worker.join();
    // Completions posted but not yet run go with the receiver; their handlers never run.
    m_receiver.reset();
    const std::set<Completion *> left = std::exchange(m_completions, {});
    for (Completion *completion : left)
        delete completion;
}

void GrpcConnection::createChannel()
{
    grpc::ChannelArguments args;
    // gRPC's own reconnect delay grows to two minutes by default; the streams above keep
    // their own backoff, so the channel only needs to try again reasonably soon.
    args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 1000);
    args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, 1000);
    args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 10000);
    // The Firestore emulator (a grpc-java server with its defaults) takes a ping at most every
    // 5 minutes and answers a few more on a quiet connection with GOAWAY "too_many_pings": the
    // stream ends and reopens at once, and gRPC doubles the time on this channel each time until
    // the emulator accepts it. Firebase's own Android client pings the service every 30 s.
    const Keepalive keepalive = keepaliveOfNewConnections();
    args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, int(keepalive.time.count()));
    args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, int(keepalive.timeout.count()));
    args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
    // A Listen stream can be quiet for hours; by default gRPC stops pinging after two pings
    // without data, and a connection that died after that would go unnoticed.
    args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
    // A connection of its own, not one shared with an earlier channel: reconnect() must not get
    // the dead one back.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    m_channel = grpc::CreateCustomChannel(utf8(m_target), m_credentials, args);
    m_stub = google::firestore::v1::Firestore::NewStub(m_channel);
}

void GrpcConnection::reconnect()
{
    for (grpc::ClientContext *context : m_contexts)
        context->TryCancel();
    // The calls keep the old channel until they end.
    createChannel();
}

std::unique_ptr<grpc::ClientContext> GrpcConnection::newContext(const QString &idToken)
{
    auto context = std::make_unique<grpc::ClientContext>();
    if (!idToken.isEmpty())
        context->AddMetadata("authorization", "Bearer " + utf8(idToken));
    context->AddMetadata("google-cloud-resource-prefix", utf8(m_database.name()));
    const QByteArray database = QUrl::toPercentEncoding(m_database.name(), "()");
    context->AddMetadata("x-goog-request-params", "database=" + database.toStdString());
    context->AddMetadata("x-goog-api-client", "gl-cpp/ostrel grpc/" + grpc::Version());
    m_contexts.insert(context.get());
    return context;
}

void GrpcConnection::forget(grpc::ClientContext *context)
{
    m_contexts.erase(context);
}

void *GrpcConnection::tag(std::function<void(bool)> handler)
{
    auto *completion = new Completion{std::move(handler)};
    m_completions.insert(completion);
    return completion;
}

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

} // namespace

GrpcConnection::GrpcConnection(const FirebaseOptions &options, DatabaseId database)
    : m_database(std::move(database)), m_receiver(std::make_unique<QObject>())
{
    grpc::ChannelArguments args;
    // gRPC's own reconnect delay grows to two minutes by default; the streams above keep
    // their own backoff, so the channel only needs to try again reasonably soon.
    args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 1000);
    args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, 1000);
    args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 10000);
    std::shared_ptr<grpc::ChannelCredentials> credentials;
    if (options.usesEmulators()) {
        // Plain text only to the emulator host this build was made for.
        QString host = options.emulatorHost;
        if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
            host = QLatin1Char('[') + host + QLatin1Char(']');
        m_target = host + QLatin1Char(':') + QString::number(options.firestoreEmulatorPort);
        credentials = grpc::InsecureChannelCredentials();
    } else {
        m_target = QString::fromLatin1(ProductionHost);
        grpc::SslCredentialsOptions ssl;
        ssl.pem_root_certs = systemRoots();
        credentials = grpc::SslCredentials(ssl);
    }
    m_channel = grpc::CreateCustomChannel(utf8(m_target), credentials, args);
    m_stub = google::firestore::v1::Firestore::NewStub(m_channel);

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

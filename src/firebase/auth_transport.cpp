/*
 * Sends the authentication calls as HTTP POSTs and turns each outcome into an AuthReply. Both
 * public calls build their body and go through post, which asks endpoint for the URL, sends the
 * request and lets settle sort the finished reply into a JSON body or a failure. Failures travel
 * as values inside the future's result, so callers check the reply's failure field before they use
 * the body.
 */
#include "firebase/auth_transport.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <memory>

namespace {

AuthReply failed(const AuthFailure &failure)
{
    return {{}, failure};
}

AuthReply settle(QNetworkReply *reply, const QStringList &secrets)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status code means that no HTTP response came, so the network error decides the failure.
    // Once there is a status, the status and body decide instead.
    if (!status.isValid()) {
        switch (reply->error()) {
        case QNetworkReply::SslHandshakeFailedError:
            return failed(AuthFailure::secureConnectionFailed());
        // The transfer timeout aborts the reply; nothing else here does while it runs.
        case QNetworkReply::OperationCanceledError:
        case QNetworkReply::TimeoutError:
            return failed(AuthFailure::noAnswer(true));
        default:
            return failed(AuthFailure::noAnswer(false));
        }
    }
    const int httpStatus = status.toInt();
    const QByteArray body = reply->readAll();
    // Redirects are not followed, so a 302 ends up here as a failure too. The secrets are masked
    // because the service's error text may repeat what was sent.
    if (httpStatus < 200 || httpStatus >= 300)
        return failed(AuthFailure::fromResponse(httpStatus, body).withoutSecrets(secrets));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // A success must carry a JSON object: an empty body or a JSON array counts as unreadable even
    // with status 200.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return failed(AuthFailure::unreadableAnswer());
    return {document.object(), std::nullopt};
}

AuthFailure emulatorHostRefused()
{
    return {QStringLiteral("emulator-config-failed"),
            QStringLiteral("Plain HTTP is allowed only to the emulator host this build was "
                           "made for.")};
}

} // namespace

AuthTransport::AuthTransport(const FirebaseOptions &options, QObject *parent)
    : QObject(parent), m_options(options), m_network(new QNetworkAccessManager(this))
{
    // Tokens and passwords travel in request bodies; never resend them to another place.
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

std::optional<QUrl> AuthTransport::endpoint(const FirebaseOptions &options, const QString &path)
{
    QUrl url;
    if (options.usesEmulators()) {
        const QString buildHost = FirebaseOptions::buildDefaults().emulatorHost;
        // With no emulator host in the build, every emulator request is refused; otherwise the
        // host must match it exactly.
        if (buildHost.isEmpty() || options.emulatorHost != buildHost ||
            options.authEmulatorPort == 0)
            return std::nullopt;
        url.setScheme(QStringLiteral("http"));
        url.setHost(options.emulatorHost);
        url.setPort(options.authEmulatorPort);
        url.setPath(u'/' + path);
    } else {
        // The first slash parts host from path: "securetoken.googleapis.com/v1/token" gives the
        // path "/v1/token". The emulator branch keeps the service name as the first part of the
        // path instead.
        const qsizetype slash = path.indexOf(u'/');
        url.setScheme(QStringLiteral("https"));
        url.setHost(path.left(slash));
        url.setPath(path.mid(slash));
    }
    // Encoding keeps a reserved character from ending the value early: "a&b" becomes "a%26b". The
    // result is plain ASCII, so fromLatin1 loses nothing.
    const QByteArray key = QUrl::toPercentEncoding(options.apiKey);
    url.setQuery(QStringLiteral("key=") + QString::fromLatin1(key));
    return url;
}

QFuture<AuthReply> AuthTransport::callAccounts(const QString &method, const QJsonObject &body,
                                               const QStringList &secrets)
{
    return post(QStringLiteral("identitytoolkit.googleapis.com/v1/accounts:") + method,
                QJsonDocument(body).toJson(QJsonDocument::Compact), "application/json", secrets);
}

QFuture<AuthReply> AuthTransport::refreshIdToken(const QString &refreshToken)
{
    const QByteArray body =
        "grant_type=refresh_token&refresh_token=" + QUrl::toPercentEncoding(refreshToken);
    return post(QStringLiteral("securetoken.googleapis.com/v1/token"), body,
                "application/x-www-form-urlencoded", {refreshToken});
}

QFuture<AuthReply> AuthTransport::post(const QString &path, const QByteArray &body,
                                       const QByteArray &contentType, const QStringList &secrets)
{
    // A refused URL ends the call before a request exists, so nothing is sent.
    const std::optional<QUrl> url = endpoint(m_options, path);
    if (!url)
        return QtFuture::makeReadyFuture(failed(emulatorHostRefused()));

    QNetworkRequest request(*url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    request.setTransferTimeout(static_cast<int>(m_timeout.count()));
    QNetworkReply *reply = m_network->post(request, body);

    // QPromise cannot be copied, so the handler shares ownership of it, which keeps it alive after
    // this method returns.
    auto promise = std::make_shared<QPromise<AuthReply>>();
    promise->start();
    connect(reply, &QNetworkReply::finished, reply, [reply, promise, secrets] {
        promise->addResult(settle(reply, secrets));
        promise->finish();
        // The reply is still emitting its signal here, so its deletion has to wait for the event
        // loop.
        reply->deleteLater();
    });
    return promise->future();
}

#pragma once

#include "firebase/app_options.h"
#include "firebase/auth_errors.h"

#include <QFuture>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <optional>

class QNetworkAccessManager;

// The answer to one request: the JSON body of a success, or the failure.
struct AuthReply
{
    QJsonObject body;
    std::optional<AuthFailure> failure;
};

// The REST calls of Identity Toolkit v1 and Secure Token v1. HTTPS to Google for a real
// project; plain HTTP only to the emulator host this build was made for.
class AuthTransport : public QObject
{
    Q_OBJECT
public:
    // Without an answer in this time a request fails with network-request-failed, so that
    // nothing waits for ever.
    static constexpr std::chrono::milliseconds DefaultTimeout{30000};

    explicit AuthTransport(const FirebaseOptions &options, QObject *parent = nullptr);

    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

    // POST identitytoolkit.googleapis.com/v1/accounts:<method>. `secrets` are masked in any
    // failure message.
    QFuture<AuthReply> callAccounts(const QString &method, const QJsonObject &body,
                                    const QStringList &secrets);
    // POST securetoken.googleapis.com/v1/token with grant_type=refresh_token.
    QFuture<AuthReply> refreshIdToken(const QString &refreshToken);

    // The URL for a service path such as "identitytoolkit.googleapis.com/v1/accounts:signUp";
    // none when the options ask for plain HTTP to a host other than the build's emulator host.
    static std::optional<QUrl> endpoint(const FirebaseOptions &options, const QString &path);

private:
    QFuture<AuthReply> post(const QString &path, const QByteArray &body,
                            const QByteArray &contentType, const QStringList &secrets);

    FirebaseOptions m_options;
    QNetworkAccessManager *m_network;
    std::chrono::milliseconds m_timeout = DefaultTimeout;
};

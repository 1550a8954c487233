#pragma once

#include "firebase/auth_client.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <chrono>
#include <optional>

// The signed-in account with its tokens. Only uid, e-mail and refresh token outlive the run,
// as one record in the secure store; the ID token is kept in memory only.
struct AuthSession
{
    AuthUser user;
    QString refreshToken;
    QString idToken;         // empty until one is issued in this run
    QDateTime idTokenExpiry; // UTC; invalid while there is no ID token

    // A token this close to its expiry is refreshed first, as the official clients do, so
    // that it does not run out on its way to a service.
    static constexpr std::chrono::minutes RefreshMargin{5};

    bool hasFreshIdToken(const QDateTime &now) const;

    // From an accounts:signUp / accounts:signInWithPassword answer; none if it is incomplete.
    static std::optional<AuthSession> fromSignInReply(const QJsonObject &reply,
                                                      const QDateTime &now);
    // Takes the tokens of a Secure Token answer; false (and unchanged) if it is incomplete.
    bool takeRefreshReply(const QJsonObject &reply, const QDateTime &now);

    // The secure store record: {"version":1,"uid":..,"email":..,"refreshToken":..}.
    static QString recordKey(const QString &projectId);
    QString toRecord() const;
    static std::optional<AuthSession> fromRecord(const QString &record);
};

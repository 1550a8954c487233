/*
 * Turns the service's JSON answers into a signed-in session, and a session into its stored record
 * and back. Sign-in needs both tokens, a refresh replaces them in place, and the record leaves the
 * ID token out. A session read back from a record therefore counts as stale until takeRefreshReply
 * succeeds.
 */
#include "firebase/auth_session.h"

#include <QJsonDocument>

namespace {

constexpr int RecordVersion = 1;
// Firebase ID tokens live one hour; used when an answer leaves the lifetime out.
constexpr qint64 DefaultLifetimeSeconds = 3600;

// Takes the lifetime as text or as a number: "1800" and 1800 both give 1800. Text that does not
// parse and a missing value read as 0, and zero or less falls back to the default.
qint64 lifetimeSeconds(const QJsonValue &value)
{
    const qint64 seconds = value.isString() ? value.toString().toLongLong() : value.toInteger();
    return seconds > 0 ? seconds : DefaultLifetimeSeconds;
}

} // namespace

bool AuthSession::hasFreshIdToken(const QDateTime &now) const
{
    if (idToken.isEmpty() || !idTokenExpiry.isValid())
        return false;
    const qint64 margin = std::chrono::duration_cast<std::chrono::seconds>(RefreshMargin).count();
    // A token exactly at the margin is already stale: with 300 seconds left, 300 > 300 fails; with
    // 301 it passes.
    return now.secsTo(idTokenExpiry) > margin;
}

std::optional<AuthSession> AuthSession::fromSignInReply(const QJsonObject &reply,
                                                        const QDateTime &now)
{
    AuthSession session;
    session.user.uid = reply.value(u"localId").toString();
    if (const QString email = reply.value(u"email").toString(); !email.isEmpty())
        session.user.email = email;
    session.idToken = reply.value(u"idToken").toString();
    session.refreshToken = reply.value(u"refreshToken").toString();
    if (session.user.uid.isEmpty() || session.idToken.isEmpty() || session.refreshToken.isEmpty())
        return std::nullopt;
    session.idTokenExpiry = now.toUTC().addSecs(lifetimeSeconds(reply.value(u"expiresIn")));
    return session;
}

bool AuthSession::takeRefreshReply(const QJsonObject &reply, const QDateTime &now)
{
    const QString newIdToken = reply.value(u"id_token").toString();
    if (newIdToken.isEmpty())
        return false;
    const QString uid = reply.value(u"user_id").toString();
    // An answer without a user_id is accepted, but one naming another account must not put its
    // token into this session.
    if (!uid.isEmpty() && uid != user.uid)
        return false;
    // Both checks come before the first assignment, so a refused answer leaves the old tokens as
    // they were.
    idToken = newIdToken;
    idTokenExpiry = now.toUTC().addSecs(lifetimeSeconds(reply.value(u"expires_in")));
    // The service may hand out a new refresh token; the old one may stop working.
    if (const QString newRefresh = reply.value(u"refresh_token").toString(); !newRefresh.isEmpty())
        refreshToken = newRefresh;
    return true;
}

QString AuthSession::recordKey(const QString &projectId)
{
    return QStringLiteral("firebase_auth_session/") + projectId;
}

QString AuthSession::toRecord() const
{
    QJsonObject record{{QStringLiteral("version"), RecordVersion},
                       {QStringLiteral("uid"), user.uid},
                       {QStringLiteral("refreshToken"), refreshToken}};
    if (user.email)
        record.insert(QStringLiteral("email"), *user.email);
    return QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact));
}

std::optional<AuthSession> AuthSession::fromRecord(const QString &record)
{
    const QJsonObject object = QJsonDocument::fromJson(record.toUtf8()).object();
    // Text that is not a JSON object yields an empty object, whose version reads as 0, so it is
    // turned away here too.
    if (object.value(u"version").toInt() != RecordVersion)
        return std::nullopt;
    AuthSession session;
    session.user.uid = object.value(u"uid").toString();
    session.refreshToken = object.value(u"refreshToken").toString();
    if (const QString email = object.value(u"email").toString(); !email.isEmpty())
        session.user.email = email;
    if (session.user.uid.isEmpty() || session.refreshToken.isEmpty())
        return std::nullopt;
    return session;
}

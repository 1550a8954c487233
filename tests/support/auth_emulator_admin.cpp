/*
 * Turns account operations into single HTTP requests to the Auth emulator and reduces each answer
 * to a bool or a text. The paths are built around the project ID where needed and go through
 * call(), which adds host, port and API key. Changes are sent as owner, while the token lookup
 * goes out without that header, as an ordinary client would send it.
 */
#include "support/auth_emulator_admin.h"

#include <QJsonDocument>
#include <QTest>

EmulatorAnswer AuthEmulatorAdmin::call(const QByteArray &verb, const QString &path,
                                       const QJsonObject &body, bool asOwner)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(m_options.emulatorHost);
    url.setPort(m_options.authEmulatorPort);
    // setPath() takes the path in decoded form, so callers pass it unescaped: a "%20" in it would
    // go out as "%2520".
    url.setPath(path);
    url.setQuery(QStringLiteral("key=") + m_options.apiKey);
    return callEmulator(m_network, verb, url, body, asOwner);
}

bool AuthEmulatorAdmin::clearAccounts()
{
    const QString path =
        QStringLiteral("/emulator/v1/projects/%1/accounts").arg(m_options.projectId);
    return call("DELETE", path, {}, true).status == 200;
}

bool AuthEmulatorAdmin::disableAccount(const QString &uid)
{
    return setDisabled(uid, true);
}

bool AuthEmulatorAdmin::enableAccount(const QString &uid)
{
    return setDisabled(uid, false);
}

bool AuthEmulatorAdmin::setDisabled(const QString &uid, bool disabled)
{
    const QString path =
        QStringLiteral("/identitytoolkit.googleapis.com/v1/projects/%1/accounts:update")
            .arg(m_options.projectId);
    return call("POST", path, {{"localId", uid}, {"disableUser", disabled}}, true).status == 200;
}

bool AuthEmulatorAdmin::deleteAccount(const QString &uid)
{
    const QString path =
        QStringLiteral("/identitytoolkit.googleapis.com/v1/projects/%1/accounts:delete")
            .arg(m_options.projectId);
    return call("POST", path, {{"localId", uid}}, true).status == 200;
}

bool AuthEmulatorAdmin::revokeTokens(const QString &uid)
{
    const QString path =
        QStringLiteral("/identitytoolkit.googleapis.com/v1/projects/%1/accounts:update")
            .arg(m_options.projectId);
    // Whole seconds, sent as decimal text, the JSON form of 64-bit integers in Google APIs: a call
    // 12.9 s after the epoch sends "12".
    const QString now = QString::number(QDateTime::currentSecsSinceEpoch());
    return call("POST", path, {{"localId", uid}, {"validSince", now}}, true).status == 200;
}

QString AuthEmulatorAdmin::refusalOf(const QString &idToken)
{
    const EmulatorAnswer answer =
        call("POST", QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:lookup"),
             {{"idToken", idToken}}, false);
    if (answer.status == 200)
        return {};
    const QString message = answer.body.value(u"error").toObject().value(u"message").toString();
    // Falls back to the status so that a failure never reads as acceptance: an unanswered call
    // gives "HTTP 0".
    return message.isEmpty() ? QStringLiteral("HTTP %1").arg(answer.status) : message;
}

#pragma once

#include "core/error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// One failed authentication request as the program reports it: "[auth/CODE] MESSAGE", with
// the kebab-case codes of the official Firebase clients and a readable English sentence.
struct AuthFailure
{
    QString code;    // e.g. "invalid-credential"
    QString message; // a sentence; never a password or token

    QString text() const { return QStringLiteral("[auth/%1] %2").arg(code, message); }
    Error error() const { return Error(text()); }

    // A refresh refused for good: the account must be signed out.
    bool endsSession() const;

    // The failure for a service code such as "EMAIL_EXISTS"; `detail` is the service's own
    // text after " : ", if any. Unknown codes pass through kebab-cased.
    static AuthFailure fromServiceCode(const QString &serviceCode, const QString &detail = {});
    // The failure for an HTTP answer that is not a success.
    static AuthFailure fromResponse(int httpStatus, const QByteArray &body);
    // No answer came: the connection failed or the timeout ran out.
    static AuthFailure noAnswer(bool timedOut);
    // Whether an error's text (text()) says the service could not be reached at all.
    static bool isNetworkFailure(const QString &errorText);
    static AuthFailure secureConnectionFailed();
    static AuthFailure unreadableAnswer();
    static AuthFailure noCurrentUser();

    // The same failure with every occurrence of `secrets` in the message masked, in case the
    // service ever echoes what was sent.
    AuthFailure withoutSecrets(const QStringList &secrets) const;
};

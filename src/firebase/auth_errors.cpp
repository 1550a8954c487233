/*
 * Turns a failed authentication request into a code and a readable sentence. fromResponse() looks
 * for a service code in the JSON shapes the services use and hands it to fromServiceCode(), which
 * takes the wording from a table or, for an unlisted code, derives it. An answer without a code
 * ends in fromStatus(). The remaining factories give fixed failures for cases where no usable
 * answer exists, and nothing here keeps state between calls.
 */
#include "firebase/auth_errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <array>

namespace {

// One row of the table that translates service codes. Several rows may share a code and message,
// but each serviceCode should appear once, as the search stops at the first match.
struct KnownCode
{
    // Upper case, because fromServiceCode() upper-cases what it looks up and the comparison is
    // exact.
    const char *serviceCode;
    // Without the "auth/" prefix, which text() adds.
    const char *code;
    const char *message;
    bool withDetail; // the service's detail tells the user something the message does not
};

// Service codes of Identity Toolkit and Secure Token, mapped as the official clients do; the
// sign-in codes all become invalid-credential so that a caller cannot probe for accounts.
constexpr std::array knownCodes{
    KnownCode{"EMAIL_NOT_FOUND", "invalid-credential",
              "The e-mail address or password is incorrect.", false},
    KnownCode{"INVALID_PASSWORD", "invalid-credential",
              "The e-mail address or password is incorrect.", false},
    KnownCode{"INVALID_LOGIN_CREDENTIALS", "invalid-credential",
              "The e-mail address or password is incorrect.", false},
    KnownCode{"EMAIL_EXISTS", "email-already-in-use",
              "An account with this e-mail address already exists.", false},
    KnownCode{"WEAK_PASSWORD", "weak-password", "The password is too weak.", true},
    KnownCode{"PASSWORD_DOES_NOT_MEET_REQUIREMENTS", "password-does-not-meet-requirements",
              "The password does not meet the project's password requirements.", true},
    KnownCode{"INVALID_EMAIL", "invalid-email", "The e-mail address is not valid.", false},
    KnownCode{"MISSING_EMAIL", "missing-email", "An e-mail address is required.", false},
    KnownCode{"MISSING_PASSWORD", "missing-password", "A password is required.", false},
    KnownCode{"TOO_MANY_ATTEMPTS_TRY_LATER", "too-many-requests",
              "Too many attempts from this device. Try again later.", false},
    KnownCode{"USER_DISABLED", "user-disabled", "This account has been disabled.", false},
    KnownCode{"OPERATION_NOT_ALLOWED", "operation-not-allowed",
              "Signing in with e-mail and password is not enabled for this project.", false},
    KnownCode{"PASSWORD_LOGIN_DISABLED", "operation-not-allowed",
              "Signing in with e-mail and password is not enabled for this project.", false},
    KnownCode{"ADMIN_ONLY_OPERATION", "admin-restricted-operation",
              "Only an administrator may do this.", false},
    KnownCode{"TOKEN_EXPIRED", "user-token-expired", "The session has expired. Sign in again.",
              false},
    KnownCode{"USER_NOT_FOUND", "user-token-expired",
              "The account no longer exists. Sign in again.", false},
    KnownCode{"INVALID_REFRESH_TOKEN", "invalid-refresh-token",
              "The saved session is no longer valid. Sign in again.", false},
    KnownCode{"INVALID_ID_TOKEN", "invalid-user-token",
              "The session is not valid for this project. Sign in again.", false},
    KnownCode{"CREDENTIAL_TOO_OLD_LOGIN_AGAIN", "requires-recent-login",
              "This needs a recent sign-in. Sign in again.", false},
    KnownCode{"QUOTA_EXCEEDED", "quota-exceeded",
              "The project's quota for this operation has been used up. Try again later.", false},
    KnownCode{"API_KEY_INVALID", "invalid-api-key",
              "The API key of this build is not valid for the project.", false},
    KnownCode{"INVALID_GRANT", "invalid-grant", "The saved session was refused. Sign in again.",
              false},
};

// The result points into the constant table, so it stays valid for the whole run; it is null for
// an unlisted code.
const KnownCode *findKnown(const QString &serviceCode)
{
    for (const auto &known : knownCodes) {
        if (serviceCode == QLatin1String(known.serviceCode))
            return &known;
    }
    return nullptr;
}

// "some detail" -> "Some detail."
QString asSentence(QString text)
{
    text = text.trimmed();
    if (text.isEmpty())
        return text;
    text[0] = text[0].toUpper();
    if (!text.endsWith(u'.') && !text.endsWith(u'!') && !text.endsWith(u'?'))
        text += u'.';
    return text;
}

// Tells a code from a sentence: "EMAIL_EXISTS" matches, while the empty text and anything with a
// space or a full stop inside do not.
bool isServiceCode(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z][A-Za-z0-9_]*$"));
    return pattern.match(text).hasMatch();
}

// The reason the Google API front end names in `details` or `errors`, e.g. API_KEY_INVALID.
QString frontEndReason(const QJsonObject &error)
{
    // A missing or mistyped field reads as an empty array, so an error without these lists passes
    // through and gives the empty text. Both spellings of the reason lead to the one the table
    // knows.
    for (const auto &list : {error.value(u"details").toArray(), error.value(u"errors").toArray()}) {
        for (const auto &entry : list) {
            const QString reason = entry.toObject().value(u"reason").toString();
            if (reason == u"API_KEY_INVALID" || reason == u"keyInvalid")
                return QStringLiteral("API_KEY_INVALID");
        }
    }
    return {};
}

// The last resort when no code was found. The service's own sentence is shown if there is one; the
// HTTP status appears only in its place.
AuthFailure fromStatus(int httpStatus, const QString &serviceText)
{
    QString message = asSentence(serviceText);
    if (message.isEmpty()) {
        message = QStringLiteral("The authentication service failed (HTTP %1). Try again later.")
                      .arg(httpStatus);
    }
    return {QStringLiteral("internal-error"), message};
}

} // namespace

// Compares the translated codes, not the service's: USER_NOT_FOUND ends the session because the
// table turns it into user-token-expired. missing-refresh-token has no row and arrives through the
// kebab-casing of unlisted codes. Network failures and too-many-requests are left out, so that a
// passing problem does not sign anyone out.
bool AuthFailure::endsSession() const
{
    return code == u"user-token-expired" || code == u"user-disabled" ||
           code == u"invalid-refresh-token" || code == u"invalid-grant" ||
           code == u"missing-refresh-token" || code == u"invalid-user-token";
}

AuthFailure AuthFailure::fromServiceCode(const QString &serviceCode, const QString &detail)
{
    // Brings the OAuth spelling to the table's: "invalid_grant" is looked up as INVALID_GRANT.
    const QString upper = serviceCode.trimmed().toUpper();
    if (const KnownCode *known = findKnown(upper)) {
        QString message = QString::fromUtf8(known->message);
        // For WEAK_PASSWORD with the detail "use 6 characters" the message becomes "The password
        // is too weak. Use 6 characters." For rows without the flag the detail is dropped.
        if (known->withDetail && !detail.trimmed().isEmpty())
            message += u' ' + asSentence(detail);
        return {QString::fromUtf8(known->code), message};
    }
    // SOME_NEW_CODE becomes some-new-code, with the service's detail as the message where it sent
    // one.
    QString code = upper.toLower();
    code.replace(u'_', u'-');
    QString message = asSentence(detail);
    if (message.isEmpty())
        message = QStringLiteral("The authentication service refused the request.");
    return {code, message};
}

AuthFailure AuthFailure::fromResponse(int httpStatus, const QByteArray &body)
{
    // A body that is not a JSON object gives an empty root, and every lookup below then finds
    // nothing. A proxy's HTML page with status 502 thus ends in fromStatus() as "The
    // authentication service failed (HTTP 502). Try again later."
    const QJsonObject root = QJsonDocument::fromJson(body).object();
    const QJsonValue errorValue = root.value(u"error");

    // OAuth style, which Secure Token may answer with: {"error": "invalid_grant", ...}.
    if (errorValue.isString() && isServiceCode(errorValue.toString()))
        return fromServiceCode(errorValue.toString(), root.value(u"error_description").toString());

    const QJsonObject error = errorValue.toObject();
    const QString serviceMessage = error.value(u"message").toString();
    // Comes before the message is examined, because the reason is exact where the message may be
    // only a sentence.
    if (const QString reason = frontEndReason(error); !reason.isEmpty())
        return fromServiceCode(reason);

    // Identity Toolkit style: "CODE" or "CODE : detail".
    const qsizetype separator = serviceMessage.indexOf(QLatin1String(" : "));
    // In "WEAK_PASSWORD : Too short" the separator is at 13, so the code is the first 13
    // characters and the detail starts at 16, past the three characters of " : ".
    const QString serviceCode = separator < 0 ? serviceMessage : serviceMessage.left(separator);
    if (isServiceCode(serviceCode.trimmed())) {
        const QString detail = separator < 0 ? QString() : serviceMessage.mid(separator + 3);
        return fromServiceCode(serviceCode, detail);
    }
    // Reached only when the message holds no code: a sentence about the API key still gets the
    // key's own failure instead of internal-error.
    if (serviceMessage.contains(QLatin1String("API key"), Qt::CaseInsensitive))
        return fromServiceCode(QStringLiteral("API_KEY_INVALID"));
    return fromStatus(httpStatus, serviceMessage);
}

// Both cases share one code, so callers can treat them alike; only the sentence differs.
AuthFailure AuthFailure::noAnswer(bool timedOut)
{
    return {QStringLiteral("network-request-failed"),
            timedOut ? QStringLiteral("The authentication service did not answer in time. "
                                      "Check the connection and try again.")
                     : QStringLiteral("Could not reach the authentication service. "
                                      "Check the connection and try again.")};
}

// Relies on the form text() gives, so the two must change together. It also matches
// secureConnectionFailed(), which uses the same code.
bool AuthFailure::isNetworkFailure(const QString &errorText)
{
    return errorText.startsWith(QLatin1String("[auth/network-request-failed]"));
}

AuthFailure AuthFailure::secureConnectionFailed()
{
    return {QStringLiteral("network-request-failed"),
            QStringLiteral("Could not make a secure connection to the authentication service.")};
}

AuthFailure AuthFailure::unreadableAnswer()
{
    return {QStringLiteral("internal-error"),
            QStringLiteral("The authentication service sent an answer that could not be read.")};
}

AuthFailure AuthFailure::noCurrentUser()
{
    return {QStringLiteral("no-current-user"), QStringLiteral("No account is signed in.")};
}

AuthFailure AuthFailure::withoutSecrets(const QStringList &secrets) const
{
    AuthFailure masked = *this;
    for (const QString &secret : secrets) {
        // Replacing an empty text would insert the stars between all the characters of the
        // message.
        if (!secret.isEmpty())
            masked.message.replace(secret, QStringLiteral("***"));
    }
    return masked;
}

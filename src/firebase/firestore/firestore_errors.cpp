/*
 * Turns a gRPC status code and its message into the Error text the client reports, and separates
 * codes worth retrying from those that are final. A locally refused argument goes through the same
 * formatting as an answer from the service, so both read alike.
 */
#include "firebase/firestore/firestore_errors.h"

#include <QRegularExpression>

namespace FirestoreErrors {

QString codeName(int code)
{
    // Indexed by the code itself, so the order must follow enum Code: names[7] is
    // "permission-denied".
    static const char *const names[] = {
        "ok",
        "cancelled",
        "unknown",
        "invalid-argument",
        "deadline-exceeded",
        "not-found",
        "already-exists",
        "permission-denied",
        "resource-exhausted",
        "failed-precondition",
        "aborted",
        "out-of-range",
        "unimplemented",
        "internal",
        "unavailable",
        "data-loss",
        "unauthenticated",
    };
    if (code < 0 || code >= int(std::size(names)))
        return QStringLiteral("unknown");
    return QString::fromLatin1(names[code]);
}

Error error(int code, const QString &message)
{
    QString text = message.trimmed();
    // The emulator explains a rules refusal with its evaluation trace ("false for 'list' @ L8");
    // the service, and so the user, gets this text instead.
    static const QRegularExpression rulesTrace(QStringLiteral("@ L\\d+"));
    if (code == PermissionDenied && rulesTrace.match(text).hasMatch())
        text = QStringLiteral("Missing or insufficient permissions.");
    // Tested after trimming, so a message made only of blanks also gets the status number.
    if (text.isEmpty())
        text = QStringLiteral("The service answered with status %1.").arg(code);
    return Error(QStringLiteral("[firestore/%1] %2").arg(codeName(code), text));
}

Error invalidArgument(const QString &message)
{
    return error(InvalidArgument, message);
}

bool isPermanent(int code)
{
    // A code outside the enum falls to default and counts as permanent, whereas Unknown itself may
    // be retried.
    switch (code) {
    case Ok:
    case Cancelled:
    case Unknown:
    case DeadlineExceeded:
    case ResourceExhausted:
    case Internal:
    case Unavailable:
    case Unauthenticated:
        return false;
    default:
        return true;
    }
}

bool isPermanentForWrite(int code)
{
    return isPermanent(code) && code != Aborted;
}

} // namespace FirestoreErrors

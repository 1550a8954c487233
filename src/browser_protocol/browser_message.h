#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

// A message between the browser extension and the app, as JSON in one frame. Only four kinds
// travel in the clear; everything about the vault goes inside "sealed".
//
//   {"type":"hello","publicKey":B64}                 the extension starts a session
//   {"type":"hello","publicKey":B64,"state":S}       the app's answer, its state with it
//   {"type":"state","state":S}                       the app's state changed (S: locked, unlocked)
//   {"type":"sealed","nonce":B64,"box":B64}          a request or its reply (BoxSession)
//   {"type":"error","error":CODE}                    what went wrong, never more
struct BrowserMessage
{
    enum class Type
    {
        Hello,
        State,
        Sealed,
        Error,
    };

    Type type = Type::Error;
    QByteArray publicKey; // Hello
    QString state;        // Hello from the app, State
    QByteArray nonce;     // Sealed
    QByteArray box;       // Sealed
    QString error;        // Error: one of the codes below

    static BrowserMessage hello(QByteArray publicKey, QString state = {});
    static BrowserMessage stateChange(QString state);
    static BrowserMessage sealed(QByteArray nonce, QByteArray box);
    static BrowserMessage failure(QString code);

    // The message in `json`, or none when it is not one of the kinds above with every field
    // well formed (keys and nonces of their exact sizes).
    static std::optional<BrowserMessage> decode(QByteArrayView json);
    // Compact JSON.
    QByteArray encode() const;
};

// The app's states as the extension is told them.
namespace AppState {
inline const QString Locked = QStringLiteral("locked");
inline const QString Unlocked = QStringLiteral("unlocked");
} // namespace AppState

// Error codes: the only thing a refusal says.
namespace BrowserError {
inline const QString AppNotRunning = QStringLiteral("app-not-running");
inline const QString TooLarge = QStringLiteral("too-large");
inline const QString Truncated = QStringLiteral("truncated");
inline const QString BadMessage = QStringLiteral("bad-message");
inline const QString NoSession = QStringLiteral("no-session");
inline const QString BadSeal = QStringLiteral("bad-seal");
inline const QString Replayed = QStringLiteral("replayed");
inline const QString OriginRefused = QStringLiteral("origin-refused");
// Inside sealed replies.
inline const QString NotPaired = QStringLiteral("not-paired");
inline const QString Refused = QStringLiteral("refused");
inline const QString Busy = QStringLiteral("busy");
inline const QString Locked = QStringLiteral("locked");
inline const QString BadOrigin = QStringLiteral("bad-origin");
inline const QString NoMatch = QStringLiteral("no-match");
inline const QString Unavailable = QStringLiteral("unavailable");
} // namespace BrowserError

#pragma once

#include "core/future.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

// The signed-in account as the rest of the program sees it.
struct AuthUser
{
    QString uid;                  // never empty
    std::optional<QString> email; // an account may have none

    bool operator==(const AuthUser &) const = default;
};

using AuthState = std::optional<AuthUser>;

// Firebase Authentication as the program uses it: e-mail/password accounts, the current
// account and the authentication-state subscription. Failures are Errors whose message reads
// "[auth/CODE] MESSAGE".
class AuthClient : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The current account, answered at once.
    virtual AuthState currentUser() const = 0;
    // False until the account kept from an earlier run has been restored (or found absent).
    virtual bool isStateKnown() const = 0;

    virtual QFuture<void> signInWithEmailAndPassword(const QString &email,
                                                     const QString &password) = 0;
    // On completion the new account is signed in.
    virtual QFuture<void> createUserWithEmailAndPassword(const QString &email,
                                                         const QString &password) = 0;
    virtual QFuture<void> signOut() = 0;

    // The current account's ID token, for calls to other Firebase services. A token close to
    // its expiry is refreshed first; `forceRefresh` refreshes it anyway, e.g. after a service
    // refused it. Concurrent callers share one refresh. A refresh the service refuses for good
    // signs the account out. Fails with "[auth/no-current-user]" when no account is signed in.
    virtual QFuture<QString> getIdToken(bool forceRefresh)
    {
        Q_UNUSED(forceRefresh);
        return Async::failed<QString>(
            QStringLiteral("[auth/operation-not-allowed] This client issues no ID tokens."));
    }

    // Calls `handler` first with the state at the time of subscribing (once it is known), then
    // after every sign-in and sign-out. Ends when `context` is destroyed: nothing reaches the
    // handler after that.
    void subscribeAuthState(QObject *context, std::function<void(const AuthState &)> handler);

signals:
    // Emitted once, when isStateKnown() turns true.
    void stateKnown();
    // Emitted after every sign-in and sign-out.
    void authStateChanged();
};

#pragma once

#include "core/future.h"
#include "firebase/auth_client.h"

#include <QMetaMethod>

// An AuthClient whose state the test sets by hand: for logic that only follows the
// authentication state. Account operations are not scripted and fail.
class ScriptedAuthClient final : public AuthClient
{
public:
    AuthState currentUser() const override { return m_user; }
    bool isStateKnown() const override { return m_known; }

    QFuture<void> signInWithEmailAndPassword(const QString &, const QString &) override
    {
        return Async::failed<void>(QStringLiteral("[auth/operation-not-allowed] scripted"));
    }
    QFuture<void> createUserWithEmailAndPassword(const QString &, const QString &) override
    {
        return Async::failed<void>(QStringLiteral("[auth/operation-not-allowed] scripted"));
    }
    QFuture<void> signOut() override
    {
        ++signOuts;
        if (!signOutFailure.isEmpty())
            return Async::failed<void>(signOutFailure);
        setUser(std::nullopt);
        return Async::ready();
    }

    // Set: signOut() fails with it and the account stays.
    QString signOutFailure;
    int signOuts = 0;

    // The restored state becomes known (first event for waiting subscribers).
    void becomeKnown(const AuthState &user)
    {
        m_user = user;
        m_known = true;
        emit stateKnown();
    }
    // A sign-in or sign-out.
    void setUser(const AuthState &user)
    {
        m_user = user;
        emit authStateChanged();
    }
    bool hasSubscribers() const
    {
        return isSignalConnected(QMetaMethod::fromSignal(&AuthClient::authStateChanged)) ||
               isSignalConnected(QMetaMethod::fromSignal(&AuthClient::stateKnown));
    }

private:
    AuthState m_user;
    bool m_known = false;
};

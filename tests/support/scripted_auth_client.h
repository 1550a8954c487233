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
        // As the real client: the account is gone at once; what may fail is removing its
        // saved session.
        setUser(std::nullopt);
        if (!signOutFailure.isEmpty())
            return Async::failed<void>(signOutFailure);
        return Async::ready();
    }

    // Set: signOut() ends the account and then fails with it.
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

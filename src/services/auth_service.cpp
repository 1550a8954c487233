/*
 * Passes each account operation to the Authentication client, or answers with a failed future when
 * there is none, so callers handle both cases through the future.
 */
#include "services/auth_service.h"

#include "core/future.h"
#include "firebase/auth_client.h"
#include "firebase/firebase_app.h"

namespace {

QFuture<void> noClient()
{
    return Async::failed<void>(
        QStringLiteral("[auth/app-not-initialized] The default application is not initialised."));
}

} // namespace

AuthService::AuthService()
    : AuthService(FirebaseApp::instance() ? FirebaseApp::instance()->auth() : nullptr)
{
}

// The QPointer turns null when the client is destroyed, which is why each call tests it anew.
AuthService::AuthService(AuthClient *auth) : m_auth(auth) {}

QFuture<void> AuthService::signIn(const QString &email, const QString &password)
{
    return m_auth ? m_auth->signInWithEmailAndPassword(email, password) : noClient();
}

QFuture<void> AuthService::signUp(const QString &email, const QString &password)
{
    return m_auth ? m_auth->createUserWithEmailAndPassword(email, password) : noClient();
}

QFuture<void> AuthService::signOut()
{
    return m_auth ? m_auth->signOut() : noClient();
}

#pragma once

#include <QFuture>
#include <QPointer>
#include <QString>

class AuthClient;

// The account operations the screens use, over the Authentication client of the default
// application instance. Keeps no state: any two instances reach the same client. Texts go to
// the client as given and its failures come back untouched.
class AuthService
{
public:
    // Over FirebaseApp::instance()->auth().
    AuthService();
    // Over `auth` (tests).
    explicit AuthService(AuthClient *auth);

    QFuture<void> signIn(const QString &email, const QString &password);
    // On completion the new account is signed in.
    QFuture<void> signUp(const QString &email, const QString &password);
    QFuture<void> signOut();

private:
    QPointer<AuthClient> m_auth;
};

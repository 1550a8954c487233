#pragma once

#include "core/error.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>

class AuthClient;

// The ID token every Firestore call carries, from the program's AuthClient; the rules see the
// account through it. No account signed in: an empty token, and calls go unauthenticated.
class IdTokenProvider : public QObject
{
    Q_OBJECT
public:
    explicit IdTokenProvider(AuthClient *auth, QObject *parent = nullptr);

    // The current account's token, empty without one; fails with the AuthClient's error.
    QFuture<QString> token();
    // Account `uid`'s token (none for an empty uid), for work of that account only: fails as
    // CANCELLED when another account is signed in, also when it signed in while the token was
    // on its way.
    QFuture<QString> tokenOf(const QString &uid);
    // The status code a failed token() or tokenOf() stands for: Cancelled when another account
    // was signed in, Unavailable when the authentication service could not be reached (the call
    // could not have reached Firestore either), else Unauthenticated.
    static int failureCode(const QString &errorText);
    // The service refused the last token: the next one is refreshed first.
    void invalidate() { m_forceRefresh = true; }
    // The signed-in account's uid; empty without one.
    QString uid() const { return m_uid; }

signals:
    // Another account signed in, or the account signed out.
    void userChanged();

private:
    QString currentUid() const;
    static Error anotherAccount();
    // Whether `token` is account `uid`'s, as far as it tells.
    static bool tokenNames(const QString &token, const QString &uid);

    QPointer<AuthClient> m_auth;
    QString m_uid;
    bool m_forceRefresh = false;
};

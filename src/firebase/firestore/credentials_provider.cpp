#include "firebase/firestore/credentials_provider.h"

#include "core/future.h"
#include "firebase/auth_client.h"
#include "firebase/auth_errors.h"
#include "firebase/firestore/firestore_errors.h"

#include <QJsonDocument>
#include <QJsonObject>

IdTokenProvider::IdTokenProvider(AuthClient *auth, QObject *parent)
    : QObject(parent), m_auth(auth), m_uid(currentUid())
{
    if (!auth)
        return;
    connect(auth, &AuthClient::authStateChanged, this, [this] {
        const QString uid = currentUid();
        if (uid == m_uid)
            return;
        m_uid = uid;
        m_forceRefresh = false;
        emit userChanged();
    });
    // An account restored from an earlier run becomes known only after construction.
    connect(auth, &AuthClient::stateKnown, this, [this] {
        const QString uid = currentUid();
        if (uid != m_uid) {
            m_uid = uid;
            emit userChanged();
        }
    });
}

QString IdTokenProvider::currentUid() const
{
    if (!m_auth)
        return {};
    const AuthState user = m_auth->currentUser();
    return user ? user->uid : QString();
}

QFuture<QString> IdTokenProvider::token()
{
    if (!m_auth || !m_auth->currentUser())
        return Async::ready(QString());
    const bool force = m_forceRefresh;
    m_forceRefresh = false;
    return m_auth->getIdToken(force);
}

Error IdTokenProvider::anotherAccount()
{
    return FirestoreErrors::error(FirestoreErrors::Cancelled,
                                  QStringLiteral("Another account is signed in."));
}

QFuture<QString> IdTokenProvider::tokenOf(const QString &uid)
{
    if (uid != m_uid)
        return Async::failed<QString>(anotherAccount().message());
    if (uid.isEmpty())
        return Async::ready(QString());
    // The account may change while the token is on its way: what arrives is checked against
    // the account signed in then, and against the account the token itself names.
    auto promise = Async::startedPromise<QString>();
    Async::observe(
        token(), this,
        [this, uid, promise](const QString &token) {
            if (uid != m_uid || !tokenNames(token, uid))
                return Async::fail(*promise, anotherAccount().message());
            promise->addResult(token);
            promise->finish();
        },
        [promise](const Error &error) { Async::fail(*promise, error.message()); });
    return promise->future();
}

bool IdTokenProvider::tokenNames(const QString &token, const QString &uid)
{
    // A JWT: header.payload.signature, the payload base64url JSON with the uid in "user_id"
    // (and "sub"). It is read only to tell one account's token from another's; a token that
    // names no account is taken as the signed-in one's.
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return true;
    const QJsonObject claims =
        QJsonDocument::fromJson(
            QByteArray::fromBase64(parts[1].toLatin1(),
                                   QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
            .object();
    const QString named = claims.value(QLatin1String("user_id"))
                              .toString(claims.value(QLatin1String("sub")).toString());
    return named.isEmpty() || named == uid;
}

int IdTokenProvider::failureCode(const QString &errorText)
{
    if (errorText.startsWith(QLatin1String("[firestore/cancelled]")))
        return FirestoreErrors::Cancelled;
    return AuthFailure::isNetworkFailure(errorText) ? FirestoreErrors::Unavailable
                                                    : FirestoreErrors::Unauthenticated;
}

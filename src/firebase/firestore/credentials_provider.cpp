#include "firebase/firestore/credentials_provider.h"

#include "core/future.h"
#include "firebase/auth_client.h"
#include "firebase/auth_errors.h"
#include "firebase/firestore/firestore_errors.h"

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

int IdTokenProvider::failureCode(const QString &errorText)
{
    return AuthFailure::isNetworkFailure(errorText) ? FirestoreErrors::Unavailable
                                                    : FirestoreErrors::Unauthenticated;
}

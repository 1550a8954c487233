/*
 * Delivers the authentication state to subscribers, first once it is known and then after each
 * change. Each delivery reads currentUser() when it runs, so a queued one reports the latest
 * account.
 */
#include "firebase/auth_client.h"

#include <QMetaObject>

void AuthClient::subscribeAuthState(QObject *context,
                                    std::function<void(const AuthState &)> handler)
{
    auto deliver = [this, handler] { handler(currentUser()); };
    connect(this, &AuthClient::authStateChanged, context, deliver);
    if (isStateKnown()) {
        // The first event is asynchronous, like every later one.
        QMetaObject::invokeMethod(context, deliver, Qt::QueuedConnection);
    } else {
        connect(this, &AuthClient::stateKnown, context, deliver, Qt::SingleShotConnection);
    }
}

#include "app/auth_wrapper_state.h"

#include "core/future.h"
#include "firebase/firebase_app.h"
#include "services/auth_service.h"

#include <QTimer>

AuthWrapperState::AuthWrapperState(QObject *parent)
    : AuthWrapperState(FirebaseApp::instance() ? FirebaseApp::instance()->auth() : nullptr,
                       MasterKeyStore(), SplashMilliseconds, parent)
{
}

AuthWrapperState::AuthWrapperState(AuthClient *auth, MasterKeyStore storage, int splashMilliseconds,
                                   QObject *parent)
    : QObject(parent), m_auth(auth), m_storage(std::move(storage)),
      m_splashMilliseconds(splashMilliseconds)
{
}

void AuthWrapperState::setShowsSplash(bool shows)
{
    if (m_started || m_showSplash == shows)
        return;
    m_showSplash = shows;
    emit showsSplashChanged();
    update();
}

void AuthWrapperState::start()
{
    if (m_started)
        return;
    m_started = true;
    if (!m_showSplash) {
        handleSplashTimer();
        return;
    }
    // Parented to this object: a gate that has gone never sees its timer fire.
    // Precise: a coarse timer may end the splash up to 5 % early.
    QTimer::singleShot(m_splashMilliseconds, Qt::PreciseTimer, this,
                       &AuthWrapperState::handleSplashTimer);
}

void AuthWrapperState::handleSplashTimer()
{
    m_showSplash = false;
    if (m_auth)
        m_auth->subscribeAuthState(this,
                                   [this](const AuthState &state) { handleAuthEvent(state); });
    update();
}

void AuthWrapperState::handleAuthEvent(const AuthState &state)
{
    m_hasEvent = true;
    m_signedIn = state.has_value();
    if (m_signedIn)
        readKey();
    else
        ++m_readGeneration; // a read still running belongs to an account that is gone
    // With an account the page is the waiting screen until the new read completes, so the lock
    // screen that follows is a new one.
    update();
}

void AuthWrapperState::readKey()
{
    const quint64 generation = ++m_readGeneration;
    m_keyRead = KeyRead::Pending;
    Async::observe(
        m_storage.read(), this,
        [this, generation](const std::optional<QString> &value) {
            handleKeyRead(generation, value ? KeyRead::Found : KeyRead::Absent);
        },
        [this, generation](const Error &error) {
            handleKeyRead(generation, KeyRead::Failed, error.message());
        });
}

void AuthWrapperState::retry()
{
    if (m_page != StoreFailed)
        return;
    readKey();
    update();
}

void AuthWrapperState::signOut()
{
    // The account's sign-out event brings the login screen.
    Async::observe(
        AuthService(m_auth).signOut(), this, [] {},
        [this](const Error &error) { emit signOutFailed(error.message()); });
}

void AuthWrapperState::handleKeyRead(quint64 generation, KeyRead result, const QString &failure)
{
    if (generation != m_readGeneration)
        return;
    m_keyRead = result;
    m_failure = failure;
    update();
}

void AuthWrapperState::update()
{
    Page next;
    if (m_showSplash)
        next = Splash;
    else if (!m_hasEvent)
        next = Waiting;
    else if (!m_signedIn)
        next = Login;
    else if (m_keyRead == KeyRead::Pending)
        next = Waiting;
    else if (m_keyRead == KeyRead::Failed)
        next = StoreFailed;
    else
        next = m_keyRead == KeyRead::Found ? UnlockLock : SetupLock;
    if (next == m_page)
        return;
    m_page = next;
    emit pageChanged();
}

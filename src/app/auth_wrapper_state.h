#pragma once

#include "firebase/auth_client.h"
#include "services/master_key_store.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

// Decides what the first place of a screen stack shows: the splash for its first seconds, then
// by the sign-in state and the master key store the login screen or the master lock screen.
// It never navigates; the view shows the page it names.
class AuthWrapperState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Page page READ page NOTIFY pageChanged)

public:
    enum Page { Splash, Waiting, Login, SetupLock, UnlockLock };
    Q_ENUM(Page)

    static constexpr int SplashMilliseconds = 5000;

    // Uses the default application's Authentication client and the device's master key store.
    explicit AuthWrapperState(QObject *parent = nullptr);
    AuthWrapperState(AuthClient *auth, MasterKeyStore storage, int splashMilliseconds,
                     QObject *parent = nullptr);

    Page page() const { return m_page; }

    // The gate was first shown: the splash timer starts.
    Q_INVOKABLE void start();

signals:
    void pageChanged();

private:
    enum class KeyRead { Pending, Found, Absent };

    void handleSplashTimer();
    void handleAuthEvent(const AuthState &state);
    void handleKeyRead(quint64 generation, KeyRead result);
    void update();

    QPointer<AuthClient> m_auth;
    MasterKeyStore m_storage;
    int m_splashMilliseconds;

    bool m_started = false;
    bool m_showSplash = true;
    bool m_hasEvent = false;
    bool m_signedIn = false;
    quint64 m_readGeneration = 0; // only the newest read counts
    KeyRead m_keyRead = KeyRead::Pending;
    Page m_page = Splash;
};

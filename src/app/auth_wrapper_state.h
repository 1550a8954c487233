#pragma once

#include "firebase/auth_client.h"
#include "services/master_key_store.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

// Decides what the first place of a screen stack shows: the splash for its first seconds, then
// by the sign-in state and the master key store the login screen or the master lock screen.
// A store that cannot be read shows what failed, never the setup of a new master password.
// It never navigates; the view shows the page it names.
class AuthWrapperState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Page page READ page NOTIFY pageChanged)
    // Starts with the splash; a gate that comes back after the vault locked goes without it.
    Q_PROPERTY(bool showsSplash READ showsSplash WRITE setShowsSplash NOTIFY showsSplashChanged)
    // Why the master key store could not be read (page StoreFailed), in the store's words.
    Q_PROPERTY(QString failure READ failure NOTIFY pageChanged)

public:
    enum Page
    {
        Splash,
        Waiting,
        Login,
        SetupLock,
        UnlockLock,
        StoreFailed
    };
    Q_ENUM(Page)

    static constexpr int SplashMilliseconds = 5000;

    // Uses the default application's Authentication client and the device's master key store.
    explicit AuthWrapperState(QObject *parent = nullptr);
    AuthWrapperState(AuthClient *auth, MasterKeyStore storage, int splashMilliseconds,
                     QObject *parent = nullptr);

    Page page() const { return m_page; }
    bool showsSplash() const { return m_showSplash; }
    void setShowsSplash(bool shows);
    QString failure() const { return m_failure; }

    // The gate was first shown: the splash timer starts.
    Q_INVOKABLE void start();
    // Reads the master key store again (page StoreFailed).
    Q_INVOKABLE void retry();
    // Signs the account out, the way back to the login screen when the store cannot be read.
    Q_INVOKABLE void signOut();

signals:
    void pageChanged();
    void showsSplashChanged();
    void signOutFailed(const QString &message);

private:
    enum class KeyRead
    {
        Pending,
        Found,
        Absent,
        Failed
    };

    void handleSplashTimer();
    void handleAuthEvent(const AuthState &state);
    void readKey();
    void handleKeyRead(quint64 generation, KeyRead result, const QString &failure = {});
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
    QString m_failure;
    Page m_page = Splash;
};

#pragma once

#include "services/master_key_store.h"
#include "services/unlock_throttle.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

// The master lock screen's mutable fields and its actions: setting the master password in
// setup mode, checking it (or the platform's verification) in unlock mode. It never navigates:
// `unlocked` tells that the vault may open.
class MasterLockScreenState : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

    Q_PROPERTY(bool isSetup READ isSetup WRITE setIsSetup NOTIFY isSetupChanged)
    Q_PROPERTY(bool isObscured READ isObscured NOTIFY isObscuredChanged)
    // The texts of the "MASTER PASSWORD" and "CONFIRM PASSWORD" fields.
    Q_PROPERTY(QString passwordController READ passwordController WRITE setPasswordController NOTIFY
                   passwordControllerChanged)
    Q_PROPERTY(QString confirmController READ confirmController WRITE setConfirmController NOTIFY
                   confirmControllerChanged)
    // Unlock mode asks the platform's verification as soon as the screen is shown. Off for a
    // vault that locked itself: nobody may be there to answer.
    Q_PROPERTY(bool verifyAtOnce READ verifyAtOnce WRITE setVerifyAtOnce NOTIFY verifyAtOnceChanged)
    // Whole seconds until the next master password may be tried; 0 when it may be now.
    Q_PROPERTY(int waitSeconds READ waitSeconds NOTIFY waitSecondsChanged)

public:
    static inline const QString EnterPassword = QStringLiteral("Please enter a password");
    static inline const QString PasswordsDoNotMatch = QStringLiteral("Passwords do not match!");
    static inline const QString AccessDenied = QStringLiteral("Access Denied: Incorrect Password");

    // Over the device's master key store and the program's unlock throttle.
    explicit MasterLockScreenState(QObject *parent = nullptr);
    MasterLockScreenState(MasterKeyStore storage, UnlockThrottle &throttle,
                          QObject *parent = nullptr);

    bool isSetup() const { return m_isSetup; }
    void setIsSetup(bool isSetup);
    bool isObscured() const { return m_isObscured; }
    QString passwordController() const { return m_passwordController; }
    QString confirmController() const { return m_confirmController; }
    void setPasswordController(const QString &text);
    void setConfirmController(const QString &text);
    bool verifyAtOnce() const { return m_verifyAtOnce; }
    void setVerifyAtOnce(bool verify);
    int waitSeconds() const { return m_waitSeconds; }

    // Sets up (setup mode) or checks (unlock mode) the typed master password.
    Q_INVOKABLE void handleAction();
    // Asks the platform's verification; success goes home, anything else shows nothing.
    Q_INVOKABLE void triggerBiometricUnlock();
    Q_INVOKABLE void toggleObscured();

    // The screen was first shown: unlock mode starts the platform's verification at once.
    void classBegin() override {}
    void componentComplete() override;

    // Compares two texts in time that depends on neither of them.
    static bool sameSecret(const QString &typed, const QString &stored);

signals:
    void isSetupChanged();
    void isObscuredChanged();
    void passwordControllerChanged();
    void confirmControllerChanged();
    void verifyAtOnceChanged();
    void waitSecondsChanged();
    // The view shows `message` in the lock message bar.
    void showMsg(const QString &message);
    // The master password was set or matched, or the platform's verification passed.
    void unlocked();

private:
    void check(const QString &password);
    void updateWait();

    MasterKeyStore m_storage;
    UnlockThrottle &m_throttle;
    QTimer m_countdown;
    bool m_verifyAtOnce = true;
    int m_waitSeconds = 0;
    bool m_isSetup = false;
    bool m_isObscured = true;
    QString m_passwordController;
    QString m_confirmController;
};

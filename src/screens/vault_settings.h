#pragma once

#include "platform/autostart.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <memory>

// The person's choices about locking and the clipboard, kept with QSettings. None is a secret.
// Values not among the choices (an edited file, an older version) read as the default.
class VaultSettings : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // Minutes without input before the open vault locks itself; 0 never.
    Q_PROPERTY(int autoLockMinutes READ autoLockMinutes WRITE setAutoLockMinutes NOTIFY changed)
    Q_PROPERTY(
        bool lockOnSessionLock READ lockOnSessionLock WRITE setLockOnSessionLock NOTIFY changed)
    // Seconds a copied password stays on the clipboard; 0 until something else replaces it.
    Q_PROPERTY(int clipboardClearSeconds READ clipboardClearSeconds WRITE setClipboardClearSeconds
                   NOTIFY changed)
    // Passwords checked against known breaches (5 hex characters of each SHA-1 sent); off
    // unless the person turns it on.
    Q_PROPERTY(bool breachCheck READ breachCheck WRITE setBreachCheck NOTIFY changed)
    // Milliseconds auto-type waits after each key: slow programs and remote sessions need more.
    Q_PROPERTY(int autoTypeKeyDelay READ autoTypeKeyDelay WRITE setAutoTypeKeyDelay NOTIFY changed)
    Q_PROPERTY(QVariantList autoTypeKeyDelayChoices READ autoTypeKeyDelayChoices CONSTANT)
    // Closing the window leaves the program running in the tray, where the desktop has one;
    // off unless the person turns it on.
    Q_PROPERTY(bool keepInTray READ keepInTray WRITE setKeepInTray NOTIFY changed)
    Q_PROPERTY(bool trayAvailable READ trayAvailable NOTIFY changed)
    // The desktop session starts the program: the platform's own record (an autostart entry, a
    // registry value), read each time, not a copy kept here.
    Q_PROPERTY(bool startWithSession READ startWithSession WRITE setStartWithSession NOTIFY changed)
    Q_PROPERTY(bool startWithSessionAvailable READ startWithSessionAvailable CONSTANT)
    // Why the last change of it failed; empty after one that worked.
    Q_PROPERTY(QString startWithSessionError READ startWithSessionError NOTIFY changed)
    Q_PROPERTY(QVariantList autoLockChoices READ autoLockChoices CONSTANT)
    Q_PROPERTY(QVariantList clipboardChoices READ clipboardChoices CONSTANT)

public:
    static constexpr int DefaultAutoLockMinutes = 5;
    static constexpr int DefaultClipboardClearSeconds = 30;
    static constexpr int DefaultAutoTypeKeyDelay = 25;

    explicit VaultSettings(QObject *parent = nullptr);

    int autoLockMinutes() const;
    void setAutoLockMinutes(int minutes);
    bool lockOnSessionLock() const;
    void setLockOnSessionLock(bool lock);
    int clipboardClearSeconds() const;
    void setClipboardClearSeconds(int seconds);
    bool breachCheck() const;
    void setBreachCheck(bool on);
    int autoTypeKeyDelay() const;
    void setAutoTypeKeyDelay(int milliseconds);
    bool keepInTray() const;
    void setKeepInTray(bool keep);
    static bool trayAvailable();
    bool startWithSession() const;
    void setStartWithSession(bool start);
    bool startWithSessionAvailable() const;
    QString startWithSessionError() const { return m_startWithSessionError; }

    static QVariantList autoLockChoices();
    // A key with its modifiers as a shortcut's portable text ("Ctrl+Alt+A").
    Q_INVOKABLE static QString keyText(int key, int modifiers);
    static QVariantList clipboardChoices();
    static QVariantList autoTypeKeyDelayChoices();

signals:
    void changed();

private:
    std::unique_ptr<Autostart> m_autostart;
    QString m_startWithSessionError;
};

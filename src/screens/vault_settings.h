#pragma once

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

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

    static QVariantList autoLockChoices();
    // A key with its modifiers as a shortcut's portable text ("Ctrl+Alt+A").
    Q_INVOKABLE static QString keyText(int key, int modifiers);
    static QVariantList clipboardChoices();
    static QVariantList autoTypeKeyDelayChoices();

signals:
    void changed();
};

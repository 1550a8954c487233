#pragma once

#include "core/clock.h"

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <memory>

class SessionLockWatcher;

// Decides when the open vault locks itself: after a time without input in the program's
// windows (mouse, keys, wheel), and when the desktop session locks or the machine is about to
// sleep. It watches only while `armed` (the vault is open) and never navigates: its owner
// shows the lock on `lockRequested`.
class VaultLock : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool armed READ armed WRITE setArmed NOTIFY armedChanged)
    // 0: never after a time without input.
    Q_PROPERTY(int idleMinutes READ idleMinutes WRITE setIdleMinutes NOTIFY idleMinutesChanged)
    Q_PROPERTY(bool lockOnSessionLock MEMBER m_lockOnSessionLock NOTIFY lockOnSessionLockChanged)
    // How long a copied password stays on the clipboard; 0 until something else replaces it.
    Q_PROPERTY(int clipboardClearSeconds READ clipboardClearSeconds WRITE setClipboardClearSeconds
                   NOTIFY clipboardClearSecondsChanged)

public:
    // How often the time without input is looked at; a lock comes at most this late.
    static constexpr std::chrono::milliseconds CheckInterval{1000};

    explicit VaultLock(QObject *parent = nullptr);
    ~VaultLock() override;

    bool armed() const { return m_armed; }
    void setArmed(bool armed);
    int idleMinutes() const { return m_idleMinutes; }
    void setIdleMinutes(int minutes);
    int clipboardClearSeconds() const;
    void setClipboardClearSeconds(int seconds);

    // Locks now (the lock button, its shortcut): clears what we put on the clipboard and
    // tells the owner.
    Q_INVOKABLE void lock();
    // Takes a password we copied off the clipboard (the vault closes for another reason).
    Q_INVOKABLE void clearClipboard();
    // The desktop session locked or the machine is about to sleep.
    void sessionLocked();
    // Looks at the time without input now instead of at the next check (tests).
    void checkIdle();

signals:
    void armedChanged();
    void idleMinutesChanged();
    void lockOnSessionLockChanged();
    void clipboardClearSecondsChanged();
    void lockRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateChecks();
    // The machine's sleep waits for the lock while the vault is open and locks at sleep.
    void updateSleepDelay();

    bool m_armed = false;
    int m_idleMinutes = 0;
    bool m_lockOnSessionLock = true;
    Clock::Duration m_lastInput{0};
    QTimer m_checks;
    std::unique_ptr<SessionLockWatcher> m_sessionWatcher;
};

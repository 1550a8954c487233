#pragma once

#include "platform/session_lock_watcher.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QString>

// Lock and sleep as Linux desktops announce them over D-Bus. On the session bus: ActiveChanged
// of org.freedesktop.ScreenSaver (KDE and most others) and of org.gnome.ScreenSaver, from any
// sender. On the system bus, from logind: Lock of our own session (asked of logind once, at
// start) and PrepareForSleep. A bus or service that is not there is left out without a fuss:
// containers often have no system bus, and some sessions no logind session.
//
// While sleep is to be delayed, it holds a delay inhibitor of logind's (a file descriptor;
// closing it lets sleep go on). Without one, logind may suspend before the vault has locked.
// It is given back once PrepareForSleep(true) has been handled, and taken again after the
// machine wakes while still wanted.
class DBusSessionLockWatcher final : public SessionLockWatcher
{
    Q_OBJECT

public:
    static inline const QString LogindService = QStringLiteral("org.freedesktop.login1");
    static inline const QString LogindPath = QStringLiteral("/org/freedesktop/login1");

    explicit DBusSessionLockWatcher(QDBusConnection session = QDBusConnection::sessionBus(),
                                    QDBusConnection system = QDBusConnection::systemBus(),
                                    QObject *parent = nullptr);

    void setDelaySleep(bool delay) override;

    // The object path of our logind session once logind has named it; empty before, and when
    // there is none.
    const QString &sessionPath() const noexcept { return m_sessionPath; }

signals:
    // Our session's path is known and its Lock watched, or there is none: watching is complete.
    void sessionResolved();

private slots:
    void onActiveChanged(bool active);
    void onPrepareForSleep(bool starting);
    void onSessionLock();

private:
    void watchOwnSession();
    void takeSleepDelay();

    QDBusConnection m_session;
    QDBusConnection m_system;
    QString m_sessionPath;
    bool m_delayWanted = false;
    bool m_inhibitAsked = false; // an Inhibit call is under way
    bool m_lockingForSleep = false;
    QDBusUnixFileDescriptor m_sleepDelay; // held while valid
};

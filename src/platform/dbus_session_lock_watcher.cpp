/*
 * Turns lock and sleep announcements from D-Bus into lockRequested(), and can hold sleep back
 * until they are handled. The constructor subscribes; sessionResolved() follows through the event
 * loop, whether or not logind names a session. setDelaySleep() records the wish, takeSleepDelay()
 * asks logind for the descriptor, and onPrepareForSleep() releases it and asks again after waking.
 * Logind answers asynchronously, so flags keep what is wanted and what is under way until the
 * reply comes.
 */
#include "platform/dbus_session_lock_watcher.h"

#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSessionLock, "ostrel.platform.sessionlock")

namespace {

const QString ManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString SessionInterface = QStringLiteral("org.freedesktop.login1.Session");

} // namespace

DBusSessionLockWatcher::DBusSessionLockWatcher(QDBusConnection session, QDBusConnection system,
                                               QObject *parent)
    : SessionLockWatcher(parent), m_session(std::move(session)), m_system(std::move(system))
{
    if (m_session.isConnected()) {
        // Screen savers are not well-known names on every desktop, so any sender counts.
        for (const QString &interface : {QStringLiteral("org.freedesktop.ScreenSaver"),
                                         QStringLiteral("org.gnome.ScreenSaver")})
            m_session.connect(QString(), QString(), interface, QStringLiteral("ActiveChanged"),
                              this, SLOT(onActiveChanged(bool)));
    } else {
        qCDebug(lcSessionLock, "no session bus: screen savers are not watched");
    }

    if (!m_system.isConnected()) {
        qCDebug(lcSessionLock, "no system bus: logind is not watched");
        // Queued, because nobody can have connected to sessionResolved() while the constructor
        // runs: a direct emit would be lost.
        QMetaObject::invokeMethod(this, &DBusSessionLockWatcher::sessionResolved,
                                  Qt::QueuedConnection);
        return;
    }
    // Only logind's own: anyone may send signals on the system bus.
    m_system.connect(LogindService, LogindPath, ManagerInterface, QStringLiteral("PrepareForSleep"),
                     this, SLOT(onPrepareForSleep(bool)));
    watchOwnSession();
}

void DBusSessionLockWatcher::watchOwnSession()
{
    // "auto" is the caller's session, or else its user's graphical one.
    auto call = QDBusMessage::createMethodCall(LogindService, LogindPath, ManagerInterface,
                                               QStringLiteral("GetSession"));
    call << QStringLiteral("auto");
    // Parent and context are both this object: if it goes before logind replies, the handler does
    // not run.
    auto *pending = new QDBusPendingCallWatcher(m_system.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher *done) {
                done->deleteLater();
                const QDBusPendingReply<QDBusObjectPath> reply = *done;
                if (reply.isError()) {
                    qCInfo(lcSessionLock, "no logind session of ours, its lock is not watched: %s",
                           qPrintable(reply.error().name()));
                } else {
                    m_sessionPath = reply.value().path();
                    m_system.connect(LogindService, m_sessionPath, SessionInterface,
                                     QStringLiteral("Lock"), this, SLOT(onSessionLock()));
                }
                // Emitted after an error too, or whoever waits for it would wait for good where
                // there is no logind session.
                emit sessionResolved();
            });
}

void DBusSessionLockWatcher::onActiveChanged(bool active)
{
    if (active)
        emit lockRequested();
}

void DBusSessionLockWatcher::setDelaySleep(bool delay)
{
    // Recorded even when the rest is put off: the Inhibit reply and the wake-up both go by the
    // latest wish.
    m_delayWanted = delay;
    // While the lock for sleep is handled, the delay is given back once it is done.
    if (m_lockingForSleep)
        return;
    if (delay)
        takeSleepDelay();
    else
        m_sleepDelay = QDBusUnixFileDescriptor();
}

void DBusSessionLockWatcher::takeSleepDelay()
{
    // With a call under way no second one is sent. Wanted, unwanted and wanted again before the
    // reply makes one call: the third step finds m_inhibitAsked set, and the reply is kept because
    // m_delayWanted is true again.
    if (!m_system.isConnected() || m_sleepDelay.isValid() || m_inhibitAsked)
        return;
    auto call = QDBusMessage::createMethodCall(LogindService, LogindPath, ManagerInterface,
                                               QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("Ostrel")
         << QStringLiteral("Lock the vault before sleeping") << QStringLiteral("delay");
    m_inhibitAsked = true;
    auto *pending = new QDBusPendingCallWatcher(m_system.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher *done) {
                done->deleteLater();
                // Reset before the error check, so that a failed call does not block the next
                // attempt, which comes with setDelaySleep(true) or after waking.
                m_inhibitAsked = false;
                const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *done;
                if (reply.isError()) {
                    qCDebug(lcSessionLock, "no delay of sleep from logind: %s",
                            qPrintable(reply.error().name()));
                    return;
                }
                // No longer wanted (the vault locked meanwhile): dropped, which gives it back.
                if (m_delayWanted && !m_lockingForSleep)
                    m_sleepDelay = reply.value();
            });
}

void DBusSessionLockWatcher::onPrepareForSleep(bool starting)
{
    if (!starting) {
        if (m_delayWanted)
            takeSleepDelay();
        return;
    }
    // Slots connected directly run inside the emit, and one that locks may call
    // setDelaySleep(false). The flag makes that call leave the descriptor alone, so sleep stays
    // held back until those slots have returned.
    m_lockingForSleep = true;
    emit lockRequested();
    m_lockingForSleep = false;
    // Handled (the vault locked, or stays open by the settings): sleep may go on.
    m_sleepDelay = QDBusUnixFileDescriptor();
}

void DBusSessionLockWatcher::onSessionLock()
{
    emit lockRequested();
}

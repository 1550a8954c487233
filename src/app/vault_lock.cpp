/*
 * Brings every reason to lock together in lock(): the idle check, the session watcher and a direct
 * call. An application-wide event filter stamps the time of the last input, and a timer compares
 * it with the allowed minutes. Arming starts the timer and the sleep delay, and lock() disarms
 * again, so the owner must arm anew after each unlock.
 */
#include "app/vault_lock.h"

#include "platform/clipboard.h"
#include "platform/session_lock_watcher.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>

VaultLock::VaultLock(QObject *parent)
    : QObject(parent), m_sessionWatcher(newPlatformSessionLockWatcher())
{
    m_checks.setInterval(CheckInterval);
    connect(&m_checks, &QTimer::timeout, this, &VaultLock::checkIdle);
    connect(m_sessionWatcher.get(), &SessionLockWatcher::lockRequested, this,
            &VaultLock::sessionLocked);
    connect(this, &VaultLock::lockOnSessionLockChanged, this, &VaultLock::updateSleepDelay);
    // Every event of the program passes here first: input anywhere in its windows counts.
    QCoreApplication::instance()->installEventFilter(this);
}

VaultLock::~VaultLock()
{
    // The application object may be destroyed before this one, and then there is no filter to take
    // off.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

void VaultLock::setArmed(bool armed)
{
    if (m_armed == armed)
        return;
    m_armed = armed;
    // Arming counts as input. Otherwise the time spent disarmed would count as idle, and the first
    // check could lock a vault just opened.
    m_lastInput = Clock::instance().now();
    updateChecks();
    updateSleepDelay();
    emit armedChanged();
}

void VaultLock::updateSleepDelay()
{
    m_sessionWatcher->setDelaySleep(m_armed && m_lockOnSessionLock);
}

void VaultLock::setIdleMinutes(int minutes)
{
    minutes = std::max(0, minutes);
    if (m_idleMinutes == minutes)
        return;
    m_idleMinutes = minutes;
    // The last input time is kept: after 3 idle minutes, a change from 10 minutes to 1 locks at
    // the next check.
    updateChecks();
    emit idleMinutesChanged();
}

int VaultLock::clipboardClearSeconds() const
{
    const auto delay = Clipboard::system()->clearAfter();
    return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(delay).count());
}

void VaultLock::setClipboardClearSeconds(int seconds)
{
    const std::chrono::seconds delay(std::max(0, seconds));
    if (delay == Clipboard::system()->clearAfter())
        return;
    Clipboard::system()->setClearAfter(delay);
    emit clipboardClearSecondsChanged();
}

void VaultLock::updateChecks()
{
    if (m_armed && m_idleMinutes > 0)
        m_checks.start();
    else
        m_checks.stop();
}

bool VaultLock::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
        // A pointer passing over a window in the background is nobody using the vault.
        if (!QGuiApplication::focusWindow())
            break;
        [[fallthrough]];
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
        m_lastInput = Clock::instance().now();
        break;
    default:
        break;
    }
    // The base class returns false, so the events watched here still reach their targets.
    return QObject::eventFilter(watched, event);
}

void VaultLock::checkIdle()
{
    // Checked again because this can be called directly, without the timer running.
    if (!m_armed || m_idleMinutes <= 0)
        return;
    if (Clock::instance().now() - m_lastInput >= std::chrono::minutes(m_idleMinutes))
        lock();
}

void VaultLock::sessionLocked()
{
    if (m_armed && m_lockOnSessionLock)
        lock();
}

void VaultLock::clearClipboard()
{
    Clipboard::system()->clearSecret();
}

void VaultLock::lock()
{
    // Comes before the armed check, so a copied password is cleared even when the vault is not
    // armed.
    clearClipboard();
    if (!m_armed)
        return;
    // Disarmed before the signal, so a second trigger, such as the session locking while the owner
    // reacts, finds `m_armed` false and emits nothing more.
    setArmed(false);
    emit lockRequested();
}

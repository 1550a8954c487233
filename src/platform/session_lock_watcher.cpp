/*
 * Makes the lock watcher for the platform picked at build time; without either macro it is the
 * base class, which emits nothing by itself and ignores setDelaySleep().
 */
#include "platform/session_lock_watcher.h"

#if defined(OSTREL_SESSION_LOCK_DBUS)
#include "platform/dbus_session_lock_watcher.h"
#elif defined(OSTREL_SESSION_LOCK_WINDOWS)
#include "platform/windows_session_lock_watcher.h"
#endif

std::unique_ptr<SessionLockWatcher> newPlatformSessionLockWatcher()
{
#if defined(OSTREL_SESSION_LOCK_DBUS)
    return std::make_unique<DBusSessionLockWatcher>();
#elif defined(OSTREL_SESSION_LOCK_WINDOWS)
    return std::make_unique<WindowsSessionLockWatcher>();
#else
    return std::make_unique<SessionLockWatcher>();
#endif
}

#pragma once

#include "platform/session_lock_watcher.h"

// Lock and sleep as Windows announces them, to a hidden window of the watcher's own: the
// session's WTS_SESSION_LOCK (after WTSRegisterSessionNotification) and the PBT_APMSUSPEND power
// broadcast. A top-level window that is never shown rather than a message-only one, which gets
// no broadcasts; and its own window procedure, since those messages are sent to it directly and
// never pass through Qt's event dispatcher or its native event filters. Needs no window of the
// program's, so it keeps working whatever happens to those.
class WindowsSessionLockWatcher final : public SessionLockWatcher
{
    Q_OBJECT

public:
    explicit WindowsSessionLockWatcher(QObject *parent = nullptr);
    ~WindowsSessionLockWatcher() override;

private:
    void *m_window = nullptr; // HWND, kept out of this header with the rest of <windows.h>
};

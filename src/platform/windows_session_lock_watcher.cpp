/*
 * Emits lockRequested() when Windows locks the session or is about to suspend. The constructor
 * creates a hidden window and passes itself along; windowProc() stores that pointer in the window
 * and uses it for each later message. Messages arrive only while the creating thread runs a
 * message loop, and the watcher must be destroyed on that thread. If the window cannot be created,
 * the watcher exists but stays silent, with a warning in the log.
 */
#include "platform/windows_session_lock_watcher.h"

#include <QLoggingCategory>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <wtsapi32.h>

Q_LOGGING_CATEGORY(lcSessionLock, "ostrel.platform.sessionlock")

namespace {

const wchar_t WindowClass[] = L"OstrelSessionLockWatcher";

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The pointer comes from the last argument of CreateWindowExW. Windows can send a message even
    // before this one; the stored pointer is then still null, which the check below allows for.
    if (message == WM_NCCREATE) {
        const auto *create = reinterpret_cast<const CREATESTRUCTW *>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto *watcher =
        reinterpret_cast<WindowsSessionLockWatcher *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    const bool locked = message == WM_WTSSESSION_CHANGE && wParam == WTS_SESSION_LOCK;
    const bool suspending = message == WM_POWERBROADCAST && wParam == PBT_APMSUSPEND;
    // At once, not queued: the machine may be asleep before a queued call would run.
    if (watcher && (locked || suspending))
        emit watcher->lockRequested();
    return DefWindowProcW(window, message, wParam, lParam);
}

bool registerWindowClass(HINSTANCE instance)
{
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = WindowClass;
    return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

} // namespace

WindowsSessionLockWatcher::WindowsSessionLockWatcher(QObject *parent) : SessionLockWatcher(parent)
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    if (!registerWindowClass(instance)) {
        qCWarning(lcSessionLock, "cannot register the watcher's window class: error %lu",
                  GetLastError());
        return;
    }
    HWND window = CreateWindowExW(0, WindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                  instance, this);
    if (!window) {
        qCWarning(lcSessionLock, "cannot create the watcher's window: error %lu", GetLastError());
        return;
    }
    m_window = window;
    // Early in a logon the session service may not answer yet; sleep is still watched.
    if (!WTSRegisterSessionNotification(window, NOTIFY_FOR_THIS_SESSION))
        qCInfo(lcSessionLock, "the session's lock is not watched: error %lu", GetLastError());
}

WindowsSessionLockWatcher::~WindowsSessionLockWatcher()
{
    if (!m_window)
        return;
    HWND window = static_cast<HWND>(m_window);
    WTSUnRegisterSessionNotification(window);
    // DestroyWindow() still sends messages to windowProc(); with the pointer cleared first, none
    // of them reaches a watcher that is being destroyed.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
}

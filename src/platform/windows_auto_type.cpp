/*
 * Listens for one global hot key, remembers the last foreground window of another program and
 * sends synthetic keystrokes to whatever has the focus. The constructor creates the window and
 * then publishes the object in g_instance, through which the two free callbacks reach it. Both
 * callbacks depend on the message loop of the constructing thread. The hot key ends up as a queued
 * shortcutPressed(), a foreground event as the new m_previous. Typing needs neither the window nor
 * the hook: each character or key becomes one batch of press and release events.
 */
#include "platform/windows_auto_type.h"

#ifdef Q_OS_WIN

#include <algorithm>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

const wchar_t WindowClass[] = L"OstrelAutoType";
// Hot key ids are counted per window; registering, unregistering and the check in windowProc()
// must agree on this one.
constexpr int HotKeyId = 1;
// The event hook has no context of its own; there is one auto-type per program.
WindowsAutoType *g_instance = nullptr;

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_HOTKEY && wParam == HotKeyId && g_instance)
        g_instance->hotKeyPressed();
    return DefWindowProcW(window, message, wParam, lParam);
}

void CALLBACK foregroundEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child,
                              DWORD, DWORD)
{
    // The hook skips our own process: what is left is another program's window.
    if (event == EVENT_SYSTEM_FOREGROUND && object == OBJID_WINDOW && child == CHILDID_SELF &&
        window && g_instance)
        g_instance->foregroundChanged(reinterpret_cast<quintptr>(window));
}

HWND handleOf(AutoTypePlatform::WindowId window)
{
    return reinterpret_cast<HWND>(quintptr(window));
}

UINT virtualKeyOf(Qt::Key key)
{
    switch (key) {
    case Qt::Key_Tab:
        return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VK_RETURN;
    case Qt::Key_Space:
        return VK_SPACE;
    case Qt::Key_Backspace:
        return VK_BACK;
    case Qt::Key_Delete:
        return VK_DELETE;
    case Qt::Key_Insert:
        return VK_INSERT;
    case Qt::Key_Escape:
        return VK_ESCAPE;
    case Qt::Key_Up:
        return VK_UP;
    case Qt::Key_Down:
        return VK_DOWN;
    case Qt::Key_Left:
        return VK_LEFT;
    case Qt::Key_Right:
        return VK_RIGHT;
    case Qt::Key_Home:
        return VK_HOME;
    case Qt::Key_End:
        return VK_END;
    case Qt::Key_PageUp:
        return VK_PRIOR;
    case Qt::Key_PageDown:
        return VK_NEXT;
    case Qt::Key_Print:
        return VK_SNAPSHOT;
    case Qt::Key_Pause:
        return VK_PAUSE;
    default:
        break;
    }
    // Both ranges are contiguous, so the distance carries over: Key_F5 lies 4 above Key_F1 and
    // becomes VK_F1 + 4, which is VK_F5.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return VK_F1 + UINT(key - Qt::Key_F1);
    // Letters and digits have the same codes in both.
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return UINT(key);
    // Other characters: the key that gives them in the current layout.
    if (key > Qt::Key_Space && key < 0x10000 && QChar::isPrint(char32_t(key))) {
        // Qt names a letter key by its capital, which would need Shift; the small letter finds the
        // same key without it. The result holds the virtual key in its low byte and the shift
        // state in its high byte. Only the key is kept, as the modifiers come from the shortcut. A
        // result of -1 means that no key of the layout gives the character.
        const SHORT found = VkKeyScanW(wchar_t(QChar::toLower(char32_t(key))));
        if (found != -1)
            return LOBYTE(found);
    }
    // No virtual key has the code 0, so registerShortcut() can take it as "no such key".
    return 0;
}

// The navigation keys and arrows, told apart from the number pad's.
bool isExtended(UINT key)
{
    switch (key) {
    case VK_INSERT:
    case VK_DELETE:
    case VK_HOME:
    case VK_END:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
        return true;
    default:
        return false;
    }
}

// Takes one of two forms: a virtual key with its scan code, or, with KEYEVENTF_UNICODE, a key of 0
// and a UTF-16 unit in place of the scan code.
INPUT keyInput(WORD key, WORD scan, DWORD flags)
{
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.wScan = scan;
    input.ki.dwFlags = flags;
    return input;
}

// All at once: nothing the person types can come between the events.
bool send(std::vector<INPUT> &inputs)
{
    // SendInput returns how many events it inserted; anything short of the whole batch counts as a
    // failure.
    return SendInput(UINT(inputs.size()), inputs.data(), sizeof(INPUT)) == inputs.size();
}

} // namespace

WindowsAutoType::WindowsAutoType(QObject *parent) : AutoTypePlatform(parent)
{
    Q_ASSERT_X(!g_instance, "WindowsAutoType", "one auto-type per program");
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = WindowClass;
    // The destructor leaves the class registered, so a later instance in the same process finds it
    // already there; that is no error.
    if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        m_unavailable = tr("Auto-type could not start (error %1)").arg(GetLastError());
        return;
    }
    HWND window = CreateWindowExW(0, WindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  instance, nullptr);
    if (!window) {
        m_unavailable = tr("Auto-type could not start (error %1)").arg(GetLastError());
        return;
    }
    // Set only once the window exists. After an early return above, m_window stays null,
    // isAvailable() is false and m_unavailable holds the reason.
    m_window = window;
    g_instance = this;

    // The hook reports only changes from now on, so the window already in front is recorded here.
    // If it is one of ours, m_previous stays 0 until another program comes to the front.
    HWND foreground = GetForegroundWindow();
    DWORD process = 0;
    if (foreground && GetWindowThreadProcessId(foreground, &process) &&
        process != GetCurrentProcessId())
        m_previous = reinterpret_cast<quintptr>(foreground);
    // Called on this thread from its message loop.
    m_hook =
        SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr, foregroundEvent,
                        0, 0, WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
}

WindowsAutoType::~WindowsAutoType()
{
    // The hot key is released while the window it belongs to still exists. Windows lets only the
    // creating thread remove the hook and destroy the window, so the object must be destroyed on
    // the thread that constructed it.
    abandonTyping();
    unregisterShortcut();
    if (m_hook)
        UnhookWinEvent(static_cast<HWINEVENTHOOK>(m_hook));
    if (m_window)
        DestroyWindow(static_cast<HWND>(m_window));
    if (g_instance == this)
        g_instance = nullptr;
}

bool WindowsAutoType::isAvailable() const
{
    return m_window != nullptr;
}

QString WindowsAutoType::unavailableReason() const
{
    return m_unavailable;
}

// With this object as the context, a call still queued when the object is destroyed is dropped.
void WindowsAutoType::hotKeyPressed()
{
    // Not from inside the window procedure: the handler may do anything.
    QMetaObject::invokeMethod(
        this, [this] { emit shortcutPressed(); }, Qt::QueuedConnection);
}

AutoTypePlatform::WindowId WindowsAutoType::activeWindow() const
{
    // Windows may have no foreground window for a moment, for instance while the activation
    // changes; the result is then 0.
    return reinterpret_cast<quintptr>(GetForegroundWindow());
}

QString WindowsAutoType::windowTitle(WindowId window) const
{
    const HWND handle = handleOf(window);
    if (!handle || !IsWindow(handle))
        return {};
    const int length = GetWindowTextLengthW(handle);
    if (length <= 0)
        return {};
    std::vector<wchar_t> buffer(size_t(length) + 1, 0);
    // The title can change or the window close after its length was read, so the count copied
    // decides. "Mail" gives length 4, a buffer of 5 with the terminator and 4 copied; a window
    // that has closed since gives 0 and an empty string.
    const int copied = GetWindowTextW(handle, buffer.data(), length + 1);
    return QString::fromWCharArray(buffer.data(), std::max(copied, 0));
}

bool WindowsAutoType::activateWindow(WindowId window)
{
    const HWND handle = handleOf(window);
    if (!handle || !IsWindow(handle))
        return false;
    // Bringing a minimized window to the foreground does not restore it, so that is done first.
    if (IsIconic(handle))
        ShowWindow(handle, SW_RESTORE);
    // Allowed while ours is the foreground program: the person has just clicked in it.
    return SetForegroundWindow(handle) != 0;
}

bool WindowsAutoType::registerShortcut(const QKeySequence &shortcut, QString *error)
{
    auto fail = [error](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    const std::optional<QKeyCombination> combination = shortcutKey(shortcut, error);
    if (!combination)
        return false;
    const QString name = shortcut.toString(QKeySequence::NativeText);
    const UINT key = virtualKeyOf(combination->key());
    if (!key)
        return fail(tr("%1 cannot be a global shortcut on this keyboard").arg(name));
    const Qt::KeyboardModifiers wanted = combination->keyboardModifiers();
    // MOD_NOREPEAT keeps a held shortcut from firing again with the keyboard's auto-repeat.
    // Ctrl+Alt+A becomes MOD_NOREPEAT, MOD_CONTROL and MOD_ALT with the key code of A.
    UINT modifiers = MOD_NOREPEAT;
    if (wanted & Qt::ControlModifier)
        modifiers |= MOD_CONTROL;
    if (wanted & Qt::ShiftModifier)
        modifiers |= MOD_SHIFT;
    if (wanted & Qt::AltModifier)
        modifiers |= MOD_ALT;
    if (wanted & Qt::MetaModifier)
        modifiers |= MOD_WIN;

    // The failures above leave the previous shortcut working. From here on it is gone, so if
    // RegisterHotKey fails, no shortcut is registered and m_key is 0.
    unregisterShortcut();
    if (!RegisterHotKey(static_cast<HWND>(m_window), HotKeyId, modifiers, key)) {
        const DWORD code = GetLastError();
        if (code == ERROR_HOTKEY_ALREADY_REGISTERED)
            return fail(tr("%1 is already used by another program").arg(name));
        return fail(tr("%1 could not be registered (error %2)").arg(name).arg(code));
    }
    m_key = key;
    return true;
}

void WindowsAutoType::unregisterShortcut()
{
    // m_key is nonzero only after a successful registration, which makes this harmless to call
    // repeatedly or when the window was never created.
    if (!m_key)
        return;
    UnregisterHotKey(static_cast<HWND>(m_window), HotKeyId);
    m_key = 0;
}

bool WindowsAutoType::keysHeld() const
{
    // The codes for Shift, Ctrl and Alt (VK_MENU) cover both sides of the keyboard, while the
    // Windows keys have one code each. The high bit tells that a key is down now; m_key is skipped
    // while it is 0.
    for (int key : {VK_SHIFT, VK_CONTROL, VK_MENU, VK_LWIN, VK_RWIN, int(m_key)}) {
        if (key && (GetAsyncKeyState(key) & 0x8000))
            return true;
    }
    return false;
}

bool WindowsAutoType::typeCharacter(char32_t character, QString *error)
{
    // A character beyond the first plane goes as its two UTF-16 units, each pressed and
    // released; programs put the pair back together.
    wchar_t units[2] = {wchar_t(character), 0};
    size_t count = 1;
    if (QChar::requiresSurrogates(character)) {
        // U+1F600, for example, becomes the units D83D and DE00 and so four events. All go out in
        // one batch, so the pair is not split by other input. The error pointer must not be null
        // here or in typeKey(), unlike in registerShortcut().
        units[0] = wchar_t(QChar::highSurrogate(character));
        units[1] = wchar_t(QChar::lowSurrogate(character));
        count = 2;
    }
    std::vector<INPUT> inputs;
    for (size_t i = 0; i < count; ++i) {
        inputs.push_back(keyInput(0, WORD(units[i]), KEYEVENTF_UNICODE));
        inputs.push_back(keyInput(0, WORD(units[i]), KEYEVENTF_UNICODE | KEYEVENTF_KEYUP));
    }
    if (!send(inputs)) {
        *error = tr("Windows refused the typed keys");
        return false;
    }
    return true;
}

bool WindowsAutoType::typeKey(AutoTypeKey key, QString *error)
{
    const UINT virtualKey = virtualKeyOf(qtKey(key));
    const WORD scan = WORD(MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC));
    // The arrows and navigation keys share their scan codes with the number pad; this flag tells
    // them apart and must be the same for press and release.
    const DWORD extended = isExtended(virtualKey) ? KEYEVENTF_EXTENDEDKEY : 0;
    std::vector<INPUT> inputs = {keyInput(WORD(virtualKey), scan, extended),
                                 keyInput(WORD(virtualKey), scan, extended | KEYEVENTF_KEYUP)};
    if (!send(inputs)) {
        *error = tr("Windows refused the typed keys");
        return false;
    }
    return true;
}

#endif // Q_OS_WIN

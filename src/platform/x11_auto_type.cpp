#include "platform/x11_auto_type.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <optional>
#include <vector>

// After Qt's headers: Xlib's macros (None, Bool, KeyPress…) would clash with Qt's names.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

namespace {

// Errors on our own connection are recorded instead of ending the program (Xlib's default):
// a window can go away between two requests, and a grab can be refused. Others go to the
// handler that was there before (Qt's, for its own connection).
Display *g_display = nullptr;
int g_lastError = Success;
XErrorHandler g_previousHandler = nullptr;

int recordError(Display *display, XErrorEvent *event)
{
    if (display == g_display) {
        g_lastError = event->error_code;
        return 0;
    }
    return g_previousHandler ? g_previousHandler(display, event) : 0;
}

// Waits for the server to have handled every request so far; true if none of them failed.
bool synced(Display *display)
{
    XSync(display, False);
    const bool ok = g_lastError == Success;
    g_lastError = Success;
    return ok;
}

// The modifiers as the current keymap has them: which ModN is Alt, Super, NumLock and AltGr
// (ISO_Level3_Shift), a key that gives Shift and one that gives AltGr, and every modifier key.
struct Modifiers
{
    unsigned alt = 0;
    unsigned super = 0;
    unsigned numLock = 0;
    unsigned level3 = 0;
    KeyCode shiftKey = 0;
    KeyCode level3Key = 0;
    std::vector<KeyCode> keys;
};

Modifiers readModifiers(Display *display)
{
    Modifiers m;
    XModifierKeymap *map = XGetModifierMapping(display);
    if (!map)
        return m;
    for (int row = 0; row < 8; ++row) {
        const unsigned mask = 1u << row;
        for (int i = 0; i < map->max_keypermod; ++i) {
            const KeyCode key = map->modifiermap[row * map->max_keypermod + i];
            if (!key)
                continue;
            m.keys.push_back(key);
            const KeySym symbol = XkbKeycodeToKeysym(display, key, 0, 0);
            if (row == ShiftMapIndex && !m.shiftKey &&
                (symbol == XK_Shift_L || symbol == XK_Shift_R))
                m.shiftKey = key;
            if (row < Mod1MapIndex)
                continue;
            if (!m.alt && (symbol == XK_Alt_L || symbol == XK_Alt_R))
                m.alt = mask;
            else if (!m.super && (symbol == XK_Super_L || symbol == XK_Super_R))
                m.super = mask;
            else if (!m.numLock && symbol == XK_Num_Lock)
                m.numLock = mask;
            else if (!m.level3 && symbol == XK_ISO_Level3_Shift) {
                m.level3 = mask;
                m.level3Key = key;
            }
        }
    }
    XFreeModifiermap(map);
    // The usual places, for keymaps that leave a modifier out of the map.
    if (!m.alt)
        m.alt = Mod1Mask;
    if (!m.super)
        m.super = Mod4Mask;
    if (!m.numLock)
        m.numLock = Mod2Mask;
    return m;
}

// A property holding one window or cardinal.
std::optional<unsigned long> numberProperty(Display *display, Window window, Atom property,
                                            Atom type)
{
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    std::optional<unsigned long> value;
    if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actualType, &format,
                           &count, &after, &data) == Success &&
        data && actualType == type && format == 32 && count == 1)
        value = reinterpret_cast<const unsigned long *>(data)[0]; // format 32 comes as longs
    if (data)
        XFree(data);
    return value;
}

KeySym keysymOf(Qt::Key key)
{
    switch (key) {
    case Qt::Key_Tab:
        return XK_Tab;
    case Qt::Key_Return:
        return XK_Return;
    case Qt::Key_Enter:
        return XK_KP_Enter;
    case Qt::Key_Space:
        return XK_space;
    case Qt::Key_Backspace:
        return XK_BackSpace;
    case Qt::Key_Delete:
        return XK_Delete;
    case Qt::Key_Insert:
        return XK_Insert;
    case Qt::Key_Escape:
        return XK_Escape;
    case Qt::Key_Up:
        return XK_Up;
    case Qt::Key_Down:
        return XK_Down;
    case Qt::Key_Left:
        return XK_Left;
    case Qt::Key_Right:
        return XK_Right;
    case Qt::Key_Home:
        return XK_Home;
    case Qt::Key_End:
        return XK_End;
    case Qt::Key_PageUp:
        return XK_Prior;
    case Qt::Key_PageDown:
        return XK_Next;
    case Qt::Key_Print:
        return XK_Print;
    case Qt::Key_Pause:
        return XK_Pause;
    default:
        break;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return XK_F1 + (key - Qt::Key_F1);
    // Qt names a character's key by the character, upper-cased.
    if (key >= Qt::Key_Space && key < 0x110000 && QChar::isPrint(char32_t(key)))
        return xkb_utf32_to_keysym(QChar::toLower(char32_t(key)));
    return NoSymbol;
}

} // namespace

struct X11AutoType::State
{
    Display *display = nullptr;
    QSocketNotifier *notifier = nullptr;
    Window root = 0;
    QString unavailable;
    Atom netActiveWindow = 0;
    Atom netSupportingWmCheck = 0;
    Atom netWmName = 0;
    Atom netWmPid = 0;
    Atom utf8String = 0;
    WindowId previous = 0;

    // The shortcut: its key, the modifiers asked for, and the lock variants grabbed with them.
    KeyCode grabKey = 0;
    unsigned grabModifiers = 0;
    std::vector<unsigned> grabVariants;
    bool shortcutDown = false;

    // A run of typing.
    XkbDescPtr xkb = nullptr;
    unsigned lookupState = 0; // the group and the locked modifiers, as the keys will see them
    bool relockCaps = false;
    Modifiers modifiers;
    KeyCode spareKey = 0;
    int symbolsPerKey = 0;
    KeySym spareSymbol = NoSymbol; // what the spare key is mapped to now

    // An EWMH window manager is running: it keeps _NET_ACTIVE_WINDOW and honours requests to
    // activate. Without one, the input focus is what counts.
    bool windowManagerManagesActivation() const
    {
        const auto check = numberProperty(display, root, netSupportingWmCheck, XA_WINDOW);
        if (!check || !*check)
            return false;
        const auto self = numberProperty(display, *check, netSupportingWmCheck, XA_WINDOW);
        g_lastError = Success; // a stale check window is only "no window manager"
        return self && *self == *check;
    }

    Window topLevelOf(Window window) const
    {
        for (;;) {
            Window rootReturn = 0;
            Window parent = 0;
            Window *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count))
                return window;
            if (children)
                XFree(children);
            if (!parent || parent == rootReturn)
                return window;
            window = parent;
        }
    }

    bool isOwn(Window window) const
    {
        const auto pid = numberProperty(display, window, netWmPid, XA_CARDINAL);
        return pid && qint64(*pid) == QCoreApplication::applicationPid();
    }

    void notePreviousWindow()
    {
        const auto active = numberProperty(display, root, netActiveWindow, XA_WINDOW);
        if (active && *active && !isOwn(*active))
            previous = *active;
    }

    void fakeKey(KeyCode key, bool down) { XTestFakeKeyEvent(display, key, down, CurrentTime); }

    // The key and the modifiers (none, Shift, AltGr, both: the fewest first) that give one of
    // the symbols in the current layout; nullopt when no key does.
    std::optional<std::pair<KeyCode, unsigned>> findKey(KeySym symbol, KeySym alternative) const
    {
        std::vector<unsigned> masks = {0};
        if (modifiers.shiftKey)
            masks.push_back(ShiftMask);
        if (modifiers.level3Key) {
            masks.push_back(modifiers.level3);
            if (modifiers.shiftKey)
                masks.push_back(ShiftMask | modifiers.level3);
        }
        for (unsigned mask : masks) {
            for (int key = xkb->min_key_code; key <= xkb->max_key_code; ++key) {
                if (key == spareKey)
                    continue;
                KeySym result = NoSymbol;
                unsigned consumed = 0;
                if (XkbTranslateKeyCode(xkb, KeyCode(key), lookupState | mask, &consumed,
                                        &result) &&
                    result != NoSymbol && (result == symbol || result == alternative))
                    return std::pair(KeyCode(key), mask);
            }
        }
        return std::nullopt;
    }

    void press(KeyCode key, unsigned mask)
    {
        if (mask & ShiftMask)
            fakeKey(modifiers.shiftKey, true);
        if (mask & modifiers.level3)
            fakeKey(modifiers.level3Key, true);
        fakeKey(key, true);
        fakeKey(key, false);
        if (mask & modifiers.level3)
            fakeKey(modifiers.level3Key, false);
        if (mask & ShiftMask)
            fakeKey(modifiers.shiftKey, false);
    }

    void mapSpare(KeySym symbol)
    {
        // Both levels: Shift, should it be held, gives the same.
        std::vector<KeySym> symbols(size_t(symbolsPerKey), NoSymbol);
        if (symbol != NoSymbol)
            std::fill_n(symbols.begin(), std::min(2, symbolsPerKey), symbol);
        XChangeKeyboardMapping(display, spareKey, symbolsPerKey, symbols.data(), 1);
        spareSymbol = symbol;
    }

    bool typeSymbol(KeySym symbol, KeySym alternative, QString *error)
    {
        if (const auto found = findKey(symbol, alternative)) {
            press(found->first, found->second);
        } else if (spareKey) {
            // Mapping before pressing, on one connection: every program gets the new mapping
            // before the key.
            if (spareSymbol != symbol)
                mapSpare(symbol);
            press(spareKey, 0);
        } else {
            *error = X11AutoType::tr("A character cannot be typed: the keyboard has no free "
                                     "key for it");
            return false;
        }
        if (!synced(display)) {
            *error = X11AutoType::tr("The X server refused a typed key");
            return false;
        }
        return true;
    }
};

X11AutoType::X11AutoType(QObject *parent) : AutoTypePlatform(parent), d(std::make_unique<State>())
{
    // Under Wayland neither grabs nor XTEST reach other programs, even through XWayland.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")) ||
        qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
        qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland")) {
        d->unavailable = tr("Auto-type is not available on Wayland");
        return;
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        d->unavailable = tr("Auto-type needs an X11 display");
        return;
    }
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    int opcode = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        d->unavailable = tr("Auto-type needs the X server's XTEST extension");
        XCloseDisplay(display);
        return;
    }
    major = XkbMajorVersion;
    minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor)) {
        d->unavailable = tr("Auto-type needs the X server's XKB extension");
        XCloseDisplay(display);
        return;
    }
    Q_ASSERT_X(!g_display, "X11AutoType", "one auto-type per program");
    g_display = display;
    g_previousHandler = XSetErrorHandler(recordError);

    d->display = display;
    d->root = DefaultRootWindow(display);
    d->netActiveWindow = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    d->netSupportingWmCheck = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    d->netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    d->netWmPid = XInternAtom(display, "_NET_WM_PID", False);
    d->utf8String = XInternAtom(display, "UTF8_STRING", False);

    // A held shortcut then repeats as presses alone, which are told once.
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(display, True, &detectable);
    // Changes of the active window, to remember the last one of another program.
    XSelectInput(display, d->root, PropertyChangeMask);
    d->notePreviousWindow();
    synced(display);

    d->notifier = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, this);
    connect(d->notifier, &QSocketNotifier::activated, this, &X11AutoType::readEvents);
    // Xlib may have read events off the socket while waiting for a reply: those would wait for
    // the next byte on the socket if nobody looked before the event loop sleeps.
    if (auto *dispatcher = QAbstractEventDispatcher::instance(thread())) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            if (d->display && XEventsQueued(d->display, QueuedAlready) > 0)
                readEvents();
        });
    }
}

X11AutoType::~X11AutoType()
{
    abandonTyping();
    if (!d->display)
        return;
    unregisterShortcut();
    delete d->notifier; // before its socket closes
    const XErrorHandler current = XSetErrorHandler(g_previousHandler);
    if (current != recordError)
        XSetErrorHandler(current); // someone came after us: theirs stays
    XCloseDisplay(d->display);
    d->display = nullptr;
    g_display = nullptr;
}

bool X11AutoType::isAvailable() const
{
    return d->display != nullptr;
}

QString X11AutoType::unavailableReason() const
{
    return d->unavailable;
}

void X11AutoType::readEvents()
{
    while (XPending(d->display) > 0) {
        XEvent event;
        XNextEvent(d->display, &event);
        if (event.type == KeyPress && d->grabKey && event.xkey.keycode == d->grabKey) {
            if (!d->shortcutDown) {
                d->shortcutDown = true;
                emit shortcutPressed();
            }
        } else if (event.type == KeyRelease && event.xkey.keycode == d->grabKey) {
            d->shortcutDown = false;
        } else if (event.type == PropertyNotify && event.xproperty.window == d->root &&
                   event.xproperty.atom == d->netActiveWindow) {
            d->notePreviousWindow();
        }
    }
}

AutoTypePlatform::WindowId X11AutoType::activeWindow() const
{
    if (!d->display)
        return 0;
    if (d->windowManagerManagesActivation()) {
        const auto active = numberProperty(d->display, d->root, d->netActiveWindow, XA_WINDOW);
        if (active && *active)
            return *active;
    }
    Window focus = 0;
    int revertTo = 0;
    XGetInputFocus(d->display, &focus, &revertTo);
    if (focus == None || focus == PointerRoot)
        return 0;
    const Window window = d->topLevelOf(focus);
    g_lastError = Success;
    return window;
}

AutoTypePlatform::WindowId X11AutoType::previousWindow() const
{
    return d->previous;
}

QString X11AutoType::windowTitle(WindowId window) const
{
    if (!d->display || !window)
        return {};
    QString title;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(d->display, window, d->netWmName, 0, 4096, False, d->utf8String, &type,
                           &format, &count, &after, &data) == Success &&
        data && type == d->utf8String && format == 8)
        title = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(count));
    if (data)
        XFree(data);
    if (title.isEmpty()) {
        // The ICCCM name, in whichever encoding the program set it.
        XTextProperty name = {};
        if (XGetWMName(d->display, window, &name) && name.value) {
            char **list = nullptr;
            int items = 0;
            if (Xutf8TextPropertyToTextList(d->display, &name, &list, &items) >= Success && list) {
                if (items > 0)
                    title = QString::fromUtf8(list[0]);
                XFreeStringList(list);
            }
            XFree(name.value);
        }
    }
    g_lastError = Success; // a window gone in between has no title
    return title;
}

bool X11AutoType::activateWindow(WindowId window)
{
    if (!d->display || !window)
        return false;
    if (d->windowManagerManagesActivation()) {
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = d->netActiveWindow;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // as a pager would: the person asked for it
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(d->display, d->root, False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
    } else {
        XRaiseWindow(d->display, window);
        XSetInputFocus(d->display, window, RevertToParent, CurrentTime);
    }
    return synced(d->display);
}

bool X11AutoType::registerShortcut(const QKeySequence &shortcut, QString *error)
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
    const Qt::KeyboardModifiers wanted = combination->keyboardModifiers();
    const KeySym symbol = keysymOf(combination->key());
    const KeyCode key = symbol == NoSymbol ? 0 : XKeysymToKeycode(d->display, symbol);
    if (!key)
        return fail(tr("%1 cannot be a global shortcut on this keyboard").arg(name));

    const Modifiers modifiers = readModifiers(d->display);
    unsigned mask = 0;
    if (wanted & Qt::ControlModifier)
        mask |= ControlMask;
    if (wanted & Qt::ShiftModifier)
        mask |= ShiftMask;
    if (wanted & Qt::AltModifier)
        mask |= modifiers.alt;
    if (wanted & Qt::MetaModifier)
        mask |= modifiers.super;
    // Grabs match the modifiers exactly: Caps Lock and Num Lock on must not hide the shortcut.
    std::vector<unsigned> variants;
    for (unsigned locks :
         {0u, unsigned(LockMask), modifiers.numLock, unsigned(LockMask) | modifiers.numLock}) {
        if (std::find(variants.begin(), variants.end(), locks) == variants.end())
            variants.push_back(locks);
    }

    unregisterShortcut();
    synced(d->display);
    for (unsigned locks : variants)
        XGrabKey(d->display, key, mask | locks, d->root, True, GrabModeAsync, GrabModeAsync);
    if (!synced(d->display)) {
        for (unsigned locks : variants)
            XUngrabKey(d->display, key, mask | locks, d->root);
        synced(d->display);
        return fail(tr("%1 is already used by another program").arg(name));
    }
    d->grabKey = key;
    d->grabModifiers = mask;
    d->grabVariants = variants;
    d->shortcutDown = false;
    return true;
}

void X11AutoType::unregisterShortcut()
{
    if (!d->display || !d->grabKey)
        return;
    for (unsigned locks : d->grabVariants)
        XUngrabKey(d->display, d->grabKey, d->grabModifiers | locks, d->root);
    synced(d->display);
    d->grabKey = 0;
    d->grabVariants.clear();
    d->shortcutDown = false;
}

bool X11AutoType::keysHeld() const
{
    char keys[32] = {};
    XQueryKeymap(d->display, keys);
    const auto down = [&keys](KeyCode key) { return (keys[key / 8] >> (key % 8)) & 1; };
    const Modifiers modifiers = readModifiers(d->display);
    return std::any_of(modifiers.keys.begin(), modifiers.keys.end(), down) ||
           (d->grabKey && down(d->grabKey));
}

bool X11AutoType::beginTyping(QString *error)
{
    d->xkb = XkbGetMap(d->display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!d->xkb) {
        *error = tr("The keyboard layout could not be read");
        return false;
    }
    XkbStateRec state = {};
    XkbGetState(d->display, XkbUseCoreKbd, &state);
    // Caps Lock would turn letters, and symbols mapped for the run, into capitals: off while
    // typing, back on at the end.
    if (state.locked_mods & LockMask) {
        XkbLockModifiers(d->display, XkbUseCoreKbd, LockMask, 0);
        d->relockCaps = true;
    }
    d->lookupState = XkbBuildCoreState(state.locked_mods & ~LockMask, state.group);
    d->modifiers = readModifiers(d->display);

    // A key without symbols, and not a modifier, for the characters the layout lacks.
    int minKey = 0;
    int maxKey = 0;
    XDisplayKeycodes(d->display, &minKey, &maxKey);
    int perKey = 0;
    KeySym *symbols =
        XGetKeyboardMapping(d->display, KeyCode(minKey), maxKey - minKey + 1, &perKey);
    d->spareKey = 0;
    d->spareSymbol = NoSymbol;
    d->symbolsPerKey = perKey;
    for (int key = maxKey; symbols && key >= minKey && !d->spareKey; --key) {
        const KeySym *row = symbols + size_t(key - minKey) * size_t(perKey);
        const bool empty = std::all_of(row, row + perKey, [](KeySym s) { return s == NoSymbol; });
        const bool modifier = std::find(d->modifiers.keys.begin(), d->modifiers.keys.end(), key) !=
                              d->modifiers.keys.end();
        if (empty && !modifier)
            d->spareKey = KeyCode(key);
    }
    if (symbols)
        XFree(symbols);
    synced(d->display);
    return true;
}

bool X11AutoType::typeCharacter(char32_t character, QString *error)
{
    // Layouts name a character by its old keysym where it has one (EuroSign, adiaeresis), or by
    // its Unicode keysym.
    const KeySym unicode = 0x01000000 | character;
    const KeySym legacy = xkb_utf32_to_keysym(character);
    return d->typeSymbol(legacy != NoSymbol ? legacy : unicode, unicode, error);
}

bool X11AutoType::typeKey(AutoTypeKey key, QString *error)
{
    const KeySym symbol = keysymOf(qtKey(key));
    return d->typeSymbol(symbol, symbol, error);
}

void X11AutoType::endTyping()
{
    if (d->spareKey && d->spareSymbol != NoSymbol)
        d->mapSpare(NoSymbol); // it had no symbols: so again
    if (d->relockCaps)
        XkbLockModifiers(d->display, XkbUseCoreKbd, LockMask, LockMask);
    d->relockCaps = false;
    d->spareKey = 0;
    if (d->xkb)
        XkbFreeKeyboard(d->xkb, 0, True);
    d->xkb = nullptr;
    synced(d->display);
}

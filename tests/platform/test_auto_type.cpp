// X11 auto-type against the test's own display: real XTEST keys, real layouts (setxkbmap), and
// a window of the test's own, a sign-in page with two fields, that records what arrives.

#include "core/auto_type_sequence.h"
#include "platform/auto_type.h"

#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace std::chrono_literals;

namespace {

// Drives the auto-type object end to end: initTestCase() opens a second X connection and two
// identical pages, then each test sets the focus, lets the object type or hold a shortcut, and
// reads the text fields back. m_display plays the outside world, so focus changes, key presses,
// locks and rival grabs come from a client other than Qt. The tests share one object and the
// server's own state (layout, locks, held keys), which is why cleanup() resets what it can after
// each of them. Typing and focus are asynchronous, so results are polled or awaited through
// typingFinished.
const QString PageTitle = QStringLiteral("Sign in – Example Bank – Browser");
// Chosen so that no single layout has it all: 漢 is on neither "us" nor "de", ß has no key on "us",
// and ^ and ` are dead keys on "de". Typing it whole needs more than looking up keys in the
// current map.
const QString Password = QStringLiteral("ß€@{} ^\\`~ä漢");

// The object names are what field() looks up. Tab moves between the two inputs and wraps around,
// and `accepted` counts Return in the second one only.
const char SignInPage[] = R"(
import QtQuick
Window {
    id: page
    width: 420; height: 120; visible: true
    property int accepted: 0
    Column {
        TextInput { objectName: "first"; width: 400; height: 40; activeFocusOnTab: true }
        TextInput {
            objectName: "second"; width: 400; height: 40; activeFocusOnTab: true
            onAccepted: page.accepted++
        }
    }
}
)";

// An X error from the test's own requests (a refused grab) is recorded, not fatal.
int g_xError = Success;
// Xlib calls this when it reads the error from the connection, which may be long after the
// request. A test therefore sets g_xError to Success, sends the request and calls XSync before it
// looks at the value.
int recordXError(Display *, XErrorEvent *event)
{
    g_xError = event->error_code;
    return 0;
}

// A failed program gives only a warning and whatever it printed, perhaps nothing. Callers that
// depend on the output have to check it themselves.
QByteArray run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30'000) || process.exitCode() != 0)
        qWarning("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
    return process.readAllStandardOutput();
}

} // namespace

class TestAutoType : public QObject
{
    Q_OBJECT

private:
    Display *m_display = nullptr; // the person at the keyboard, and other programs
    std::unique_ptr<AutoTypePlatform> m_autoType;
    // The engine owns the windows it loads; m_page and m_other only point to them and are never
    // deleted here.
    QQmlApplicationEngine m_engine;
    QQuickWindow *m_page = nullptr;
    QQuickWindow *m_other = nullptr;

    // `name` has to be an object name from SignInPage: findChild() returns null for any other, and
    // text() uses the result unchecked.
    QObject *field(QQuickWindow *window, const char *name)
    {
        return window->findChild<QObject *>(QLatin1String(name));
    }
    QString text(QQuickWindow *window, const char *name)
    {
        return field(window, name)->property("text").toString();
    }

    // Each load adds one more root object and leaves the earlier ones open, so the last in the
    // list is the page just made.
    QQuickWindow *openPage(const QString &title)
    {
        m_engine.loadData(SignInPage);
        auto *window = qobject_cast<QQuickWindow *>(m_engine.rootObjects().constLast());
        window->setTitle(title);
        return window;
    }

    // `window` active; in both pages, both fields empty and the first one focused.
    bool activate(QQuickWindow *window)
    {
        // Both pages are reset, not just the active one, so that a test can also assert that
        // nothing arrived in the other. Focusing an item in an inactive window takes effect once
        // that window becomes active.
        for (QQuickWindow *page : {m_page, m_other}) {
            field(page, "first")->setProperty("text", QString());
            field(page, "second")->setProperty("text", QString());
            page->setProperty("accepted", 0);
            QMetaObject::invokeMethod(field(page, "first"), "forceActiveFocus");
        }
        // As a window manager would, with the server's time: Qt's own request carries its last
        // known time, older than a focus change made by another client, and would be ignored.
        XSetInputFocus(m_display, window->winId(), RevertToParent, CurrentTime);
        XSync(m_display, False);
        // Both views have to agree: the object under test decides by the active X window, while
        // the fields take keys only once Qt has seen the focus arrive. The result is false if that
        // does not happen before the timeout.
        return QTest::qWaitFor(
            [&] { return m_autoType->activeWindow() == window->winId() && window->isActive(); });
    }

    // Sends the bare key that carries `symbol` in the current layout, without Shift or any other
    // modifier, so callers pass unshifted symbols such as XK_a. The sync keeps the order of keys
    // and makes the server handle each before the test goes on.
    void press(KeySym symbol, bool down)
    {
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, symbol), down, CurrentTime);
        XSync(m_display, False);
    }

    // Only the bits in `mask` change. LockMask | Mod2Mask with false clears both locks and leaves
    // other modifiers alone; a mask of 0 changes nothing, as in the "no lock" row.
    void lockModifiers(unsigned mask, bool locked)
    {
        XkbLockModifiers(m_display, XkbUseCoreKbd, mask, locked ? mask : 0);
        XSync(m_display, False);
    }

    unsigned lockedModifiers()
    {
        XkbStateRec state = {};
        XkbGetState(m_display, XkbUseCoreKbd, &state);
        return state.locked_mods;
    }

    // The keymap as programs see it: the core mapping and the whole XKB description.
    QByteArray keymap()
    {
        const QString display = qEnvironmentVariable("DISPLAY");
        // xkbcomp takes its source and destination as arguments: here the display, and `-` for
        // standard output. The two dumps are joined so that one comparison covers both.
        return run(QStringLiteral("xmodmap"), {QStringLiteral("-pke")}) +
               run(QStringLiteral("xkbcomp"),
                   {QStringLiteral("-xkb"), display, QStringLiteral("-")});
    }

    // Types `steps` into the page and waits for the end of the run; the run's error if any.
    QString typeInto(QQuickWindow *window, const QList<AutoTypeStep> &steps)
    {
        // wait() sees only signals that come while it runs, so this counts on the run ending from
        // the event loop, after type() has returned.
        QSignalSpy finished(m_autoType.get(), &AutoTypePlatform::typingFinished);
        QString error;
        if (!m_autoType->type(window->winId(), steps, AutoTypePlatform::DefaultKeyDelay, &error))
            return error;
        if (!finished.wait(60'000))
            return QStringLiteral("typing did not finish");
        // The signal carries success first and the message second. An empty string therefore means
        // that the whole run went through, and a refusal by type() comes back through the same
        // return value.
        return finished.at(0).at(1).toString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QGuiApplication::platformName() == u"xcb", "needs an X11 display");
        m_display = XOpenDisplay(nullptr);
        QVERIFY(m_display);
        // The handler applies to the whole process. Without it Xlib's default one would end the
        // test at the first refused grab.
        XSetErrorHandler(recordXError);
        run(QStringLiteral("setxkbmap"), {QStringLiteral("us")});

        m_autoType = newPlatformAutoType();
        QVERIFY2(m_autoType->isAvailable(), qPrintable(m_autoType->unavailableReason()));
        m_page = openPage(PageTitle);
        m_other = openPage(QStringLiteral("Notes"));
        QVERIFY(QTest::qWaitForWindowExposed(m_page));
        QVERIFY(QTest::qWaitForWindowExposed(m_other));
    }

    // Qt Test calls this even when initTestCase() stopped early, so m_display may still be null.
    // The typing object goes first, before the layout is set back.
    void cleanupTestCase()
    {
        m_autoType.reset();
        run(QStringLiteral("setxkbmap"), {QStringLiteral("us")});
        if (m_display)
            XCloseDisplay(m_display);
    }

    // What a failed test may have left behind, so that the next starts afresh.
    void cleanup()
    {
        // Typing is cancelled before the keys are released: a run that waits for held keys would
        // otherwise start as soon as they go up and type into the next test.
        m_autoType->cancelTyping();
        m_autoType->unregisterShortcut();
        for (KeySym key : {XK_Control_L, XK_Alt_L, XK_a, XK_b})
            press(key, false);
        lockModifiers(LockMask | Mod2Mask, false);
    }

    void typesTheSequence_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("capsLock");
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<int>("accepted");
        const QString user = QStringLiteral("Ada.Lovelace@example.com");
        // Caps Lock must not change what arrives, so those rows expect exactly the same text as
        // the plain ones.
        for (const char *layout : {"us", "de"}) {
            QTest::addRow("%s: the default sequence", layout)
                << layout << false << AutoTypeSequence::Default << user << Password << 1;
            QTest::addRow("%s: Caps Lock on", layout)
                << layout << true << AutoTypeSequence::Default << user << Password << 1;
        }
        // {TAB 2} goes to the second field and back to the first, where {{}, ! and {}} add "{!}"
        // to the title. After the password, {LEFT} puts the cursor between ä and 漢 and {BS}
        // removes ä: the password without its last two characters, plus the last one. No Return is
        // sent, so accepted stays 0.
        QTest::newRow("us: keys repeated, a delay, literal braces")
            << "us" << false << "{TITLE}{TAB 2}{{}!{}}{DELAY 100}{TAB}{PASSWORD}{LEFT}{BS}"
            << "Example Bank{!}" << Password.chopped(2) + Password.back() << 0;
    }
    void typesTheSequence()
    {
        QFETCH(QString, layout);
        QFETCH(bool, capsLock);
        QFETCH(QString, sequence);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(int, accepted);

        run(QStringLiteral("setxkbmap"), {layout});
        // Taken after the layout change, so that the later comparison shows only what typing did.
        const QByteArray keymapBefore = keymap();
        // run() merely warns on failure, and two empty dumps would compare equal. This makes sure
        // that there is a keymap to compare.
        QVERIFY(keymapBefore.contains("keycode"));
        lockModifiers(LockMask, capsLock);
        QVERIFY(activate(m_page));

        AutoTypeValues values;
        values.username = QStringLiteral("Ada.Lovelace@example.com");
        values.password = Password;
        values.title = QStringLiteral("Example Bank");
        QString error;
        const auto parsed = AutoTypeSequence::parse(sequence, &error);
        QVERIFY2(parsed, qPrintable(error));
        QCOMPARE(typeInto(m_page, parsed->resolve(values)), QString());

        // The last keys may reach the window after the run has ended, so this polls. The second
        // field is filled last; once it is right, the first can be compared directly.
        QTRY_COMPARE(text(m_page, "second"), second);
        QCOMPARE(text(m_page, "first"), first);
        QCOMPARE(m_page->property("accepted").toInt(), accepted);
        // Whatever typing changes in order to send a character without a key must be undone by the
        // end, in both descriptions of the keymap.
        QCOMPARE(keymap(), keymapBefore);
        // Caps Lock has to be as the person left it, on as well as off.
        QCOMPARE(bool(lockedModifiers() & LockMask), capsLock);
    }

    void bringsTheWindowBackFirst()
    {
        QVERIFY(activate(m_other));
        // The other page is active at this point, so the text can reach m_page only if type()
        // activates it before the first key.
        QCOMPARE(typeInto(m_page, {AutoTypeStep::typing(QStringLiteral("back"))}), QString());
        QTRY_COMPARE(text(m_page, "first"), QStringLiteral("back"));
        QCOMPARE(text(m_other, "first"), QString());
    }

    void stopsWhenAnotherWindowBecomesActive()
    {
        QVERIFY(activate(m_page));
        QSignalSpy finished(m_autoType.get(), &AutoTypePlatform::typingFinished);
        // Forty letters at the default delay leave time to move the focus while the run is under
        // way.
        QVERIFY(m_autoType->type(m_page->winId(), {AutoTypeStep::typing(QString(40, u'x'))}));
        // At least one letter has to arrive first, or the test would cover a run stopped before it
        // began.
        QTRY_VERIFY(!text(m_page, "first").isEmpty());
        // Another program takes the focus, as a click elsewhere would.
        XSetInputFocus(m_display, m_other->winId(), RevertToParent, CurrentTime);
        XSync(m_display, False);

        QVERIFY(finished.wait(60'000));
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QCOMPARE(finished.at(0).at(1).toString(),
                 QStringLiteral("Another window became active, so typing stopped"));
        // Some letters arrived, fewer than 40, and none went to the window that took over.
        QVERIFY(text(m_page, "first").size() < 40);
        QCOMPARE(text(m_other, "first"), QString());
    }

    // The person still holds keys when typing starts: nothing goes out until they let go.
    void waitsForHeldKeys_data()
    {
        QTest::addColumn<QList<KeySym>>("held");
        QTest::newRow("Ctrl") << QList<KeySym>{XK_Control_L};
        QTest::newRow("the shortcut") << QList<KeySym>{XK_Control_L, XK_Alt_L, XK_a};
    }
    void waitsForHeldKeys()
    {
        QFETCH(QList<KeySym>, held);
        QVERIFY(activate(m_page));
        QVERIFY(m_autoType->registerShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+A"))));
        QSignalSpy finished(m_autoType.get(), &AutoTypePlatform::typingFinished);
        // Typing starts on the shortcut, if pressed; else at once.
        const auto connection =
            connect(m_autoType.get(), &AutoTypePlatform::shortcutPressed, this, [this] {
                m_autoType->type(m_page->winId(), {AutoTypeStep::typing(QStringLiteral("hello"))});
            });
        // The typing object is shared, so a connection left behind would type "hello" during later
        // shortcut tests. The guard also runs when a failed check returns early.
        const auto disconnect = qScopeGuard([&] { QObject::disconnect(connection); });
        for (KeySym key : held)
            press(key, true);
        // Ctrl alone does not trigger the shortcut, so typing is started by hand. With all three
        // keys held, the handler above has the job.
        if (held.size() == 1)
            QVERIFY(
                m_autoType->type(m_page->winId(), {AutoTypeStep::typing(QStringLiteral("hello"))}));
        QTRY_VERIFY(m_autoType->isTyping());
        // An early key would show up in this time. The run must still be going afterwards:
        // waiting, not given up.
        QTest::qWait(300);
        QCOMPARE(text(m_page, "first"), QString());
        QVERIFY(m_autoType->isTyping());

        // Keys go up one at a time in the order they were pressed, so in the shortcut row Alt and
        // A are still down after Ctrl is released.
        for (KeySym key : held)
            press(key, false);
        QVERIFY(finished.wait(60'000));
        QCOMPARE(finished.at(0).at(1).toString(), QString());
        QTRY_COMPARE(text(m_page, "first"), QStringLiteral("hello"));
    }

    // The shortcut reaches us, not the window, whatever lock is on.
    void shortcutIsPressed_data()
    {
        QTest::addColumn<unsigned>("locks");
        QTest::newRow("no lock") << 0u;
        QTest::newRow("Caps Lock") << unsigned(LockMask);
        QTest::newRow("Num Lock") << unsigned(Mod2Mask);
    }
    void shortcutIsPressed()
    {
        QFETCH(unsigned, locks);
        QVERIFY(activate(m_page));
        QString error;
        QVERIFY2(m_autoType->registerShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+A")), &error),
                 qPrintable(error));
        // X matches a key grab against the exact modifier state, locks included. A grab for
        // Ctrl+Alt alone would miss the press while Caps Lock or Num Lock is on.
        lockModifiers(locks, true);
        QSignalSpy pressed(m_autoType.get(), &AutoTypePlatform::shortcutPressed);
        for (KeySym key : {XK_Control_L, XK_Alt_L, XK_a})
            press(key, true);
        for (KeySym key : {XK_a, XK_Alt_L, XK_Control_L})
            press(key, false);
        QTRY_COMPARE(pressed.size(), 1);
        // The grab kept the key from the window; a plain "b" after it does arrive.
        press(XK_b, true);
        press(XK_b, false);
        // With Caps Lock on the letter arrives as "B", hence toLower().
        QTRY_COMPARE(text(m_page, "first").toLower(), QStringLiteral("b"));
    }

    // While registered, no other program can grab the shortcut; after, it can again. A
    // shortcut another program holds is refused with a message.
    void shortcutGrabIsOursAlone()
    {
        // Tries the same grab from the test's own connection and reports whether the server
        // allowed it. A key held by another client gives an error, which is known only after the
        // sync. The ungrab releases this connection's grab alone, so a probe leaves nothing
        // behind.
        const auto grabbedByOther = [this](KeySym symbol) {
            const KeyCode key = XKeysymToKeycode(m_display, symbol);
            const Window root = DefaultRootWindow(m_display);
            g_xError = Success;
            XGrabKey(m_display, key, ControlMask | Mod1Mask, root, True, GrabModeAsync,
                     GrabModeAsync);
            XSync(m_display, False);
            const bool grabbed = g_xError == Success;
            XUngrabKey(m_display, key, ControlMask | Mod1Mask, root);
            XSync(m_display, False);
            return grabbed;
        };
        QVERIFY(m_autoType->registerShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+A"))));
        QVERIFY(!grabbedByOther(XK_a));
        // Registering another replaces it.
        QVERIFY(m_autoType->registerShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+K"))));
        QVERIFY(grabbedByOther(XK_a));
        m_autoType->unregisterShortcut();
        QVERIFY(grabbedByOther(XK_k));

        const KeyCode b = XKeysymToKeycode(m_display, XK_b);
        XGrabKey(m_display, b, ControlMask | Mod1Mask, DefaultRootWindow(m_display), True,
                 GrabModeAsync, GrabModeAsync);
        XSync(m_display, False);
        QString error;
        QVERIFY(!m_autoType->registerShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+B")), &error));
        QCOMPARE(error, QStringLiteral("Ctrl+Alt+B is already used by another program"));
        XUngrabKey(m_display, b, ControlMask | Mod1Mask, DefaultRootWindow(m_display));
        XSync(m_display, False);
        // The refused attempt must not stand in the way of a later one once the key is free.
        QVERIFY(m_autoType->registerShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+B"))));
    }

    void refusesShortcut_data()
    {
        QTest::addColumn<QString>("shortcut");
        QTest::addColumn<QString>("error");
        QTest::newRow("no modifier") << "A"
                                     << "A global shortcut needs Ctrl, Alt or Meta";
        QTest::newRow("Shift alone") << "Shift+A"
                                     << "A global shortcut needs Ctrl, Alt or Meta";
        // Two chords and none at all get the same message, since the rule is exactly one.
        QTest::newRow("two chords") << "Ctrl+A, Ctrl+B"
                                    << "A global shortcut is one key with its modifiers";
        QTest::newRow("empty") << ""
                               << "A global shortcut is one key with its modifiers";
    }
    void refusesShortcut()
    {
        QFETCH(QString, shortcut);
        QFETCH(QString, error);
        QString actual;
        QVERIFY(!m_autoType->registerShortcut(QKeySequence(shortcut), &actual));
        QCOMPARE(actual, error);
    }

    void windowTitles()
    {
        QVERIFY(activate(m_page));
        QCOMPARE(m_autoType->windowTitle(m_autoType->activeWindow()), PageTitle);
        QVERIFY(matchesWindowTitle(m_autoType->windowTitle(m_autoType->activeWindow()),
                                   QStringLiteral("Example Bank"), QString()));

        // A program that names its window the old way only (WM_NAME, Latin-1).
        const Window plain =
            XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 10, 10, 0, 0, 0);
        // XStoreName sets only WM_NAME, where the byte 0xE9 is é in Latin-1. Read as UTF-8 it
        // would be invalid.
        XStoreName(m_display, plain, "Caf\xe9 login");
        XSync(m_display, False);
        QCOMPARE(m_autoType->windowTitle(plain), QStringLiteral("Café login"));
        XDestroyWindow(m_display, plain);
        XSync(m_display, False);
        // The id now names no window. The lookup has to give an empty title, since a window can
        // close at any moment.
        QCOMPARE(m_autoType->windowTitle(plain), QString());
    }

    // "Type" on a card goes to the window active before ours: the last one of another program.
    void remembersThePreviousWindowOfAnotherProgram()
    {
        const Window root = DefaultRootWindow(m_display);
        const Atom active = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
        // Stands in for a window manager, which announces the active window in this root property.
        // Xlib takes 32-bit format data as an array of long, the size of a Window, so its address
        // can be passed as it is.
        const auto setActive = [&](Window window) {
            XChangeProperty(m_display, root, active, XA_WINDOW, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(&window), 1);
            XSync(m_display, False);
        };
        const Window foreign = XCreateSimpleWindow(m_display, root, 0, 0, 10, 10, 0, 0, 0);
        setActive(foreign);
        QTRY_COMPARE(m_autoType->previousWindow(), AutoTypePlatform::WindowId(foreign));
        // Our own windows (they carry our process id) are not remembered.
        setActive(m_page->winId());
        // Nothing is expected to change, so there is no event to wait for; the pause gives a wrong
        // update time to show.
        QTest::qWait(100);
        QCOMPARE(m_autoType->previousWindow(), AutoTypePlatform::WindowId(foreign));
        // Otherwise the root window would go on naming m_page as active after this test.
        XDeleteProperty(m_display, root, active);
        XDestroyWindow(m_display, foreign);
        XSync(m_display, False);
    }

    void unavailableOnWayland()
    {
        // The variable is set only while the object is created. The later calls still refuse, so
        // the choice has to be made at creation and kept.
        qputenv("WAYLAND_DISPLAY", "wayland-0");
        const auto autoType = newPlatformAutoType();
        qunsetenv("WAYLAND_DISPLAY");
        const QString reason = QStringLiteral("Auto-type is not available on Wayland");
        QVERIFY(!autoType->isAvailable());
        QCOMPARE(autoType->unavailableReason(), reason);
        QString error;
        QVERIFY(!autoType->registerShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+A")), &error));
        QCOMPARE(error, reason);
        QVERIFY(!autoType->type(m_page->winId(), {AutoTypeStep::typing("x")}, 25ms, &error));
        QCOMPARE(error, reason);
    }
};

QTEST_MAIN(TestAutoType)
#include "test_auto_type.moc"

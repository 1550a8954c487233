// Auto-type from the open vault, in real windows on the test's X display: the home screen over
// the emulators with a real account, and a sign-in page of another program (this executable,
// started again as that page) that reports what arrives. The global shortcut is pressed through
// XTest, as a person's keyboard would.

#include "core/one_time_code.h"
#include "firebase/auth_client.h"
#include "firebase/firebase_app.h"
#include "screens/auto_type_state.h"
#include "screens/home_screen_state.h"
#include "session/vault_session.h"
#include "support/auth_emulator_admin.h"
#include "support/firestore_emulator_admin.h"
#include "support/fresh_app.h"
#include "support/futures.h"
#include "support/material_window.h"
#include "support/window_capture.h"
#include "support/window_driver.h"

#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTextStream>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cstdio>

namespace {

const char SignInPage[] = R"(
import QtQuick
Window {
    id: page
    width: 420; height: 120; visible: true
    signal submitted(string first, string second)
    Column {
        TextInput { id: first; width: 400; height: 40; focus: true; activeFocusOnTab: true }
        TextInput {
            width: 400; height: 40; activeFocusOnTab: true
            onAccepted: page.submitted(first.text, text)
        }
    }
}
)";

// The page's side: prints each submission as "typed <first>\t<second>".
class Reporter : public QObject
{
    Q_OBJECT
public slots:
    void submitted(const QString &first, const QString &second)
    {
        std::printf("typed %s\t%s\n", qUtf8Printable(first), qUtf8Printable(second));
        std::fflush(stdout);
    }
};

// --sign-in-page TITLE: shows the page and prints "ready <window id>" once it is up.
int runSignInPage(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData(SignInPage);
    auto *page = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!page)
        return 1;
    page->setTitle(QString::fromLocal8Bit(argv[2]));
    Reporter reporter;
    QObject::connect(page, SIGNAL(submitted(QString, QString)), &reporter,
                     SLOT(submitted(QString, QString)));
    if (!QTest::qWaitForWindowExposed(page))
        return 1;
    std::printf("ready %llu\n", static_cast<unsigned long long>(page->winId()));
    std::fflush(stdout);
    return app.exec();
}

PasswordEntry entry(const QString &id, const QString &siteName, const QString &email,
                    const QString &password)
{
    return PasswordEntry(id, siteName, "https://" + siteName.toLower().remove(' ') + ".example",
                         email, "", "", password, false, "");
}

// The home screen in its own window, as the program shows it once unlocked.
class HomeWindow : public WindowDriver
{
public:
    HomeWindow()
    {
        m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_engine.loadData(materialWindow(HomeScreenImports, HomeScreenComponent + QStringLiteral(R"(
    StackView {
        anchors.fill: parent
        initialItem: homeComponent
    })")));
        if (!m_engine.rootObjects().isEmpty())
            window = qobject_cast<QQuickWindow *>(m_engine.rootObjects().first());
    }
    HomeScreenState *state() const { return window->findChild<HomeScreenState *>(); }
    AutoTypeState *autoType() const { return window->findChild<AutoTypeState *>(); }

private:
    QQmlApplicationEngine m_engine;
};

// Another program's sign-in page, titled `title`.
class SignInPageProcess
{
public:
    explicit SignInPageProcess(const QString &title)
    {
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--sign-in-page"), title});
        const QString ready = line();
        if (ready.startsWith(QLatin1String("ready ")))
            window = ready.section(' ', 1).toULongLong();
    }
    ~SignInPageProcess()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    // The next line it prints, or empty after 10 s without one.
    QString line()
    {
        if (!QTest::qWaitFor([&] { return m_process.canReadLine(); }, 10'000))
            return {};
        return QString::fromUtf8(m_process.readLine()).chopped(1);
    }

    AutoTypePlatform::WindowId window = 0;

private:
    QProcess m_process;
};

} // namespace

class TestAutoTypeWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void shortcutTypesTheEntryTheTitleNames();
    void severalFitThePersonChooses();
    void ourOwnWindowIsNotTypedInto();
    void shortcutIsSetByPressingIt();
    void entryTypesItsOwnSequence();

private:
    // `window` active, as a window manager would make it.
    bool activate(AutoTypePlatform::WindowId window)
    {
        XSetInputFocus(m_display, Window(window), RevertToParent, CurrentTime);
        XSync(m_display, False);
        return QTest::qWaitFor([&] { return AutoTypeState::platform()->activeWindow() == window; });
    }
    void pressShortcut(KeySym letter = XK_a)
    {
        const KeySym keys[] = {XK_Control_L, XK_Alt_L, letter};
        for (KeySym key : keys)
            XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, key), True, CurrentTime);
        for (auto key = std::rbegin(keys); key != std::rend(keys); ++key)
            XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, *key), False, CurrentTime);
        XSync(m_display, False);
    }

    const FirebaseOptions m_options = FirebaseOptions::buildDefaults();
    AuthEmulatorAdmin m_accounts{m_options};
    FirestoreEmulatorAdmin m_documents{m_options};
    Display *m_display = nullptr;
    std::unique_ptr<HomeWindow> m_home;
};

void TestAutoTypeWindow::initTestCase()
{
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QSettings().remove(QStringLiteral("autoType"));
    m_display = XOpenDisplay(nullptr);
    QVERIFY2(m_display, "no X display");
    QVERIFY2(m_options.usesEmulators(), "build with OSTREL_EMULATOR_HOST set");
    QVERIFY2(m_accounts.clearAccounts(), "no Auth emulator at this build's port; start it first");
    QVERIFY2(m_documents.clearDocuments(), "no Firestore emulator at this build's port");
    startFreshApp(m_options);
    QCOMPARE(outcomeOf(FirebaseApp::instance()->auth()->createUserWithEmailAndPassword(
                 "zoe@example.com", "pw-123456")),
             QString());

    m_home = std::make_unique<HomeWindow>();
    QVERIFY(m_home->window && QTest::qWaitForWindowExposed(m_home->window));
    QVERIFY(m_home->autoType());
    QVERIFY2(m_home->autoType()->available(), qPrintable(m_home->autoType()->unavailableReason()));
    QCOMPARE(m_home->autoType()->shortcut(), QStringLiteral("Ctrl+Alt+A"));
    QCOMPARE(m_home->autoType()->shortcutError(), QString());
    HomeScreenState *state = m_home->state();
    state->save(entry("1", "Walnut Shop", "zoe@example.com", "w4lnut pass").toMap());
    state->save(entry("2", "Quince Mail", "zoe@quince.example", "qu1nce").toMap());
    state->save(entry("3", "Quince Mail", "work@quince.example", "w0rk").toMap());
    QTRY_COMPARE_WITH_TIMEOUT(state->session()->vault().entries().size(), 3, OperationTimeoutMs);
}

void TestAutoTypeWindow::cleanupTestCase()
{
    m_home.reset();
    if (m_display)
        XCloseDisplay(m_display);
    endApp();
}

// One entry's site in the title: its e-mail, Tab, its password and Enter, nothing asked.
void TestAutoTypeWindow::shortcutTypesTheEntryTheTitleNames()
{
    SignInPageProcess page(QStringLiteral("Sign in – Walnut Shop – Browser"));
    QVERIFY(page.window);
    QVERIFY(activate(page.window));
    QSignalSpy asked(m_home->autoType(), &AutoTypeState::pickRequested);
    QSignalSpy said(m_home->autoType(), &AutoTypeState::message);
    pressShortcut();
    const QString typed = page.line();
    QVERIFY2(said.isEmpty(), qPrintable(said.value(0).value(0).toString()));
    QCOMPARE(typed, QStringLiteral("typed zoe@example.com\tw4lnut pass"));
    QCOMPARE(asked.size(), 0);
    QTRY_VERIFY(!AutoTypeState::platform()->isTyping());
    QVERIFY(said.isEmpty());
}

// Two entries of the same site: the vault's window asks which, and types that one.
void TestAutoTypeWindow::severalFitThePersonChooses()
{
    SignInPageProcess page(QStringLiteral("Quince Mail – Sign in"));
    QVERIFY(page.window);
    QVERIFY(activate(page.window));
    QSignalSpy asked(m_home->autoType(), &AutoTypeState::pickRequested);
    pressShortcut();
    QTRY_COMPARE(asked.size(), 1);
    QCOMPARE(asked.at(0).at(0).toString(), QStringLiteral("Quince Mail – Sign in"));
    QCOMPARE(asked.at(0).at(1).toList().size(), 2);
    QVERIFY(m_home->waitFor(QStringLiteral("autoTypeSearch")));
    // Without a window manager here, the test brings the vault's window to the front itself.
    QVERIFY(activate(m_home->window->winId()));
    QTRY_VERIFY(m_home->window->isActive());
    captureWindow(m_home->window, "auto-type-picker");
    // Narrowed by the search to the work address, chosen with Enter.
    m_home->typeText(QStringLiteral("work"));
    QTest::keyClick(m_home->window, Qt::Key_Return);
    QCOMPARE(page.line(), QStringLiteral("typed work@quince.example\tw0rk"));
    QTRY_VERIFY(!AutoTypeState::platform()->isTyping());
}

// The shortcut pressed in the vault's own window types nothing and says why.
void TestAutoTypeWindow::ourOwnWindowIsNotTypedInto()
{
    QVERIFY(activate(m_home->window->winId()));
    QSignalSpy said(m_home->autoType(), &AutoTypeState::message);
    QSignalSpy asked(m_home->autoType(), &AutoTypeState::pickRequested);
    pressShortcut();
    QTRY_COMPARE(said.size(), 1);
    const QString message = said.at(0).at(0).toString();
    QVERIFY2(message.startsWith("Auto-type types into another program's window"),
             qPrintable(message));
    QCOMPARE(asked.size(), 0);
}

// In Settings, the button takes the keys pressed; the new shortcut types, the old one no longer
// does, and it is kept for the next start.
void TestAutoTypeWindow::shortcutIsSetByPressingIt()
{
    QVERIFY(m_home->click(QStringLiteral("settingsButton")));
    QVERIFY(m_home->waitFor(QStringLiteral("autoTypeShortcutButton")));
    QCOMPARE(m_home->onScreen(QStringLiteral("autoTypeShortcutButton"))->property("text"),
             QStringLiteral("Ctrl+Alt+A"));
    // The pause after each key beside it, 25 ms unless chosen otherwise.
    QCOMPARE(m_home->onScreen(QStringLiteral("autoTypeKeyDelayBox"))->property("displayText"),
             QStringLiteral("25 ms"));
    QVERIFY(m_home->click(QStringLiteral("autoTypeShortcutButton")));
    QTest::keyClick(m_home->window, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    QTRY_COMPARE(m_home->autoType()->shortcut(), QStringLiteral("Ctrl+Alt+K"));
    QCOMPARE(m_home->autoType()->shortcutError(), QString());
    QCOMPARE(QSettings().value("autoType/shortcut").toString(), QStringLiteral("Ctrl+Alt+K"));
    QTest::keyClick(m_home->window, Qt::Key_Escape);

    SignInPageProcess page(QStringLiteral("Sign in – Walnut Shop – Browser"));
    QVERIFY(page.window);
    QVERIFY(activate(page.window));
    QSignalSpy asked(m_home->autoType(), &AutoTypeState::pickRequested);
    pressShortcut(XK_a);
    QTest::qWait(500);
    QCOMPARE(asked.size(), 0);
    pressShortcut(XK_k);
    QCOMPARE(page.line(), QStringLiteral("typed zoe@example.com\tw4lnut pass"));
    QTRY_VERIFY(!AutoTypeState::platform()->isTyping());
    QVERIFY(m_home->autoType()->setShortcut(QStringLiteral("Ctrl+Alt+A")));
}

// An entry's own sequence, with its one-time code in place of the password.
void TestAutoTypeWindow::entryTypesItsOwnSequence()
{
    const QString uri = "otpauth://totp/Fig:zoe?secret=JBSWY3DPEHPK3PXP&issuer=Fig";
    m_home->state()->save(entry("4", "Fig Bakery", "zoe@fig.example", "f1g").toMap(), uri,
                          "{USERNAME}{TAB}{TOTP}{ENTER}");
    QTRY_COMPARE_WITH_TIMEOUT(m_home->state()->session()->vault().autoTypeSequence("4"),
                              QStringLiteral("{USERNAME}{TAB}{TOTP}{ENTER}"), OperationTimeoutMs);
    QTRY_COMPARE(m_home->state()->session()->vault().oneTimeCode("4"), uri);

    SignInPageProcess page(QStringLiteral("Fig Bakery – Two-step sign-in"));
    QVERIFY(page.window);
    QVERIFY(activate(page.window));
    pressShortcut();
    const QString typed = page.line();
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    const OneTimeCode code = *OneTimeCode::fromText(uri);
    QVERIFY2(typed == "typed zoe@fig.example\t" + code.codeAt(now) ||
                 typed == "typed zoe@fig.example\t" + code.codeAt(now - code.period),
             qPrintable(typed));
    QTRY_VERIFY(!AutoTypeState::platform()->isTyping());
}

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--sign-in-page") == 0)
        return runSignInPage(argc, argv);
    QGuiApplication app(argc, argv);
    TestAutoTypeWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_auto_type_window.moc"

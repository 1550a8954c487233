// The login and registration screen in a real window with the Material style, over the real
// Authentication client and the real Auth emulator (through a proxy that notes and holds
// requests), in the test session's keyring.

#include "app/auth_wrapper_state.h"
#include "auth_emulator_fixture.h"
#include "platform/theme/theme.h"
#include "screens/login_screen_state.h"
#include "services/auth_service.h"
#include "services/master_key_store.h"
#include "support/futures.h"
#include "support/material_window.h"
#include "support/qml_modules.h"
#include "support/window_capture.h"
#include "support/window_driver.h"

#include <QAccessible>
#include <QQmlApplicationEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QtQuickTest/quicktest.h>

namespace {

const QString Email = QStringLiteral("grace@example.com");
const QString Password = QStringLiteral("secret-cobol-59");
const QColor RedAccent(0xff, 0x52, 0x52);
const QColor Teal(0x00, 0x96, 0x88);

// The screen as the application root shows it: dark Material theme over the surface colour.
const QString HarnessImports = QStringLiteral("import Ostrel.Screens");
// `%1` takes extra property lines for the screen, put in by `arg()`; with the default empty
// argument the screen keeps its own values.
const QString HarnessContent = QStringLiteral(R"(
    LoginScreen {
        anchors.fill: parent
        %1
    }
)");

// Share of the pixels in `rect` within `tolerance` of `color` in every channel.
double colourShare(const QImage &image, const QRect &rect, const QColor &color, int tolerance)
{
    // Both loops include the last row and column, because `QRect::right()` is left + width - 1: a
    // 16 by 8 rectangle counts 128 pixels. The rectangles passed in come from scene coordinates,
    // so the image must have one pixel to each scene unit.
    int near = 0;
    int all = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            ++all;
            if (std::abs(c.red() - color.red()) <= tolerance &&
                std::abs(c.green() - color.green()) <= tolerance &&
                std::abs(c.blue() - color.blue()) <= tolerance)
                ++near;
        }
    }
    // An empty rectangle gives 0.0, which fails a "more than" check instead of dividing by zero.
    // The cast comes before the division, since 115 / 128 in integers would be 0 and not about
    // 0.9.
    return all ? double(near) / all : 0.0;
}

// One login screen in its own window.
class ScreenWindow
{
public:
    // Each step depends on the one before it: no single root means no window, no window no screen,
    // no screen no state. Whatever was not found stays null, and `ready()` reports that, so the
    // constructor itself fails no test.
    explicit ScreenWindow(const QString &screenProperties = {})
    {
        // Needed before the load, since the harness text imports `Ostrel.Screens` and imports are
        // resolved while it loads.
        m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_engine.loadData(materialWindow(HarnessImports, HarnessContent.arg(screenProperties)));
        if (m_engine.rootObjects().size() == 1)
            window = qobject_cast<QQuickWindow *>(m_engine.rootObjects().first());
        if (window)
            screen = window->findChild<QQuickItem *>(QStringLiteral("loginScreen"));
        if (screen)
            state = screen->findChild<LoginScreenState *>();
    }

    // Call this first in a test: `item()`, `click()` and `snackbar()` use the pointers without
    // checking them. The null checks come first, so a screen that failed to load returns false
    // without waiting for a window.
    bool ready() const { return screen && state && QTest::qWaitForWindowExposed(window); }

    // Searches the whole subtree below the screen by `objectName`. A missing item returns null
    // after a warning that names it; the helpers here then use the result unchecked, so the
    // warning is what explains the crash that follows a renamed item.
    QQuickItem *item(const char *objectName) const
    {
        auto *found = screen->findChild<QQuickItem *>(QLatin1String(objectName));
        if (!found)
            qWarning("no item %s", objectName);
        return found;
    }
    // Taken from the screen's `errorSnackbar` property and handled as a plain `QObject`, so its
    // geometry, text and visibility are read through `property()`.
    QObject *snackbar() const { return screen->property("errorSnackbar").value<QObject *>(); }
    bool snackbarShown() const { return snackbar()->property("visible").toBool(); }

    // Sends a real mouse click to the scene position of the item's centre: an item of 100 by 40 is
    // hit at its own (50, 20). The event goes to the window and not to the item, so a disabled or
    // covered control reacts as it would for a user.
    void click(QQuickItem *target) const
    {
        // Comes before the mapping, so that the position is taken after the window has settled and
        // not in the middle of a layout change.
        settle(window);
        const QPointF centre = target->mapToScene(QPointF(target->width(), target->height()) / 2);
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    }
    void click(const char *objectName) const { click(item(objectName)); }

    // Clicks into the field and types `text` at its end.
    void type(const char *field, const QString &text) const
    {
        // The click focuses the field but leaves the cursor wherever the centre falls in any text
        // already there; the End key then makes the typed text an addition and not an insertion.
        click(field);
        QTest::keyClick(window, Qt::Key_End);
        typeText(window, text);
    }
    QString text(const char *field) const { return item(field)->property("text").toString(); }

    // These three only observe. The window belongs to `m_engine` and is destroyed with it, so none
    // of them may be used after the `ScreenWindow` has gone.
    QQuickWindow *window = nullptr;
    QQuickItem *screen = nullptr;
    LoginScreenState *state = nullptr;

private:
    // One engine to each window, so no QML object or state passes from one test to the next.
    QQmlApplicationEngine m_engine;
};

} // namespace

// Each test builds its own window and drives it with mouse and keyboard events, then checks the
// items, the `LoginScreenState` and what the proxy recorded. A slot ending in `_data` supplies the
// rows for the slot of the same name without that ending, so the two must be renamed together.
class TestLoginScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void showsEachMode_data();
    void showsEachMode();
    void columnIsCentredNarrowAndScrolls();
    void controlsAreNamedAndTabbedInReadingOrder_data();
    void controlsAreNamedAndTabbedInReadingOrder();
    void validationMessagesShowInTheSnackbar_data();
    void validationMessagesShowInTheSnackbar();
    void snackbarStaysForTheStandardTime();
    void buttonShowsProgressUntilTheFailure();
    void modeSwitchKeepsEmailAndPasswordAndEmptiesConfirmation();
    void visibilityToggleGovernsBothPasswordFields();
    void enterSubmitsNothing();
    void logoFallsBackToTealLock();
    void registrationLeadsToTheLockScreen();

private:
    // Shared by all tests of the class; `init()` prepares it again before each test and each data
    // row, which is what lets the tests count requests from zero.
    AuthEmulatorFixture m_auth;
};

void TestLoginScreen::initTestCase()
{
    // The style has to be chosen before any QML that imports Qt Quick Controls is loaded; a later
    // call has no effect.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    m_auth.initTestCase();
}

void TestLoginScreen::init()
{
    m_auth.init();
}

void TestLoginScreen::cleanupTestCase()
{
    m_auth.cleanupTestCase();
}

// The prompt and the link word are separate columns because the switch exposes them separately and
// joined. The prompt's trailing blank is part of the expected text: "Already a member? " + "Login"
// gives "Already a member? Login".
void TestLoginScreen::showsEachMode_data()
{
    QTest::addColumn<bool>("isLogin");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<QString>("submitLabel");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("linkWord");
    QTest::addColumn<QString>("screenshot");

    QTest::newRow("sign-in") << true << "Welcome Back"
                             << "Log in to access your secure vault"
                             << "SIGN IN"
                             << "Don't have an account? "
                             << "Register"
                             << "login-sign-in";
    QTest::newRow("registration") << false << "Create Account"
                                  << "Start securing your passwords today"
                                  << "GET STARTED"
                                  << "Already a member? "
                                  << "Login"
                                  << "login-registration";
}

void TestLoginScreen::showsEachMode()
{
    QFETCH(bool, isLogin);
    QFETCH(QString, title);
    QFETCH(QString, subtitle);
    QFETCH(QString, submitLabel);
    QFETCH(QString, prompt);
    QFETCH(QString, linkWord);
    QFETCH(QString, screenshot);

    ScreenWindow w;
    QVERIFY(w.ready());
    // A new screen starts in sign-in mode, so one click on the switch is enough to reach
    // registration.
    QVERIFY(w.state->isLogin());
    if (!isLogin)
        w.click("modeSwitch");
    QCOMPARE(w.state->isLogin(), isLogin);

    QCOMPARE(w.item("loginTitle")->property("text").toString(), title);
    QCOMPARE(w.item("loginSubtitle")->property("text").toString(), subtitle);
    QCOMPARE(w.item("submitButton")->property("text").toString(), submitLabel);
    QCOMPARE(w.item("modeSwitch")->property("prompt").toString(), prompt);
    QCOMPARE(w.item("modeSwitch")->property("linkWord").toString(), linkWord);
    QCOMPARE(w.item("modeSwitch")->property("text").toString(), prompt + linkWord);
    QCOMPARE(w.item("confirmField")->isVisible(), !isLogin);
    QVERIFY(w.item("emailField")->isVisible());
    QVERIFY(w.item("passwordField")->isVisible());

    // The logo: loaded, 100 by 100, on its circular backdrop; no fallback.
    QQuickItem *logo = w.item("logoImage");
    // Polled, because an exposed window does not yet mean a loaded image; the visibility checks
    // below hold only once the image is ready.
    QTRY_COMPARE(logo->property("status").toInt(), 1 /* Image.Ready */);
    QVERIFY(logo->isVisible());
    QCOMPARE(logo->size(), QSizeF(100, 100));
    QVERIFY(!w.item("logoFallback")->isVisible());

    const QImage image = captureWindow(w.window, screenshot);
    // The submit button is drawn in the primary colour, as wide as the card's content.
    QQuickItem *button = w.item("submitButton");
    QCOMPARE(button->width(), w.item("emailField")->width());
    const QRectF buttonRect = button->mapRectToScene(button->boundingRect());
    // A patch of 16 by 8 near the left end, away from the button's middle and its edge. With the
    // button's left at 30 and its centre at y 500, it covers x 38 to 53 and y 496 to 503.
    const QRect leftEnd(int(buttonRect.left()) + 8, int(buttonRect.center().y()) - 4, 16, 8);
    // Each channel may differ by 8 and a tenth of the patch may miss, which leaves room for small
    // rendering differences.
    QVERIFY(colourShare(image, leftEnd, Theme().primary(), 8) > 0.9);
}

void TestLoginScreen::columnIsCentredNarrowAndScrolls()
{
    ScreenWindow w;
    QVERIFY(w.ready());
    w.click("modeSwitch"); // the taller mode

    // At most 400 wide, centred in a wide window; narrower with the window.
    QQuickItem *email = w.item("emailField");
    QQuickItem *card = w.item("loginCard");
    // A function and not a stored rectangle, so that each poll after a resize measures the card
    // anew.
    const auto cardRect = [card] { return card->mapRectToScene(card->boundingRect()); };
    for (const int width : {900, 360}) {
        w.window->resize(width, 820);
        // The centre is polled because the layout follows the resize later. At 900 the card is
        // min(400, 852) = 400 wide around x 450; at 360 it is min(400, 312) = 312 wide around x
        // 180.
        QTRY_COMPARE(cardRect().center().x(), width / 2.0);
        QCOMPARE(card->width(), std::min(400.0, width - 48.0));
    }

    // Too short for the column: it scrolls, and a control reached by Tab is brought into view.
    w.window->resize(460, 420);
    // Waits until the new height has reached the screen item; otherwise the Tab walk could run in
    // the old, taller layout where nothing needs to scroll.
    QTRY_COMPARE(w.screen->height(), 420.0);
    QQuickItem *modeSwitch = w.item("modeSwitch");
    email->forceActiveFocus();
    // Registration has six controls, so five Tabs lead from the e-mail field to the switch. The
    // bound ends the loop if focus never gets there, and the comparison after it then reports the
    // item that has it.
    for (int i = 0; i < 6 && w.window->activeFocusItem() != modeSwitch; ++i)
        QTest::keyClick(w.window, Qt::Key_Tab);
    QCOMPARE(w.window->activeFocusItem(), modeSwitch);
    QTest::qWait(300); // the field labels' animation
    const QRectF switchRect = modeSwitch->mapRectToScene(modeSwitch->boundingRect());
    // Both edges must lie inside the 420 high window, so a switch that is only partly scrolled
    // into view fails, with its position in the message.
    QVERIFY2(switchRect.bottom() <= 420 && switchRect.top() >= 0,
             qPrintable(QStringLiteral("mode switch at %1..%2")
                            .arg(switchRect.top())
                            .arg(switchRect.bottom())));
    captureWindow(w.window, "login-short-window");
}

// `order` and `names` run in parallel: `names[i]` is what `order[i]` must announce. An entry added
// to one list needs its partner at the same place in the other.
void TestLoginScreen::controlsAreNamedAndTabbedInReadingOrder_data()
{
    QTest::addColumn<bool>("isLogin");
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("sign-in") << true
                             << QStringList{"emailField", "passwordField", "visibilityToggle",
                                            "submitButton", "modeSwitch"}
                             << QStringList{"Email", "Password", "Show password", "SIGN IN",
                                            "Don't have an account? Register"};
    QTest::newRow("registration") << false << QStringList{"emailField",       "passwordField",
                                                          "visibilityToggle", "confirmField",
                                                          "submitButton",     "modeSwitch"}
                                  << QStringList{"Email",         "Password",
                                                 "Show password", "Confirm Password",
                                                 "GET STARTED",   "Already a member? Login"};
}

void TestLoginScreen::controlsAreNamedAndTabbedInReadingOrder()
{
    QFETCH(bool, isLogin);
    QFETCH(QStringList, order);
    QFETCH(QStringList, names);

    ScreenWindow w;
    QVERIFY(w.ready());
    // As when a screen reader starts: the controls fill in their accessible names and roles.
    QAccessible::setActive(true);
    if (!isLogin)
        w.click("modeSwitch");

    // Focus is put on the first control directly and the rest is reached by Tab, so a row of five
    // controls takes four key presses.
    w.item("emailField")->forceActiveFocus();
    QStringList reached{w.window->activeFocusItem()->objectName()};
    for (qsizetype i = 1; i < order.size(); ++i) {
        QTest::keyClick(w.window, Qt::Key_Tab);
        reached << w.window->activeFocusItem()->objectName();
    }
    // The whole walk is compared at once, so a missing, extra or swapped stop fails even if each
    // control can be reached.
    QCOMPARE(reached, order);

    for (qsizetype i = 0; i < order.size(); ++i) {
        QQuickItem *control = w.item(order[i].toLatin1().constData());
        // Qt withholds a hidden password field's name; its description carries it then.
        const QString name = accessibleName(control);
        QCOMPARE(name.isEmpty() ? accessibleDescription(control) : name, names[i]);
        // The role follows from the object name: "emailField" must be editable text, while
        // "visibilityToggle" and "modeSwitch" must be buttons. A new field therefore needs a name
        // ending in "Field".
        const bool isField = order[i].endsWith(u"Field");
        QCOMPARE(accessibleRole(control),
                 isField ? QAccessible::EditableText : QAccessible::Button);
    }
    QCOMPARE(accessibleName(w.item("loginTitle")), w.item("loginTitle")->property("text"));
    QCOMPARE(accessibleName(w.item("logoImage")), QStringLiteral("Ostrel logo"));
}

// Blanks count as not filled in, and a missing confirmation counts as a mismatch and not as an
// empty field. The sign-in rows leave `confirm` empty because that field is hidden and the test
// does not type into it.
void TestLoginScreen::validationMessagesShowInTheSnackbar_data()
{
    QTest::addColumn<bool>("isLogin");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QString>("message");

    const QString fill = QStringLiteral("Please fill in all fields");
    const QString mismatch = QStringLiteral("Passwords do not match!");
    QTest::newRow("sign-in, e-mail of blanks") << true << "   " << Password << "" << fill;
    QTest::newRow("sign-in, password of blanks") << true << Email << "  "
                                                 << "" << fill;
    QTest::newRow("registration, nothing typed") << false << ""
                                                 << ""
                                                 << "" << fill;
    QTest::newRow("registration, confirmation differs")
        << false << Email << Password << "secret-cobol-60" << mismatch;
    QTest::newRow("registration, no confirmation") << false << Email << Password << "" << mismatch;
}

void TestLoginScreen::validationMessagesShowInTheSnackbar()
{
    QFETCH(bool, isLogin);
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, confirm);
    QFETCH(QString, message);

    ScreenWindow w;
    QVERIFY(w.ready());
    if (!isLogin)
        w.click("modeSwitch");
    // For an empty text this merely clicks into the field, so the row "nothing typed" still visits
    // each field.
    w.type("emailField", email);
    w.type("passwordField", password);
    if (!isLogin)
        w.type("confirmField", confirm);
    // Shows that the keystrokes arrived and that the state holds them untrimmed: three typed
    // blanks remain three blanks.
    QCOMPARE(w.state->emailController(), email);

    // The bar must be hidden beforehand, or the poll after the click would succeed on an earlier
    // message.
    QVERIFY(!w.snackbarShown());
    w.click("submitButton");
    QTRY_VERIFY(w.snackbarShown());
    QObject *bar = w.snackbar();
    QCOMPARE(bar->property("text").toString(), message);
    QCOMPARE(bar->property("backgroundColor").value<QColor>(), RedAccent);
    QVERIFY(!w.state->isLoading());
    // The check is made on the spot: no account request reached the proxy.
    QCOMPARE(m_auth.proxy.accountRequests().size(), 0);

    // Across the bottom of the window, drawn in red accent.
    QTRY_COMPARE(bar->property("opacity").toDouble(), 1.0); // the fade-in
    settle(w.window);
    const double x = bar->property("x").toDouble();
    const double y = bar->property("y").toDouble();
    const double height = bar->property("height").toDouble();
    QCOMPARE(x, 0.0);
    QCOMPARE(bar->property("width").toDouble(), double(w.window->width()));
    QCOMPARE(y + height, double(w.window->height()));
    // The row's tag becomes a file name by turning each run of non-word characters into one dash:
    // "sign-in, e-mail of blanks" gives "login-error-sign-in-e-mail-of-blanks".
    const QImage image = captureWindow(
        w.window,
        QStringLiteral("login-error-") +
            QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("\\W+"), "-"));
    // Leaves out two rows at the top and two at the bottom: a bar 48 high at y 772 is sampled from
    // 774 to 817. The required share is just 0.6 because the message text is drawn over the red.
    const QRect barRect(0, int(y) + 2, w.window->width(), int(height) - 4);
    QVERIFY(colourShare(image, barRect, RedAccent, 12) > 0.6);
}

// Brackets the time from both sides: the bar must still be there 3.5 seconds after it was first
// seen and be gone within about 1.5 seconds more, so a time of around four seconds passes while
// three or six fail.
void TestLoginScreen::snackbarStaysForTheStandardTime()
{
    ScreenWindow w;
    QVERIFY(w.ready());
    // With all fields empty the click brings up the validation message, so the timing does not
    // depend on a request.
    w.click("submitButton");
    QTRY_VERIFY(w.snackbarShown());
    QTest::qWait(3500);
    QVERIFY(w.snackbarShown());
    QTRY_VERIFY_WITH_TIMEOUT(!w.snackbarShown(), 1500);
}

void TestLoginScreen::buttonShowsProgressUntilTheFailure()
{
    ScreenWindow w;
    QVERIFY(w.ready());
    w.type("emailField", Email);
    w.type("passwordField", Password); // no such account
    QQuickItem *button = w.item("submitButton");
    QQuickItem *indicator = w.item("submitBusyIndicator");
    QVERIFY(button->isEnabled());
    QVERIFY(!indicator->isVisible());

    // Holding starts before the click; otherwise the answer could arrive and end the loading state
    // before it is examined.
    m_auth.proxy.hold();
    w.click(button);
    // Checked without polling: loading must begin while the click is being handled, so that there
    // is no moment in which a second click could start another request.
    QVERIFY(w.state->isLoading());
    QVERIFY(!button->isEnabled());
    QVERIFY(indicator->isVisible());
    QVERIFY(indicator->property("running").toBool());
    // Held bytes mean that an answer exists and waits in the proxy. From here on the button is
    // disabled because the client has not received it, not because the emulator is still working.
    QTRY_VERIFY_WITH_TIMEOUT(m_auth.proxy.heldBytes() > 0, OperationTimeoutMs);
    QTest::qWait(200);
    // The busy indicator is running at this point, hence `Capture::Now`, which the other captures
    // of this file do not pass.
    captureWindow(w.window, "login-loading", Capture::Now);

    // Pressing it again sends nothing; the fields and the mode switch stay usable.
    w.click(button);
    QVERIFY(w.item("emailField")->isEnabled());
    QVERIFY(w.item("modeSwitch")->isEnabled());
    QVERIFY(!w.snackbarShown());

    m_auth.proxy.release();
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), OperationTimeoutMs);
    QVERIFY(!indicator->isVisible());
    // Two clicks, one request. The count has to be read before the direct sign-in below, which
    // makes a request of its own.
    QCOMPARE(m_auth.proxy.accountRequests().size(), 1);
    QTRY_VERIFY(w.snackbarShown());
    const QString shown = w.snackbar()->property("text").toString();
    // The expected text is not written out here: the same sign-in is made directly through
    // `AuthService`, and the screen must show the same failure.
    QCOMPARE(shown, outcomeOf(AuthService().signIn(Email, Password)));
    QCOMPARE(w.text("emailField"), Email);
    // Passwords are compared inside `QVERIFY` because a failing `QCOMPARE` prints both values into
    // the test log.
    QVERIFY(w.text("passwordField") == Password);
    captureWindow(w.window, "login-failure");
}

void TestLoginScreen::modeSwitchKeepsEmailAndPasswordAndEmptiesConfirmation()
{
    ScreenWindow w;
    QVERIFY(w.ready());
    QQuickItem *confirm = w.item("confirmField");
    w.type("emailField", Email);
    w.type("passwordField", Password);
    QVERIFY(!confirm->isVisible());

    w.click("modeSwitch");
    QVERIFY(confirm->isVisible());
    // The confirmation is filled before leaving registration, so that finding it empty later can
    // be put down to the switch.
    w.type("confirmField", Password);
    QVERIFY(w.text("confirmField") == Password);

    w.click("modeSwitch");
    QVERIFY(!confirm->isVisible());
    // Goes back to registration, because the emptied field has to be visible again for the checks
    // and the typing that follow.
    w.click("modeSwitch");
    QVERIFY(confirm->isVisible());
    QCOMPARE(w.text("confirmField"), QString());
    QCOMPARE(w.text("emailField"), Email);
    QVERIFY(w.text("passwordField") == Password);

    // The emptied field still feeds the state when typed into again.
    w.type("confirmField", QStringLiteral("abc"));
    QCOMPARE(w.state->confirmController(), QStringLiteral("abc"));
}

void TestLoginScreen::visibilityToggleGovernsBothPasswordFields()
{
    ScreenWindow w;
    QVERIFY(w.ready());
    w.click("modeSwitch");
    w.type("passwordField", Password);
    // Typed last on purpose: this leaves the focus in the confirmation field, which the final
    // check expects after the toggle has been clicked.
    w.type("confirmField", Password);
    QQuickItem *password = w.item("passwordField");
    QQuickItem *confirm = w.item("confirmField");
    QQuickItem *toggle = w.item("visibilityToggle");
    const auto echo = [](QQuickItem *field) { return field->property("echoMode").toInt(); };
    const auto icon = [toggle] {
        // `icon.source` is a grouped property; `QObject::property()` does not resolve dotted
        // names, `QQmlProperty` does.
        return QQmlProperty::read(toggle, QStringLiteral("icon.source")).toString();
    };
    // The values of `TextInput.echoMode`, which `property()` delivers as plain numbers; 0 is
    // `TextInput.Normal`.
    constexpr int Normal = 0;
    constexpr int Hidden = 2; // TextInput.Password

    // The first row is the state before any click, and each later row the state after one more.
    // The icon and the name describe what the next click will do, so hidden text goes with "Show
    // password".
    const struct
    {
        int echoMode;
        const char *iconFile;
        const char *name;
    } steps[] = {{Hidden, "/visibility.svg", "Show password"},
                 {Normal, "/visibility_off.svg", "Hide password"},
                 {Hidden, "/visibility.svg", "Show password"}};
    for (qsizetype i = 0; i < std::size(steps); ++i) {
        if (i > 0)
            w.click(toggle);
        QCOMPARE(echo(password), steps[i].echoMode);
        QCOMPARE(echo(confirm), steps[i].echoMode);
        QVERIFY2(icon().endsWith(QLatin1String(steps[i].iconFile)), qPrintable(icon()));
        QCOMPARE(accessibleName(toggle), QLatin1String(steps[i].name));
        if (i == 1) {
            captureWindow(w.window, "login-passwords-shown");
        }
    }
    // The click left the keyboard in the field.
    QCOMPARE(w.window->activeFocusItem(), confirm);
}

void TestLoginScreen::enterSubmitsNothing()
{
    ScreenWindow w;
    QVERIFY(w.ready());
    w.click("modeSwitch");
    w.type("emailField", Email);
    w.type("passwordField", Password);
    w.type("confirmField", Password);
    // Each field gets both keys, as the main Return key and the keypad's Enter arrive as different
    // key codes.
    for (const char *field : {"emailField", "passwordField", "confirmField"}) {
        w.click(field);
        QTest::keyClick(w.window, Qt::Key_Return);
        QTest::keyClick(w.window, Qt::Key_Enter);
    }
    // A fixed wait, since there is no event to poll for when nothing is supposed to happen.
    QTest::qWait(300);
    QVERIFY(!w.state->isLoading());
    QVERIFY(!w.snackbarShown());
    QCOMPARE(m_auth.proxy.accountRequests().size(), 0);
    QCOMPARE(currentEmail(), QStringLiteral("<none>"));

    // The same texts do go through the button.
    w.click("submitButton");
    // The counterpart to the checks above: it shows that the form was valid, so the keys did
    // nothing because they do not submit and not because validation stopped them.
    QTRY_COMPARE_WITH_TIMEOUT(currentEmail(), Email, OperationTimeoutMs);
    // One request in total, so none of the six key presses caused one late.
    QCOMPARE(m_auth.proxy.accountRequests().size(), 1);
}

void TestLoginScreen::logoFallsBackToTealLock()
{
    // Has to be registered before the window is built, because the warning comes while the image
    // loads. The test also fails if the expected message does not appear.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Cannot open: qrc:/no/such/logo.png"));
    // This line replaces `%1` in the harness, giving the screen a source that cannot be opened.
    ScreenWindow w(QStringLiteral("logoSource: \"qrc:/no/such/logo.png\""));
    QVERIFY(w.ready());
    QQuickItem *fallback = w.item("logoFallback");
    QTRY_VERIFY(fallback->isVisible());
    QVERIFY(!w.item("logoImage")->isVisible());
    QCOMPARE(fallback->size(), QSizeF(100, 100));
    QCOMPARE(fallback->property("color").value<QColor>(), Teal);
    QCOMPARE(fallback->property("name").toString(), QStringLiteral("lock"));

    const QImage image = captureWindow(w.window, "login-logo-fallback");
    const QRect rect = fallback->mapRectToScene(fallback->boundingRect()).toRect();
    // The lock's shape fills only part of its square, so a fifth of the pixels is enough; the
    // tolerance of 30 also admits slightly blended ones.
    QVERIFY(colourShare(image, rect, Teal, 30) > 0.2);
}

void TestLoginScreen::registrationLeadsToTheLockScreen()
{
    // The test starts without a stored master key and expects to end on the `SetupLock` page. An
    // empty outcome means that the deletion succeeded.
    QCOMPARE(outcomeOf(MasterKeyStore().deleteKey()), QString());
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Ostrel/App/Main.qml")));
    QCOMPARE(engine.rootObjects().size(), 1);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto *gate = window->findChild<AuthWrapperState *>();
    QVERIFY(gate);
    // The login page comes after the splash, so the splash time is added to the usual limit.
    QTRY_COMPARE_WITH_TIMEOUT(gate->page(), AuthWrapperState::Login,
                              AuthWrapperState::SplashMilliseconds + OperationTimeoutMs);

    auto *screen = window->findChild<QQuickItem *>(QStringLiteral("loginScreen"));
    QVERIFY(screen);
    auto *state = screen->findChild<LoginScreenState *>();
    QVERIFY(state);
    // Created before the first click, so that it records each message the state shows during the
    // test.
    QSignalSpy errors(state, &LoginScreenState::showError);
    const auto field = [screen](const char *name) {
        return screen->findChild<QQuickItem *>(QLatin1String(name));
    };
    // Does what `ScreenWindow::click()` does, for a window that comes from the application's own
    // `Main.qml` and not from the harness.
    const auto click = [window](QQuickItem *item) {
        settle(window);
        QTest::mouseClick(window, Qt::LeftButton, {},
                          item->mapToScene(QPointF(item->width(), item->height()) / 2).toPoint());
    };
    // Its error snackbar reaches the bottom of the application's window.
    click(field("submitButton"));
    auto *bar = screen->property("errorSnackbar").value<QObject *>();
    QTRY_VERIFY(bar->property("visible").toBool());
    QCOMPARE(bar->property("text").toString(), QStringLiteral("Please fill in all fields"));
    QCOMPARE(bar->property("y").toDouble() + bar->property("height").toDouble(),
             double(window->height()));
    // The empty form has just produced one message on purpose. Left in the spy, it would end the
    // wait for the registration at once and make the count below 1.
    errors.clear();

    click(field("modeSwitch"));
    click(field("emailField"));
    typeText(window, Email);
    click(field("passwordField"));
    typeText(window, Password);
    click(field("confirmField"));
    typeText(window, Password);
    QCOMPARE(state->emailController(), Email);
    QVERIFY(state->confirmController() == Password);
    click(field("submitButton"));
    // Waits for either result, so a refused registration ends the wait immediately instead of
    // running into the time limit; the next line then tells the two apart.
    QTRY_VERIFY_WITH_TIMEOUT(gate->page() == AuthWrapperState::SetupLock || !errors.isEmpty(),
                             OperationTimeoutMs);
    QCOMPARE(errors.size(), 0);
    QCOMPARE(currentEmail(), Email);
    // Polled, because the old page may be removed somewhat later than the gate changes its page.
    // Once this holds, `screen` and `state` point to destroyed objects and must not be used.
    QTRY_VERIFY(!window->findChild<QQuickItem *>(QStringLiteral("loginScreen")));
}

// Creates an application with GUI support, which the windows need.
QTEST_MAIN(TestLoginScreen)
#include "test_login_screen.moc"

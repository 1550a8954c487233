// The entry dialog in a real window with the Material style, opened the way the home screen
// opens it: created, given its entry, opened, destroyed once closed.

#include "models/password_entry.h"
#include "platform/theme/theme.h"
#include "support/material_window.h"
#include "support/window_capture.h"
#include "support/window_driver.h"
#include "widgets/entry_dialog_state.h"

#include <QAccessible>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

// Drives the entry dialog with mouse and key events inside a QML window and checks what it shows,
// where the focus goes and what it hands back. DialogWindow loads that window from a QML text
// whose openDialog function plays the caller: it creates the dialog, records each save and counts
// the closings. A test makes its own DialogWindow and calls open() first, since that fills in
// `dialog` and `state`; it then finds items by object name and compares their properties, places
// or accessible data. The dialog is destroyed once closed, so results are read afterwards from the
// records kept on the window.
Q_IMPORT_QML_PLUGIN(Ostrel_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Ostrel_WidgetsPlugin)

namespace {

// Used both in the stored entry and in what the save test types, there with a blank on each side.
const QString Password = QStringLiteral("p4ss-Word");

// A window like the application's, and the caller's side of the dialog's contract.
const QString HarnessImports = QStringLiteral("import Ostrel.Widgets");
// The surrounding window must carry the id `window`, which createObject uses as the parent. The
// entry is assigned before open(), so the dialog has its values by the time it shows. destroy()
// takes effect only once control is back in the event loop, so a test has to wait for the dialog
// to go after `closings` has risen.
const QString HarnessContent = QStringLiteral(R"(
    property var saves: []
    property int closings: 0
    property var dialog: null

    Component {
        id: dialogComponent
        EntryDialog {}
    }

    function openDialog(entry) {
        dialog = dialogComponent.createObject(window)
        dialog.entry = entry
        dialog.save.connect(built => saves = saves.concat([built]))
        dialog.closed.connect(() => { closings += 1; dialog.destroy() })
        dialog.open()
    }
)");

// The phone carries the "+91 " prefix that the form is expected to drop, and the id is a fixed
// text far from the present time, so an edit that made a new id would be noticed.
const PasswordEntry Stored("1600000000000", "GitHub", "https://github.com", "ada@example.com",
                           "+91 9876543210", "ada", Password, true, "Recovery codes");

// The interface belongs to Qt's accessibility cache: callers do not delete it and must not use it
// after the item has gone.
QAccessibleInterface *accessible(QQuickItem *item)
{
    return QAccessible::queryAccessibleInterface(item);
}

// Keeps one engine, its window and the latest dialog for the length of a test. The engine owns the
// window, so `window` is a plain pointer that ends with it. `dialog` turns null by itself when the
// harness destroys the dialog; `state` lives inside the dialog and does not, so neither `state`
// nor item() may be used after a closing.
class DialogWindow
{
public:
    explicit DialogWindow(QSize size = {460, 820})
    {
        // Has to come before loadData, which resolves the import of Ostrel.Widgets as it loads.
        m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // A text that fails to load leaves no root object; `window` then stays null and open()
        // returns false, so the test fails at its first check.
        m_engine.loadData(materialWindow(HarnessImports, HarnessContent, size));
        if (m_engine.rootObjects().size() == 1)
            window = qobject_cast<QQuickWindow *>(m_engine.rootObjects().first());
    }

    // Opens a new dialog over `entry` (null: adding) and waits until it has opened.
    bool open(const QVariant &entry = QVariant::fromValue(nullptr))
    {
        // Focus and clicks need a window that is on screen, so nothing is opened before that.
        if (!window || !QTest::qWaitForWindowExposed(window))
            return false;
        // Untyped parameters of a QML function are seen from C++ as QVariant, hence the argument
        // type. The call runs directly on this thread, so the window's `dialog` property is
        // already set when the next line reads it.
        QMetaObject::invokeMethod(window, "openDialog", Q_ARG(QVariant, entry));
        dialog = window->property("dialog").value<QObject *>();
        // A popup reports `opened` only after its enter transition has finished, so positions read
        // later belong to the dialog at rest.
        if (!dialog || !QTest::qWaitFor([this] { return dialog->property("opened").toBool(); }))
            return false;
        // Gives tests a way past the user interface, to compare what the fields show with what the
        // state holds. A dialog without such a child makes open() fail.
        state = dialog->findChild<EntryDialogState *>();
        settle(window);
        return state != nullptr;
    }

    // Searches all levels below the dialog, so a test needs only the object name and not the
    // layout. A wrong name gives null, and the warning tells which one it was before the caller
    // uses the result.
    QQuickItem *item(const QString &objectName) const
    {
        auto *found = dialog->findChild<QQuickItem *>(objectName);
        if (!found)
            qWarning("no item %s", qPrintable(objectName));
        return found;
    }
    // The text control of a field made by BuildInput.
    QQuickItem *editor(const QString &input) const { return item(input + "Editor"); }

    // The press goes to a position in the window, not to the item itself, so the target has to be
    // in view and uncovered. Its centre is worked out after settle(), when the layout has come to
    // rest: an item of 100 by 40 at scene position (10, 20) is pressed at (60, 40).
    void click(QQuickItem *target) const
    {
        settle(window);
        const QPointF centre = target->mapToScene(QPointF(target->width(), target->height()) / 2);
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    }
    // Clicks into the control and types `text` at its end.
    void type(QQuickItem *control, const QString &text) const
    {
        click(control);
        // The click leaves the cursor wherever the centre falls in the text. In a text of several
        // lines, End reaches only the end of the current one.
        QTest::keyClick(window, Qt::Key_End);
        typeText(window, text);
    }
    // This body runs before the members are destroyed, so the window and the dialog still exist
    // here. The two null arguments match every receiver and slot connected to closed(). After a
    // normal closing `dialog` is already null and nothing needs doing.
    ~DialogWindow()
    {
        // A dialog still open closes while the engine goes: its caller is gone by then.
        if (dialog)
            QObject::disconnect(dialog, SIGNAL(closed()), nullptr, nullptr);
    }

    // One map for each save signal, oldest first. The list belongs to the window and so outlives
    // the dialog.
    QVariantList saves() const { return window->property("saves").toList(); }
    int closings() const { return window->property("closings").toInt(); }

    QQuickWindow *window = nullptr;
    QPointer<QObject> dialog;
    EntryDialogState *state = nullptr;

private:
    // Declared last and therefore destroyed first: the window and a dialog still open go with it
    // while the `dialog` pointer above still exists to be cleared.
    QQmlApplicationEngine m_engine;
};

} // namespace

// Qt Test runs the slots in the order declared here, with initTestCase before the others. A slot
// ending in _data supplies the rows for the slot of the same name, which then runs once per row
// with a fresh DialogWindow.
class TestEntryDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void showsEachMode_data();
    void showsEachMode();
    void fitsTheWindow_data();
    void fitsTheWindow();
    void controlsAreNamedAndTabbedInReadingOrder();
    void emptySubmitShowsThreeMessagesUnderTheFields();
    void revealAndGenerate();
    void strengthShowsUnderThePasswordAsTyped();
    void closesWithoutSaving_data();
    void closesWithoutSaving();
    void validSubmitSavesOnceAndCloses_data();
    void validSubmitSavesOnceAndCloses();
};

void TestEntryDialog::initTestCase()
{
    // The style must be chosen before any QML that imports Qt Quick Controls is loaded, so it is
    // set here and not for each window.
    QQuickStyle::setStyle(QStringLiteral("Material"));
}

void TestEntryDialog::showsEachMode_data()
{
    QTest::addColumn<bool>("editing");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QStringList>("texts"); // the six BuildInput fields, in order
    QTest::addColumn<QString>("screenshot");

    // Adding expects six empty fields.
    QTest::newRow("add") << false << "Add to Vault"
                         << "add_moderator" << QStringList(6, QString()) << "entry-dialog-add";
    // The stored phone "+91 9876543210" is expected as "9876543210". The password is missing from
    // this list because it is compared apart from the other texts.
    QTest::newRow("edit")
        << true << "Secure Edit"
        << "edit_note"
        << QStringList{"GitHub", "https://github.com", "ada@example.com", "9876543210",
                       "ada",    "Recovery codes"}
        << "entry-dialog-edit";
}

void TestEntryDialog::showsEachMode()
{
    QFETCH(bool, editing);
    QFETCH(QString, title);
    QFETCH(QString, icon);
    QFETCH(QStringList, texts);
    QFETCH(QString, screenshot);

    DialogWindow w;
    QVERIFY(w.open(editing ? QVariant(Stored.toMap()) : QVariant::fromValue(nullptr)));
    QCOMPARE(w.item("entryDialogTitle")->property("text").toString(), title);
    QCOMPARE(w.item("entryDialogIcon")->property("name").toString(), icon);
    QCOMPARE(w.dialog->property("modal").toBool(), true);
    QCOMPARE(w.dialog->property("dim").toBool(), true);

    // `inputs`, `labels` and the row's `texts` are matched by index, so a field added or moved in
    // one has to change in all three.
    const QStringList inputs = {"siteNameInput", "siteAddrInput", "emailInput",
                                "numberInput",   "nickNameInput", "detailsInput"};
    const QStringList labels = {"Site / App Name",  "URL (Optional)",      "Email",
                                "Phone (Optional)", "Username / Nickname", "Additional Notes"};
    QStringList shown;
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        QCOMPARE(w.item(inputs[i])->property("label").toString(), labels[i]);
        QVERIFY(w.editor(inputs[i])->isVisible());
        shown << w.editor(inputs[i])->property("text").toString();
    }
    QCOMPARE(shown, texts);
    QQuickItem *password = w.item("passwordField");
    QCOMPARE(password->property("echoMode").toInt(), 2 /* TextInput.Password */);
    QVERIFY(password->property("text").toString() == (editing ? Password : QString()));
    // Equal to `editing` because the stored entry has the flag set, while a new one starts with it
    // off.
    QCOMPARE(w.item("otpSwitch")->property("checked").toBool(), editing);
    QCOMPARE(w.item("lockButton")->property("text").toString(), QStringLiteral("LOCK IN VAULT"));
    // The notes field shows three lines, the others one.
    QVERIFY(w.editor("detailsInput")->height() > 1.6 * w.editor("siteNameInput")->height());

    const QImage image = captureWindow(w.window, screenshot);
    // The header band runs from the primary colour at its left to the secondary at its right.
    const Theme theme;
    QQuickItem *header = w.item("entryDialogHeader");
    const QRectF band = header->mapRectToScene(header->boundingRect());
    // Allows each channel to be off by up to 23: an expected 100 accepts 77 to 123. Scene
    // positions are used directly as pixel positions, so the image must have one pixel per scene
    // unit.
    const auto near = [&image](QPointF at, const QColor &expected) {
        const QColor c = image.pixelColor(at.toPoint());
        return std::abs(c.red() - expected.red()) < 24 &&
               std::abs(c.green() - expected.green()) < 24 &&
               std::abs(c.blue() - expected.blue()) < 24;
    };
    // The two samples lie 4 units inside the lower corners of the band, where the gradient may
    // already have moved a little from its end colours; the tolerance takes that up.
    QVERIFY(near(band.topLeft() + QPointF(4, band.height() - 4), theme.primary()));
    QVERIFY(near(band.topRight() + QPointF(-4, band.height() - 4), theme.secondary()));
}

void TestEntryDialog::fitsTheWindow_data()
{
    // The sizes choose the branches at the end of the test: only "short" is below 600 high and has
    // to scroll, and only "large" is above 1000 wide, where the dialog must stop growing at 520.
    QTest::addColumn<QSize>("size");
    QTest::newRow("phone-sized") << QSize(460, 820);
    QTest::newRow("short") << QSize(420, 480);
    QTest::newRow("large") << QSize(1600, 1000);
}

void TestEntryDialog::fitsTheWindow()
{
    QFETCH(QSize, size);

    DialogWindow w(size);
    QVERIFY(w.open(Stored.toMap()));
    // A popup is not a QQuickItem, so its box is put together from its properties instead of being
    // mapped to the scene like the items below.
    const QRectF box(w.dialog->property("x").toReal(), w.dialog->property("y").toReal(),
                     w.dialog->property("width").toReal(), w.dialog->property("height").toReal());
    QVERIFY(QRectF(QPointF(0, 0), QSizeF(size)).contains(box));
    QVERIFY(box.width() <= 520);
    // The dialog may be narrower than 420 only when the window leaves less than that after 40
    // units of margin: windows 460 and 1600 wide both require 420, one 420 wide requires 380.
    QVERIFY(box.width() >= std::min(420.0, size.width() - 40.0));

    // The button stays in view; the form scrolls to whatever takes the keyboard.
    QQuickItem *button = w.item("lockButton");
    QVERIFY(box.contains(button->mapRectToScene(button->boundingRect())));
    QQuickItem *form = w.item("entryDialogForm");
    const QRectF formRect = form->mapRectToScene(form->boundingRect());
    // The order jumps from far down the form to its first field and then down again, so a form
    // that is too tall has to scroll both ways.
    for (const char *name : {"otpSwitch", "siteNameInputEditor", "detailsInputEditor"}) {
        QQuickItem *control = w.item(name);
        control->forceActiveFocus(Qt::TabFocusReason);
        settle(w.window);
        // Asks for the whole control inside the visible part of the form, and retries because the
        // scrolling may still be under way. The name is printed on failure, as the line is the
        // same for all three.
        QTRY_VERIFY2(formRect.contains(control->mapRectToScene(control->boundingRect())), name);
    }
    if (size.height() < 600) {
        // Makes sure the content really is taller than the view; otherwise the focus checks above
        // would have passed without any scrolling.
        QVERIFY(form->property("contentHeight").toReal() > form->height());
        // The loop ended on the notes, so the focus is moved back to the switch to fix what the
        // screenshot shows.
        w.item("otpSwitch")->forceActiveFocus(Qt::TabFocusReason);
        captureWindow(w.window, "entry-dialog-short-window");
    }
    if (size.width() > 1000) {
        captureWindow(w.window, "entry-dialog-large-window");
    }
}

void TestEntryDialog::controlsAreNamedAndTabbedInReadingOrder()
{
    DialogWindow w;
    QVERIFY(w.open());
    // Turned on by hand, since no assistive tool need be attached during a test, and turned off
    // again at the end.
    QAccessible::setActive(true);
    // The first field has the keyboard once the dialog is open.
    QCOMPARE(w.window->activeFocusItem(), w.editor("siteNameInput"));

    const QStringList order = {
        "siteNameInputEditor",    "siteAddrInputEditor", "emailInputEditor", "numberInputEditor",
        "nickNameInputEditor",    "passwordField",       "revealButton",     "generateButton",
        "generatorOptionsButton", "detailsInputEditor",  "otpSwitch",        "codeField",
        "codeRevealButton",       "sequenceField",       "lockButton",       "closeButton"};
    // names[i] is what an assistive tool is told about order[i]; both lists hold sixteen entries
    // and have to grow together.
    const QStringList names = {"Site / App Name",
                               "URL (Optional)",
                               "Email",
                               "Phone (Optional)",
                               "Username / Nickname",
                               "Password",
                               "Show password",
                               "Generate Strong Password",
                               "Generator options",
                               "Additional Notes",
                               "2FA / OTP Required",
                               "One-Time Code Secret (Optional)",
                               "Show code secret",
                               "Auto-Type Sequence (Optional)",
                               "LOCK IN VAULT",
                               "Close"};
    // The first stop is read without a key press and the other fifteen follow one Tab each.
    // Comparing the complete lists shows where the order first departs from the expected one, be
    // it a control left out or an extra stop.
    QStringList reached{w.window->activeFocusItem()->objectName()};
    for (qsizetype i = 1; i < order.size(); ++i) {
        QTest::keyClick(w.window, Qt::Key_Tab);
        reached << w.window->activeFocusItem()->objectName();
    }
    QCOMPARE(reached, order);

    for (qsizetype i = 0; i < order.size(); ++i) {
        QAccessibleInterface *iface = accessible(w.item(order[i]));
        QVERIFY(iface);
        // Qt withholds a hidden password field's name; its description carries it then.
        const QString name = iface->text(QAccessible::Name);
        QCOMPARE(name.isEmpty() ? iface->text(QAccessible::Description) : name, names[i]);
        const QAccessible::Role role = iface->role();
        // The ending of the object name decides what is asked of a control: "Editor" and "Field"
        // mark the text controls, and the others have to be pressable. A new control's name must
        // follow this or it is held to the wrong role.
        if (order[i].endsWith(u"Editor") || order[i].endsWith(u"Field"))
            QCOMPARE(role, QAccessible::EditableText);
        else if (order[i] == u"otpSwitch" || order[i] == u"generatorOptionsButton")
            QVERIFY2(role == QAccessible::CheckBox || role == QAccessible::Button,
                     qPrintable(QString::number(role)));
        else
            QCOMPARE(role, QAccessible::Button);
        // Test automation presses the buttons and the switch through their actions.
        if (!order[i].endsWith(u"Editor") && !order[i].endsWith(u"Field"))
            QVERIFY(iface->actionInterface() && !iface->actionInterface()->actionNames().isEmpty());
    }
    QCOMPARE(accessible(w.item("entryDialogTitle"))->text(QAccessible::Name),
             QStringLiteral("Add to Vault"));

    // The switch pressed through accessibility flips the state.
    QAccessibleInterface *otp = accessible(w.item("otpSwitch"));
    QVERIFY(!w.state->isOtpEnabled());
    // Takes the first action offered; the loop above has already shown that the switch has at
    // least one.
    otp->actionInterface()->doAction(otp->actionInterface()->actionNames().constFirst());
    QTRY_VERIFY(w.state->isOtpEnabled());
    QAccessible::setActive(false);
}

void TestEntryDialog::emptySubmitShowsThreeMessagesUnderTheFields()
{
    DialogWindow w;
    QVERIFY(w.open());
    // Fills one optional field only, so all three required ones are still missing at the press.
    w.type(w.editor("siteAddrInput"), "optional.example");
    w.click(w.item("lockButton"));

    // Each row ties a field to its error item and the text expected there.
    const struct
    {
        const char *input;
        const char *error;
        const char *message;
    } required[] = {{"siteNameInput", "siteNameInputError", "Site / App Name is required"},
                    {"emailInput", "emailInputError", "Email is required"},
                    {"passwordInput", "passwordInputError", "Password is required"}};
    // Only the first message is waited for. One submit sets all three, so the others are then
    // checked without waiting.
    QTRY_VERIFY(w.item("siteNameInputError")->isVisible());
    captureWindow(w.window, "entry-dialog-validation");
    for (const auto &r : required) {
        QQuickItem *error = w.item(r.error);
        QVERIFY2(error->isVisible(), r.error);
        QCOMPARE(error->property("text").toString(), QLatin1String(r.message));
        // Right under its own field.
        QQuickItem *input = w.item(r.input);
        const QRectF field = input->mapRectToScene(input->boundingRect());
        const QRectF message = error->mapRectToScene(error->boundingRect());
        QVERIFY(message.top() >= field.top() && message.bottom() <= field.bottom());
        // Lying within the field's rectangle would also hold for a message drawn over the text, so
        // it must begin more than 50 units below the top.
        QVERIFY(message.top() > field.top() + 50);
    }
    for (const char *input :
         {"siteAddrInputError", "numberInputError", "nickNameInputError", "detailsInputError"})
        QVERIFY(!w.item(input)->isVisible());
    QCOMPARE(w.saves().size(), 0);
    // A refused submit must leave the dialog open, with the typed texts still there to correct.
    QVERIFY(w.dialog->property("opened").toBool());

    // Typing leaves the messages; the next press checks again.
    w.type(w.editor("siteNameInput"), "Bank");
    QVERIFY(w.item("siteNameInputError")->isVisible());
    w.click(w.item("lockButton"));
    // Only the site name was supplied, so its message goes while the e-mail one stays and still
    // blocks the save.
    QTRY_VERIFY(!w.item("siteNameInputError")->isVisible());
    QVERIFY(w.item("emailInputError")->isVisible());
    QCOMPARE(w.saves().size(), 0);
}

void TestEntryDialog::revealAndGenerate()
{
    DialogWindow w;
    QVERIFY(w.open());
    QQuickItem *field = w.item("passwordField");
    QQuickItem *reveal = w.item("revealButton");
    QQuickItem *generate = w.item("generateButton");
    // Gives the generator something to replace: had it appended, the size below would be 21 and
    // not 16.
    w.type(field, "typed");
    // ToolTip is an attached property, and its name can be resolved only through the QML context
    // of an item whose file imports it.
    QCOMPARE(QQmlProperty(generate, "ToolTip.text", qmlContext(generate)).read().toString(),
             QStringLiteral("Generate Strong Password"));

    w.click(generate);
    const QString generated = field->property("text").toString();
    QCOMPARE(generated.size(), 16);
    // The field and the state must agree, as the password is saved from the state and not from
    // what the field shows.
    QVERIFY(generated == w.state->passwordText());
    QCOMPARE(field->property("echoMode").toInt(), 2); // still hidden

    w.click(reveal);
    // 0 is TextInput.Normal, which shows the characters as they are.
    QCOMPARE(field->property("echoMode").toInt(), 0);
    QVERIFY(QQmlProperty::read(reveal, "icon.source").toString().endsWith("visibility_off.svg"));
    w.click(generate);
    // Two draws of 16 random characters coming out equal by chance is too unlikely to matter.
    QVERIFY(field->property("text").toString() != generated);
    QCOMPARE(field->property("echoMode").toInt(), 0); // still shown
    QTest::qWait(700);                                // the tooltip's delay
    captureWindow(w.window, "entry-dialog-generated");
    w.click(reveal);
    QCOMPARE(field->property("echoMode").toInt(), 2);
    QVERIFY(QQmlProperty::read(reveal, "icon.source").toString().endsWith("/visibility.svg"));
}

// The bar and the word under the password follow the typing and the entry's own words, and
// never stop a save.
void TestEntryDialog::strengthShowsUnderThePasswordAsTyped()
{
    DialogWindow w;
    QVERIFY(w.open());
    QQuickItem *meter = w.item("strengthMeter");
    QQuickItem *word = w.item("strengthText");
    QQuickItem *bar = w.item("strengthBar");
    QQuickItem *track = w.item("strengthTrack");
    QVERIFY(!meter->isVisible()); // nothing to judge yet

    w.type(w.editor("siteNameInput"), "OstrelBank");
    w.type(w.editor("emailInput"), "zoe@example.com");
    QQuickItem *field = w.item("passwordField");
    w.type(field, "password");
    QTRY_VERIFY(meter->isVisible());
    QCOMPARE(word->property("text").toString(), QStringLiteral("Bad"));

    // Selects what was typed and types over it.
    const auto retype = [&](const QString &text) {
        // Clearing with a key of its own, and not by typing over the selection, is what lets
        // retype("") empty the field.
        w.click(field);
        QTest::keySequence(w.window, QKeySequence::SelectAll);
        QTest::keyClick(w.window, Qt::Key_Backspace);
        typeText(w.window, text);
    };
    // Made from the site's own name: guessed early.
    retype("Ostrelbank2024");
    QCOMPARE(word->property("text").toString(), QStringLiteral("Poor"));
    // Poor fills two fifths of the track: 80 of 200, for example. The width is retried because it
    // may be animated, while the word is expected at once.
    QTRY_COMPARE(bar->width(), track->width() * 2 / 5);
    // The same password for another site scores higher: the words come from the fields.
    w.state->setSiteNameText("GitHub");
    // The site name was changed on the state and not through its field, so the password stays as
    // typed and only the words it is judged against differ. Setting the old name again must bring
    // back the old verdict.
    QCOMPARE(word->property("text").toString(), QStringLiteral("Weak"));
    w.state->setSiteNameText("OstrelBank");
    QCOMPARE(word->property("text").toString(), QStringLiteral("Poor"));

    // Right under the password's own field, before the next one.
    QQuickItem *next = w.item("detailsInput");
    // The three items may have different parents, so their rectangles are compared only after
    // mapping each to the scene.
    const QRectF fieldRect = field->mapRectToScene(field->boundingRect());
    const QRectF meterRect = meter->mapRectToScene(meter->boundingRect());
    const QRectF nextRect = next->mapRectToScene(next->boundingRect());
    QVERIFY(meterRect.top() >= fieldRect.bottom());
    QVERIFY(meterRect.bottom() <= nextRect.top());
    QCOMPARE(accessible(meter)->text(QAccessible::Name), QStringLiteral("Password strength: Poor"));
    captureWindow(w.window, "entry-dialog-strength");

    retype("e8Hq!2mZ#9vR$kT4pW&7");
    QCOMPARE(word->property("text").toString(), QStringLiteral("Excellent"));
    // The highest word goes with a full bar.
    QTRY_COMPARE(bar->width(), track->width());
    retype("");
    QTRY_VERIFY(!meter->isVisible());

    // A poor password is saved all the same.
    retype("Ostrelbank2024");
    w.click(w.item("lockButton"));
    QTRY_COMPARE(w.saves().size(), 1);
    QCOMPARE(w.saves().first().toMap().value("password").toString(),
             QStringLiteral("Ostrelbank2024"));
}

void TestEntryDialog::closesWithoutSaving_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("close button") << "button";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("outside") << "outside";
}

void TestEntryDialog::closesWithoutSaving()
{
    QFETCH(QString, how);

    DialogWindow w;
    QVERIFY(w.open(Stored.toMap()));
    // Leaves an unsaved change behind, which must neither hold the dialog open nor be saved on the
    // way out.
    w.type(w.editor("siteNameInput"), " changed");
    // Any other value of `how` ends in the last branch, a press near the corner of the window and
    // outside the dialog.
    if (how == u"button")
        w.click(w.item("closeButton"));
    else if (how == u"escape")
        QTest::keyClick(w.window, Qt::Key_Escape);
    else
        QTest::mouseClick(w.window, Qt::LeftButton, {}, QPoint(5, 5));
    // Waiting for the closing comes first, so that a save sent on the way out would already be in
    // the list when it is counted.
    QTRY_COMPARE(w.closings(), 1);
    QCOMPARE(w.saves().size(), 0);
}

void TestEntryDialog::validSubmitSavesOnceAndCloses_data()
{
    QTest::addColumn<bool>("editing");
    QTest::newRow("add") << false;
    QTest::newRow("edit") << true;
}

void TestEntryDialog::validSubmitSavesOnceAndCloses()
{
    QFETCH(bool, editing);

    DialogWindow w;
    QVERIFY(w.open(editing ? QVariant(Stored.toMap()) : QVariant::fromValue(nullptr)));
    // Its own guarded pointer, which turns null when the harness destroys the dialog; the last
    // check waits for that.
    const QPointer<QObject> dialog = w.dialog;
    // Everything through the keyboard and the mouse, blanks around each text.
    const auto retype = [&w](QQuickItem *control, const QString &text) {
        w.click(control);
        QTest::keySequence(w.window, QKeySequence::SelectAll);
        QTest::keyClick(w.window, Qt::Key_Delete);
        typeText(w.window, text);
    };
    retype(w.editor("siteNameInput"), "  Bank ");
    retype(w.editor("siteAddrInput"), " bank.example ");
    retype(w.editor("emailInput"), " me@example.com ");
    // Only the outer blanks go and the one inside stays, so " 98765 43210 " has to be saved as
    // "+91 98765 43210".
    retype(w.editor("numberInput"), " 98765 43210 ");
    retype(w.editor("nickNameInput"), " me ");
    // The password is the one text whose outer blanks must survive.
    retype(w.item("passwordField"), " " + Password + " ");
    retype(w.editor("detailsInput"), " one");
    // Return in the notes starts a new line instead of submitting, so " one", Return and "two "
    // are saved as "one\ntwo".
    QTest::keyClick(w.window, Qt::Key_Return);
    typeText(w.window, "two ");
    QTest::keyClick(w.window, Qt::Key_Tab); // scrolls the switch into view
    QCOMPARE(w.window->activeFocusItem(), w.item("otpSwitch"));
    // Space flips the focused switch: off to on when adding, on to off when editing the stored
    // entry. That is why `!editing` is expected from here on.
    QTest::keyClick(w.window, Qt::Key_Space);
    QCOMPARE(w.state->isOtpEnabled(), !editing);
    settle(w.window);
    // The row and the switch flip the value once each, so it ends where the Space key left it.
    w.click(w.item("otpRow")); // a press beside the switch flips it too
    w.click(w.item("otpSwitch"));
    QCOMPARE(w.state->isOtpEnabled(), !editing);

    // A new entry takes its submit time in milliseconds as its id. Reading the clock just before
    // and just after the click, and not after waiting for the closing, keeps the accepted range
    // narrow.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    w.click(w.item("lockButton"));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QTRY_COMPARE(w.closings(), 1);
    QCOMPARE(w.saves().size(), 1);

    const QVariantMap saved = w.saves().constFirst().toMap();
    // Nine entries together with every known key present means that the map holds no others.
    QCOMPARE(saved.size(), 9);
    for (const QString &key : PasswordEntry::keys())
        QVERIFY2(saved.contains(key), qPrintable(key));
    const PasswordEntry entry = PasswordEntry::fromMap(saved);
    if (editing) {
        QCOMPARE(entry.id(), Stored.id());
    } else {
        bool isNumber = false;
        const qint64 id = entry.id().toLongLong(&isNumber);
        QVERIFY(isNumber);
        QVERIFY(id >= before && id <= after);
    }
    // Takes over the id from the saved entry, as it was checked above in its own way for each
    // mode; this comparison is about the other eight values.
    const PasswordEntry expected(entry.id(), "Bank", "bank.example", "me@example.com",
                                 "+91 98765 43210", "me", " " + Password + " ", !editing,
                                 "one\ntwo");
    QVERIFY(entry == expected); // QCOMPARE would print the password
    QTRY_VERIFY(!dialog);       // destroyed by its caller once closed
}

// Starts a GUI application, which the windows need. The .moc include after it is required because
// the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestEntryDialog)
#include "test_entry_dialog.moc"

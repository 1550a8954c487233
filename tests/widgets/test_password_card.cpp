// The password card in a real window with the Material style, laid out by a ListView as the
// home screen does, over the real system clipboard (Xvfb's).

#include "core/clock.h"
#include "models/password_entry.h"
#include "platform/theme/theme.h"
#include "support/log_capture.h"
#include "support/material_window.h"
#include "support/window_capture.h"
#include "support/window_driver.h"
#include "widgets/password_card_state.h"

#include <QAccessible>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QQmlApplicationEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>
#include <functional>

// Only the two modules the card needs, so that the test stands apart from the screens.
Q_IMPORT_QML_PLUGIN(Ostrel_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Ostrel_WidgetsPlugin)

namespace {

// The text the card must show for a masked password of any length. Tests compare against this
// constant, so a mask that grew or shrank with the password would fail them.
const QString Bullets = QString(12, QChar(0x2022));

// A list of cards with the same bindings as the home screen's.
const QString HarnessImports = QStringLiteral("import Ostrel.Widgets");
// Body of the window that CardWindow loads. Its three functions are called from C++ by name, so a
// rename here must be matched there. setEntries gives each row an empty code, so that the role
// exists before setCode fills it; replaceEntry sets just the entry role, and the row keeps its
// code. The spacing of 12 is repeated as a number in the geometry checks.
const QString HarnessContent = QStringLiteral(R"(
    function setEntries(list) {
        entries.clear()
        for (const e of list)
            entries.append({ entry: e, code: "" })
    }
    function replaceEntry(index, e) {
        entries.set(index, { entry: e })
    }
    function setCode(index, uri) {
        entries.setProperty(index, "code", uri)
    }

    ListModel { id: entries }

    ListView {
        objectName: "list"
        anchors.fill: parent
        anchors.topMargin: 16
        spacing: 12
        model: entries
        delegate: PasswordCard {
            x: 16
            width: ListView.view.width - 32
            entry: model.entry
            oneTimeCode: model.code
        }
    }
)");

// The other texts of every entry below.
QVariantMap entry(const QVariantMap &changes = {})
{
    // Starts from a complete entry and overlays the changes, so a test names just what it cares
    // about: {"siteName", "Bank"} changes the title and keeps the password, e-mail and id. Keys
    // must be spelt as toMap() spells them, since an unknown key is simply added. Two entries made
    // without an "id" change share the same id.
    QVariantMap map =
        PasswordEntry(QStringLiteral("1712345678901"), QStringLiteral("GitHub"),
                      QStringLiteral("https://github.com/login"),
                      QStringLiteral("grace@example.com"), QStringLiteral("+91 9876543210"),
                      QStringLiteral("grace_h"), QStringLiteral("c0rrect-h0rse!"), false, QString())
            .toMap();
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

// Every item under `root` (itself included) named `name`, in tree order.
QList<QQuickItem *> itemsNamed(QQuickItem *root, const QString &name)
{
    // Walks childItems(), the visual tree, so that hidden items and the delegates created by the
    // ListView are found too. A parent comes before its children, which need not be the order on
    // screen; callers that want top to bottom sort by scene position. `root` must not be null.
    QList<QQuickItem *> found;
    // A std::function rather than a plain auto lambda, because the body has to call itself by
    // name.
    std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
        if (item->objectName() == name)
            found << item;
        const QList<QQuickItem *> children = item->childItems();
        for (QQuickItem *child : children)
            visit(child);
    };
    visit(root);
    return found;
}

QRectF sceneRect(QQuickItem *item)
{
    // Scene coordinates make items with different parents comparable, such as two cards or a
    // button and the box above it.
    return item->mapRectToScene(item->boundingRect());
}

QAccessibleInterface *accessible(QObject *object)
{
    // The interface stays owned by Qt's accessibility cache, so callers must not delete it. The
    // result is null for an object that has none.
    return QAccessible::queryAccessibleInterface(object);
}

// Every name, description and value that assistive technology can read in the window.
QStringList accessibleTexts(QQuickWindow *window)
{
    QStringList texts;
    std::function<void(QAccessibleInterface *, int)> visit = [&](QAccessibleInterface *iface,
                                                                 int depth) {
        // Null children are skipped, and the depth limit ends the walk even if the tree should
        // lead back into itself.
        if (!iface || depth > 64)
            return;
        texts << iface->text(QAccessible::Name) << iface->text(QAccessible::Description)
              << iface->text(QAccessible::Value);
        for (int i = 0; i < iface->childCount(); ++i)
            visit(iface->child(i), depth + 1);
    };
    visit(accessible(window), 0);
    return texts;
}

int colourDistance(const QColor &a, const QColor &b)
{
    // Sum of the channel differences, without alpha: 0 for equal colours, 765 between black and
    // white. The tests take less than 24 as the same colour and more than 40 as a different one.
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
}

// Cards in a list in their own window.
class CardWindow
{
public:
    explicit CardWindow(const QVariantList &entries = {entry()})
    {
        // The import path has to be set before loadData(), which resolves the imports while it
        // loads.
        m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_engine.loadData(materialWindow(HarnessImports, HarnessContent));
        // If the QML fails to load there is no root object and `window` stays null; ready() then
        // reports false instead of the constructor failing.
        if (m_engine.rootObjects().size() == 1)
            window = qobject_cast<QQuickWindow *>(m_engine.rootObjects().first());
        if (window)
            setEntries(entries);
    }

    bool ready() const
    {
        // A test checks ready() before it uses the other helpers, which dereference the window or
        // a card without a check. The null test comes first because the wait needs a window, and
        // the last line makes sure that the list has really built a card.
        if (!window || !QTest::qWaitForWindowExposed(window))
            return false;
        settle(window);
        return card(0) != nullptr;
    }

    void setEntries(const QVariantList &entries) const
    {
        // QML functions with untyped parameters take QVariant, so each argument is wrapped as one;
        // with another type the method would not be found by its signature.
        QMetaObject::invokeMethod(window, "setEntries", Q_ARG(QVariant, entries));
    }
    void setCode(int index, const QString &uri) const
    {
        // Changes the code role of one row, which reaches the card through its oneTimeCode
        // binding.
        QMetaObject::invokeMethod(window, "setCode", Q_ARG(QVariant, index), Q_ARG(QVariant, uri));
    }
    void replaceEntry(int index, const QVariantMap &entry) const
    {
        // Sets a new entry in the existing row instead of rebuilding the list, which lets a test
        // see an open card take over changed values.
        QMetaObject::invokeMethod(window, "replaceEntry", Q_ARG(QVariant, index),
                                  Q_ARG(QVariant, entry));
    }

    // The cards from top to bottom.
    QList<QQuickItem *> cards() const
    {
        // Looked up afresh on each call, so no stale list is kept. A ListView creates delegates
        // just for rows in or near its view, so a long model can give fewer cards than entries.
        // Child order is not position order, hence the sort by y.
        QList<QQuickItem *> all = itemsNamed(window->contentItem(), "passwordCard");
        std::sort(all.begin(), all.end(),
                  [](QQuickItem *a, QQuickItem *b) { return sceneRect(a).y() < sceneRect(b).y(); });
        return all;
    }
    QQuickItem *card(int index) const
    {
        const QList<QQuickItem *> all = cards();
        // Null when the list has no such card, which is how ready() notices an empty list.
        return index < all.size() ? all[index] : nullptr;
    }
    PasswordCardState *state(int index = 0) const
    {
        // The state object belonging to the card, for what the screen does not show directly, such
        // as isMasked() or hasCode().
        return card(index)->property("cardState").value<PasswordCardState *>();
    }
    QQuickItem *item(const char *name, int index = 0) const
    {
        // Names are expected once per card. The search starts at the card, so the same name in
        // another card does not count. None or several gives a warning with the name; the result
        // is then null or the first in tree order.
        const QList<QQuickItem *> found = itemsNamed(card(index), QLatin1String(name));
        if (found.size() != 1)
            qWarning("%lld items named %s", qlonglong(found.size()), name);
        return found.value(0);
    }
    QString text(const char *name, int index = 0) const
    {
        return item(name, index)->property("text").toString();
    }
    // isVisible() is the effective visibility: an item inside a hidden parent counts as not shown,
    // whatever its own property says.
    bool shown(const char *name, int index = 0) const { return item(name, index)->isVisible(); }
    // The detail rows shown, top to bottom, as "Label: value".
    QStringList rows(int index = 0) const
    {
        // Rows that are hidden or have no height are left out, so the result is what a user would
        // see. The label's own text carries the colon and the space: "Phone: " joined with "+91
        // 12345" gives "Phone: +91 12345".
        QList<QQuickItem *> found = itemsNamed(card(index), "detailRow");
        std::sort(found.begin(), found.end(),
                  [](QQuickItem *a, QQuickItem *b) { return sceneRect(a).y() < sceneRect(b).y(); });
        QStringList texts;
        for (QQuickItem *row : found) {
            if (!row->isVisible() || row->height() <= 0)
                continue;
            texts << itemsNamed(row, "detailLabel").value(0)->property("text").toString() +
                         itemsNamed(row, "detailValue").value(0)->property("text").toString();
        }
        return texts;
    }
    bool expanded(int index = 0) const { return card(index)->property("expanded").toBool(); }
    QObject *snackbar(int index = 0) const
    {
        // Handled as a plain QObject and read through property(), so the tests need no C++ type
        // for it.
        return card(index)->property("copySnackbar").value<QObject *>();
    }

    void click(QQuickItem *target) const
    {
        // The centre is taken in window coordinates after settling, so that a card still changing
        // its height does not shift the target; settling again afterwards lets the caller check
        // the result directly. The press goes to a point, not to an item, so whatever lies on top
        // there receives it.
        settle(window);
        const QPointF centre = target->mapToScene(QPointF(target->width(), target->height()) / 2);
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
        settle(window);
    }
    void click(const char *name, int index = 0) const { click(item(name, index)); }
    void open(int index = 0) const
    {
        // The header toggles, so a click without this check would close a card that is already
        // open.
        if (!expanded(index))
            click("cardHeader", index);
    }

    // Owned by the engine and destroyed with it, so it must not be used after the CardWindow is
    // gone. Null if the QML did not load.
    QQuickWindow *window = nullptr;

private:
    QQmlApplicationEngine m_engine;
};

} // namespace

// Drives the password card as a user would, by clicks, keys and accessibility actions, and
// compares texts, geometry, pixels, signals and the clipboard with what is expected. Qt Test runs
// initTestCase once, then init before each test function and each of its data rows, and
// cleanupTestCase at the end. Every test builds its own CardWindow, so no card state passes from
// one to the next. The clipboard, the captured log and the Clock instance are shared by the whole
// process and therefore need resetting or checking.
class TestPasswordCard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void startsClosedAndTheHeaderToggles();
    void avatarShowsTheInitial_data();
    void avatarShowsTheInitial();
    void otpBadgeOnlyWhenEnabled_data();
    void otpBadgeOnlyWhenEnabled();
    void detailRowsLeaveOutEmptyValues_data();
    void detailRowsLeaveOutEmptyValues();
    void maskIsTwelveBulletsForAnyLength_data();
    void maskIsTwelveBulletsForAnyLength();
    void revealStateOutlivesClosing();
    void copyPutsTheRealPasswordOnTheClipboard();
    void notesPanelOnlyWithNotes_data();
    void notesPanelOnlyWithNotes();
    void editAndRemoveEmitOnlyTheirOwnSignal_data();
    void editAndRemoveEmitOnlyTheirOwnSignal();
    void changedEntryRedrawsAtOnce();
    void controlsAreNamedAndTabbedInReadingOrder();
    void codeOnTheOpenCardFollowsTheClock();

private:
    QString m_lastScreenshot;
};

void TestPasswordCard::initTestCase()
{
    // The style has to be chosen before the first QML that imports Qt Quick Controls is loaded;
    // later calls have no effect. Capturing starts here too, so that it spans all the tests.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    LogCapture::install();
}

void TestPasswordCard::init()
{
    // A known text before each run, so that a password left over from an earlier copy cannot make
    // a clipboard check pass.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
}

void TestPasswordCard::cleanupTestCase()
{
    // The messages are read after uninstalling, so what was captured has to outlive the capture.
    LogCapture::uninstall();
    // No password of these tests reached the log.
    const QString logged = LogCapture::messages().join(QLatin1Char('\n'));
    // The default password of entry() and the one set by changedEntryRedrawsAtOnce. A test that
    // brings in another password has to add it here for the log check to cover it.
    for (const QString &password : {QStringLiteral("c0rrect-h0rse!"), QStringLiteral("n3w-s3cret")})
        QVERIFY2(!logged.contains(password), "a password was logged");
}

void TestPasswordCard::startsClosedAndTheHeaderToggles()
{
    // Two cards, so that the test also sees what opening the first does to the second: it must
    // move down but stay closed.
    CardWindow w({entry(), entry({{"siteName", "Bank"}, {"id", "1712345678902"}})});
    QVERIFY(w.ready());
    QCOMPARE(w.cards().size(), 2);
    QQuickItem *first = w.card(0);
    QQuickItem *second = w.card(1);
    // The baseline for both directions: opening must add more than 150 to it, and closing must
    // return to exactly this value.
    const double closedHeight = first->height();
    QVERIFY(!w.expanded());
    QVERIFY(!w.shown("cardBody"));
    QVERIFY(w.shown("cardTitle"));
    QCOMPARE(w.text("cardTitle"), QStringLiteral("GitHub"));
    QCOMPARE(w.text("cardSubtitle"), QStringLiteral("grace@example.com"));
    // The list lays the cards out one under the other, by their own height.
    QCOMPARE(sceneRect(second).top(), sceneRect(first).bottom() + 12);
    captureWindow(w.window, "password-card-closed");

    const QString arrow = w.item("expandIcon")->property("name").toString();
    w.click("cardHeader");
    QVERIFY(w.expanded());
    QVERIFY(w.shown("cardBody"));
    QVERIFY(first->height() > closedHeight + 150);
    // Retried, because the list may move the second card a little later than the first one grows.
    QTRY_COMPARE(sceneRect(second).top(), sceneRect(first).bottom() + 12);
    // The arrow neither changes nor turns.
    QCOMPARE(w.item("expandIcon")->property("name").toString(), arrow);
    QCOMPARE(w.item("expandIcon")->rotation(), 0.0);
    QVERIFY(!w.expanded(1));

    w.click("cardHeader");
    QVERIFY(!w.expanded());
    QVERIFY(!w.shown("cardBody"));
    QCOMPARE(first->height(), closedHeight);
}

void TestPasswordCard::avatarShowsTheInitial_data()
{
    QTest::addColumn<QString>("siteName");
    QTest::addColumn<QString>("initial");

    // A lower-case initial is shown in upper case.
    QTest::newRow("lower-case letter") << "netflix"
                                       << "N";
    QTest::newRow("digit") << "1Password"
                           << "1";
    // Without a name there is no character to take, and a question mark stands in.
    QTest::newRow("empty") << ""
                           << "?";
    // MATHEMATICAL BOLD CAPITAL B: one character in two UTF-16 units, never split.
    QTest::newRow("surrogate pair") << QString::fromUtf8("\xF0\x9D\x90\x81"
                                                         "ank")
                                    << QString::fromUtf8("\xF0\x9D\x90\x81");
    // The letter and its accent are two code points but one character to the reader, so both must
    // survive the change to upper case. The literal needs no split here, since "t" is not a
    // hexadecimal digit; the "a" of "ank" above would have been read as part of the \x81 escape.
    QTest::newRow("combining mark")
        << QString::fromUtf8("e\xCC\x81toile") << QString::fromUtf8("E\xCC\x81");
}

void TestPasswordCard::avatarShowsTheInitial()
{
    QFETCH(QString, siteName);
    QFETCH(QString, initial);

    CardWindow w({entry({{"siteName", siteName}})});
    QVERIFY(w.ready());
    QCOMPARE(w.text("avatarInitial"), initial);
    QCOMPARE(w.text("cardTitle"), siteName);

    // A white character on a gradient from primary (top left) to secondary (bottom right).
    const Theme theme;
    QQuickItem *avatar = w.item("avatar");
    // The sample points below depend on this size: (6, 6) and (42, 42) lie equally far from
    // opposite corners, and the 20 by 20 square at (14, 14) is centred, since 14 + 20 + 14 = 48.
    QCOMPARE(avatar->size(), QSizeF(48, 48));
    const QImage image = captureWindow(w.window, QStringLiteral("password-card-avatar"));
    const QPoint origin = sceneRect(avatar).topLeft().toPoint();
    const QColor topLeft = image.pixelColor(origin + QPoint(6, 6));
    const QColor bottomRight = image.pixelColor(origin + QPoint(42, 42));
    // Each end has to be nearer to its own colour than to the other; an exact match would fail, as
    // both points lie a little way into the gradient.
    QVERIFY2(colourDistance(topLeft, theme.primary()) < colourDistance(topLeft, theme.secondary()),
             qPrintable(topLeft.name()));
    QVERIFY2(colourDistance(bottomRight, theme.secondary()) <
                 colourDistance(bottomRight, theme.primary()),
             qPrintable(bottomRight.name()));
    // The initial covers just part of the square, so a small share of white is enough to show that
    // it was drawn.
    QVERIFY(whiteShare(image, QRect(origin + QPoint(14, 14), QSize(20, 20))) > 0.05);
    // Outside the rounded corner the card shows through.
    QVERIFY(colourDistance(image.pixelColor(origin), theme.primary()) > 40);
}

void TestPasswordCard::otpBadgeOnlyWhenEnabled_data()
{
    QTest::addColumn<bool>("isOtpEnabled");
    QTest::newRow("without second factor") << false;
    QTest::newRow("with second factor") << true;
}

void TestPasswordCard::otpBadgeOnlyWhenEnabled()
{
    QFETCH(bool, isOtpEnabled);

    CardWindow w({entry({{"isOtpEnabled", isOtpEnabled}})});
    QVERIFY(w.ready());
    // The lookup finds hidden items as well, so it succeeds in both rows and visibility can be
    // compared directly.
    QQuickItem *badge = w.item("otpBadge");
    QQuickItem *arrow = w.item("expandIcon");
    QCOMPARE(badge->isVisible(), isOtpEnabled);
    QVERIFY(arrow->isVisible());
    QCOMPARE(badge->property("name").toString(), QStringLiteral("verified_user"));
    QCOMPARE(badge->property("color").value<QColor>(), Theme().teal());
    // The arrow ends the row; the badge stands just before it.
    QVERIFY(sceneRect(arrow).right() > sceneRect(w.item("cardTitle")).right());
    // The distance is measured just when the badge is shown, because a hidden item's position says
    // nothing about the row.
    if (isOtpEnabled) {
        const double gap = sceneRect(arrow).left() - sceneRect(badge).right();
        QVERIFY2(gap >= 0 && gap <= 12, qPrintable(QString::number(gap)));
    }
}

void TestPasswordCard::detailRowsLeaveOutEmptyValues_data()
{
    QTest::addColumn<QString>("siteAddress");
    QTest::addColumn<QString>("nickName");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("all three") << "https://github.com/login"
                               << "grace_h"
                               << "+91 9876543210"
                               << QStringList{"Site: https://github.com/login", "User ID: grace_h",
                                              "Phone: +91 9876543210"};
    // With no row at all, the password box has to follow the divider directly.
    QTest::newRow("none") << ""
                          << ""
                          << "" << QStringList{};
    QTest::newRow("phone only") << ""
                                << ""
                                << "+91 12345" << QStringList{"Phone: +91 12345"};
    // Only an empty string counts as missing; blanks are neither trimmed nor dropped. Three spaces
    // after "Site: " give four in the expected text.
    QTest::newRow("blanks are a value") << "   "
                                        << " grace "
                                        << "" << QStringList{"Site:    ", "User ID:  grace "};
}

void TestPasswordCard::detailRowsLeaveOutEmptyValues()
{
    QFETCH(QString, siteAddress);
    QFETCH(QString, nickName);
    QFETCH(QString, number);
    QFETCH(QStringList, rows);

    CardWindow w(
        {entry({{"siteAddress", siteAddress}, {"nickName", nickName}, {"number", number}})});
    QVERIFY(w.ready());
    w.open();
    QCOMPARE(w.rows(), rows);

    // Nothing takes the place of a missing row: the next item follows at the layout's spacing.
    const double spacing = w.item("cardBody")->property("spacing").toDouble();
    // The lowest edge above the password box. It starts at the divider, which remains the answer
    // when there are no rows. Hidden rows are included, so one that still took up room below the
    // others would fail the comparison.
    double above = sceneRect(w.item("cardDivider")).bottom();
    for (QQuickItem *row : itemsNamed(w.card(0), "detailRow"))
        above = std::max(above, sceneRect(row).bottom());
    QCOMPARE(sceneRect(w.item("passwordBox")).top(), above + spacing);
    if (rows.isEmpty())
        captureWindow(w.window, "password-card-no-details");
}

void TestPasswordCard::maskIsTwelveBulletsForAnyLength_data()
{
    QTest::addColumn<QString>("password");
    // Even an empty password shows twelve bullets, so the mask does not give away that there is
    // none.
    QTest::newRow("empty") << QString();
    // A letter that no other text of the window holds.
    QTest::newRow("one character") << QStringLiteral("\u0416");
    QTest::newRow("forty characters") << QStringLiteral("Aa1!").repeated(10);
}

void TestPasswordCard::maskIsTwelveBulletsForAnyLength()
{
    QFETCH(QString, password);

    CardWindow w({entry({{"password", password}})});
    QVERIFY(w.ready());
    // Switched on by the test itself, so that names are available without a screen reader being
    // connected.
    QAccessible::setActive(true);
    w.open();
    QQuickItem *reveal = w.item("revealButton");
    // icon.source is a property inside a grouped property; QObject::property() does not follow
    // such a path, QQmlProperty does.
    const auto icon = [reveal] {
        return QQmlProperty::read(reveal, QStringLiteral("icon.source")).toString();
    };

    // One full cycle: masked, revealed, masked again. Icon and name describe what the next press
    // will do, so a masked card offers "Show password".
    const struct
    {
        bool masked;
        const char *iconFile;
        const char *name;
    } steps[] = {{true, "/visibility.svg", "Show password"},
                 {false, "/visibility_off.svg", "Hide password"},
                 {true, "/visibility.svg", "Show password"}};
    for (qsizetype i = 0; i < std::size(steps); ++i) {
        // The first step checks the state the card opens in, so nothing is clicked for it.
        if (i > 0)
            w.click(reveal);
        QCOMPARE(w.state()->isMasked(), steps[i].masked);
        QCOMPARE(w.text("passwordText"), steps[i].masked ? Bullets : password);
        QVERIFY2(icon().endsWith(QLatin1String(steps[i].iconFile)), qPrintable(icon()));
        QCOMPARE(accessibleName(reveal), QLatin1String(steps[i].name));
        // An empty password is left out because every string contains the empty string, and the
        // check below would fail for any text.
        if (steps[i].masked && !password.isEmpty()) {
            const QStringList texts = accessibleTexts(w.window);
            // Finding the title proves that the walk reached the card's contents; with an empty
            // list the loop below would pass without checking anything.
            QVERIFY(texts.join(u'\n').contains(QStringLiteral("GitHub")));
            for (const QString &text : texts)
                QVERIFY2(!text.contains(password), "the masked password is readable");
        }
    }
    QCOMPARE(w.text("passwordCaption"), QStringLiteral("MASTER PASSWORD"));
}

void TestPasswordCard::revealStateOutlivesClosing()
{
    CardWindow w({entry({{"additionalDetails", "Recovery codes in the safe.\nSecond line."}})});
    QVERIFY(w.ready());
    w.open();
    captureWindow(w.window, "password-card-open-masked");
    w.click("revealButton");
    QCOMPARE(w.text("passwordText"), QStringLiteral("c0rrect-h0rse!"));
    captureWindow(w.window, "password-card-open-revealed-notes");

    w.click("cardHeader");
    QVERIFY(!w.expanded());
    w.click("cardHeader");
    QVERIFY(w.expanded());
    // Closing hides the body but does not mask again, so the reopened card shows the password
    // without another click.
    QVERIFY(!w.state()->isMasked());
    QCOMPARE(w.text("passwordText"), QStringLiteral("c0rrect-h0rse!"));
}

void TestPasswordCard::copyPutsTheRealPasswordOnTheClipboard()
{
    CardWindow w;
    QVERIFY(w.ready());
    w.open();
    QVERIFY(w.state()->isMasked());
    QObject *bar = w.snackbar();
    QVERIFY(!bar->property("visible").toBool());

    // Started when click() returns, which is after the window has settled; the limits further down
    // count from there, not from the press itself.
    QElapsedTimer sinceCopy;
    w.click("copyButton");
    sinceCopy.start();
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    QVERIFY(data);
    QCOMPARE(data->text(), QStringLiteral("c0rrect-h0rse!"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("c0rrect-h0rse!"));
    // A convention known from KDE's clipboard manager: data marked with this type is to be treated
    // as a secret and kept out of the history.
    QCOMPARE(data->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
    // Copying reveals nothing on screen.
    QCOMPARE(w.text("passwordText"), Bullets);

    // The confirmation, at once: floating teal 700 above the window's bottom edge.
    QVERIFY(bar->property("visible").toBool());
    QCOMPARE(bar->property("text").toString(), QStringLiteral("Password copied to clipboard!"));
    QCOMPARE(bar->property("backgroundColor").value<QColor>(), Theme().teal700());
    QVERIFY(bar->property("floating").toBool());
    QVERIFY(bar->property("radius").toDouble() > 0);
    // Waits for the fade-in to finish. While the bar is partly transparent, its pixels mix with
    // what lies behind and the colour check would fail.
    QTRY_COMPARE(bar->property("opacity").toDouble(), 1.0);
    settle(w.window);
    const double x = bar->property("x").toDouble();
    const double y = bar->property("y").toDouble();
    const double width = bar->property("width").toDouble();
    const double height = bar->property("height").toDouble();
    QVERIFY(x > 0 && x + width < w.window->width());
    QVERIFY(y + height < w.window->height());
    const QImage image = captureWindow(w.window, "password-card-copied");
    // Sampled 8 pixels in from the left edge at half height, away from the rounded corners.
    const QColor middle = image.pixelColor(int(x + 8), int(y + height / 2));
    QVERIFY2(colourDistance(middle, Theme().teal700()) < 24, qPrintable(middle.name()));

    // Shown for one second.
    QTest::qWait(800 - int(sinceCopy.elapsed()));
    // The wait is shortened by the time already spent on the checks above: after 150 ms it lasts
    // 650, so this line runs about 800 ms after the copy, when the bar must still be there.
    QVERIFY(bar->property("visible").toBool());
    QTRY_VERIFY_WITH_TIMEOUT(!bar->property("visible").toBool(), 1500);
    const qint64 shownFor = sinceCopy.elapsed();
    // The upper limit leaves room for the fade-out and for the steps in which the condition above
    // is polled.
    QVERIFY2(shownFor >= 1000 && shownFor <= 1600, qPrintable(QString::number(shownFor)));

    // Revealed, the copy is the same text.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // The clipboard holds "before" again, so the comparison below can pass only through the second
    // copy, made this time from the unmasked card.
    w.click("revealButton");
    w.click("copyButton");
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("c0rrect-h0rse!"));
    QVERIFY(bar->property("visible").toBool());
}

void TestPasswordCard::notesPanelOnlyWithNotes_data()
{
    QTest::addColumn<QString>("notes");
    QTest::newRow("none") << QString();
    QTest::newRow("two lines") << QStringLiteral("PIN 4321\nAsk for Maria");
    // As with the detail rows, blanks count as content and the panel is shown.
    QTest::newRow("blanks") << QStringLiteral("  ");
}

void TestPasswordCard::notesPanelOnlyWithNotes()
{
    QFETCH(QString, notes);

    CardWindow w({entry({{"additionalDetails", notes}})});
    QVERIFY(w.ready());
    w.open();
    const bool hasNotes = !notes.isEmpty();
    QCOMPARE(w.shown("notesPanel"), hasNotes);
    QCOMPARE(w.shown("notesCaption"), hasNotes);
    // Nothing in its place: the buttons follow the password box.
    const double spacing = w.item("cardBody")->property("spacing").toDouble();
    // The item that the buttons must follow: the notes panel if there is one, otherwise the
    // password box, in both cases at the layout's own spacing.
    QQuickItem *above = w.item(hasNotes ? "notesPanel" : "passwordBox");
    QCOMPARE(sceneRect(w.item("editButton")).top(), sceneRect(above).bottom() + spacing);
    // The remaining checks concern the panel's contents and make sense only when it is shown.
    if (!hasNotes)
        return;
    QCOMPARE(w.text("notesCaption"), QStringLiteral("ADDITIONAL NOTES"));
    QCOMPARE(w.text("notesText"), notes);
    QCOMPARE(w.item("notesCaption")->property("color").value<QColor>(), Theme().secondary());
    if (notes.contains(u'\n')) // both lines drawn, one under the other
        QVERIFY(w.item("notesText")->property("lineCount").toInt() == 2);
}

void TestPasswordCard::editAndRemoveEmitOnlyTheirOwnSignal_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("iconFile");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<bool>("isEdit");

    QTest::newRow("Edit") << "editButton"
                          << "Edit"
                          << "filled/edit_note.svg" << Theme().blue700() << true;
    QTest::newRow("Remove") << "removeButton"
                            << "Remove"
                            << "outlined/delete_sweep.svg" << Theme().red700() << false;
}

void TestPasswordCard::editAndRemoveEmitOnlyTheirOwnSignal()
{
    QFETCH(QString, button);
    QFETCH(QString, label);
    QFETCH(QString, iconFile);
    QFETCH(QColor, color);
    QFETCH(bool, isEdit);

    // Both entries keep the same id, so the signals have to be told apart by the card that sends
    // them.
    CardWindow w({entry(), entry({{"siteName", "Bank"}})});
    QVERIFY(w.ready());
    QQuickItem *card = w.card(0);
    // The card's signals are declared in QML and have no C++ member to point to, hence the string
    // form.
    QSignalSpy edits(card, SIGNAL(edit()));
    QSignalSpy removals(card, SIGNAL(deleteRequested()));
    QSignalSpy otherEdits(w.card(1), SIGNAL(edit()));
    QSignalSpy otherRemovals(w.card(1), SIGNAL(deleteRequested()));
    // A spy on a misspelt signal would stay at 0 and let the "nothing emitted" checks pass. The
    // other two spies use the same signals on the same type of card.
    QVERIFY(edits.isValid() && removals.isValid());
    w.open();

    QQuickItem *target = w.item(button.toLatin1().constData());
    QCOMPARE(target->property("text").toString(), label);
    // Shown as given, not in the style's capitals.
    QCOMPARE(QQmlProperty::read(target, QStringLiteral("font.capitalization")).toInt(),
             int(QFont::MixedCase));
    QVERIFY(
        QQmlProperty::read(target, QStringLiteral("icon.source")).toString().endsWith(iconFile));
    QCOMPARE(QQmlProperty::read(target, QStringLiteral("icon.color")).value<QColor>(), color);
    // Right-aligned, Edit before Remove.
    QVERIFY(sceneRect(w.item("editButton")).right() <= sceneRect(w.item("removeButton")).left());
    // The last button may end at most 8 pixels short of the password box's right edge.
    QVERIFY(sceneRect(w.item("removeButton")).right() >
            sceneRect(w.item("passwordBox")).right() - 8);

    // Pressed twice, to show that each press gives exactly one signal: for Edit the counts go from
    // 1 and 0 to 2 and 0.
    for (int press = 1; press <= 2; ++press) {
        w.click(target);
        QCOMPARE(edits.size(), isEdit ? press : 0);
        QCOMPARE(removals.size(), isEdit ? 0 : press);
    }
    QCOMPARE(otherEdits.size() + otherRemovals.size(), 0);
    // Nothing else happens: the card stays open and the entry stays.
    QVERIFY(w.expanded());
    QCOMPARE(w.cards().size(), 2);
    QVERIFY(!w.snackbar()->property("visible").toBool());
}

void TestPasswordCard::changedEntryRedrawsAtOnce()
{
    CardWindow w;
    QVERIFY(w.ready());
    w.open();
    QVERIFY(w.item("otpBadge")->isVisible() == false);

    const QVariantMap changed = entry({{"siteName", "gitlab"},
                                       {"email", "ada@example.com"},
                                       {"siteAddress", ""},
                                       {"nickName", "ada"},
                                       {"password", "n3w-s3cret"},
                                       {"isOtpEnabled", true},
                                       {"additionalDetails", "moved"}});
    // The card is already open, so the new values must reach items that are on screen, not ones
    // built later.
    w.replaceEntry(0, changed);
    QCOMPARE(w.card(0)->property("entry").toMap(), changed);
    // Checked without settling first: the texts follow their bindings as soon as the entry
    // changes.
    QCOMPARE(w.text("cardTitle"), QStringLiteral("gitlab"));
    QCOMPARE(w.text("avatarInitial"), QStringLiteral("G"));
    QCOMPARE(w.text("cardSubtitle"), QStringLiteral("ada@example.com"));
    QVERIFY(w.item("otpBadge")->isVisible());
    // Needed before rows(), which goes by height and position, and these depend on the layout
    // having caught up.
    settle(w.window);
    // The emptied address loses its row, while the phone number, not among the changes, keeps the
    // value from entry().
    QCOMPARE(w.rows(), (QStringList{"User ID: ada", "Phone: +91 9876543210"}));
    QVERIFY(w.shown("notesPanel"));
    QCOMPARE(w.text("notesText"), QStringLiteral("moved"));
    QCOMPARE(w.text("passwordText"), Bullets);
    w.click("revealButton");
    QCOMPARE(w.text("passwordText"), QStringLiteral("n3w-s3cret"));
    w.click("copyButton");
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("n3w-s3cret"));
}

void TestPasswordCard::controlsAreNamedAndTabbedInReadingOrder()
{
    // The second card gives Tab somewhere to go after the first; its header marks the end of the
    // first card's chain.
    CardWindow w({entry({{"additionalDetails", "notes"}}), entry({{"siteName", "Bank"}})});
    QVERIFY(w.ready());
    QAccessible::setActive(true);
    QQuickItem *header = w.item("cardHeader");
    QQuickItem *nextHeader = w.item("cardHeader", 1);

    // Closed, the body is out of the tab chain.
    header->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(w.window, Qt::Key_Tab);
    QCOMPARE(w.window->activeFocusItem(), nextHeader);

    // The header is a button named after the site; pressing it through accessibility opens it.
    QAccessibleInterface *iface = accessible(header);
    QCOMPARE(iface->role(), QAccessible::Button);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("GitHub"));
    // Without an action interface the press below would have nothing to call.
    QVERIFY(iface->actionInterface());
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QTRY_VERIFY(w.expanded());
    settle(w.window);

    const QStringList order{"cardHeader", "revealButton", "copyButton", "editButton",
                            "removeButton"};
    const QStringList names{"GitHub", "Show password", "Copy password", "Edit", "Remove"};
    header->forceActiveFocus(Qt::TabFocusReason);
    // Begins with the header, which already has the focus; four presses of Tab then collect the
    // other four names, so `reached` lines up with `order`.
    QStringList reached{w.window->activeFocusItem()->objectName()};
    for (qsizetype i = 1; i < order.size(); ++i) {
        QTest::keyClick(w.window, Qt::Key_Tab);
        reached << w.window->activeFocusItem()->objectName();
    }
    QCOMPARE(reached, order);
    // The fifth Tab leaves the open card, so no further stop hides between Remove and the next
    // header.
    QTest::keyClick(w.window, Qt::Key_Tab);
    QCOMPARE(w.window->activeFocusItem(), nextHeader);

    // This runs before the presses below, because revealing renames the first button from "Show
    // password" to "Hide password".
    for (qsizetype i = 0; i < order.size(); ++i) {
        QQuickItem *control = w.item(order[i].toLatin1().constData());
        QCOMPARE(accessibleName(control), names[i]);
        QCOMPARE(accessible(control)->role(), QAccessible::Button);
    }

    // Every button works from assistive technology: reveal, copy, then the two requests.
    QSignalSpy edits(w.card(0), SIGNAL(edit()));
    QSignalSpy removals(w.card(0), SIGNAL(deleteRequested()));
    for (const char *name : {"revealButton", "copyButton", "editButton", "removeButton"})
        accessible(w.item(name))
            ->actionInterface()
            ->doAction(QAccessibleActionInterface::pressAction());
    QVERIFY(!w.state()->isMasked());
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("c0rrect-h0rse!"));
    QCOMPARE(edits.size(), 1);
    QCOMPARE(removals.size(), 1);

    // The keyboard closes it again from the header.
    header->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(w.window, Qt::Key_Space);
    QVERIFY(!w.expanded());
}

// The code of RFC 6238's SHA-1 seed, 8 digits, on a clock the test moves: shown only on the open
// card, in groups of three, with the seconds left, and copied as a secret.
void TestPasswordCard::codeOnTheOpenCardFollowsTheClock()
{
    auto clock = std::make_shared<ManualClock>();
    Clock::setInstance(clock);
    // The clock is global to the process, and a failed QVERIFY returns from the function at once;
    // the guard resets the instance on every way out. It is captured nowhere, so `clock` can go in
    // any order.
    const auto restore = qScopeGuard([] { Clock::setInstance(nullptr); });
    // Periods are 30 seconds long and 1111111109 = 30 × 37037036 + 29, so 29 seconds of the
    // current one have passed.
    clock->setWallTime(std::chrono::seconds(1111111109)); // 1 s before the period ends

    CardWindow w({entry(), entry({{"id", "2"}})});
    QVERIFY(w.ready());
    w.setCode(0, "otpauth://totp/GitHub:grace?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"
                 "&issuer=GitHub&digits=8");
    settle(w.window);
    // The card knows that it has a secret while its code is still empty: the code is worked out
    // only once the card is open.
    QVERIFY(w.state()->hasCode());
    // Closed: nothing of it is made, let alone shown.
    QCOMPARE(w.state()->code(), QString());
    QVERIFY(!w.shown("codeBox"));

    w.open();
    QVERIFY(w.shown("codeBox"));
    QCOMPARE(w.text("codeText"), QStringLiteral("070 818 04"));
    QCOMPARE(w.text("codeSeconds"), QStringLiteral("1"));
    // The spoken text carries the grouped code and uses the singular for one second.
    QVERIFY(accessibleTexts(w.window).contains("One-time code: 070 818 04, 1 second left"));

    // Crosses into the next period: 1111111111 is 1 second into it, which gives a new code and
    // leaves 29 seconds.
    clock->advance(std::chrono::seconds(2));
    // Called directly, so that the test does not have to wait for real time to pass before the
    // card looks at the clock again.
    w.state()->refreshCode();
    settle(w.window);
    QCOMPARE(w.text("codeText"), QStringLiteral("140 504 71"));
    QCOMPARE(w.text("codeSeconds"), QStringLiteral("29"));
    captureWindow(w.window, "password-card-code");

    w.click("codeCopyButton");
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    QVERIFY(data);
    // The spaces are for reading only; the copy holds the eight digits alone.
    QCOMPARE(data->text(), QStringLiteral("14050471"));
    QCOMPARE(data->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
    QCOMPARE(w.snackbar()->property("text").toString(),
             QStringLiteral("Code copied to clipboard!"));

    // Closed again, the code is no longer kept; a card without a secret has no code box.
    w.click("cardHeader");
    QCOMPARE(w.state()->code(), QString());
    // setCode was called for row 0 only, so the second card still has the empty code it was given
    // by setEntries.
    w.open(1);
    QVERIFY(!w.shown("codeBox", 1));
}

// Creates the application object before the slots run, which the clipboard and the windows need.
// The moc output is included below because the Q_OBJECT class is defined in this source and not in
// a header.
QTEST_MAIN(TestPasswordCard)
#include "test_password_card.moc"

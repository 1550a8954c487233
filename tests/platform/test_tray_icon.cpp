// The tray icon and its menu as the desktop shows them: a real XEmbed tray (trayer) on the test
// display takes the icon, the menu opens on the icon's other button and its entries are clicked
// through the X server. Without a tray the icon is not available.

#include "platform/widgets_tray_icon.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

namespace {

using Action = TrayIcon::Action;

QIcon testIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(QColor(0x00, 0x96, 0x88));
    return QIcon(pixmap);
}

// A click of `button` (1 left, 3 right) at `at` on the screen, through the X server.
bool clickAt(const QPoint &at, int button)
{
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QString::number(at.x()),
                              QString::number(at.y()), QStringLiteral("click"),
                              QString::number(button)}) == 0;
}

// Keeps a picture of the screen's part `rect` among the test artifacts.
void captureScreen(const QRect &rect, const QString &name)
{
    QString dir = qEnvironmentVariable("OSTREL_TEST_ARTIFACTS");
    if (dir.isEmpty())
        dir = QDir::tempPath() + QStringLiteral("/ostrel-test-artifacts");
    QDir().mkpath(dir);
    const QImage image = QGuiApplication::primaryScreen()
                             ->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height())
                             .toImage();
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// The top-level widget that draws the tray icon: the one shown that is not its menu.
QWidget *trayWindow(const QMenu *menu)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget != menu && widget->isVisible() && widget->windowHandle())
            return widget;
    }
    return nullptr;
}

} // namespace

class TestTrayIcon : public QObject
{
    Q_OBJECT

private:
    QProcess m_tray;

    // A tray on the display, until stopTray().
    void startTray()
    {
        const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
        QVERIFY2(!trayer.isEmpty(),
                 "trayer is not installed (scripts/install-deps.sh installs it)");
        m_tray.start(trayer,
                     {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                      QStringLiteral("right"), QStringLiteral("--widthtype"),
                      QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("120"),
                      QStringLiteral("--heighttype"), QStringLiteral("pixel"),
                      QStringLiteral("--height"), QStringLiteral("32")});
        QVERIFY(m_tray.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(platformTrayAvailable(), 10000);
    }
    void stopTray()
    {
        m_tray.kill();
        m_tray.waitForFinished();
    }

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("The tray here is an X11 one");
        QAccessible::setActive(true);
    }
    void cleanup() { stopTray(); }

    // The menu, the same in every build: Show, Lock, Quit; Lock only while the vault is open,
    // and an entry not enabled does nothing even when chosen.
    void menuEntriesAndWhatTheyDo()
    {
        WidgetsTrayIcon icon(testIcon(), QStringLiteral("Ostrel"));
        QStringList texts;
        for (const TrayIcon::Entry &entry : TrayIcon::entries())
            texts << entry.text;
        QCOMPARE(texts, (QStringList{"Show", "Lock", "Quit"}));

        QSignalSpy triggered(&icon, &TrayIcon::triggered);
        QVERIFY(icon.isEnabled(Action::Show) && icon.isEnabled(Action::Quit));
        QVERIFY(!icon.isEnabled(Action::Lock));
        icon.trigger(Action::Lock);
        QCOMPARE(triggered.count(), 0);
        icon.setLockEnabled(true);
        for (const Action action : {Action::Show, Action::Lock, Action::Quit})
            icon.trigger(action);
        QCOMPARE(triggered.count(), 3);
        QCOMPARE(triggered.at(1).at(0).value<Action>(), Action::Lock);

        // The drawn menu follows, with each entry's text as its accessible name.
        const QList<QAction *> actions = icon.menu()->actions();
        QCOMPARE(actions.size(), 3);
        QVERIFY(actions.at(1)->isEnabled());
        icon.setLockEnabled(false);
        QVERIFY(!actions.at(1)->isEnabled());
        QAccessibleInterface *menu = QAccessible::queryAccessibleInterface(icon.menu());
        QVERIFY(menu);
        QCOMPARE(menu->text(QAccessible::Name), QStringLiteral("Ostrel"));
        QCOMPARE(menu->childCount(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(menu->child(i)->text(QAccessible::Name), texts.at(i));
    }

    void noTrayNoIcon()
    {
        WidgetsTrayIcon icon(testIcon(), QStringLiteral("Ostrel"));
        QVERIFY(!platformTrayAvailable());
        QVERIFY(!icon.isAvailable());
    }

    // In a real tray: the icon takes its place, the other button opens the menu, a click on an
    // entry chooses it (a disabled one is drawn so), and a click on the icon shows the window.
    void inARealTray()
    {
        startTray();
        if (QTest::currentTestFailed())
            return;
        WidgetsTrayIcon icon(testIcon(), QStringLiteral("Ostrel Password Manager Cloud"));
        QVERIFY(icon.isAvailable());
        icon.setLockEnabled(true);
        icon.setShown(true);
        QVERIFY(icon.isShown());
        QTRY_VERIFY_WITH_TIMEOUT(!icon.geometry().isEmpty(), 10000);
        // The icon's own window, embedded in the tray: clicks reach it once it is shown there.
        // Looked up again at each try: Qt makes the window anew when the tray announces itself
        // again, and the first one is then never shown.
        const auto shownInTheTray = [&icon] {
            const QWidget *embedded = trayWindow(icon.menu());
            return embedded && embedded->windowHandle()->isExposed();
        };
        QTRY_VERIFY_WITH_TIMEOUT(shownInTheTray(), 10000);
        const QRect place = icon.geometry();
        QSignalSpy triggered(&icon, &TrayIcon::triggered);

        QVERIFY(clickAt(place.center(), 3));
        QTRY_VERIFY(icon.menu()->isVisible());
        const QRect menu = icon.menu()->geometry();
        QVERIFY(!menu.isEmpty());
        QVERIFY(QTest::qWaitForWindowExposed(icon.menu()->windowHandle()));
        const QRect shot = menu.united(place).adjusted(-24, -8, 24, 24) &
                           QGuiApplication::primaryScreen()->geometry();
        captureScreen(shot, QStringLiteral("tray-menu"));

        QAction *lock = icon.menu()->actions().at(1);
        QVERIFY(clickAt(icon.menu()->mapToGlobal(icon.menu()->actionGeometry(lock).center()), 1));
        QTRY_COMPARE(triggered.count(), 1);
        QCOMPARE(triggered.takeFirst().at(0).value<Action>(), Action::Lock);
        QTRY_VERIFY(!icon.menu()->isVisible());

        // With the vault locked, Lock is drawn disabled; Quit is chosen by its click.
        icon.setLockEnabled(false);
        QVERIFY(clickAt(place.center(), 3));
        QTRY_VERIFY(icon.menu()->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(icon.menu()->windowHandle()));
        QVERIFY(!lock->isEnabled());
        QAction *quit = icon.menu()->actions().at(2);
        QVERIFY(clickAt(icon.menu()->mapToGlobal(icon.menu()->actionGeometry(quit).center()), 1));
        QTRY_COMPARE(triggered.count(), 1);
        QCOMPARE(triggered.takeFirst().at(0).value<Action>(), Action::Quit);
        QTRY_VERIFY(!icon.menu()->isVisible());

        QVERIFY(clickAt(place.center(), 1));
        QTRY_COMPARE(triggered.count(), 1);
        QCOMPARE(triggered.takeFirst().at(0).value<Action>(), Action::Show);
    }
};

QTEST_MAIN(TestTrayIcon)
#include "test_tray_icon.moc"

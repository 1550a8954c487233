/*
 * Loads Main.qml into real windows and checks what they show and where they open. Sign-in comes
 * from one ScriptedAuthClient, installed once and shared by all the windows; the first test leaves
 * its state unknown to see the splash and waiting pages, then settles it to reach the login page.
 * Page values come from the gate, while captured images confirm that the picture follows. The
 * placement rule is tried alone on plain rectangles, then through three windows in a row, linked
 * only by the stored settings.
 */
#include "app/auth_wrapper_state.h"
#include "app/window_placement.h"
#include "firebase/firebase_app.h"
#include "support/qml_modules.h"
#include "support/scripted_auth_client.h"
#include "support/window_capture.h"

#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSettings>
#include <QTest>

// The program's real window: the splash for five seconds, then the gate's pages.
class TestShellWindow : public QObject
{
    Q_OBJECT

private:
    // Not owned: the factory in initTestCase hands the unique_ptr on and keeps this raw pointer so
    // that a test can steer the client later.
    ScriptedAuthClient *auth = nullptr;

private slots:
    void initTestCase()
    {
        // Qt Quick Controls fixes its style when it is first loaded, so this has to come before
        // any engine loads QML.
        QQuickStyle::setStyle(QStringLiteral("Material"));
        FirebaseApp::initializeApp(FirebaseOptions::buildDefaults(), [this](const auto &) {
            auto client = std::make_unique<ScriptedAuthClient>();
            auth = client.get();
            return client;
        });
        QVERIFY(auth);
    }

    // Has to run before the other window test: Qt Test calls slots in declaration order, and after
    // becomeKnown() the shared client is no longer in the unknown state that the waiting page
    // depends on.
    void splashThenWaitingThenLogin()
    {
        // Started before the load, so it never shows less than the splash's real age.
        QElapsedTimer clock;
        clock.start();
        QQmlApplicationEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Ostrel/App/Main.qml")));
        QCOMPARE(engine.rootObjects().size(), 1);
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        QVERIFY(window);
        QCOMPARE(window->title(), QStringLiteral("Ostrel Password Manager Cloud"));
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto *gate = window->findChild<AuthWrapperState *>();
        QVERIFY(gate);
        QCOMPARE(gate->page(), AuthWrapperState::Splash);

        // The content fades in: nearly invisible at first, fully there after 1.5 s.
        auto *splashItem = window->findChild<QQuickItem *>(QStringLiteral("splashScreen"));
        QVERIFY(splashItem);
        const QRect middle(0, window->height() / 4, window->width(), window->height() / 2);
        // A slow start could let the fade run on before the first capture; the baseline is useful
        // only while the content is less than half there.
        QVERIFY(splashItem->property("fade").toReal() < 0.5);
        const double early =
            whiteShare(captureWindow(window, "splash-start", Capture::Now), middle);
        QTRY_COMPARE_WITH_TIMEOUT(splashItem->property("fade").toReal(), 1.0, 3000);
        // The property can reach 1.0 before a frame drawn with that value is on the screen.
        QTest::qWait(100);
        const QImage splash = captureWindow(window, "splash", Capture::Now);
        QVERIFY2(whiteShare(splash, middle) > early + 0.005,
                 qPrintable(QStringLiteral("title did not fade in: %1 -> %2")
                                .arg(early)
                                .arg(whiteShare(splash, middle))));
        // The background is the dark teal gradient, darker at the top left.
        const QColor topLeft = splash.pixelColor(2, 2);
        // Column width - 3 lies two pixels in from the last one, width - 1, just as column 2 lies
        // two in from column 0.
        const QColor bottomRight = splash.pixelColor(splash.width() - 3, splash.height() - 3);
        QVERIFY(topLeft.green() > topLeft.red() && bottomRight.green() > bottomRight.red());
        QVERIFY(topLeft.lightness() < bottomRight.lightness());

        // Five seconds of splash, then the waiting screen until the sign-in state is known.
        QTest::qWait(4600 - int(clock.elapsed()));
        // If loading and fading took 2000 ms, the wait above was 2600 ms. The clock is older than
        // the splash, so at about 4600 ms the splash cannot have had its five seconds yet.
        QCOMPARE(gate->page(), AuthWrapperState::Splash);
        QTRY_COMPARE_WITH_TIMEOUT(gate->page(), AuthWrapperState::Waiting, 2000);
        QVERIFY(clock.elapsed() >= 5000);
        QTest::qWait(300);
        const QImage waiting = captureWindow(window, "waiting", Capture::Now);
        QVERIFY(whiteShare(waiting, middle) < 0.001); // no splash content left

        auth->becomeKnown(std::nullopt);
        QTRY_COMPARE(gate->page(), AuthWrapperState::Login);
        captureWindow(window, "login-place");
    }

    // A saved place is used while some screen shows the window's top edge.
    void placeOnScreens_data()
    {
        QTest::addColumn<QRect>("saved");
        QTest::addColumn<bool>("used");
        QTest::newRow("inside") << QRect(100, 80, 700, 600) << true;
        QTest::newRow("partly off the left edge") << QRect(-500, 80, 700, 600) << true;
        QTest::newRow("on the second screen") << QRect(2000, 100, 700, 600) << true;
        QTest::newRow("top edge above every screen") << QRect(100, -700, 700, 600) << false;
        QTest::newRow("right of every screen") << QRect(4000, 100, 700, 600) << false;
        // The top edge spans x -690 to 9, so 10 pixels of it are on the first screen, too few to
        // count; the row at -500 leaves 200 and is accepted.
        QTest::newRow("only a sliver of the top edge") << QRect(-690, 80, 700, 600) << false;
        QTest::newRow("nothing saved") << QRect() << false;
    }
    void placeOnScreens()
    {
        QFETCH(QRect, saved);
        QFETCH(bool, used);
        const QList<QRect> screens{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
        QCOMPARE(WindowPlacement::onScreens(saved, screens).has_value(), used);
    }

    // The real window: closed at one place, opened there again; a place off every screen is
    // not used.
    void windowOpensWhereItWasClosed()
    {
        QSettings().remove(QStringLiteral("window"));
        const QRect place(120, 90, 720, 640);
        {
            QQmlApplicationEngine engine;
            engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
            engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Ostrel/App/Main.qml")));
            // value(0) gives null for an empty list, where first() would be undefined, so a failed
            // load ends at the check below.
            auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
            QVERIFY(window && QTest::qWaitForWindowExposed(window));
            QCOMPARE(window->size(), QSize(460, 820)); // the first start: the default
            QCOMPARE(window->minimumSize(), QSize(360, 560));
            window->setGeometry(place);
            // The window system may apply the new geometry later; closing before that could store
            // the old one.
            QTRY_COMPARE(window->geometry(), place);
            window->close();
        }
        {
            QQmlApplicationEngine engine;
            engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
            engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Ostrel/App/Main.qml")));
            auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
            QVERIFY(window && QTest::qWaitForWindowExposed(window));
            QTRY_COMPARE(window->geometry(), place);
            window->close();
        }
        // A monitor that is gone: the saved place lies off every screen.
        QSettings().setValue(QStringLiteral("window/geometry"), QRect(-9000, -9000, 720, 640));
        {
            QQmlApplicationEngine engine;
            engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
            engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Ostrel/App/Main.qml")));
            auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
            QVERIFY(window && QTest::qWaitForWindowExposed(window));
            // The stored 720 by 640 is dropped together with its position, so the window is back
            // at its default size.
            QCOMPARE(window->size(), QSize(460, 820));
            QVERIFY(window->screen()->availableGeometry().intersects(window->geometry()));
            window->close();
        }
        QSettings().remove(QStringLiteral("window")); // later windows open as on a first start
    }
};

QTEST_MAIN(TestShellWindow)
#include "test_shell_window.moc"

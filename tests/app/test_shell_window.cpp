#include "app/auth_wrapper_state.h"
#include "firebase/firebase_app.h"
#include "support/qml_modules.h"
#include "support/scripted_auth_client.h"
#include "support/window_capture.h"

#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>

// The program's real window: the splash for five seconds, then the gate's pages.
class TestShellWindow : public QObject
{
    Q_OBJECT

private:
    ScriptedAuthClient *auth = nullptr;

private slots:
    void initTestCase()
    {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        FirebaseApp::initializeApp(FirebaseOptions::buildDefaults(), [this](const auto &) {
            auto client = std::make_unique<ScriptedAuthClient>();
            auth = client.get();
            return client;
        });
        QVERIFY(auth);
    }

    void splashThenWaitingThenLogin()
    {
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
        QVERIFY(splashItem->property("fade").toReal() < 0.5);
        const double early = whiteShare(captureWindow(window, "splash-start"), middle);
        QTRY_COMPARE_WITH_TIMEOUT(splashItem->property("fade").toReal(), 1.0, 3000);
        QTest::qWait(100);
        const QImage splash = captureWindow(window, "splash");
        QVERIFY2(whiteShare(splash, middle) > early + 0.005,
                 qPrintable(QStringLiteral("title did not fade in: %1 -> %2")
                                .arg(early)
                                .arg(whiteShare(splash, middle))));
        // The background is the dark teal gradient, darker at the top left.
        const QColor topLeft = splash.pixelColor(2, 2);
        const QColor bottomRight = splash.pixelColor(splash.width() - 3, splash.height() - 3);
        QVERIFY(topLeft.green() > topLeft.red() && bottomRight.green() > bottomRight.red());
        QVERIFY(topLeft.lightness() < bottomRight.lightness());

        // Five seconds of splash, then the waiting screen until the sign-in state is known.
        QTest::qWait(4600 - int(clock.elapsed()));
        QCOMPARE(gate->page(), AuthWrapperState::Splash);
        QTRY_COMPARE_WITH_TIMEOUT(gate->page(), AuthWrapperState::Waiting, 2000);
        QVERIFY(clock.elapsed() >= 5000);
        QTest::qWait(300);
        const QImage waiting = captureWindow(window, "waiting");
        QVERIFY(whiteShare(waiting, middle) < 0.001); // no splash content left

        auth->becomeKnown(std::nullopt);
        QTRY_COMPARE(gate->page(), AuthWrapperState::Login);
        QTest::qWait(300);
        captureWindow(window, "login-place");
    }
};

QTEST_MAIN(TestShellWindow)
#include "test_shell_window.moc"

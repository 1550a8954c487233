// The account and the local lock as a person meets them: the program's real window, the real
// Authentication client against the Auth emulator, and the real keyring of the test session.

#include "app/auth_wrapper_state.h"
#include "support/auth_emulator_admin.h"
#include "firebase/auth_session.h"
#include "firebase/firebase_app.h"
#include "platform/secure_store.h"
#include "services/master_key_store.h"
#include "support/futures.h"
#include "support/qml_modules.h"
#include "support/scripted_verifier.h"
#include "support/window_capture.h"

#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>

#include <memory>

using Page = AuthWrapperState::Page;

namespace {
constexpr int SplashTimeoutMs = 12000; // the splash's five seconds, with room for a slow start
const QString Email = QStringLiteral("journey@example.com");
const QString Password = QStringLiteral("correct-horse-7");
const QString Master = QStringLiteral("My Master Key");
} // namespace

class TestJourneyWindow : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;
    // No biometric hardware here: the platform's verification says no, and notes each call.
    std::shared_ptr<ScriptedVerifier> verifier = std::make_shared<ScriptedVerifier>();

    // A run of the program: a fresh default application (so the account is restored from the
    // keyring as at a start) and a new window.
    void startProgram()
    {
        engine.reset();
        FirebaseApp::reset();
        FirebaseApp::initializeApp(FirebaseOptions::buildDefaults());
        engine = std::make_unique<QQmlApplicationEngine>();
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Ostrel/App/Main.qml")));
        QVERIFY(!engine->rootObjects().isEmpty());
        window = qobject_cast<QQuickWindow *>(engine->rootObjects().first());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }

    // The shown item named `name`, if any (screens that left may linger while they fade).
    QQuickItem *onScreen(const QString &name) const
    {
        const auto items = window->findChildren<QQuickItem *>(name);
        for (QQuickItem *item : items) {
            if (item->isVisible() && item->opacity() > 0.99 && item->window() == window)
                return item;
        }
        return nullptr;
    }
    bool waitFor(const QString &name, int timeout = 5000)
    {
        return QTest::qWaitFor([&] { return onScreen(name) != nullptr; }, timeout);
    }
    void click(const QString &name)
    {
        QQuickItem *item = onScreen(name);
        QVERIFY2(item, qPrintable(name));
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    }
    void type(const QString &name, const QString &text)
    {
        click(name);
        QQuickItem *item = onScreen(name);
        QTRY_VERIFY(item->hasActiveFocus());
        item->setProperty("text", QString());
        for (const QChar c : text)
            QTest::keyClick(window, c.toLatin1());
        QCOMPARE(item->property("text").toString(), text);
    }
    QString snackbarText(const QString &name) const
    {
        for (QObject *bar : window->findChildren<QObject *>(name)) {
            if (bar->property("opened").toBool())
                return bar->property("text").toString();
        }
        return {};
    }

private slots:
    void initTestCase()
    {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        verifier->canCheck = ScriptedVerifier::Answer::Yes;
        verifier->verified = ScriptedVerifier::Answer::No;
        setPlatformVerifierFactory([this] { return verifier; });
        QVERIFY(AuthEmulatorAdmin(FirebaseOptions::buildDefaults()).clearAccounts());
        // No master password and no account kept from an earlier run.
        const QString session =
            AuthSession::recordKey(FirebaseOptions::buildDefaults().projectId);
        for (QFuture<void> removed : {MasterKeyStore().deleteKey(),
                                      platformSecureStore()->remove(session)}) {
            QVERIFY(completesHere(removed));
            QCOMPARE(failureOf(removed), QString());
        }
    }
    void cleanupTestCase()
    {
        engine.reset();
        FirebaseApp::reset();
    }

    void registerSetUpAndUnlock()
    {
        startProgram();
        QVERIFY2(waitFor("loginScreen", SplashTimeoutMs), "the login screen did not follow the splash");

        // A sign-in with an account that does not exist stays on the login screen.
        type("emailField", Email);
        type("passwordField", Password);
        click("submitButton");
        QTRY_VERIFY_WITH_TIMEOUT(snackbarText("loginErrorSnackbar").startsWith("[auth/"), 10000);
        QVERIFY(onScreen("loginScreen"));
        captureWindow(window, "journey-login-failed");

        // Registering: the gate moves on to the lock screen in setup mode by itself.
        click("modeSwitch");
        QTRY_VERIFY(onScreen("confirmField"));
        type("confirmField", Password);
        click("submitButton");
        QVERIFY2(waitFor("masterLockScreen", 10000), "registering did not lead to the lock screen");
        QCOMPARE(onScreen("masterLockScreen")->property("isSetup").toBool(), true);
        QVERIFY(onScreen("confirmPasswordField"));
        QVERIFY(!onScreen("fingerprintButton"));
        QVERIFY(!onScreen("forgotButton"));
        QVERIFY(verifier->calls().isEmpty()); // setup mode starts no verification
        captureWindow(window, "journey-setup");

        type("masterPasswordField", QStringLiteral("  ") + Master);
        type("confirmPasswordField", Master + QStringLiteral(" "));
        QTest::keyClick(window, Qt::Key_Return); // Enter in the confirmation field
        QVERIFY2(waitFor("homeScreen", 10000), "setting the master password did not go home");
        auto stored = MasterKeyStore().read();
        QVERIFY(completesHere(stored));
        QCOMPARE(::shown(stored.result()), ::shown(Master));
    }

    void restartAsksForTheMasterPassword()
    {
        startProgram();
        QVERIFY2(waitFor("masterLockScreen", SplashTimeoutMs), "no lock screen after restart");
        QCOMPARE(onScreen("masterLockScreen")->property("isSetup").toBool(), false);
        QVERIFY(onScreen("fingerprintButton"));
        QVERIFY(!onScreen("confirmPasswordField"));
        // Unlock mode asks the platform at once, without a press; its "no" shows nothing.
        QTRY_VERIFY(verifier->operations().contains(QStringLiteral("authenticate")));
        QCOMPARE(snackbarText("lockMessage"), QString());
        captureWindow(window, "journey-unlock");

        type("masterPasswordField", QStringLiteral("my master key"));
        click("mainButton");
        QTRY_COMPARE(snackbarText("lockMessage"), QStringLiteral("Access Denied: Incorrect Password"));
        QVERIFY(onScreen("masterLockScreen"));
        captureWindow(window, "journey-unlock-denied");

        type("masterPasswordField", Master + QStringLiteral("  "));
        click("mainButton");
        QVERIFY2(waitFor("homeScreen", 10000), "the right master password did not go home");
        QTRY_VERIFY(!onScreen("masterLockScreen")); // replaced, not covered
    }

    void resetLeadsBackToSetup()
    {
        startProgram();
        QVERIFY(waitFor("masterLockScreen", SplashTimeoutMs));
        type("masterPasswordField", QStringLiteral("typed before"));
        click("forgotButton");
        QVERIFY(waitFor("forgotPasswordScreen"));
        captureWindow(window, "journey-reset");
        click("goBackButton");
        QVERIFY(waitFor("masterLockScreen"));
        QCOMPARE(onScreen("masterPasswordField")->property("text").toString(),
                 QStringLiteral("typed before")); // the lock screen is as it was

        click("forgotButton");
        QVERIFY(waitFor("forgotPasswordScreen"));
        QTest::qWait(500); // the page transition
        click("resetButton");
QVERIFY2(waitFor("loginScreen", 10000), "the reset did not return to the login screen");
        QTRY_COMPARE(snackbarText("appSnackbar"),
                     QStringLiteral("Local Vault Reset. Please Login again."));
        QElapsedTimer shownFor;
        shownFor.start();
        QTest::qWait(300);
        captureWindow(window, "journey-after-reset");
        // Four seconds, then it goes by itself.
        QTRY_VERIFY_WITH_TIMEOUT(snackbarText("appSnackbar").isEmpty(), 8000);
        QVERIFY2(shownFor.elapsed() > 3500, qPrintable(QString::number(shownFor.elapsed())));
        auto stored = MasterKeyStore().read();
        QVERIFY(completesHere(stored));
        QVERIFY(!stored.result().has_value());

        type("emailField", Email);
        type("passwordField", Password);
        click("submitButton");
        QVERIFY2(waitFor("masterLockScreen", 10000), "signing in again did not reach the lock");
        QCOMPARE(onScreen("masterLockScreen")->property("isSetup").toBool(), true);
    }
};

QTEST_MAIN(TestJourneyWindow)
#include "test_journey_window.moc"

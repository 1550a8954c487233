// The program's window with a tray on the desktop (trayer, an XEmbed tray, on the test display):
// closing it leaves the program in the tray when the person chose so, and the vault there still
// locks after the idle time; the tray's menu shows, locks and quits; the settings sheet's rows
// for the tray and for starting with the session. Against the emulators and the session's real
// keyring, with the program's clock moved instead of waiting minutes.

#include "app/system_tray.h"
#include "app/vault_lock.h"
#include "browser_bridge/browser_pairing.h"
#include "core/clock.h"
#include "firebase/auth_client.h"
#include "firebase/firebase_app.h"
#include "services/database_service.h"
#include "services/master_key_store.h"
#include "support/auth_emulator_admin.h"
#include "support/firestore_emulator_admin.h"
#include "support/futures.h"
#include "support/program_window.h"
#include "support/window_capture.h"

#include <QAccessible>
#include <QFile>
#include <QProcess>
#include <QQuickItem>
#include <QQuickStyle>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int SplashTimeoutMs = 12000;
const QString Email = QStringLiteral("tray@example.com");
const QString Password = QStringLiteral("tray-pass-123");
const QString Master = QStringLiteral("tray master key");
const QString KeepInTrayKey = QStringLiteral("desktop/keepInTray");

} // namespace

class TestTrayWindow : public QObject
{
    Q_OBJECT

private:
    ProgramWindow driver;
    QProcess tray;
    QTemporaryDir config;
    std::shared_ptr<ManualClock> clock;

    SystemTray *systemTray() const
    {
        return driver.window->findChild<SystemTray *>(QStringLiteral("systemTray"));
    }
    QObject *appRoot() const
    {
        return driver.window->findChild<QObject *>(QStringLiteral("appRoot"));
    }

    // The program from its start to the open vault, on the test's clock.
    void startAndUnlock()
    {
        driver.startActive(FirebaseOptions::buildDefaults());
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(driver.waitFor("masterLockScreen", SplashTimeoutMs), "no lock screen");
        driver.unlockWith(Master);
    }
    bool locked() const
    {
        return driver.items(QStringLiteral("homeScreen")).isEmpty() &&
               !driver.items(QStringLiteral("masterLockScreen")).isEmpty();
    }

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("The tray here is an X11 one");
        QVERIFY(config.isValid());
        // The autostart entry goes into a folder of the test's own (the settings with it).
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        QQuickStyle::setStyle(QStringLiteral("Material"));
        QAccessible::setActive(true);

        const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
        QVERIFY2(!trayer.isEmpty(),
                 "trayer is not installed (scripts/install-deps.sh installs it)");
        tray.start(trayer, {QStringLiteral("--edge"), QStringLiteral("top"),
                            QStringLiteral("--align"), QStringLiteral("right")});
        QVERIFY(tray.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(platformTrayAvailable(), 10000);

        const FirebaseOptions options = FirebaseOptions::buildDefaults();
        QVERIFY2(AuthEmulatorAdmin(options).clearAccounts(), "no Auth emulator");
        QVERIFY2(FirestoreEmulatorAdmin(options).clearDocuments(), "no Firestore emulator");
        FirebaseApp::initializeApp(options);
        QCOMPARE(outcomeOf(FirebaseApp::instance()->auth()->createUserWithEmailAndPassword(
                     Email, Password)),
                 QString());
        QCOMPARE(outcomeOf(MasterKeyStore().write(Master)), QString());
        FirebaseApp::reset();
    }

    void init()
    {
        clock = std::make_shared<ManualClock>();
        Clock::setInstance(clock);
        QSettings().remove(KeepInTrayKey);
    }
    void cleanup()
    {
        driver.end();
        Clock::setInstance(nullptr);
    }
    void cleanupTestCase()
    {
        tray.kill();
        tray.waitForFinished();
        QAccessible::setActive(false);
    }

    // Kept in the tray: closing hides the window and the program goes on; minutes later the
    // vault locks there as in an open window; Show brings the window back at its lock screen.
    void closeKeepsItInTheTray()
    {
        QSettings().setValue(KeepInTrayKey, true);
        startAndUnlock();
        if (QTest::currentTestFailed())
            return;
        QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
        QVERIFY(!driver.window->close()); // refused: hidden instead
        QVERIFY(!driver.window->isVisible());
        QVERIFY(driver.window->handle()); // hidden, not closed
        QCOMPARE(lastClosed.count(), 0);
        QVERIFY(driver.items(QStringLiteral("homeScreen")).size() == 1);

        auto *lock = qobject_cast<VaultLock *>(appRoot()->property("vaultLock").value<QObject *>());
        QVERIFY(lock);
        clock->advance(std::chrono::minutes(4));
        lock->checkIdle();
        QVERIFY(!locked());
        // The lock's own timer, running while the window is hidden, finds the fifth minute.
        clock->advance(std::chrono::minutes(1));
        QTRY_VERIFY_WITH_TIMEOUT(locked(), 5000);
        QVERIFY(!driver.window->isVisible());

        systemTray()->icon()->trigger(TrayIcon::Action::Show);
        QTRY_VERIFY(driver.window->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(driver.window));
        QVERIFY(driver.waitFor("masterLockScreen"));
    }

    // A browser asking to connect while the window is hidden in the tray brings the window back
    // with the question on it, rather than asking where nobody can see it.
    void pairingQuestionBringsTheWindowBack()
    {
        QSettings().setValue(KeepInTrayKey, true);
        startAndUnlock();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!driver.window->close());
        QVERIFY(!driver.window->isVisible());

        QObject *prompt =
            driver.window->findChild<QObject *>(QStringLiteral("browserPairingDialog"));
        QVERIFY(prompt);
        auto *pairing =
            qobject_cast<BrowserPairing *>(prompt->property("pairing").value<QObject *>());
        QVERIFY(pairing);
        std::optional<bool> answer;
        QVERIFY(pairing->ask(QStringLiteral("Chromium"), QStringLiteral("482 913"),
                             [&answer](bool allowed) { answer = allowed; }));
        QTRY_VERIFY(driver.window->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(driver.window));
        QTRY_VERIFY(prompt->property("opened").toBool());
        QVERIFY(driver.click("pairingDenyButton"));
        QTRY_COMPARE(answer, std::optional<bool>(false));
    }

    // The settings sheet: both rows with their accessible names; the tray's kept, the session's
    // written as the autostart entry and removed.
    void settingsRows()
    {
        startAndUnlock();
        if (QTest::currentTestFailed())
            return;
        QTest::keyClick(driver.window, Qt::Key_Comma, Qt::ControlModifier);
        QVERIFY(driver.waitFor("keepInTraySwitch"));
        QQuickItem *keep = driver.onScreen("keepInTraySwitch");
        QQuickItem *start = driver.onScreen("startWithSessionSwitch");
        QVERIFY(keep && start);
        QCOMPARE(accessibleName(keep),
                 QStringLiteral("Keep running in the tray when the window is closed"));
        QCOMPARE(accessibleName(start), QStringLiteral("Start with the desktop session"));
        QVERIFY(keep->isEnabled());
        QVERIFY(!keep->property("checked").toBool()); // off by default
        QVERIFY(!start->property("checked").toBool());

        const QString entry =
            config.filePath(QStringLiteral("autostart/app.ostrel.password_manager_cloud.desktop"));
        QVERIFY(driver.click(keep));
        QTRY_VERIFY(QSettings().value(KeepInTrayKey).toBool());
        QVERIFY(driver.click(start));
        QTRY_VERIFY(QFile::exists(entry));
        QVERIFY(start->property("checked").toBool());
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(
            file.readAll().contains(QFile::encodeName(QCoreApplication::applicationFilePath())));
        captureWindow(driver.window, QStringLiteral("settings-desktop"));
        QVERIFY(driver.click(start));
        QTRY_VERIFY(!QFile::exists(entry));
        QVERIFY(!start->property("checked").toBool());
    }

    // The tray's Lock works only on an open vault; Quit closes the window for good, also when
    // the setting keeps a close in the tray.
    void trayLockAndQuit()
    {
        QSettings().setValue(KeepInTrayKey, true);
        startAndUnlock();
        if (QTest::currentTestFailed())
            return;
        TrayIcon *icon = systemTray()->icon();
        QVERIFY(icon->isEnabled(TrayIcon::Action::Lock));
        icon->trigger(TrayIcon::Action::Lock);
        QTRY_VERIFY(locked());
        QTRY_VERIFY(!icon->isEnabled(TrayIcon::Action::Lock));

        icon->trigger(TrayIcon::Action::Quit);
        QTRY_VERIFY(!driver.window->isVisible());
        QVERIFY(!driver.window->handle());
    }

    // Without the setting a close ends the window as before, tray or not.
    void closeQuitsWithTheSettingOff()
    {
        startAndUnlock();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(driver.window->close());
        QTRY_VERIFY(!driver.window->isVisible());
        QVERIFY(!driver.window->handle()); // closed: its platform window is gone
    }
};

QTEST_MAIN(TestTrayWindow)
#include "test_tray_window.moc"

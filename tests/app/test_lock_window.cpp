// The vault's lock as a person meets it: the program's real window, an account on the Auth
// emulator with entries on the Firestore emulator, the real keyring of the test session. After
// every lock, nothing of the vault may remain in the window or its accessibility tree.

#include "core/clock.h"
#include "firebase/auth_client.h"
#include "firebase/auth_session.h"
#include "firebase/firebase_app.h"
#include "platform/secure_store.h"
#include "screens/home_screen_state.h"
#include "services/database_service.h"
#include "services/master_key_store.h"
#include "support/auth_emulator_admin.h"
#include "support/firestore_emulator_admin.h"
#include "support/futures.h"
#include "support/keyring_prompts.h"
#include "support/program_window.h"
#include "support/scripted_verifier.h"
#include "support/window_capture.h"

#include <QAccessible>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickStyle>
#include <QSettings>
#include <QTest>

namespace {

constexpr int SplashTimeoutMs = 12000;
const QString Email = QStringLiteral("lock@example.com");
const QString Password = QStringLiteral("lock-pass-123");
const QString Master = QStringLiteral("lock master key");
// Texts of the vault that must not outlive a lock; none of them is in any screen's own text.
const QStringList VaultTexts = {QStringLiteral("Orchard Bank"), QStringLiteral("ada.orchard"),
                                QStringLiteral("pw-orchard-77"), QStringLiteral("Quince Mail"),
                                QStringLiteral("typed-into-the-dialog")};

// The keychain store, with reads of the master password failing while `failing` is set: what a
// dismissed keyring prompt or a store that does not answer does to the gate.
class FlakyStore final : public SecureStore
{
public:
    explicit FlakyStore(std::shared_ptr<SecureStore> real) : m_real(std::move(real)) {}

    QFuture<std::optional<QString>> read(const QString &key) override
    {
        if (failing && key == MasterKeyStore::Key)
            return Async::failed<std::optional<QString>>(
                QStringLiteral("Could not read \"master_key\" from the secure store: the "
                               "unlock prompt was dismissed"));
        return m_real->read(key);
    }
    QFuture<void> write(const QString &key, const QString &value) override
    {
        return m_real->write(key, value);
    }
    QFuture<void> remove(const QString &key) override { return m_real->remove(key); }

    bool failing = false;

private:
    std::shared_ptr<SecureStore> m_real;
};

} // namespace

class TestLockWindow : public QObject
{
    Q_OBJECT

private:
    ProgramWindow driver;
    std::shared_ptr<ScriptedVerifier> verifier = std::make_shared<ScriptedVerifier>();
    std::shared_ptr<FlakyStore> store;
    QString uid;
    QPointer<QObject> vaultModel; // the list model of the vault last opened

    QObject *appRoot() const
    {
        return driver.window->findChild<QObject *>(QStringLiteral("appRoot"));
    }
    QObject *vaultLock() const
    {
        QObject *root = appRoot();
        return root ? root->property("vaultLock").value<QObject *>() : nullptr;
    }
    // The screen stack takes no input while it moves from one screen to the next.
    void waitForTheStack() const
    {
        QObject *stack = appRoot()->property("stack").value<QObject *>();
        QTRY_VERIFY(!stack->property("busy").toBool());
    }

    // The program from its start to the open vault with both entries listed.
    void startAndUnlock()
    {
        driver.startActive(FirebaseOptions::buildDefaults());
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(driver.waitFor("masterLockScreen", SplashTimeoutMs), "no lock screen");
        unlock();
    }

    // The open vault of the run under way, or of a new one.
    bool openVault()
    {
        if (!driver.window || !driver.onScreen("homeScreen"))
            startAndUnlock();
        return !QTest::currentTestFailed() && driver.onScreen("homeScreen");
    }

    void unlock()
    {
        QQuickItem *lock = driver.onScreen("masterLockScreen");
        QVERIFY(lock);
        QCOMPARE(lock->property("isSetup").toBool(), false);
        driver.type("masterPasswordField", Master);
        QTest::keyClick(driver.window, Qt::Key_Return);
        QVERIFY2(driver.waitFor("homeScreen", 10000), "the master password did not open");
        waitForTheStack();
        // The lock screen, with what was typed into it, goes with the unlock: not hidden.
        QTRY_VERIFY(driver.items(QStringLiteral("masterLockScreen")).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(shownCards(), 2, 10000);
        verifier->clearOperations();
        QObject *state = driver.onScreen("homeScreen")->property("homeState").value<QObject *>();
        QVERIFY(state);
        vaultModel = state->property("entries").value<QObject *>();
        QVERIFY(vaultModel);
    }

    int shownCards() const { return int(driver.shownCards().size()); }

    // Every text in the window's items (popups included) and in its accessibility tree that
    // names something of the vault.
    QStringList vaultTextsLeft() const
    {
        QStringList found;
        const auto check = [&found](const QString &text, const char *where) {
            for (const QString &secret : VaultTexts) {
                if (text.contains(secret))
                    found << QString::fromLatin1(where) + ": " + secret;
            }
        };
        for (QQuickItem *item : driver.allItems()) {
            check(item->property("text").toString(), item->metaObject()->className());
            if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item)) {
                check(iface->text(QAccessible::Name), "accessible name");
                check(iface->text(QAccessible::Description), "accessible description");
                check(iface->text(QAccessible::Value), "accessible value");
            }
        }
        return found;
    }

    // After a lock: the lock screen in unlock mode, no home screen, no entry anywhere.
    void expectLocked()
    {
        QVERIFY2(driver.waitFor("masterLockScreen", 5000), "the lock screen did not come");
        waitForTheStack();
        QCOMPARE(driver.onScreen("masterLockScreen")->property("isSetup").toBool(), false);
        QTRY_VERIFY(driver.items(QStringLiteral("homeScreen")).isEmpty());
        QTRY_VERIFY(driver.items(QStringLiteral("entryDialogForm")).isEmpty());
        // The list model of the vault is gone, not only hidden.
        QTRY_VERIFY(vaultModel.isNull());
        QCOMPARE(vaultTextsLeft(), QStringList());
        QCOMPARE(FirebaseApp::instance()->auth()->currentUser().has_value(), true);
        // A vault that locked itself asks nobody for a fingerprint.
        QCOMPARE(verifier->operations().count(QStringLiteral("authenticate")), 0);
    }

private slots:
    void initTestCase()
    {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        QAccessible::setActive(true);
        verifier->canCheck = ScriptedVerifier::Answer::Yes;
        verifier->verified = ScriptedVerifier::Answer::No;
        setPlatformVerifierFactory([this] { return verifier; });
        const FirebaseOptions options = FirebaseOptions::buildDefaults();
        QVERIFY2(AuthEmulatorAdmin(options).clearAccounts(), "no Auth emulator");
        QVERIFY2(FirestoreEmulatorAdmin(options).clearDocuments(), "no Firestore emulator");
        store = std::make_shared<FlakyStore>(platformSecureStore());
        setPlatformSecureStore(store);

        // An account kept in the keyring, a master password and two entries, as after an
        // earlier run.
        FirebaseApp::initializeApp(options);
        QCOMPARE(outcomeOf(FirebaseApp::instance()->auth()->createUserWithEmailAndPassword(
                     Email, Password)),
                 QString());
        uid = FirebaseApp::instance()->auth()->currentUser()->uid;
        QCOMPARE(outcomeOf(MasterKeyStore().write(Master)), QString());
        const DatabaseService database;
        QCOMPARE(outcomeOf(database.saveEntry(PasswordEntry("1700000000001", "Orchard Bank", "",
                                                            "ada@example.com", "", "ada.orchard",
                                                            "pw-orchard-77", false, ""))),
                 QString());
        QCOMPARE(
            outcomeOf(database.saveEntry(PasswordEntry(
                "1700000000002", "Quince Mail", "", "ada@example.com", "", "", "pw-q", false, ""))),
            QString());
        FirebaseApp::reset();
    }

    void cleanup()
    {
        Clock::setInstance(nullptr);
        store->failing = false;
        // A test that failed half way must not leave the session's keyring locked.
        if (KeyringPrompts::isLocked()) {
            KeyringPrompts prompts;
            QVERIFY(prompts.startPrompter());
            QVERIFY(prompts.unlock());
        }
    }

    void cleanupTestCase()
    {
        driver.end();
        setPlatformSecureStore(nullptr);
        QAccessible::setActive(false);
    }

    // The lock button and Ctrl+L, each from the open vault, with a card open and a password
    // shown; then the master password opens the vault again.
    void lockButtonAndShortcut_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("lock button") << false;
        QTest::newRow("Ctrl+L") << true;
    }
    void lockButtonAndShortcut()
    {
        QFETCH(bool, byKey);
        QVERIFY(openVault());
        QVERIFY(driver.onScreen("homeScreen"));
        QQuickItem *button = driver.onScreen("lockVaultButton");
        QVERIFY(button);
        QCOMPARE(accessibleName(button), QStringLiteral("Lock"));
        // A card open with its password shown.
        QVERIFY(driver.click("cardHeader"));
        QVERIFY(driver.waitFor("revealButton"));
        QVERIFY(driver.click("revealButton"));
        QTRY_VERIFY(!vaultTextsLeft().isEmpty());
        QVERIFY(driver.click("copyButton"));
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("pw-orchard-77"));

        if (byKey)
            QTest::keyClick(driver.window, Qt::Key_L, Qt::ControlModifier);
        else
            QVERIFY(driver.click(button));
        expectLocked();
        if (QTest::currentTestFailed())
            return;
        // What we put on the clipboard went with the lock.
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
        captureWindow(driver.window, byKey ? "locked-by-key" : "locked");
        unlock();
    }

    // An entry dialog with typed text goes with the lock, and nothing typed stays.
    void lockWithTheDialogOpen()
    {
        QVERIFY(openVault());
        QVERIFY(driver.click("addEntryButton"));
        QVERIFY(driver.waitFor("entryDialogForm"));
        QTRY_VERIFY(driver.onScreen("siteNameInputEditor") &&
                    driver.onScreen("siteNameInputEditor")->hasActiveFocus());
        driver.typeText(QStringLiteral("typed-into-the-dialog"));
        QTest::keyClick(driver.window, Qt::Key_L, Qt::ControlModifier);
        expectLocked();
        if (QTest::currentTestFailed())
            return;
        unlock();
    }

    // Minutes without input lock the vault; input starts the count again. The program's clock
    // is moved instead of waited for.
    void idleLocks()
    {
        auto clock = std::make_shared<ManualClock>();
        Clock::setInstance(clock);
        driver.end();
        startAndUnlock(); // armed on the test's clock
        if (QTest::currentTestFailed())
            return;
        QObject *lock = vaultLock();
        QVERIFY(lock);
        QCOMPARE(lock->property("idleMinutes").toInt(), 5); // the default

        clock->advance(std::chrono::minutes(4));
        QTest::qWait(1500); // a check or more
        QVERIFY(driver.onScreen("homeScreen"));
        // A key press is input: five more minutes from now.
        QTest::keyClick(driver.window, Qt::Key_Shift);
        clock->advance(std::chrono::minutes(4));
        QTest::qWait(1500);
        QVERIFY(driver.onScreen("homeScreen"));
        clock->advance(std::chrono::minutes(1));
        expectLocked();
        if (QTest::currentTestFailed())
            return;
        unlock();
    }

    // The desktop session locks: the screen saver says so on the session bus. The same signal
    // with the setting off changes nothing.
    void sessionLockLocks()
    {
        QVERIFY(openVault());
        QDBusConnection screenSaver = QDBusConnection::connectToBus(
            QDBusConnection::SessionBus, QStringLiteral("test-screensaver"));
        QVERIFY(screenSaver.isConnected());
        const auto activeChanged = [&screenSaver] {
            QDBusMessage signal = QDBusMessage::createSignal(
                QStringLiteral("/org/freedesktop/ScreenSaver"),
                QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"));
            signal << true;
            return screenSaver.send(signal);
        };

        vaultLock()->setProperty("lockOnSessionLock", false);
        QVERIFY(activeChanged());
        QTest::qWait(500);
        QVERIFY(driver.onScreen("homeScreen"));

        vaultLock()->setProperty("lockOnSessionLock", true);
        QVERIFY(activeChanged());
        expectLocked();
        QDBusConnection::disconnectFromBus(QStringLiteral("test-screensaver"));
        if (QTest::currentTestFailed())
            return;
        unlock();
    }

    // Every shortcut of the vault, by key presses in the window.
    void keyboardFirst()
    {
        QVERIFY(openVault());
        QQuickWindow *window = driver.window;
        QQuickItem *search = driver.onScreen("searchField");
        QVERIFY(search);

        // Ctrl+F and F3 give the search the keyboard; Escape empties it.
        for (const auto &[key, modifiers] :
             {std::pair{Qt::Key_F, Qt::ControlModifier}, std::pair{Qt::Key_F3, Qt::NoModifier}}) {
            window->contentItem()->forceActiveFocus();
            QTest::keyClick(window, key, modifiers);
            QTRY_VERIFY(search->hasActiveFocus());
        }
        // A result that comes while the person types leaves the keyboard in the search.
        QTest::keyClick(window, Qt::Key_Q);
        QTRY_COMPARE(shownCards(), 1);
        QVERIFY(search->hasActiveFocus());
        driver.typeText(QStringLiteral("uince"));
        QTRY_COMPARE(shownCards(), 1);
        QTest::keyClick(window, Qt::Key_Escape);
        QCOMPARE(search->property("text").toString(), QString());
        QTRY_COMPARE(shownCards(), 2);

        // Down from the search to the first card, down again to the second; Enter opens it,
        // Ctrl+C copies its password, Ctrl+B its e-mail; Up twice is back in the search.
        QTest::keyClick(window, Qt::Key_Down);
        QTest::keyClick(window, Qt::Key_Down);
        QQuickItem *focused = window->activeFocusItem();
        QVERIFY(focused && focused->objectName() == QLatin1String("cardHeader"));
        QQuickItem *card = focused;
        while (card && card->objectName() != QLatin1String("passwordCard"))
            card = card->parentItem();
        QVERIFY(card);
        const QString site = card->property("entry").toMap().value("siteName").toString();
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_VERIFY(card->property("expanded").toBool());
        QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), site == QLatin1String("Orchard Bank")
                                                               ? QStringLiteral("pw-orchard-77")
                                                               : QStringLiteral("pw-q"));
        QTest::keyClick(window, Qt::Key_B, Qt::ControlModifier);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("ada@example.com"));
        QTest::keyClick(window, Qt::Key_Up);
        QTest::keyClick(window, Qt::Key_Up);
        QTRY_VERIFY(search->hasActiveFocus());

        // Ctrl+N: the entry dialog, its first field ready; Escape closes it.
        QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
        QVERIFY(driver.waitFor("entryDialogForm"));
        QTRY_VERIFY(driver.onScreen("siteNameInputEditor")->hasActiveFocus());
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(driver.items(QStringLiteral("entryDialogForm")).isEmpty());

        // Ctrl+/ lists the shortcuts; Ctrl+, opens the settings, whose choice is kept.
        QTest::keyClick(window, Qt::Key_Slash, Qt::ControlModifier);
        QVERIFY(driver.waitFor("shortcutsList"));
        captureWindow(window, "shortcuts");
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(driver.items(QStringLiteral("shortcutsList")).isEmpty());
        QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
        QVERIFY(driver.waitFor("autoLockBox"));
        captureWindow(window, "settings");
        QQuickItem *box = driver.onScreen("autoLockBox");
        box->forceActiveFocus();
        QTest::keyClick(window, Qt::Key_Up); // 5 minutes to 1 minute
        QTRY_COMPARE(vaultLock()->property("idleMinutes").toInt(), 1);
        QCOMPARE(QSettings().value("lock/autoLockMinutes").toInt(), 1);
        QTest::keyClick(window, Qt::Key_Down);
        QTRY_COMPARE(vaultLock()->property("idleMinutes").toInt(), 5);
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(driver.items(QStringLiteral("autoLockBox")).isEmpty());

        // Ctrl+Q: nothing waits for the cloud, so the window closes at once.
        QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
        QTRY_VERIFY(!window->isVisible());
        driver.end();
    }

    // A master password that cannot be read never opens the setup: the failure, Try Again,
    // and the way back to the login screen.
    void unreadableStoreFailsClosed()
    {
        store->failing = true;
        driver.start(FirebaseOptions::buildDefaults());
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(driver.waitFor("keyStoreFailureScreen", SplashTimeoutMs), "no failure screen");
        QVERIFY(!driver.onScreen("masterLockScreen"));
        QVERIFY(driver.onScreen("keyStoreFailureMessage")
                    ->property("text")
                    .toString()
                    .contains(u"unlock prompt was dismissed"));
        captureWindow(driver.window, "key-store-failure");
        // Still failing: the same screen again.
        QVERIFY(driver.click("tryAgainButton"));
        QVERIFY(driver.waitFor("keyStoreFailureScreen"));
        QVERIFY(!driver.onScreen("masterLockScreen"));

        store->failing = false;
        QVERIFY(driver.click("tryAgainButton"));
        QVERIFY(driver.waitFor("masterLockScreen"));
        QCOMPARE(driver.onScreen("masterLockScreen")->property("isSetup").toBool(), false);
        // The stored master password is the one set before: nothing replaced it.
        auto read = MasterKeyStore().read();
        QVERIFY(completesHere(read));
        QCOMPARE(shown(read.result()), shown(Master));

        store->failing = true;
        driver.end();
        driver.start(FirebaseOptions::buildDefaults());
        QVERIFY(driver.waitFor("keyStoreFailureScreen", SplashTimeoutMs));
        QVERIFY(driver.click("signOutButton"));
        QVERIFY2(driver.waitFor("loginScreen", 5000), "signing out did not reach the login");
        store->failing = false;
    }
    // For real: the session's keyring locked and its unlock prompt dismissed (Escape in the
    // real prompter) reads as if nothing were stored. Signing in must then show the failure,
    // never the setup that would replace the master password; answering the prompt after Try
    // Again brings the lock screen in unlock mode.
    void lockedKeyringWithItsPromptDismissed()
    {
        const QString missing = KeyringPrompts::missing();
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        driver.end();
        KeyringPrompts prompts;
        QVERIFY(prompts.startPrompter());
        QVERIFY(KeyringPrompts::lock());
        const auto dismissUntilShown = [&](const char *screen) {
            return QTest::qWaitFor(
                [&] {
                    if (!KeyringPrompts::promptWindow().isEmpty())
                        KeyringPrompts::dismiss();
                    return driver.onScreen(screen) || driver.onScreen("masterLockScreen");
                },
                30000);
        };

        driver.start(FirebaseOptions::buildDefaults());
        if (QTest::currentTestFailed())
            return;
        // The kept session cannot be read either: the login screen.
        QVERIFY2(dismissUntilShown("loginScreen"), "no login screen");
        QVERIFY(driver.onScreen("loginScreen"));
        driver.type("emailField", Email);
        driver.type("passwordField", Password);
        QVERIFY(driver.click("submitButton"));
        QVERIFY2(dismissUntilShown("keyStoreFailureScreen"), "neither failure nor lock screen");
        QVERIFY2(!driver.onScreen("masterLockScreen"), "a dismissed prompt opened the lock screen");
        QVERIFY(driver.onScreen("keyStoreFailureScreen"));
        QVERIFY(KeyringPrompts::isLocked());
        captureWindow(driver.window, "keyring-locked");

        QVERIFY(driver.click("tryAgainButton"));
        QVERIFY2(prompts.waitForPrompt(), "Try Again did not ask the keyring");
        QVERIFY(KeyringPrompts::answer());
        QVERIFY2(driver.waitFor("masterLockScreen", 15000), "no lock screen after unlocking");
        QVERIFY(!KeyringPrompts::isLocked());
        unlock();
    }

    // The account signed out elsewhere (disabled; its next refresh refused) while the vault is
    // open: back to the login screen.
    void signedOutElsewhere()
    {
        QVERIFY(openVault());
        QVERIFY(driver.click("cardHeader"));
        QVERIFY(driver.waitFor("copyButton"));
        QVERIFY(driver.click("copyButton"));
        QTRY_VERIFY(!QGuiApplication::clipboard()->text().isEmpty());
        const FirebaseOptions options = FirebaseOptions::buildDefaults();
        QVERIFY(AuthEmulatorAdmin(options).disableAccount(uid));
        QVERIFY(!outcomeOf(FirebaseApp::instance()->auth()->getIdToken(true).then([](QString) {
                 })).isEmpty());
        QVERIFY2(driver.waitFor("loginScreen", SplashTimeoutMs), "the vault stayed open");
        QTRY_VERIFY(driver.items(QStringLiteral("homeScreen")).isEmpty());
        QCOMPARE(vaultTextsLeft(), QStringList());
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
        QVERIFY(AuthEmulatorAdmin(options).enableAccount(uid));
    }
};

QTEST_MAIN(TestLockWindow)
#include "test_lock_window.moc"

// The account and the local lock as a person meets them: the program's real window, the real
// Authentication client against the Auth emulator, and the real keyring of the test session.

#include "app/auth_wrapper_state.h"
#include "firebase/auth_session.h"
#include "firebase/firebase_app.h"
#include "platform/secure_store.h"
#include "services/breach_check.h"
#include "services/master_key_store.h"
#include "support/auth_emulator_admin.h"
#include "support/futures.h"
#include "support/program_window.h"
#include "support/qml_modules.h"
#include "support/range_stand_in.h"
#include "support/scripted_verifier.h"
#include "support/window_capture.h"
#include "support/window_driver.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSettings>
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
    ProgramWindow driver;
    QQuickWindow *window = nullptr;
    // No biometric hardware here: the platform's verification says no, and notes each call.
    std::shared_ptr<ScriptedVerifier> verifier = std::make_shared<ScriptedVerifier>();
    // Where the breach check would go: with the setting off (as it ships), nothing may reach it.
    RangeStandIn breachService;

    // A run of the program: a fresh default application (so the account is restored from the
    // keyring as at a start) and a new window.
    void startProgram()
    {
        driver.start(FirebaseOptions::buildDefaults());
        window = driver.window;
    }

    QQuickItem *onScreen(const QString &name, QQuickItem *within = nullptr) const
    {
        return driver.onScreen(name, within);
    }
    bool waitFor(const QString &name, int timeout = 5000) { return driver.waitFor(name, timeout); }
    void click(const QString &name, QQuickItem *within = nullptr)
    {
        QVERIFY2(driver.click(name, within), qPrintable(name));
    }
    void type(const QString &name, const QString &text) { driver.type(name, text); }
    QQuickItem *card(const QString &siteName) const { return driver.card(siteName); }
    QStringList cards() const { return driver.cards(); }
    QQuickItem *dialog() const { return onScreen(QStringLiteral("entryDialogForm")); }
    // Scrolls the vault list until the item named `name` in `within` is clear of the floating
    // button and the window's lower edge, as a person scrolls before pressing.
    void scrollTo(const QString &name, QQuickItem *within)
    {
        QQuickItem *list = onScreen(QStringLiteral("vaultList"));
        QQuickItem *item = onScreen(name, within);
        QVERIFY(list && item);
        const qreal bottom = item->mapToScene(QPointF(0, item->height())).y();
        const qreal limit = window->height() - 120;
        if (bottom > limit)
            list->setProperty("contentY", list->property("contentY").toReal() + bottom - limit);
        driver.settle();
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
        QVERIFY(breachService.listen());
        BreachCheck::setDefaultRangeUrl(breachService.url());
        QSettings().remove(QStringLiteral("health/breachCheck"));
        QVERIFY(AuthEmulatorAdmin(FirebaseOptions::buildDefaults()).clearAccounts());
        // No master password and no account kept from an earlier run.
        const QString session = AuthSession::recordKey(FirebaseOptions::buildDefaults().projectId);
        for (QFuture<void> removed :
             {MasterKeyStore().deleteKey(), platformSecureStore()->remove(session)}) {
            QVERIFY(completesHere(removed));
            QCOMPARE(failureOf(removed), QString());
        }
    }
    void cleanupTestCase() { driver.end(); }

    void registerSetUpAndUnlock()
    {
        startProgram();
        QVERIFY2(waitFor("loginScreen", SplashTimeoutMs),
                 "the login screen did not follow the splash");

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
        QTRY_COMPARE(snackbarText("lockMessage"),
                     QStringLiteral("Access Denied: Incorrect Password"));
        QVERIFY(onScreen("masterLockScreen"));
        captureWindow(window, "journey-unlock-denied");

        type("masterPasswordField", Master + QStringLiteral("  "));
        click("mainButton");
        QVERIFY2(waitFor("homeScreen", 10000), "the right master password did not go home");
        QTRY_VERIFY(!onScreen("masterLockScreen")); // replaced, not covered
    }

    // At home after the unlock: add, read, edit, search, copy and remove entries, then log out
    // and come back in through the sign-in and the lock.
    void workInTheVaultThenLogOut()
    {
        QVERIFY(waitFor("homeScreen"));
        QVERIFY(waitFor("emptyVault", 10000));
        captureWindow(window, "journey-home-empty");

        // A new entry through the dialog, typed as a person would.
        click("addEntryButton");
        QVERIFY(waitFor("entryDialogForm"));
        type("siteNameInputEditor", "GitHub");
        type("emailInputEditor", " ada@example.com ");
        type("numberInputEditor", "98765 43210");
        type("passwordField", "Tr0ub4dor&3 ");
        type("detailsInputEditor", "codes in the safe");
        captureWindow(window, "journey-dialog-add");
        click("lockButton");
        QTRY_VERIFY(!dialog());
        QTRY_VERIFY_WITH_TIMEOUT(card("GitHub"), 10000);
        // A dictionary word in leet: marked weak once the vault's health is known.
        QTRY_VERIFY(onScreen("weakMark", card("GitHub")));

        // Its card: details, the password masked, revealed, copied.
        QQuickItem *github = card("GitHub");
        click("cardHeader", github);
        QVERIFY(driver.waitFor("passwordBox", 5000, github));
        QStringList rows;
        for (QQuickItem *row : driver.items("detailRow", github)) {
            if (row->isVisible())
                rows << accessibleName(row);
        }
        QVERIFY2(rows.contains("Phone: +91 98765 43210"), qPrintable(rows.join(" | ")));
        QCOMPARE(onScreen("passwordText", github)->property("text").toString(),
                 QString(12, QChar(0x2022)));
        click("copyButton", github);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Tr0ub4dor&3 "));
        auto *copied = github->property("copySnackbar").value<QObject *>();
        QTRY_VERIFY(copied->property("opened").toBool());
        QCOMPARE(copied->property("text").toString(),
                 QStringLiteral("Password copied to clipboard!"));
        // Gone after its second, before anything else is pressed: it covers the lower edge.
        QTRY_VERIFY_WITH_TIMEOUT(!copied->property("visible").toBool(), 3000);
        click("revealButton", github);
        QTRY_COMPARE(onScreen("passwordText", github)->property("text").toString(),
                     QStringLiteral("Tr0ub4dor&3 "));
        captureWindow(window, "journey-card-open");

        // Edit keeps the document: the card changes, no second entry appears.
        scrollTo("editButton", github);
        click("editButton", github);
        QVERIFY(waitFor("entryDialogForm"));
        QCOMPARE(onScreen("numberInputEditor")->property("text").toString(),
                 QStringLiteral("98765 43210"));
        type("siteNameInputEditor", "GitHub Work");
        captureWindow(window, "journey-dialog-edit");
        click("lockButton");
        QTRY_VERIFY(!dialog());
        QTRY_COMPARE_WITH_TIMEOUT(cards(), QStringList{"GitHub Work"}, 10000);

        // A second entry with a generated password.
        click("addEntryButton");
        QVERIFY(waitFor("entryDialogForm"));
        type("siteNameInputEditor", "Bank");
        type("emailInputEditor", "ada@bank.example");
        click("generateButton");
        QCOMPARE(onScreen("passwordField")->property("text").toString().size(), 16);
        click("lockButton");
        QTRY_VERIFY(!dialog());
        QTRY_COMPARE_WITH_TIMEOUT(cards(), (QStringList{"GitHub Work", "Bank"}), 10000);

        // Search by site name, in capitals.
        type("searchField", "WORK");
        QTRY_COMPARE(onScreen("homeTitle")->property("text").toString(),
                     QStringLiteral("Searching..."));
        QTRY_COMPARE(cards(), QStringList{"GitHub Work"});
        captureWindow(window, "journey-search");
        type("searchField", "");
        QTRY_COMPARE(cards(), (QStringList{"GitHub Work", "Bank"}));

        // Remove, without a question.
        QQuickItem *work = card("GitHub Work");
        if (!onScreen("removeButton", work))
            click("cardHeader", work);
        scrollTo("removeButton", work);
        click("removeButton", work);
        QTRY_COMPARE_WITH_TIMEOUT(cards(), QStringList{"Bank"}, 10000);
        captureWindow(window, "journey-home-entries");

        // Log out: a new root with the splash at once, then the login screen.
        click("logoutButton");
        QVERIFY(waitFor("splashScreen", 3000));
        QVERIFY2(waitFor("loginScreen", SplashTimeoutMs), "no login screen after logging out");
        type("emailField", Email);
        type("passwordField", Password);
        click("submitButton");
        QVERIFY2(waitFor("masterLockScreen", 10000), "signing in did not reach the lock");
        QCOMPARE(onScreen("masterLockScreen")->property("isSetup").toBool(), false);
        type("masterPasswordField", Master);
        click("mainButton");
        QVERIFY2(waitFor("homeScreen", 10000), "the master password did not open the vault");
        QTRY_COMPARE_WITH_TIMEOUT(cards(), QStringList{"Bank"}, 10000);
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
        QVERIFY(driver.waitForTheStack()); // a press during the transition goes nowhere
        QCOMPARE(onScreen("masterPasswordField")->property("text").toString(),
                 QStringLiteral("typed before")); // the lock screen is as it was

        click("forgotButton");
        QVERIFY(waitFor("forgotPasswordScreen"));
        QVERIFY(driver.waitForTheStack());
        click("resetButton");
        QVERIFY2(waitFor("loginScreen", 10000), "the reset did not return to the login screen");
        QTRY_COMPARE(snackbarText("appSnackbar"),
                     QStringLiteral("Local Vault Reset. Please Login again."));
        QElapsedTimer shownFor;
        shownFor.start();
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

    // With the breach check off, the whole journey sent nothing its way.
    void breachServiceHeardNothing()
    {
        QVERIFY(!QSettings().value(QStringLiteral("health/breachCheck")).toBool());
        QCOMPARE(breachService.connections(), 0);
        QVERIFY(breachService.requests.isEmpty());
    }
};

QTEST_MAIN(TestJourneyWindow)
#include "test_journey_window.moc"

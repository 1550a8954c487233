// The home screen in a real window, on a screen stack as the program has it, over the default
// application's real clients against the Auth and Firestore emulators with a real account.

#include "firebase/auth_client.h"
#include "firebase/auth_rest_client.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore/firestore.h"
#include "firebase/firestore/scheduler.h"
#include "firebase/firestore/tcp_proxy.h"
#include "screens/home_screen_state.h"
#include "services/breach_check.h"
#include "services/database_service.h"
#include "session/vault_session.h"
#include "support/auth_emulator_admin.h"
#include "support/firestore_emulator_admin.h"
#include "support/fresh_app.h"
#include "support/futures.h"
#include "support/material_window.h"
#include "support/qml_modules.h"
#include "support/range_stand_in.h"
#include "support/scripted_secure_store.h"
#include "support/vault_fixture.h"
#include "support/window_capture.h"
#include "support/window_driver.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

namespace {

// Drives the home screen in a window and checks both what it shows and what reaches the emulators.
// init() gives each test a new application and signs an account up; stored entries go in through
// save(), and building a HomeWindow then loads the screen and finds its state object. Tests of a
// lost connection first replace the application with one behind a TcpProxy, and tests of refusals
// with one over a MisroutedAuthClient. Results arrive through the event loop, so an action is
// followed by a waiting check before anything is read that depends on it.
const QString HarnessContent = HomeScreenComponent + QStringLiteral(R"(
    StackView {
        objectName: "stack"
        anchors.fill: parent
        initialItem: homeComponent
    }
)");

PasswordEntry entry(const QString &id, const QString &siteName, const QString &email = {})
{
    return PasswordEntry(id, siteName, "https://" + id + ".example", email, "", "", "pw-" + id,
                         false, "");
}

// The real Authentication client, but the account it names may be another than the one its
// tokens are for: the rules then refuse the vault's query, as they refuse any foreign vault.
class MisroutedAuthClient final : public AuthClient
{
public:
    explicit MisroutedAuthClient(const FirebaseOptions &options) : m_real(createAuthClient(options))
    {
        // Signals are passed on from the real client, so listeners connected to this object hear
        // its sign-ins and sign-outs as their own.
        connect(m_real.get(), &AuthClient::stateKnown, this, &AuthClient::stateKnown);
        connect(m_real.get(), &AuthClient::authStateChanged, this, &AuthClient::authStateChanged);
    }
    AuthState currentUser() const override
    {
        // Only the uid is replaced, and only while somebody is signed in: a signed-out state
        // passes through as it is, so shownUid cannot make up an account.
        AuthState user = m_real->currentUser();
        if (user && !shownUid.isEmpty())
            user->uid = shownUid;
        return user;
    }
    bool isStateKnown() const override { return m_real->isStateKnown(); }
    QFuture<void> signInWithEmailAndPassword(const QString &email, const QString &password) override
    {
        return m_real->signInWithEmailAndPassword(email, password);
    }
    QFuture<void> createUserWithEmailAndPassword(const QString &email,
                                                 const QString &password) override
    {
        return m_real->createUserWithEmailAndPassword(email, password);
    }
    QFuture<void> signOut() override { return m_real->signOut(); }
    QFuture<QString> getIdToken(bool forceRefresh) override
    {
        // The token stays the real account's whatever shownUid says. That difference between token
        // and named account is what makes the rules refuse.
        return m_real->getIdToken(forceRefresh);
    }

    // Read at each currentUser() call, so a test can change it while the application runs. Setting
    // it emits no signal: work already under way goes on, and what asks for the account afterwards
    // sees the new uid.
    QString shownUid; // empty: the account's own

private:
    std::unique_ptr<AuthClient> m_real;
};

// The home screen in its own window.
class HomeWindow : public WindowDriver
{
public:
    // Each step depends on the one before: one root object, then the screen in it, then its state.
    // If the QML does not load, `home` and `state` stay null and ready() returns false, so a test
    // must check ready() before it uses them.
    HomeWindow()
    {
        m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_engine.loadData(materialWindow(HomeScreenImports, HarnessContent));
        if (m_engine.rootObjects().size() == 1)
            window = qobject_cast<QQuickWindow *>(m_engine.rootObjects().first());
        if (window)
            home = window->findChild<QQuickItem *>(QStringLiteral("homeScreen"));
        if (home)
            state = home->findChild<HomeScreenState *>();
    }
    bool ready() const { return home && state && QTest::qWaitForWindowExposed(window); }
    // True as soon as the state is anything but Loading, within the operation timeout. A failed
    // query ends the wait as well, so this does not say that entries are there; the tests check
    // the cards or the empty view after it.
    bool listed() const
    {
        return QTest::qWaitFor(
            [&] { return state->listState() != HomeScreenState::ListState::Loading; },
            OperationTimeoutMs);
    }
    QString text(const QString &name) const
    {
        QQuickItem *item = onScreen(name);
        // The placeholder keeps an item that is absent apart from one whose text is empty, and it
        // appears in the output of a failed comparison.
        return item ? item->property("text").toString() : QStringLiteral("<not shown>");
    }
    // The texts of the health marks shown on that card.
    QStringList marks(const QString &siteName) const
    {
        // The texts come in a fixed order, breach, weak, reused, and expected lists must follow
        // it, as in {"Found in 1 breach", "Reused in 2 entries"}. A card that is not shown gives
        // an empty list, the same as a card without marks, so a test that expects no marks has to
        // make sure of the card first.
        QStringList texts;
        if (QQuickItem *shown = card(siteName)) {
            for (const QString name : {"breachMark", "weakMark", "reusedMark"}) {
                if (QQuickItem *mark = onScreen(name, shown))
                    texts << accessibleName(mark);
            }
        }
        return texts;
    }
    // The entry dialog while it is shown, its closing fade included.
    QObject *openDialog() const
    {
        // A dialog object may exist without being visible, so finding one by name is not enough:
        // the first visible one is returned, and null means that none is open.
        for (QObject *dialog : window->findChildren<QObject *>(QStringLiteral("entryDialog"))) {
            if (dialog->property("visible").toBool())
                return dialog;
        }
        return nullptr;
    }
    void search(const QString &text) const
    {
        // The click gives the field the focus that the key presses need. Selecting all and
        // deleting replaces an earlier search instead of adding to it, so search("") clears the
        // field.
        click(QStringLiteral("searchField"));
        QTest::keySequence(window, QKeySequence::SelectAll);
        QTest::keyClick(window, Qt::Key_Backspace);
        typeText(text);
    }

    // Both pointers belong to the object tree that m_engine loaded, so they are valid only while
    // this HomeWindow lives.
    QQuickItem *home = nullptr;
    HomeScreenState *state = nullptr;

private:
    QQmlApplicationEngine m_engine;
};

} // namespace

class TestHomeScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void emptyVaultShowsItsViewAndTheAccount();
    void slowFirstResultSaysItIsStillWaitingAndWhy();
    void offlineChipAndChangesWaiting();
    void searchFiltersTheCardsAsTyped();
    void healthMarksAndTheFilterWithTheSearch();
    void breachMarksWithTheSettingOn();
    void breachCheckFailureIsAQuietNote();
    void breachCheckSettingIsOffUntilTurnedOn();
    void unreadableDocumentIsNotedAboveTheList();
    void refusedQueryIsToldAndTriedAgain();
    void refusedChangesAreTold();
    void buttonOpensTheDialogAndOutsideClickCloses();
    void cardButtonsEditAndRemove();
    void removalsAreUndoneAndTheTrashGivesBack();
    void changedPasswordIsInTheCardsHistory();
    void anotherDevicesChangeIsKeptBesideAnOfflineEdit();
    void bannerCollapsesUnderThePinnedBar();
    void wideWindowKeepsAReadableWidth();
    void controlsAreNamedAndReachable();
    void logoutIsToldOnceSignedOut();
    void failedLogoutIsToldAndTheHomeScreenStays();

private:
    // A new default application over a MisroutedAuthClient, signed in to the test's account.
    MisroutedAuthClient *restartMisrouted();
    // A new default application whose client reaches Firestore through `proxy`, Zoe signed in.
    void restartThrough(const TcpProxy &proxy);
    bool save(const QList<PasswordEntry> &entries);

    // Declared before the two administrators because members are initialised in this order and
    // both are built from these options.
    const FirebaseOptions m_options = FirebaseOptions::buildDefaults();
    AuthEmulatorAdmin m_accounts{m_options};
    FirestoreEmulatorAdmin m_documents{m_options};
};

void TestHomeScreen::initTestCase()
{
    // The style has to be chosen before the first QML with Qt Quick Controls is loaded; later
    // calls have no effect.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // Asked first, so that nothing is cleared or signed up unless the build points at emulators. A
    // failure in this slot keeps the tests from running.
    QVERIFY2(m_options.usesEmulators(), "build with OSTREL_EMULATOR_HOST set");
    QVERIFY2(m_accounts.clearAccounts(), "no Auth emulator at this build's port; start it first");
    QVERIFY2(m_documents.clearDocuments(), "no Firestore emulator at this build's port");
}

void TestHomeScreen::init()
{
    startFreshApp(m_options);
    // A failed check inside startFreshApp() returns only from that function, so the failure has to
    // be asked for here, or the sign-up would go on without a working application.
    if (QTest::currentTestFailed())
        return;
    QVERIFY(signUp("zoe@example.com"));
}

void TestHomeScreen::cleanupTestCase()
{
    endApp();
}

// Only the Firestore port is changed. Authentication still goes straight to its emulator, so the
// sign-in here succeeds even when the proxy has been cut beforehand. The account must exist
// already, which init() sees to. A failed check returns only from this method, so callers ask
// currentTestFailed() before they go on.
void TestHomeScreen::restartThrough(const TcpProxy &proxy)
{
    FirebaseOptions options = m_options;
    options.firestoreEmulatorPort = proxy.port();
    // The application that init() started has to end first, since the new one takes its place as
    // the default.
    endApp();
    QCOMPARE(outcomeOf(FirebaseApp::initializeApp(options)), QString());
    QVERIFY(QTest::qWaitFor([] { return auth()->isStateKnown(); }, OperationTimeoutMs));
    QCOMPARE(outcomeOf(auth()->signInWithEmailAndPassword("zoe@example.com", AccountPassword)),
             QString());
}

// Signs in with shownUid still empty, so the account starts as its own and the caller decides when
// to name another. Returns null if the state does not become known in time or the sign-in fails.
MisroutedAuthClient *TestHomeScreen::restartMisrouted()
{
    endApp();
    auto *misrouted = new MisroutedAuthClient(m_options);
    FirebaseApp::initializeApp(m_options, [misrouted](const FirebaseOptions &) {
        // Ownership passes to the application here, so the factory may run only once for this
        // client. The plain pointer returned to the test is valid until that application ends.
        return std::unique_ptr<AuthClient>(misrouted);
    });
    if (!QTest::qWaitFor([] { return auth()->isStateKnown(); }, OperationTimeoutMs) ||
        !outcomeOf(auth()->signInWithEmailAndPassword("zoe@example.com", AccountPassword))
             .isEmpty())
        return nullptr;
    return misrouted;
}

bool TestHomeScreen::save(const QList<PasswordEntry> &entries)
{
    // Writes as the account signed in at this moment, so the refusal tests call save() before they
    // restart with the misrouted client.
    const DatabaseService database;
    for (const PasswordEntry &e : entries) {
        // outcomeOf() gives an empty text for success. Entries are written one after another, and
        // the first failure ends the loop with the earlier ones already stored.
        if (!outcomeOf(database.saveEntry(e)).isEmpty())
            return false;
    }
    return true;
}

void TestHomeScreen::emptyVaultShowsItsViewAndTheAccount()
{
    HomeWindow w;
    QVERIFY(w.ready());
    QVERIFY(w.listed());
    QVERIFY(w.waitFor("emptyVault"));
    QVERIFY(!w.onScreen("listProgress"));
    QCOMPARE(w.text("avatarLetter"), QStringLiteral("Z"));
    QCOMPARE(w.text("homeTitle"), QStringLiteral("Ostrel Vault"));
    QCOMPARE(w.text("accountChipText"), QStringLiteral("zoe@example.com"));
    QVERIFY(w.cards().isEmpty());
    captureWindow(w.window, "home_empty");

    // Whatever the search, an empty vault says so.
    w.search("bank");
    QCOMPARE(w.text("homeTitle"), QStringLiteral("Searching..."));
    QVERIFY(w.listed());
    QVERIFY(w.waitFor("emptyVault"));
}

// The cloud cut off before the vault opens: the list says it goes on waiting, and why.
void TestHomeScreen::slowFirstResultSaysItIsStillWaitingAndWhy()
{
    TcpProxy proxy(m_options.emulatorHost, m_options.firestoreEmulatorPort);
    QVERIFY(proxy.listen());
    // Cut before the application starts, so that the vault has no first result at all; cutting
    // later could let one through.
    proxy.cut();
    restartThrough(proxy);
    if (QTest::currentTestFailed())
        return;

    HomeWindow w;
    QVERIFY(w.ready());
    // A short delay in place of the usual one, set as soon as the window is up. The next two
    // checks must run within these 300 ms: progress is shown, but the text is not yet there.
    w.state->setStillWaitingAfter(std::chrono::milliseconds(300));
    QVERIFY(w.onScreen("listProgress"));
    QVERIFY(!w.onScreen("stillWaitingText"));
    QVERIFY(w.waitFor("stillWaitingText"));
    QCOMPARE(w.text("stillWaitingText"), QStringLiteral("Still waiting for your vault\u2026"));
    QVERIFY(w.onScreen("listProgress")); // it goes on trying
    QCOMPARE(w.state->listState(), HomeScreenState::ListState::Loading);
    // Why, as the client knows it: unreachable, and when it tries again.
    QTRY_VERIFY_WITH_TIMEOUT(w.text("waitingReasonText").startsWith("Offline: ") &&
                                 w.text("waitingReasonText").contains(". Retrying in "),
                             OperationTimeoutMs);
    // The number of seconds changes while the test runs, so a pattern is used: " Retrying in 4 s"
    // fits, while " Retrying in 0 s" and a number with a leading zero do not.
    QVERIFY2(QRegularExpression(" Retrying in [1-9][0-9]* s$")
                 .match(w.text("waitingReasonText"))
                 .hasMatch(),
             qPrintable(w.text("waitingReasonText")));
    QTest::qWait(400); // the progress indicator's frames
    captureWindow(w.window, "home_still_waiting", Capture::Now);

    // The cloud back: the vault opens and the note goes. The retry runs at once, not after
    // its delay.
    QVERIFY(proxy.restore());
    // The timer is run again at each poll, not once: at the first poll the retry may not be
    // scheduled yet, and an attempt that fails schedules another.
    QVERIFY(QTest::qWaitFor(
        [&] {
            store()->scheduler()->runNow(TimerId::ListenStreamBackoff);
            return w.state->listState() != HomeScreenState::ListState::Loading;
        },
        OperationTimeoutMs));
    QVERIFY(w.waitFor("emptyVault"));
    QVERIFY(!w.state->stillWaiting());
    QVERIFY(!w.onScreen("stillWaitingText"));
    QVERIFY(!w.onScreen("waitingReasonText"));
}

// The cloud lost while the vault is open: the chip says the list is this device's copy, new
// changes show at once and are counted while they wait; all goes back once the cloud is back.
void TestHomeScreen::offlineChipAndChangesWaiting()
{
    TcpProxy proxy(m_options.emulatorHost, m_options.firestoreEmulatorPort);
    QVERIFY(proxy.listen());
    restartThrough(proxy);
    if (QTest::currentTestFailed())
        return;

    HomeWindow w;
    QVERIFY(w.ready());
    QVERIFY(w.listed());
    QCOMPARE(w.text("accountChipText"), QStringLiteral("zoe@example.com"));
    QCOMPARE(w.onScreen("accountChipIcon")->property("name").toString(), "cloud_done");
    QVERIFY(!w.onScreen("syncNote"));

    // The checks above record the connected look first, so the changes below are known to come
    // from the cut.
    proxy.cut();
    QTRY_COMPARE_WITH_TIMEOUT(w.text("accountChipText"),
                              QStringLiteral("Offline: showing the copy on this device"),
                              OperationTimeoutMs);
    QCOMPARE(w.onScreen("accountChipIcon")->property("name").toString(), "cloud_off");
    // Neither save can reach the server now. Both cards must still appear, and each save counts as
    // one waiting change, which gives the 2 in the note.
    w.state->save(entry("1", "GitHub").toMap());
    w.state->save(entry("2", "Bank").toMap());
    QTRY_COMPARE(w.cards(), (QStringList{"GitHub", "Bank"}));
    QTRY_COMPARE(w.text("syncNote"), QStringLiteral("2 changes waiting to sync"));
    captureWindow(w.window, "home_offline");

    QVERIFY(proxy.restore());
    // Listening and writing have separate retry timers, so both are hurried, and the wait ends
    // only when both have recovered: no change is pending and the state is no longer offline. With
    // one timer alone, the other half would wait out its own delay.
    QVERIFY(QTest::qWaitFor(
        [&] {
            store()->scheduler()->runNow(TimerId::ListenStreamBackoff);
            store()->scheduler()->runNow(TimerId::WriteRetry);
            return store()->pendingChangeCount() == 0 && !w.state->offline();
        },
        OperationTimeoutMs));
    QTRY_VERIFY(!w.onScreen("syncNote"));
    QTRY_COMPARE(w.text("accountChipText"), QStringLiteral("zoe@example.com"));
    QCOMPARE(w.onScreen("accountChipIcon")->property("name").toString(), "cloud_done");
}

void TestHomeScreen::searchFiltersTheCardsAsTyped()
{
    // The names differ in case so that "GIT" must match both "GitHub" and "gitlab". "money" occurs
    // only in the e-mail of Bank, which shows that the address is searched as well.
    QVERIFY(save({entry("1", "GitHub", "dev@example.com"), entry("2", "gitlab"),
                  entry("3", "Bank", "money@example.com")}));
    HomeWindow w;
    QVERIFY(w.ready());
    QVERIFY(w.listed());
    QTRY_COMPARE(w.cards(), (QStringList{"GitHub", "gitlab", "Bank"}));
    QVERIFY(!w.onScreen("emptyVault"));
    captureWindow(w.window, "home_entries");

    w.search("GIT");
    QCOMPARE(w.text("homeTitle"), QStringLiteral("Searching..."));
    QVERIFY(w.listed());
    QTRY_COMPARE(w.cards(), (QStringList{"GitHub", "gitlab"}));
    captureWindow(w.window, "home_search");

    // The e-mail counts too; no match leaves the list area empty, without a message.
    w.search("money");
    QTRY_COMPARE(w.cards(), QStringList{"Bank"});
    w.search("zzz");
    // The list must have finished loading before its emptiness means anything. The vault has
    // entries, so neither the empty-vault view nor the progress may be shown.
    QVERIFY(w.listed());
    QTRY_VERIFY(w.cards().isEmpty());
    QVERIFY(!w.onScreen("emptyVault"));
    QVERIFY(!w.onScreen("listProgress"));

    w.search("");
    QCOMPARE(w.text("homeTitle"), QStringLiteral("Ostrel Vault"));
    QTRY_COMPARE(w.cards(), (QStringList{"GitHub", "gitlab", "Bank"}));
}

namespace {

// Unlike entry(), the password is chosen by the caller and the e-mail is the same throughout, so
// the health marks depend on the passwords and a search for "git" can match only site names.
PasswordEntry withPassword(const QString &id, const QString &siteName, const QString &password)
{
    return PasswordEntry(id, siteName, "", "zoe@example.com", "", "", password, false, "");
}

const QString Shared = QStringLiteral("rT7#kq2!Vx9$Lm3@");     // Good, used twice
const QString Common = QStringLiteral("password");             // Bad
const QString Strong = QStringLiteral("e8Hq!2mZ#9vR$kT4pW&7"); // Excellent
// Expected from this vault: GitHub and Bank are reused in 2 entries, Gitea is weak, and Shop has
// no mark and serves as the counter-example. It stands after the three passwords because objects
// at this level are initialised in the order they are written.
const QList<PasswordEntry> HealthVault{
    withPassword("1", "GitHub", Shared), withPassword("2", "Bank", Shared),
    withPassword("3", "Gitea", Common), withPassword("4", "Shop", Strong)};

// Gives 40 upper-case hexadecimal digits. The range service is asked for the first 5 and answers
// with the remaining 35 of each hash it knows, so the tests split the result at 5.
QByteArray sha1(const QString &password)
{
    return QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha1).toHex().toUpper();
}

} // namespace

void TestHomeScreen::healthMarksAndTheFilterWithTheSearch()
{
    QVERIFY(save(HealthVault));
    HomeWindow w;
    QVERIFY(w.ready());
    QTRY_COMPARE(w.cards(), (QStringList{"GitHub", "Bank", "Gitea", "Shop"}));
    QTRY_COMPARE(w.marks("GitHub"), QStringList{"Reused in 2 entries"});
    QCOMPARE(w.marks("Bank"), QStringList{"Reused in 2 entries"});
    QCOMPARE(w.marks("Gitea"), QStringList{"Weak password"});
    QCOMPARE(w.marks("Shop"), QStringList());
    // The whole row of marks is absent on such a card, not just empty.
    QVERIFY(!w.onScreen("healthMarks", w.card("Shop")));
    // Read out with the card.
    QCOMPARE(accessibleDescription(w.onScreen("cardHeader", w.card("Gitea"))),
             QStringLiteral("zoe@example.com. Weak password"));
    // These count entries, not passwords: one password shared by two entries makes reusedCount()
    // 2.
    QCOMPARE(w.state->session()->weakCount(), 1);
    QCOMPARE(w.state->session()->reusedCount(), 2);
    captureWindow(w.window, "home_health");

    QVERIFY(w.click("healthFilterWeak"));
    QTRY_COMPARE(w.cards(), QStringList{"Gitea"});
    QCOMPARE(accessibleName(w.onScreen("healthFilterWeak")), QStringLiteral("Weak"));
    QVERIFY(w.click("healthFilterReused"));
    QTRY_COMPARE(w.cards(), (QStringList{"GitHub", "Bank"}));
    captureWindow(w.window, "home_health_reused");

    // With a search text: both narrow the list.
    w.search("git");
    QVERIFY(w.listed());
    QTRY_COMPARE(w.cards(), QStringList{"GitHub"});
    QVERIFY(w.click("healthFilterWeak"));
    QTRY_COMPARE(w.cards(), QStringList{"Gitea"});
    QVERIFY(w.click("healthFilterAll"));
    QTRY_COMPARE(w.cards(), (QStringList{"GitHub", "Gitea"}));
    w.search("");
    QTRY_COMPARE(w.cards(), (QStringList{"GitHub", "Bank", "Gitea", "Shop"}));

    // A third entry with the same password: counted again from the new result.
    QVERIFY(w.click("healthFilterReused"));
    QTRY_COMPARE(w.cards(), (QStringList{"GitHub", "Bank"}));
    // Id 4 exists already, so this changes Shop's password rather than adding an entry. Shop then
    // passes the Reused filter, and the cards that already had the password must go from 2 to 3.
    w.state->save(withPassword("4", "Shop", Shared).toMap());
    QTRY_COMPARE(w.cards(), (QStringList{"GitHub", "Bank", "Shop"}));
    QTRY_COMPARE(w.marks("Shop"), QStringList{"Reused in 3 entries"});
    QCOMPARE(w.marks("GitHub"), QStringList{"Reused in 3 entries"});
}

void TestHomeScreen::breachMarksWithTheSettingOn()
{
    RangeStandIn service;
    QVERIFY(service.listen());
    // Set before the setting is turned on and before the window is built, so that the queries go
    // to the local service from the first one on.
    BreachCheck::setDefaultRangeUrl(service.url());
    const QByteArray common = sha1(Common);
    const QByteArray shared = sha1(Shared);
    // Filed under the 5-digit prefix; each line of an answer holds the rest of a hash, a colon and
    // a count, with lines ended by CR LF. Gitea's password gets 3730471 here, and the shared one
    // below gets 1, which also tests the singular "1 breach".
    service.ranges.insert(QString::fromLatin1(common.left(5)),
                          common.mid(5) + ":3730471\r\n0018A45C4D1DEF81644B54AB7F969B88D65:0");
    service.ranges.insert(QString::fromLatin1(shared.left(5)), shared.mid(5) + ":1");
    QSettings().setValue("health/breachCheck", true);
    // A failed check returns from the test at once. The guard removes the setting on that path
    // too; it is stored outside the process and would otherwise turn the check on for later tests.
    const auto off = qScopeGuard([] { QSettings().remove("health/breachCheck"); });

    QVERIFY(save(HealthVault));
    HomeWindow w;
    QVERIFY(w.ready());
    QVERIFY(w.state->session()->breachCheck());
    QTRY_COMPARE(w.marks("Gitea"), (QStringList{"Found in 3730471 breaches", "Weak password"}));
    QTRY_COMPARE(w.marks("GitHub"), (QStringList{"Found in 1 breach", "Reused in 2 entries"}));
    QTRY_VERIFY(w.card("Shop")); // its prefix answered empty: no mark
    // A mark that must not come cannot be waited for, so a late answer is given time to arrive.
    // The card was awaited first because marks() is also empty for a missing card.
    QTest::qWait(300);
    QCOMPARE(w.marks("Shop"), QStringList());
    captureWindow(w.window, "home_breaches");

    // One query per prefix, and only the prefix.
    QCOMPARE(service.requests.size(), 3);
    for (const RangeStandIn::Request &request : service.requests) {
        QVERIFY2(QRegularExpression("^/range/[0-9A-F]{5}$").match(request.url.path()).hasMatch(),
                 qPrintable(request.url.path()));
        for (const QString &password : {Shared, Common, Strong}) {
            QVERIFY(!request.whole().contains(password.toUtf8()));
            // Ten digits right after the prefix are enough to recognise a longer piece of the
            // hash. The request is turned to upper case first, so lower-case digits would be found
            // as well.
            QVERIFY(!request.whole().toUpper().contains(sha1(password).mid(5, 10)));
        }
    }

    // Turned off: the marks go, and nothing more is asked.
    w.state->session()->setBreachCheck(false);
    QTRY_COMPARE(w.marks("Gitea"), QStringList{"Weak password"});
    w.state->save(withPassword("5", "Forum", "another one").toMap());
    QTRY_VERIFY(w.card("Forum"));
    QTest::qWait(300);
    // Still the 3 requests from before: the new password of Forum caused none, even after time to
    // do so.
    QCOMPARE(service.requests.size(), 3);
}

void TestHomeScreen::breachCheckFailureIsAQuietNote()
{
    RangeStandIn service;
    QVERIFY(service.listen());
    // The service answers with HTTP 429, Too Many Requests, which the note below puts into words.
    service.status = 429;
    BreachCheck::setDefaultRangeUrl(service.url());
    QSettings().setValue("health/breachCheck", true);
    const auto off = qScopeGuard([] { QSettings().remove("health/breachCheck"); });

    QVERIFY(save(HealthVault));
    HomeWindow w;
    QVERIFY(w.ready());
    QVERIFY(w.waitFor("breachNote", OperationTimeoutMs));
    QCOMPARE(w.text("breachNote"),
             QStringLiteral("Breach check unavailable: too many requests, try again later"));
    // Never a breach: the marks stay those of strength and reuse.
    QCOMPARE(w.marks("Gitea"), QStringList{"Weak password"});
    QCOMPARE(w.marks("GitHub"), QStringList{"Reused in 2 entries"});
    // The snackbar may be absent or present but closed; either way the failure has not interrupted
    // the person.
    QVERIFY(!w.onScreen("problemSnackbar") ||
            !w.onScreen("problemSnackbar")->property("opened").toBool());
}

void TestHomeScreen::breachCheckSettingIsOffUntilTurnedOn()
{
    RangeStandIn service;
    QVERIFY(service.listen());
    BreachCheck::setDefaultRangeUrl(service.url());
    // Removed rather than set to false, so that the test sees what applies when nothing has been
    // stored.
    QSettings().remove("health/breachCheck");
    const auto off = qScopeGuard([] { QSettings().remove("health/breachCheck"); });
    QVERIFY(save({withPassword("1", "Gitea", Common)}));
    HomeWindow w;
    QVERIFY(w.ready());
    // Waiting for the weak mark shows that the vault has been read and its passwords judged, so
    // the absence of connections checked further down is not just a matter of being early.
    QTRY_COMPARE(w.marks("Gitea"), QStringList{"Weak password"});
    QVERIFY(!w.state->session()->breachCheck());

    QVERIFY(w.click("settingsButton"));
    QVERIFY(w.waitFor("breachCheckSwitch"));
    QQuickItem *toggle = w.onScreen("breachCheckSwitch");
    QCOMPARE(accessibleName(toggle), QStringLiteral("Check passwords against known breaches"));
    QVERIFY(!toggle->property("checked").toBool());
    captureWindow(w.window, "settings_breach_check");
    // Connections are counted here, not requests: with the setting off the service must not even
    // be contacted.
    QCOMPARE(service.connections(), 0);

    // Turned on in the sheet: kept, and the open vault is checked at once.
    QVERIFY(w.click(toggle));
    QTRY_VERIFY(w.state->session()->breachCheck());
    QVERIFY(QSettings().value("health/breachCheck").toBool());
    QTRY_COMPARE(service.requests.size(), 1);
    QCOMPARE(service.requests.first().url.path(),
             "/range/" + QString::fromLatin1(sha1(Common).left(5)));
    QVERIFY(w.click(toggle));
    QTRY_VERIFY(!w.state->session()->breachCheck());
    QVERIFY(!QSettings().value("health/breachCheck").toBool());
}

void TestHomeScreen::unreadableDocumentIsNotedAboveTheList()
{
    QVERIFY(save({entry("1", "GitHub")}));
    HomeWindow w;
    QVERIFY(w.ready());
    QTRY_COMPARE(w.cards(), QStringList{"GitHub"});
    QVERIFY(!w.onScreen("unreadableNote"));

    // Another device writes a document of another form: it hides nothing else.
    QVERIFY(m_documents.writeRaw(myCollection() + "/2",
                                 {{"siteName", QJsonObject{{"integerValue", "7"}}}}));
    QVERIFY(w.waitFor("unreadableNote", OperationTimeoutMs));
    QCOMPARE(w.text("unreadableNoteText"), QStringLiteral("1 entry could not be read"));
    QCOMPARE(w.cards(), QStringList{"GitHub"});
    QVERIFY(!w.onScreen("unreadableDetails"));
    QVERIFY(w.click("unreadableDetailsButton"));
    QVERIFY(w.waitFor("unreadableDetails"));
    // The detail starts with the document's id, 2, then names the field, the type found and the
    // type expected.
    QCOMPARE(w.text("unreadableDetails"),
             QStringLiteral("2: Value of \"siteName\" is integer, expected string"));
    captureWindow(w.window, "home_unreadable");

    // The same document gets a readable site name and no other fields. It must turn into a card,
    // and the note must go without the screen being loaded again.
    QVERIFY(m_documents.writeRaw(myCollection() + "/2",
                                 {{"siteName", QJsonObject{{"stringValue", "Mended"}}}}));
    QTRY_COMPARE_WITH_TIMEOUT(w.cards(), (QStringList{"GitHub", "Mended"}), OperationTimeoutMs);
    QTRY_VERIFY(!w.onScreen("unreadableNote"));
}

// The rules refuse the query (the client asks for another account's vault than its token's):
// the list says so with the service's message, and Try Again starts a new query.
void TestHomeScreen::refusedQueryIsToldAndTriedAgain()
{
    // Saved while the account still names its own vault; after the restart below, this entry is
    // what the second query has to find.
    QVERIFY(save({entry("1", "GitHub")}));
    const QString uid = auth()->currentUser()->uid;
    MisroutedAuthClient *misrouted = restartMisrouted();
    QVERIFY(misrouted);
    // Set after the sign-in but before the window is built, so that the screen's first query
    // already names the foreign vault.
    misrouted->shownUid = QStringLiteral("someone-else");

    HomeWindow w;
    QVERIFY(w.ready());
    QVERIFY(w.waitFor("vaultFailure", OperationTimeoutMs));
    QVERIFY(w.text("vaultFailureMessage").startsWith("[firestore/permission-denied] "));
    QVERIFY(!w.onScreen("emptyVault"));
    QVERIFY(!w.onScreen("listProgress"));
    captureWindow(w.window, "home_failed");

    misrouted->shownUid.clear(); // the account's own vault again
    // Clearing shownUid tells nobody, so the click is what starts a new query, this time for the
    // account's own vault.
    QVERIFY(w.click("tryAgainButton"));
    QTRY_COMPARE_WITH_TIMEOUT(w.cards(), QStringList{"GitHub"}, OperationTimeoutMs);
    QVERIFY(!w.onScreen("vaultFailure"));
    // Signed in as the same account as at the start: trying again recovered the vault without
    // another sign-in.
    QCOMPARE(auth()->currentUser()->uid, uid);
}

// A save or a removal the service refuses for good (here the rules: the client names another
// account's vault than its token's) is told, with the entry's site name and the service's
// message.
void TestHomeScreen::refusedChangesAreTold()
{
    QVERIFY(save({entry("1", "GitHub")}));
    MisroutedAuthClient *misrouted = restartMisrouted();
    QVERIFY(misrouted);
    HomeWindow w;
    QVERIFY(w.ready());
    QTRY_COMPARE_WITH_TIMEOUT(w.cards(), QStringList{"GitHub"}, OperationTimeoutMs);
    QObject *bar = w.window->findChild<QObject *>(QStringLiteral("problemSnackbar"));
    QVERIFY(bar);

    // Changed only once the cards are shown: the list was read from the account's own vault, and
    // only the changes made from here on name the foreign one.
    misrouted->shownUid = QStringLiteral("someone-else");
    w.state->save(entry("2", "Bank").toMap());
    QTRY_VERIFY_WITH_TIMEOUT(bar->property("opened").toBool(), OperationTimeoutMs);
    QVERIFY2(bar->property("text").toString().startsWith(
                 "Could not save \"Bank\": [firestore/permission-denied] "),
             qPrintable(bar->property("text").toString()));
    captureWindow(w.window, "home_refused_save");

    w.state->session()->deleteEntry("1");
    // The snackbar may still be open from the refused save, so its being open proves nothing; the
    // new text is awaited instead.
    QTRY_VERIFY_WITH_TIMEOUT(bar->property("text").toString().startsWith(
                                 "Could not remove \"GitHub\": [firestore/permission-denied] "),
                             OperationTimeoutMs);
    // The refused removal must leave the card in place, and the refused save must not have left
    // one for Bank.
    QCOMPARE(w.cards(), QStringList{"GitHub"});
    misrouted->shownUid.clear();
}

void TestHomeScreen::buttonOpensTheDialogAndOutsideClickCloses()
{
    HomeWindow w;
    QVERIFY(w.ready());
    QVERIFY(w.click("addEntryButton"));
    QTRY_VERIFY(w.openDialog());
    QCOMPARE(w.text("entryDialogTitle"), QStringLiteral("Add to Vault"));
    captureWindow(w.window, "home_dialog_add");

    // A click on the dimmed area beside the dialog closes it without saving.
    QTest::mouseClick(w.window, Qt::LeftButton, {}, QPoint(5, 5));
    QTRY_VERIFY(!w.openDialog());
    // Gives a save started by mistake time to show itself before the checks that nothing is
    // pending or stored.
    QTest::qWait(300);
    QCOMPARE(store()->pendingChangeCount(), 0);
    QVERIFY(!m_documents.readRaw(myCollection() + "/1"));
}

void TestHomeScreen::cardButtonsEditAndRemove()
{
    QVERIFY(save({entry("1", "GitHub"), entry("2", "Bank")}));
    HomeWindow w;
    QVERIFY(w.ready());
    QTRY_COMPARE(w.cards(), (QStringList{"GitHub", "Bank"}));

    // Open the first card and edit: the dialog comes with that entry.
    QVERIFY(w.click("cardHeader"));
    QVERIFY(w.waitFor("editButton"));
    QVERIFY(w.click("editButton"));
    QTRY_VERIFY(w.openDialog());
    QCOMPARE(w.text("entryDialogTitle"), QStringLiteral("Secure Edit"));
    QCOMPARE(w.openDialog()->property("entry").toMap().value("id").toString(), QStringLiteral("1"));
    QTest::keyClick(w.window, Qt::Key_Escape);
    QTRY_VERIFY(!w.openDialog());

    // Remove moves it to the trash at once, without a question; the card leaves with the next
    // result, and the snackbar offers it back.
    QVERIFY(w.click("removeButton"));
    QTRY_COMPARE_WITH_TIMEOUT(w.cards(), QStringList{"Bank"}, OperationTimeoutMs);
    // Read directly from the emulator: the document must have left the vault's collection there,
    // not just the list on the screen.
    QTRY_VERIFY(!m_documents.readRaw(myCollection() + "/1"));
    QVERIFY(w.waitFor("snackbarAction"));
    QCOMPARE(w.text("snackbarAction"), QStringLiteral("Undo"));
}

// A removal is undone from its snackbar or with Ctrl+Z (the same id and fields come back); the
// trash, from the bar's menu, restores, deletes for good after a question, and empties.
void TestHomeScreen::removalsAreUndoneAndTheTrashGivesBack()
{
    QVERIFY(save({entry("1", "GitHub"), entry("2", "Bank"), entry("3", "Forum")}));
    // The stored document as it was before any removal. Comparing the whole of it after the undo
    // shows that all its fields came back under the same id.
    const QJsonObject github = m_documents.readRaw(myCollection() + "/1").value_or(QJsonObject());
    HomeWindow w;
    QVERIFY(w.ready());
    QTRY_COMPARE(w.cards(), (QStringList{"GitHub", "Bank", "Forum"}));
    // Looked up once and kept: the object is there while closed, so the test follows its "opened"
    // property instead of searching again.
    QObject *undo = w.window->findChild<QObject *>(QStringLiteral("undoSnackbar"));
    QVERIFY(undo);

    // The card's Remove, then Undo in the snackbar.
    QVERIFY(w.click("cardHeader"));
    QVERIFY(w.waitFor("removeButton"));
    QVERIFY(w.click("removeButton"));
    QTRY_COMPARE_WITH_TIMEOUT(w.cards(), (QStringList{"Bank", "Forum"}), OperationTimeoutMs);
    QTRY_VERIFY(undo->property("opened").toBool());
    QCOMPARE(undo->property("text").toString(), QStringLiteral("Removed \"GitHub\""));
    captureWindow(w.window, "home_removed_undo");
    QVERIFY(w.click("snackbarAction"));
    QTRY_COMPARE_WITH_TIMEOUT(w.cards(), (QStringList{"GitHub", "Bank", "Forum"}),
                              OperationTimeoutMs);
    QTRY_VERIFY(!undo->property("opened").toBool());
    QTRY_COMPARE_WITH_TIMEOUT(m_documents.readRaw(myCollection() + "/1").value_or(QJsonObject()),
                              github, OperationTimeoutMs);

    // Remove again, and Ctrl+Z while the snackbar offers it.
    w.state->session()->deleteEntry("1");
    QTRY_COMPARE_WITH_TIMEOUT(w.cards(), (QStringList{"Bank", "Forum"}), OperationTimeoutMs);
    QTRY_VERIFY(undo->property("opened").toBool());
    w.window->requestActivate(); // the window's own shortcuts work in the active window
    QVERIFY(QTest::qWaitForWindowActive(w.window));
    QTest::keyClick(w.window, Qt::Key_Z, Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(w.cards(), (QStringList{"GitHub", "Bank", "Forum"}),
                              OperationTimeoutMs);

    // Two removals into the trash, then the trash from the bar's menu.
    for (const QString &site : {"Bank", "Forum"}) {
        QTRY_VERIFY(w.cards().contains(site));
        w.state->session()->deleteEntry(site == "Bank" ? "2" : "3");
        // Each removal is finished before the next begins, which fixes their order: Bank first,
        // then Forum. The check of the newest one in the trash relies on it.
        QTRY_VERIFY_WITH_TIMEOUT(!w.cards().contains(site), OperationTimeoutMs);
    }
    QTRY_COMPARE_WITH_TIMEOUT(w.state->session()->trash()->rowCount(), 2, OperationTimeoutMs);
    QVERIFY(w.click("transferButton"));
    QVERIFY(w.waitFor("trashBarButton"));
    QCOMPARE(w.text("trashBarButton"), QStringLiteral("Trash (2)"));
    QVERIFY(w.click("trashBarButton"));
    QVERIFY(w.waitForPopup("trashSheet"));
    QTRY_COMPARE(w.items("trashRow").size(), 2);
    // Newest removal first.
    QCOMPARE(w.items("trashSiteName").first()->property("text").toString(),
             QStringLiteral("Forum"));
    QTest::mouseMove(w.window, QPoint(5, 700)); // no tooltip of the menu's button
    QTRY_VERIFY(!w.onScreen("trashBarButton"));
    captureWindow(w.window, "trash");

    // The first row is Forum, the newest removal, so Forum returns to the cards and Bank, id 2, is
    // left in the trash for the steps below.
    QVERIFY(w.click(w.items("restoreButton").first()));
    QTRY_COMPARE_WITH_TIMEOUT(w.cards(), (QStringList{"GitHub", "Forum"}), OperationTimeoutMs);
    QTRY_COMPARE(w.items("trashRow").size(), 1);

    // Delete forever asks first; keeping leaves it, going on deletes it.
    QVERIFY(w.click("deleteForeverButton"));
    QVERIFY(w.waitForPopup("deleteForeverQuestion"));
    QVERIFY(w.click("keepButton"));
    // Gone with its fade, which would take the next click.
    QTRY_VERIFY(!w.window->findChild<QObject *>(QStringLiteral("deleteForeverQuestion")));
    QCOMPARE(w.items("trashRow").size(), 1);
    QVERIFY(w.click("deleteForeverButton"));
    QVERIFY(w.waitForPopup("deleteForeverQuestion"));
    QVERIFY(w.click("deleteForeverConfirm"));
    QTRY_COMPARE_WITH_TIMEOUT(w.items("trashRow").size(), 0, OperationTimeoutMs);
    // A document in the trash keeps its entry's id, so Bank is looked for under "/2" and, further
    // down, GitHub under "/1".
    const QString trashOf = myCollection(VaultCollections::Trash);
    QTRY_VERIFY_WITH_TIMEOUT(!m_documents.readRaw(trashOf + "/2"), OperationTimeoutMs);
    QCOMPARE(w.text("trashNote"), QStringLiteral("The trash is empty."));

    // Empty trash, after its question.
    QVERIFY(QMetaObject::invokeMethod(w.openPopup("trashSheet"), "close"));
    // The sheet must be gone, not merely closing, before the menu button is clicked again, or it
    // could still take that click.
    QTRY_VERIFY(!w.window->findChild<QObject *>(QStringLiteral("trashSheet")));
    w.state->session()->deleteEntry("1");
    QTRY_COMPARE_WITH_TIMEOUT(w.state->session()->trash()->rowCount(), 1, OperationTimeoutMs);
    QVERIFY(w.click("transferButton"));
    QVERIFY(w.waitFor("trashBarButton"));
    QVERIFY(w.click("trashBarButton"));
    QVERIFY(w.waitFor("emptyTrashButton"));
    QVERIFY(w.click("emptyTrashButton"));
    QVERIFY(w.waitForPopup("emptyTrashQuestion"));
    QVERIFY(w.click("emptyTrashConfirm"));
    QTRY_COMPARE_WITH_TIMEOUT(w.items("trashRow").size(), 0, OperationTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!m_documents.readRaw(trashOf + "/1"), OperationTimeoutMs);
    // Forum was restored, Bank was deleted for good and GitHub went with the emptied trash, so one
    // card is left.
    QCOMPARE(w.cards(), QStringList{"Forum"});
}

// A new password keeps the one it replaced: the open card lists it hidden, shows it on request
// and copies it as it copies the password.
void TestHomeScreen::changedPasswordIsInTheCardsHistory()
{
    QVERIFY(save({entry("1", "GitHub")}));
    HomeWindow w;
    QVERIFY(w.ready());
    QTRY_COMPARE(w.cards(), QStringList{"GitHub"});
    // The same id with another password makes this a change to the stored entry, and "pw-1" is
    // what has to move into the history.
    QVariantMap changed = entry("1", "GitHub").toMap();
    changed["password"] = "pw-new";
    w.state->save(changed);
    QTRY_COMPARE_WITH_TIMEOUT(w.state->session()->vault().passwordHistory("1").size(), 1,
                              OperationTimeoutMs);
    // The session's own history was checked above; this waits for the emulator to hold it too, in
    // a separate collection under the entry's id.
    QTRY_VERIFY_WITH_TIMEOUT(
        m_documents.readRaw(myCollection(VaultCollections::PasswordHistory) + "/1"),
        OperationTimeoutMs);

    QVERIFY(w.click("cardHeader"));
    QVERIFY(w.waitFor("historyRow"));
    QQuickItem *shown = w.onScreen("historyPassword");
    QVERIFY(shown);
    // Only requires that the old password is not readable; how it is masked is left open.
    QVERIFY(shown->property("text").toString() != QStringLiteral("pw-1"));
    // Each row's buttons are named with the day the password was replaced.
    const QString day = QLocale().toString(
        w.state->session()->vault().passwordHistory("1").first().replacedAt.toLocalTime().date(),
        QLocale::ShortFormat);
    QCOMPARE(accessibleName(w.onScreen("historyRevealButton")), "Show password replaced " + day);
    QCOMPARE(accessibleName(w.onScreen("historyCopyButton")), "Copy password replaced " + day);
    QVERIFY(w.click("historyRevealButton"));
    QTRY_COMPARE(shown->property("text").toString(), QStringLiteral("pw-1"));
    QVERIFY(w.click("historyCopyButton"));
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("pw-1"));
    // The same button hides the password again before the picture is taken.
    QVERIFY(w.click("historyRevealButton"));
    QTest::mouseMove(w.window, QPoint(5, 700));
    captureWindow(w.window, "card_history");
}

// This device, offline, edits an entry another device changed meanwhile: once back, both are
// kept and the person is told; the card lists the other version with what it had otherwise.
void TestHomeScreen::anotherDevicesChangeIsKeptBesideAnOfflineEdit()
{
    TcpProxy proxy(m_options.emulatorHost, m_options.firestoreEmulatorPort);
    QVERIFY(proxy.listen());
    restartThrough(proxy);
    if (QTest::currentTestFailed())
        return;
    // Stored while the proxy still passes traffic, so that this device and the emulator start from
    // the same version, with "pw-1".
    QVERIFY(save({entry("1", "GitHub")}));
    HomeWindow w;
    QVERIFY(w.ready());
    QTRY_COMPARE(w.cards(), QStringList{"GitHub"});

    // From here the two versions part. The administrator does not go through the proxy, so the
    // other device's change reaches the emulator while this device sees nothing of it.
    proxy.cut();
    QJsonObject there;
    const QVariantMap theirs = entry("1", "GitHub", "work@example.com").toMap();
    // Firestore's JSON form wraps each value in an object that names its type. Booleans need their
    // own case; the other fields are written as text.
    for (auto it = theirs.cbegin(); it != theirs.cend(); ++it) {
        there.insert(it.key(), it->typeId() == QMetaType::Bool
                                   ? QJsonObject{{"booleanValue", it->toBool()}}
                                   : QJsonObject{{"stringValue", it->toString()}});
    }
    there["password"] = QJsonObject{{"stringValue", "pw-there"}};
    QVERIFY(m_documents.writeRaw(myCollection() + "/1", there));
    QVariantMap mine = entry("1", "GitHub").toMap();
    mine["password"] = "pw-here";
    // Based on the version from before the cut, since the other device's "pw-there" cannot have
    // arrived. This is what makes the two edits conflict once the connection is back.
    w.state->save(mine);
    QObject *notice = w.window->findChild<QObject *>(QStringLiteral("noticeSnackbar"));
    QVERIFY(notice);
    QVERIFY(proxy.restore());
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Both retry timers are hurried at each poll: the waiting edit has to be sent and the
            // other device's version has to come in before the notice can appear.
            store()->scheduler()->runNow(TimerId::ListenStreamBackoff);
            store()->scheduler()->runNow(TimerId::WriteRetry);
            return notice->property("opened").toBool();
        },
        OperationTimeoutMs));
    QCOMPARE(notice->property("text").toString(),
             QStringLiteral("GitHub was also changed on another device; its version is in the "
                            "history"));
    // The other device's password, and before it the one this device's edit replaced.
    QTRY_COMPARE_WITH_TIMEOUT(w.state->session()->vault().passwordHistory("1").size(), 2,
                              OperationTimeoutMs);
    // Newest first: "pw-there" at 0 and the original "pw-1" at 1. This device's own "pw-here" is
    // not among the two.
    QCOMPARE(w.state->session()->vault().passwordHistory("1").at(0).password,
             QStringLiteral("pw-there"));
    QCOMPARE(w.state->session()->vault().passwordHistory("1").at(1).password,
             QStringLiteral("pw-1"));
    QVERIFY(w.click("cardHeader"));
    QVERIFY(w.waitFor("historyOtherFields"));
    // Only the e-mail is named: apart from the password, it is the one field in which the other
    // version differs.
    QCOMPARE(w.text("historyOtherFields"),
             QStringLiteral("From another device, with Email \"work@example.com\""));
    QTest::mouseMove(w.window, QPoint(5, 700));
    captureWindow(w.window, "card_history_other_device");
}

void TestHomeScreen::bannerCollapsesUnderThePinnedBar()
{
    QList<PasswordEntry> many;
    // Thirty entries, ids 10 to 39, more than the window can show at once, so the list has
    // something to scroll.
    for (int i = 10; i < 40; ++i)
        many << entry(QString::number(i), "Site " + QString::number(i));
    QVERIFY(save(many));
    HomeWindow w;
    QVERIFY(w.ready());
    QTRY_COMPARE(w.cards().size() > 0, true);
    // Cards are made as they scroll into view: far fewer than the entries.
    QVERIFY2(w.cards().size() < 20, qPrintable(QString::number(w.cards().size())));

    QQuickItem *bar = w.onScreen("homeBar");
    QQuickItem *field = w.onScreen("searchField");
    const qreal fieldTop = field->mapToScene({0, 0}).y();
    auto *list = w.home->property("list").value<QQuickItem *>();
    QVERIFY(list);
    // The resting position is read rather than taken to be 0, and the scrolling below is relative
    // to it.
    const qreal top = list->property("contentY").toReal();
    list->setProperty("contentY", top + 400);
    w.settle();
    QCOMPARE(bar->mapToScene({0, 0}).y(), 0.0);              // pinned
    // The list moves by 400 and the field must have risen by more than 300, which leaves some room
    // for the layout while still telling scrolled away from pinned.
    QVERIFY(field->mapToScene({0, 0}).y() < fieldTop - 300); // scrolled away under the bar
    captureWindow(w.window, "home_scrolled");

    list->setProperty("contentY", top);
    w.settle();
    // Exactly the height noted before scrolling, so collapsing and expanding must not leave an
    // offset behind.
    QCOMPARE(field->mapToScene({0, 0}).y(), fieldTop); // back when scrolled to the top
}

void TestHomeScreen::controlsAreNamedAndReachable()
{
    QVERIFY(save({entry("1", "GitHub")}));
    HomeWindow w;
    QVERIFY(w.ready());
    QTRY_COMPARE(w.cards(), QStringList{"GitHub"});

    const QList<std::pair<QString, QString>> named = {
        {"logoutButton", "Logout"},
        {"searchField", "SEARCH IN YOUR VAULT"},
        {"addEntryButton", "ENTER NEW DATA"},
    };
    for (const auto &[objectName, name] : named) {
        QQuickItem *item = w.onScreen(objectName);
        QVERIFY2(item, qPrintable(objectName));
        // The name that assistive technology reads out, which is separate from the objectName the
        // test uses to find the item.
        QCOMPARE(accessibleName(item), name);
    }
    QCOMPARE(accessibleRole(w.onScreen("logoutButton")), QAccessible::Button);
    QCOMPARE(accessibleRole(w.onScreen("searchField")), QAccessible::EditableText);

    // Tab from the search field reaches the cards, then the floating button.
    w.onScreen("searchField")->forceActiveFocus();
    QStringList order;
    // Ends after 20 key presses or 16 focused items, whichever comes first, so a focus chain that
    // goes round cannot keep the test running. The checks below ask whether each control was
    // reached, not in which order.
    for (int i = 0; i < 20 && order.size() < 16; ++i) {
        QTest::keyClick(w.window, Qt::Key_Tab);
        if (QQuickItem *focused = w.window->activeFocusItem())
            order << focused->objectName();
    }
    QVERIFY2(order.contains("cardHeader"), qPrintable(order.join(',')));
    QVERIFY2(order.contains("addEntryButton"), qPrintable(order.join(',')));
    QVERIFY2(order.contains("logoutButton"), qPrintable(order.join(',')));
}

// The screen tells its owner once the sign-out has completed, once, and goes nowhere itself.
void TestHomeScreen::logoutIsToldOnceSignedOut()
{
    HomeWindow w;
    QVERIFY(w.ready());
    QVERIFY(w.listed());
    // The signal is declared in QML and has no C++ member to point to, so the spy needs the text
    // form.
    QSignalSpy loggedOut(w.home, SIGNAL(loggedOut()));
    QVERIFY(w.click("logoutButton"));
    QTRY_COMPARE_WITH_TIMEOUT(loggedOut.count(), 1, OperationTimeoutMs);
    QVERIFY(!auth()->currentUser());
    // A second signal would come late, if at all, so the count is taken again after a pause.
    QTest::qWait(200);
    QCOMPARE(loggedOut.count(), 1);
    QVERIFY(w.window->findChild<QQuickItem *>(QStringLiteral("homeScreen")));
}

// The saved session cannot be removed (the store refuses): the person is told, and stays.
void TestHomeScreen::failedLogoutIsToldAndTheHomeScreenStays()
{
    endApp();
    // This local variable hides the store() function that other tests call. It is shared with the
    // client built below, so the test can answer the client's reads itself.
    auto store = std::make_shared<ScriptedSecureStore>();
    FirebaseApp::initializeApp(m_options, [store](const FirebaseOptions &options) {
        return std::unique_ptr<AuthClient>(std::make_unique<RestAuthClient>(options, store));
    });
    QTRY_COMPARE(store->pendingReads(), 1); // the session of an earlier run: none
    // Until this read is answered the client cannot know whether anybody is signed in. An empty
    // answer means no saved session, after which the state becomes known and the sign-in can
    // follow.
    store->completeRead(0, std::nullopt);
    QVERIFY(QTest::qWaitFor([] { return auth()->isStateKnown(); }, OperationTimeoutMs));
    QCOMPARE(outcomeOf(auth()->signInWithEmailAndPassword("zoe@example.com", AccountPassword)),
             QString());

    HomeWindow w;
    QVERIFY(w.ready());
    QVERIFY(w.listed());
    QVERIFY(w.click("logoutButton"));
    QObject *bar = w.window->findChild<QObject *>(QStringLiteral("problemSnackbar"));
    QVERIFY(bar);
    QTRY_VERIFY_WITH_TIMEOUT(bar->property("opened").toBool(), OperationTimeoutMs);
    // Only the beginning is compared, since the store's own reason may follow it. The text tells
    // the person that the account is signed out although the saved session is still there.
    QVERIFY2(bar->property("text").toString().startsWith(
                 "Could not sign out: [auth/internal-error] Signed out, but the saved session "
                 "could not be removed"),
             qPrintable(bar->property("text").toString()));
    QVERIFY(w.onScreen("homeScreen"));
    QVERIFY(!w.window->findChild<QQuickItem *>(QStringLiteral("splashScreen")));
}

// Maximised on a wide screen, the cards and the search field keep a readable width, centred.
void TestHomeScreen::wideWindowKeepsAReadableWidth()
{
    QVERIFY(save({entry("1", "GitHub"), entry("2", "Bank")}));
    HomeWindow w;
    QVERIFY(w.ready());
    QTRY_COMPARE_WITH_TIMEOUT(w.cards(), (QStringList{"GitHub", "Bank"}), OperationTimeoutMs);
    w.window->resize(1280, 900);
    // Resizing is a request to the window system, so the new width is awaited before positions are
    // measured.
    QTRY_COMPARE(w.window->width(), 1280);
    w.settle();
    const auto centreOf = [](QQuickItem *item) {
        return item->mapToScene(QPointF(item->width() / 2, 0)).x();
    };
    const QList<QQuickItem *> cards = w.items(QStringLiteral("passwordCard"));
    QVERIFY(!cards.isEmpty());
    for (QQuickItem *card : cards) {
        // The column is 760 wide and the card takes 32 less, 728. The window's middle is 1280 / 2
        // = 640, so a centred card starts at 276; one pixel is allowed for rounding.
        QTRY_COMPARE(card->width(), 760.0 - 32);
        QVERIFY(qAbs(centreOf(card) - 640) <= 1);
    }
    // The search field and the filter beside it, together.
    QQuickItem *search = w.onScreen(QStringLiteral("searchField"));
    QQuickItem *filter = w.onScreen(QStringLiteral("healthFilter"));
    QVERIFY(search && filter);
    const auto spanOf = [&] {
        const qreal left = search->mapToScene(QPointF(0, 0)).x();
        // Gives the left edge and the width from there to the filter's right edge, so the gap
        // between the two items is included.
        return std::pair{left, filter->mapToScene(QPointF(filter->width(), 0)).x() - left};
    };
    // Together they take 760 - 48 = 712. Starting at 284, their middle is 284 + 356 = 640, the
    // middle of the window.
    QTRY_COMPARE(spanOf().second, 760.0 - 48);
    QVERIFY(qAbs(spanOf().first + spanOf().second / 2 - 640) <= 1);
    QVERIFY(search->width() > filter->width());
    captureWindow(w.window, "home_wide");
}

QTEST_MAIN(TestHomeScreen)
#include "test_home_screen.moc"

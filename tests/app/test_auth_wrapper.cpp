/*
 * Drives the gate that picks the page between splash, login and lock screen, using a scripted auth
 * client and a scripted secure store that answer when a test tells them to. An account event makes
 * the gate read the master key from the store, and the outcome of that read selects setup, unlock
 * or the failure page. Because tests decide when events and reads complete, they can put them in
 * orders that real services would rarely produce. Results arrive through the event loop, so it
 * must run between an input and the check of its page.
 */
#include "app/auth_wrapper_state.h"
#include "support/scripted_auth_client.h"
#include "support/scripted_secure_store.h"

#include <QSignalSpy>
#include <QTest>
#include <memory>

using Page = AuthWrapperState::Page;

namespace {
// Kept short so the suite stays quick; the waits below are fractions or multiples of it.
constexpr int SplashMs = 40;
const AuthUser Alice{QStringLiteral("uid-alice"), QStringLiteral("alice@example.com")};
// Has no e-mail, which lets the table show that the account alone decides, not its address.
const AuthUser Bob{QStringLiteral("uid-bob"), std::nullopt};
} // namespace

class TestAuthWrapper : public QObject
{
    Q_OBJECT

private:
    // Owned by the test. The gate is given the bare pointer, so it has to be destroyed first.
    ScriptedAuthClient *auth = nullptr;
    // Shared with the gate's MasterKeyStore, so a test can still complete a read after the gate is
    // gone.
    std::shared_ptr<ScriptedSecureStore> store;
    std::unique_ptr<AuthWrapperState> gate;

    // Separate from init() so that a test can set the account state before the gate starts, or
    // build the gate differently.
    void makeGate()
    {
        gate = std::make_unique<AuthWrapperState>(auth, MasterKeyStore(store), SplashMs);
        gate->start();
    }
    // The splash has ended and the subscription's first event has been delivered.
    void passSplash(const AuthState &initial)
    {
        auth->becomeKnown(initial);
        QTRY_VERIFY(gate->page() != Page::Splash);
        QCoreApplication::processEvents();
    }
    // Checks that nothing changed need this: QTRY_COMPARE would pass at once on the old page,
    // before a wrong result had its chance to arrive.
    static void settle() { QCoreApplication::processEvents(); }

private slots:
    void init()
    {
        auth = new ScriptedAuthClient;
        store = std::make_shared<ScriptedSecureStore>();
    }
    void cleanup()
    {
        gate.reset();
        delete auth;
    }

    void splashLastsItsFullTimeWhateverTheState()
    {
        auth->becomeKnown(Alice);
        makeGate();
        QCOMPARE(gate->page(), Page::Splash);
        // Half of the 40 ms, so the account is already known while the splash still has time to
        // run.
        QTest::qWait(SplashMs / 2);
        QCOMPARE(gate->page(), Page::Splash);
        QCOMPARE(store->pendingReads(), 0); // nothing is read before the splash ends
        QTRY_COMPARE(gate->page(), Page::Waiting);
        QCOMPARE(store->pendingReads(), 1);
        // The literal pins the record's name: renaming it in the store code fails here.
        QCOMPARE(store->keyOfRead(0), QStringLiteral("master_key"));
    }

    void waitsForTheFirstEvent()
    {
        makeGate();
        QTRY_COMPARE(gate->page(), Page::Waiting);
        // A second splash time without an event shows that no timer moves the gate on from
        // waiting.
        QTest::qWait(SplashMs);
        QCOMPARE(gate->page(), Page::Waiting);
        auth->becomeKnown(std::nullopt);
        QTRY_COMPARE(gate->page(), Page::Login);
    }

    // Each row of the gate's state table: a start state, an input, the page that follows.
    void stateTable_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<Page>("expected");
        // Steps: "none"/"alice"/"bob" = an auth event; "found"/"absent"/"fail" = complete the
        // oldest pending read; "retry", "signout" = the failure page's buttons.
        QTest::newRow("first event without account") << "none" << Page::Login;
        QTest::newRow("first event with account: reading") << "alice" << Page::Waiting;
        QTest::newRow("read finds nothing: setup") << "alice absent" << Page::SetupLock;
        QTest::newRow("read finds a value: unlock") << "alice found" << Page::UnlockLock;
        // A store that cannot be read is never taken for one without a master password.
        QTest::newRow("failed read: the failure, never setup") << "alice fail" << Page::StoreFailed;
        QTest::newRow("failure, try again: reading") << "alice fail retry" << Page::Waiting;
        QTest::newRow("failure, try again, found") << "alice fail retry found" << Page::UnlockLock;
        QTest::newRow("failure, try again, fails again")
            << "alice fail retry fail" << Page::StoreFailed;
        QTest::newRow("failure, sign-out: login") << "alice fail signout" << Page::Login;
        // A retry that started a read here would show Waiting instead.
        QTest::newRow("retry elsewhere does nothing") << "alice found retry" << Page::UnlockLock;
        QTest::newRow("signed out, then sign-in: reading") << "none alice" << Page::Waiting;
        QTest::newRow("signed out, sign-in, read") << "none alice found" << Page::UnlockLock;
        QTest::newRow("reading, sign-out: login") << "alice none" << Page::Login;
        QTest::newRow("setup, sign-out: login") << "alice absent none" << Page::Login;
        QTest::newRow("unlock, sign-out: login") << "alice found none" << Page::Login;
        QTest::newRow("setup, account event: reading again") << "alice absent bob" << Page::Waiting;
        QTest::newRow("unlock, account event: reading again") << "alice found bob" << Page::Waiting;
        // Traced: Alice's read finds a value and gives UnlockLock, Bob's event starts a second
        // read, and that one finds nothing, so the page ends at SetupLock and not at the earlier
        // answer.
        QTest::newRow("unlock, account event, read") << "alice found bob absent" << Page::SetupLock;
        QTest::newRow("account without e-mail is an account") << "bob found" << Page::UnlockLock;
    }
    void stateTable()
    {
        QFETCH(QString, script);
        QFETCH(Page, expected);
        const QStringList steps = script.split(' ');
        makeGate();
        bool first = true;
        for (const QString &step : steps) {
            if (step == "retry") {
                gate->retry();
            } else if (step == "signout") {
                gate->signOut();
            } else if (step == "found" || step == "absent" || step == "fail") {
                // Stops a script that completes a read before any account event has started one.
                QVERIFY(store->pendingReads() > 0);
                if (step == "fail")
                    store->failRead(0);
                else
                    store->completeRead(0, step == "found" ? std::optional(QStringLiteral("secret"))
                                                           : std::nullopt);
            } else {
                // Any word not handled above ends up here, and all but "alice" and "bob" mean
                // signed out, so a misspelt step acts as "none".
                const AuthState user = step == "alice" ? AuthState(Alice)
                                       : step == "bob" ? AuthState(Bob)
                                                       : std::nullopt;
                // Only the first event has to wait for the splash to end; later ones reach a gate
                // that is already listening.
                if (first)
                    passSplash(user);
                else
                    auth->setUser(user);
                first = false;
            }
            // The next step may complete a read that this one starts, so the loop runs before
            // going on.
            settle();
            settle();
        }
        QTRY_COMPARE(gate->page(), expected);
    }

    void failurePageTellsTheStoresMessage()
    {
        makeGate();
        passSplash(Alice);
        store->failRead(0);
        QTRY_COMPARE(gate->page(), Page::StoreFailed);
        QVERIFY2(gate->failure().contains(u"store unreachable"), qPrintable(gate->failure()));
    }

    // After the vault locked: no splash, straight to reading the store.
    void gateAfterLockHasNoSplash()
    {
        auth->becomeKnown(Alice);
        // A minute is far longer than QTRY_COMPARE waits, so the test fails if the splash runs
        // after all.
        gate = std::make_unique<AuthWrapperState>(auth, MasterKeyStore(store), 60'000);
        gate->setShowsSplash(false);
        gate->start();
        QTRY_COMPARE(store->pendingReads(), 1);
        store->completeRead(0, QStringLiteral("secret"));
        QTRY_COMPARE(gate->page(), Page::UnlockLock);
    }

    void onlyTheNewestReadCounts()
    {
        makeGate();
        passSplash(Alice);
        auth->setUser(Bob);
        settle();
        // Bob's event does not withdraw Alice's read; both stay pending, the older at index 0.
        QCOMPARE(store->pendingReads(), 2);
        // The older read ends first: it is ignored, the gate keeps waiting for the newer one.
        store->completeRead(0, std::nullopt);
        settle();
        settle();
        QCOMPARE(gate->page(), Page::Waiting);
        // The completed read has left the list, so index 0 is now Bob's.
        store->completeRead(0, QStringLiteral("secret"));
        QTRY_COMPARE(gate->page(), Page::UnlockLock);

        // The newer read ends first, then a stale one: the stale result changes nothing.
        auth->setUser(Alice);
        settle();
        auth->setUser(Bob);
        settle();
        QCOMPARE(store->pendingReads(), 2);
        // Index 1 is Bob's read. It finds nothing while Alice's finds a value, so the two would
        // lead to different pages and a mix-up shows.
        store->completeRead(1, std::nullopt);
        QTRY_COMPARE(gate->page(), Page::SetupLock);
        store->completeRead(0, QStringLiteral("secret"));
        settle();
        settle();
        QCOMPARE(gate->page(), Page::SetupLock);
    }

    void readThatEndsAfterSignOutIsIgnored()
    {
        makeGate();
        passSplash(Alice);
        auth->setUser(std::nullopt);
        QTRY_COMPARE(gate->page(), Page::Login);
        // A found value would lead to UnlockLock if the gate still listened to this read.
        store->completeRead(0, QStringLiteral("secret"));
        settle();
        settle();
        QCOMPARE(gate->page(), Page::Login);
    }

    void lockScreenStartsOverAfterEveryAccountEvent()
    {
        makeGate();
        passSplash(Alice);
        store->completeRead(0, QStringLiteral("secret"));
        QTRY_COMPARE(gate->page(), Page::UnlockLock);
        // Created once the first unlock page is up, so it counts just the changes that follow: to
        // Waiting and back to UnlockLock.
        QSignalSpy pages(gate.get(), &AuthWrapperState::pageChanged);
        auth->setUser(Alice); // same account again: still a new read and a new lock screen
        settle();
        QCOMPARE(gate->page(), Page::Waiting);
        store->completeRead(0, QStringLiteral("secret"));
        QTRY_COMPARE(gate->page(), Page::UnlockLock);
        QCOMPARE(pages.count(), 2);
    }

    void timerAfterTheGateLeftChangesNothing()
    {
        auth->becomeKnown(Alice);
        makeGate();
        QSignalSpy pages(gate.get(), &AuthWrapperState::pageChanged);
        QCOMPARE(pages.count(), 0);
        gate.reset(); // the gate leaves the stack during the splash
        // 120 ms, well past the moment the 40 ms splash would have ended.
        QTest::qWait(SplashMs * 3);
        QVERIFY(!auth->hasSubscribers()); // the subscription never started
        QCOMPARE(store->pendingReads(), 0);
    }

    void nothingReachesAGateThatLeft()
    {
        makeGate();
        passSplash(Alice);
        QCOMPARE(store->pendingReads(), 1);
        // Shows that there was a subscription, without which the check after the reset would prove
        // nothing.
        QVERIFY(auth->hasSubscribers());
        gate.reset();
        QVERIFY(!auth->hasSubscribers());
        // A read that completes afterwards and later events reach nobody.
        store->completeRead(0, QStringLiteral("secret"));
        auth->setUser(std::nullopt);
        settle();
        settle();
        // The old read is done and the sign-out started no new one.
        QCOMPARE(store->pendingReads(), 0);
    }
};

// The gate is tested without its pages, so an event loop is enough and no display is needed.
QTEST_GUILESS_MAIN(TestAuthWrapper)
#include "test_auth_wrapper.moc"

// The master lock screen's actions over the real keyring of the test session (a test service
// name, so a developer's own master key is never touched) and a scripted verification.

#include "platform/keychain_secure_store.h"
#include "platform/null_secure_store.h"
#include "screens/master_lock_screen_state.h"
#include "support/futures.h"
#include "support/scripted_secure_store.h"
#include "support/scripted_verifier.h"

#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

namespace {
const QString TestService = QStringLiteral("Ostrel Password Manager Cloud (lock screen test)");

MasterKeyStore testStore()
{
    return MasterKeyStore(std::make_shared<KeychainSecureStore>(TestService));
}
} // namespace

class TestMasterLockScreenState : public QObject
{
    Q_OBJECT

private:
    UnlockThrottle m_throttle;

    // Runs one action and waits until it has settled: a message, a navigation, or neither
    // within a short time.
    struct Outcome
    {
        QStringList messages;
        int navigations = 0;
    };
    static Outcome act(MasterLockScreenState &state, const std::function<void()> &action)
    {
        QSignalSpy messages(&state, &MasterLockScreenState::showMsg);
        QSignalSpy navigations(&state, &MasterLockScreenState::unlocked);
        action();
        QTest::qWaitFor([&] { return messages.count() + navigations.count() > 0; }, 3000);
        QTest::qWait(50); // nothing more may follow
        Outcome outcome;
        for (const auto &args : messages)
            outcome.messages << args.at(0).toString();
        outcome.navigations = int(navigations.count());
        return outcome;
    }
    // An empty `message` means the action went home and said nothing.
    static void expectOutcome(const Outcome &outcome, const QString &message)
    {
        if (message.isEmpty()) {
            QCOMPARE(outcome.messages, QStringList());
            QCOMPARE(outcome.navigations, 1);
        } else {
            QCOMPARE(outcome.messages, QStringList{message});
            QCOMPARE(outcome.navigations, 0);
        }
    }
    static void setStored(const std::optional<QString> &value)
    {
        QFuture<void> done = value ? testStore().write(*value) : testStore().deleteKey();
        QVERIFY(completesHere(done));
        QCOMPARE(failureOf(done), QString());
    }
    static std::optional<QString> stored()
    {
        auto read = testStore().read();
        if (!completesHere(read))
            return QStringLiteral("<timeout>");
        return read.result();
    }

private slots:
    void cleanup()
    {
        setStored(std::nullopt);
        setPlatformVerifierFactory({});
        Clock::setInstance(nullptr);
        m_throttle = UnlockThrottle();
    }

    void setupMode_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("message");     // empty: goes home
        QTest::addColumn<QString>("storedAfter"); // "<none>": nothing written
        QTest::newRow("blanks only") << "   "
                                     << "   "
                                     << "Please enter a password"
                                     << "<none>";
        QTest::newRow("empty before mismatch") << ""
                                               << "x"
                                               << "Please enter a password"
                                               << "<none>";
        QTest::newRow("mismatch") << "alpha"
                                  << "beta"
                                  << "Passwords do not match!"
                                  << "<none>";
        QTest::newRow("case differs") << "Alpha"
                                      << "alpha"
                                      << "Passwords do not match!"
                                      << "<none>";
        QTest::newRow("empty confirmation") << "alpha"
                                            << ""
                                            << "Passwords do not match!"
                                            << "<none>";
        QTest::newRow("blanks around differ only") << "  alpha "
                                                   << "alpha\t"
                                                   << ""
                                                   << "alpha";
        QTest::newRow("inner spaces kept") << " my secret  key "
                                           << "my secret  key"
                                           << ""
                                           << "my secret  key";
    }
    void setupMode()
    {
        QFETCH(QString, password);
        QFETCH(QString, confirm);
        QFETCH(QString, message);
        QFETCH(QString, storedAfter);
        MasterLockScreenState state(testStore(), m_throttle);
        state.setIsSetup(true);
        state.setPasswordController(password);
        state.setConfirmController(confirm);
        const Outcome outcome = act(state, [&] { state.handleAction(); });
        expectOutcome(outcome, message);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(shown(stored()),
                 storedAfter == "<none>" ? QStringLiteral("<none>") : shown(storedAfter));
        // Nothing is cleared after an attempt.
        QCOMPARE(state.passwordController(), password);
        QCOMPARE(state.confirmController(), confirm);
    }

    void unlockMode_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message"); // empty: goes home
        const std::optional<QString> secret = QStringLiteral("Open Sesame");
        QTest::newRow("exact") << secret << "Open Sesame"
                               << "";
        QTest::newRow("blanks around typed") << secret << "  Open Sesame\n"
                                             << "";
        QTest::newRow("case differs") << secret << "open sesame"
                                      << "Access Denied: Incorrect Password";
        QTest::newRow("inner space differs") << secret << "OpenSesame"
                                             << "Access Denied: Incorrect Password";
        QTest::newRow("prefix only") << secret << "Open"
                                     << "Access Denied: Incorrect Password";
        QTest::newRow("blanks only") << secret << " \t "
                                     << "Please enter a password";
        QTest::newRow("empty store never matches") << std::optional<QString>() << "anything"
                                                   << "Access Denied: Incorrect Password";
        // A stored value is compared as it is, not trimmed again.
        QTest::newRow("stored with blanks")
            << std::optional<QString>(QStringLiteral(" pad ")) << "pad"
            << "Access Denied: Incorrect Password";
    }
    void unlockMode()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        setStored(stored);
        MasterLockScreenState state(testStore(), m_throttle);
        state.setPasswordController(typed);
        state.setConfirmController(QStringLiteral("ignored in unlock mode"));
        const Outcome outcome = act(state, [&] { state.handleAction(); });
        expectOutcome(outcome, message);
        if (QTest::currentTestFailed())
            return;
    }

    // A store that fails keeps the screen and says what failed, in setup and in unlock mode;
    // it is not a wrong password.
    void failingStoreIsToldAndStays()
    {
        for (bool setup : {true, false}) {
            MasterLockScreenState state(MasterKeyStore(std::make_shared<NullSecureStore>()),
                                        m_throttle);
            state.setIsSetup(setup);
            state.setPasswordController(QStringLiteral("secret"));
            state.setConfirmController(QStringLiteral("secret"));
            const Outcome outcome = act(state, [&] { state.handleAction(); });
            QCOMPARE(outcome.navigations, 0);
            QCOMPARE(outcome.messages.size(), 1);
            QVERIFY2(outcome.messages.constFirst().contains(u"secure store"),
                     qPrintable(outcome.messages.constFirst()));
        }
        QCOMPARE(m_throttle.failures(), 0);
    }

    void waitAfterWrongPasswords_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("seconds");
        for (const auto &[failures, seconds] :
             std::initializer_list<std::pair<int, int>>{{0, 0},
                                                        {1, 0},
                                                        {2, 0},
                                                        {3, 1},
                                                        {4, 2},
                                                        {5, 4},
                                                        {6, 8},
                                                        {7, 16},
                                                        {8, 30},
                                                        {9, 30},
                                                        {40, 30},
                                                        {1000, 30}})
            QTest::addRow("%d wrong", failures) << failures << seconds;
    }
    void waitAfterWrongPasswords()
    {
        QFETCH(int, failures);
        QFETCH(int, seconds);
        QCOMPARE(UnlockThrottle::waitAfter(failures), std::chrono::seconds(seconds));
        // The wait runs from the last failure, on the program's clock.
        auto clock = std::make_shared<ManualClock>();
        Clock::setInstance(clock);
        UnlockThrottle throttle;
        for (int i = 0; i < failures; ++i)
            throttle.recordFailure();
        QCOMPARE(throttle.remaining(), std::chrono::seconds(seconds));
        if (seconds > 0) {
            clock->advance(std::chrono::seconds(seconds) - std::chrono::milliseconds(1));
            QCOMPARE(throttle.remaining(), std::chrono::milliseconds(1));
            clock->advance(std::chrono::milliseconds(1));
        }
        QCOMPARE(throttle.remaining(), Clock::Duration::zero());
    }

    // On the screen: three wrong passwords may be typed at once, the fourth waits; a try during
    // the wait reads nothing and says nothing; the right password then opens and starts the
    // count again.
    void wrongPasswordsSlowTheNextTry()
    {
        auto clock = std::make_shared<ManualClock>();
        Clock::setInstance(clock);
        setStored(QStringLiteral("right"));
        MasterLockScreenState state(testStore(), m_throttle);
        state.setPasswordController(QStringLiteral("wrong"));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(state.waitSeconds(), 0);
            expectOutcome(act(state, [&] { state.handleAction(); }),
                          MasterLockScreenState::AccessDenied);
        }
        QCOMPARE(state.waitSeconds(), 1);
        state.setPasswordController(QStringLiteral("right"));
        const Outcome early = act(state, [&] { state.handleAction(); });
        QCOMPARE(early.messages, QStringList());
        QCOMPARE(early.navigations, 0);

        clock->advance(std::chrono::seconds(1));
        QTRY_COMPARE(state.waitSeconds(), 0); // the countdown follows the clock
        expectOutcome(act(state, [&] { state.handleAction(); }), QString());
        QCOMPARE(m_throttle.failures(), 0);
    }

    // Tries pressed together: one read; a screen that goes before its answer still counts the
    // try and lets the next one begin; a store that fails takes its try back.
    void oneTryAtATimeCountedFromItsStart()
    {
        auto clock = std::make_shared<ManualClock>();
        Clock::setInstance(clock);
        auto store = std::make_shared<ScriptedSecureStore>();
        auto state = std::make_unique<MasterLockScreenState>(MasterKeyStore(store), m_throttle);
        state->setPasswordController(QStringLiteral("guess"));
        state->handleAction();
        state->handleAction();
        state->handleAction();
        QCOMPARE(store->pendingReads(), 1);
        QCOMPARE(m_throttle.failures(), 1);

        state.reset(); // the screen goes while the store is asked
        store->completeRead(0, QStringLiteral("right"));
        QCOMPARE(m_throttle.failures(), 1);

        state = std::make_unique<MasterLockScreenState>(MasterKeyStore(store), m_throttle);
        state->setPasswordController(QStringLiteral("guess"));
        QSignalSpy messages(state.get(), &MasterLockScreenState::showMsg);
        state->handleAction();
        QCOMPARE(store->pendingReads(), 1);
        QCOMPARE(m_throttle.failures(), 2);
        store->failRead(0);
        QTRY_COMPARE(messages.count(), 1);
        QCOMPARE(m_throttle.failures(), 1);
    }

    // Quitting does not start the count again: it is kept with the settings.
    void waitOutlivesTheProgram()
    {
        Clock::setInstance(std::make_shared<ManualClock>());
        const QString key = QStringLiteral("test/unlockThrottle");
        QSettings().remove(key);
        {
            UnlockThrottle first(key);
            for (int i = 0; i < 6; ++i)
                first.recordFailure();
            QCOMPARE(first.remaining(), std::chrono::seconds(8));
        }
        UnlockThrottle next(key); // the next run
        QCOMPARE(next.failures(), 6);
        QVERIFY2(next.remaining() > std::chrono::seconds(7), "the wait did not carry over");
        next.recordSuccess();
        QCOMPARE(UnlockThrottle(key).failures(), 0);
        QSettings().remove(key);
    }

    // Run by twoCopiesShareOneWait as the program's other copy: wrong tries counted under the
    // test's key, in a process of its own.
    void anotherCopyCountsWrongTries()
    {
        const int tries = qEnvironmentVariableIntValue("OSTREL_TEST_OTHER_COPY_TRIES");
        if (tries == 0)
            QSKIP("run by twoCopiesShareOneWait only");
        UnlockThrottle other(QStringLiteral("test/sharedThrottle"));
        for (int i = 0; i < tries; ++i)
            other.recordFailure();
    }

    // Two copies of the program open at once share one wait: wrong tries in one count in the
    // other, which read the count before they were made.
    void twoCopiesShareOneWait()
    {
        const QString key = QStringLiteral("test/sharedThrottle");
        QSettings().remove(key);
        UnlockThrottle mine(key);
        QVERIFY(mine.begin()); // one wrong try here, before the other copy's
        QProcess other;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("OSTREL_TEST_OTHER_COPY_TRIES"), QStringLiteral("6"));
        other.setProcessEnvironment(environment);
        other.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("anotherCopyCountsWrongTries")});
        QVERIFY(other.waitForFinished(60000));
        QCOMPARE(other.exitCode(), 0);

        QVERIFY2(!mine.begin(), "a try of its own while the other copy's wait runs");
        QCOMPARE(mine.failures(), 7);                         // its own and the other copy's six
        QVERIFY(mine.remaining() > std::chrono::seconds(10)); // 16 s after seven
        QSettings().remove(key);
    }

    // A new lock screen does not start the count again: the throttle is the program's.
    void newScreenKeepsTheWait()
    {
        auto clock = std::make_shared<ManualClock>();
        Clock::setInstance(clock);
        for (int i = 0; i < 5; ++i)
            m_throttle.recordFailure();
        MasterLockScreenState state(testStore(), m_throttle);
        QCOMPARE(state.waitSeconds(), 4);
    }

    void answerAfterTheScreenLeftIsDropped()
    {
        setStored(QStringLiteral("secret"));
        auto state = std::make_unique<MasterLockScreenState>(testStore(), m_throttle);
        state->setPasswordController(QStringLiteral("secret"));
        QSignalSpy navigations(state.get(), &MasterLockScreenState::unlocked);
        state->handleAction();
        state.reset(); // the read is under way
        QTest::qWait(300);
        QCOMPARE(navigations.count(), 0);
    }

    // The automatic attempt and a press of "USE FINGERPRINT" overlap: the first yes goes home,
    // the screen goes away, and the second answer finds nobody.
    void overlappingAttempts()
    {
        auto verifier = std::make_shared<ScriptedVerifier>();
        verifier->canCheck = ScriptedVerifier::Answer::Yes;
        verifier->verified = ScriptedVerifier::Answer::Pending;
        setPlatformVerifierFactory([verifier] { return verifier; });
        auto state = std::make_unique<MasterLockScreenState>(testStore(), m_throttle);
        QSignalSpy navigations(state.get(), &MasterLockScreenState::unlocked);
        state->triggerBiometricUnlock();
        state->triggerBiometricUnlock();
        QTRY_COMPARE(verifier->pendingCount(), 2);
        verifier->complete(ScriptedVerifier::Answer::Yes);
        QTRY_COMPARE(navigations.count(), 1);
        state.reset(); // replaced by the home screen
        verifier->complete(ScriptedVerifier::Answer::Yes);
        QTest::qWait(100);
        QCOMPARE(navigations.count(), 1);
    }

    void sameSecret_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("equal") << "correct horse"
                               << "correct horse" << true;
        QTest::newRow("empty") << ""
                               << "" << true;
        QTest::newRow("case") << "Secret"
                              << "secret" << false;
        QTest::newRow("prefix") << "secret"
                                << "secret!" << false;
        QTest::newRow("unicode") << "päss🔑"
                                 << "päss🔑" << true;
        QTest::newRow("composed vs decomposed") << "\u00e9"
                                                << "e\u0301" << false;
    }
    void sameSecret()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(MasterLockScreenState::sameSecret(a, b), same);
        QCOMPARE(MasterLockScreenState::sameSecret(b, a), same);
    }

    // The platform's verification replaces the typed password; only a yes goes home.
    void biometricUnlock_data()
    {
        QTest::addColumn<ScriptedVerifier::Answer>("verified");
        QTest::addColumn<int>("navigations");
        QTest::newRow("passed") << ScriptedVerifier::Answer::Yes << 1;
        QTest::newRow("refused") << ScriptedVerifier::Answer::No << 0;
        QTest::newRow("platform error") << ScriptedVerifier::Answer::PlatformFailure << 0;
        QTest::newRow("other failure") << ScriptedVerifier::Answer::OtherFailure << 0;
    }
    void biometricUnlock()
    {
        QFETCH(ScriptedVerifier::Answer, verified);
        QFETCH(int, navigations);
        auto verifier = std::make_shared<ScriptedVerifier>();
        verifier->canCheck = ScriptedVerifier::Answer::Yes;
        verifier->verified = verified;
        setPlatformVerifierFactory([verifier] { return verifier; });
        MasterLockScreenState state(testStore(), m_throttle);
        const Outcome outcome = act(state, [&] { state.triggerBiometricUnlock(); });
        QCOMPARE(outcome.navigations, navigations);
        QCOMPARE(outcome.messages, QStringList()); // never a message
        QVERIFY(verifier->operations().contains(QStringLiteral("authenticate")));
    }
};

QTEST_GUILESS_MAIN(TestMasterLockScreenState)
#include "test_master_lock_screen_state.moc"

// LoginScreenState over the real Authentication client and the real Auth emulator (through a
// proxy that notes each request and can hold its answer), in the test session's keyring.

#include "auth_emulator_fixture.h"
#include "screens/login_screen_state.h"
#include "services/auth_service.h"
#include "support/futures.h"
#include "support/log_capture.h"

#include <QMutex>
#include <QSignalSpy>
#include <QTest>
#include <array>
#include <cstring>
#include <new>

namespace {

const QString Email = QStringLiteral("ada@example.com");
// Must have no blanks at its ends, since the padded rows expect exactly this text after trimming.
const QString Password = QStringLiteral("correct-horse-7");

// What one state object did: each isLoading value it took and each message it showed.
struct StateLog
{
    // Holds the changes in order, so `{true, false}` means one complete run and a second run would
    // add two more entries.
    QList<bool> loading;
    QStringList errors;

    // Records from its construction onwards, so the place where a test creates it decides what
    // counts. The lambdas keep `this`: a log must not be copied or moved, and the state must send
    // no signal after the log has gone.
    explicit StateLog(LoginScreenState &state)
    {
        // The value is read from the state when the signal arrives, so the state must have stored
        // it before it emits.
        QObject::connect(&state, &LoginScreenState::isLoadingChanged, &state,
                         [this, &state] { loading << state.isLoading(); });
        QObject::connect(&state, &LoginScreenState::showError, &state,
                         [this](const QString &message) { errors << message; });
    }
};

// Sets the mode before the texts, because a mode switch empties the confirmation: in the other
// order a confirmation of "other" would be lost in each registration row. The switch is skipped
// when the mode is already right, as `toggleMode()` can only reverse it.
void fill(LoginScreenState &state, bool isLogin, const QString &email, const QString &password,
          const QString &confirm)
{
    if (state.isLogin() != isLogin)
        state.toggleMode();
    state.setEmailController(email);
    state.setPasswordController(password);
    state.setConfirmController(confirm);
}

} // namespace

// The tests work on the state object alone, without a window: they set its texts, submit, and
// compare its signals with the requests the proxy noted and the account that is signed in.
class TestLoginScreenState : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void startsInSignInModeWithHiddenEmptyFields();
    void submit_data();
    void submit();
    void modeSwitchEmptiesOnlyTheConfirmation();
    void requestKeepsItsModeAndTexts();
    void loadingLastsAsLongAsTheRequest();
    void goneStateIgnoresTheOutcome_data();
    void goneStateIgnoresTheOutcome();

private:
    // Registers the usual account and signs it out again.
    void addAccount();

    AuthEmulatorFixture m_auth;
};

void TestLoginScreenState::initTestCase()
{
    // Installed before the fixture starts, so that messages from its setup are searched for
    // passwords too.
    LogCapture::install();
    m_auth.initTestCase();
}

void TestLoginScreenState::init()
{
    m_auth.init();
}

void TestLoginScreenState::cleanupTestCase()
{
    // The fixture is taken down while messages are still being captured, and the search begins
    // after that, so it covers the whole run.
    m_auth.cleanupTestCase();
    LogCapture::uninstall();
    const QStringList logged = LogCapture::messages();
    // Positions only: a failing message would print the password it holds.
    for (qsizetype i = 0; i < logged.size(); ++i) {
        // Besides the usual password this looks for the variant with a capital letter, which one
        // registration row uses as a confirmation. `contains()` is case-sensitive, so one search
        // would not find both.
        for (const QString &secret : {Password, QStringLiteral("Correct-horse-7")})
            QVERIFY2(!logged[i].contains(secret),
                     qPrintable(QStringLiteral("logged message %1 holds a password").arg(i)));
    }
}

void TestLoginScreenState::addAccount()
{
    // An empty outcome means success, so a failure appears with its text.
    QCOMPARE(outcomeOf(AuthService().signUp(Email, Password)), QString());
    QCOMPARE(outcomeOf(AuthService().signOut()), QString());
    // Registering and signing out may leave requests in the record; clearing it lets the tests
    // expect exactly one after their own `submit()`.
    m_auth.proxy.clearRequests();
}

void TestLoginScreenState::startsInSignInModeWithHiddenEmptyFields()
{
    LoginScreenState state;
    QVERIFY(state.isLogin());
    QVERIFY(!state.isLoading());
    QVERIFY(state.isObscured());
    QCOMPARE(state.emailController(), QString());
    QCOMPARE(state.passwordController(), QString());
    QCOMPARE(state.confirmController(), QString());

    // Toggled twice, to show that it reverses the value and does not just reveal the text.
    state.toggleObscured();
    QVERIFY(!state.isObscured());
    state.toggleObscured();
    QVERIFY(state.isObscured());
}

void TestLoginScreenState::submit_data()
{
    QTest::addColumn<bool>("isLogin");
    QTest::addColumn<bool>("accountExists");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirm");
    // A validation message, "<signed in>", or "<refused>" for a failure the service names.
    QTest::addColumn<QString>("outcome");

    // The two validation messages come from the class itself, so rewording them there does not
    // break these rows.
    const QString fill = LoginScreenState::FillInAllFields;
    const QString mismatch = LoginScreenState::PasswordsDoNotMatch;
    const QString signedIn = QStringLiteral("<signed in>");
    const QString refused = QStringLiteral("<refused>");
    // Blanks, a tab and a line break around the address, which trimming has to reduce to `Email`
    // again.
    const QString padded = QStringLiteral(" \t") + Email + QStringLiteral("  \n");

    QTest::newRow("sign-in, e-mail of blanks") << true << true << " \t " << Password << "" << fill;
    QTest::newRow("sign-in, password of blanks") << true << true << Email << "   "
                                                 << "" << fill;
    QTest::newRow("sign-in, both empty") << true << true << ""
                                         << ""
                                         << "" << fill;
    // This row breaks two rules at once, an empty e-mail and differing passwords, to fix which
    // message wins.
    QTest::newRow("registration, empty e-mail comes before a mismatch")
        << false << false << "" << Password << "other" << fill;
    // The two entries are equal, so the mismatch rule would pass; the password counts as missing
    // because nothing is left of it after trimming.
    QTest::newRow("registration, blank password and confirmation")
        << false << false << Email << "  "
        << "  " << fill;
    QTest::newRow("registration, empty confirmation")
        << false << false << Email << Password << "" << mismatch;
    QTest::newRow("registration, confirmation differs in case")
        << false << false << Email << Password << "Correct-horse-7" << mismatch;
    // The confirmation is compared after trimming: "correct-horse-7 " matches "correct-horse-7",
    // whereas the capital letter in the row before does not.
    QTest::newRow("registration, confirmation differs by a trailing blank")
        << false << false << Email << Password << Password + " " << signedIn;
    QTest::newRow("registration, padded texts are sent trimmed")
        << false << false << padded << " " + Password << Password + "\t" << signedIn;
    QTest::newRow("registration, e-mail already in use")
        << false << true << Email << Password << Password << refused;
    QTest::newRow("sign-in, padded texts are sent trimmed")
        << true << true << padded << "\t" + Password + " "
        << "" << signedIn;
    QTest::newRow("sign-in ignores the confirmation")
        << true << true << Email << Password << "something else" << signedIn;
    QTest::newRow("sign-in, wrong password") << true << true << Email << "wrong-1"
                                             << "" << refused;
    QTest::newRow("sign-in, unknown account")
        << true << false << Email << Password << "" << refused;
}

void TestLoginScreenState::submit()
{
    QFETCH(bool, isLogin);
    QFETCH(bool, accountExists);
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, confirm);
    QFETCH(QString, outcome);
    // Comes before the state is created; it also clears the request record and leaves nobody
    // signed in.
    if (accountExists)
        addAccount();

    LoginScreenState state;
    fill(state, isLogin, email, password, confirm);
    // Attached after `fill()`, so the log shows what `submit()` does and nothing of the
    // preparation.
    StateLog log(state);
    state.submit();

    // The column holds two kinds of value: a text starting with "<" names a result of the request,
    // and anything else is the validation message itself.
    const bool validated = !outcome.startsWith(u'<');
    if (validated) {
        // Shown at once; nothing sent, nothing changed.
        QCOMPARE(log.errors, QStringList{outcome});
        // Gives a request sent by mistake time to reach the proxy before the count is checked.
        QTest::qWait(50);
        QCOMPARE(log.loading, QList<bool>());
        QCOMPARE(m_auth.proxy.accountRequests().size(), 0);
    } else {
        // Loading must be on when `submit()` returns, before the event loop runs again; the change
        // back to false then needs the answer.
        QCOMPARE(log.loading, QList<bool>{true});
        QTRY_VERIFY_WITH_TIMEOUT(!state.isLoading(), OperationTimeoutMs);
        QCOMPARE(log.loading, (QList<bool>{true, false}));

        // One request, carrying the trimmed texts.
        const auto requests = m_auth.proxy.accountRequests();
        QCOMPARE(requests.size(), 1);
        // The mode decides the endpoint, so a sign-in sent as a registration fails here even if it
        // succeeded.
        QVERIFY(requests[0].path.endsWith(isLogin ? u"accounts:signInWithPassword"
                                                  : u"accounts:signUp"));
        QCOMPARE(requests[0].body.value(u"email").toString(), email.trimmed());
        QVERIFY(requests[0].body.value(u"password").toString() == password.trimmed());

        if (outcome == u"<signed in>") {
            QCOMPARE(log.errors, QStringList());
            QCOMPARE(currentEmail(), email.trimmed());
        } else {
            // The client's text, unchanged: the same request made directly fails alike.
            const QString direct =
                outcomeOf(isLogin ? AuthService().signIn(email.trimmed(), password.trimmed())
                                  : AuthService().signUp(email.trimmed(), password.trimmed()));
            // Guards the comparison after it: without a real failure from the direct call, two
            // wrongly successful requests could look alike.
            QVERIFY(direct.startsWith(u"[auth/"));
            QCOMPARE(log.errors, QStringList{direct});
            QCOMPARE(currentEmail(), QStringLiteral("<none>"));
        }
    }
    // The fields and the mode stay as typed, whatever happened.
    QCOMPARE(state.isLogin(), isLogin);
    QCOMPARE(state.emailController(), email);
    QVERIFY(state.passwordController() == password);
    QVERIFY(state.confirmController() == confirm);
}

void TestLoginScreenState::modeSwitchEmptiesOnlyTheConfirmation()
{
    LoginScreenState state;
    QSignalSpy modes(&state, &LoginScreenState::isLoginChanged);
    state.setEmailController(Email);
    state.setPasswordController(Password);
    // Filled in sign-in mode, where the field is hidden, so the first switch to registration must
    // already discard it.
    state.setConfirmController(QStringLiteral("typed while hidden"));

    const QList<bool> expectedModes{false, true, false};
    for (const bool expected : expectedModes) {
        state.toggleMode();
        QCOMPARE(state.isLogin(), expected);
        QCOMPARE(state.emailController(), Email);
        QVERIFY(state.passwordController() == Password);
        QCOMPARE(state.confirmController(), QString());
        // Refilled in each round, so that the next switch has something to empty; both directions
        // are covered this way.
        state.setConfirmController(Password);
    }
    QCOMPARE(modes.size(), 3);
    QVERIFY(state.isObscured());
}

void TestLoginScreenState::requestKeepsItsModeAndTexts()
{
    addAccount();
    LoginScreenState state;
    fill(state, true, Email, Password, QString());
    m_auth.proxy.hold();
    state.submit();
    // The edits must come after the request has left, which its entry in the proxy's record shows.
    QTRY_COMPARE_WITH_TIMEOUT(m_auth.proxy.accountRequests().size(), 1, OperationTimeoutMs);

    // Switching and editing while it runs: still usable, and the request is unaffected.
    state.toggleMode();
    state.setEmailController(QStringLiteral("someone@else.example"));
    state.setPasswordController(QStringLiteral("x"));
    // Neither the switch nor the edits may end the loading state while the answer is held.
    QVERIFY(state.isLoading());
    m_auth.proxy.release();
    QTRY_VERIFY_WITH_TIMEOUT(!state.isLoading(), OperationTimeoutMs);
    // The account signed in is the one typed before `submit()`, so the later texts did not reach
    // the request; the state in turn keeps the later texts.
    QCOMPARE(currentEmail(), Email);
    QVERIFY(!state.isLogin());
    QCOMPARE(state.emailController(), QStringLiteral("someone@else.example"));
}

void TestLoginScreenState::loadingLastsAsLongAsTheRequest()
{
    LoginScreenState state;
    StateLog log(state);
    // No account exists yet, so this first request is bound to be refused.
    fill(state, true, Email, Password, QString());
    m_auth.proxy.hold();
    state.submit();
    QVERIFY(state.isLoading());
    QTRY_VERIFY_WITH_TIMEOUT(m_auth.proxy.heldBytes() > 0,
                             OperationTimeoutMs); // the emulator has answered
    // The answer is already waiting in the proxy; this gives a state that stopped loading too
    // early the time to show it.
    QTest::qWait(200);
    QVERIFY(state.isLoading());
    QCOMPARE(log.errors, QStringList());

    m_auth.proxy.release();
    QTRY_VERIFY_WITH_TIMEOUT(!state.isLoading(), OperationTimeoutMs);
    QCOMPARE(log.errors.size(), 1);
    QVERIFY(log.errors[0].startsWith(u"[auth/"));

    // Submitting again after the failure works as the first time.
    addAccount();
    // The same texts are sent again without refilling. They succeed now because the account has
    // just been created.
    state.submit();
    QVERIFY(state.isLoading());
    QTRY_VERIFY_WITH_TIMEOUT(!state.isLoading(), OperationTimeoutMs);
    // Still the one message from the first attempt, so the second added none.
    QCOMPARE(log.errors.size(), 1);
    QCOMPARE(currentEmail(), Email);
}

void TestLoginScreenState::goneStateIgnoresTheOutcome_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("success") << Password << true;
    QTest::newRow("failure") << QStringLiteral("wrong-1") << false;
}

void TestLoginScreenState::goneStateIgnoresTheOutcome()
{
    QFETCH(QString, password);
    QFETCH(bool, succeeds);
    addAccount();

    // The state lives in storage the test owns, so that any late write to it shows.
    alignas(LoginScreenState) std::array<std::byte, sizeof(LoginScreenState)> storage;
    // Placement new builds the state inside `storage`, so the memory stays valid and readable
    // after the object is destroyed. The array must have the size and alignment of the class.
    auto *state = new (storage.data()) LoginScreenState;
    fill(*state, true, Email, password, QString());
    m_auth.proxy.hold();
    state->submit();
    QVERIFY(state->isLoading());
    // Destroying the state at this point means that the request has been answered but its result
    // not yet delivered, which is the moment this test is about.
    QTRY_VERIFY_WITH_TIMEOUT(m_auth.proxy.heldBytes() > 0, OperationTimeoutMs);
    // Called by hand, since the array does not know that it holds an object; `delete` must not be
    // used on this pointer.
    state->~LoginScreenState();
    // Overwrites what the object left behind with a known pattern, so that any later write of
    // another value stands out.
    std::memset(storage.data(), 0xA5, storage.size());

    m_auth.proxy.release();
    if (succeeds) {
        // The sign-in completes in the client although the state that started it is gone, so the
        // signed-in account shows that the result has arrived.
        QTRY_COMPARE_WITH_TIMEOUT(currentEmail(), Email, OperationTimeoutMs);
    } else {
        // The failure has been delivered once a second one, sent later, is.
        QVERIFY(outcomeOf(AuthService().signIn(Email, password)).startsWith(u"[auth/"));
    }
    // Leaves time for handlers that run after the result before the bytes are examined.
    QTest::qWait(200);
    // Each byte must still be 0xA5; one that differs means that something wrote to the destroyed
    // state.
    for (const std::byte b : storage)
        QCOMPARE(int(b), 0xA5);
}

// An application without GUI support is enough here: it supplies the event loop that the polls and
// the network answers need.
QTEST_GUILESS_MAIN(TestLoginScreenState)
#include "test_login_screen_state.moc"

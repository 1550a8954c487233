// AuthService over the default application's real REST client, against the real Auth emulator
// (host, port and project compiled in) and the keyring of the test session.

#include "firebase/auth_client.h"
#include "firebase/firebase_app.h"
#include "services/auth_service.h"
#include "support/auth_emulator_admin.h"
#include "support/futures.h"
#include "support/log_capture.h"
#include "support/vault_fixture.h"

#include <QMutex>
#include <QSignalSpy>
#include <QTest>

namespace {

const QString Email = QStringLiteral("ada@example.com");
const QString Password = QStringLiteral("correct-horse-7");

} // namespace

// QTest runs initTestCase once, init before each test function and each data row, and
// cleanupTestCase at the end. The tests share the default application's client and the emulator's
// accounts, so init has to bring both back to empty.
class TestAuthService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void textsReachTheServiceUnchanged_data();
    void textsReachTheServiceUnchanged();
    void failuresArriveUnchanged_data();
    void failuresArriveUnchanged();
    void instancesShareOneAccount();

private:
    // Must stay above m_admin: members are initialised in the order of declaration, and m_admin is
    // built from these options.
    const FirebaseOptions m_options = FirebaseOptions::buildDefaults();
    AuthEmulatorAdmin m_admin{m_options};
    // What cleanupTestCase looks for in the log. A test that uses a new password adds it here; a
    // blank one must not be added, as its trimmed text is empty and every message contains that.
    QStringList m_passwords{Password};
};

void TestAuthService::initTestCase()
{
    // Installed before the application starts, so that start-up messages are searched as well.
    LogCapture::install();
    // Comes before the first request: a failed check leaves the function, so a build without
    // emulators never gets as far as deleting accounts.
    QVERIFY2(m_options.usesEmulators(), "build with OSTREL_EMULATOR_HOST set");
    QVERIFY2(m_admin.clearAccounts(), "no Auth emulator at this build's port; start it first");
    QCOMPARE(outcomeOf(FirebaseApp::initializeApp(m_options)), QString());
    // The client learns its state asynchronously, and init relies on currentUser(). qWaitFor keeps
    // the event loop running meanwhile.
    QVERIFY(QTest::qWaitFor([] { return auth()->isStateKnown(); }, OperationTimeoutMs));
}

void TestAuthService::init()
{
    // Signs out while the account still exists on the emulator, then deletes all accounts.
    if (auth()->currentUser())
        QCOMPARE(outcomeOf(AuthService().signOut()), QString());
    QVERIFY(m_admin.clearAccounts());
}

void TestAuthService::cleanupTestCase()
{
    // This also runs after a failed initTestCase, when there may be no application; the first
    // condition then keeps auth() from being called. The outcome is dropped so that a failed
    // sign-out does not prevent the log search.
    if (FirebaseApp::instance() && auth()->currentUser())
        outcomeOf(AuthService().signOut());
    LogCapture::uninstall();
    const QStringList logged = LogCapture::messages();
    // The trimmed form is searched because it is part of the full one: "correct horse 7" finds "
    // correct horse 7 " too. The report gives only the message's index, so the password is not
    // printed by the check itself.
    for (const QString &secret : std::as_const(m_passwords)) {
        for (qsizetype i = 0; i < logged.size(); ++i)
            QVERIFY2(!logged[i].contains(secret.trimmed()),
                     qPrintable(QStringLiteral("logged message %1 holds a password").arg(i)));
    }
}

void TestAuthService::textsReachTheServiceUnchanged_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::newRow("plain") << Email << Password;
    QTest::newRow("e-mail with blanks") << " " + Email + " " << Password;
    QTest::newRow("password with blanks") << Email << QStringLiteral(" correct horse 7 ");
}

void TestAuthService::textsReachTheServiceUnchanged()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    m_passwords << password;
    AuthService service;

    // The new account is signed in at once, under the address exactly as given.
    QCOMPARE(outcomeOf(service.signUp(email, password)), QString());
    QCOMPARE(currentEmail(), email);
    QCOMPARE(outcomeOf(service.signOut()), QString());
    QCOMPARE(currentEmail(), QStringLiteral("<none>"));

    // Only the password exactly as given signs in again.
    const QString trimmedFailure = outcomeOf(service.signIn(email, password.trimmed()));
    // Both sides are true for a password without outer blanks, and the trimmed attempt has then
    // already signed in. For " correct horse 7 " both are false: the attempt must fail, and the
    // block below signs in with the exact text.
    QCOMPARE(trimmedFailure.isEmpty(), password == password.trimmed());
    if (!trimmedFailure.isEmpty()) {
        QCOMPARE(currentEmail(), QStringLiteral("<none>"));
        QCOMPARE(outcomeOf(service.signIn(email, password)), QString());
    }
    QCOMPARE(currentEmail(), email);
}

void TestAuthService::failuresArriveUnchanged_data()
{
    QTest::addColumn<bool>("signUp");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    // True leaves Email signed in, to show that a failed call neither signs that account out nor
    // replaces it.
    QTest::addColumn<bool>("signedInBefore");
    QTest::addColumn<QString>("code");

    // No row creates this account, so signing in to it must fail.
    const QString other = QStringLiteral("grace@example.com");
    QTest::newRow("sign-in, wrong password")
        << false << Email << "wrong-pass" << false << "invalid-credential";
    QTest::newRow("sign-in, unknown account while another is signed in")
        << false << other << Password << true << "invalid-credential";
    QTest::newRow("sign-up, address in use")
        << true << Email << Password << false << "email-already-in-use";
    QTest::newRow("sign-up, weak password while another is signed in")
        << true << other << "12345" << true << "weak-password";
    QTest::newRow("sign-up, malformed address")
        << true << "not-an-address" << Password << false << "invalid-email";
}

void TestAuthService::failuresArriveUnchanged()
{
    QFETCH(bool, signUp);
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(bool, signedInBefore);
    QFETCH(QString, code);

    AuthService service;
    // Every row needs this account: it is the one with the wrong password, the address in use or
    // the user already signed in.
    QCOMPARE(outcomeOf(service.signUp(Email, Password)), QString());
    if (!signedInBefore)
        QCOMPARE(outcomeOf(service.signOut()), QString());
    const QString before = currentEmail();
    // Created after the set-up, so that its sign-up and sign-out are not counted.
    QSignalSpy changes(auth(), &AuthClient::authStateChanged);

    const QString failure =
        outcomeOf(signUp ? service.signUp(email, password) : service.signIn(email, password));
    // For the weak password row the text must start with "[auth/weak-password] ".
    QVERIFY2(failure.startsWith(QStringLiteral("[auth/%1] ").arg(code)), qPrintable(failure));
    // The client's own text: the same request made on the client fails with the same words.
    const QString direct =
        outcomeOf(signUp ? auth()->createUserWithEmailAndPassword(email, password)
                         : auth()->signInWithEmailAndPassword(email, password));
    QCOMPARE(failure, direct);
    // Checked after both failed requests, so it covers the service's call and the direct one.
    QCOMPARE(currentEmail(), before);
    QCOMPARE(changes.size(), 0);
}

void TestAuthService::instancesShareOneAccount()
{
    // Each call below uses its own temporary AuthService, gone when the statement ends, so the
    // account has to live in the shared client. The sign-up, the sign-out and the sign-in give one
    // signal each, three in all.
    QSignalSpy changes(auth(), &AuthClient::authStateChanged);
    QCOMPARE(outcomeOf(AuthService().signUp(Email, Password)), QString());
    QCOMPARE(currentEmail(), Email);
    QCOMPARE(outcomeOf(AuthService().signOut()), QString());
    QCOMPARE(currentEmail(), QStringLiteral("<none>"));
    QCOMPARE(outcomeOf(AuthService().signIn(Email, Password)), QString());
    QCOMPARE(currentEmail(), Email);
    QCOMPARE(changes.size(), 3);
}

// Runs the tests with a QCoreApplication, which has the event loop the requests need but no GUI.
// The moc file is included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestAuthService)
#include "test_auth_service.moc"

// RestAuthClient against the real Auth emulator (host, port and project compiled in) and the
// real keyring of the test session. Start the emulator and a keyring session first.

#include "support/auth_emulator_admin.h"
#include "support/log_capture.h"
#include "core/error.h"
#include "firebase/auth_rest_client.h"
#include "firebase/auth_session.h"
#include "platform/secure_store.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QMutex>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <memory>

namespace {

// An upper bound for each wait, not an expected duration; tests that care about speed measure it
// themselves.
constexpr int WaitMs = 20000;
const QString Email = QStringLiteral("ada@example.com");
const QString Password = QStringLiteral("correct-horse-battery-7");

// Waits for `future`; the text of its failure, empty when it succeeded.
template <typename T> QString failureOf(QFuture<T> future)
{
    // Waiting this way keeps the event loop turning, which socket signals such as those of
    // SilentServer below need. A plain waitForFinished() would block it.
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, WaitMs))
        return QStringLiteral("<still running>");
    // The future is finished by now, so this call does not block; it is here to rethrow the stored
    // exception. Anything other than an Error passes through and fails the test.
    try {
        future.waitForFinished();
    } catch (const Error &e) {
        return e.message();
    }
    // Checked last because a future that holds an exception counts as cancelled too. Without this
    // check a cancelled call would return the empty text that means success.
    return future.isCanceled() ? QStringLiteral("<cancelled>") : QString();
}

// States are compared as text so that a mismatch prints readably; uid and e-mail are all that
// counts as the same account.
QString describe(const AuthState &state)
{
    if (!state)
        return QStringLiteral("none");
    return state->uid + u'/' + state->email.value_or(QStringLiteral("<no e-mail>"));
}

// The states one subscribeAuthState subscription reported, described.
struct StateLog
{
    // Ties the subscription to this log. The callback keeps `this`, so the log must stay where it
    // was built; the QObject member rules out copying it.
    QObject context;
    QStringList events;

    explicit StateLog(AuthClient &client)
    {
        client.subscribeAuthState(&context,
                                  [this](const AuthState &state) { events << describe(state); });
    }
};

// A server that accepts connections and never answers; it keeps what it was sent.
class SilentServer : public QTcpServer
{
public:
    SilentServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // Takes every connection that is waiting, since several may have queued up. The
            // sockets are children of the server and go with it.
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this,
                        [this, socket] { m_received += socket->readAll(); });
            }
        });
        // No port is given, so the system picks a free one. A failure is not reported here: the
        // user of the class checks isListening().
        listen(QHostAddress::LocalHost);
    }
    // Counts over the bytes of all connections together, so it tells how many requests were sent
    // no matter how many sockets carried them.
    int requestsFor(const QByteArray &requestLine) const { return m_received.count(requestLine); }

private:
    QByteArray m_received;
};

// Gives a port on which a connection is refused at once instead of running into a timeout.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort(); // closed again when `server` goes
}

} // namespace

class TestAuthRestClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void registerSignInAndSignOut();
    void failuresNameTheirCause_data();
    void failuresNameTheirCause();
    void secondInstanceRestoresTheAccount();
    void agedTokenIsRefreshed_data();
    void agedTokenIsRefreshed();
    void refusedTokenIsRefreshed();
    void refreshRefusedForGoodSignsOut_data();
    void refreshRefusedForGoodSignsOut();
    void unreachableServiceFailsQuickly_data();
    void unreachableServiceFailsQuickly();
    void silentServiceTimesOutWithOneSharedRefresh();

private:
    std::unique_ptr<RestAuthClient> makeClient(const FirebaseOptions &options,
                                               RestAuthClient::Clock clock = {});
    std::unique_ptr<RestAuthClient> knownClient(RestAuthClient::Clock clock = {});
    // Also notes the password and the refresh token as secrets for the search in
    // cleanupTestCase().
    AuthState registerAccount(AuthClient &client, const QString &email = Email);
    QString idToken(AuthClient &client, bool forceRefresh);
    std::optional<QString> storedRecord();
    void noteSecret(const QString &secret);

    // Must stay the first member: the record key and the admin below are built from it, and
    // members are initialised in the order of their declaration.
    const FirebaseOptions m_options = FirebaseOptions::buildDefaults();
    const QString m_recordKey = AuthSession::recordKey(m_options.projectId);
    AuthEmulatorAdmin m_admin{m_options};
    // Shared by the clients and the tests, so storedRecord() reads the very store a client wrote
    // to.
    std::shared_ptr<SecureStore> m_store = platformSecureStore();
    // These two lists grow over the whole run and init() leaves them alone; cleanupTestCase()
    // searches for each secret at the end.
    QStringList m_secrets;
    QStringList m_failureTexts;
};

void TestAuthRestClient::initTestCase()
{
    // Installed here: QTest replaces any handler installed before it starts.
    LogCapture::install();
    QVERIFY2(m_options.usesEmulators(), "build with OSTREL_EMULATOR_HOST set");
    // Doubles as the probe for a running emulator. When it fails, QTest runs none of the tests.
    QVERIFY2(m_admin.clearAccounts(),
             qPrintable(QStringLiteral("no Auth emulator at %1:%2; start it first")
                            .arg(m_options.emulatorHost)
                            .arg(m_options.authEmulatorPort)));
}

// Runs before every test and every data row. Both sides have to be emptied: a record left in the
// keyring would make the next client restore an account the emulator no longer has.
void TestAuthRestClient::init()
{
    QVERIFY(m_admin.clearAccounts());
    QCOMPARE(failureOf(m_store->remove(m_recordKey)), QString());
}

void TestAuthRestClient::cleanupTestCase()
{
    LogCapture::uninstall();
    // With no secret noted, the loops below would pass without having checked a thing.
    QVERIFY(!m_secrets.isEmpty());
    const QStringList logged = LogCapture::messages();
    // Positions only: the messages would show the secret they hold.
    for (const QString &secret : std::as_const(m_secrets)) {
        for (qsizetype i = 0; i < logged.size(); ++i)
            QVERIFY2(!logged[i].contains(secret),
                     qPrintable(QStringLiteral("logged message %1 holds a secret").arg(i)));
        for (qsizetype i = 0; i < m_failureTexts.size(); ++i)
            QVERIFY2(!m_failureTexts[i].contains(secret),
                     qPrintable(QStringLiteral("error text %1 holds a secret").arg(i)));
    }

    // Only the keyring (encrypted on disk) may hold them.
    const QString home = QDir::homePath();
    // Keeps the search out of a developer's real home directory, where it would read every file.
    if (!home.startsWith(QDir::tempPath()))
        QSKIP("HOME is not a throw-away directory; its files are not searched");
    // Hidden entries are included because settings and data usually lie in directories whose names
    // start with a dot.
    QDirIterator files(home, QDir::Files | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        for (const QString &secret : std::as_const(m_secrets))
            QVERIFY2(!bytes.contains(secret.toUtf8()), qPrintable(file.fileName()));
    }
}

// Returns at once, while the client may not have read the keyring yet. Tests that watch that
// moment, or that use changed options, call this one instead of knownClient().
std::unique_ptr<RestAuthClient> TestAuthRestClient::makeClient(const FirebaseOptions &options,
                                                               RestAuthClient::Clock clock)
{
    return std::make_unique<RestAuthClient>(options, m_store, std::move(clock));
}

std::unique_ptr<RestAuthClient> TestAuthRestClient::knownClient(RestAuthClient::Clock clock)
{
    auto client = makeClient(m_options, std::move(clock));
    // Only warns on a timeout, because QVERIFY returns without a value and cannot be used in a
    // function that has a result. The caller gets a client either way, and its own checks then
    // fail.
    if (!QTest::qWaitFor([&] { return client->isStateKnown(); }, WaitMs))
        qWarning("the client never learnt its state");
    return client;
}

// Registers `email` with `client`; the account, none when that failed.
AuthState TestAuthRestClient::registerAccount(AuthClient &client, const QString &email)
{
    // Noted before the call, so the password is searched for even if registering fails.
    noteSecret(Password);
    if (const QString failure = failureOf(client.createUserWithEmailAndPassword(email, Password));
        !failure.isEmpty()) {
        qWarning("registering failed: %s", qPrintable(failure));
        return std::nullopt;
    }
    // The refresh token is taken from the keyring record, the place where the client leaves it.
    if (const auto record = storedRecord()) {
        if (const auto session = AuthSession::fromRecord(*record))
            noteSecret(session->refreshToken);
    }
    return client.currentUser();
}

// An empty result means failure, so callers check for that first; the error text is kept for the
// secret search.
QString TestAuthRestClient::idToken(AuthClient &client, bool forceRefresh)
{
    QFuture<QString> future = client.getIdToken(forceRefresh);
    if (const QString failure = failureOf(future); !failure.isEmpty()) {
        m_failureTexts << failure;
        qWarning("no ID token: %s", qPrintable(failure));
        return {};
    }
    noteSecret(future.result());
    return future.result();
}

std::optional<QString> TestAuthRestClient::storedRecord()
{
    QFuture<std::optional<QString>> read = m_store->read(m_recordKey);
    // A failed read must not look like a missing record: tests check `!storedRecord()` after a
    // sign-out, and a broken keyring would let them pass.
    if (!failureOf(read).isEmpty())
        return QStringLiteral("<unreadable>");
    return read.result();
}

void TestAuthRestClient::noteSecret(const QString &secret)
{
    // Every text contains the empty string, so an empty secret would fail each search in
    // cleanupTestCase().
    if (!secret.isEmpty() && !m_secrets.contains(secret))
        m_secrets << secret;
}

void TestAuthRestClient::registerSignInAndSignOut()
{
    auto client = knownClient();
    StateLog log(*client);
    QSignalSpy changes(client.get(), &AuthClient::authStateChanged);

    const AuthState registered = registerAccount(*client);
    QVERIFY(registered);
    QVERIFY(!registered->uid.isEmpty());
    QCOMPARE(registered->email, Email);
    const QString token = idToken(*client, false);
    QVERIFY(!token.isEmpty());
    // An empty refusal means that the emulator accepts the token.
    QCOMPARE(m_admin.refusalOf(token), QString());

    QCOMPARE(failureOf(client->signOut()), QString());
    QCOMPARE(describe(client->currentUser()), QStringLiteral("none"));
    QVERIFY(failureOf(client->getIdToken(false)).startsWith(u"[auth/no-current-user] "));

    QCOMPARE(failureOf(client->signInWithEmailAndPassword(Email, Password)), QString());
    QCOMPARE(describe(client->currentUser()), describe(registered));

    // The subscription reports the state it starts with and then the three changes, four events in
    // all. The signal counts changes only, hence 3 below.
    QTRY_COMPARE(log.events, QStringList({QStringLiteral("none"), describe(registered),
                                          QStringLiteral("none"), describe(registered)}));
    QCOMPARE(changes.count(), 3);
}

void TestAuthRestClient::failuresNameTheirCause_data()
{
    QTest::addColumn<bool>("registering");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("code");

    const QString taken = Email;
    const QString unused = QStringLiteral("grace@example.com");
    // A wrong password and an unknown e-mail share one code, so the failure does not tell whether
    // an address has an account.
    QTest::newRow("wrong password") << false << taken << "not-the-password-1"
                                    << "invalid-credential";
    QTest::newRow("unknown e-mail") << false << unused << Password << "invalid-credential";
    QTest::newRow("no password") << false << taken << ""
                                 << "missing-password";
    QTest::newRow("existing e-mail") << true << taken << "another-password-2"
                                     << "email-already-in-use";
    QTest::newRow("weak password") << true << unused << "12345"
                                   << "weak-password";
    QTest::newRow("malformed e-mail, registering")
        << true << "ada.example.com" << Password << "invalid-email";
    QTest::newRow("malformed e-mail, signing in") << false << "ada@" << Password << "invalid-email";
}

void TestAuthRestClient::failuresNameTheirCause()
{
    QFETCH(bool, registering);
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, code);

    auto client = knownClient();
    // Makes the address a taken one for the rows that need it. The sign-out after it lets the last
    // checks expect "none", and the spy is created later still so that it counts neither step.
    QVERIFY(registerAccount(*client, Email));
    QCOMPARE(failureOf(client->signOut()), QString());
    QSignalSpy changes(client.get(), &AuthClient::authStateChanged);
    // Short passwords are left out: "12345" could turn up in a log or a file by chance and fail
    // the search. They become an empty string, which noteSecret() ignores.
    noteSecret(password.size() >= 8 ? password : QString());

    const QString failure =
        failureOf(registering ? client->createUserWithEmailAndPassword(email, password)
                              : client->signInWithEmailAndPassword(email, password));
    m_failureTexts << failure;
    const QString prefix = QStringLiteral("[auth/%1] ").arg(code);
    QVERIFY2(failure.startsWith(prefix), qPrintable(failure));
    // For invalid-email the prefix has 21 characters, so the whole text needs at least 32.
    QVERIFY2(failure.size() > prefix.size() + 10, "the code is followed by a sentence");
    QCOMPARE(describe(client->currentUser()), QStringLiteral("none"));
    QCOMPARE(changes.count(), 0);
}

void TestAuthRestClient::secondInstanceRestoresTheAccount()
{
    AuthState account;
    {
        // The inner scope destroys this client before the next one is made, so the keyring alone
        // carries the account over.
        auto first = knownClient();
        account = registerAccount(*first);
        QVERIFY(account);
    }

    auto second = makeClient(m_options);
    // Nothing has run the event loop since the client was made, so the keyring's answer cannot
    // have been taken in yet.
    QVERIFY(!second->isStateKnown());
    StateLog log(*second);
    QTRY_VERIFY_WITH_TIMEOUT(!log.events.isEmpty(), WaitMs);
    // The first event has to be the account itself. A client that reported "none" before it had
    // read the keyring would fail here.
    QCOMPARE(log.events.first(), describe(account));
    QCOMPARE(describe(second->currentUser()), describe(account));
    // The restored refresh token is good for an ID token.
    const QString token = idToken(*second, false);
    QVERIFY(!token.isEmpty());
    QCOMPARE(m_admin.refusalOf(token), QString());

    QCOMPARE(failureOf(second->signOut()), QString());
    // Signing out has to delete the record as well, or the third client would bring the account
    // back.
    QVERIFY(!storedRecord());
    auto third = makeClient(m_options);
    StateLog thirdLog(*third);
    QTRY_VERIFY_WITH_TIMEOUT(!thirdLog.events.isEmpty(), WaitMs);
    QCOMPARE(thirdLog.events.first(), QStringLiteral("none"));
}

void TestAuthRestClient::agedTokenIsRefreshed_data()
{
    QTest::addColumn<int>("ageMinutes");
    QTest::addColumn<bool>("refreshed");
    // ID tokens live 60 minutes; the last 5 count as expired.
    QTest::newRow("new") << 0 << false;
    // The limit lies at 55 minutes: 54 keeps the token and 56 replaces it. The minute on either
    // side leaves room for the seconds the test itself takes.
    QTest::newRow("6 minutes left") << 54 << false;
    QTest::newRow("4 minutes left") << 56 << true;
    QTest::newRow("expired") << 120 << true;
}

void TestAuthRestClient::agedTokenIsRefreshed()
{
    QFETCH(int, ageMinutes);
    QFETCH(bool, refreshed);

    // Shared with the clock inside the client, so the test can move time on after the client was
    // built. Only the client's clock moves; the emulator keeps real time.
    auto age = std::make_shared<qint64>(0);
    auto client = knownClient([age] { return QDateTime::currentDateTimeUtc().addSecs(*age); });
    QVERIFY(registerAccount(*client));
    const QString first = idToken(*client, false);
    QVERIFY(!first.isEmpty());
    // A new token differs from the first only once the second it was issued in has passed.
    QTest::qWait(1100);

    *age = ageMinutes * 60;
    const QString current = idToken(*client, false);
    QVERIFY(!current.isEmpty());
    QCOMPARE(current != first, refreshed);
    QCOMPARE(m_admin.refusalOf(current), QString());
    // The token now held must be kept. If the life of a new one were not counted from the shifted
    // clock, each call would refresh again.
    QCOMPARE(idToken(*client, false), current);
}

void TestAuthRestClient::refusedTokenIsRefreshed()
{
    auto client = knownClient();
    const AuthState account = registerAccount(*client);
    QVERIFY(account);
    const QString refused = idToken(*client, false);
    QTest::qWait(1100); // tokens issued in the second of the revocation stay good
    QVERIFY(m_admin.revokeTokens(account->uid));
    // Makes sure the revocation took effect; otherwise the rest would prove nothing.
    QVERIFY(m_admin.refusalOf(refused).startsWith(u"TOKEN_EXPIRED"));

    // Forced, because by the client's own clock the token is still new and a plain call would hand
    // out the refused one again.
    const QString renewed = idToken(*client, true);
    QVERIFY(!renewed.isEmpty());
    QVERIFY(renewed != refused);
    QCOMPARE(m_admin.refusalOf(renewed), QString());
    QCOMPARE(describe(client->currentUser()), describe(account));
}

void TestAuthRestClient::refreshRefusedForGoodSignsOut_data()
{
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<QString>("code");
    // The emulator answers INVALID_REFRESH_TOKEN for a deleted account (Google: USER_NOT_FOUND).
    QTest::newRow("account deleted") << true << "invalid-refresh-token";
    QTest::newRow("account disabled") << false << "user-disabled";
}

void TestAuthRestClient::refreshRefusedForGoodSignsOut()
{
    QFETCH(bool, deleted);
    QFETCH(QString, code);

    auto client = knownClient();
    const AuthState account = registerAccount(*client);
    QVERIFY(account);
    StateLog log(*client);
    // Waits for the starting state before the account is touched, so the log is sure to begin with
    // the account and the "none" below can only come from the refusal.
    QTRY_COMPARE(log.events, QStringList{describe(account)});
    QVERIFY(deleted ? m_admin.deleteAccount(account->uid) : m_admin.disableAccount(account->uid));

    // The failed refresh itself has to end the session: the next line expects the user to be gone
    // as soon as the future has failed.
    const QString failure = failureOf(client->getIdToken(true));
    m_failureTexts << failure;
    QVERIFY2(failure.startsWith(QStringLiteral("[auth/%1] ").arg(code)), qPrintable(failure));
    QCOMPARE(describe(client->currentUser()), QStringLiteral("none"));
    QTRY_COMPARE(log.events, QStringList({describe(account), QStringLiteral("none")}));
    // A record left behind would restore the dead account at the next start.
    QVERIFY(!storedRecord());
    QVERIFY(failureOf(client->getIdToken(false)).startsWith(u"[auth/no-current-user] "));
}

void TestAuthRestClient::unreachableServiceFailsQuickly_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("code");
    // The port is passed as an int to match its column and narrowed again in the test.
    QTest::newRow("closed port") << m_options.emulatorHost << int(closedPort())
                                 << "network-request-failed";
    // Plain HTTP goes to the build's emulator host only.
    QTest::newRow("other emulator host")
        << "192.0.2.1" << int(m_options.authEmulatorPort) << "emulator-config-failed";
}

void TestAuthRestClient::unreachableServiceFailsQuickly()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, code);

    FirebaseOptions options = m_options;
    options.emulatorHost = host;
    options.authEmulatorPort = quint16(port);
    // Not knownClient(): the sign-in starts while the keyring may still be unread, and has to fail
    // in time all the same.
    auto client = makeClient(options);
    QElapsedTimer clock;
    clock.start();
    const QString failure = failureOf(client->signInWithEmailAndPassword(Email, Password));
    m_failureTexts << failure;
    QVERIFY2(failure.startsWith(QStringLiteral("[auth/%1] ").arg(code)), qPrintable(failure));
    // Far below WaitMs, so a client that sat out a long timeout would be caught here.
    QVERIFY2(clock.elapsed() < 5000, "failing took too long");
}

void TestAuthRestClient::silentServiceTimesOutWithOneSharedRefresh()
{
    AuthState account;
    {
        // Registers with the real emulator to leave a record in the keyring. The client made below
        // has the same project and so finds that record, but its requests go to the silent server.
        auto online = knownClient();
        account = registerAccount(*online);
        QVERIFY(account);
    }
    SilentServer server;
    QVERIFY(server.isListening());
    FirebaseOptions options = m_options;
    options.authEmulatorPort = server.serverPort();
    auto client = makeClient(options);
    // Set before the first request, so the waits below last less than a second each and not the
    // client's usual time.
    client->setRequestTimeout(std::chrono::milliseconds(700));
    // The silent server answers nothing, so the state can come from the keyring alone.
    QTRY_VERIFY_WITH_TIMEOUT(client->isStateKnown(), WaitMs);
    QCOMPARE(describe(client->currentUser()), describe(account));

    QElapsedTimer clock;
    clock.start();
    // All three calls are made before the event loop runs again, so the later two find the first
    // refresh under way. They have to join it, the forced one included.
    const QList<QFuture<QString>> callers{client->getIdToken(false), client->getIdToken(true),
                                          client->getIdToken(false)};
    for (const auto &caller : callers) {
        const QString failure = failureOf(caller);
        m_failureTexts << failure;
        QVERIFY2(failure.startsWith(u"[auth/network-request-failed] "), qPrintable(failure));
    }
    QVERIFY2(clock.elapsed() < 10000, "the timeout did not end the wait");
    // Three callers, one request: a refresh for each of them would give 3.
    QCOMPARE(server.requestsFor("POST /securetoken.googleapis.com/v1/token"), 1);
    // No answer is not a refusal: the account stays, here and in the keyring.
    QCOMPARE(describe(client->currentUser()), describe(account));
    QVERIFY(storedRecord().has_value());

    // A sign-in sends a request of its own and has to time out in the same way.
    const QString failure = failureOf(client->signInWithEmailAndPassword(Email, Password));
    QVERIFY2(failure.startsWith(u"[auth/network-request-failed] "), qPrintable(failure));
}

QTEST_GUILESS_MAIN(TestAuthRestClient)
#include "test_auth_rest_client.moc"

// The Firestore client through outages during a live query: an emulator of the test's own
// stopped and started again on the same port, and a proxy between them that cuts the network or
// lets a connection die silently. Accounts and ID tokens come from the build's Auth emulator;
// run in a keyring session.

#include "firebase/auth_rest_client.h"
#include "firebase/firestore/firestore.h"
#include "firebase/firestore/grpc_connection.h"
#include "firestore_test_support.h"
#include "platform/secure_store.h"
#include "support/auth_emulator_admin.h"
#include "support/firestore_emulator_admin.h"
#include "support/firestore_emulator_process.h"
#include "tcp_proxy.h"

#include <QNetworkInformation>
#include <QScopeGuard>
#include <QSignalSpy>

namespace {

// The client's own retries run at once (retryNow); gRPC reconnects on its own schedule.
constexpr int RecoveryTimeoutMs = 120000;

QJsonObject stringField(const QString &value)
{
    return {{"stringValue", value}};
}

// A new account's live query of its passwords, through a proxy of the test's own between the
// client and the emulator.
struct ProxiedQuery
{
    ProxiedQuery(const FirebaseOptions &options, quint16 emulatorPort)
        : options(options), account(options, platformSecureStore()),
          proxy(options.emulatorHost, emulatorPort)
    {
    }

    // Signs `email` up with the documents `ids` (in order; each one's "user" is its id) and
    // starts the query: true once it shows them from the service.
    bool start(const QString &email, const QStringList &ids)
    {
        collection = signUpForPasswords(account, email);
        if (collection.isEmpty() || !proxy.listen())
            return false;
        FirestoreEmulatorAdmin admin(options);
        for (const QString &id : ids) {
            if (!admin.writeRaw(collection + '/' + id, {{"user", stringField(id)}}))
                return false;
        }
        FirebaseOptions throughProxy = options;
        throughProxy.firestoreEmulatorPort = proxy.port();
        firestore = std::make_unique<Firestore>(throughProxy, &account);
        log = std::make_unique<SnapshotLog>(*firestore, collection);
        return showsFromService(ids.join(' '), OperationTimeoutMs);
    }

    // Runs the client's retries at once until the query shows `ids` from the service.
    bool showsFromService(const QString &ids, int timeoutMs)
    {
        return QTest::qWaitFor(
            [&] {
                retryNow(*firestore);
                return !log->snapshots.isEmpty() && idsOf(log->last()) == ids &&
                       !log->last().fromCache;
            },
            timeoutMs);
    }

    QString history() const { return describe(log->snapshots) + log->errors.join('\n'); }

    FirebaseOptions options;
    RestAuthClient account;
    TcpProxy proxy;
    QString collection;
    std::unique_ptr<Firestore> firestore;
    std::unique_ptr<SnapshotLog> log;
};

} // namespace

class TestFirestoreOutage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void queryAndWritesLiveThroughARestart();
    void queryCatchesUpAfterANetworkOutage();
    void endedStreamIsOfflineOnlyWhenReconnectingFails();
    void tokenThatCannotBeFetchedIsUnreachable();
    void serviceThatNeverAnswersIsUnreachable();
    void queryCatchesUpAfterASilentlyDeadConnection();
    void networkChangeOpensANewConnectionAtOnce();

private:
    FirebaseOptions m_options = FirebaseOptions::buildDefaults();
    std::unique_ptr<FirestoreEmulatorProcess> m_emulator;
};

void TestFirestoreOutage::initTestCase()
{
    QVERIFY2(m_options.usesEmulators(), "build with OSTREL_EMULATOR_HOST set");
    if (FirestoreEmulatorProcess::jarPath().isEmpty())
        QSKIP("the Firestore emulator jar is not installed");
    QVERIFY2(AuthEmulatorAdmin(m_options).clearAccounts(), "no Auth emulator; start it first");
    m_emulator =
        std::make_unique<FirestoreEmulatorProcess>(m_options.emulatorHost, m_options.projectId);
    m_options.firestoreEmulatorPort = m_emulator->port();
    QVERIFY2(m_emulator->start(), qPrintable(m_emulator->error()));
}

void TestFirestoreOutage::queryAndWritesLiveThroughARestart()
{
    RestAuthClient account(m_options, platformSecureStore());
    const QString collection = signUpForPasswords(account, QStringLiteral("ada@example.com"));
    QVERIFY(!collection.isEmpty());

    FirestoreEmulatorAdmin admin(m_options);
    QVERIFY(admin.writeRaw(collection + "/gone", {{"user", stringField("a")}}));
    QVERIFY(admin.writeRaw(collection + "/kept", {{"user", stringField("b")}}));
    Firestore firestore(m_options, &account);
    SnapshotLog log(firestore, collection);
    QVERIFY2(log.waitFor([](const QuerySnapshot &s) { return idsOf(s) == "gone kept"; }),
             qPrintable(describe(log.snapshots) + log.errors.join('\n')));
    const int targetsBefore = firestore.serverTargetsAdded();

    QVERIFY2(m_emulator->stop(), qPrintable(m_emulator->error()));

    // Offline: the writes show at once and wait, in order.
    QList<QFuture<void>> writes;
    for (int n = 1; n <= 3; ++n)
        writes << firestore.setDocument(collection, "counter", {{"n", n}});
    writes << firestore.setDocument(collection, "offline", {{"user", "c"}});
    writes << firestore.deleteDocument(collection, "kept");
    QCOMPARE(firestore.pendingChangeCount(), 5);
    QVERIFY2(
        log.waitFor([](const QuerySnapshot &s) { return idsOf(s) == "counter* gone offline*"; }),
        qPrintable(describe(log.snapshots)));
    QVERIFY(failAttempts(firestore, 3));
    for (const QFuture<void> &write : std::as_const(writes))
        QVERIFY(!write.isFinished());

    QVERIFY2(m_emulator->start(), qPrintable(m_emulator->error()));
    // Written by someone else before the client is back.
    QVERIFY(admin.deleteRaw(collection + "/gone"));
    QVERIFY(admin.writeRaw(collection + "/elsewhere", {{"user", stringField("d")}}));

    const bool recovered = QTest::qWaitFor(
        [&] {
            retryNow(firestore);
            return !log.snapshots.isEmpty() && idsOf(log.last()) == "counter elsewhere offline" &&
                   !log.last().fromCache;
        },
        RecoveryTimeoutMs);
    QVERIFY2(recovered, qPrintable(describe(log.snapshots) + log.errors.join('\n')));
    for (QFuture<void> &write : writes) {
        QVERIFY(completesHere(write));
        QCOMPARE(failureOf(write), QString());
    }
    QCOMPARE(firestore.pendingChangeCount(), 0);
    QCOMPARE(log.last().documents[0].data, (QVariantMap{{"n", qint64(3)}}));
    QCOMPARE(admin.readRaw(collection + "/counter").value_or(QJsonObject()),
             (QJsonObject{{"n", QJsonObject{{"integerValue", "3"}}}}));
    QVERIFY(admin.readRaw(collection + "/offline"));
    QVERIFY(!admin.readRaw(collection + "/kept"));
    QVERIFY(firestore.serverTargetsAdded() > targetsBefore); // resumed on a new stream
    QVERIFY(log.errors.isEmpty());
}

void TestFirestoreOutage::queryCatchesUpAfterANetworkOutage()
{
    ProxiedQuery query(m_options, m_emulator->port());
    QVERIFY2(query.start(QStringLiteral("grace@example.com"), {"gone", "kept"}),
             qPrintable(query.history()));
    Firestore &firestore = *query.firestore;

    query.proxy.cut();
    QFuture<void> offline = firestore.setDocument(query.collection, "offline", {{"user", "c"}});
    FirestoreEmulatorAdmin admin(m_options);
    QVERIFY(admin.deleteRaw(query.collection + "/gone"));
    QVERIFY(admin.writeRaw(query.collection + "/elsewhere", {{"user", stringField("d")}}));
    QVERIFY(failAttempts(firestore, 3));
    QVERIFY(!offline.isFinished());
    QVERIFY(query.proxy.restore());

    QVERIFY2(query.showsFromService("elsewhere kept offline", RecoveryTimeoutMs),
             qPrintable(query.history()));
    QVERIFY(completesHere(offline));
    QCOMPARE(failureOf(offline), QString());
    QCOMPARE(query.log->last().documents[1].data, (QVariantMap{{"user", "kept"}}));
}

// The service ends a stream that was in step (as the emulator does when it finds the client's
// pings too many): the client connects again at once, and its status never reads unreachable
// meanwhile, so that the vault does not blink offline. Unreachable comes when the next attempt
// fails.
void TestFirestoreOutage::endedStreamIsOfflineOnlyWhenReconnectingFails()
{
    using State = Firestore::ConnectionStatus::State;
    ProxiedQuery query(m_options, m_emulator->port());
    QVERIFY2(query.start(QStringLiteral("ida@example.com"), {"before"}),
             qPrintable(query.history()));
    Firestore &firestore = *query.firestore;
    QList<State> states;
    connect(&firestore, &Firestore::connectionStatusChanged, this,
            [&] { states << firestore.connectionStatus().state; });

    query.proxy.dropConnections();
    QVERIFY(FirestoreEmulatorAdmin(m_options).writeRaw(query.collection + "/meanwhile",
                                                       {{"user", stringField("m")}}));
    QVERIFY2(query.showsFromService("before meanwhile", RecoveryTimeoutMs),
             qPrintable(query.history()));
    QVERIFY(!states.isEmpty()); // the stream did end
    QVERIFY2(!states.contains(State::Unreachable), "shown unreachable while it reconnected");

    query.proxy.cut();
    QVERIFY(QTest::qWaitFor(
        [&] {
            retryNow(firestore);
            return firestore.connectionStatus().state == State::Unreachable;
        },
        OperationTimeoutMs));
}

// A start with the authentication service out of reach and the token too old to use (as after
// a night): the query cannot even try, and its status says unreachable with the token's reason,
// not refused. With the service back, it goes on by itself.
void TestFirestoreOutage::tokenThatCannotBeFetchedIsUnreachable()
{
    using State = Firestore::ConnectionStatus::State;
    TcpProxy authProxy(m_options.emulatorHost, m_options.authEmulatorPort);
    QVERIFY(authProxy.listen());
    FirebaseOptions options = m_options;
    options.authEmulatorPort = authProxy.port();
    QDateTime now = QDateTime::currentDateTimeUtc();
    RestAuthClient account(options, platformSecureStore(), [&now] { return now; });
    const QString collection = signUpForPasswords(account, QStringLiteral("lin@example.com"));
    QVERIFY(!collection.isEmpty());
    QVERIFY(FirestoreEmulatorAdmin(m_options).writeRaw(collection + "/kept",
                                                       {{"user", stringField("k")}}));

    authProxy.cut();
    now = now.addSecs(2 * 3600);
    Firestore firestore(options, &account);
    SnapshotLog log(firestore, collection);
    QVERIFY(QTest::qWaitFor([&] { return firestore.connectionStatus().state != State::Connecting; },
                            OperationTimeoutMs));
    const Firestore::ConnectionStatus status = firestore.connectionStatus();
    QCOMPARE(status.state, State::Unreachable);
    QVERIFY2(status.message.contains(QLatin1String("authentication service")),
             qPrintable(status.message));
    QVERIFY(account.currentUser()); // still signed in: nothing refused it

    QVERIFY(authProxy.restore());
    QVERIFY2(log.waitFor([](const QuerySnapshot &s) {
        return !s.fromCache && idsOf(s) == QLatin1String("kept");
    }),
             qPrintable(describe(log.snapshots)));
    QTRY_COMPARE(firestore.connectionStatus().state, State::Online);
}

// A service that takes the connection and never answers (a network that swallows packets): no
// attempt fails for a long while, and after the client's wait the status says unreachable.
void TestFirestoreOutage::serviceThatNeverAnswersIsUnreachable()
{
    using State = Firestore::ConnectionStatus::State;
    QTcpServer blackHole;
    QVERIFY(blackHole.listen(QHostAddress(m_options.emulatorHost)));
    RestAuthClient account(m_options, platformSecureStore());
    const QString collection = signUpForPasswords(account, QStringLiteral("mae@example.com"));
    QVERIFY(!collection.isEmpty());
    FirebaseOptions options = m_options;
    options.firestoreEmulatorPort = blackHole.serverPort();
    Firestore firestore(options, &account);
    SnapshotLog log(firestore, collection);
    QTRY_VERIFY(firestore.scheduler()->isScheduled(TimerId::ListenStreamNoAnswer));
    QCOMPARE(firestore.connectionStatus().state, State::Connecting);

    QVERIFY(firestore.scheduler()->runNow(TimerId::ListenStreamNoAnswer));
    const Firestore::ConnectionStatus status = firestore.connectionStatus();
    QCOMPARE(status.state, State::Unreachable);
    QCOMPARE(status.message, QStringLiteral("no answer from the service in 8 s"));
}

// A connection that dies without a word (sleep, another network) while the query is quiet: the
// keepalive finds it, and once the network is back the query catches up with what another
// client wrote meanwhile. The keepalive's times are cut to seconds here (30 s and 10 s in the
// product).
void TestFirestoreOutage::queryCatchesUpAfterASilentlyDeadConnection()
{
    using namespace std::chrono_literals;
    GrpcConnection::setKeepaliveForTesting({2s, 1s});
    const auto productKeepalive = qScopeGuard([] { GrpcConnection::setKeepaliveForTesting({}); });
    ProxiedQuery query(m_options, m_emulator->port());
    QVERIFY2(query.start(QStringLiteral("hedy@example.com"), {"before"}),
             qPrintable(query.history()));

    query.proxy.stall();
    QVERIFY(FirestoreEmulatorAdmin(m_options).writeRaw(query.collection + "/meanwhile",
                                                       {{"user", stringField("b")}}));
    // Nothing but the keepalive ends a connection that only went silent.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return query.firestore->connectionStatus().state !=
                   Firestore::ConnectionStatus::State::Online;
        },
        OperationTimeoutMs));
    QVERIFY(query.proxy.resume());

    QVERIFY2(query.showsFromService("before meanwhile", RecoveryTimeoutMs),
             qPrintable(query.history()));
    QVERIFY(query.log->errors.isEmpty());
}

// The platform reports a change of network while the connection is silently dead: the stream
// starts again at once on a new connection, well before the keepalive (the product's 30 s and
// 10 s here) would find the old one dead.
void TestFirestoreOutage::networkChangeOpensANewConnectionAtOnce()
{
    ProxiedQuery query(m_options, m_emulator->port());
    QVERIFY2(query.start(QStringLiteral("alan@example.com"), {"before"}),
             qPrintable(query.history()));
    QNetworkInformation *network = QNetworkInformation::instance();
    if (!network)
        QSKIP("no backend tells this machine's network");

    query.proxy.stall();
    QVERIFY(FirestoreEmulatorAdmin(m_options).writeRaw(query.collection + "/meanwhile",
                                                       {{"user", stringField("b")}}));
    QVERIFY(query.proxy.resume()); // on another network: the old connection stays dead
    // As a backend reports a move to another network.
    emit network->reachabilityChanged(QNetworkInformation::Reachability::Disconnected);
    emit network->reachabilityChanged(QNetworkInformation::Reachability::Online);

    QVERIFY2(query.showsFromService("before meanwhile", OperationTimeoutMs),
             qPrintable(query.history()));
}

QTEST_GUILESS_MAIN(TestFirestoreOutage)
#include "test_firestore_outage.moc"

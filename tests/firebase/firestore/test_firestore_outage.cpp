// The Firestore client through an outage of the service: an emulator of the test's own is
// stopped during a live query and started again on the same port. Accounts and ID tokens come
// from the build's Auth emulator; run in a keyring session.

#include "firebase/auth_rest_client.h"
#include "firebase/firestore/firestore.h"
#include "firestore_test_support.h"
#include "platform/secure_store.h"
#include "support/auth_emulator_admin.h"
#include "support/firestore_emulator_admin.h"
#include "support/firestore_emulator_process.h"
#include "tcp_proxy.h"

#include <QSignalSpy>

namespace {

// The client's own retries run at once (retryNow); gRPC reconnects on its own schedule.
constexpr int RecoveryTimeoutMs = 120000;

QJsonObject stringField(const QString &value)
{
    return {{"stringValue", value}};
}

} // namespace

class TestFirestoreOutage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void queryAndWritesLiveThroughARestart();
    void queryCatchesUpAfterANetworkOutage();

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
    QCOMPARE(firestore.pendingWriteCount(), 5);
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
    QCOMPARE(firestore.pendingWriteCount(), 0);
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
    RestAuthClient account(m_options, platformSecureStore());
    const QString collection = signUpForPasswords(account, QStringLiteral("grace@example.com"));
    QVERIFY(!collection.isEmpty());
    FirestoreEmulatorAdmin admin(m_options);
    QVERIFY(admin.writeRaw(collection + "/gone", {{"user", stringField("a")}}));
    QVERIFY(admin.writeRaw(collection + "/kept", {{"user", stringField("b")}}));

    TcpProxy proxy(m_options.emulatorHost, m_emulator->port());
    QVERIFY(proxy.listen());
    FirebaseOptions throughProxy = m_options;
    throughProxy.firestoreEmulatorPort = proxy.port();
    Firestore firestore(throughProxy, &account);
    SnapshotLog log(firestore, collection);
    QVERIFY2(log.waitFor([](const QuerySnapshot &s) { return idsOf(s) == "gone kept"; }),
             qPrintable(describe(log.snapshots) + log.errors.join('\n')));

    proxy.cut();
    QFuture<void> offline = firestore.setDocument(collection, "offline", {{"user", "c"}});
    QVERIFY(admin.deleteRaw(collection + "/gone"));
    QVERIFY(admin.writeRaw(collection + "/elsewhere", {{"user", stringField("d")}}));
    QVERIFY(failAttempts(firestore, 3));
    QVERIFY(!offline.isFinished());
    QVERIFY(proxy.restore());

    const bool recovered = QTest::qWaitFor(
        [&] {
            retryNow(firestore);
            return !log.snapshots.isEmpty() && idsOf(log.last()) == "elsewhere kept offline" &&
                   !log.last().fromCache;
        },
        RecoveryTimeoutMs);
    QVERIFY2(recovered, qPrintable(describe(log.snapshots) + log.errors.join('\n')));
    QVERIFY(completesHere(offline));
    QCOMPARE(failureOf(offline), QString());
    QCOMPARE(log.last().documents[1].data, (QVariantMap{{"user", "b"}}));
}

QTEST_GUILESS_MAIN(TestFirestoreOutage)
#include "test_firestore_outage.moc"

// Writes accepted by a client that is then killed: a real child process, signed in, with the
// service out of reach and the account's local store attached, saves and deletes until
// SIGKILL; the next client of the account sends what was left, and the service ends exactly as
// the accepted writes, in order, make it. The build's emulators, behind a proxy the test cuts.

#include "core/sealed_box.h"
#include "firebase/auth_rest_client.h"
#include "firebase/firestore/firestore.h"
#include "firebase/firestore/local_store.h"
#include "firestore_test_support.h"
#include "platform/secure_store.h"
#include "support/auth_emulator_admin.h"
#include "support/firestore_emulator_admin.h"
#include "tcp_proxy.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <cstdio>

namespace {

constexpr int Writes = 20;
const QString Password = QStringLiteral("correct-horse-battery-7");

// The i-th write of the script: ids repeat and deletes come between, so that a write lost,
// repeated or sent out of order shows in the end state.
struct ScriptedWrite
{
    QString id;
    std::optional<QString> site; // none: a delete
};
ScriptedWrite scriptedWrite(int i)
{
    const QString id = QStringLiteral("e%1").arg(i % 5);
    if (i % 4 == 3)
        return {id, std::nullopt};
    return {id, QStringLiteral("site %1").arg(i)};
}

// The documents the first `count` writes leave: id → site.
QMap<QString, QString> stateAfter(int count)
{
    QMap<QString, QString> state;
    for (int i = 0; i < count; ++i) {
        const ScriptedWrite write = scriptedWrite(i);
        if (write.site)
            state[write.id] = *write.site;
        else
            state.remove(write.id);
    }
    return state;
}

// The child: signs in, attaches the store, and writes the script, saying "accepted N" once
// write N has returned (it is in the store then). Never ends by itself.
int runWriter(const QStringList &arguments)
{
    const QString email = arguments.at(2);
    const QString storeFile = arguments.at(3);
    const quint16 firestorePort = arguments.at(4).toUShort();
    QTextStream in(stdin);
    std::optional<SecretKey> key = SecretKey::fromKeychainText(in.readLine());
    if (!key)
        return 2;

    FirebaseOptions options = FirebaseOptions::buildDefaults();
    options.firestoreEmulatorPort = firestorePort;
    RestAuthClient account(options, platformSecureStore());
    if (!QTest::qWaitFor([&] { return account.isStateKnown(); }, OperationTimeoutMs))
        return 3;
    if (!completesHere(account.signInWithEmailAndPassword(email, Password)))
        return 4;
    const QString uid = account.currentUser()->uid;
    const QString collection = QStringLiteral("users/%1/passwords").arg(uid);

    QString error;
    std::unique_ptr<LocalStore> store = LocalStore::open(storeFile, std::move(*key), &error);
    if (!store)
        return 5;
    Firestore firestore(options, &account);
    firestore.attachLocalStore(uid, std::move(store));
    std::printf("ready\n");
    std::fflush(stdout);
    for (int i = 0; i < Writes; ++i) {
        const ScriptedWrite write = scriptedWrite(i);
        if (write.site)
            firestore.setDocument(collection, write.id,
                                  {{QStringLiteral("siteName"), *write.site}});
        else
            firestore.deleteDocument(collection, write.id);
        std::printf("accepted %d\n", i);
        std::fflush(stdout);
        QTest::qWait(QRandomGenerator::global()->bounded(5, 40));
    }
    QTest::qWait(600000); // until killed
    return 0;
}

} // namespace

class TestFirestoreCrash : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void acceptedWritesOutliveAKill();

private:
    FirebaseOptions m_options = FirebaseOptions::buildDefaults();
    std::unique_ptr<TcpProxy> m_proxy;
    QTemporaryDir m_folder;
};

void TestFirestoreCrash::initTestCase()
{
#ifndef Q_OS_LINUX
    QSKIP("kills its child with SIGKILL: Linux only");
#endif
    QVERIFY2(AuthEmulatorAdmin(m_options).clearAccounts(), "no Auth emulator; start it first");
    QVERIFY2(FirestoreEmulatorAdmin(m_options).clearDocuments(), "no Firestore emulator");
    m_proxy = std::make_unique<TcpProxy>(m_options.emulatorHost, m_options.firestoreEmulatorPort);
    QVERIFY(m_proxy->listen());
}

// Five rounds, each a new account, the kill at a random point of the script.
void TestFirestoreCrash::acceptedWritesOutliveAKill()
{
    FirestoreEmulatorAdmin admin(m_options);
    for (int round = 0; round < 5; ++round) {
        const QString email = QStringLiteral("crash%1@example.com").arg(round);
        RestAuthClient account(m_options, platformSecureStore());
        QString collection = signUpForPasswords(account, email);
        QVERIFY(!collection.isEmpty());
        const QString uid = account.currentUser()->uid;
        const QString storeFile = m_folder.filePath(QStringLiteral("store%1").arg(round));
        const QString keyText = SecretKey::generate().toKeychainText();

        m_proxy->cut();
        QProcess writer;
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--writer"), email, storeFile, QString::number(m_proxy->port())});
        QVERIFY(writer.waitForStarted());
        writer.write((keyText + '\n').toLatin1());
        const int killAfter = QRandomGenerator::global()->bounded(1, Writes + 1);
        int accepted = 0;
        QVERIFY(QTest::qWaitFor(
            [&] {
                while (writer.canReadLine()) {
                    const QByteArray line = writer.readLine().trimmed();
                    if (line.startsWith("accepted "))
                        accepted = line.mid(9).toInt() + 1;
                }
                return accepted >= killAfter || writer.state() == QProcess::NotRunning;
            },
            OperationTimeoutMs));
        QThread::usleep(QRandomGenerator::global()->bounded(0, 20000));
        writer.kill();
        QVERIFY(writer.waitForFinished());
        QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
        while (writer.canReadLine()) {
            const QByteArray line = writer.readLine().trimmed();
            if (line.startsWith("accepted "))
                accepted = line.mid(9).toInt() + 1;
        }

        // The next client of the account, the service back.
        QVERIFY(m_proxy->restore());
        FirebaseOptions options = m_options;
        options.firestoreEmulatorPort = m_proxy->port();
        Firestore next(options, &account);
        QString error;
        auto store = LocalStore::open(storeFile, *SecretKey::fromKeychainText(keyText), &error);
        QVERIFY2(store && !store->wasReset(), qPrintable(error));
        next.attachLocalStore(uid, std::move(store));
        QVERIFY(QTest::qWaitFor(
            [&] {
                retryNow(next);
                return next.pendingWriteCount() == 0;
            },
            OperationTimeoutMs));

        QMap<QString, QString> onServer;
        for (int i = 0; i < 5; ++i) {
            const QString id = QStringLiteral("e%1").arg(i);
            if (const auto fields = admin.readRaw(collection + '/' + id))
                onServer[id] = fields->value("siteName").toObject().value("stringValue").toString();
        }
        // Every accepted write, in order; the one under way at the kill may have made it too.
        QVERIFY2(onServer == stateAfter(accepted) || onServer == stateAfter(accepted + 1),
                 qPrintable(QStringLiteral("round %1: %2 accepted, server holds %3")
                                .arg(round)
                                .arg(accepted)
                                .arg(QStringList(onServer.keys()).join(' '))));
        m_proxy->cut();
        QVERIFY(m_proxy->restore());
    }
}

int main(int argc, char **argv)
{
    if (argc == 5 && qstrcmp(argv[1], "--writer") == 0) {
        QCoreApplication app(argc, argv);
        return runWriter(app.arguments());
    }
    QCoreApplication app(argc, argv);
    TestFirestoreCrash test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_firestore_crash.moc"

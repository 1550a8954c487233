// Writes accepted by a client that is then killed: a real child process, signed in, with the
// service out of reach and the account's local store attached, saves and deletes until
// SIGKILL; the next client of the account sends what was left, and the service ends exactly as
// the accepted writes, in order, make it. An import queued at the kill arrives as one Commit; a
// create the service applied but whose answer the kill cut off is not sent over another
// device's change. The build's emulators, behind a proxy the test cuts; the other device is the
// Firebase JavaScript SDK.

#include "core/sealed_box.h"
#include "firebase/auth_rest_client.h"
#include "firebase/firestore/conflict_resolver.h"
#include "firebase/firestore/firestore.h"
#include "firebase/firestore/local_store.h"
#include "firestore_test_support.h"
#include "platform/secure_store.h"
#include "support/auth_emulator_admin.h"
#include "support/emulator_request.h"
#include "support/firestore_emulator_admin.h"
#include "support/js/firebase_peer.h"
#include "tcp_proxy.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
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

constexpr int ImportSize = 40;

// Says `line` to the parent at once.
void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// The child, as `mode` says: signs in and attaches the store, then
//   --writer   writes the script, saying "accepted N" once write N has returned (it is in the
//              store then);
//   --importer imports ImportSize entries in one batch, saying "accepted import";
//   --creator  listens, says "ready", and once told "go" creates document "x" (it must not be
//              there yet), saying "accepted create".
// Never ends by itself.
int runChild(const QStringList &arguments)
{
    const QString mode = arguments.at(1);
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
    const QString collection = passwordsOf(uid);

    QString error;
    std::unique_ptr<LocalStore> store = LocalStore::open(storeFile, std::move(*key), &error);
    if (!store)
        return 5;
    Firestore firestore(options, &account);
    firestore.attachLocalStore(uid, std::move(store));
    if (mode == "--importer") {
        QList<std::pair<QString, QVariantMap>> entries;
        for (int i = 0; i < ImportSize; ++i)
            entries.append({QStringLiteral("i%1").arg(i),
                            {{QStringLiteral("siteName"), QStringLiteral("import %1").arg(i)}}});
        firestore.setDocuments(collection, entries);
        say("accepted import");
        QTest::qWait(600000); // until killed
        return 0;
    }
    if (mode == "--creator") {
        QObject context;
        bool listening = false;
        firestore.addSnapshotListener(
            collection, &context, [&](const QuerySnapshot &) { listening = true; },
            [](const Error &) {});
        if (!QTest::qWaitFor([&] { return listening; }, OperationTimeoutMs))
            return 6;
        say("ready");
        if (in.readLine() != "go")
            return 7;
        firestore.commit({{collection, QStringLiteral("x"),
                           QVariantMap{{QStringLiteral("siteName"), QStringLiteral("Mine")}},
                           WritePrecondition::missing()}});
        say("accepted create");
        QTest::qWait(600000); // until killed
        return 0;
    }
    say("ready");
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
    void importQueuedAtAKillArrivesAsOneCommit();
    void createsMeetingAnotherDevicesDocument_data();
    void createsMeetingAnotherDevicesDocument();

private:
    // A child of `mode` for account `email`, the store at `storeFile` under `keyText`, through
    // the proxy; started, the key given.
    std::unique_ptr<QProcess> startChild(const QString &mode, const QString &email,
                                         const QString &storeFile, const QString &keyText);
    // Waits until the child says `line`; false when it ended first.
    static bool waitForLine(QProcess &child, const QByteArray &line);
    static void kill(QProcess &child);
    // The store a killed child left, opened as the next run would; none (said why) when it was
    // found damaged or cannot be opened.
    static std::unique_ptr<LocalStore> openLeft(const QString &storeFile, const QString &keyText);
    // How many batches it holds; -1 when it cannot be read.
    static qsizetype batchesLeft(const QString &storeFile, const QString &keyText);
    FirebaseOptions viaProxy() const;
    // The update time of each document of the collection, as the service keeps it.
    QStringList updateTimes(const QString &collection);

    FirebaseOptions m_options = FirebaseOptions::buildDefaults();
    std::unique_ptr<TcpProxy> m_proxy;
    QTemporaryDir m_folder;
    QNetworkAccessManager m_network;
    int m_accounts = 0;
};

// Takes the service's document as it is, each write made over it: records what it was given.
class OverTheirs final : public ConflictResolver
{
public:
    std::optional<QList<DocumentWrite>>
    resolve(const QList<DocumentWrite> &writes, const QList<std::optional<RemoteDocument>> &current,
            const QHash<QString, std::optional<RemoteDocument>> &) override
    {
        QList<DocumentWrite> instead;
        for (qsizetype i = 0; i < writes.size(); ++i) {
            met << (current[i] ? current[i]->data.value("siteName").toString() : "<none>");
            DocumentWrite write = writes[i];
            write.data->insert("siteName",
                               write.data->value("siteName").toString() + " over " + met.last());
            write.precondition = current[i] ? WritePrecondition::updatedAt(current[i]->updateTime)
                                            : WritePrecondition::missing();
            instead << write;
        }
        return instead;
    }
    QStringList met;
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
        std::unique_ptr<LocalStore> store = openLeft(storeFile, keyText);
        QVERIFY(store);
        next.attachLocalStore(uid, std::move(store));
        QVERIFY(sendsAllWrites(next));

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

std::unique_ptr<QProcess> TestFirestoreCrash::startChild(const QString &mode, const QString &email,
                                                         const QString &storeFile,
                                                         const QString &keyText)
{
    auto child = std::make_unique<QProcess>();
    child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child->start(QCoreApplication::applicationFilePath(),
                 {mode, email, storeFile, QString::number(m_proxy->port())});
    if (child->waitForStarted())
        child->write((keyText + '\n').toLatin1());
    return child;
}

bool TestFirestoreCrash::waitForLine(QProcess &child, const QByteArray &line)
{
    bool said = false;
    return QTest::qWaitFor(
               [&] {
                   while (!said && child.canReadLine())
                       said = child.readLine().trimmed() == line;
                   return said || child.state() == QProcess::NotRunning;
               },
               OperationTimeoutMs) &&
           said;
}

void TestFirestoreCrash::kill(QProcess &child)
{
    child.kill();
    child.waitForFinished();
}

std::unique_ptr<LocalStore> TestFirestoreCrash::openLeft(const QString &storeFile,
                                                         const QString &keyText)
{
    QString error;
    auto store = LocalStore::open(storeFile, *SecretKey::fromKeychainText(keyText), &error);
    if (store && store->wasReset())
        qWarning("the store left was found damaged");
    if (!store)
        qWarning("%s", qPrintable(error));
    return store && !store->wasReset() ? std::move(store) : nullptr;
}

qsizetype TestFirestoreCrash::batchesLeft(const QString &storeFile, const QString &keyText)
{
    const std::unique_ptr<LocalStore> store = openLeft(storeFile, keyText);
    const auto batches = store ? store->batches() : std::nullopt;
    return batches ? batches->size() : -1;
}

FirebaseOptions TestFirestoreCrash::viaProxy() const
{
    FirebaseOptions options = m_options;
    options.firestoreEmulatorPort = m_proxy->port();
    return options;
}

QStringList TestFirestoreCrash::updateTimes(const QString &collection)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(m_options.emulatorHost);
    url.setPort(m_options.firestoreEmulatorPort);
    url.setPath(QStringLiteral("/v1/projects/%1/databases/(default)/documents/%2")
                    .arg(m_options.projectId, collection));
    url.setQuery(QStringLiteral("pageSize=1000"));
    const EmulatorAnswer answer = callEmulator(m_network, "GET", url, {}, true);
    QStringList times;
    for (const QJsonValue &document : answer.body.value("documents").toArray())
        times << document.toObject().value("updateTime").toString();
    return times;
}

// An import (one batch of many writes) accepted with the service out of reach, then the program
// killed: the next run sends it as it was made, one Commit, all or none; every document of it
// has the one update time of that commit.
void TestFirestoreCrash::importQueuedAtAKillArrivesAsOneCommit()
{
    const QString email = QStringLiteral("import%1@example.com").arg(++m_accounts);
    RestAuthClient account(m_options, platformSecureStore());
    const QString collection = signUpForPasswords(account, email);
    QVERIFY(!collection.isEmpty());
    const QString storeFile = m_folder.filePath(QStringLiteral("import%1").arg(m_accounts));
    const QString keyText = SecretKey::generate().toKeychainText();

    m_proxy->cut();
    std::unique_ptr<QProcess> importer = startChild("--importer", email, storeFile, keyText);
    QVERIFY(waitForLine(*importer, "accepted import"));
    QThread::usleep(QRandomGenerator::global()->bounded(0, 20000));
    kill(*importer);

    QVERIFY(m_proxy->restore());
    Firestore next(viaProxy(), &account);
    std::unique_ptr<LocalStore> left = openLeft(storeFile, keyText);
    QVERIFY(left);
    const auto queued = left->batches();
    QVERIFY(queued && queued->size() == 1);
    QCOMPARE(queued->first().writes.size(), ImportSize);
    next.attachLocalStore(account.currentUser()->uid, std::move(left));
    QCOMPARE(next.pendingChangeCount(), 1); // the import is one change
    QVERIFY(sendsAllWrites(next));
    const QStringList times = updateTimes(collection);
    QCOMPARE(times.size(), ImportSize);
    QCOMPARE(QSet<QString>(times.cbegin(), times.cend()).size(), 1);
}

void TestFirestoreCrash::createsMeetingAnotherDevicesDocument_data()
{
    QTest::addColumn<bool>("applied"); // the service had applied our create before the other's
    QTest::newRow("ours applied, its answer lost at a kill, then changed elsewhere") << true;
    QTest::newRow("theirs first: a conflict") << false;
}

// A create (made only if the document is not there) meets a document of another device when
// it is sent again after a restart. When it is our own create, applied by the service before a
// kill cut off its answer (and changed elsewhere since), it counts as acknowledged: the device's
// marker of the Commit says so, the conflict resolver is not asked, and the other device's change
// stays. When the other device's document came first, it is a conflict: the resolver is given
// the document as the service holds it, and what it returns goes in the create's place.
void TestFirestoreCrash::createsMeetingAnotherDevicesDocument()
{
#ifndef OSTREL_NODE_EXECUTABLE
    QSKIP("node is not installed: no JavaScript SDK to be the other device");
#else
    QFETCH(bool, applied);
    const QString email = QStringLiteral("create%1@example.com").arg(++m_accounts);
    const QString password = QStringLiteral("correct-horse-battery-7");
    RestAuthClient account(m_options, platformSecureStore());
    const QString collection = signUpForPasswords(account, email);
    QVERIFY(!collection.isEmpty());
    const QString uid = account.currentUser()->uid;
    const QString storeFile = m_folder.filePath(QStringLiteral("create%1").arg(m_accounts));
    const QString keyText = SecretKey::generate().toKeychainText();
    FirestoreEmulatorAdmin admin(m_options);
    FirebasePeer other(QStringLiteral(OSTREL_NODE_EXECUTABLE),
                       QStringLiteral(OSTREL_FIREBASE_PEER));
    QCOMPARE(other.start(m_options).shown(), QStringLiteral("ok"));
    QCOMPARE(other.call({{"op", "signIn"}, {"email", email}, {"password", password}}).shown(),
             QStringLiteral("ok"));
    const auto otherSets = [&](const QString &site) {
        return other
            .call({{"op", "set"},
                   {"collection", collection},
                   {"id", "x"},
                   {"data", QJsonObject{{"siteName", site}}}})
            .shown();
    };

    if (applied) {
        std::unique_ptr<QProcess> creator = startChild("--creator", email, storeFile, keyText);
        QVERIFY(waitForLine(*creator, "ready"));
        m_proxy->dropAnswers();
        creator->write("go\n");
        QVERIFY(waitForLine(*creator, "accepted create"));
        QVERIFY(QTest::qWaitFor([&] { return admin.readRaw(collection + "/x").has_value(); },
                                OperationTimeoutMs));
        kill(*creator);
        m_proxy->cut();
        QVERIFY(m_proxy->restore());
    } else {
        m_proxy->cut();
        Firestore offline(viaProxy(), &account);
        QString error;
        offline.attachLocalStore(
            uid, LocalStore::open(storeFile, *SecretKey::fromKeychainText(keyText), &error));
        offline.commit(
            {{collection, "x", QVariantMap{{"siteName", "Mine"}}, WritePrecondition::missing()}});
        QVERIFY(m_proxy->restore());
    }
    QCOMPARE(otherSets(QStringLiteral("Theirs")), QStringLiteral("ok"));

    Firestore next(viaProxy(), &account);
    OverTheirs resolver;
    next.setConflictResolver(&resolver);
    QCOMPARE(batchesLeft(storeFile, keyText), 1);
    next.attachLocalStore(uid, openLeft(storeFile, keyText));
    QVERIFY(sendsAllWrites(next));
    const QString stored = admin.readRaw(collection + "/x")
                               .value_or(QJsonObject())
                               .value("siteName")
                               .toObject()
                               .value("stringValue")
                               .toString();
    if (applied) {
        QCOMPARE(resolver.met, QStringList());
        QCOMPARE(stored, QStringLiteral("Theirs"));
    } else {
        QCOMPARE(resolver.met, QStringList{"Theirs"});
        QCOMPARE(stored, QStringLiteral("Mine over Theirs"));
    }
    next.detachLocalStore();
    QCOMPARE(batchesLeft(storeFile, keyText), 0);
#endif
}

int main(int argc, char **argv)
{
    if (argc == 5 && (qstrcmp(argv[1], "--writer") == 0 || qstrcmp(argv[1], "--importer") == 0 ||
                      qstrcmp(argv[1], "--creator") == 0)) {
        QCoreApplication app(argc, argv);
        return runChild(app.arguments());
    }
    QCoreApplication app(argc, argv);
    TestFirestoreCrash test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_firestore_crash.moc"

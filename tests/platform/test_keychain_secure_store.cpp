// KeychainSecureStore against the real Secret Service of the test session (gnome-keyring),
// and, in child processes, against environments where no keychain can be reached.

#include "core/error.h"
#include "platform/keychain_secure_store.h"
#include "support/futures.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUuid>
#include <memory>
#include <qt6keychain/keychain.h>

namespace {

// Both names differ from the service name platformStoreIsOneKeychainStore expects of the app's
// store, so the tests' writes and removals leave the app's own records alone. The second service
// exists so that one key can be stored twice, under two services.
const QString TestService = QStringLiteral("Ostrel Password Manager Cloud (keychain test)");
const QString OtherService = QStringLiteral("Ostrel Password Manager Cloud (keychain test 2)");
// removeTestRecords clears exactly these keys under both services. A test that stores a record
// under a new key has to add it here, or the record outlives the run and can change the next one.
// The "reachable" key is absent because initTestCase removes it itself.
const QStringList TestKeys = {QStringLiteral("lifecycle"), QStringLiteral("value"),
                              QStringLiteral("first"), QStringLiteral("second"),
                              QStringLiteral("earlier")};

// Set in the environment of a child run: the child then probes the store instead of testing.
constexpr char ProbeSecretVariable[] = "OSTREL_KEYCHAIN_PROBE_SECRET";

// The keyring's own view of a record, read past QtKeychain with the Secret Service client.
std::optional<QString> keyringLookup(const QString &service, const QString &key)
{
    QProcess tool;
    // The two attribute names, server and user, are the ones QtKeychain files its records under.
    // With other names the lookup would find nothing, even for a record that exists.
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("server"),
                                               service, QStringLiteral("user"), key});
    // A tool that does not start, does not finish in time or ends with an error code gives the
    // same result as a missing record. That is why initTestCase first checks that the tool is
    // installed.
    if (!tool.waitForFinished(OperationTimeoutMs) || tool.exitCode() != 0)
        return std::nullopt;
    // The output is taken whole, without trimming, so a stray space or line end in the stored text
    // shows up in the comparison.
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// Files under `dir` whose bytes contain `needle`: a plain-text copy of a secret.
QStringList filesContaining(const QString &dir, const QByteArray &needle)
{
    QStringList found;
    // Hidden entries have to be included: under a home folder, settings and data usually sit in
    // dot folders, and a fallback file there would otherwise be missed.
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        // An entry that cannot be opened as a file, such as the socket the private bus leaves in
        // the runtime folder, is passed over.
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            found << file.fileName();
    }
    return found;
}

// Runs a QtKeychain job on its own, as earlier versions of the store did, and waits for it.
QKeychain::Error runJob(QKeychain::Job *job, const QString &key)
{
    // The callers keep their jobs on the stack. A QtKeychain job deletes itself after finishing by
    // default, which would be an invalid delete here and would also come before error() and
    // textData() are read.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    // The spy is connected before the job starts, so the signal cannot slip past it. wait() runs
    // this thread's event loop, which the job needs to make progress.
    QSignalSpy finished(job, &QKeychain::Job::finished);
    job->start();
    // A job that does not finish in time is reported as an error, so a caller comparing with
    // NoError fails instead of reading an unfinished job.
    if (!finished.wait(OperationTimeoutMs))
        return QKeychain::OtherError;
    return job->error();
}

// The child side of unreachableKeychainFails: writes, reads and removes one record and prints
// one line per operation ("write failed: <message>", "read ok", "remove timeout", ...).
int runProbe(int argc, char **argv)
{
    // The store's operations need an event loop, and this is the only application object in the
    // child, since main returns through here before making its own.
    QCoreApplication app(argc, argv);
    const QString secret = qEnvironmentVariable(ProbeSecretVariable);
    KeychainSecureStore store(TestService);
    QTextStream out(stdout);
    // The operation is started while the arguments are evaluated, and completesHere then waits for
    // it. Each call therefore ends, by completion or timeout, before the next operation begins.
    // Line breaks in a message become spaces because the parent splits the output into lines and
    // matches them by position.
    const auto report = [&out](const char *operation, auto future) {
        out << operation;
        if (!completesHere(future))
            out << " timeout";
        else if (const QString failure = failureOf(future); !failure.isEmpty())
            out << " failed: " << QString(failure).replace(QLatin1Char('\n'), QLatin1Char(' '));
        else
            out << " ok";
        // Qt::endl also flushes, so the lines already reported reach the parent even if a later
        // operation hangs and the child is killed.
        out << Qt::endl;
    };
    // Write first: a plain-text fallback would then leave a file and let the read succeed.
    report("write", store.write(QStringLiteral("probe"), secret));
    report("read", store.read(QStringLiteral("probe")));
    report("remove", store.remove(QStringLiteral("probe")));
    // The exit code is the same whatever happened; the parent judges the run by the printed lines
    // alone.
    return 0;
}

} // namespace

// Lets the enum be used as a column type in recordKeys_data and be fetched again in recordKeys.
Q_DECLARE_METATYPE(KeychainSecureStore::Naming)

class TestKeychainSecureStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls this before each test function and again before each data row, so every row
    // starts without records left by the one before.
    void init();
    void cleanupTestCase();

    void recordLifecycle();
    void valuesRoundTrip_data();
    void valuesRoundTrip();
    void keysAndServicesAreSeparate();
    void storesShareRecords();
    void platformStoreIsOneKeychainStore();
    void recordKeys_data();
    void recordKeys();
    void recordsOfEarlierVersionsStayFound();
    void unreachableKeychainFails_data();
    void unreachableKeychainFails();

private:
    // Kept out of the slots section, because Qt Test would run a private slot as a test of its
    // own.
    void removeTestRecords();
};

void TestKeychainSecureStore::initTestCase()
{
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty(),
             "Needs secret-tool (libsecret-tools) to look into the keyring");
    // A trial write shows that the keyring answers and is unlocked. When a check here fails, Qt
    // Test runs none of the test functions, so a missing session gives one clear message and not a
    // failure in every test.
    KeychainSecureStore store(TestService);
    auto write = store.write(QStringLiteral("reachable"), QStringLiteral("yes"));
    QVERIFY2(completesHere(write), "the keyring did not answer in time");
    QVERIFY2(failureOf(write).isEmpty(),
             qPrintable(QStringLiteral("Needs an unlocked Secret Service session "
                                       "(dbus-run-session + gnome-keyring-daemon --unlock): ") +
                        failureOf(write)));
    QVERIFY(completesHere(store.remove(QStringLiteral("reachable"))));
}

void TestKeychainSecureStore::init()
{
    removeTestRecords();
}

void TestKeychainSecureStore::cleanupTestCase()
{
    removeTestRecords();
}

// Goes through two services with five keys each, ten removals, without knowing what the last test
// wrote. This works because removing a missing record counts as success, which recordLifecycle
// checks. A failed check returns only from this function, but Qt Test notes the failure and does
// not run the test that init was preparing.
void TestKeychainSecureStore::removeTestRecords()
{
    for (const QString &service : {TestService, OtherService}) {
        KeychainSecureStore store(service);
        for (const QString &key : TestKeys) {
            auto remove = store.remove(key);
            QVERIFY(completesHere(remove));
            QCOMPARE(failureOf(remove), QString());
        }
    }
}

// Each step completes on this thread, and the keyring itself holds what the store reports.
void TestKeychainSecureStore::recordLifecycle()
{
    enum Operation
    {
        Read,
        Write,
        Remove
    };
    struct Step
    {
        Operation operation;
        std::optional<QString> value; // written, or expected back
    };
    // The steps build on each other: the second write must replace the first text and not add a
    // second record, and the first removal must make the next read come back empty. Reordering
    // them changes what the later reads should expect.
    const Step steps[] = {
        {Read, std::nullopt},
        {Write, QStringLiteral("first value")},
        {Read, QStringLiteral("first value")},
        {Write, QStringLiteral("second value")},
        {Read, QStringLiteral("second value")},
        {Remove, std::nullopt},
        {Read, std::nullopt},
        {Remove, std::nullopt}, // nothing left to remove is still success
        {Read, std::nullopt},
    };

    KeychainSecureStore store(TestService);
    const QString key = QStringLiteral("lifecycle");
    for (const Step &step : steps) {
        if (step.operation == Read) {
            auto read = store.read(key);
            QVERIFY2(completesHere(read), "read did not complete on this thread");
            QCOMPARE(shown(read.result()), shown(step.value));
            // Asking the keyring separately catches a store that only remembers its own writes:
            // its read would match while the keyring held something else.
            QCOMPARE(shown(keyringLookup(TestService, key)), shown(step.value));
        } else {
            // Only a Write step has its value dereferenced, so each Write in the table needs one;
            // a Remove step leaves it unset.
            auto done = step.operation == Write ? store.write(key, *step.value) : store.remove(key);
            QVERIFY2(completesHere(done), "operation did not complete on this thread");
            QCOMPARE(failureOf(done), QString());
        }
    }
}

void TestKeychainSecureStore::valuesRoundTrip_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("spaces") << QStringLiteral("correct horse battery staple");
    QTest::newRow("outer whitespace") << QStringLiteral("  padded\t ");
    // The last character is an e followed by a combining accent, two code points. A round trip
    // that normalised the text would return a single one and fail.
    QTest::newRow("unicode") << QStringLiteral("pässwörd ключ 密码 🔑 e\u0301");
    QTest::newRow("shell and quote characters")
        << QStringLiteral("it's \"quoted\" $HOME `id` \\ ;|&*");
    QTest::newRow("newlines") << QStringLiteral("line one\nline two\r\n");
    // Sixteen characters repeated 512 times make 8192, enough to show a length limit that short
    // passwords would not reach.
    QTest::newRow("long") << QStringLiteral("0123456789abcdef").repeated(512);
    QTest::newRow("empty") << QString();
}

// The exact text comes back: no trimming, re-encoding or truncation, and empty text is a
// stored value, not "nothing stored".
void TestKeychainSecureStore::valuesRoundTrip()
{
    QFETCH(QString, value);
    const QString key = QStringLiteral("value");
    KeychainSecureStore store(TestService);

    auto write = store.write(key, value);
    QVERIFY(completesHere(write));
    QCOMPARE(failureOf(write), QString());

    // Reading through a new store means the text cannot come from anything the writing object
    // kept. That store is a temporary, gone at the end of this statement, so the read has to
    // complete without it.
    auto read = KeychainSecureStore(TestService).read(key);
    QVERIFY(completesHere(read));
    QCOMPARE(shown(read.result()), shown(value));
}

// A record is addressed by service and key together.
void TestKeychainSecureStore::keysAndServicesAreSeparate()
{
    KeychainSecureStore store(TestService);
    KeychainSecureStore other(OtherService);
    const QString first = QStringLiteral("first");
    const QString second = QStringLiteral("second");

    // The list is built before the loop body runs, so all three writes have been started before
    // the first is waited for. They must not disturb one another.
    for (auto operation : {store.write(first, QStringLiteral("store first")),
                           store.write(second, QStringLiteral("store second")),
                           other.write(first, QStringLiteral("other first"))}) {
        QVERIFY(completesHere(operation));
        QCOMPARE(failureOf(operation), QString());
    }
    auto remove = store.remove(second);
    QVERIFY(completesHere(remove));
    QCOMPARE(failureOf(remove), QString());

    struct Expected
    {
        KeychainSecureStore *store;
        QString key;
        std::optional<QString> value;
    };
    // The four pairs cover both directions: the same key holds a different text under each
    // service, removing "second" leaves "first" in place, and a key never written under the other
    // service stays empty there.
    for (const Expected &expected :
         {Expected{&store, first, QStringLiteral("store first")}, Expected{&store, second, {}},
          Expected{&other, first, QStringLiteral("other first")}, Expected{&other, second, {}}}) {
        auto read = expected.store->read(expected.key);
        QVERIFY(completesHere(read));
        QCOMPARE(shown(read.result()), shown(expected.value));
    }
}

// Two handles on one service reach the same records, in both directions.
void TestKeychainSecureStore::storesShareRecords()
{
    KeychainSecureStore writer(TestService);
    KeychainSecureStore reader(TestService);
    const QString key = QStringLiteral("first");

    // Only completion is checked here; a write that failed would show in the read that follows,
    // which would not find the text.
    QVERIFY(completesHere(writer.write(key, QStringLiteral("shared"))));
    auto read = reader.read(key);
    QVERIFY(completesHere(read));
    QCOMPARE(shown(read.result()), shown(QStringLiteral("shared")));

    QVERIFY(completesHere(reader.remove(key)));
    auto gone = writer.read(key);
    QVERIFY(completesHere(gone));
    QCOMPARE(shown(gone.result()), shown(std::nullopt));
}

// A keychain build answers with one shared keychain store under the app's service name.
void TestKeychainSecureStore::platformStoreIsOneKeychainStore()
{
    const auto store = platformSecureStore();
    // Compares the two returned pointers, so both calls have to hand out the same object and not
    // two equal stores.
    QCOMPARE(platformSecureStore(), store);
    const auto *keychain = dynamic_cast<const KeychainSecureStore *>(store.get());
    QVERIFY2(keychain, "platformSecureStore() is not the keychain store in a keychain build");
    // Records are addressed by service and key together, so under a changed name the store would
    // no longer find the records already saved.
    QCOMPARE(keychain->service(), QStringLiteral("Ostrel Password Manager Cloud"));
}

void TestKeychainSecureStore::recordKeys_data()
{
    using Naming = KeychainSecureStore::Naming;
    QTest::addColumn<Naming>("naming");
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("recordKey");

    QTest::newRow("by service and key")
        << Naming::ServiceAndKey << KeychainSecureStore::DefaultService << "master_key";
    // When the backend looks at the key alone, the service has to be part of it: service, slash,
    // key. Otherwise two services storing "master_key" would overwrite each other. With
    // ServiceAndKey the backend keeps them apart itself and the key stays bare.
    QTest::newRow("by key alone") << Naming::KeyAlone << KeychainSecureStore::DefaultService
                                  << "Ostrel Password Manager Cloud/master_key";
    QTest::newRow("by key alone, another service")
        << Naming::KeyAlone << TestService
        << "Ostrel Password Manager Cloud (keychain test)/master_key";
}

void TestKeychainSecureStore::recordKeys()
{
    QFETCH(KeychainSecureStore::Naming, naming);
    QFETCH(QString, service);
    QFETCH(QString, recordKey);
    QCOMPARE(KeychainSecureStore::recordKey(service, QStringLiteral("master_key"), naming),
             recordKey);
}

// Here the backend names records by service and key: the record is still the one earlier
// versions wrote straight through QtKeychain under the bare key, in both directions.
void TestKeychainSecureStore::recordsOfEarlierVersionsStayFound()
{
    const QString key = QStringLiteral("earlier");
    QKeychain::WritePasswordJob earlierWrite(TestService);
    earlierWrite.setTextData(QStringLiteral("written before"));
    QCOMPARE(runJob(&earlierWrite, key), QKeychain::NoError);

    KeychainSecureStore store(TestService);
    auto read = store.read(key);
    QVERIFY(completesHere(read));
    QCOMPARE(shown(read.result()), shown(QStringLiteral("written before")));

    // Overwrites the record the bare job made. If the store filed its text under any other key,
    // the job below would still read "written before".
    QVERIFY(completesHere(store.write(key, QStringLiteral("written now"))));
    QKeychain::ReadPasswordJob earlierRead(TestService);
    QCOMPARE(runJob(&earlierRead, key), QKeychain::NoError);
    QCOMPARE(earlierRead.textData(), QStringLiteral("written now"));
}

void TestKeychainSecureStore::unreachableKeychainFails_data()
{
    QTest::addColumn<QString>("bus");
    // A KDE 4 desktop sends QtKeychain down its KWallet path, the one with the plain-text
    // fallback that the store must keep off.
    QTest::addColumn<bool>("kde4");
    QTest::newRow("no bus address") << QString() << false;
    QTest::newRow("bus address to a missing socket") << QStringLiteral("missing socket") << false;
    QTest::newRow("bus without a secret service") << QStringLiteral("private bus") << false;
    QTest::newRow("KDE 4, missing socket") << QStringLiteral("missing socket") << true;
    QTest::newRow("KDE 4, bus without a wallet") << QStringLiteral("private bus") << true;
}

// Runs the probe in a child with a fresh HOME and no reachable Secret Service: every
// operation fails in bounded time, with a message and without the secret in any output, and
// no plain-text copy of the secret appears on disk.
void TestKeychainSecureStore::unreachableKeychainFails()
{
    QFETCH(QString, bus);
    QFETCH(bool, kde4);
    QTemporaryDir home;
    QTemporaryDir runtime;
    QVERIFY(home.isValid() && runtime.isValid());

    // A new value for each row, so a match in a file or in the output can only come from this run.
    const QString secret = QStringLiteral("probe-secret-") + QUuid::createUuid().toString();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // These variables could lead the child to the real session's bus, desktop or keyring. The XDG
    // folder variables would also let it write outside the fresh HOME, where the search for
    // plain-text copies does not look.
    for (const char *name :
         {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP",
          "DESKTOP_SESSION", "KDE_FULL_SESSION", "KDE_SESSION_VERSION", "GNOME_DESKTOP_SESSION_ID",
          "GNOME_KEYRING_CONTROL", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
          "XDG_STATE_HOME"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), home.path());
    // D-Bus clients may try a socket named "bus" in the runtime folder when no address is set.
    // Without this replacement, the row with no bus address could reach the real session bus.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QString::fromLatin1(ProbeSecretVariable), secret);
    if (kde4) {
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
        env.insert(QStringLiteral("KDE_SESSION_VERSION"), QStringLiteral("4"));
    }

    QProcess daemon;
    if (bus == QStringLiteral("missing socket")) {
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + runtime.filePath(QStringLiteral("missing")));
    } else if (bus == QStringLiteral("private bus")) {
        // A bus that activates nothing: neither the Secret Service nor a wallet has an owner.
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (program.isEmpty())
            QSKIP("dbus-daemon is not installed");
        QFile config(runtime.filePath(QStringLiteral("bus.conf")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        // The policy allows every message and every name, so the operations fail because no
        // service is there to answer and not because the bus refused them.
        config.write("<busconfig><type>session</type><listen>unix:path=" +
                     runtime.filePath(QStringLiteral("bus")).toUtf8() +
                     "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                     "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        // Closing writes out the buffered text, which has to be on disk before the daemon reads
        // it.
        config.close();
        // With --nofork the daemon stays the process QProcess started, so kill() below reaches it.
        // The printed address tells the test that the bus is listening and where.
        daemon.start(program, {QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                               QStringLiteral("--config-file=") + config.fileName()});
        QVERIFY2(daemon.waitForReadyRead(OperationTimeoutMs), "dbus-daemon did not start");
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QString::fromUtf8(daemon.readLine()).trimmed());
    }

    QProcess probe;
    probe.setProcessEnvironment(env);
    // The child is this same program without arguments; the secret in its environment is what
    // makes main run the probe.
    probe.start(QCoreApplication::applicationFilePath(), {});
    // The child performs three operations in turn and each may use up its own wait, so it gets
    // more time than a single operation.
    const bool finished = probe.waitForFinished(4 * OperationTimeoutMs);
    if (!finished)
        probe.kill();
    // Both processes are stopped before the first check, since a failing check returns at once. In
    // the rows without a private bus the daemon was never started and these calls do nothing.
    daemon.kill();
    daemon.waitForFinished();
    QVERIFY2(finished, "the probe hung");

    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    const QString err = QString::fromUtf8(probe.readAllStandardError());
    QCOMPARE(filesContaining(home.path(), secret.toUtf8()), QStringList());
    QCOMPARE(filesContaining(runtime.path(), secret.toUtf8()), QStringList());
    // The message is fixed text on purpose of the check: printing the output here would put the
    // secret into the test log.
    QVERIFY2(!out.contains(secret) && !err.contains(secret), "the secret reached the output");

    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList operations = {QStringLiteral("write"), QStringLiteral("read"),
                                    QStringLiteral("remove")};
    for (qsizetype i = 0; i < operations.size(); ++i) {
        const QString failed = operations[i] + QStringLiteral(" failed: ");
        // If the child stopped early, the missing line becomes, for example, "read not reported",
        // which fails the check below with a readable message and no out-of-range access.
        const QString line = lines.value(i, operations[i] + QStringLiteral(" not reported"));
        // The line must go on after the prefix. "write failed: " is 14 characters, so a line of
        // exactly 14 carries no message and fails, as do "write ok" and "write timeout".
        QVERIFY2(line.startsWith(failed) && line.size() > failed.size(), qPrintable(line));
    }
}

// Written by hand because the program has two roles. The choice comes before any application
// object is made, as runProbe creates its own and a process may hold only one.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(ProbeSecretVariable))
        return runProbe(argc, argv);
    QCoreApplication app(argc, argv);
    TestKeychainSecureStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_keychain_secure_store.moc"

// The vault's first opening as a new user meets it while another device writes: a Firestore
// emulator started afresh for each run (so the account's first query is the first one the
// service ever answers), an account registered by the official JavaScript SDK, then the
// program's real window signs in, sets the master password and opens the vault while the SDK
// sets, changes and deletes entries. The list must leave its progress indicator and end with
// exactly what the other device left.
//
// OSTREL_FIRST_OPEN_RUNS sets how many runs (3 by default; the loop run by hand uses 20). The
// Listen traffic of a failed run is printed; of every run with OSTREL_FIRST_OPEN_TRACE set.

#include "app/auth_wrapper_state.h"
#include "firebase/auth_session.h"
#include "firebase/firebase_app.h"
#include "platform/secure_store.h"
#include "screens/home_screen_state.h"
#include "services/master_key_store.h"
#include "services/vault_repository.h"
#include "support/auth_emulator_admin.h"
#include "support/firestore_emulator_process.h"
#include "support/futures.h"
#include "support/js/firebase_peer.h"
#include "support/program_window.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QMutex>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <memory>

namespace {

constexpr int SplashTimeoutMs = 12000; // the splash's five seconds, with room for a slow start
// After the other device's last write, the list shows it within this time.
constexpr int SettleTimeoutMs = 20000;
const QString Password = QStringLiteral("correct-horse-7");
const QString Master = QStringLiteral("My Master Key");

// The Listen traffic of the current run, kept aside and printed only when the run fails.
namespace WatchLog {

QMutex mutex;
QStringList lines;
QtMessageHandler previous = nullptr;

void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && qstrcmp(context.category, "ostrel.firestore.watch") == 0) {
        QMutexLocker lock(&mutex);
        lines.append(
            QStringLiteral("%1 %2").arg(QTime::currentTime().toString("HH:mm:ss.zzz"), message));
        return;
    }
    previous(type, context, message);
}

QStringList take()
{
    QMutexLocker lock(&mutex);
    return std::exchange(lines, {});
}

} // namespace WatchLog

} // namespace

class TestFirstOpenWindow : public QObject
{
    Q_OBJECT

private:
    ProgramWindow driver;

    void clearKeyring(const FirebaseOptions &options)
    {
        const QString session = AuthSession::recordKey(options.projectId);
        for (QFuture<void> removed :
             {MasterKeyStore().deleteKey(), platformSecureStore()->remove(session)}) {
            QVERIFY(completesHere(removed));
            QCOMPARE(failureOf(removed), QString());
        }
    }

    // Writes the Listen traffic of the run to the test's artifacts; returns the file's path.
    static QString saveTraffic(int run)
    {
        const QString folder = qEnvironmentVariable("OSTREL_TEST_ARTIFACTS", QDir::tempPath());
        QDir().mkpath(folder);
        QFile file(QStringLiteral("%1/first-open-run-%2.log").arg(folder).arg(run));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(WatchLog::lines.join('\n').toUtf8() + '\n');
        return file.fileName();
    }

    HomeScreenState *homeState() const { return driver.homeState(); }

    // "Loading", or the listed entries as "id=site name" in the list's order.
    QString shownList() const
    {
        HomeScreenState *state = homeState();
        if (!state)
            return QStringLiteral("<no home screen>");
        if (state->listState() == HomeScreenState::ListState::Loading)
            return QStringLiteral("Loading");
        QStringList rows;
        for (const PasswordEntry &entry : state->entries()->entries())
            rows << entry.id() + QLatin1Char('=') + entry.siteName();
        return rows.join(QStringLiteral(", "));
    }

    // One run; `delayMs` is the time between the home screen and the other device's first
    // write.
    void openWhileAnotherDeviceWrites(int run, int delayMs)
    {
        FirebaseOptions options = FirebaseOptions::buildDefaults();
        clearKeyring(options);
        FirestoreEmulatorProcess emulator(options.emulatorHost, options.projectId);
        options.firestoreEmulatorPort = emulator.port();
        QVERIFY2(emulator.start(), qPrintable(emulator.error()));

        const QString email = QStringLiteral("first-open-%1@example.com").arg(run);
        FirebasePeer peer{QStringLiteral(OSTREL_NODE_EXECUTABLE),
                          QStringLiteral(OSTREL_FIREBASE_PEER)};
        const FirebasePeer::Answer started = peer.start(options);
        QVERIFY2(started.ok, qPrintable("the JavaScript SDK did not start: " + started.shown()));
        const FirebasePeer::Answer created =
            peer.call({{"op", "createAccount"}, {"email", email}, {"password", Password}});
        QVERIFY2(created.ok, qPrintable(created.shown()));
        const QString collection = VaultCollections::pathOf(
            created.result.toObject().value("uid").toString(), VaultCollections::Passwords);

        driver.start(options);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(driver.waitFor("loginScreen", SplashTimeoutMs), "no login screen");
        driver.type("emailField", email);
        driver.type("passwordField", Password);
        QVERIFY(driver.click("submitButton"));
        QVERIFY2(driver.waitFor("masterLockScreen", 10000), "signing in did not reach the lock");
        QCOMPARE(driver.onScreen("masterLockScreen")->property("isSetup").toBool(), true);
        driver.type("masterPasswordField", Master);
        driver.type("confirmPasswordField", Master);
        QTest::keyClick(driver.window, Qt::Key_Return);
        QVERIFY2(driver.waitFor("homeScreen", 10000),
                 "setting the master password did not go home");

        QTest::qWait(delayMs);
        QJsonArray ids;
        for (int i = 0; i < 8; ++i)
            ids.append(QString::number(1700000000100LL + i));
        const FirebasePeer::Answer churning = peer.call({{"op", "churnStart"},
                                                         {"collection", collection},
                                                         {"ids", ids},
                                                         {"writes", 12},
                                                         {"perSecond", 3},
                                                         {"seed", run + 1}});
        QVERIFY2(churning.ok, qPrintable(churning.shown()));
        const FirebasePeer::Answer ended = peer.call({{"op", "churnEnd"}});
        QVERIFY2(ended.ok, qPrintable(ended.shown()));

        QStringList expected;
        const QJsonArray finalArray = ended.result.toObject().value("final").toArray();
        QList<QJsonValue> final(finalArray.begin(), finalArray.end());
        std::sort(final.begin(), final.end(), [](const QJsonValue &a, const QJsonValue &b) {
            return a.toObject().value("id").toString() < b.toObject().value("id").toString();
        });
        for (const QJsonValue &document : final) {
            expected << document.toObject().value("id").toString() + QLatin1Char('=') +
                            document.toObject().value("siteName").toString();
        }
        QTRY_COMPARE_WITH_TIMEOUT(shownList(), expected.join(QStringLiteral(", ")),
                                  SettleTimeoutMs);

        if (FirebaseApp::instance()->auth()->currentUser())
            QCOMPARE(outcomeOf(FirebaseApp::instance()->auth()->signOut()), QString());
        driver.end();
    }

private slots:
    void initTestCase()
    {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        if (FirestoreEmulatorProcess::jarPath().isEmpty())
            QSKIP("the Firestore emulator jar is not installed");
        QVERIFY2(AuthEmulatorAdmin(FirebaseOptions::buildDefaults()).clearAccounts(),
                 "no Auth emulator at this build's port");
        QLoggingCategory::setFilterRules(QStringLiteral("ostrel.firestore.watch.debug=true"));
        WatchLog::previous = qInstallMessageHandler(WatchLog::handle);
    }
    void cleanupTestCase()
    {
        driver.end();
        if (WatchLog::previous)
            qInstallMessageHandler(WatchLog::previous);
    }

    void firstOpenWhileAnotherDeviceWrites()
    {
        const int runs = qEnvironmentVariableIsSet("OSTREL_FIRST_OPEN_RUNS")
                             ? qEnvironmentVariableIntValue("OSTREL_FIRST_OPEN_RUNS")
                             : 3;
        for (int run = 0; run < runs; ++run) {
            QElapsedTimer took;
            took.start();
            WatchLog::take();
            // The other device starts at once, half way through or a second after the home
            // screen appears: before, during and after the first result.
            const int delayMs = (run % 3) * 500;
            openWhileAnotherDeviceWrites(run, delayMs);
            if (QTest::currentTestFailed()) {
                const QString traffic = saveTraffic(run);
                qWarning().noquote()
                    << "run" << run << "failed; its Listen traffic is in" << traffic;
                driver.end();
                return;
            }
            qInfo("run %d (writes after %d ms) passed in %lld ms", run, delayMs, took.elapsed());
            if (qEnvironmentVariableIsSet("OSTREL_FIRST_OPEN_TRACE"))
                qInfo().noquote() << "its Listen traffic is in" << saveTraffic(run);
        }
    }
};

QTEST_MAIN(TestFirstOpenWindow)
#include "test_first_open_window.moc"

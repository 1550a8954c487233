// The vault started without its service: the program's real window, a Firestore emulator of
// the test's own that the test stops and starts, the account on the build's Auth emulator
// (through a proxy the test cuts, so that both services can be out of reach) and the session's
// keyring. The copy on this device is drawn at once, searched, and changed; the
// change reaches the service once it is back.

#include "core/sealed_box.h"
#include "firebase/auth_client.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore/firestore.h"
#include "firebase/firestore/local_store.h"
#include "firebase/firestore/scheduler.h"
#include "firebase/firestore/tcp_proxy.h"
#include "platform/secure_store.h"
#include "screens/home_screen_state.h"
#include "services/database_service.h"
#include "services/master_key_store.h"
#include "services/vault_cache.h"
#include "support/auth_emulator_admin.h"
#include "support/firestore_emulator_admin.h"
#include "support/firestore_emulator_process.h"
#include "support/futures.h"
#include "support/program_window.h"
#include "support/scripted_verifier.h"
#include "support/window_capture.h"

#include <QDir>
#include <QDirIterator>
#include <QQuickStyle>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

namespace {

constexpr int SplashTimeoutMs = 12000;
const QString Email = QStringLiteral("offline@example.com");
const QString Password = QStringLiteral("offline-pass-123");
const QString Master = QStringLiteral("offline master key");
const QString SecretPassword = QStringLiteral("pw-quokka-4471");

} // namespace

class TestOfflineWindow : public QObject
{
    Q_OBJECT

private:
    ProgramWindow driver;
    std::shared_ptr<ScriptedVerifier> verifier = std::make_shared<ScriptedVerifier>();
    std::unique_ptr<FirestoreEmulatorProcess> emulator;
    std::unique_ptr<TcpProxy> authProxy;
    FirebaseOptions options = FirebaseOptions::buildDefaults();
    QString collection;

    HomeScreenState *homeState() const { return driver.homeState(); }
    QStringList shownSites() const
    {
        QStringList sites;
        if (HomeScreenState *state = homeState()) {
            for (const PasswordEntry &entry : state->entries()->entries())
                sites << entry.siteName();
        }
        return sites;
    }
    QString text(const QString &name) const
    {
        QQuickItem *item = driver.onScreen(name);
        return item ? item->property("text").toString() : QStringLiteral("<not shown>");
    }

    // Whether the entry `id` gets to the service; the client's retries run at once.
    bool reachesTheService(const QString &id) const
    {
        Firestore *firestore = FirebaseApp::instance()->firestore();
        FirestoreEmulatorAdmin admin(options);
        return QTest::qWaitFor(
            [&] {
                firestore->scheduler()->runNow(TimerId::ListenStreamBackoff);
                firestore->scheduler()->runNow(TimerId::WriteRetry);
                return admin.readRaw(collection + '/' + id).has_value();
            },
            60000);
    }

    void startAndUnlock()
    {
        driver.start(options);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(driver.waitFor("masterLockScreen", SplashTimeoutMs), "no lock screen");
        driver.type("masterPasswordField", Master);
        QTest::keyClick(driver.window, Qt::Key_Return);
        QVERIFY2(driver.waitFor("homeScreen", 10000), "the master password did not open");
    }

private slots:
    void initTestCase()
    {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        if (FirestoreEmulatorProcess::jarPath().isEmpty())
            QSKIP("the Firestore emulator jar is not installed");
        verifier->canCheck = ScriptedVerifier::Answer::No;
        setPlatformVerifierFactory([this] { return verifier; });
        QVERIFY2(AuthEmulatorAdmin(options).clearAccounts(), "no Auth emulator");
        // No copy of an earlier run's accounts on this device.
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/vault")
            .removeRecursively();
        QSettings().remove(QStringLiteral("vaultCache"));
        authProxy = std::make_unique<TcpProxy>(options.emulatorHost, options.authEmulatorPort);
        QVERIFY(authProxy->listen());
        options.authEmulatorPort = authProxy->port();
        emulator =
            std::make_unique<FirestoreEmulatorProcess>(options.emulatorHost, options.projectId);
        options.firestoreEmulatorPort = emulator->port();
        QVERIFY2(emulator->start(), qPrintable(emulator->error()));

        // An account kept in the keyring, its master password, and two entries in the cloud.
        FirebaseApp::initializeApp(options);
        QCOMPARE(outcomeOf(FirebaseApp::instance()->auth()->createUserWithEmailAndPassword(
                     Email, Password)),
                 QString());
        collection = VaultCollections::pathOf(FirebaseApp::instance()->auth()->currentUser()->uid,
                                              VaultCollections::Passwords);
        QCOMPARE(outcomeOf(MasterKeyStore().write(Master)), QString());
        const DatabaseService database;
        for (const auto &[id, site] : {std::pair{"1700000000001", "Orchard Bank"},
                                       std::pair{"1700000000002", "Quince Mail"}}) {
            QCOMPARE(outcomeOf(database.saveEntry(PasswordEntry(id, site, "", "ada@example.com", "",
                                                                "", SecretPassword, false, ""))),
                     QString());
        }
        FirebaseApp::reset();
    }

    void cleanupTestCase()
    {
        driver.end();
        setPlatformVerifierFactory({});
    }

    // Online once: the copy on this device is made. Offline the next time: it is drawn at once,
    // the chip says so, the search works, and a save shows at once and waits; back online, the
    // save reaches the service and the chip says so.
    void opensOfflineFromTheCopyOnThisDevice()
    {
        startAndUnlock();
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(shownSites(), (QStringList{"Orchard Bank", "Quince Mail"}),
                                  OperationTimeoutMs);
        driver.end();

        // Both services out of reach, as on a machine without network: the account's token
        // cannot be refreshed either.
        QVERIFY2(emulator->stop(), qPrintable(emulator->error()));
        authProxy->cut();
        startAndUnlock();
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(shownSites(), (QStringList{"Orchard Bank", "Quince Mail"}), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(text("accountChipText"),
                                  QStringLiteral("Offline: showing the copy on this device"), 5000);
        QCOMPARE(driver.onScreen("accountChipIcon")->property("name").toString(), "cloud_off");

        homeState()->setSearchText(QStringLiteral("quince"));
        QTRY_COMPARE(shownSites(), QStringList{"Quince Mail"});
        homeState()->setSearchText(QString());
        QTRY_COMPARE(shownSites().size(), 2);

        homeState()->save(PasswordEntry("1700000000003", "Walnut Shop", "", "ada@example.com", "",
                                        "", SecretPassword, false, "")
                              .toMap());
        QTRY_COMPARE(shownSites(), (QStringList{"Orchard Bank", "Quince Mail", "Walnut Shop"}));
        QTRY_COMPARE(text("syncNote"), QStringLiteral("1 change waiting to sync"));
        captureWindow(driver.window, "offline");

        QVERIFY2(emulator->start(), qPrintable(emulator->error()));
        QVERIFY(authProxy->restore());
        QVERIFY(reachesTheService("1700000000003"));
        QTRY_VERIFY(!homeState()->offline());
        QTRY_VERIFY(!driver.onScreen("syncNote"));
        QTRY_COMPARE(text("accountChipText"), Email);
        QCOMPARE(driver.onScreen("accountChipIcon")->property("name").toString(), "cloud_done");
    }

    // Only the authentication service out of reach at a start: the vault service is there, but
    // without a token nothing reaches it, and the chip says so; it clears once a token comes.
    void startWithoutTheAuthenticationServiceIsOffline()
    {
        driver.end();
        authProxy->cut();
        startAndUnlock();
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(shownSites().size(), 3, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(text("accountChipText"),
                                  QStringLiteral("Offline: showing the copy on this device"), 5000);
        QCOMPARE(driver.onScreen("accountChipIcon")->property("name").toString(), "cloud_off");

        QVERIFY(authProxy->restore());
        Firestore *firestore = FirebaseApp::instance()->firestore();
        QTRY_VERIFY_WITH_TIMEOUT(
            (firestore->scheduler()->runNow(TimerId::ListenStreamBackoff), !homeState()->offline()),
            OperationTimeoutMs);
        QTRY_COMPARE(text("accountChipText"), Email);
        QCOMPARE(driver.onScreen("accountChipIcon")->property("name").toString(), "cloud_done");
    }

    // A logout while a change waits: said first; then the copy's documents go and the change
    // stays, sealed, until the account signs in here again, when it is sent.
    void logoutKeepsWaitingChangesForTheNextSignIn()
    {
        if (!driver.window || !driver.onScreen("homeScreen"))
            startAndUnlock();
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(emulator->stop(), qPrintable(emulator->error()));
        homeState()->save(PasswordEntry("1700000000004", "Pear Club", "", "ada@example.com", "", "",
                                        SecretPassword, false, "")
                              .toMap());
        QTRY_COMPARE(text("syncNote"), QStringLiteral("1 change waiting to sync"));

        QVERIFY(driver.click("logoutButton"));
        QVERIFY(driver.waitFor("logoutQuestionText"));
        QCOMPARE(text("logoutQuestionText"),
                 QStringLiteral("1 change waiting to sync. They stay sealed on this device and "
                                "are sent the next time you sign in here."));
        QVERIFY(driver.click("logoutAnywayButton"));
        QVERIFY2(driver.waitFor("loginScreen", SplashTimeoutMs), "no login screen");

        // The copy on this device: no document any more, the change queued.
        const QString uid = collection.section('/', 1, 1);
        QFuture<std::optional<QString>> keyText =
            platformSecureStore()->read(VaultCache::keyName(uid));
        QVERIFY(completesHere(keyText));
        QVERIFY(keyText.result().has_value());
        QString error;
        {
            auto store = LocalStore::open(
                LocalStore::fileFor(
                    QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/vault",
                    uid),
                *SecretKey::fromKeychainText(*keyText.result()), &error);
            QVERIFY2(store && !store->wasReset(), qPrintable(error));
            QCOMPARE(store->collection(collection).documents.size(), 0);
            QVERIFY(!store->collection(collection).resume);
            const QList<QueuedWrite> queued = store->queuedWrites();
            QCOMPARE(queued.size(), 1);
            QCOMPARE(queued.first().path, collection + "/1700000000004");
        }

        QVERIFY2(emulator->start(), qPrintable(emulator->error()));
        driver.type("emailField", Email);
        driver.type("passwordField", Password);
        QVERIFY(driver.click("submitButton"));
        QVERIFY2(driver.waitFor("masterLockScreen", 15000), "signing in did not reach the lock");
        driver.type("masterPasswordField", Master);
        QTest::keyClick(driver.window, Qt::Key_Return);
        QVERIFY2(driver.waitFor("homeScreen", 10000), "the master password did not open");
        QVERIFY(reachesTheService("1700000000004"));
        QTRY_VERIFY(!driver.onScreen("syncNote"));
    }

    // Nothing of the vault is in the clear in the program's data folder.
    void noPlainTextOnDisk()
    {
        driver.end();
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
        int seen = 0;
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            ++seen;
            for (const QString &secret : {SecretPassword, QStringLiteral("Orchard Bank"),
                                          QStringLiteral("ada@example.com")}) {
                QVERIFY2(!bytes.contains(secret.toUtf8()), qPrintable(file.fileName()));
                QVERIFY2(!bytes.contains(QByteArray(reinterpret_cast<const char *>(secret.utf16()),
                                                    secret.size() * 2)),
                         qPrintable(file.fileName()));
            }
        }
        QVERIFY2(seen > 0, qPrintable("no file in " + folder));
    }

    // The vault reset says how many waiting changes it loses, then takes every copy on this
    // device and its key away.
    void resetSaysWhatIsLostAndRemovesTheCopies()
    {
        QVERIFY2(emulator->stop(), qPrintable(emulator->error()));
        startAndUnlock();
        if (QTest::currentTestFailed())
            return;
        homeState()->save(PasswordEntry("1700000000005", "Fig Bakery", "", "ada@example.com", "",
                                        "", SecretPassword, false, "")
                              .toMap());
        QTRY_COMPARE(text("syncNote"), QStringLiteral("1 change waiting to sync"));
        // Locked at once, while the copy may still be opening: the change is kept all the same.
        QTest::keyClick(driver.window, Qt::Key_L, Qt::ControlModifier);
        QVERIFY(driver.waitFor("forgotButton"));
        QVERIFY(driver.click("forgotButton"));
        QVERIFY(driver.waitFor("forgotPasswordScreen"));
        QVERIFY(driver.waitFor("lostChangesText"));
        QCOMPARE(text("lostChangesText"), QStringLiteral("1 change waiting to sync will be lost."));
        QVERIFY(driver.waitForTheStack());
        QVERIFY(driver.click("resetButton"));
        QVERIFY2(driver.waitFor("loginScreen", SplashTimeoutMs), "no login screen after the reset");
        // The reset ends with its confirmation, once the copies are gone.
        QTRY_COMPARE_WITH_TIMEOUT(driver.window->findChild<QObject *>(QStringLiteral("appSnackbar"))
                                      ->property("text")
                                      .toString(),
                                  QStringLiteral("Local Vault Reset. Please Login again."),
                                  OperationTimeoutMs);

        const QString uid = collection.section('/', 1, 1);
        const QDir folder(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                          "/vault");
        QCOMPARE(folder.entryList({QStringLiteral("account-*")}, QDir::Files), QStringList());
        QFuture<std::optional<QString>> key = platformSecureStore()->read(VaultCache::keyName(uid));
        QVERIFY(completesHere(key));
        QVERIFY(!key.result().has_value());
        QVERIFY2(emulator->start(), qPrintable(emulator->error()));
    }
};

QTEST_MAIN(TestOfflineWindow)
#include "test_offline_window.moc"

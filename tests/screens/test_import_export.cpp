// Import and export through their sheets' state objects, against the Auth and Firestore
// emulators with real accounts and the real keyring: every format's fixture lands as mapped,
// a second import adds nothing, batches of at most 500 with Cancel, a refused batch counted as
// failed, and an export read back into a fresh account unchanged.

#include "firebase/auth_client.h"
#include "firebase/firebase_app.h"
#include "platform/keychain_secure_store.h"
#include "screens/export_sheet_state.h"
#include "screens/import_sheet_state.h"
#include "services/database_service.h"
#include "services/import_fixtures.h"
#include "services/master_key_store.h"
#include "support/auth_emulator_admin.h"
#include "support/firestore_emulator_admin.h"
#include "support/fresh_app.h"
#include "support/futures.h"
#include "support/vault_fixture.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Stage = ImportSheetState::Stage;
using Entries = QList<PasswordEntry>;

const QString MasterPassword = QStringLiteral("a long master password 9");
// Each key store in these tests is opened under this name, so the key written in initTestCase() is
// the one the export sheets check and cleanupTestCase() deletes.
const QString TestService = QStringLiteral("Ostrel Password Manager Cloud (export test)");

// The vault's list once the query has one with `count` entries (or the last one seen, for the
// caller's comparison to show, when none comes in time).
Entries vaultWith(qsizetype count)
{
    auto stream = DatabaseService().getPasswordsStream();
    Entries latest;
    // Tells "nothing delivered yet" from "delivered an empty list". Without it vaultWith(0) would
    // succeed at once on the initial empty value.
    bool seen = false;
    QObject::connect(stream.get(), &PasswordsStream::entries, [&](const Entries &entries) {
        latest = entries;
        seen = true;
    });
    // Called after the connection is made, so that the first delivery cannot be missed.
    stream->listen();
    // A timeout only warns; the caller's own comparison then fails and shows the entries that did
    // arrive.
    if (!QTest::qWaitFor([&] { return seen && latest.size() == count; }, OperationTimeoutMs))
        qWarning("the vault never listed %lld entries", qlonglong(count));
    return latest;
}

// Allows three times the usual wait, since an import may need several commits before it is done.
// Await stages that last, such as Preview, Done or Refused: one passed through between two polls
// would be missed.
bool reaches(ImportSheetState &state, Stage stage)
{
    return QTest::qWaitFor([&] { return state.stage() == stage; }, OperationTimeoutMs * 3);
}

// Entries without their ids, sorted, to compare what was written with what was expected.
QStringList withoutIds(const Entries &entries)
{
    QStringList shown;
    for (const PasswordEntry &e : entries) {
        QVariantMap map = e.toMap();
        map.remove("id");
        QStringList fields;
        // Walking keys() gives each entry the same field order, so equal entries produce equal
        // text. The result stays a list and not a set, so an entry written twice still shows as a
        // difference.
        for (const QString &key : PasswordEntry::keys()) {
            if (key != "id")
                fields << key + '=' + map.value(key).toString();
        }
        shown << fields.join(u'|');
    }
    shown.sort();
    return shown;
}

// A Chrome file of `count` rows, each its own entry.
QString chromeFile(const QTemporaryDir &dir, int count)
{
    // The count is part of the name, so the files of different tests can share one directory
    // without overwriting each other.
    const QString path = dir.filePath(QStringLiteral("chrome-%1.csv").arg(count));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("name,url,username,password,note\n");
    for (int i = 0; i < count; ++i)
        file.write(QStringLiteral("Site %1,https://s%1.example,user%1,pw-%1,\n").arg(i).toUtf8());
    // Leaving the function destroys the QFile, which flushes and closes it, so the caller can open
    // a complete file.
    return path;
}

} // namespace

class TestImportExport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void eachFixtureLandsAsMapped_data();
    void eachFixtureLandsAsMapped();
    void writesInBatchesWithFreshIds();
    void cancelStopsBeforeTheNextBatch();
    void refusedBatchIsCountedAsFailed();
    void refusedFileWritesNothing();
    void exportNeedsTheMasterPassword();
    void exportImportsIntoAFreshAccountUnchanged_data();
    void exportImportsIntoAFreshAccountUnchanged();

private:
    const FirebaseOptions m_options = FirebaseOptions::buildDefaults();
    FirestoreEmulatorAdmin m_documents{m_options};
    QTemporaryDir m_dir;
    // Counts the addresses used so far. init() and the export test both advance it, so no address
    // is signed up twice in a run.
    int m_accounts = 0;
};

void TestImportExport::initTestCase()
{
    QVERIFY2(m_options.usesEmulators(), "build with OSTREL_EMULATOR_HOST set");
    QVERIFY(m_dir.isValid());
    // Written once for the whole run, since both export tests unlock with it. It goes into the
    // real keyring and outlives the process unless cleanupTestCase() deletes it.
    QCOMPARE(outcomeOf(MasterKeyStore(std::make_shared<KeychainSecureStore>(TestService))
                           .write(MasterPassword)),
             QString());
}

void TestImportExport::init()
{
    startFreshApp(m_options);
    // Stops before signUp(), which needs the app that has just been started.
    if (QTest::currentTestFailed())
        return;
    // init() runs before each data row as well as each plain test, so every one of them begins
    // with an account, and therefore a vault, of its own.
    QVERIFY(signUp(QStringLiteral("import%1@example.com").arg(++m_accounts)));
}

void TestImportExport::cleanupTestCase()
{
    // The outcome is not compared, so a failed deletion does not keep endApp() from running.
    outcomeOf(MasterKeyStore(std::make_shared<KeychainSecureStore>(TestService)).deleteKey());
    endApp();
}

void TestImportExport::eachFixtureLandsAsMapped_data()
{
    QTest::addColumn<ImportFixture>("fixture");
    for (const ImportFixture &fixture : importFixtures())
        QTest::newRow(qPrintable(fixture.file)) << fixture;
}

void TestImportExport::eachFixtureLandsAsMapped()
{
    QFETCH(ImportFixture, fixture);
    // Taken before the import, because new ids come from the clock: each must be at least this
    // value.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();

    ImportSheetState state;
    state.openPath(importFixturePath(fixture.file));
    // Preview already holds the comparison with the vault. The account is new, so no entry can
    // count as a duplicate yet.
    QVERIFY(reaches(state, Stage::Preview));
    QCOMPARE(state.format(), fixture.format);
    QCOMPARE(state.addCount(), int(fixture.entries.size()));
    QCOMPARE(state.duplicateCount(), 0);
    QCOMPARE(state.rejectedCount(), int(fixture.rejected.size()));
    QCOMPARE(state.totpDropped(), 0);
    QCOMPARE(state.importLabel(), QStringLiteral("Import %1 entries").arg(fixture.entries.size()));

    state.importEntries();
    QVERIFY(reaches(state, Stage::Done));
    QCOMPARE(state.summary(), QStringLiteral("%1 added, 0 skipped as duplicates, %2 rejected, 0 "
                                             "failed.")
                                  .arg(fixture.entries.size())
                                  .arg(fixture.rejected.size()));
    QCOMPARE(state.batchesSent(), 1);

    // In the service, every field where the mapping says, each under a new id of its own.
    const Entries vault = vaultWith(fixture.entries.size());
    // Compared without ids because the import assigns its own, which the fixture cannot know.
    QCOMPARE(withoutIds(vault), withoutIds(fixture.entries));
    QSet<QString> ids;
    for (const PasswordEntry &e : vault) {
        // toLongLong() gives 0 for text that is not a number, so this check also refuses an id
        // that is not numeric.
        QVERIFY2(e.id().toLongLong() >= before, qPrintable(e.id()));
        ids.insert(e.id());
        // Read from the emulator and not through the client, so it checks the stored form of the
        // fields. A missing document becomes an empty object and fails the comparison.
        QCOMPARE(m_documents.readRaw(myCollection() + '/' + e.id()).value_or(QJsonObject()),
                 FirestoreEmulatorAdmin::restFieldsOf(e));
    }
    QCOMPARE(ids.size(), vault.size());
    // Each secret beside its entry, under the entry's id, in the same commit.
    const QString codes = myCollection(VaultCollections::OneTimeCodes) + '/';
    // Codes are matched by position, so this relies on the vault listing the entries in the
    // fixture's order. A position without a code reads as an empty string, and then no code
    // document may exist.
    for (qsizetype i = 0; i < vault.size(); ++i) {
        const std::optional<QJsonObject> code = m_documents.readRaw(codes + vault[i].id());
        if (fixture.codes.value(i).isEmpty())
            QVERIFY2(!code, qPrintable(vault[i].siteName()));
        else
            QCOMPARE(code.value_or(QJsonObject()),
                     (QJsonObject{{"uri", QJsonObject{{"stringValue", fixture.codes[i]}}}}));
    }

    // The same file again: everything is a duplicate, nothing to write.
    ImportSheetState again;
    // A new sheet in the same account: the vault now holds the first import, so the count that was
    // 0 before must cover the whole file.
    again.openPath(importFixturePath(fixture.file));
    QVERIFY(reaches(again, Stage::Preview));
    QCOMPARE(again.addCount(), 0);
    QCOMPARE(again.duplicateCount(), int(fixture.entries.size()));
}

void TestImportExport::writesInBatchesWithFreshIds()
{
    // An entry already holds an id the import would otherwise take.
    const PasswordEntry existing("2000000000005", "Old", "", "", "", "", "pw", false, "");
    QCOMPARE(outcomeOf(DatabaseService().saveEntry(existing)), QString());

    ImportSheetState state;
    // A fixed clock makes the ids predictable, so that the import is certain to run into the
    // existing one.
    state.setNow([] { return qint64(2000000000000); });
    state.openPath(chromeFile(m_dir, 1201));
    QVERIFY(reaches(state, Stage::Preview));
    QCOMPARE(state.addCount(), 1201);
    // Attached after Preview, so the changes made while reading the file do not count towards the
    // four expected below.
    QSignalSpy progress(&state, &ImportSheetState::changed);
    state.importEntries();
    QVERIFY(reaches(state, Stage::Done));
    QCOMPARE(state.batchesSent(), 3); // 500 + 500 + 201
    QCOMPARE(state.written(), 1201);
    QCOMPARE(state.progress(), 1.0);
    QVERIFY(progress.count() >= 4);

    const Entries vault = vaultWith(1202);
    QSet<QString> ids;
    for (const PasswordEntry &e : vault)
        ids.insert(e.id());
    // A set drops repeated ids, so 1202 different ones mean that the 1201 imported entries and the
    // existing one each kept their own.
    QCOMPARE(ids.size(), qsizetype(1202));
    // Counted on from "now", the vault's own id stepped over.
    QVERIFY(ids.contains("2000000000000"));
    // The range from 2000000000000 to 2000000001201 has 1202 numbers. Leaving out the taken
    // 2000000000005 gives exactly the 1201 needed, so the next number must be unused.
    QVERIFY(ids.contains("2000000001201"));
    QVERIFY(!ids.contains("2000000001202"));
    // The existing entry must still be there with its fields unchanged, which an import reusing
    // its id would have overwritten.
    QCOMPARE(vault.count(existing), qsizetype(1));
}

void TestImportExport::cancelStopsBeforeTheNextBatch()
{
    ImportSheetState state;
    state.openPath(chromeFile(m_dir, 1500));
    QVERIFY(reaches(state, Stage::Preview));
    state.importEntries();
    // importEntries() is already in Writing when it returns, with the first batch under way.
    // cancel() follows before the event loop runs again, so that batch still lands: 500 written,
    // and 1500 - 500 = 1000 left out.
    QCOMPARE(state.stage(), Stage::Writing);
    state.cancel();
    QVERIFY(reaches(state, Stage::Done));
    QCOMPARE(state.written(), 500);
    QCOMPARE(state.summary(), "Cancelled: 500 of 1500 entries were added before it stopped. 500 "
                              "added, 0 skipped as duplicates, 0 rejected, 0 failed. 1000 not "
                              "written.");
    QCOMPARE(vaultWith(500).size(), qsizetype(500));
}

void TestImportExport::refusedBatchIsCountedAsFailed()
{
    ImportSheetState state;
    state.openPath(importFixturePath("lastpass.csv"));
    QVERIFY(reaches(state, Stage::Preview));
    // Signed out between the preview and the writing: every batch is refused.
    QVERIFY(completesHere(auth()->signOut()));
    state.importEntries();
    QVERIFY(reaches(state, Stage::Done));
    QCOMPARE(state.written(), 0);
    // Failures are counted in entries and not in batches: the file's three entries count as 3
    // failed. The service's reason follows on a second line.
    QCOMPARE(state.summary(), "0 added, 0 skipped as duplicates, 0 rejected, 3 failed.\nThe "
                              "service refused a batch: Not logged in");
}

void TestImportExport::refusedFileWritesNothing()
{
    const QString path = m_dir.filePath("unknown.csv");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("site,login,secret\nx,y,z\n");
    // Closed by hand because the QFile lives until the end of the test, and the sheet must find
    // the content on disk.
    file.close();

    ImportSheetState state;
    state.openPath(path);
    QVERIFY(reaches(state, Stage::Refused));
    QVERIFY2(state.refusal().startsWith("Line 1: the header row names no format"),
             qPrintable(state.refusal()));
    state.importEntries(); // nothing to import: does nothing
    QCOMPARE(state.stage(), Stage::Refused);
    // Waits for a real delivery of an empty list, so this shows that the service holds nothing.
    QCOMPARE(vaultWith(0).size(), qsizetype(0));
}

void TestImportExport::exportNeedsTheMasterPassword()
{
    QCOMPARE(outcomeOf(DatabaseService().saveEntries(awkwardEntries())), QString());
    // The sheet counts wrong passwords in the throttle it is given, so the test can read the count
    // from outside.
    UnlockThrottle throttle;
    ExportSheetState state(MasterKeyStore(std::make_shared<KeychainSecureStore>(TestService)),
                           throttle);
    const QString path = m_dir.filePath("locked.csv");
    state.exportToPath(path, ExportSheetState::Format::Csv); // refused while locked
    QVERIFY(!QFile::exists(path));

    // An empty password is answered at once, without a check. It is not counted either: the count
    // is 1 after the wrong password that follows.
    state.unlock("");
    QCOMPARE(state.message(), "Please enter a password");
    state.unlock(MasterPassword + "x");
    // Waits for the check to end and not for Locked, which is also the stage before the attempt
    // and would not show that it is over.
    QVERIFY(QTest::qWaitFor([&] { return state.stage() != ExportSheetState::Stage::Checking; }));
    QCOMPARE(state.stage(), ExportSheetState::Stage::Locked);
    QCOMPARE(state.message(), "Access Denied: Incorrect Password");
    QCOMPARE(throttle.failures(), 1);
    state.exportToPath(path, ExportSheetState::Format::Csv);
    QVERIFY(!QFile::exists(path));

    state.unlock("  " + MasterPassword + " "); // trimmed, as on the lock screen
    QVERIFY(QTest::qWaitFor([&] { return state.stage() == ExportSheetState::Stage::Unlocked; }));
    // A successful unlock sets the count of failures back from 1 to 0.
    QCOMPARE(throttle.failures(), 0);
}

void TestImportExport::exportImportsIntoAFreshAccountUnchanged_data()
{
    QTest::addColumn<ExportSheetState::Format>("format");
    QTest::addColumn<QString>("file");
    // The importer is later given the path alone, so each row also shows that the exported format
    // is recognised again.
    QTest::newRow("CSV") << ExportSheetState::Format::Csv << "vault.csv";
    QTest::newRow("JSON") << ExportSheetState::Format::Json << "vault.json";
}

void TestImportExport::exportImportsIntoAFreshAccountUnchanged()
{
    QFETCH(ExportSheetState::Format, format);
    QFETCH(QString, file);

    QCOMPARE(outcomeOf(DatabaseService().saveEntries(awkwardEntries())), QString());
    UnlockThrottle throttle;
    ExportSheetState exporter(MasterKeyStore(std::make_shared<KeychainSecureStore>(TestService)),
                              throttle);
    exporter.unlock(MasterPassword);
    QVERIFY(QTest::qWaitFor([&] { return exporter.stage() == ExportSheetState::Stage::Unlocked; }));
    const QString path = m_dir.filePath(file);
    QSignalSpy exported(&exporter, &ExportSheetState::exported);
    exporter.exportToPath(path, format);
    // wait() looks only for a further signal. The count covers one already emitted while
    // exportToPath() was running.
    QVERIFY(exported.wait(OperationTimeoutMs) || exported.count() == 1);
    QCOMPARE(exported.first().first().toBool(), true);
    QCOMPARE(exporter.message(), "3 entries exported to " + path);
    // Qt reports the current user's rights beside the owner's, so those two bits are masked out.
    // What remains must be the owner's read and write, so any right for group or others fails.
    QCOMPARE(QFile(path).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // Signing up switches to another account. In the first one the exported entries are still
    // present and would all be skipped as duplicates.
    QVERIFY(signUp(QStringLiteral("fresh%1@example.com").arg(++m_accounts)));
    ImportSheetState importer;
    importer.openPath(path);
    QVERIFY(reaches(importer, Stage::Preview));
    QCOMPARE(importer.addCount(), 3);
    importer.importEntries();
    QVERIFY(reaches(importer, Stage::Done));

    Entries vault = vaultWith(3);
    // The loop below compares by position, so the list is put in id order, the order in which
    // awkwardEntries() must give them too.
    std::sort(vault.begin(), vault.end(),
              [](const PasswordEntry &a, const PasswordEntry &b) { return a.id() < b.id(); });
    // A failed QCOMPARE leaves the test here, so the loop never indexes past a shorter list.
    QCOMPARE(vault.size(), qsizetype(3));
    // toMap() includes the id, so the round trip must also keep the exported ids, unlike the other
    // imports, where new ones are assigned.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(vault[i].toMap(), awkwardEntries()[i].toMap());
}

QTEST_MAIN(TestImportExport)
#include "test_import_export.moc"

// Import and export without the cloud: which format a header is, where each column lands, what
// is set aside and why, the ids given, and the files written by the export read back whole.

#include "core/wipe.h"
#include "import_fixtures.h"
#include "services/vault_export.h"
#include "services/vault_import.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

#ifdef Q_OS_LINUX
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// glibc's own allocator under a free() and realloc() of this process.
#ifdef __GLIBC__
#define OSTREL_TEST_SEARCHES_FREED_MEMORY
extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_realloc(void *block, size_t size);
extern "C" void __libc_free(void *block);

namespace {
// While set, every block this process frees is searched for these first: a secret found there
// stays behind in freed memory.
std::atomic<const QList<QByteArray> *> watchedSecrets = nullptr;
std::atomic<int> secretsFreed = 0;

void searchFreed(void *block)
{
    const QList<QByteArray> *secrets = watchedSecrets;
    if (!block || !secrets)
        return;
    const size_t size = malloc_usable_size(block);
    for (const QByteArray &secret : *secrets) {
        if (memmem(block, size, secret.constData(), size_t(secret.size()))) {
            ++secretsFreed;
            return;
        }
    }
}
} // namespace

extern "C" void free(void *block)
{
    searchFreed(block);
    __libc_free(block);
}

extern "C" void *realloc(void *block, size_t size)
{
    if (!block || !watchedSecrets)
        return __libc_realloc(block, size);
    // Always moved while watching, so that the block left behind is searched as a freed one.
    void *moved = __libc_malloc(size);
    if (moved) {
        memcpy(moved, block, std::min(size, malloc_usable_size(block)));
        free(block);
    }
    return moved;
}
#endif

namespace {
// Stands in for a file system without unnamed temporary files (O_TMPFILE), as network and FUSE
// mounts often are: Qt then gives its temporary files a name in the folder from the start.
std::atomic<bool> noUnnamedFiles = false;
} // namespace

// Every open64() of this process, Qt's included, comes here first. Not where the C library's
// fortified open64() is inlined into this file (an optimised build with _FORTIFY_SOURCE).
#if !(defined(__OPTIMIZE__) && defined(_FORTIFY_SOURCE) && _FORTIFY_SOURCE > 0)
#define OSTREL_TEST_REFUSES_UNNAMED_FILES
extern "C" int open64(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | __O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    if (noUnnamedFiles && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return int(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}
#endif
#endif

using Entries = QList<PasswordEntry>;
using RejectedList = QList<VaultImport::Rejected>;

namespace {

VaultImport::Plan planned(const QByteArray &bytes, const Entries &vault = {})
{
    auto result = VaultImport::plan(bytes, vault);
    if (const QString *refusal = std::get_if<QString>(&result)) {
        qWarning("refused: %s", qPrintable(*refusal));
        return {};
    }
    return std::get<VaultImport::Plan>(std::move(result));
}

QString refusalOf(const QByteArray &bytes)
{
    auto result = VaultImport::plan(bytes, {});
    const QString *refusal = std::get_if<QString>(&result);
    return refusal ? *refusal : QStringLiteral("<planned>");
}

} // namespace

class TestVaultImport : public QObject
{
    Q_OBJECT

private slots:
    void eachFormatsFixtureMapsEveryField_data();
    void eachFormatsFixtureMapsEveryField();
    void columnsAreFoundByName();
    void mappingRules_data();
    void mappingRules();
    void duplicatesAreSetAside();
    void wholeFileRefusals_data();
    void wholeFileRefusals();
    void onlyFilesAreRead();
    void rowsRejectedWithTheirLines();
    void entriesAndRejectionsKeptAreCapped();
    void planningReportsProgressAndStops_data();
    void planningReportsProgressAndStops();
    void droppedPlanLeavesNoPasswordInFreedMemory();
    void idsCountOnPastTakenOnes_data();
    void idsCountOnPastTakenOnes();
    void ownExportKeepsFreeIds();
    void exportReadsBackTheSameEntries_data();
    void exportReadsBackTheSameEntries();
    void exportFileIsWholeAndOwnerOnly();
    void exportLeavesNoPasswordInFreedMemory();
    void exportTemporaryFileIsOwnerOnlyFromItsCreation_data();
    void exportTemporaryFileIsOwnerOnlyFromItsCreation();
};

void TestVaultImport::eachFormatsFixtureMapsEveryField_data()
{
    QTest::addColumn<ImportFixture>("fixture");
    for (const ImportFixture &fixture : importFixtures())
        QTest::newRow(qPrintable(fixture.file)) << fixture;
}

void TestVaultImport::eachFormatsFixtureMapsEveryField()
{
    QFETCH(ImportFixture, fixture);

    auto result = VaultImport::planFile(importFixturePath(fixture.file), {});
    if (const QString *refusal = std::get_if<QString>(&result))
        QFAIL(qPrintable(*refusal));
    const VaultImport::Plan plan = std::get<VaultImport::Plan>(result);
    QCOMPARE(plan.format, fixture.format);
    QCOMPARE(plan.entries.size(), fixture.entries.size());
    for (qsizetype i = 0; i < plan.entries.size(); ++i)
        QCOMPARE(plan.entries[i].toMap(), fixture.entries[i].toMap());
    QCOMPARE(plan.rejected, fixture.rejected);
    QCOMPARE(plan.codes, fixture.codes);
    QCOMPARE(plan.totpDropped, 0);
    QCOMPARE(plan.duplicates, 0);
}

void TestVaultImport::columnsAreFoundByName()
{
    // Chrome's columns in another order, other case, blanks, and one column more.
    const VaultImport::Plan plan =
        planned("Password , EXTRA,Url,Name,username\nsecret,x,https://a.example,A,ann\n");
    QCOMPARE(plan.format, "Chrome, Edge or Brave (CSV)");
    QCOMPARE(plan.entries,
             Entries{imported("A", "https://a.example", "", "ann", "secret", false, "")});
}

void TestVaultImport::mappingRules_data()
{
    QTest::addColumn<QByteArray>("row"); // under "name,url,username,password,note"
    QTest::addColumn<Entries>("entries");

    QTest::newRow("an e-mail address goes to email")
        << QByteArray("S,https://s.example,ann@mail.example,p,")
        << Entries{imported("S", "https://s.example", "ann@mail.example", "", "p", false, "")};
    QTest::newRow("anything else to nickName")
        << QByteArray("S,https://s.example,ann@local,p,")
        << Entries{imported("S", "https://s.example", "", "ann@local", "p", false, "")};
    QTest::newRow("no name: the address's host")
        << QByteArray(",https://login.s.example:8443/a?b=c,ann,p,")
        << Entries{imported("login.s.example", "https://login.s.example:8443/a?b=c", "", "ann", "p",
                            false, "")};
    QTest::newRow("no name, an address without a scheme")
        << QByteArray(",s.example/login,ann,p,")
        << Entries{imported("s.example", "s.example/login", "", "ann", "p", false, "")};
    QTest::newRow("texts trimmed, the password kept as it is")
        << QByteArray(" S , https://s.example ,  ann ,\" p \", note ")
        << Entries{imported("S", "https://s.example", "", "ann", " p ", false, "note")};
    QTest::newRow("no name and no address: rejected") << QByteArray(",,ann,p,note") << Entries{};
}

void TestVaultImport::mappingRules()
{
    QFETCH(QByteArray, row);
    QFETCH(Entries, entries);

    const VaultImport::Plan plan = planned("name,url,username,password,note\n" + row + "\n");
    QCOMPARE(plan.entries, entries);
    const RejectedList rejected =
        entries.isEmpty() ? RejectedList{{2, "no name and no address"}} : RejectedList{};
    QCOMPARE(plan.rejected, rejected);
}

void TestVaultImport::duplicatesAreSetAside()
{
    const Entries vault{
        PasswordEntry("1", "Mail", "https://m.example", "ann@m.example", "", "", "pw1", false, "")};
    const VaultImport::Plan plan = planned("name,url,username,password\n"
                                           "Mail,https://other.example,ann@m.example,pw1\n" // vault
                                           "Mail,,ann@m.example,pw2\n" // another password
                                           "Mail,,ann,pw1\n"           // another user
                                           "Bank,,ann,pw3\n"
                                           "Bank,,ann,pw3\n", // earlier in the file
                                           vault);
    QCOMPARE(plan.duplicates, 2);
    QStringList kept;
    for (const PasswordEntry &e : plan.entries)
        kept << e.siteName() + '/' + e.email() + e.nickName() + '/' + e.password();
    QCOMPARE(kept, QStringList({"Mail/ann@m.example/pw2", "Mail/ann/pw1", "Bank/ann/pw3"}));
}

void TestVaultImport::wholeFileRefusals_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    QTest::newRow("empty") << QByteArray("") << "Line 1: the file is empty";
    QTest::newRow("unknown header")
        << QByteArray("\n\nsite,login,secret\nx,y,z\n")
        << "Line 3: the header row names no format this vault reads (Ostrel, Bitwarden, Proton "
           "Pass, 1Password, KeePassXC, LastPass, Firefox, Chrome, Edge or Brave)";
    QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16)
                            << "Line 3: the file holds binary data, not text (UTF-8 expected)";
    QTest::newRow("UTF-16") << QByteArray("\xFF\xFEu\0r\0l\0", 8)
                            << "Line 1: the file is UTF-16 text; save it as UTF-8 and import it "
                               "again";
    QTest::newRow("invalid UTF-8") << QByteArray("name,url,username,password\nCaf\xE9,,u,p\n")
                                   << "Line 2: the text is not valid UTF-8";
    QTest::newRow("broken quoting")
        << QByteArray("name,url,username,password\nA,,u,p\nB,\"https://x,u,p\n")
        << "Line 3: a quoted cell opened on this line is never closed";
    QTest::newRow("over 50 MB") << QByteArray(VaultImport::MaxFileBytes + 1, 'a')
                                << "The file is larger than 50 MB";
    QTest::newRow("encrypted Bitwarden export")
        << QByteArray(R"({"encrypted": true, "encKeyValidation_DO_NOT_EDIT": "2.x", "items": []})")
        << "This Bitwarden export is encrypted: export the vault again as \"JSON\", not \"JSON "
           "(Encrypted)\", to import it";
    QTest::newRow("password-protected Bitwarden export")
        << QByteArray(R"({"encrypted": true, "passwordProtected": true, "data": "2.x"})")
        << "This Bitwarden export is encrypted: export the vault again as \"JSON\", not \"JSON "
           "(Encrypted)\", to import it";
    QTest::newRow("broken JSON") << QByteArray("{\n  \"encrypted\": false,\n  \"items\": [,]\n}")
                                 << "Line 3: not valid JSON (illegal value)";
    // Read an item at a time, yet refused as a whole: between items, after them, elsewhere.
    QTest::newRow("JSON items without a comma")
        << QByteArray("[{\"siteName\": \"a\"}\n {\"siteName\": \"b\"}]")
        << "Line 2: not valid JSON (missing value separator)";
    QTest::newRow("JSON with more after the list")
        << QByteArray("[{\"siteName\": \"a\"}]\n]")
        << "Line 2: not valid JSON (garbage at the end of the document)";
    QTest::newRow("broken JSON beside Bitwarden's items")
        << QByteArray("{\"items\": [],\n \"folders\": [1,,2]}")
        << "Line 2: not valid JSON (illegal value)";
    QTest::newRow("JSON of something else")
        << QByteArray(R"({"entries": []})")
        << "Line 1: a JSON file with no \"items\" list; only Bitwarden's and this vault's JSON "
           "exports are read";
}

void TestVaultImport::wholeFileRefusals()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QCOMPARE(refusalOf(bytes), message);
}

// What the dialog may still hand over that is not a file: a pipe (nothing would ever come; the
// open alone would wait for a writer), a device that never ends, a folder. Each is refused at
// once with a message, never read.
void TestVaultImport::onlyFilesAreRead()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString pipe = dir.filePath(QStringLiteral("export.csv"));
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    for (const QString &path : {pipe, QStringLiteral("/dev/zero"), dir.path()}) {
        const auto result = VaultImport::planFile(path, {});
        const QString *refusal = std::get_if<QString>(&result);
        QVERIFY2(refusal, qPrintable(path));
        QCOMPARE(*refusal, QStringLiteral("Not a file that can be imported: choose a file exported "
                                          "from a password manager or a browser"));
    }
}

void TestVaultImport::rowsRejectedWithTheirLines()
{
    const VaultImport::Plan plan = planned("name,url,username,password,note\n"
                                           "A,,u,p,\"two\nlines\"\n" // lines 2-3
                                           "B,,u,p\n"                // 4: a cell short
                                           "C,,u,p,n,extra\n"        // 5: one too many
                                           "D,,u,p,n\n");
    QCOMPARE(plan.entries.size(), qsizetype(2));
    QCOMPARE(plan.rejected, (RejectedList{{4, "4 cells where the header row has 5"},
                                          {5, "6 cells where the header row has 5"}}));

    const QByteArray own = VaultExport::encode({}, VaultExport::Format::Csv) +
                           "1,S,,,,,p,yes,,\r\n2,T,,,,,p,TRUE,,\r\n";
    const VaultImport::Plan ownPlan = planned(own);
    QCOMPARE(ownPlan.rejected, (RejectedList{{2, "isOtpEnabled is neither true nor false"}}));
    QCOMPARE(ownPlan.entries.size(), qsizetype(1));
    QVERIFY(ownPlan.entries.first().isOtpEnabled());
}

// However many tiny rows a file holds, the plan keeps at most MaxEntries entries and
// MaxRejectedShown reasons; the counts stay exact and the rows past the cap are named.
void TestVaultImport::entriesAndRejectionsKeptAreCapped()
{
    QByteArray file = "name,url,username,password,note\n";
    const int rows = VaultImport::MaxEntries + 5;
    for (int i = 0; i < rows; ++i)
        file += "n" + QByteArray::number(i) + ",,,p,\n";
    for (int i = 0; i < 1'500; ++i)
        file += "x\n"; // one cell where the header has five
    const VaultImport::Plan plan = planned(file);
    QCOMPARE(plan.entries.size(), qsizetype(VaultImport::MaxEntries));
    QCOMPARE(plan.rejectedCount, 5 + 1'500);
    QCOMPARE(plan.rejected.size(), qsizetype(VaultImport::MaxRejectedShown));
    QCOMPARE(plan.rejected.first().line, VaultImport::MaxEntries + 2);
    QVERIFY2(plan.rejected.first().reason.startsWith("past the 100,000 entries one import takes"),
             qPrintable(plan.rejected.first().reason));
    QCOMPARE(plan.rejected.last().reason, QStringLiteral("1 cells where the header row has 5"));
}

void TestVaultImport::planningReportsProgressAndStops_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("rows"); // rows, items or lines, each reported once

    QByteArray csv = "name,url,username,password,note\n";
    Entries entries;
    QByteArray bitwarden = R"({"encrypted": false, "items": [)";
    for (int i = 0; i < 40; ++i) {
        csv += "n" + QByteArray::number(i) + ",,,p,\n";
        entries << PasswordEntry(QString::number(i + 1), QStringLiteral("n%1").arg(i), "", "", "",
                                 "", "p", false, "");
        bitwarden += (i ? "," : "") + QByteArray(R"({"type": 1, "name": "n)") +
                     QByteArray::number(i) + R"(", "login": {"password": "p"}})";
    }
    QFile link(importFixturePath("authenticator.txt"));
    QVERIFY(link.open(QIODevice::ReadOnly));
    const QByteArray migration = link.readAll();

    QTest::newRow("CSV") << csv << 40;
    QTest::newRow("this vault's JSON")
        << VaultExport::encode(entries, VaultExport::Format::Json) << 40;
    QTest::newRow("Bitwarden JSON") << bitwarden + "]}" << 40;
    QTest::newRow("authenticator export") << migration << int(migration.count('\n')) + 1;
}

// Planning says how far it has come, once a row, and stops as soon as it is told to: a worker
// cancelled stops at the next row, with no plan.
void TestVaultImport::planningReportsProgressAndStops()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, rows);

    QList<qint64> done;
    QSet<qint64> totals;
    const auto whole = VaultImport::plan(bytes, {}, [&](qint64 at, qint64 total) {
        done << at;
        totals << total;
        return true;
    });
    QVERIFY(std::holds_alternative<VaultImport::Plan>(whole));
    QCOMPARE(done.size(), rows);
    QCOMPARE(totals.size(), 1);
    QVERIFY(std::is_sorted(done.begin(), done.end()));
    QVERIFY(done.first() >= 0 && done.last() <= *totals.begin());

    int asked = 0;
    const int stopAt = rows / 2 + 1;
    const auto stopped =
        VaultImport::plan(bytes, {}, [&](qint64, qint64) { return ++asked < stopAt; });
    QVERIFY(std::holds_alternative<QString>(stopped));
    QCOMPARE(std::get<QString>(stopped), QString::fromLatin1(VaultImport::Stopped));
    QCOMPARE(asked, stopAt);
}

// Planning a file and dropping its plan leaves no password in memory it freed: not the file's
// bytes, nor a cell, nor the keys it compares for duplicates, nor a row it rejected or set
// aside. CSV: the JSON formats go through Qt's JSON classes, whose buffers are out of reach.
void TestVaultImport::droppedPlanLeavesNoPasswordInFreedMemory()
{
#ifdef OSTREL_TEST_SEARCHES_FREED_MEMORY
    const QString marker = QStringLiteral("marker-4Tq8Zw1");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("export.csv");
    // Written piece by piece and unbuffered: no block with the marker in it is freed before the
    // watch begins, to be reused and freed again during it with the marker still in its tail.
    const QByteArray markerBytes = marker.toUtf8();
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const auto write = [&file](std::initializer_list<QByteArrayView> pieces) {
        for (const QByteArrayView piece : pieces)
            file.write(piece.data(), piece.size());
    };
    write({"name,url,username,password,note\n"});
    for (int i = 0; i < 100; ++i) {
        const QByteArray n = QByteArray::number(i);
        write({"Site ", n, ",https://s.example,ann@example.com,pw", n, markerBytes, ",note ", n,
               "\n"});
        // Quoted with a quote in it; the same row again, set aside; a row rejected.
        write({"Q", n, ",,ann,\"p\"\"w", n, markerBytes, "\",\n"});
        write({"Q", n, ",,ann,\"p\"\"w", n, markerBytes, "\",\n"});
        write({"R", n, ",,ann,pw", n, markerBytes, "\n"});
    }
    file.close();
    // In the vault already: the first row, and another.
    const Entries vault{PasswordEntry("1", "Site 0", "https://s.example", "ann@example.com", "", "",
                                      "pw0" + marker, false, "note 0"),
                        PasswordEntry("2", "Other", "", "", "", "", "vault" + marker, false, "")};

    const QList<QByteArray> secrets{
        marker.toUtf8(),
        QByteArray(reinterpret_cast<const char *>(marker.utf16()), marker.size() * 2)};
    secretsFreed = 0;
    watchedSecrets = &secrets;
    qsizetype planned = 0;
    int duplicates = 0;
    {
        auto result = VaultImport::planFile(path, vault);
        if (const auto *plan = std::get_if<VaultImport::Plan>(&result)) {
            planned = plan->entries.size();
            duplicates = plan->duplicates;
        }
    }
    watchedSecrets = nullptr;
    QCOMPARE(planned, qsizetype(199));
    QCOMPARE(duplicates, 101);
    QCOMPARE(int(secretsFreed), 0);
#else
    QSKIP("the search of freed memory stands on glibc");
#endif
}

void TestVaultImport::idsCountOnPastTakenOnes_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QStringList>("ids");

    QTest::newRow("from now on") << 3 << QStringList{} << QStringList{"1000", "1001", "1002"};
    QTest::newRow("past the vault's ids")
        << 3 << QStringList{"1000", "1002", "999"} << QStringList{"1001", "1003", "1004"};
    QTest::newRow("none") << 0 << QStringList{"1000"} << QStringList{};
}

void TestVaultImport::idsCountOnPastTakenOnes()
{
    QFETCH(int, count);
    QFETCH(QStringList, taken);
    QFETCH(QStringList, ids);
    QCOMPARE(VaultImport::assignIds(count, 1000, QSet<QString>(taken.begin(), taken.end())), ids);
}

void TestVaultImport::ownExportKeepsFreeIds()
{
    const Entries file{PasswordEntry("5000", "A", "", "", "", "", "p1", false, ""),
                       PasswordEntry("6000", "B", "", "", "", "", "p2", false, ""),
                       PasswordEntry("not-an-id", "C", "", "", "", "", "p3", false, "")};
    const Entries vault{PasswordEntry("6000", "Z", "", "", "", "", "pz", false, "")};
    const VaultImport::Plan plan =
        planned(VaultExport::encode(file, VaultExport::Format::Json), vault);
    QCOMPARE(plan.format, "Ostrel (JSON)");
    const Entries written = VaultImport::withIds(plan.entries, 5000, {"6000"});
    QStringList ids;
    for (const PasswordEntry &e : written)
        ids << e.id();
    // 5000 is the file's own; the others count on from "now" past every id taken.
    QCOMPARE(ids, QStringList({"5000", "5001", "5002"}));
}

void TestVaultImport::exportReadsBackTheSameEntries_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("name");
    QTest::newRow("CSV") << int(VaultExport::Format::Csv) << "Ostrel (CSV)";
    QTest::newRow("JSON") << int(VaultExport::Format::Json) << "Ostrel (JSON)";
}

void TestVaultImport::exportReadsBackTheSameEntries()
{
    QFETCH(int, format);
    QFETCH(QString, name);

    // The first entry's secret goes along in the column or key of its own.
    const QString code = "otpauth://totp/Mail:a%40b.example?secret=JBSWY3DPEHPK3PXP&issuer=Mail"
                         "&algorithm=SHA256&digits=8&period=60";
    const QByteArray bytes = VaultExport::encode(awkwardEntries(), VaultExport::Format(format),
                                                 {{awkwardEntries().first().id(), code}});
    if (format == int(VaultExport::Format::Csv)) {
        QVERIFY(bytes.startsWith("id,siteName,siteAddress,email,number,nickName,password,"
                                 "isOtpEnabled,additionalDetails,totp\r\n"));
    }
    const VaultImport::Plan plan = planned(bytes);
    QCOMPARE(plan.format, name);
    QCOMPARE(plan.entries, awkwardEntries());
    QCOMPARE(plan.codes, (QList<QString>{code, "", ""}));
    QVERIFY(plan.rejected.isEmpty());
}

void TestVaultImport::exportFileIsWholeAndOwnerOnly()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("vault.csv");
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(10000, 'x'));
        old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                           QFileDevice::ReadOther);
    }
    const QByteArray bytes = VaultExport::encode(awkwardEntries(), VaultExport::Format::Csv);
    QCOMPARE(VaultExport::writeFile(path, bytes), std::nullopt);
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), bytes); // the longer old content is gone, not overwritten
    QCOMPARE(written.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"vault.csv"}); // no leftovers

    // Through a link: the file it points to is replaced, and the link stays.
    QVERIFY(QFile::link(path, dir.filePath("link.csv")));
    QCOMPARE(VaultExport::writeFile(dir.filePath("link.csv"), "through the link"), std::nullopt);
    QVERIFY(QFileInfo(dir.filePath("link.csv")).isSymLink());
    QFile again(path);
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(again.readAll(), QByteArray("through the link"));
    QVERIFY(QFile::remove(dir.filePath("link.csv")));

    // Nowhere to write: an error, and nothing half made.
    const auto problem = VaultExport::writeFile(dir.filePath("missing/vault.csv"), bytes);
    QVERIFY(problem.has_value());
    QVERIFY(!problem->isEmpty());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"vault.csv"});
}

// The export's text is built with no copy of a password left in memory it frees (a buffer
// outgrown, a piece copied on), and wiping the bytes once written leaves none either. CSV: the
// JSON export goes through Qt's JSON classes, whose buffers are out of reach.
void TestVaultImport::exportLeavesNoPasswordInFreedMemory()
{
#ifdef OSTREL_TEST_SEARCHES_FREED_MEMORY
    Entries entries;
    for (int i = 0; i < 200; ++i) {
        // Every other one quoted (a comma), with long details around it. The step between is
        // wiped: a block freed with the marker before the watch, reused and freed during it,
        // would still show it.
        QString partial = QStringLiteral("pw%1%2marker-7Q2x9Kp4").arg(i);
        const QString password = partial.arg(i % 2 ? "," : "");
        Memory::wipe(partial);
        entries << PasswordEntry(QString::number(1000 + i), "Site", "", "zoe@example.com", "", "",
                                 password, false, QString(100, 'd'));
    }
    const QString marker = QStringLiteral("marker-7Q2x9Kp4");
    const QList<QByteArray> secrets{
        marker.toUtf8(),
        QByteArray(reinterpret_cast<const char *>(marker.utf16()), marker.size() * 2)};
    secretsFreed = 0;
    watchedSecrets = &secrets;
    QByteArray bytes = VaultExport::encode(entries, VaultExport::Format::Csv);
    const bool written = bytes.contains(secrets.first());
    Memory::wipe(bytes);
    watchedSecrets = nullptr;
    QVERIFY(written);
    QCOMPARE(int(secretsFreed), 0);
#else
    QSKIP("the search of freed memory stands on glibc");
#endif
}

void TestVaultImport::exportTemporaryFileIsOwnerOnlyFromItsCreation_data()
{
    QTest::addColumn<bool>("targetExists");
    QTest::addColumn<bool>("unnamedFiles");
    QTest::newRow("new file") << false << true;
    QTest::newRow("over a file others may read") << true << true;
    QTest::newRow("new file, no unnamed files") << false << false;
    QTest::newRow("over a file others may read, no unnamed files") << true << false;
}

// Another user watching the folder could open the temporary file the moment it appears and read
// the export later through that descriptor, so its mode must be owner-only at creation. inotify
// tells, in order, each name made in the folder and each change of mode: none on a name made
// during the write (or the name it was moved to) means every file seen there kept its mode from
// creation, and the written one's is owner-only.
void TestVaultImport::exportTemporaryFileIsOwnerOnlyFromItsCreation()
{
#ifdef Q_OS_LINUX
    QFETCH(bool, targetExists);
    QFETCH(bool, unnamedFiles);
#ifndef OSTREL_TEST_REFUSES_UNNAMED_FILES
    if (!unnamedFiles)
        QSKIP("unnamed files cannot be refused in an optimised build with _FORTIFY_SOURCE");
#endif
    QTemporaryDir dir;
    const QString path = dir.filePath("vault.csv");
    if (targetExists) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        QVERIFY(old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                   QFileDevice::ReadGroup | QFileDevice::ReadOther));
    }

    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
    QVERIFY(inotify_add_watch(watch, QFile::encodeName(dir.path()).constData(),
                              IN_CREATE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO) >= 0);

    // The most permissive umask: only the mode asked for at creation protects the file.
    const mode_t umaskBefore = ::umask(0);
    noUnnamedFiles = !unnamedFiles;
    const auto restore = qScopeGuard([umaskBefore] {
        ::umask(umaskBefore);
        noUnnamedFiles = false;
    });
    QCOMPARE(VaultExport::writeFile(path, "secret"), std::nullopt);

    QSet<QByteArray> made; // names made during the write, followed through renames
    QHash<uint32_t, QByteArray> moving;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char *p = buffer; p < buffer + n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(p);
            p += sizeof(inotify_event) + e->len;
            const QByteArray name(e->name);
            if (e->mask & IN_CREATE)
                made.insert(name);
            if ((e->mask & IN_MOVED_FROM) && made.remove(name))
                moving.insert(e->cookie, name);
            if ((e->mask & IN_MOVED_TO) && moving.remove(e->cookie))
                made.insert(name);
            QVERIFY2(!((e->mask & IN_ATTRIB) && made.contains(name)),
                     "the mode of " + name + " changed after its creation");
        }
    }
    QCOMPARE(made, QSet<QByteArray>{"vault.csv"}); // the file written is one made meanwhile
    struct stat written;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &written), 0);
    QCOMPARE(written.st_mode & 07777, mode_t(0600));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"vault.csv"});
#else
    QSKIP("inotify is Linux's");
#endif
}

QTEST_GUILESS_MAIN(TestVaultImport)
#include "test_vault_import.moc"

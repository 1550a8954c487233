// One account's store on a real SQLite file with real sealing: what was written is read back
// after reopening, nothing in the file is readable in the clear, a damaged file is made anew
// rather than half-trusted, and a process killed at any instant loses nothing it was told was
// stored.

#include "firebase/firestore/local_store.h"
#include "support/sql_tamper.h"
#include "support/value_trees.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <cstdio>

// Lets the test tables carry lists of documents in their columns. The macro specialises a Qt
// template, so it stands outside the anonymous namespace.
Q_DECLARE_METATYPE(CachedDocument)

namespace {

// Two collections of the same account. Neither path is a prefix of the other; tests that need such
// a pair append to this one.
const QString Collection = QStringLiteral("users/uid-5c4b3a/passwords");
const QString OtherCollection = QStringLiteral("users/uid-5c4b3a/settings");

// Joins without checking, so an empty id gives a path that ends in a slash, which one of the
// refused rows relies on.
QString pathIn(const QString &collection, const QString &id)
{
    return collection + '/' + id;
}

// Equal arguments give equal documents. Entries that differ in `password` alone keep the same
// update time, so a store that skipped documents by comparing that time would fail the tests that
// change one.
CachedDocument entry(const QString &collection, const QString &id, const QString &password)
{
    return {pathIn(collection, id),
            QVariantMap{{"name", "Bank of " + id},
                        {"password", password},
                        {"tags", QVariantList{"money", qint64(3)}},
                        {"changed", QVariant::fromValue(FirestoreTimestamp{1700000000, 42})}},
            FirestoreTimestamp{1700000001, 7}};
}

// Ids are padded to four digits, e0000, e0001 and so on, so their text order is their number
// order. The password is long, "pw-v1-0-" twelve times or 96 characters for the first, which fills
// the file with sealed data when many are stored.
QList<CachedDocument> entries(const QString &collection, int count, const QString &tag = "v1")
{
    QList<CachedDocument> result;
    for (int i = 0; i < count; ++i)
        result << entry(collection, QStringLiteral("e%1").arg(i, 4, 10, QLatin1Char('0')),
                        QStringLiteral("pw-%1-%2-").arg(tag).arg(i).repeated(12));
    return result;
}

// The resume state most tests store last. Where an earlier one is needed they use a token such as
// "old", so that a test can tell which of the two was kept.
const TargetResume Resume{QByteArray("resume-token-0123"), FirestoreTimestamp{1700000002, 9}};

// Whether the two lists hold the same documents, in any order.
bool sameDocuments(QList<CachedDocument> a, QList<CachedDocument> b)
{
    // The lists are taken by value, so sorting leaves the caller's order alone. Paths must be
    // unique within a list: two equal ones could be paired wrongly.
    auto byPath = [](const CachedDocument &x, const CachedDocument &y) { return x.path < y.path; };
    std::sort(a.begin(), a.end(), byPath);
    std::sort(b.begin(), b.end(), byPath);
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].path != b[i].path || a[i].updateTime != b[i].updateTime ||
            !ValueTrees::same(a[i].data, b[i].data))
            return false;
    }
    return true;
}

// Sorted paths, for the text of a failure.
QStringList paths(const QList<CachedDocument> &documents)
{
    QStringList result;
    for (const CachedDocument &document : documents)
        result << document.path;
    result.sort();
    return result;
}

const QString Uid = QStringLiteral("uid-5c4b3a");

// A batch of one write, as the client queues a single save.
std::optional<qint64> enqueue(LocalStore &store, const QString &path,
                              const std::optional<QVariantMap> &data)
{
    // The last member is left empty, which is a write without a precondition. Absent `data` is
    // passed on as absent, which the store keeps apart from an empty map.
    return store.addBatch(Uid, {{path, data, {}}});
}

// The queue's batch ids, oldest first; none when it could not be read.
std::optional<QList<qint64>> batchIds(const LocalStore &store)
{
    // An unreadable queue stays nullopt and is not turned into an empty list, which would hide the
    // failure.
    const std::optional<QList<QueuedBatch>> batches = store.batches();
    if (!batches)
        return std::nullopt;
    QList<qint64> ids;
    for (const QueuedBatch &batch : *batches)
        ids << batch.batchId;
    return ids;
}

// How many batches are queued; -1 when the queue could not be read.
qsizetype queuedCount(const LocalStore &store)
{
    const std::optional<QList<QueuedBatch>> batches = store.batches();
    return batches ? batches->size() : -1;
}

// One key for the run; each store takes its own copy, as from the keychain.
const QString &keyText()
{
    // Made on first use and kept for the process, so a store can be closed and opened again under
    // the same key. The crash test hands this text to its child process.
    static const QString text = SecretKey::generate().toKeychainText();
    return text;
}

// A new SecretKey for each call, because opening a store takes the key over. The text comes from
// `toKeychainText`, so it is expected to parse and is dereferenced unchecked.
SecretKey theKey()
{
    return *SecretKey::fromKeychainText(keyText());
}

// The generation as the secure store keeps it beside the key, here in memory: what a file put
// back from elsewhere cannot bring back with it.
class KeptGeneration final : public StoreGeneration
{
public:
    qint64 known() const override { return m_known; }
    // Goes up only: a lower number reported later, as an older file would carry, leaves the known
    // one in place.
    void reached(qint64 generation) override { m_known = std::max(m_known, generation); }

private:
    qint64 m_known = 0;
};

// Opens under the run's key and prints the error, so that a failed QVERIFY on the pointer has its
// reason in the log. The store closes when the pointer is dropped; tests use scopes to close it
// before they open the file again.
std::unique_ptr<LocalStore> openStore(const QString &file, LocalStore::Options options = {})
{
    QString error;
    std::unique_ptr<LocalStore> store =
        LocalStore::open(file, theKey(), &error, std::move(options));
    if (!store)
        qWarning("%s", qPrintable(error));
    return store;
}

// The files a store moved aside from `file`, with the reason in their names.
QStringList movedAside(const QString &file, const QString &reason)
{
    // Matches names such as store-3.store.damaged-*, in the folder of the file. The dot after the
    // full file name keeps other tests' stores out.
    const QFileInfo info(file);
    return info.dir().entryList({info.fileName() + '.' + reason + "-*"}, QDir::Files);
}

// Two rows keep their places and take each other's sealed values.
const QStringList SwapFirstTwoDocuments = {
    "CREATE TEMP TABLE s AS SELECT rowid AS r, sealed FROM documents ORDER BY rowid LIMIT 2",
    "UPDATE documents SET sealed = (SELECT sealed FROM s WHERE r <> documents.rowid) "
    "WHERE rowid IN (SELECT r FROM s)"};

// A file that cannot be opened reads as empty. That suits the write-ahead log, which may be gone
// after closing, but a test that searches for text must make sure by other means that there was
// something to search.
QByteArray fileBytes(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The sealed rows of documents and resume states, read beside the store as another program could.
QList<QByteArray> sealedDocumentRows(const QString &file)
{
    // Holds the documents' rows followed by one row for each collection's resume state, and is
    // empty if the file cannot be read, so callers check the count.
    QList<QByteArray> rows;
    {
        // The connection and the query live in this inner scope because removeDatabase must come
        // after the last object that uses the connection; otherwise Qt warns that it is still in
        // use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "peek");
        db.setDatabaseName(file);
        QSqlQuery query(db);
        if (db.open() && query.exec("SELECT sealed FROM documents UNION ALL SELECT sealed FROM "
                                    "targets")) {
            while (query.next())
                rows << query.value(0).toByteArray();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("peek");
    return rows;
}

// Replaces the whole content; a short write counts as failure.
bool writeBytes(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// --- The crash test: a child changes the store in a loop until killed, saying each change once
// committed. Its steps, from `first` on: each k enqueues a write; an odd k then dequeues the
// oldest; k % 3 == 0 then replaces the collection, k % 3 == 2 updates it.

const QString CrashCollection = QStringLiteral("users/u/passwords");
// How often a child is started and killed on the same file. State carries over, so later rounds
// also test a store that has been recovered before.
constexpr int CrashRounds = 20;

// The step is the number after the last "w", which is how the parent gets it back from a stored
// path. "passwords" has a w of its own, so the search must run from the end.
QString crashWritePath(qint64 k)
{
    return QStringLiteral("users/u/passwords/w%1").arg(k);
}

// Derived from k alone, so the child only has to say the number and the parent can rebuild the
// data to compare. The padding gives the write some length: "12." forty times for step 12.
QVariantMap crashWriteData(qint64 k)
{
    return {{"k", k}, {"pad", QStringLiteral("%1.").arg(k).repeated(40)}};
}

// The generation and the update time both carry the step, so a document left over from an earlier
// step is told from a current one even though its path is the same.
CachedDocument crashDocument(int i, qint64 k)
{
    return {QStringLiteral("users/u/passwords/d%1").arg(i),
            {{"generation", k}, {"pad", QString(200, QChar('a' + i % 26))}},
            FirestoreTimestamp{k, i}};
}

// The collection as replaced at step k: 1 + k % 40 documents.
QList<CachedDocument> crashDocuments(qint64 k)
{
    // Between 1 and 40 documents: step 3 gives d0 to d3, step 39 gives forty. Varying the number
    // makes a replace both add and remove rows.
    QList<CachedDocument> documents;
    for (int i = 0; i < 1 + k % 40; ++i)
        documents << crashDocument(i, k);
    return documents;
}

struct CrashUpdate
{
    // Changed ids are 0 and 100 to 104, removed ones 1 to 7, so the two lists cannot share a path;
    // the store refuses an update that names one path in both.
    QList<CachedDocument> changed;
    QStringList removed;
};

// The update at step k: one document changed, one added or changed, one removed if there.
CrashUpdate crashUpdate(qint64 k)
{
    // Step 5 changes d0, writes d100 and removes d6. Step 2 writes d102 and removes d3, which is
    // not there when only step 0's single document was stored; removing it must still succeed.
    return {{crashDocument(0, k), crashDocument(100 + k % 5, k)},
            {crashDocument(1 + k % 7, k).path}};
}

// The token names the step, so the stored token tells which change of the collection was the last
// to be committed.
TargetResume crashResume(qint64 k)
{
    return {QByteArray("token-") + QByteArray::number(k), FirestoreTimestamp{k, 0}};
}

// Called only after a change has been committed. The flush is essential: output to a pipe is
// buffered, and a kill would take the buffered lines along, leaving the parent to expect less than
// was acknowledged.
void say(const QByteArray &line)
{
    std::fputs((line + '\n').constData(), stdout);
    std::fflush(stdout);
}

// The child's side of the crash test. Arguments are the store's file and the first step; the key
// comes as a line on standard input, not on the command line, which other processes can read.
// Returns 2 if it cannot start and 3 if a change fails, and the parent sees either as an ordinary
// exit where it expects a kill.
int runCrashChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString file = QString::fromLocal8Bit(argv[2]);
    const qint64 first = QByteArray(argv[3]).toLongLong();
    char keyLine[256] = {};
    if (!std::fgets(keyLine, sizeof keyLine, stdin))
        return 2;
    std::optional<SecretKey> key =
        SecretKey::fromKeychainText(QString::fromLatin1(keyLine).trimmed());
    QString error;
    // With a key that does not parse no store is opened, and the branch below reports it the same
    // way as a failed open.
    std::unique_ptr<LocalStore> store =
        key ? LocalStore::open(file, std::move(*key), &error) : nullptr;
    if (!store) {
        say("failed " + error.toUtf8());
        return 2;
    }
    // Starts from what earlier rounds left in the queue, so the first dequeue takes the oldest
    // batch of the file and not the first of this run.
    QList<qint64> queued = batchIds(*store).value_or(QList<qint64>{});
    // The parent compares this line with "opened" exactly, so a store that was made anew after a
    // kill fails the round.
    say(store->wasReset() ? "opened reset" : "opened");
    // Far more steps than a round is expected to reach. Rounds start 1000000 apart and run at most
    // 100000 steps, so two rounds cannot use the same k.
    for (qint64 k = first; k < first + 100000; ++k) {
        const std::optional<qint64> id = enqueue(*store, crashWritePath(k), crashWriteData(k));
        if (!id)
            return 3;
        queued << *id;
        // The batch id is said as well, since the store chooses it and the parent could not work
        // it out.
        say("E " + QByteArray::number(k) + ' ' + QByteArray::number(*id));
        // Only odd steps dequeue, so the queue grows by one batch every two steps and is not empty
        // here: this step has just added to it.
        if (k % 2 == 1) {
            if (!store->removeBatch(queued.first()))
                return 3;
            // The id leaves the child's own list only now, after the store has confirmed the
            // removal.
            say("D " + QByteArray::number(k) + ' ' + QByteArray::number(queued.takeFirst()));
        }
        // Steps with k % 3 == 1 leave the documents alone. Steps 0 to 5 run as E R, E D, E U, E D
        // R, E, E D U; `nextStep` has to describe this same order.
        if (k % 3 == 0) {
            if (!store->replaceCollection(CrashCollection, crashDocuments(k), crashResume(k)))
                return 3;
            say("R " + QByteArray::number(k));
        } else if (k % 3 == 2) {
            const CrashUpdate update = crashUpdate(k);
            if (!store->updateCollection(CrashCollection, update.changed, update.removed,
                                         crashResume(k)))
                return 3;
            say("U " + QByteArray::number(k));
        }
    }
    return 0;
}

// What the parent knows of the store: the child's changes as it said them.
struct CrashState
{
    // Ids go up as batches are added, so the first key of the map is the oldest batch and the last
    // key the newest.
    QMap<qint64, qint64> queue; // batch id → step
    QMap<QString, CachedDocument> documents;
    QByteArray resumeToken; // empty: never stored
};

struct CrashStep
{
    char kind = 'E'; // E(nqueue), D(equeue), R(eplace), U(pdate)
    qint64 k = 0;
};

// The step the child takes after `last`.
CrashStep nextStep(const CrashStep &last)
{
    // Mirrors the loop in `runCrashChild` and must be changed together with it. After E 3 come D
    // 3, R 3, E 4, E 5, D 5, U 5 and E 6: 3 is odd and divisible by three, 4 is neither, and 5 is
    // odd with remainder two.
    const qint64 k = last.k;
    if (last.kind == 'E' && k % 2 == 1)
        return {'D', k};
    if (last.kind == 'E' || last.kind == 'D') {
        if (k % 3 == 0)
            return {'R', k};
        if (k % 3 == 2)
            return {'U', k};
    }
    return {'E', k + 1};
}

// `state` after `step`; an enqueue takes `batchId`.
CrashState after(CrashState state, const CrashStep &step, qint64 batchId)
{
    // Works on its own copy, so the caller can ask what one more step would give without giving up
    // the state it has. `batchId` matters for E and D only.
    switch (step.kind) {
    case 'E':
        state.queue.insert(batchId, step.k);
        break;
    case 'D':
        state.queue.remove(batchId);
        break;
    case 'R':
        // A replace drops what was there before, while the update below keeps the documents it
        // does not name.
        state.documents.clear();
        for (const CachedDocument &document : crashDocuments(step.k))
            state.documents.insert(document.path, document);
        state.resumeToken = crashResume(step.k).resumeToken;
        break;
    case 'U': {
        const CrashUpdate update = crashUpdate(step.k);
        for (const CachedDocument &document : update.changed)
            state.documents.insert(document.path, document);
        for (const QString &path : update.removed)
            state.documents.remove(path);
        state.resumeToken = crashResume(step.k).resumeToken;
        break;
    }
    }
    return state;
}

bool sameState(const CrashState &a, const CrashState &b)
{
    // Compares the batch ids along with their steps, so a batch stored under another id than the
    // one acknowledged counts as a difference.
    return a.queue == b.queue && a.resumeToken == b.resumeToken &&
           sameDocuments(a.documents.values(), b.documents.values());
}

} // namespace

// Tests share one temporary folder but take a file of their own in it. Most follow one pattern:
// write in an inner scope, let the store close, then open the file again and look at what is
// there.
class TestLocalStore : public QObject
{
    Q_OBJECT

private slots:
    void writtenIsReadAfterReopening();
    void replaceCollectionReplacesExactly_data();
    void replaceCollectionReplacesExactly();
    void updateCollectionChangesOnlyWhatItNames_data();
    void updateCollectionChangesOnlyWhatItNames();
    void refusedChangesChangeNothing_data();
    void refusedChangesChangeNothing();
    void queueKeepsOrderAndIdsAcrossReopening();
    void nothingReadableInTheClear();
    void forgottenDocumentsLeaveNoBytesBehind();
    void damagedFileIsMadeAnew_data();
    void damagedFileIsMadeAnew();
    void damageFoundAfterOpeningIsMadeAnew();
    void passingFaultsLeaveTheFileAsItIs_data();
    void passingFaultsLeaveTheFileAsItIs();
    void firstFormatQueueIsKept();
    void storeThatCannotBeMadeFails_data();
    void storeThatCannotBeMadeFails();
    void fileForKeepsEveryUidInTheFolder_data();
    void fileForKeepsEveryUidInTheFolder();
    void killedAtAnyInstantLosesNothingAcknowledged();

private:
    // Gives a name only and creates nothing, so the store itself has to make the file.
    QString freshFile() { return m_dir.filePath(QStringLiteral("store-%1.store").arg(++m_files)); }

    // Removed with its files when the test object goes, moved-aside stores included.
    QTemporaryDir m_dir;
    int m_files = 0;
};

// Writes two collections and two batches, closes the store and checks them through a second one.
// The values include those that are easily lost on the way: null, bytes with a zero, NaN, and a
// time before 1970.
void TestLocalStore::writtenIsReadAfterReopening()
{
    const QString file = freshFile();
    const QList<CachedDocument> documents = entries(Collection, 5);
    const QList<CachedDocument> settings = {
        {pathIn(OtherCollection, "all"),
         {{"everyKind", QVariantMap{{"null", QVariant::fromValue(nullptr)},
                                    {"bytes", QByteArray("\0\x01", 2)},
                                    {"nan", std::numeric_limits<double>::quiet_NaN()},
                                    {"ref", QVariant::fromValue(FirestoreReference{"a/b"})},
                                    {"geo", QVariant::fromValue(FirestoreGeoPoint{1.5, -2})}}}},
         FirestoreTimestamp{-1, 999999999}}};
    // An empty token still has to be stored as a resume state. Further down, a collection with
    // such a state is told from one that has none at all.
    const TargetResume noToken{QByteArray(), FirestoreTimestamp{}};
    {
        std::unique_ptr<LocalStore> store = openStore(file);
        QVERIFY(store);
        // Making a file where none existed is no reset; the flag is for a store whose content was
        // given up.
        QVERIFY(!store->wasReset());
        QVERIFY(store->collection(Collection).documents.isEmpty());
        QVERIFY(!store->collection(Collection).resume);
        QVERIFY(store->replaceCollection(Collection, documents, Resume));
        QVERIFY(store->replaceCollection(OtherCollection, settings, noToken));
        QVERIFY(enqueue(*store, pathIn(Collection, "e0001"), QVariantMap{{"password", "new"}}));
        // One batch of two writes with different preconditions: one without data, and one whose
        // data is an empty map. After reopening the first must have no data and the second must
        // have an empty map.
        QVERIFY(store->addBatch(
            Uid, {{pathIn(Collection, "e0002"), std::nullopt,
                   WritePrecondition::updatedAt({1700000003, 5})},
                  {pathIn(OtherCollection, "all"), QVariantMap{}, WritePrecondition::missing()}}));
    }
    std::unique_ptr<LocalStore> store = openStore(file);
    QVERIFY(store);
    QVERIFY(!store->wasReset());
    const CachedCollection read = store->collection(Collection);
    QVERIFY(sameDocuments(read.documents, documents));
    QVERIFY(read.resume);
    QCOMPARE(read.resume->resumeToken, Resume.resumeToken);
    QCOMPARE(read.resume->readTime, Resume.readTime);
    const CachedCollection other = store->collection(OtherCollection);
    QVERIFY(sameDocuments(other.documents, settings));
    QVERIFY(other.resume && other.resume->resumeToken.isEmpty());
    // A path one letter longer must not find this collection's documents.
    QVERIFY(store->collection(Collection + "x").documents.isEmpty());

    const std::optional<QList<QueuedBatch>> queue = store->batches();
    QVERIFY(queue);
    QCOMPARE(queue->size(), 2);
    QCOMPARE(queue->at(0).uid, Uid);
    QCOMPARE(queue->at(0).writes.size(), 1);
    const QueuedWrite &first = queue->at(0).writes[0];
    QCOMPARE(first.path, pathIn(Collection, "e0001"));
    QVERIFY(first.data && ValueTrees::same(*first.data, QVariantMap{{"password", "new"}}));
    QCOMPARE(first.precondition, WritePrecondition{});
    // A batch of two writes stays one, in order, with its preconditions.
    const QList<QueuedWrite> &second = queue->at(1).writes;
    QCOMPARE(second.size(), 2);
    QCOMPARE(second[0].path, pathIn(Collection, "e0002"));
    QVERIFY(!second[0].data);
    QCOMPARE(second[0].precondition, WritePrecondition::updatedAt({1700000003, 5}));
    QCOMPARE(second[1].path, pathIn(OtherCollection, "all"));
    QVERIFY(second[1].data && second[1].data->isEmpty());
    QCOMPARE(second[1].precondition, WritePrecondition::missing());
}

// The collection before and after; the first row keeps e0001 with another password, drops e0000
// and e0002 and adds one, so a single replace has to change, delete and insert.
void TestLocalStore::replaceCollectionReplacesExactly_data()
{
    QTest::addColumn<QList<CachedDocument>>("before");
    QTest::addColumn<QList<CachedDocument>>("after");

    const QList<CachedDocument> three = entries(Collection, 3);
    QList<CachedDocument> changed = {entry(Collection, "e0001", "changed"),
                                     entry(Collection, "new", "added")};
    QTest::newRow("some kept and changed, some gone, one new") << three << changed;
    QTest::newRow("all gone") << three << QList<CachedDocument>{};
    QTest::newRow("from none") << QList<CachedDocument>{} << three;
    QTest::newRow("the same again") << three << three;
}

// Stores two neighbours first, replaces the collection twice and then checks that the neighbours
// are untouched.
void TestLocalStore::replaceCollectionReplacesExactly()
{
    QFETCH(QList<CachedDocument>, before);
    QFETCH(QList<CachedDocument>, after);

    std::unique_ptr<LocalStore> store = openStore(freshFile());
    QVERIFY(store);
    const QList<CachedDocument> other = entries(OtherCollection, 2);
    // A collection whose path begins with the other's: no prefix match may touch it.
    const QString longer = Collection + "2";
    const QList<CachedDocument> longerDocuments = entries(longer, 2);
    QVERIFY(store->replaceCollection(OtherCollection, other, Resume));
    QVERIFY(store->replaceCollection(longer, longerDocuments, Resume));
    // Stored under another token, so that the last check shows the resume state was replaced along
    // with the documents.
    QVERIFY(store->replaceCollection(Collection, before, {"old", {1, 0}}));
    QVERIFY(store->replaceCollection(Collection, after, Resume));

    const CachedCollection read = store->collection(Collection);
    QVERIFY2(sameDocuments(read.documents, after), qPrintable(paths(read.documents).join(' ')));
    QCOMPARE(read.resume->resumeToken, Resume.resumeToken);
    QVERIFY(sameDocuments(store->collection(OtherCollection).documents, other));
    QVERIFY(sameDocuments(store->collection(longer).documents, longerDocuments));
}

// `after` is written out by hand and not computed, so the test does not repeat the store's own
// logic.
void TestLocalStore::updateCollectionChangesOnlyWhatItNames_data()
{
    QTest::addColumn<QList<CachedDocument>>("before"); // none: never stored
    QTest::addColumn<QList<CachedDocument>>("changed");
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QList<CachedDocument>>("after");

    const QList<CachedDocument> three = entries(Collection, 3);
    const CachedDocument changed = entry(Collection, "e0001", "changed");
    const CachedDocument added = entry(Collection, "new", "added");
    QTest::newRow("one changed, one added, one removed")
        << three << QList<CachedDocument>{changed, added}
        << QStringList{pathIn(Collection, "e0002")}
        << QList<CachedDocument>{three[0], changed, added};
    // Not an error: the document may have gone already, and the rest of the collection must stay.
    QTest::newRow("removing what is not there")
        << three << QList<CachedDocument>{} << QStringList{pathIn(Collection, "gone")} << three;
    QTest::newRow("all removed") << three << QList<CachedDocument>{}
                                 << QStringList{three[0].path, three[1].path, three[2].path}
                                 << QList<CachedDocument>{};
    QTest::newRow("a collection never stored")
        << QList<CachedDocument>{} << QList<CachedDocument>{added} << QStringList{}
        << QList<CachedDocument>{added};
}

void TestLocalStore::updateCollectionChangesOnlyWhatItNames()
{
    QFETCH(QList<CachedDocument>, before);
    QFETCH(QList<CachedDocument>, changed);
    QFETCH(QStringList, removed);
    QFETCH(QList<CachedDocument>, after);

    const QString file = freshFile();
    {
        std::unique_ptr<LocalStore> store = openStore(file);
        QVERIFY(store);
        const QList<CachedDocument> other = entries(OtherCollection, 2);
        QVERIFY(store->replaceCollection(OtherCollection, other, Resume));
        // Skipped for an empty list, because replacing with nothing would still store a resume
        // state, and the update would no longer meet a collection the store does not know.
        if (!before.isEmpty())
            QVERIFY(store->replaceCollection(Collection, before, {"old", {1, 0}}));
        QVERIFY(store->updateCollection(Collection, changed, removed, Resume));
        // Checked before closing; the updated collection itself is checked on the reopened store.
        QVERIFY(sameDocuments(store->collection(OtherCollection).documents, other));
    }
    // Reopened: every row checked against the count the update left.
    std::unique_ptr<LocalStore> store = openStore(file);
    QVERIFY(store && !store->wasReset());
    const CachedCollection read = store->collection(Collection);
    QVERIFY2(sameDocuments(read.documents, after), qPrintable(paths(read.documents).join(' ')));
    QCOMPARE(read.resume->resumeToken, Resume.resumeToken);
}

// Most rows pair a sound document with the bad part. The sound one is e0000 with a new password,
// which the store already holds under the old one, so a change applied halfway would show in the
// final comparison.
void TestLocalStore::refusedChangesChangeNothing_data()
{
    QTest::addColumn<QString>("collection");
    QTest::addColumn<QList<CachedDocument>>("documents");
    QTest::addColumn<QStringList>("removed"); // some: only an update can be asked this

    const QList<CachedDocument> one = entries(Collection, 1, "new");
    const QStringList none;
    QTest::newRow("a document of another collection")
        << Collection << one + entries(OtherCollection, 1) << none;
    // This path also starts with the collection's path and a slash. A prefix test alone would let
    // it in; it is the further slash in the rest that gives it away.
    QTest::newRow("a document of a subcollection")
        << Collection
        << QList<CachedDocument>{one[0], entry(Collection + "/e0000/history", "h", "x")} << none;
    QTest::newRow("a document with an empty id")
        << Collection << QList<CachedDocument>{entry(Collection, "", "x")} << none;
    QTest::newRow("one path twice") << Collection << one + one << none;
    // QDate is none of the kinds a document holds, so sealing fails after the paths have passed.
    QTest::newRow("a value that cannot be stored")
        << Collection
        << QList<CachedDocument>{{pathIn(Collection, "e"),
                                  {{"when", QVariant(QDate(2024, 1, 1))}},
                                  {}}}
        << none;
    QTest::newRow("an empty collection path") << QString() << QList<CachedDocument>{} << none;
    QTest::newRow("removing from another collection")
        << Collection << one << QStringList{pathIn(OtherCollection, "e0000")};
    // Contradicts itself, and the result would depend on which half ran first.
    QTest::newRow("changing and removing one path")
        << Collection << one << QStringList{one[0].path};
}

void TestLocalStore::refusedChangesChangeNothing()
{
    QFETCH(QString, collection);
    QFETCH(QList<CachedDocument>, documents);
    QFETCH(QStringList, removed);

    std::unique_ptr<LocalStore> store = openStore(freshFile());
    QVERIFY(store);
    const QList<CachedDocument> before = entries(Collection, 3);
    QVERIFY(store->replaceCollection(Collection, before, Resume));

    // `replaceCollection` has no list of removals, so rows that have one are put to the update
    // only.
    if (removed.isEmpty()) {
        QVERIFY(!store->replaceCollection(collection, documents, {"other", {}}));
        QVERIFY(!store->lastError().isEmpty());
    }
    QVERIFY(!store->updateCollection(collection, documents, removed, {"other", {}}));
    QVERIFY(!store->lastError().isEmpty());
    // The documents and the token must both be the earlier ones: the refused calls came with the
    // token "other". A refused argument is also no damage, so the store must not have been made
    // anew.
    const CachedCollection read = store->collection(Collection);
    QVERIFY(sameDocuments(read.documents, before));
    QCOMPARE(read.resume->resumeToken, Resume.resumeToken);
    QVERIFY(!store->wasReset());
}

// Follows one queue through removals, reopenings, batches of several writes and a replacement. Ids
// must go up for the life of the file, since the order of the queue is the order of its ids.
void TestLocalStore::queueKeepsOrderAndIdsAcrossReopening()
{
    const QString file = freshFile();
    qint64 a = 0, b = 0, c = 0;
    {
        std::unique_ptr<LocalStore> store = openStore(file);
        QVERIFY(store);
        // A failed call becomes -1, which the check of the three ids below then catches.
        a = enqueue(*store, "users/u/passwords/a", QVariantMap{{"n", 1}}).value_or(-1);
        b = enqueue(*store, "users/u/passwords/b", std::nullopt).value_or(-1);
        c = enqueue(*store, "users/u/passwords/c", QVariantMap{{"n", 3}}).value_or(-1);
        QVERIFY(a > 0 && a < b && b < c);
        QVERIFY(store->removeBatch(b));
        // Taken out twice: the second time finds it out already (a retry after a failure).
        QVERIFY(store->removeBatch(b));
        // Neither a write without a path nor a batch without writes is accepted, and neither may
        // leave anything in the queue.
        QVERIFY(!enqueue(*store, QString(), std::nullopt));
        QVERIFY(!store->addBatch(Uid, {}));
    }
    {
        std::unique_ptr<LocalStore> store = openStore(file);
        QVERIFY(store);
        QCOMPARE(batchIds(*store), (QList<qint64>{a, c}));
        QCOMPARE(store->batches()->at(1).writes[0].path, QStringLiteral("users/u/passwords/c"));
        // The newest gone too: its id is still never given again.
        QVERIFY(store->removeBatch(c));
    }
    std::unique_ptr<LocalStore> store = openStore(file);
    QVERIFY(store);
    // By now only `a` is left. Were the ids 1, 2 and 3, taking the highest one left plus one would
    // give 2 again, an id already used for another batch; the store must remember 3 across the
    // reopening.
    const std::optional<qint64> d = enqueue(*store, "users/u/passwords/d", QVariantMap{});
    QVERIFY(d && *d > c);
    QCOMPARE(batchIds(*store), (QList<qint64>{a, *d}));
    // Several writes in one batch, after the rest; none of them when one cannot be queued.
    const std::optional<qint64> e =
        store->addBatch(Uid, {{"users/u/passwords/e", QVariantMap{{"n", 5}}, {}},
                              {"users/u/passwords/f", std::nullopt, {}}});
    QVERIFY(e && *e > *d);
    // The first write is sound and the second has no path. The unchanged list of ids shows that
    // the sound one was not queued by itself.
    QVERIFY(!store->addBatch(
        Uid, {{"users/u/passwords/g", std::nullopt, {}}, {QString(), std::nullopt, {}}}));
    QCOMPARE(batchIds(*store), (QList<qint64>{a, *d, *e}));
    QCOMPARE(store->batches()->at(2).writes.size(), 2);
    // A batch's writes replaced keep its place.
    const QList<QueuedWrite> instead = {{"users/u/passwords/e", QVariantMap{{"n", 6}}, {}}};
    QVERIFY(store->replaceBatch(*e, instead));
    // The id after the newest belongs to no batch: replacing it must fail and not add one, as the
    // next check confirms.
    QVERIFY(!store->replaceBatch(*e + 1, instead));
    QCOMPARE(batchIds(*store), (QList<qint64>{a, *d, *e}));
    QCOMPARE(store->batches()->at(2).writes, instead);
    for (const qint64 id : {a, *d, *e})
        QVERIFY(store->removeBatch(id));
    QCOMPARE(batchIds(*store), QList<qint64>{});
    QVERIFY(!store->wasReset());
}

// Searches the raw bytes of the file and its log for the value, the field name, both document ids,
// the uid and the resume token. Paths and names count as secrets too, not just the values.
void TestLocalStore::nothingReadableInTheClear()
{
    const QString file = freshFile();
    const QString collection = QStringLiteral("users/uid-9d8c7b/passwords");
    const QString fieldValue = QStringLiteral("Tr0ub4dor&3-never-plain");
    const QString fieldName = QStringLiteral("recoveryPhrase");
    const QString documentId = QStringLiteral("entry-4f2a9e");
    const QString queuedId = QStringLiteral("queued-6a5b4c");
    const QByteArray token = QByteArrayLiteral("resume-token-never-plain");
    const QList<QByteArray> secrets = {fieldValue.toUtf8(),      fieldName.toUtf8(),
                                       documentId.toUtf8(),      queuedId.toUtf8(),
                                       QByteArray("uid-9d8c7b"), token};
    // Looks for two spellings of each secret, UTF-8 and the UTF-16 a QString has in memory, since
    // SQLite can store text in either.
    auto check = [&](const char *when) {
        for (const char *suffix : {"", "-wal"}) {
            const QByteArray raw = fileBytes(file + QLatin1String(suffix));
            for (const QByteArray &secret : secrets) {
                const QString utf16 = QString::fromUtf8(secret);
                const QByteArray wide(reinterpret_cast<const char *>(utf16.utf16()),
                                      utf16.size() * 2);
                // A failing QVERIFY2 leaves the lambda only, not the test, which is why the caller
                // asks currentTestFailed afterwards.
                QVERIFY2(!raw.contains(secret) && !raw.contains(wide),
                         qPrintable(QStringLiteral("%1 in %2%3 %4")
                                        .arg(QString::fromUtf8(secret), file, QLatin1String(suffix),
                                             QLatin1String(when))));
            }
        }
    };
    {
        std::unique_ptr<LocalStore> store = openStore(file);
        QVERIFY(store);
        QVERIFY(store->replaceCollection(
            collection,
            {{pathIn(collection, documentId), {{fieldName, fieldValue}}, {1700000000, 0}}},
            {token, {1700000000, 1}}));
        QVERIFY(
            enqueue(*store, pathIn(collection, queuedId), QVariantMap{{fieldName, fieldValue}}));
        // Without this a missing log would read as empty, and the search of it would pass without
        // having looked at anything.
        QVERIFY(QFile::exists(file + "-wal"));
        check("while open (the write-ahead log holds the changes)");
        if (QTest::currentTestFailed())
            return;
    }
    check("after closing");
    // For the same reason: an unreadable or empty file holds no secrets either.
    QVERIFY(fileBytes(file).size() > 0);
}

// From wrecking the whole file, through changes to single rows that SQLite itself finds in order,
// to rows and files that were once genuine but are out of date. The last kind carries valid seals,
// so the store needs more than a seal to notice.
enum class Damage
{
    Garbage,
    Emptied,
    TruncatedToHalf,
    BytesFlippedInTheMiddle,
    // The file stays as it is; it is opened under a key it was not sealed with.
    AnotherKey,
    AnotherProgramsDatabase,
    TriggerAdded,
    DocumentsSwapped,
    DocumentMovedToAnotherCollection,
    DocumentDeleted,
    OlderDocumentPutBack,
    // Here the newer state comes from an update, while in the case above the whole collection was
    // replaced.
    OlderDocumentOfTheSameEpochPutBack,
    OlderResumeStatePutBack,
    QueuedWritesSwapped,
    QueuedWriteDeleted,
    TakenOutBatchPutBack,
    QueueHeaderDeleted,
    OlderFilePutBack,
};

// What opening a damaged file does.
enum class Outcome
{
    MadeAnew,         // moved aside, a new empty store in its place
    DocumentsDropped, // the documents go, the queue (sound and current) is kept
    Either,           // where the damage lands decides
};

Q_DECLARE_METATYPE(Damage)
Q_DECLARE_METATYPE(Outcome)

// Forgetting the documents (as at a sign-out) leaves none of their sealed rows in the file or
// its log, not in freed pages either, nor the versions replaced before: whoever holds the key
// later finds nothing of them. The queued write stays.
void TestLocalStore::forgottenDocumentsLeaveNoBytesBehind()
{
    const QString file = freshFile();
    // The temporary store closes at the end of the statement, before the rows are read beside it.
    QVERIFY(openStore(file)->replaceCollection(Collection, entries(Collection, 20), Resume));
    QList<QByteArray> rows = sealedDocumentRows(file);
    // Twenty documents and one resume state; a failed read would give none and make the search
    // below meaningless.
    QCOMPARE(rows.size(), 21);
    {
        std::unique_ptr<LocalStore> store = openStore(file);
        // Replaces five of the twenty rows, so the list of rows to look for holds superseded
        // versions as well as current ones.
        QVERIFY(store->updateCollection(Collection, entries(Collection, 5, "v2"), {}, Resume));
        QVERIFY(enqueue(*store, pathIn(Collection, "e0001"), QVariantMap{{"password", "queued"}}));
    }
    rows += sealedDocumentRows(file);

    // True if part of one collected row is still in the file or its log. It serves both ways:
    // first it must find something, later nothing.
    const auto found = [&](const char *when) {
        for (const char *suffix : {"", "-wal"}) {
            const QByteArray raw = fileBytes(file + QLatin1String(suffix));
            for (const QByteArray &row : std::as_const(rows)) {
                // Any 32 bytes of a row: a nonce and ciphertext, found nowhere else.
                if (raw.contains(row.mid(row.size() / 2, 32))) {
                    qInfo("a document's row is in the file%s %s", suffix, when);
                    return true;
                }
            }
        }
        return false;
    };
    QVERIFY(found("before forgetting")); // the search does find them
    {
        std::unique_ptr<LocalStore> store = openStore(file);
        QVERIFY(store->forgetDocuments());
        // Asked before closing as well, because rows could linger in the write-ahead log until the
        // store is closed.
        QVERIFY(!found("while the store is still open"));
    }
    QVERIFY(!found("once it is closed"));
    std::unique_ptr<LocalStore> store = openStore(file);
    QVERIFY(!store->wasReset());
    QVERIFY(store->collection(Collection).documents.isEmpty());
    // Forgetting the documents must neither take the queued write with it nor count as a reset.
    QCOMPARE(queuedCount(*store), 1);
}

// Damage to documents or their resume state costs the documents only; damage to the queue, the
// header, the schema or the file as a whole costs the file.
void TestLocalStore::damagedFileIsMadeAnew_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<Outcome>("outcome");

    QTest::newRow("garbage") << Damage::Garbage << Outcome::MadeAnew;
    // A file of zero bytes is not treated as a missing one: it is moved aside, and the reset is
    // reported.
    QTest::newRow("emptied") << Damage::Emptied << Outcome::MadeAnew;
    QTest::newRow("truncated to half") << Damage::TruncatedToHalf << Outcome::MadeAnew;
    // The flipped bytes may fall on documents or on the structure of the database, so both
    // outcomes are allowed, though no mixture of them.
    QTest::newRow("bytes flipped in the middle")
        << Damage::BytesFlippedInTheMiddle << Outcome::Either;
    QTest::newRow("another key") << Damage::AnotherKey << Outcome::MadeAnew;
    QTest::newRow("another program's database")
        << Damage::AnotherProgramsDatabase << Outcome::MadeAnew;
    QTest::newRow("a trigger added") << Damage::TriggerAdded << Outcome::MadeAnew;
    QTest::newRow("two documents' values swapped")
        << Damage::DocumentsSwapped << Outcome::DocumentsDropped;
    QTest::newRow("a document moved to another collection")
        << Damage::DocumentMovedToAnotherCollection << Outcome::DocumentsDropped;
    QTest::newRow("a document deleted") << Damage::DocumentDeleted << Outcome::DocumentsDropped;
    QTest::newRow("an older copy of a document put back")
        << Damage::OlderDocumentPutBack << Outcome::DocumentsDropped;
    QTest::newRow("an older copy of a document of the same epoch put back")
        << Damage::OlderDocumentOfTheSameEpochPutBack << Outcome::DocumentsDropped;
    QTest::newRow("an older resume state put back")
        << Damage::OlderResumeStatePutBack << Outcome::DocumentsDropped;
    QTest::newRow("two queued batches' values swapped")
        << Damage::QueuedWritesSwapped << Outcome::MadeAnew;
    QTest::newRow("a queued batch deleted") << Damage::QueuedWriteDeleted << Outcome::MadeAnew;
    QTest::newRow("a batch taken out put back")
        << Damage::TakenOutBatchPutBack << Outcome::MadeAnew;
    QTest::newRow("the header deleted") << Damage::QueueHeaderDeleted << Outcome::MadeAnew;
    QTest::newRow("an older copy of the whole file put back")
        << Damage::OlderFilePutBack << Outcome::MadeAnew;
}

// A file that is not this store as last written is never half trusted: it is moved aside (never
// deleted) and a new one made; where only the documents are touched, the queue, sound and
// current, is kept (the documents come again from the service).
void TestLocalStore::damagedFileIsMadeAnew()
{
    QFETCH(Damage, damage);
    QFETCH(Outcome, outcome);

    const QString file = freshFile();
    // Shared by the openings below, as the secure store would be. Without it a complete older copy
    // of the file, sound in itself, could not be told from the current one.
    auto generation = std::make_shared<KeptGeneration>();
    QString older;        // the statement that puts an older row back
    QByteArray olderFile; // the whole file as it was
    QList<qint64> queued;
    std::optional<qint64> taken;
    {
        std::unique_ptr<LocalStore> store = openStore(file, {generation, {}});
        QVERIFY(store);
        // Full pages of sealed rows, so that the middle of the file is data.
        QVERIFY(store->replaceCollection(Collection, entries(Collection, 200), Resume));
        QVERIFY(store->replaceCollection(OtherCollection, entries(OtherCollection, 3), Resume));
        // The batch that is taken out again later. The other two, q1 and q2, are what `queued`
        // expects to survive.
        taken = enqueue(*store, pathIn(Collection, "q0"), QVariantMap{{"n", 0}});
        QVERIFY(taken);
        for (const QString id : {"q1", "q2"}) {
            const std::optional<qint64> batchId =
                enqueue(*store, pathIn(Collection, id), std::nullopt);
            QVERIFY(batchId);
            queued << *batchId;
        }
        const CachedDocument first = entries(Collection, 1).first();
        // The column holds a keyed hash of the path and not the path, so the row is found by
        // computing the same hash, with the subkey the store uses. If that derivation changes,
        // this must follow, or no row is found to put back.
        const QString firstRow =
            QStringLiteral("document = x'%1'")
                .arg(QString::fromLatin1(
                    SealedBox::keyedHash(theKey().derive(2, "ostrelLS"), first.path.toUtf8())
                        .toHex()));
        // The older row is captured before the change that outdates it, while the store is still
        // open. Putting it back waits until the store is closed.
        switch (damage) {
        case Damage::OlderDocumentPutBack:
            older = putBack(file, "documents", firstRow);
            QVERIFY(store->replaceCollection(Collection, entries(Collection, 200), Resume));
            break;
        case Damage::OlderDocumentOfTheSameEpochPutBack:
            // An update, not a replace: the other 199 documents are not rewritten.
            older = putBack(file, "documents", firstRow);
            QVERIFY(store->updateCollection(Collection, {entry(Collection, "e0000", "changed")}, {},
                                            Resume));
            break;
        case Damage::OlderResumeStatePutBack:
            // Picks whichever collection sorts first in the table, and this test does not know
            // which that is. Both are therefore updated below, so the captured row is out of date
            // either way.
            older = putBack(file, "targets", "1 ORDER BY collection LIMIT 1");
            QVERIFY(store->updateCollection(Collection, {}, {pathIn(Collection, "e0005")},
                                            {"newer", {1700000003, 0}}));
            QVERIFY(store->updateCollection(OtherCollection, {}, {pathIn(OtherCollection, "e0001")},
                                            {"newer", {1700000003, 0}}));
            break;
        case Damage::TakenOutBatchPutBack:
            older = putBack(file, "batches", QStringLiteral("batch_id = %1").arg(*taken));
            break;
        default:
            break;
        }
        // For the older file the batch has to be still queued when the copy is taken; it is
        // removed after that.
        if (damage != Damage::OlderFilePutBack)
            QVERIFY(store->removeBatch(*taken));
    }
    if (damage == Damage::OlderFilePutBack) {
        // The copy a backup took while q0 still waited; the service has had q0 since.
        olderFile = fileBytes(file);
        // Opened again to move on from the copy: one batch leaves and another comes, and the
        // generation the secure store knows rises above the one in the copy.
        std::unique_ptr<LocalStore> store = openStore(file, {generation, {}});
        QVERIFY(store && !store->wasReset());
        QVERIFY(store->removeBatch(*taken));
        QVERIFY(enqueue(*store, pathIn(Collection, "q3"), std::nullopt));
    }
    const QByteArray raw = fileBytes(file);
    // A floor for the size, so that the offsets used below lie well inside the file.
    QVERIFY(raw.size() > 50000);

    SecretKey key = theKey();
    switch (damage) {
    case Damage::Garbage: {
        QByteArray garbage(raw.size(), Qt::Uninitialized);
        // A fixed seed gives the same garbage on each run. It fills whole 32-bit words, which
        // covers a SQLite file, as its length is a multiple of the page size.
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(garbage.data()),
                                      garbage.size() / 4);
        QVERIFY(writeBytes(file, garbage));
        break;
    }
    case Damage::Emptied:
        QVERIFY(writeBytes(file, {}));
        break;
    case Damage::TruncatedToHalf:
        QVERIFY(writeBytes(file, raw.first(raw.size() / 2)));
        break;
    case Damage::BytesFlippedInTheMiddle: {
        QByteArray flipped = raw;
        // Inverts 32 bytes, starting 1000 past the middle.
        for (qsizetype at = raw.size() / 2 + 1000; at < raw.size() / 2 + 1032; ++at)
            flipped[at] = char(~flipped.at(at));
        QVERIFY(writeBytes(file, flipped));
        break;
    }
    case Damage::AnotherKey:
        key = SecretKey::generate();
        break;
    case Damage::AnotherProgramsDatabase:
        // Removed first, so that the statements make a fresh database. It has a table called
        // `meta` with a row for 'queue', so a name alone must not be taken as proof of the format.
        QVERIFY(QFile::remove(file));
        QVERIFY(tamper(file, {"CREATE TABLE meta (name TEXT, value TEXT)",
                              "INSERT INTO meta VALUES ('queue', 'x')"}));
        break;
    case Damage::TriggerAdded:
        // The rows are untouched, but a trigger would run inside the store's own writes, here
        // deleting documents whenever a batch is added.
        QVERIFY(tamper(file, {"CREATE TRIGGER t AFTER INSERT ON batches BEGIN "
                              "DELETE FROM documents; END"}));
        break;
    case Damage::DocumentsSwapped:
        QVERIFY(tamper(file, SwapFirstTwoDocuments));
        break;
    case Damage::DocumentMovedToAnotherCollection:
        // Moves the first row into the collection of the last one. Its sealed value is unchanged,
        // so it has to be bound to the place it was written for.
        QVERIFY(tamper(file, {"UPDATE documents SET collection = (SELECT collection FROM "
                              "documents ORDER BY rowid DESC LIMIT 1) WHERE rowid = (SELECT "
                              "min(rowid) FROM documents)"}));
        break;
    case Damage::DocumentDeleted:
        QVERIFY(tamper(file, {"DELETE FROM documents WHERE rowid = (SELECT max(rowid) - 5 FROM "
                              "documents)"}));
        break;
    case Damage::OlderDocumentPutBack:
    case Damage::OlderDocumentOfTheSameEpochPutBack:
    case Damage::OlderResumeStatePutBack:
    case Damage::TakenOutBatchPutBack:
        // An empty statement would mean no row was captured, and the test would then go on with an
        // undamaged file.
        QVERIFY(!older.isEmpty());
        QVERIFY(tamper(file, {older}));
        break;
    case Damage::QueuedWritesSwapped:
        // The swap takes "the other row", which is well defined because exactly two batches are
        // left, q1 and q2.
        QVERIFY(tamper(file, {"CREATE TEMP TABLE s AS SELECT batch_id AS b, sealed FROM batches",
                              "UPDATE batches SET sealed = (SELECT sealed FROM s WHERE b <> "
                              "batches.batch_id)"}));
        break;
    case Damage::QueuedWriteDeleted:
        // A missing row breaks no seal; it can be noticed only if the store keeps a record of what
        // the queue holds.
        QVERIFY(tamper(file, {"DELETE FROM batches WHERE batch_id = (SELECT min(batch_id) FROM "
                              "batches)"}));
        break;
    case Damage::QueueHeaderDeleted:
        QVERIFY(tamper(file, {"DELETE FROM meta"}));
        break;
    case Damage::OlderFilePutBack:
        QVERIFY(writeBytes(file, olderFile));
        break;
    }
    // Read after the damage was done, to be compared with the file that is moved aside.
    const QByteArray damaged = fileBytes(file);

    QString error;
    // Opening has to succeed for each kind of damage: the user gets a working store, and the loss
    // is told through `wasReset`.
    std::unique_ptr<LocalStore> store =
        LocalStore::open(file, std::move(key), &error, {generation, {}});
    QVERIFY2(store, qPrintable(error));
    QVERIFY(store->wasReset());
    QVERIFY(store->collection(Collection).documents.isEmpty());
    QVERIFY(!store->collection(Collection).resume);
    QVERIFY(store->collection(OtherCollection).documents.isEmpty());
    // An unreadable queue becomes a list with -1, which matches neither the empty list nor the
    // expected ids.
    const QList<qint64> kept = batchIds(*store).value_or(QList<qint64>{-1});
    // The name states why: "older" for a file that is sound but behind the known generation,
    // "damaged" for the rest.
    const QStringList aside =
        movedAside(file, damage == Damage::OlderFilePutBack ? "older" : "damaged");
    switch (outcome) {
    case Outcome::MadeAnew:
        QCOMPARE(kept, QList<qint64>{});
        QCOMPARE(aside.size(), 1);
        // Kept as it was found, for whoever wants to look.
        QCOMPARE(fileBytes(QFileInfo(file).dir().filePath(aside.first())), damaged);
        break;
    case Outcome::DocumentsDropped:
        // The same ids in the same order, and nothing moved aside, since the file stays in use.
        QCOMPARE(kept, queued);
        QCOMPARE(aside, QStringList());
        break;
    case Outcome::Either:
        // The queue is either complete or gone, and a file is moved aside exactly when it is gone.
        // A part of the queue would mean a half-trusted file.
        QVERIFY(kept.isEmpty() || kept == queued);
        QCOMPARE(aside.size(), kept.isEmpty() ? 1 : 0);
        break;
    }
    // Made anew, it works as any new store.
    QVERIFY(enqueue(*store, pathIn(Collection, "after"), std::nullopt));
    QVERIFY(store->replaceCollection(Collection, entries(Collection, 2), Resume));
    // Closes the store before its file is opened again.
    store.reset();
    // In the case of another key, the one used above has been handed to the store and no copy was
    // kept, so a third key stands in and the checks after the return do not apply.
    store = LocalStore::open(file, damage == Damage::AnotherKey ? SecretKey::generate() : theKey(),
                             &error, {generation, {}});
    if (damage == Damage::AnotherKey)
        return; // that store is under the other key, now lost
    QVERIFY(store && !store->wasReset());
    // What was kept plus the one write made since, so the reset itself was stored and does not
    // repeat at the next opening.
    QCOMPARE(queuedCount(*store), kept.size() + 1);
    QCOMPARE(store->collection(Collection).documents.size(), 2);
}

// Damage found while the store is open: the file is moved aside, a new one made, and the store's
// user told once the operation has ended, so that it can put back what it holds.
void TestLocalStore::damageFoundAfterOpeningIsMadeAnew()
{
    // Stores three documents and a batch, then swaps two sealed values while the store has the
    // file open. The next read is what finds it.
    const QString file = freshFile();
    std::unique_ptr<LocalStore> store = openStore(file);
    QVERIFY(store);
    QVERIFY(store->replaceCollection(Collection, entries(Collection, 3), Resume));
    const qint64 last = enqueue(*store, pathIn(Collection, "q"), std::nullopt).value_or(-1);
    QVERIFY(!store->wasReset());
    // Compared later: a store made anew takes a new device id and does not carry over the old one.
    const QByteArray device = store->deviceId();
    QList<qint64> putBackInHandler;
    store->setResetHandler([&] {
        // The new store takes writes at once, from within the handler.
        putBackInHandler << enqueue(*store, pathIn(Collection, "q"), std::nullopt).value_or(-1);
    });

    // Changed beside the open store.
    QVERIFY(tamper(file, SwapFirstTwoDocuments));
    // The read that meets the damage returns nothing instead of the part that was still sound, and
    // by the time it returns the handler has run.
    const CachedCollection read = store->collection(Collection);
    QVERIFY(read.documents.isEmpty());
    QVERIFY(!read.resume);
    QVERIFY(store->wasReset());
    QCOMPARE(putBackInHandler.size(), 1);
    // The old queue went with the old file, yet ids do not start again, so a batch remembered from
    // before cannot be mistaken for a new one.
    QVERIFY(putBackInHandler.first() > last);
    QVERIFY(store->deviceId() != device);
    QCOMPARE(movedAside(file, "damaged").size(), 1);
    // Batch ids go on from those handed out before.
    const std::optional<qint64> next = enqueue(*store, pathIn(Collection, "r"), std::nullopt);
    QVERIFY(next && *next > putBackInHandler.first());
    store.reset();
    store = openStore(file);
    QVERIFY(store && !store->wasReset());
    // Only the two writes made since the reset: the original q, with its lower id, went with the
    // moved file.
    QCOMPARE(batchIds(*store), (QList<qint64>{putBackInHandler.first(), *next}));
}

// A fault that passes (a full disk, the file held by another program) is no damage: the file is
// left as it is, and what it holds is there once the fault has passed. A queue that cannot be
// read is told from an empty one.
void TestLocalStore::passingFaultsLeaveTheFileAsItIs_data()
{
    // SQLite's own result codes, as the database would return them.
    QTest::addColumn<int>("code");
    QTest::newRow("full") << 13;
    QTest::newRow("I/O error") << 10;
    QTest::newRow("busy") << 5;
}

void TestLocalStore::passingFaultsLeaveTheFileAsItIs()
{
    QFETCH(int, code);
    const QString file = freshFile();
    qint64 batchId = 0;
    {
        std::unique_ptr<LocalStore> store = openStore(file);
        QVERIFY(store);
        QVERIFY(store->replaceCollection(Collection, entries(Collection, 3), Resume));
        // Opened without the hook, so that there is a sound store to come back to.
        batchId = enqueue(*store, pathIn(Collection, "q"), QVariantMap{{"n", 1}}).value_or(-1);
    }
    const QByteArray before = fileBytes(file);
    bool failing = true;
    // The hook sees each statement and returns 0 to let it run or an SQLite code to make it fail.
    // It captures `failing` by reference, so one hook serves the whole test and the fault can come
    // and go under an open store.
    const auto fault = [&](const QString &) { return failing ? code : 0; };

    QString error;
    // Here the open must fail, where damage would have given a new store: replacing the file
    // because of a full disk would throw away a sound queue.
    QVERIFY(!LocalStore::open(file, theKey(), &error, {{}, fault}));
    QVERIFY2(error.contains(file), qPrintable(error));
    QCOMPARE(fileBytes(file), before);
    // No file with a reason added to its name, so nothing was moved aside.
    QCOMPARE(QDir(m_dir.path()).entryList({QFileInfo(file).fileName() + ".*"}, QDir::Files),
             QStringList());

    failing = false;
    std::unique_ptr<LocalStore> store = openStore(file, {{}, fault});
    QVERIFY(store && !store->wasReset());
    // Failing from here on: each operation fails and changes nothing.
    failing = true;
    // nullopt, not an empty list: a caller that took this for an empty queue would think its
    // writes had been sent.
    QVERIFY(!store->batches());
    QVERIFY(!store->removeBatch(batchId));
    QVERIFY(!enqueue(*store, pathIn(Collection, "r"), std::nullopt));
    QVERIFY(!store->updateCollection(Collection, {}, {pathIn(Collection, "e0000")}, Resume));
    // `collection` cannot report an error, so a failed read looks like an empty cache. The
    // documents are still there, as the count of three shows once the fault is over.
    QVERIFY(store->collection(Collection).documents.isEmpty());
    QVERIFY(!store->wasReset());
    failing = false;
    // The same single batch: neither the failed removal nor the failed enqueue left a trace.
    QCOMPARE(batchIds(*store), QList<qint64>{batchId});
    QCOMPARE(store->collection(Collection).documents.size(), 3);
    QVERIFY(store->removeBatch(batchId));
    QCOMPARE(batchIds(*store), QList<qint64>{});
}

// A queue kept by the first format of the file, as an earlier version of the program left it:
// each write becomes a batch of one, under the same id, in order; the documents are dropped
// (the service sends them again); and the file is of the current format from then on.
void TestLocalStore::firstFormatQueueIsKept()
{
    const QString file = freshFile();
    // Works on a copy, because opening the store rewrites it in the current format.
    QVERIFY(QFile::copy(QStringLiteral(OSTREL_LOCAL_STORE_FIXTURES "/queue_v1.store"), file));
    // QFile::copy takes the permissions along, and a read-only fixture would give a file the store
    // cannot write.
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
    const QString fixtureKey = QStringLiteral("tM3fvCV6VrY5hO9UHNd19psAGtMHN8vTlb9gn4atkOY=");
    const QString collection = QStringLiteral("users/uid-v1/passwords");
    const auto open = [&](std::shared_ptr<StoreGeneration> generation) {
        QString error;
        auto store = LocalStore::open(file, *SecretKey::fromKeychainText(fixtureKey), &error,
                                      {std::move(generation), {}});
        if (!store)
            qWarning("%s", qPrintable(error));
        return store;
    };
    // The bytes before the conversion, needed again at the end of the test.
    const QByteArray fixture = fileBytes(file);
    auto generation = std::make_shared<KeptGeneration>();
    {
        std::unique_ptr<LocalStore> store = open(generation);
        QVERIFY(store && !store->wasReset());
        // The first opening already reports a generation, and it is this number that later marks
        // the old bytes as outdated.
        QVERIFY(generation->known() > 0);
        const std::optional<QList<QueuedBatch>> batches = store->batches();
        QVERIFY(batches);
        QStringList queued;
        for (const QueuedBatch &batch : *batches) {
            QCOMPARE(batch.writes.size(), 1);
            // This queue carries no uid for its writes, so the converted batches have an empty
            // one.
            QCOMPARE(batch.uid, QString());
            const QueuedWrite &write = batch.writes.first();
            // One short text for a batch: its id, the last part of the path, and the site name, or
            // "-" for a write without data.
            queued << QStringLiteral("%1 %2=%3")
                          .arg(batch.batchId)
                          .arg(write.path.section('/', -1),
                               write.data ? write.data->value("siteName").toString() : "-");
        }
        // The ids start at 2 and are kept as they were, not counted anew from 1.
        QCOMPARE(queued, (QStringList{"2 b=-", "3 c=C", "4 d=D", "5 e=E"}));
        QCOMPARE(batches->at(1).writes.first().data->value("n"), QVariant(qint64(3)));
        QVERIFY(store->collection(collection).documents.isEmpty());
        QVERIFY(!store->collection(collection).resume);
        // Ids go on from the first format's.
        QCOMPARE(enqueue(*store, collection + "/f", std::nullopt), std::optional<qint64>(6));
    }
    std::unique_ptr<LocalStore> store = open(generation);
    QVERIFY(store && !store->wasReset());
    // Read from the converted file: the conversion was stored, and opening it a second time
    // neither repeats it nor loses a batch.
    QCOMPARE(batchIds(*store), (QList<qint64>{2, 3, 4, 5, 6}));
    store.reset();

    // The file of the first format put back once the current one has a generation: older.
    QVERIFY(writeBytes(file, fixture));
    // The same bytes were accepted and converted at the start of this test. Now the secure store
    // knows a generation, so they count as an older copy, and the queue they hold is not brought
    // back.
    store = open(generation);
    QVERIFY(store && store->wasReset());
    QCOMPARE(batchIds(*store), QList<qint64>{});
    QCOMPARE(movedAside(file, "older").size(), 1);
}

void TestLocalStore::storeThatCannotBeMadeFails_data()
{
    QTest::addColumn<QString>("file");

    QFile plain(m_dir.filePath("a-plain-file"));
    // Opening for writing creates the file, which then stands where the first row's path needs a
    // folder.
    QVERIFY(plain.open(QIODevice::WriteOnly));
    QTest::newRow("folder is a file") << m_dir.filePath("a-plain-file/account.store");
    QVERIFY(QDir(m_dir.path()).mkpath("a-folder"));
    QTest::newRow("a folder where the file goes") << m_dir.filePath("a-folder");
}

void TestLocalStore::storeThatCannotBeMadeFails()
{
    QFETCH(QString, file);

    QString error;
    // No store is returned, and the error must name the path, so that the user can act on it, but
    // must not contain the key.
    QVERIFY(!LocalStore::open(file, theKey(), &error));
    QVERIFY2(error.contains(file), qPrintable(error));
    QVERIFY(!error.contains(keyText()));
}

// The name is the uid's UTF-8 bytes in hex: X is 58, y is 79, and "../.." becomes 2e2e2f2e2e.
// Slashes, drive letters and dots thus cannot lead out of the folder, and uids that differ only in
// case get different files even where the file system ignores case.
void TestLocalStore::fileForKeepsEveryUidInTheFolder_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QString>("name"); // empty: refused

    QTest::newRow("Firebase uid") << "Xy3pQ9"
                                  << "account-587933705139.store";
    QTest::newRow("another case, another file") << "xy3pQ9"
                                                << "account-787933705139.store";
    QTest::newRow("parent folder") << "../.."
                                   << "account-2e2e2f2e2e.store";
    QTest::newRow("separators and a drive") << "C:\\a/b"
                                            << "account-433a5c612f62.store";
    QTest::newRow("non-ASCII") << "ü"
                               << "account-c3bc.store";
    // Hex doubles the length, so a long uid is named by its SHA-256 instead, 64 digits however
    // long it is. The different prefix keeps such names apart from the plain ones.
    QTest::newRow("33 bytes are hashed")
        << QString(33, 'a')
        << "account-sha256-852785c805c77e71a22340a54e9d95933ed49121e7d2bf3c2d358854bc1359ea.store";
    QTest::newRow("empty") << ""
                           << "";
}

void TestLocalStore::fileForKeepsEveryUidInTheFolder()
{
    QFETCH(QString, uid);
    QFETCH(QString, name);

    const QString folder = m_dir.path();
    const QString file = LocalStore::fileFor(folder, uid);
    // An empty uid has no file; a name made from nothing would be shared by whoever has no uid.
    if (name.isEmpty()) {
        QVERIFY(file.isEmpty());
        return;
    }
    QCOMPARE(file, QDir(folder).filePath(name));
    // Without a folder the answer is empty too, not a path relative to wherever the program runs.
    QVERIFY(LocalStore::fileFor(QString(), uid).isEmpty());
}

void TestLocalStore::killedAtAnyInstantLosesNothingAcknowledged()
{
#ifndef Q_OS_LINUX
    QSKIP("kills its child with SIGKILL: Linux only");
#else
    const QString file = freshFile();
    // What the children have acknowledged so far, kept across the rounds because they all work on
    // one file.
    CrashState said;
    // Seeded afresh on each run, so the kills land at different instants each time.
    QRandomGenerator random(QRandomGenerator::global()->generate());

    for (int round = 0; round < CrashRounds; ++round) {
        // Round 2 starts at step 2000000, so a write found in the store belongs to one round only.
        const qint64 first = qint64(round) * 1000000;
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Runs this same program again; `main` sees the flag and goes to `runCrashChild` in place
        // of the tests.
        child.start(QCoreApplication::applicationFilePath(),
                    {"--crash-child", file, QString::number(first)});
        QVERIFY(child.waitForStarted());
        child.write((keyText() + '\n').toLatin1());
        // Waits for the child's first line, so that the time until the kill is spent on changes
        // and not on starting up.
        QVERIFY(child.waitForReadyRead(30000));
        // Between 20 and 299 milliseconds; the upper bound is exclusive.
        QThread::msleep(random.bounded(20, 300));
        // SIGKILL cannot be caught: no destructor runs, the store is not closed, and the log stays
        // as it was at that instant.
        child.kill();
        QVERIFY(child.waitForFinished(30000));
        // An ordinary exit would mean the child had stopped by itself, after a failure or at the
        // end of its loop.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
        QCOMPARE(lines.first(), QByteArray("opened"));
        // After an R, `nextStep` goes on to the enqueue of the following step, which here is
        // `first`.
        CrashStep last{'R', first - 1}; // so that the next is the enqueue of `first`
        // The last element is empty or a line cut by the kill.
        for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
            const QList<QByteArray> words = lines[i].split(' ');
            const CrashStep step{words[0].at(0), words[1].toLongLong()};
            const CrashStep expected = nextStep(last);
            // Checks the child's report against the model, so a mistake in `nextStep` shows here
            // and not as a supposed loss of data.
            QVERIFY2(step.kind == expected.kind && step.k == expected.k, lines[i].constData());
            // Lines for R and U have no third word; `value` then gives an empty one, which reads
            // as 0 and is not used.
            const qint64 batchId = words.value(2).toLongLong();
            if (step.kind == 'D')
                QCOMPARE(batchId, said.queue.firstKey());
            said = after(said, step, batchId);
            last = step;
        }
        // "opened" and the remainder after the last line break make two elements, so a third means
        // at least one whole change was said.
        QVERIFY2(lines.size() > 2, "the child said no change before it was killed");

        // Opened by the parent after the kill, which makes SQLite recover from the log. The store
        // is local to the round, so it is closed again before the next child opens the file.
        std::unique_ptr<LocalStore> store = openStore(file);
        QVERIFY(store);
        QVERIFY(!store->wasReset());
        // Built only from what the file holds, then compared with what the child said.
        CrashState stored;
        const std::optional<QList<QueuedBatch>> batches = store->batches();
        QVERIFY(batches);
        for (const QueuedBatch &batch : *batches) {
            QCOMPARE(batch.writes.size(), 1);
            const QueuedWrite &write = batch.writes.first();
            // The step is read from the path, and path and data are then checked against what that
            // step must have written, so a torn or mixed write is found as well.
            const qint64 k = write.path.mid(write.path.lastIndexOf('w') + 1).toLongLong();
            QCOMPARE(write.path, crashWritePath(k));
            QVERIFY(write.data && ValueTrees::same(*write.data, crashWriteData(k)));
            stored.queue.insert(batch.batchId, k);
        }
        const CachedCollection collection = store->collection(CrashCollection);
        for (const CachedDocument &document : collection.documents)
            stored.documents.insert(document.path, document);
        if (collection.resume)
            stored.resumeToken = collection.resume->resumeToken;

        // As said, or with the one step after it committed but not yet said.
        if (!sameState(stored, said)) {
            // The child commits first and speaks afterwards, so a kill between the two leaves one
            // step more in the store than was said. Two steps more, or one less, is a failure.
            const CrashStep next = nextStep(last);
            qint64 batchId = 0;
            // The id of an unsaid enqueue is known only from the store, where it must be the
            // newest. An unsaid dequeue must have taken the oldest batch that was said.
            if (next.kind == 'E' && !stored.queue.isEmpty())
                batchId = stored.queue.lastKey();
            else if (next.kind == 'D' && !said.queue.isEmpty())
                batchId = said.queue.firstKey();
            // As that id was taken from the store itself, it still has to be shown to be new:
            // above the ids acknowledged before.
            if (next.kind == 'E')
                QVERIFY(said.queue.isEmpty() || batchId > said.queue.lastKey());
            QVERIFY2(sameState(stored, after(said, next, batchId)),
                     qPrintable(QStringLiteral("round %1, after %2 %3: %4 queued, %5 documents")
                                    .arg(round)
                                    .arg(QLatin1Char(last.kind))
                                    .arg(last.k)
                                    .arg(stored.queue.size())
                                    .arg(stored.documents.size())));
            // The unsaid step did happen, so the next round, whose child reads its queue from the
            // file, has to start from the stored state.
            said = stored;
        }
    }
#endif
}

// Written out because the program has two roles. The child's has to be settled before Qt Test sees
// the arguments, as it would reject the unknown flag.
int main(int argc, char **argv)
{
    // Program, flag, file and first step make four.
    if (argc == 4 && qstrcmp(argv[1], "--crash-child") == 0)
        return runCrashChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestLocalStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_local_store.moc"

// The sealed local store of one account, on the disk: opening a store of N documents (every row
// authenticated) and reading its collection, replacing a collection of N, updating one document
// of it, and one queued write with its removal. A program of its own: it needs neither the
// emulators nor the client.
//
//   ostrel_local_store_bench [--documents 10000] [--runs 9] [--writes 200] [--folder DIR]
//                            [--json FILE]
//
// Figures are medians in milliseconds (with p90 for the queue). Each change is one transaction
// synced to the disk, so --folder (default: a new folder in the system's temporary folder) should
// be on the disk the program will use. Run it on a Release build; the figures are a record, not
// a test.

#include "bench_statistics.h"
#include "firebase/firestore/local_store.h"
#include "models/password_entry.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace Benchmarks;

namespace {

const QString Collection = QStringLiteral("users/bench-uid/passwords");

[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "local store bench: %s\n", qPrintable(why));
    std::exit(1);
}

// A vault entry as the service sends it: nine texts and a flag.
CachedDocument document(int i, int version)
{
    const QString id = QString::number(1700000000000LL + i);
    const PasswordEntry entry(
        id, "site " + id, "https://" + id + ".example", "user@example.com", "+1 555 0100", "nick",
        QStringLiteral("pw-%1-v%2").arg(id).arg(version), false, "notes for " + id);
    return {Collection + '/' + id, entry.toMap(), FirestoreTimestamp{1700000000 + version, i}};
}

QList<CachedDocument> documents(int count, int version)
{
    QList<CachedDocument> result;
    result.reserve(count);
    for (int i = 0; i < count; ++i)
        result << document(i, version);
    return result;
}

double msSince(const QElapsedTimer &clock)
{
    return clock.nsecsElapsed() / 1e6;
}

std::unique_ptr<LocalStore> openStore(const QString &file, const QString &keyText)
{
    QString error;
    std::unique_ptr<LocalStore> store =
        LocalStore::open(file, *SecretKey::fromKeychainText(keyText), &error);
    if (!store)
        fail(error);
    if (store->wasReset())
        fail("the store was found damaged: " + store->lastError());
    return store;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("The sealed local store on the disk");
    parser.addHelpOption();
    const QCommandLineOption documentCount("documents", "Documents in the collection.", "n",
                                           "10000");
    const QCommandLineOption runs("runs", "Runs of opening, reading and replacing.", "n", "9");
    const QCommandLineOption writes("writes", "Queued writes timed.", "n", "200");
    const QCommandLineOption folder("folder", "Where the store goes.", "dir");
    const QCommandLineOption json("json", "Write the results to this file.", "file");
    parser.addOptions({documentCount, runs, writes, folder, json});
    parser.process(app);
    const int size = std::max(1, parser.value(documentCount).toInt());
    const int runCount = std::max(1, parser.value(runs).toInt());
    const int writeCount = std::max(1, parser.value(writes).toInt());

    QTemporaryDir temporary(parser.isSet(folder)
                                ? QDir(parser.value(folder)).filePath("local-store-XXXXXX")
                                : QDir::temp().filePath("local-store-XXXXXX"));
    if (!temporary.isValid())
        fail("cannot make a folder for the store");
    const QString file = temporary.filePath("account.store");
    const QString keyText = SecretKey::generate().toKeychainText();

    QList<double> replaceMs, updateMs, openMs, readMs, enqueueMs, dequeueMs;
    {
        std::unique_ptr<LocalStore> store = openStore(file, keyText);
        // Every run replaces all N with new versions, as a full re-listen would.
        for (int run = 0; run <= runCount; ++run) {
            const QList<CachedDocument> next = documents(size, run);
            QElapsedTimer clock;
            clock.start();
            if (!store->replaceCollection(Collection, next, {"token", {1700000000 + run, 0}}))
                fail("replaceCollection failed: " + store->lastError());
            if (run > 0) // the first fills the file
                replaceMs << msSince(clock);
        }
        // One entry saved: one document changed in the collection of N.
        for (int run = 0; run < runCount; ++run) {
            const QList<CachedDocument> changed = {document(run % size, runCount + 1 + run)};
            QElapsedTimer clock;
            clock.start();
            if (!store->updateCollection(Collection, changed, {}, {"token", {1700001000 + run, 0}}))
                fail("updateCollection failed: " + store->lastError());
            updateMs << msSince(clock);
        }
    }
    for (int run = 0; run < runCount; ++run) {
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<LocalStore> store = openStore(file, keyText);
        openMs << msSince(clock);
        clock.start();
        const CachedCollection collection = store->collection(Collection);
        readMs << msSince(clock);
        if (collection.documents.size() != size)
            fail(QStringLiteral("read %1 documents, not %2")
                     .arg(collection.documents.size())
                     .arg(size));
    }
    {
        std::unique_ptr<LocalStore> store = openStore(file, keyText);
        QList<qint64> ids;
        for (int i = 0; i < writeCount; ++i) {
            const CachedDocument write = document(i, -1);
            QElapsedTimer clock;
            clock.start();
            const std::optional<qint64> id =
                store->addBatch(QStringLiteral("bench"), {{write.path, write.data, {}}});
            enqueueMs << msSince(clock);
            if (!id)
                fail("enqueue failed: " + store->lastError());
            ids << *id;
        }
        for (qint64 id : std::as_const(ids)) {
            QElapsedTimer clock;
            clock.start();
            if (!store->removeBatch(id))
                fail("dequeue failed: " + store->lastError());
            dequeueMs << msSince(clock);
        }
    }
    const qint64 fileBytes = QFileInfo(file).size();

    std::printf("local store, %d documents (%.1f MB on disk), %d runs, %d queued writes\n", size,
                fileBytes / 1e6, runCount, writeCount);
    std::printf("  open (every row authenticated)   %9.1f ms\n", median(openMs));
    std::printf("  read the collection              %9.1f ms\n", median(readMs));
    std::printf("  replace the collection           %9.1f ms\n", median(replaceMs));
    std::printf("  update one document of it        %9.2f ms\n", median(updateMs));
    std::printf("  enqueue one write                %9.2f ms (p90 %.2f ms)\n", median(enqueueMs),
                percentile(enqueueMs, 90));
    std::printf("  dequeue one write                %9.2f ms (p90 %.2f ms)\n", median(dequeueMs),
                percentile(dequeueMs, 90));
    std::fflush(stdout);

    if (parser.isSet(json)) {
        QFile out(parser.value(json));
        const QJsonObject results{
            {"date", QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
            {"os", QSysInfo::prettyProductName()},
            {"documents", size},
            {"fileBytes", fileBytes},
            {"openMs", toJson(openMs)},
            {"readMs", toJson(readMs)},
            {"replaceMs", toJson(replaceMs)},
            {"updateMs", toJson(updateMs)},
            {"enqueueMs", toJson(enqueueMs)},
            {"dequeueMs", toJson(dequeueMs)},
        };
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            out.write(QJsonDocument(results).toJson()) < 0)
            fail("cannot write " + out.fileName());
    }
    return 0;
}

// 1. Initial snapshot: ours and the JavaScript SDK's alternate, each on a fresh client.

#include "bench_support.h"
#include "services/database_service.h"

#include <QElapsedTimer>
#include <cstdio>
#include <optional>

namespace Benchmarks {
namespace {

// Ours: a fresh client, from PasswordsStream::listen() to the first list of `size` records.
double ourFirstSnapshot(Bench &bench, int size)
{
    // The restart comes before the service is made, so each call times a new service and a new
    // stream and carries nothing over from the call before.
    bench.restartApp();
    const DatabaseService service;
    std::unique_ptr<PasswordsStream> stream = service.getPasswordsStream();
    // Doubles as the flag that the first list has come: it stays empty until then, and the wait
    // below ends once it holds a value.
    std::optional<double> ms;
    // No list can have -1 entries, so a count that was not set cannot pass the size check.
    qsizetype count = -1;
    QElapsedTimer clock;
    // Connected ahead of listen(), so a list delivered during that call is not missed.
    QObject::connect(stream.get(), &PasswordsStream::entries,
                     [&](const QList<PasswordEntry> &entries) {
                         // Later lists are ignored; without this test a second one would overwrite
                         // the time and the count of the first.
                         if (!ms) {
                             ms = clock.nsecsElapsed() / 1e6;
                             count = entries.size();
                         }
                     });
    QObject::connect(stream.get(), &PasswordsStream::error,
                     [](const QString &message) { fail("our stream failed: " + message); });
    // Started last, so making the service, the stream and the connections is left out of the
    // figure.
    clock.start();
    stream->listen();
    waitUntil([&] { return ms.has_value(); }, "our first snapshot");
    // A first list that is short would give a flattering time for less work, so it ends the bench
    // instead of being counted.
    if (count != size)
        fail(QStringLiteral("our first snapshot held %1 entries, not %2").arg(count).arg(size));
    return *ms;
}

// Nothing is clocked here: the time is the one the peer reports in its answer, so the cost of
// passing the request to it is not added on this side. An answer without a count reads as 0 and
// fails for any size above 0.
double jsFirstSnapshot(Bench &bench, const QString &collection, int size)
{
    const QJsonValue result = peerCall(bench.peer(), {{"op", "firstSnapshot"},
                                                      {"collection", collection},
                                                      {"email", bench.email()},
                                                      {"password", AccountPassword}});
    if (result["count"].toInt() != size)
        fail(QStringLiteral("the JavaScript SDK's first snapshot held %1 entries, not %2")
                 .arg(result["count"].toInt())
                 .arg(size));
    return result["ms"].toDouble();
}

} // namespace

QJsonObject benchInitialSnapshot(Bench &bench, const QList<int> &sizes, int runs,
                                 QList<QStringList> &table)
{
    QJsonArray results;
    for (int size : sizes) {
        bench.restartApp();
        const QString collection = bench.newAccount(QStringLiteral("initial%1").arg(size));
        std::fprintf(stderr, "initial snapshot: seeding %d entries...\n", size);
        // The index makes the ids distinct and rising: entry 0 gets 1700000000000 and entry 999
        // gets 1700000000999.
        bench.seed(collection, size,
                   [](int i) { return benchEntry(QString::number(1700000000000LL + i)); });
        // One of each first, not counted: the emulator's own first query of the collection.
        ourFirstSnapshot(bench, size);
        jsFirstSnapshot(bench, collection, size);
        Series s;
        for (int run = 0; run < runs; ++run) {
            // Alternating which goes first evens out the emulator's drift.
            if (run % 2 == 0) {
                // With 9 runs, ours goes first in runs 0, 2, 4, 6 and 8 and the SDK in the other
                // four.
                s.ours << ourFirstSnapshot(bench, size);
                s.js << jsFirstSnapshot(bench, collection, size);
            } else {
                s.js << jsFirstSnapshot(bench, collection, size);
                s.ours << ourFirstSnapshot(bench, size);
            }
            std::fprintf(stderr, "  %d entries, run %d: ours %.1f ms, JS %.1f ms\n", size, run + 1,
                         s.ours.last(), s.js.last());
        }
        const double ours = median(s.ours), js = median(s.js);
        // A JS median of 0 gives a ratio of 0 instead of a division by zero. For ours 120 ms and
        // JS 300 ms the ratio is 0.4, and the target is met because 120 is at most 150.
        results.append(QJsonObject{{"entries", size},
                                   {"runs", runs},
                                   {"oursMs", toJson(s.ours)},
                                   {"jsMs", toJson(s.js)},
                                   {"oursMedianMs", ours},
                                   {"jsMedianMs", js},
                                   {"ratio", js > 0 ? ours / js : 0},
                                   {"target", "ours <= 0.5 x JS"},
                                   {"met", ours <= 0.5 * js}});
        // The cells follow the header main() prints for this table: bench, ours, JS, raw, ratio,
        // target. This bench has no raw figure, hence the dash.
        table.append({QStringLiteral("initial snapshot, %1 entries").arg(size),
                      QString::number(ours, 'f', 1), QString::number(js, 'f', 1), "-",
                      QString::number(js > 0 ? ours / js : 0, 'f', 2) + " of JS",
                      ours <= 0.5 * js ? "met (<= 0.5)" : "missed (<= 0.5)"});
    }
    return QJsonObject{{"sizes", results}};
}

} // namespace Benchmarks

// 3. Search keystrokes: a vault of N entries on the home screen's state, its first result in
// hand; then search texts typed one after the other. The stable figure comes from a child of
// this program run under callgrind (`--callgrind EMAIL`).

#include "bench_support.h"
#include "core/text.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore/firestore.h"
#include "screens/home_screen_state.h"
#include "session/vault_session.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <optional>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define OSTREL_HAS_CALLGRIND 1
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#define OSTREL_HAS_CALLGRIND 0
#endif

namespace Benchmarks {
namespace {

// Search texts as typed: a word letter by letter and back, texts matching many entries and
// none, `count` changes in all, each differing from the one before.
QStringList keystrokes(int count)
{
    static const QStringList cycle = {"g",    "gi",   "git", "gith", "githu", "github", "githu",
                                      "gith", "git",  "gi",  "g",    "",      "b",      "ba",
                                      "ban",  "bank", "ban", "ba",   "b",     "",       "z",
                                      "zq",   "zqx",  "zq",  "z",    "",      "e",      ""};
    QStringList texts;
    for (int i = 0; i < count; ++i)
        texts << cycle[i % cycle.size()];
    return texts;
}

// The rows a search should list, worked out the slow way.
qsizetype expectedMatches(const QList<PasswordEntry> &entries, const QString &text)
{
    return std::count_if(entries.cbegin(), entries.cend(), [&](const PasswordEntry &entry) {
        for (const QString &field : {entry.siteName(), Text::hostOf(entry.siteAddress()),
                                     entry.email(), entry.nickName()}) {
            if (field.toLower().contains(text))
                return true;
        }
        return false;
    });
}

// Types `texts` into the state's search, one after the other; the milliseconds from each change
// to the list model updated for it, with whatever the change left for the event loop done.
QList<double> typeSearches(HomeScreenState &state, const QStringList &texts,
                           const QList<PasswordEntry> *checkAgainst)
{
    QList<double> times;
    times.reserve(texts.size());
    QElapsedTimer clock;
    for (const QString &text : texts) {
        clock.start();
        state.setSearchText(text);
        QCoreApplication::processEvents();
        times << clock.nsecsElapsed() / 1e6;
        if (checkAgainst && state.entries()->rowCount() != expectedMatches(*checkAgainst, text))
            fail(QStringLiteral("the search \"%1\" listed %2 entries, not %3")
                     .arg(text)
                     .arg(state.entries()->rowCount())
                     .arg(expectedMatches(*checkAgainst, text)));
    }
    return times;
}

// Waits for the first health report of the state's result (worked out off this thread, so
// keystrokes are timed without it in the background); the milliseconds it took.
double awaitHealth(HomeScreenState &state)
{
    QElapsedTimer clock;
    clock.start();
    bool known = !state.session()->health().byId.isEmpty();
    const QMetaObject::Connection connection =
        QObject::connect(state.session(), &VaultSession::healthChanged, [&] { known = true; });
    waitUntil([&] { return known; }, "the vault's health");
    QObject::disconnect(connection);
    return clock.nsecsElapsed() / 1e6;
}

} // namespace

QJsonObject benchSearch(Bench &bench, int size, int count, int callgrindCount,
                        QList<QStringList> &table)
{
    bench.newNamedVault(QStringLiteral("search"), size);
    QList<PasswordEntry> entries;
    for (int i = 0; i < size; ++i)
        entries << namedEntry(i);

    Firestore *firestore = FirebaseApp::instance()->firestore();
    QList<double> times;
    int newTargets = 0;
    double healthMs = 0;
    {
        VaultSession session;
        HomeScreenState state(&session);
        state.redraw();
        awaitFirstResult(state, size);
        healthMs = awaitHealth(state);
        std::fprintf(stderr, "  health of %d entries known %.1f ms after the first result\n", size,
                     healthMs);
        // A few first, not counted: allocations and caches settle.
        typeSearches(state, keystrokes(std::min(count, 28)), &entries);
        const int targetsBefore = firestore->serverTargetsAdded();
        times = typeSearches(state, keystrokes(count), &entries);
        newTargets = firestore->serverTargetsAdded() - targetsBefore;
    }
    const double med = median(times), p90 = percentile(times, 90);
    std::fprintf(
        stderr, "  %d keystrokes: median %.2f ms, p90 %.2f ms, max %.2f ms, %d new targets\n",
        int(times.size()), med, p90, *std::max_element(times.begin(), times.end()), newTargets);

    // The stable figure: instructions for a fixed sequence of keystrokes, under callgrind.
    std::optional<double> instructions;
    QString callgrindNote;
    const QString valgrind = QStandardPaths::findExecutable("valgrind");
    if (callgrindCount <= 0)
        callgrindNote = "not run";
    else if (!OSTREL_HAS_CALLGRIND || valgrind.isEmpty())
        callgrindNote = "valgrind not installed";
    else {
        QTemporaryDir dir;
        const QString out = dir.filePath("callgrind.out");
        std::fprintf(stderr, "  %d keystrokes under callgrind...\n", callgrindCount);
        runChild(
            {valgrind, "--tool=callgrind", "--instr-atstart=no", "--callgrind-out-file=" + out},
            {"--callgrind", bench.email(), "--search-entries", QString::number(size),
             "--callgrind-keystrokes", QString::number(callgrindCount)},
            "callgrind");
        QFile file(out);
        if (!file.open(QIODevice::ReadOnly))
            fail("callgrind left no output");
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.startsWith("totals:") || line.startsWith("summary:"))
                instructions = line.mid(line.indexOf(':') + 1).trimmed().toDouble();
        }
        if (!instructions)
            fail("callgrind's output holds no total");
        callgrindNote = QStringLiteral("%1 M instr/keystroke")
                            .arg(*instructions / callgrindCount / 1e6, 0, 'f', 2);
    }

    const bool met = newTargets == 0 && p90 <= 5;
    table.append({QStringLiteral("search keystroke, %1 entries").arg(size),
                  QString::number(med, 'f', 2) + " ms",
                  QStringLiteral("p90 %1 ms, %2 new targets, %3")
                      .arg(p90, 0, 'f', 2)
                      .arg(newTargets)
                      .arg(callgrindNote),
                  met ? "met (0 targets, p90 <= 5 ms)" : "missed (0 targets, p90 <= 5 ms)"});
    QJsonObject result{{"entries", size},
                       {"keystrokes", int(times.size())},
                       {"ms", toJson(times)},
                       {"medianMs", med},
                       {"p90Ms", p90},
                       {"newServerTargets", newTargets},
                       {"healthAfterFirstResultMs", healthMs},
                       {"target", "0 new server targets, p90 <= 5 ms"},
                       {"met", met}};
    if (instructions) {
        result.insert("callgrindKeystrokes", callgrindCount);
        result.insert("callgrindInstructions", *instructions);
        result.insert("callgrindInstructionsPerKeystroke", *instructions / callgrindCount);
    }
    return result;
}

// The child run under callgrind: only the keystrokes are counted.
int callgrindChild(const FirebaseOptions &options, const QString &email, int size, int count)
{
    startSignedIn(options, email);
    {
        VaultSession session;
        HomeScreenState state(&session);
        state.redraw();
        awaitFirstResult(state, size);
        awaitHealth(state);
        typeSearches(state, keystrokes(std::min(count, 28)), nullptr);
        const QStringList texts = keystrokes(count);
        CALLGRIND_START_INSTRUMENTATION;
        typeSearches(state, texts, nullptr);
        CALLGRIND_STOP_INSTRUMENTATION;
    }
    endSignedIn();
    std::printf("done\n");
    return 0;
}

} // namespace Benchmarks

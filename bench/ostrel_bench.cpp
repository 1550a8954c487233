// Vault benchmarks against the emulators this build points at, beside the official Firebase
// JavaScript SDK in Node on the same emulator and in the same run. Run by scripts/bench.sh;
// see bench/README.md for what each figure means.
//
//   ostrel_bench [--only initial|write|search|startup|memory|unlock|import]
//                [--sizes 1000,10000] [--runs 9] [--writes 30] [--search-entries 10000]
//                [--keystrokes 280] [--callgrind-keystrokes 56] [--startup-runs 15]
//                [--memory-sizes 0,1000,10000] [--memory-runs 3] [--unlock-sizes 1000,10000]
//                [--import-rows 10000] [--json FILE]
//
// The search bench's stable figure, each memory figure and the unlock figures come from a child
// process of this program: `--callgrind EMAIL` (run under valgrind --tool=callgrind
// --instr-atstart=no), `--memory-child EMAIL` and `--unlock-child EMAIL` (windows; they need a
// display).
//
// Each bench is in a file of its own (initial_snapshot_bench.cpp, write_to_second_bench.cpp,
// search_keystroke_bench.cpp, startup_bench.cpp, memory_bench.cpp, unlock_bench.cpp,
// import_bench.cpp); what they share is in bench_support.h. This file reads the options and runs
// them.

#include "bench_support.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDateTime>
#include <QGuiApplication>
#include <cstdio>
#include <memory>

using namespace Benchmarks;

// One program in two roles. With a child option it does that single job and returns its exit code;
// otherwise it starts the JavaScript peer, runs the selected benches in a fixed order on one
// shared Bench, prints the tables and, if asked, writes the JSON.
int main(int argc, char **argv)
{
    // Only the memory child draws: the rest runs without a display.
    bool drawing = false;
    // Scanned by hand because the kind of application object must be settled before the parser
    // runs, and the parser is given that object. The comparison is exact, so the option and its
    // email have to be separate arguments.
    for (int i = 1; i < argc; ++i)
        drawing = drawing || qstrcmp(argv[i], "--memory-child") == 0 ||
                  qstrcmp(argv[i], "--unlock-child") == 0;
    // Both window children, memory and unlock, get a QGuiApplication; every other use gets the
    // plain core application, which needs no display.
    std::unique_ptr<QCoreApplication> app = drawing
                                                ? std::make_unique<QGuiApplication>(argc, argv)
                                                : std::make_unique<QCoreApplication>(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Vault benchmarks beside the Firebase JavaScript SDK");
    parser.addHelpOption();
    const QCommandLineOption only(
        "only", "Run one bench: initial, write, search, startup, memory, unlock or import.",
        "bench");
    const QCommandLineOption sizes("sizes", "Entries for the initial snapshot.", "n,n",
                                   "1000,10000");
    const QCommandLineOption runs("runs", "Runs of each client per size.", "n", "9");
    const QCommandLineOption writes("writes", "Writes of each kind.", "n", "30");
    // Also read by the memory and unlock children as the number of entries in their vault: the
    // memory bench passes each of its sizes to its child through this option.
    const QCommandLineOption searchEntries("search-entries", "Entries for the search bench.", "n",
                                           "10000");
    const QCommandLineOption keystrokeCount("keystrokes", "Search changes timed.", "n", "280");
    const QCommandLineOption callgrindCount(
        "callgrind-keystrokes", "Search changes counted under callgrind (0: none).", "n", "56");
    const QCommandLineOption startupRuns("startup-runs", "Launches of the program.", "n", "15");
    const QCommandLineOption memorySizes("memory-sizes", "Entries for the memory bench.", "n,n",
                                         "0,1000,10000");
    const QCommandLineOption memoryRuns("memory-runs", "Processes per size.", "n", "3");
    const QCommandLineOption unlockSizes("unlock-sizes", "Entries for the unlock bench.", "n,n",
                                         "1000,10000");
    const QCommandLineOption importRows("import-rows", "Rows of the imported file.", "n", "10000");
    const QCommandLineOption json("json", "Write the results to this file.", "file");
    const QCommandLineOption callgrind(
        "callgrind",
        "Child: type the searches into the vault of this account, counted by callgrind "
        "(valgrind --tool=callgrind --instr-atstart=no).",
        "email");
    const QCommandLineOption memoryChildOption(
        "memory-child", "Child: show this account's vault, print its resident memory.", "email");
    const QCommandLineOption unlockChildOption(
        "unlock-child", "Child: unlock this account's vault again and again, print the times.",
        "email");
    parser.addOptions({only, sizes, runs, writes, searchEntries, keystrokeCount, callgrindCount,
                       startupRuns, memorySizes, memoryRuns, unlockSizes, importRows, json,
                       callgrind, memoryChildOption, unlockChildOption});
    // Ends the program itself on --help or an unknown option, so the code below sees well-formed
    // options, though their values are still unchecked text.
    parser.process(*app);

    const FirebaseOptions options = FirebaseOptions::buildDefaults();
    // Stands ahead of the child modes as well as the benches, because the benches make accounts
    // and fill them with entries, which must not happen in a real project.
    if (!options.usesEmulators())
        fail("this build talks to a real Firebase project; the benches run on the emulators");
    // The search needs at least one entry, while the two window children below read the same
    // option with a minimum of 0: an empty vault is one of the default memory sizes.
    const int searchSize = atLeast(parser, searchEntries, 1);
    if (parser.isSet(callgrind))
        return callgrindChild(options, parser.value(callgrind), searchSize,
                              atLeast(parser, callgrindCount, 1));
    if (parser.isSet(memoryChildOption))
        return memoryChild(options, parser.value(memoryChildOption),
                           atLeast(parser, searchEntries, 0));
    // The last argument comes from --runs, which also sets the runs of the initial snapshot and
    // unlock benches.
    if (parser.isSet(unlockChildOption))
        return unlockChild(options, parser.value(unlockChildOption),
                           atLeast(parser, searchEntries, 0), atLeast(parser, runs, 1));

    const QString which = parser.value(only);
    const QStringList benches = {"initial", "write",  "search", "startup",
                                 "memory",  "unlock", "import"};
    // Checked before the peer is started. A misspelt name would otherwise select nothing and end
    // as a successful run without figures.
    if (!which.isEmpty() && !benches.contains(which))
        fail("--only takes one of " + benches.join(", "));
    // An empty --only selects every bench.
    auto selected = [&](const char *name) { return which.isEmpty() || which == name; };

    // The paths of Node and of the peer script are fixed when the program is built. The peer is
    // declared before the Bench that is given it, so it is destroyed after it.
    FirebasePeer peer{QStringLiteral(OSTREL_NODE_EXECUTABLE), QStringLiteral(OSTREL_FIREBASE_PEER)};
    const FirebasePeer::Answer started = peer.start(options);
    if (!started.ok)
        fail("the JavaScript SDK did not start (npm ci?): " + started.shown());
    const QString sdk = peerCall(peer, {{"op", "version"}}).toString();

    Bench bench(options, peer);
    // Two tables because the columns differ: the first sets our times beside the SDK's in six
    // columns, the second has four columns for figures with no JavaScript counterpart.
    QList<QStringList> table, ownTable;
    // These four keys are written in every run; a bench that was not selected leaves no key of its
    // own, so a reader of the JSON must allow for missing ones.
    QJsonObject results{{"date", QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
                        {"machine", machine()},
                        {"build", QStringLiteral(OSTREL_BUILD_TYPE)},
                        {"jsSdk", sdk}};
    if (selected("initial"))
        results.insert("initialSnapshot", benchInitialSnapshot(bench, intList(parser, sizes),
                                                               atLeast(parser, runs, 1), table));
    if (selected("write"))
        results.insert("writeToSecondClient",
                       benchWriteToSecond(bench, peer, options, atLeast(parser, writes, 1), table));
    // The callgrind count is passed on without a minimum, since 0 is a valid choice that means
    // none; text that is not a number also turns into 0.
    if (selected("search"))
        results.insert("searchKeystroke",
                       benchSearch(bench, searchSize, atLeast(parser, keystrokeCount, 1),
                                   parser.value(callgrindCount).toInt(), ownTable));
    if (selected("startup"))
        results.insert("startup", benchStartup(atLeast(parser, startupRuns, 1), ownTable));
    if (selected("memory"))
        results.insert("memory", benchMemory(bench, intList(parser, memorySizes),
                                             atLeast(parser, memoryRuns, 1), ownTable));
    if (selected("unlock"))
        results.insert("unlock", benchUnlock(bench, intList(parser, unlockSizes),
                                             atLeast(parser, runs, 1), ownTable));
    if (selected("import"))
        results.insert("import", benchImport(bench, atLeast(parser, importRows, 1), ownTable));

    // The header order must match the cells the benches append: a cell added in a bench needs a
    // column here.
    printTable({"bench", "ours ms", "JS ms", "raw ms", "ratio", "target"}, table);
    // The blank line separates two filled tables; with --only memory, for instance, the first is
    // empty and no line is printed.
    if (!table.isEmpty() && !ownTable.isEmpty())
        std::printf("\n");
    printTable({"bench", "median", "more", "target"}, ownTable);
    if (parser.isSet(json))
        writeResults(parser.value(json), results);
    // Called while the application object, the peer and the bench still exist, as they are
    // destroyed when main() returns.
    endSignedIn();
    return 0;
}

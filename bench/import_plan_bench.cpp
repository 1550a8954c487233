// Planning an import of a file of tiny rows just under the 50 MB limit, as the import sheet's
// worker does it: the time, and the process's peak resident memory against what it was before.
// One kind of file a run, so that each peak is its own. A program of its own: it needs neither
// the emulators nor a window.
//
//   ostrel_import_plan_bench [--kind csv|json] [--megabytes 50] [--json FILE]
//
// csv: a browser's CSV file of rows like "n123,,,p,", each its own entry; the first 100,000 are
// planned, the rest rejected past the cap. json: this vault's JSON export of items like
// {"siteName":"n123","password":"p"}, alike. Run it on a Release build; the figures are a
// record, not a test.

#include "resident_memory.h"
#include "services/vault_import.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// Writes rows made by `row` after `head` and before `tail` until the next chunk would pass
// `limit` bytes; the number of rows.
qint64 writeRows(QFile &file, const QByteArray &head, const QByteArray &tail, qint64 limit,
                 const std::function<QByteArray(qint64)> &row)
{
    file.write(head);
    qint64 rows = 0;
    for (;;) {
        QByteArray chunk;
        for (int k = 0; k < 10'000; ++k)
            chunk += row(rows + k);
        if (file.size() + chunk.size() + tail.size() > limit)
            break;
        file.write(chunk);
        rows += 10'000;
    }
    file.write(tail);
    return rows;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"kind", "csv or json.", "KIND", "csv"});
    parser.addOption({"megabytes", "Size of the file, at most 50.", "N", "50"});
    parser.addOption({"json", "Write the figures to this file.", "FILE"});
    parser.process(app);
    const QString kind = parser.value("kind");
    const qint64 limit =
        std::min(parser.value("megabytes").toLongLong() * 1024 * 1024, VaultImport::MaxFileBytes);
    if ((kind != "csv" && kind != "json") || limit <= 0) {
        std::fprintf(stderr, "import plan bench: --kind csv or json, --megabytes 1 to 50\n");
        return 1;
    }

    QTemporaryDir dir;
    QFile file(dir.filePath("tiny-rows." + kind));
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "import plan bench: cannot write the file\n");
        return 1;
    }
    const qint64 rows =
        kind == "csv"
            ? writeRows(file, "name,url,username,password,note\n", {}, limit,
                        [](qint64 i) { return "n" + QByteArray::number(i) + ",,,p,\n"; })
            : writeRows(file, "[", "{}]", limit, [](qint64 i) {
                  return R"({"siteName":"n)" + QByteArray::number(i) + R"(","password":"p"},)";
              });
    const qint64 bytes = file.size();
    file.close();

    const auto [rssBefore, peakBefore] = residentMemory();
    QElapsedTimer clock;
    clock.start();
    qint64 reports = 0;
    auto result = VaultImport::planFile(file.fileName(), {}, [&](qint64, qint64) {
        ++reports;
        return true;
    });
    const double ms = clock.nsecsElapsed() / 1e6;
    const auto [rss, peak] = residentMemory();
    const auto *plan = std::get_if<VaultImport::Plan>(&result);
    if (!plan) {
        std::fprintf(stderr, "import plan bench: refused: %s\n",
                     qPrintable(std::get<QString>(result)));
        return 1;
    }

    std::printf("Import plan, %s of %.1f MB, %lld rows (%lld entries, %d rejected), "
                "%lld progress reports:\n",
                qPrintable(kind), bytes / 1048576.0, qlonglong(rows),
                qlonglong(plan->entries.size()), plan->rejectedCount, qlonglong(reports));
    std::printf("  time:               %9.0f ms\n", ms);
    std::printf("  peak resident:      %9.1f MB (%.1f MB before planning)\n", peak, peakBefore);
    std::printf("  resident with plan: %9.1f MB (%.1f MB before)\n", rss, rssBefore);

    if (parser.isSet("json")) {
        QFile out(parser.value("json"));
        if (!out.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "import plan bench: cannot write %s\n",
                         qPrintable(parser.value("json")));
            return 1;
        }
        out.write(QJsonDocument(QJsonObject{
                                    {"date", QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
                                    {"machine", QSysInfo::prettyProductName()},
                                    {"kind", kind},
                                    {"bytes", bytes},
                                    {"rows", rows},
                                    {"entries", plan->entries.size()},
                                    {"rejected", plan->rejectedCount},
                                    {"ms", ms},
                                    {"peakBeforeMb", peakBefore},
                                    {"peakMb", peak},
                                    {"rssMb", rss},
                                })
                      .toJson());
    }
    return 0;
}

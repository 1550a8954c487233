// 6. Import: a browser's CSV file of N rows, from opening it (read, mapped, compared with the
// vault) until the service has every entry, through the import sheet's state as the person
// uses it. Counts the commits (batches of at most 500) and the process's peak resident memory.

#include "bench_support.h"
#include "resident_memory.h"
#include "screens/import_sheet_state.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

namespace Benchmarks {

QJsonObject benchImport(Bench &bench, int rows, QList<QStringList> &table)
{
    // The restart may bring back the user of an earlier bench; newAccount() signs that user out,
    // so the import goes into an empty vault.
    bench.restartApp();
    bench.newAccount(QStringLiteral("import"));

    QTemporaryDir dir;
    const QString path = dir.filePath("chrome.csv");
    {
        // The inner scope closes the file, and so flushes it, before the import opens it by path.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            fail("cannot write the import file");
        file.write("name,url,username,password,note\r\n");
        for (int i = 0; i < rows; ++i) {
            const PasswordEntry e = namedEntry(i);
            // The note is quoted because it holds a comma and quotes, which CSV doubles: row 0
            // reads back as notes for 1700000000000, "noted".
            file.write(QStringLiteral("%1,%2,%3,%4,\"%5, \"\"noted\"\"\"\r\n")
                           .arg(e.siteName(), e.siteAddress(), e.email(), e.password(),
                                e.additionalDetails())
                           .toUtf8());
        }
    }
    // Read after the file is written, so that making the test data is not counted as the import's
    // own memory.
    const auto [rssBefore, peakBefore] = residentMemory();

    QElapsedTimer clock;
    clock.start();
    ImportSheetState state;
    state.openPath(path);
    waitUntil([&] { return state.stage() != ImportSheetState::Stage::Reading; }, "the preview");
    // The vault is empty and each row has its own address, so a smaller count means that rows were
    // lost or refused.
    if (state.stage() != ImportSheetState::Stage::Preview || state.addCount() != rows)
        fail("the preview is not of every row: " + state.refusal());
    const double previewMs = clock.nsecsElapsed() / 1e6;
    state.importEntries();
    waitUntil([&] { return state.stage() == ImportSheetState::Stage::Done; }, "the import");
    // The clock is not restarted after the preview, so the total includes previewMs.
    const double totalMs = clock.nsecsElapsed() / 1e6;
    if (state.written() != rows)
        fail("not every entry was written: " + state.summary());
    const auto [rssAfter, peak] = residentMemory();

    // The last cell rounds up to whole batches of 500: 1000 rows allow 2 commits, 1001 allow 3.
    table.append({QStringLiteral("Import, %1 rows").arg(rows),
                  QStringLiteral("%1 ms").arg(totalMs, 0, 'f', 0),
                  QStringLiteral("preview %1 ms, %2 commits, peak RSS %3 MB (%4 MB before)")
                      .arg(previewMs, 0, 'f', 0)
                      .arg(state.batchesSent())
                      .arg(peak, 0, 'f', 1)
                      .arg(rssBefore, 0, 'f', 1),
                  QStringLiteral("commits <= %1").arg((rows + 499) / 500)});
    return {{"rows", rows},
            {"totalMs", totalMs},
            {"previewMs", previewMs},
            {"commits", state.batchesSent()},
            {"rssBeforeMb", rssBefore},
            {"peakRssMb", peak},
            {"rssAfterMb", rssAfter}};
}

} // namespace Benchmarks

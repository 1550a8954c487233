// 4. Start-up: the real program, from its launch to its first frame shown, beside the plain
// Qt Quick window (ostrel_floor_window) as the floor.

#include "bench_support.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <cstdio>
#include <optional>

namespace Benchmarks {
namespace {

// What a launch printed: the first frame, and the steps before it where the program says them.
struct Launch
{
    double firstFrame = 0;
    std::optional<double> mainEntered, windowMade;
};

// Launches `program` and reads its first-frame report (see src/app/first_frame_report.h).
Launch launchToFirstFrame(const QString &program)
{
    QProcess app;
    app.setProcessChannelMode(QProcess::SeparateChannels);
    app.setReadChannel(QProcess::StandardError);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const qint64 launched = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
    environment.insert("OSTREL_REPORT_FIRST_FRAME", QString::number(launched));
    app.setProcessEnvironment(environment);
    app.start(program, {});
    QByteArray err, line;
    QElapsedTimer clock;
    clock.start();
    while (line.isEmpty() && clock.elapsed() < TimeoutMs) {
        if (!app.waitForReadyRead(1000) && app.state() == QProcess::NotRunning)
            break;
        err += app.readAllStandardError();
        const qsizetype at = err.indexOf("ostrel: first frame ");
        const qsizetype end = at >= 0 ? err.indexOf('\n', at) : -1;
        if (end > at)
            line = err.mid(at, end - at);
    }
    app.terminate();
    if (!app.waitForFinished(5000)) {
        app.kill();
        app.waitForFinished(5000);
    }
    if (line.isEmpty())
        fail("the program showed no frame: " + QString::fromLocal8Bit(err).trimmed());
    // "ostrel: first frame F ms after launch (main() at M ms, window made at W ms)"
    const auto numberAfter = [&line](const char *label) -> std::optional<double> {
        const qsizetype at = line.indexOf(label);
        if (at < 0)
            return std::nullopt;
        const qsizetype from = at + qstrlen(label);
        return line.mid(from, line.indexOf(' ', from) - from).toDouble();
    };
    return {*numberAfter("first frame "), numberAfter("main() at "),
            numberAfter("window made at ")};
}

} // namespace

QJsonObject benchStartup(int runs, QList<QStringList> &table)
{
    const QString program = QStringLiteral(OSTREL_APP_EXECUTABLE);
    const QString floor = QStringLiteral(OSTREL_FLOOR_EXECUTABLE);
    QList<double> times, mainEntered, windowMade, floorTimes;
    for (int run = 0; run < runs + 1; ++run) {
        // Ours and the plain window alternate, and which goes first alternates too.
        std::optional<Launch> ours, plain;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (run % 2 == 0))
                ours = launchToFirstFrame(program);
            else
                plain = launchToFirstFrame(floor);
        }
        // The first launches, not counted, bring the programs' files into the page cache.
        if (run == 0)
            continue;
        times << ours->firstFrame;
        floorTimes << plain->firstFrame;
        if (ours->mainEntered && ours->windowMade) {
            mainEntered << *ours->mainEntered;
            windowMade << *ours->windowMade;
        }
        std::fprintf(stderr,
                     "  start-up %d: first frame %.1f ms (main() at %.1f, window made at %.1f); "
                     "plain window %.1f ms (main() at %.1f, window made at %.1f)\n",
                     run, ours->firstFrame, ours->mainEntered.value_or(0),
                     ours->windowMade.value_or(0), plain->firstFrame,
                     plain->mainEntered.value_or(0), plain->windowMade.value_or(0));
    }
    const double med = median(times), p90 = percentile(times, 90);
    const double floorMed = median(floorTimes);
    const bool met = med <= 300;
    table.append({"start-up to first frame", QString::number(med, 'f', 1) + " ms",
                  QStringLiteral("p90 %1 ms, %2 runs").arg(p90, 0, 'f', 1).arg(runs),
                  met ? "met (<= 300 ms)" : "missed (<= 300 ms)"});
    table.append(
        {"start-up, plain Qt Quick window", QString::number(floorMed, 'f', 1) + " ms",
         QStringLiteral("p90 %1 ms (the floor here)").arg(percentile(floorTimes, 90), 0, 'f', 1),
         "-"});
    return QJsonObject{{"runs", runs},
                       {"ms", toJson(times)},
                       {"medianMs", med},
                       {"p90Ms", p90},
                       {"mainEnteredMedianMs", median(mainEntered)},
                       {"windowMadeMedianMs", median(windowMade)},
                       {"plainWindowMs", toJson(floorTimes)},
                       {"plainWindowMedianMs", floorMed},
                       {"target", "median <= 300 ms"},
                       {"met", met}};
}

} // namespace Benchmarks

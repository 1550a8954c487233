// 5. Memory: for each size, a child process of this program (`--memory-child EMAIL`) shows the
// home screen over a vault of that many entries in a real window; its resident memory once the
// list is shown, beside the plain Qt Quick window's (ostrel_floor_window).

#include "bench_support.h"
#include "resident_memory.h"
#include "screens/home_screen_state.h"
#include "support/material_window.h"
#include "support/qml_modules.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <cstdio>

namespace Benchmarks {
namespace {

// A profiler to run the memory child under, for finding what holds the memory, for instance
// OSTREL_BENCH_MEMORY_WRAPPER="heaptrack -o /tmp/ostrel-memory" (its own figures then include
// the profiler's cost).
QStringList memoryWrapper()
{
    return qEnvironmentVariable("OSTREL_BENCH_MEMORY_WRAPPER").split(u' ', Qt::SkipEmptyParts);
}

} // namespace

QJsonObject benchMemory(Bench &bench, const QList<int> &sizes, int runs, QList<QStringList> &table)
{
    QList<double> floorRss;
    for (int run = 0; run < runs; ++run) {
        floorRss << runForAnswer({QStringLiteral(OSTREL_FLOOR_EXECUTABLE), "--memory"},
                                 "plain window")["vmHwmMb"]
                        .toDouble();
        std::fprintf(stderr, "  plain Qt Quick window, run %d: VmHWM %.1f MB\n", run + 1,
                     floorRss.last());
    }
    table.append({"resident memory, plain Qt Quick window",
                  QString::number(median(floorRss), 'f', 1) + " MB", "peak (the floor here)", "-"});

    QJsonArray results;
    for (int size : sizes) {
        bench.newNamedVault(QStringLiteral("memory"), size);
        QList<double> rss, hwm;
        for (int run = 0; run < runs; ++run) {
            const QJsonObject child = runChild(
                memoryWrapper(),
                {"--memory-child", bench.email(), "--search-entries", QString::number(size)},
                "memory");
            rss << child["vmRssMb"].toDouble();
            hwm << child["vmHwmMb"].toDouble();
            std::fprintf(stderr, "  %d entries, run %d: VmRSS %.1f MB, VmHWM %.1f MB\n", size,
                         run + 1, rss.last(), hwm.last());
        }
        const double r = median(rss), h = median(hwm);
        const bool met = h <= 100;
        results.append(QJsonObject{{"entries", size},
                                   {"runs", runs},
                                   {"vmRssMb", toJson(rss)},
                                   {"vmHwmMb", toJson(hwm)},
                                   {"vmRssMedianMb", r},
                                   {"vmHwmMedianMb", h},
                                   {"target", "<= 100 MB resident with 10,000 entries"},
                                   {"met", met}});
        table.append({QStringLiteral("resident memory, %1 entries").arg(size),
                      QString::number(r, 'f', 1) + " MB",
                      QStringLiteral("peak (VmHWM) %1 MB").arg(h, 0, 'f', 1),
                      size >= 10000 ? (met ? "met (<= 100 MB)" : "missed (<= 100 MB)") : "-"});
    }
    return QJsonObject{{"sizes", results},
                       {"plainWindowVmHwmMb", toJson(floorRss)},
                       {"plainWindowVmHwmMedianMb", median(floorRss)}};
}

// The memory child: the home screen in a window as the program shows it, the list shown.
int memoryChild(const FirebaseOptions &options, const QString &email, int size)
{
    QQuickStyle::setStyle(QStringLiteral("Material"));
    startSignedIn(options, email);
    {
        QQmlApplicationEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.loadData(materialWindow(HomeScreenImports, HomeScreenComponent + R"(
    StackView {
        anchors.fill: parent
        Component.onCompleted: push(homeComponent, {}, StackView.Immediate)
    })"));
        auto *window = engine.rootObjects().isEmpty()
                           ? nullptr
                           : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        HomeScreenState *state = window ? window->findChild<HomeScreenState *>() : nullptr;
        if (!state)
            fail("the home screen did not load");
        awaitFirstResult(*state, size);
        // Shown: a few frames drawn after the list arrived.
        int frames = 0;
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { ++frames; });
        QTimer redraw;
        QObject::connect(&redraw, &QTimer::timeout, window, &QQuickWindow::update);
        redraw.start(16);
        waitUntil([&] { return frames >= 3; }, "the list drawn");
        QElapsedTimer settle;
        settle.start();
        waitUntil([&] { return settle.elapsed() > 500; }, "the window settled");
        const auto [rss, hwm] = residentMemory();
        std::printf("%s\n", QJsonDocument(
                                QJsonObject{{"entries", size}, {"vmRssMb", rss}, {"vmHwmMb", hwm}})
                                .toJson(QJsonDocument::Compact)
                                .constData());
        std::fflush(stdout);
    }
    endSignedIn();
    return 0;
}

} // namespace Benchmarks

/*
 * Chains two connections: the engine's objectCreated notes when the window was made, then that
 * window's frameSwapped prints one line of times. All the times are measured from the same
 * starting point.
 */
#include "app/first_frame_report.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <atomic>
#include <cstdio>
#include <memory>

void reportFirstFrame(QQmlApplicationEngine *engine, std::chrono::steady_clock::time_point entered)
{
    using namespace std::chrono;
    bool given = false;
    // An unset variable or one that is not a whole number leaves `given` false, and counting
    // starts at `entered`.
    const qint64 launched = qEnvironmentVariable("OSTREL_REPORT_FIRST_FRAME").toLongLong(&given);
    const steady_clock::time_point from =
        given ? steady_clock::time_point(nanoseconds(launched)) : entered;
    const auto since = [from](steady_clock::time_point t) {
        // With a start of 2,000,000,000 ns, a frame at 2,350,000,000 ns gives 350.0.
        return duration<double, std::milli>(t - from).count();
    };
    QObject::connect(
        engine, &QQmlApplicationEngine::objectCreated, engine,
        [since, entered](QObject *object, const QUrl &) {
            auto *window = qobject_cast<QQuickWindow *>(object);
            // The engine reports a root that failed to load as null, which ends here too.
            if (!window)
                return;
            const double made = since(steady_clock::now());
            auto reported = std::make_shared<std::atomic_bool>(false);
            // Direct: the render thread swaps, and a queued call would add its wait.
            QObject::connect(
                window, &QQuickWindow::frameSwapped, window,
                [since, entered, made, reported] {
                    // exchange() returns the old value: false for the first swap, which prints,
                    // and true for each later one.
                    if (reported->exchange(true))
                        return;
                    std::fprintf(stderr,
                                 "ostrel: first frame %.1f ms after launch (main() at %.1f ms, "
                                 "window made at %.1f ms)\n",
                                 since(steady_clock::now()), since(entered), made);
                    std::fflush(stderr);
                },
                Qt::DirectConnection);
        });
}

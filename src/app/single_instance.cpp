/*
 * Claims the instance channel and acts on the outcome. The process that gets it answers "raise"
 * requests from then on; a process that finds it taken sends that same request and turns the
 * answer into its exit code.
 */
#include "app/single_instance.h"

#include "app/window_activation.h"
#include "platform/instance_channel.h"

#include <QPointer>
#include <QQmlApplicationEngine>
#include <QWindow>
#include <cstdio>

namespace {

const QString raiseRequest = QStringLiteral("raise");

} // namespace

int becomeTheOnlyInstance(InstanceChannel &channel, QQmlApplicationEngine *engine)
{
    QString error;
    switch (channel.claim(&error)) {
    case InstanceChannel::Claim::Listening:
        // The handler stays with the channel after this function returns, so it holds the engine
        // weakly. Once the engine is gone there are no roots to raise, and the answer is still ok.
        channel.handle(raiseRequest, [engine = QPointer(engine)](const QJsonObject &) {
            // Before the window is made there is nothing to raise: it opens in front anyway.
            const QList<QObject *> roots = engine ? engine->rootObjects() : QList<QObject *>();
            for (QObject *object : roots) {
                if (auto *window = qobject_cast<QWindow *>(object))
                    bringToFront(window);
            }
            return QJsonObject{{QStringLiteral("ok"), true}};
        });
        return -1;
    case InstanceChannel::Claim::Failed:
        // Running without the guard beats not running at all.
        std::fprintf(stderr, "ostrel: a second start will not find this one: %s\n",
                     qPrintable(error));
        // The same value as for the first instance: the caller goes on starting, but no raise
        // handler is registered.
        return -1;
    case InstanceChannel::Claim::AnotherIsRunning:
        break;
    }
    const auto answer = InstanceChannel::send(
        channel.name(), {{QStringLiteral("request"), raiseRequest}}, 10000, &error);
    if (answer && answer->value(QLatin1String("ok")).toBool()) {
        std::fprintf(stderr, "ostrel: already running; its window was brought to the front\n");
        return 0;
    }
    // An answer without a true "ok" is explained by its own "error" text; with no answer at all,
    // the text comes from send().
    std::fprintf(stderr, "ostrel: already running, but it did not answer: %s\n",
                 qPrintable(answer ? answer->value(QLatin1String("error")).toString() : error));
    return 1;
}

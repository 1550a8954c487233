// The floor of the start-up and memory benches: the smallest Qt Quick Controls program with a
// window like ours (Material, dark, the same size, a label, a button and a moving bar), built
// with nothing of ours but the first-frame report. What it costs on a machine, the program
// cannot cost less there.
//   ostrel_floor_window            shows the window (start-up: OSTREL_REPORT_FIRST_FRAME)
//   ostrel_floor_window --memory   shows it, prints its resident memory as JSON and quits
#include "app/first_frame_report.h"
#include "resident_memory.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <chrono>
#include <cstdio>

int main(int argc, char *argv[])
{
    const auto entered = std::chrono::steady_clock::now();
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    if (qEnvironmentVariableIsSet("OSTREL_REPORT_FIRST_FRAME"))
        reportFirstFrame(&engine, entered);
    engine.loadData(R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
ApplicationWindow {
    width: 460
    height: 820
    visible: true
    Material.theme: Material.Dark
    Column {
        anchors.centerIn: parent
        spacing: 24
        Label { text: "OSTREL PASSWORD MANAGER CLOUD"; font.pixelSize: 26 }
        Button { text: "Sign In" }
        ProgressBar { width: 50; indeterminate: true }
    }
})");
    if (engine.rootObjects().isEmpty())
        return 1;
    if (!app.arguments().contains(QStringLiteral("--memory")))
        return QGuiApplication::exec();

    // As the memory bench measures ours: a few frames drawn, then half a second to settle.
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    int frames = 0;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { ++frames; });
    QTimer poll;
    QElapsedTimer settled;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        window->update();
        if (frames < 3)
            return;
        if (!settled.isValid())
            settled.start();
        if (settled.elapsed() < 500)
            return;
        const auto [rss, hwm] = residentMemory();
        std::printf("%s\n", QJsonDocument(QJsonObject{{"vmRssMb", rss}, {"vmHwmMb", hwm}})
                                .toJson(QJsonDocument::Compact)
                                .constData());
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    poll.start(16);
    return QGuiApplication::exec();
}

#include "firebase/firebase_app.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

Q_IMPORT_QML_PLUGIN(Ostrel_AppPlugin)
Q_IMPORT_QML_PLUGIN(Ostrel_ScreensPlugin)
Q_IMPORT_QML_PLUGIN(Ostrel_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Ostrel_WidgetsPlugin)

namespace {

// For the start-up benchmark only (bench/README.md): with OSTREL_REPORT_FIRST_FRAME set, prints
// to stderr the milliseconds from launch to the first frame shown. The variable's value is the
// launcher's steady-clock reading in nanoseconds; any other value counts from main() instead.
void reportFirstFrame(QQmlApplicationEngine *engine, std::chrono::steady_clock::time_point entered)
{
    using namespace std::chrono;
    bool given = false;
    const qint64 launched = qEnvironmentVariable("OSTREL_REPORT_FIRST_FRAME").toLongLong(&given);
    const steady_clock::time_point from =
        given ? steady_clock::time_point(nanoseconds(launched)) : entered;
    QObject::connect(engine, &QQmlApplicationEngine::objectCreated, engine,
                     [from](QObject *object, const QUrl &) {
                         auto *window = qobject_cast<QQuickWindow *>(object);
                         if (!window)
                             return;
                         auto reported = std::make_shared<std::atomic_bool>(false);
                         // Direct: the render thread swaps, and a queued call would add its wait.
                         QObject::connect(
                             window, &QQuickWindow::frameSwapped, window,
                             [from, reported] {
                                 if (reported->exchange(true))
                                     return;
                                 const double ms =
                                     duration<double, std::milli>(steady_clock::now() - from)
                                         .count();
                                 std::fprintf(stderr, "ostrel: first frame %.1f ms after launch\n",
                                              ms);
                                 std::fflush(stderr);
                             },
                             Qt::DirectConnection);
                     });
}

} // namespace

int main(int argc, char *argv[])
{
    const auto entered = std::chrono::steady_clock::now();
    // 1. The toolkit, so that platform facilities can be used before anything is drawn.
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Ostrel Password Manager Cloud"));
    QGuiApplication::setOrganizationName(QStringLiteral("Ostrel"));
    QQuickStyle::setStyle(QStringLiteral("Material"));

    auto engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml")); // where the app's own modules live
    QObject::connect(
        engine.get(), &QQmlApplicationEngine::objectCreated, &app,
        [](QObject *object, const QUrl &) {
            if (!object)
                QCoreApplication::exit(1);
        },
        Qt::QueuedConnection);
    if (qEnvironmentVariableIsSet("OSTREL_REPORT_FIRST_FRAME"))
        reportFirstFrame(engine.get(), entered);

    // 2. The default Firebase application, then 3. the root in the window.
    QQmlApplicationEngine *root = engine.get();
    FirebaseApp::initializeApp(FirebaseOptions::buildDefaults()).then(root, [root] {
        root->load(QUrl(QStringLiteral("qrc:/qt/qml/Ostrel/App/Main.qml")));
    });
    const int code = QGuiApplication::exec();
    // The screens go before the clients they use, and the clients (with their network
    // threads) before the application object.
    engine.reset();
    FirebaseApp::reset();
    return code;
}

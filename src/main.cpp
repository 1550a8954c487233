#include "app/first_frame_report.h"
#include "app/qml_modules.h"
#include "firebase/firebase_app.h"
#include "platform/clipboard.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <chrono>
#include <memory>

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

    // A password copied from the vault does not outlive the program. Before the application
    // object goes: then X11 hands what the clipboard holds to a clipboard manager.
    QObject::connect(&app, &QCoreApplication::aboutToQuit,
                     [] { Clipboard::system()->clearSecret(); });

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

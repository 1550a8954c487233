#include "app/app_icon.h"
#include "app/app_identity.h"
#include "app/command_line.h"
#include "app/first_frame_report.h"
#include "app/qml_modules.h"
#include "app/single_instance.h"
#include "firebase/firebase_app.h"
#include "platform/clipboard.h"
#include "platform/instance_channel.h"

#if defined(OSTREL_TRAY_WIDGETS)
#include <QApplication>
#else
#include <QGuiApplication>
#endif
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <chrono>
#include <memory>

int main(int argc, char *argv[])
{
    const auto entered = std::chrono::steady_clock::now();
    if (const int code = answerInformationOptions(argc, argv); code >= 0)
        return code;

        // 1. The toolkit, so that platform facilities can be used before anything is drawn. The
        // tray icon is drawn by Qt Widgets, which needs its own application object.
#if defined(OSTREL_TRAY_WIDGETS)
    QApplication app(argc, argv);
#else
    QGuiApplication app(argc, argv);
#endif
    // The name is also the X11 window class, which the desktop file's StartupWMClass names; the
    // desktop file's name is Wayland's app id.
    QGuiApplication::setApplicationName(QString::fromUtf8(AppIdentity::name));
    QGuiApplication::setApplicationVersion(QString::fromUtf8(AppIdentity::version));
    QGuiApplication::setOrganizationName(QString::fromUtf8(AppIdentity::organization));
    QGuiApplication::setDesktopFileName(QString::fromUtf8(AppIdentity::id));
    QGuiApplication::setWindowIcon(appIcon());
    QQuickStyle::setStyle(QStringLiteral("Material"));

    auto engine = std::make_unique<QQmlApplicationEngine>();
    // A second start brings this one's window to the front and ends.
    InstanceChannel channel(InstanceChannel::serverName(QString::fromUtf8(AppIdentity::id)));
    if (const int code = becomeTheOnlyInstance(channel, engine.get()); code >= 0)
        return code;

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

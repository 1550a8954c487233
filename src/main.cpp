#include "firebase/firebase_app.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Ostrel_AppPlugin)
Q_IMPORT_QML_PLUGIN(Ostrel_ScreensPlugin)
Q_IMPORT_QML_PLUGIN(Ostrel_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Ostrel_WidgetsPlugin)

int main(int argc, char *argv[])
{
    // 1. The toolkit, so that platform facilities can be used before anything is drawn.
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Ostrel Password Manager Cloud"));
    QGuiApplication::setOrganizationName(QStringLiteral("Ostrel"));
    QQuickStyle::setStyle(QStringLiteral("Material"));

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml")); // where the app's own modules live
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreated, &app,
        [](QObject *object, const QUrl &) {
            if (!object)
                QCoreApplication::exit(1);
        },
        Qt::QueuedConnection);

    // 2. The default Firebase application, then 3. the root in the window.
    FirebaseApp::initializeApp(FirebaseOptions::buildDefaults()).then(&engine, [&engine] {
        engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Ostrel/App/Main.qml")));
    });
    return QGuiApplication::exec();
}

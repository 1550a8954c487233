// Every QML module the program loads at run time is installed: its own QML's imports, and those
// of the Qt Quick Dialogs files that Qt loads where the desktop has no native file dialog. A
// missing one otherwise shows only when a person opens the part that needs it.

#include "widgets/file_dialog_support.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QTest>

namespace {

QString qmlImports()
{
    return QLibraryInfo::path(QLibraryInfo::QmlImportsPath);
}

// Debian names the package of QML module A.B.c "qml6-module-a-b-c".
QString debianPackage(const QString &module)
{
    return QStringLiteral("qml6-module-") + module.toLower().replace(QLatin1Char('.'), '-');
}

// Modules that are not expected to resolve here: the program's own (compiled into it) and the
// styles of other systems, which Qt Quick Controls names but never loads on this one.
bool expectedElsewhere(const QString &module)
{
    static const QStringList otherSystems = {
        QStringLiteral("QtQuick.Controls.Windows"),
        QStringLiteral("QtQuick.Controls.macOS"),
        QStringLiteral("QtQuick.Controls.iOS"),
    };
    return module.startsWith(QLatin1String("Ostrel.")) || otherSystems.contains(module);
}

} // namespace

class TestQmlRuntimeModules : public QObject
{
    Q_OBJECT

private slots:
    void everyImportIsInstalled();
    void theFileDialogLoads();
};

void TestQmlRuntimeModules::everyImportIsInstalled()
{
    const QString sources = qEnvironmentVariable("OSTREL_SOURCE_DIR") + QStringLiteral("/src");
    const QString dialogs = qmlImports() + QStringLiteral("/QtQuick/Dialogs/quickimpl/qml");
    QVERIFY2(QDir(sources).exists(), qPrintable(sources));
    QVERIFY2(QDir(dialogs).exists(),
             qPrintable(dialogs + " is missing (Debian: qml6-module-qtquick-dialogs)"));

    QProcess scanner;
    scanner.start(QStringLiteral(OSTREL_QMLIMPORTSCANNER),
                  {QStringLiteral("-rootPath"), sources, QStringLiteral("-rootPath"), dialogs,
                   QStringLiteral("-importPath"), qmlImports()});
    QVERIFY2(scanner.waitForFinished(60000), qPrintable(scanner.errorString()));
    QCOMPARE(scanner.exitCode(), 0);
    const QJsonDocument found = QJsonDocument::fromJson(scanner.readAllStandardOutput());
    QVERIFY(found.isArray());

    QStringList missing;
    QStringList seen;
    for (const QJsonValue &value : found.array()) {
        const QJsonObject import = value.toObject();
        if (import.value(QLatin1String("type")).toString() != QLatin1String("module"))
            continue;
        const QString name = import.value(QLatin1String("name")).toString();
        seen << name;
        if (import.contains(QLatin1String("path")) || expectedElsewhere(name))
            continue;
        missing << QStringLiteral("%1 (Debian: %2)").arg(name, debianPackage(name));
    }
    // The scan reached what it is meant to reach: the file dialog's own imports among them.
    for (const char *module : {"QtQuick.Controls.Material", "QtQuick.Dialogs",
                               "Qt.labs.folderlistmodel", "Ostrel.Widgets"})
        QVERIFY2(seen.contains(QLatin1String(module)), module);
    QVERIFY2(missing.isEmpty(),
             qPrintable("QML modules not installed: " + missing.join(QStringLiteral(", "))));
}

// What Qt itself does before it shows its own file dialog, in the program's style.
void TestQmlRuntimeModules::theFileDialogLoads()
{
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlEngine engine;
    FileDialogSupport support(&engine);
    const QString problem = support.problem();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

QTEST_MAIN(TestQmlRuntimeModules)
#include "test_qml_runtime_modules.moc"

// The XDG autostart entry, in a configuration folder of the test's own: written and removed,
// read back as the desktop reads it (desktop-file-validate, and GLib's launcher running the
// program at an awkward path), and what a person's own change to it means.

#include "platform/xdg_autostart.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString AppId = QStringLiteral("app.ostrel.password_manager_cloud");
const QString AppName = QStringLiteral("Ostrel Password Manager Cloud");

// Runs `program` with `arguments`; its output and exit code.
struct Run
{
    int code = -1;
    QString output;
};
Run run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAll())};
}

QString tool(const QString &name)
{
    const QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        qWarning("%s is not installed (scripts/install-deps.sh installs it)", qPrintable(name));
    return path;
}

} // namespace

class TestAutostart : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_config;

    QString entryPath() const
    {
        return m_config->filePath(QStringLiteral("autostart/%1.desktop").arg(AppId));
    }

private slots:
    void init()
    {
        m_config = std::make_unique<QTemporaryDir>();
        QVERIFY(m_config->isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->path()));
    }

    void execArgument_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/bin/ostrel"
                               << "\"/usr/bin/ostrel\"";
        QTest::newRow("spaces") << "/opt/My Apps/ostrel"
                                << "\"/opt/My Apps/ostrel\"";
        // Inside the quotes a backslash escapes ", `, $ and itself; the value's own escaping
        // then doubles every backslash.
        QTest::newRow("quote") << "/opt/say \"hi\"/ostrel"
                               << "\"/opt/say \\\\\"hi\\\\\"/ostrel\"";
        QTest::newRow("dollar and backquote") << "/opt/$HOME/`x`/ostrel"
                                              << "\"/opt/\\\\$HOME/\\\\`x\\\\`/ostrel\"";
        QTest::newRow("backslash") << "/opt/a\\b/ostrel"
                                   << "\"/opt/a\\\\\\\\b/ostrel\"";
        QTest::newRow("percent, not a field code") << "/opt/100%f/ostrel"
                                                   << "\"/opt/100%%f/ostrel\"";
        QTest::newRow("line break and tab") << "/opt/a\nb\tc/ostrel"
                                            << "\"/opt/a\\nb\\tc/ostrel\"";
        QTest::newRow("other reserved characters") << "/opt/it's (1) & <2> | ~;#*?/ostrel"
                                                   << "\"/opt/it's (1) & <2> | ~;#*?/ostrel\"";
    }
    void execArgument()
    {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        QCOMPARE(XdgAutostart::execArgument(program), exec);
    }

    // On: the entry in $XDG_CONFIG_HOME/autostart, valid to the desktop's own validator. Off:
    // gone; off again changes nothing.
    void writtenAndRemoved()
    {
        XdgAutostart autostart(AppId, AppName, QStringLiteral("/opt/Ostrel Apps/ostrel"));
        QCOMPARE(autostart.entryPath(), entryPath());
        QVERIFY(!autostart.isEnabled());

        QString error;
        QVERIFY2(autostart.setEnabled(true, &error), qPrintable(error));
        QVERIFY(autostart.isEnabled());
        QFile file(entryPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY2(text.startsWith(QLatin1String("[Desktop Entry]\n")), qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("\nExec=\"/opt/Ostrel Apps/ostrel\"\n")),
                 qPrintable(text));
        QVERIFY2(text.contains("\nName=" + AppName + "\n"), qPrintable(text));
        QVERIFY2(text.contains("\nIcon=" + AppId + "\n"), qPrintable(text));

        const QString validator = tool(QStringLiteral("desktop-file-validate"));
        QVERIFY(!validator.isEmpty());
        const Run validated = run(validator, {entryPath()});
        QVERIFY2(validated.code == 0 && validated.output.trimmed().isEmpty(),
                 qPrintable(validated.output));

        QVERIFY2(autostart.setEnabled(false, &error), qPrintable(error));
        QVERIFY(!QFile::exists(entryPath()));
        QVERIFY(!autostart.isEnabled());
        QVERIFY2(autostart.setEnabled(false, &error), qPrintable(error));
    }

    // Without XDG_CONFIG_HOME the folder is ~/.config.
    void defaultFolderIsInTheHome()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QByteArray savedHome = qgetenv("HOME");
        qunsetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        XdgAutostart autostart(AppId, AppName, QStringLiteral("/usr/bin/ostrel"));
        const bool written = autostart.setEnabled(true);
        qputenv("HOME", savedHome);
        QVERIFY(written);
        QVERIFY(QFile::exists(home.filePath(".config/autostart/" + AppId + ".desktop")));
    }

    // GLib's launcher, as GNOME starts autostart entries, runs the program the entry names at
    // a path full of what the Exec key reserves.
    void theDesktopRunsTheProgram()
    {
        const QString gio = tool(QStringLiteral("gio"));
        QVERIFY(!gio.isEmpty());
        QTemporaryDir programs;
        QVERIFY(programs.isValid());
        // No % here: GLib looks for the program before it undoes the doubled %%, which the table
        // above covers.
        const QString folder = programs.filePath(QStringLiteral("it's \"odd\" $HOME `x` a\\b"));
        QVERIFY(QDir().mkpath(folder));
        const QString program = folder + QStringLiteral("/start me");
        const QString marker = programs.filePath(QStringLiteral("started"));
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s' \"$0\" > '" + QFile::encodeName(marker) + "'\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        XdgAutostart autostart(AppId, AppName, program);
        QVERIFY(autostart.setEnabled(true));
        const Run launched = run(gio, {QStringLiteral("launch"), entryPath()});
        QVERIFY2(launched.code == 0, qPrintable(launched.output));
        // The script writes its own path once it runs.
        const auto startedAs = [&marker] {
            QFile started(marker);
            return started.open(QIODevice::ReadOnly) ? QString::fromUtf8(started.readAll())
                                                     : QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(startedAs(), program, 10000);
    }

    // A person who turned the entry off in the desktop's settings (Hidden=true) sees it off
    // here, and turning it on here writes it anew.
    void hiddenEntryReadsAsOff()
    {
        QVERIFY(QDir().mkpath(m_config->filePath(QStringLiteral("autostart"))));
        QFile file(entryPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\nName=Ostrel\nExec=/old/ostrel\n"
                   "Hidden = true\n");
        file.close();
        XdgAutostart autostart(AppId, AppName, QStringLiteral("/usr/bin/ostrel"));
        QVERIFY(!autostart.isEnabled());
        QVERIFY(autostart.setEnabled(true));
        QVERIFY(autostart.isEnabled());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY2(!text.contains(QLatin1String("Hidden")) &&
                     text.contains(QLatin1String("Exec=\"/usr/bin/ostrel\"")),
                 qPrintable(text));
    }

    // A folder that cannot be written: false, the path in the error, nothing claimed on.
    void refusedWriteIsReported()
    {
        QFile blocker(m_config->filePath(QStringLiteral("autostart")));
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
        blocker.close();
        XdgAutostart autostart(AppId, AppName, QStringLiteral("/usr/bin/ostrel"));
        QString error;
        QVERIFY(!autostart.setEnabled(true, &error));
        QVERIFY2(error.contains(entryPath()), qPrintable(error));
        QVERIFY(!autostart.isEnabled());
    }
};

QTEST_GUILESS_MAIN(TestAutostart)
#include "test_autostart.moc"

// The program started as a person starts it, as a process: --help and --version answer without
// a display, a second start brings the running window to the front and ends, and closing the
// window ends the program unless the person keeps it in the desktop's tray.

#include "app/app_identity.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#ifdef Q_OS_UNIX
#include <csignal>
#endif
#ifdef OSTREL_TEST_X11
// Last: Xlib's macros would rename Qt's names below them.
#include <X11/Xlib.h>
#endif

namespace {

const QString firstFrame = QStringLiteral("ostrel: first frame");

// One run of the program with a home, settings and runtime folder of the test's own.
class Program
{
public:
    explicit Program(const QProcessEnvironment &environment)
    {
        m_process.setProcessEnvironment(environment);
    }
    ~Program()
    {
#ifdef Q_OS_UNIX
        if (m_process.state() != QProcess::NotRunning)
            ::kill(pid_t(m_process.processId()), SIGCONT);
#endif
        m_process.kill();
        m_process.waitForFinished(10000);
    }

    void start(const QStringList &arguments = {})
    {
        m_process.start(QStringLiteral(OSTREL_PROGRAM), arguments);
    }
    bool waitForFirstFrame()
    {
        return QTest::qWaitFor([this] { return errors().contains(firstFrame) || ended(); },
                               60000) &&
               errors().contains(firstFrame);
    }
    bool waitForEnd()
    {
        return QTest::qWaitFor([this] { return ended(); }, 60000);
    }
    bool ended() const
    {
        return m_process.state() == QProcess::NotRunning;
    }
    int exitCode() const
    {
        return m_process.exitCode();
    }
    QString errors()
    {
        m_errors += QString::fromLocal8Bit(m_process.readAllStandardError());
        return m_errors;
    }
    QString output()
    {
        return QString::fromLocal8Bit(m_process.readAllStandardOutput());
    }
    qint64 pid() const
    {
        return m_process.processId();
    }
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(10000);
    }

private:
    QProcess m_process;
    QString m_errors;
};

// What an X11 tool (xdotool, xprop) printed.
QString x11Tool(const QString &tool, const QStringList &arguments)
{
    QProcess process;
    process.start(tool, arguments);
    if (!process.waitForFinished(20000))
        return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

QString xdotool(const QStringList &arguments)
{
    return x11Tool(QStringLiteral("xdotool"), arguments);
}

// The X11 window with the keyboard focus, as the X server has it.
QString focusedWindow()
{
    return xdotool({QStringLiteral("getwindowfocus")});
}

// Asks the X11 window `window` to close as a window manager does (WM_DELETE_WINDOW): what the
// window's close button sends.
bool askToClose(const QString &window)
{
#ifdef OSTREL_TEST_X11
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window.toULong();
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event) != 0;
    XCloseDisplay(display);
    return sent;
#else
    Q_UNUSED(window);
    return false;
#endif
}

// Whether the X11 window `window` is mapped (shown), as xwininfo reads it.
bool isMapped(const QString &window)
{
    return x11Tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window})
        .contains(QLatin1String("Map State: IsViewable"));
}

// The desktop entry's StartupWMClass: what a desktop matches windows to its entry by.
QString startupWindowClass()
{
    const QSettings entry(QStringLiteral(OSTREL_DESKTOP_FILE), QSettings::IniFormat);
    return entry.value(QStringLiteral("Desktop Entry/StartupWMClass")).toString();
}

} // namespace

class TestProgramStart : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void informationOptionsNeedNoDisplay_data();
    void informationOptionsNeedNoDisplay();
    void aSecondStartRaisesTheFirst();
    void aStartAfterTheFirstWasKilledRuns();
    void aFirstThatDoesNotAnswerIsNotDoubled();
    void closingTheWindow_data();
    void closingTheWindow();

private:
    // The program's own window, found by its process and window class.
    QString windowOf(const Program &program) const;

    std::unique_ptr<QTemporaryDir> m_home;
    QProcessEnvironment m_environment;
};

void TestProgramStart::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    const QString runtime = m_home->filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert(QStringLiteral("HOME"), m_home->path());
    m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home->filePath(".config"));
    m_environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home->filePath(".local/share"));
    m_environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_home->filePath(".cache"));
    m_environment.insert(QStringLiteral("OSTREL_REPORT_FIRST_FRAME"), QStringLiteral("1"));
}

void TestProgramStart::informationOptionsNeedNoDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("pattern");
    const QString version = QRegularExpression::escape(
        QStringLiteral("%1 %2\n").arg(AppIdentity::name, AppIdentity::version));
    const QString help = QStringLiteral("^Usage: \\S*ostrel \\[options\\]\n(.|\n)*-v, --version");
    QTest::newRow("--version") << QStringList{"--version"} << "^" + version + "$";
    QTest::newRow("-v") << QStringList{"-v"} << "^" + version + "$";
    QTest::newRow("--help") << QStringList{"--help"} << help;
    QTest::newRow("-h") << QStringList{"-h"} << help;
    // Among Qt's own options, whose single dash is not a run of one-letter options.
    QTest::newRow("after -reverse") << QStringList{"-reverse", "--version"} << "^" + version + "$";
}

void TestProgramStart::informationOptionsNeedNoDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, pattern);
    // Without a display a window would end the program with an error.
    m_environment.remove(QStringLiteral("DISPLAY"));
    m_environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    Program program(m_environment);
    program.start(arguments);
    QVERIFY(program.waitForEnd());
    QCOMPARE(program.exitCode(), 0);
    const QString output = program.output();
    QVERIFY2(QRegularExpression(pattern).match(output).hasMatch(), qPrintable(output));
    QVERIFY2(program.errors().isEmpty(), qPrintable(program.errors()));
}

QString TestProgramStart::windowOf(const Program &program) const
{
    return xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--pid"),
                    QString::number(program.pid()), QStringLiteral("--class"),
                    QStringLiteral("^%1$").arg(QRegularExpression::escape(startupWindowClass()))});
}

void TestProgramStart::aSecondStartRaisesTheFirst()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("The focus is read from the X server");
    for (const QString tool : {QStringLiteral("xdotool"), QStringLiteral("xprop")}) {
        QVERIFY2(!QStandardPaths::findExecutable(tool).isEmpty(),
                 qPrintable(tool + " is not installed (scripts/install-deps.sh installs it)"));
    }

    Program first(m_environment);
    first.start();
    QVERIFY2(first.waitForFirstFrame(), qPrintable(first.errors()));
    // Its window carries the class the desktop entry names.
    QVERIFY(!startupWindowClass().isEmpty());
    const QString window = windowOf(first);
    QVERIFY2(!window.isEmpty() && !window.contains(QLatin1Char('\n')),
             qPrintable("the window of class " + startupWindowClass() + ": " + window));
    // And the program's icon, in the sizes a taskbar and a switcher pick from.
    const QString icons = x11Tool(QStringLiteral("xprop"),
                                  {QStringLiteral("-len"), QStringLiteral("100000000"),
                                   QStringLiteral("-id"), window, QStringLiteral("_NET_WM_ICON")});
    for (const int size : {16, 48, 256}) {
        QVERIFY2(icons.contains(QStringLiteral("Icon (%1 x %1)").arg(size)),
                 qPrintable(icons.left(200)));
    }

    // The focus goes to a window of the test's, so that only the raise can give it back.
    QWindow elsewhere;
    elsewhere.resize(200, 200);
    elsewhere.show();
    elsewhere.requestActivate();
    QTRY_VERIFY(elsewhere.isActive());
    QTRY_COMPARE(focusedWindow(), QString::number(elsewhere.winId()));

    Program second(m_environment);
    second.start();
    QVERIFY(second.waitForEnd());
    QVERIFY2(second.errors().contains(QLatin1String("brought to the front")),
             qPrintable(second.errors()));
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(!second.errors().contains(firstFrame));

    QTRY_COMPARE_WITH_TIMEOUT(focusedWindow(), window, 10000);
    QTRY_VERIFY(!elsewhere.isActive());
    QVERIFY(!first.ended());
}

void TestProgramStart::aStartAfterTheFirstWasKilledRuns()
{
    Program first(m_environment);
    first.start();
    QVERIFY2(first.waitForFirstFrame(), qPrintable(first.errors()));
    first.kill();
    // The killed process could not take its socket with it.
    const QString socket = m_environment.value(QStringLiteral("XDG_RUNTIME_DIR")) +
                           QStringLiteral("/%1.instance").arg(AppIdentity::id);
    QVERIFY(QFile::exists(socket));

    Program next(m_environment);
    next.start();
    QVERIFY2(next.waitForFirstFrame(), qPrintable(next.errors()));
}

void TestProgramStart::aFirstThatDoesNotAnswerIsNotDoubled()
{
#ifdef Q_OS_UNIX
    Program first(m_environment);
    first.start();
    QVERIFY2(first.waitForFirstFrame(), qPrintable(first.errors()));
    // Stopped, it still holds its socket but answers nothing: a second start must not open
    // another window on the vault, and says why it ends.
    QCOMPARE(::kill(pid_t(first.pid()), SIGSTOP), 0);
    Program second(m_environment);
    second.start();
    QVERIFY(second.waitForEnd());
    QCOMPARE(second.exitCode(), 1);
    QVERIFY2(second.errors().contains(QLatin1String("did not answer")),
             qPrintable(second.errors()));
    QVERIFY(!second.errors().contains(firstFrame));
    QCOMPARE(::kill(pid_t(first.pid()), SIGCONT), 0);
#else
    QSKIP("Stopping a process is a Unix signal");
#endif
}

void TestProgramStart::closingTheWindow_data()
{
    QTest::addColumn<bool>("keepInTray");
    QTest::newRow("kept in the tray") << true;
    QTest::newRow("not kept: quits") << false;
}

// With a tray on the desktop (trayer): the window's close button hides the window and the
// program goes on, answering a second start with its window; without the setting the program
// ends with 0.
void TestProgramStart::closingTheWindow()
{
#ifndef OSTREL_TEST_X11
    QSKIP("The close is sent through the X server");
#endif
    QFETCH(bool, keepInTray);
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("The close is sent through the X server");
    QProcess tray;
    tray.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top")});
    QVERIFY2(tray.waitForStarted(), "trayer is not installed (scripts/install-deps.sh)");
    const auto stopTray = qScopeGuard([&tray] {
        tray.kill();
        tray.waitForFinished();
    });
    QSettings settings(m_home->filePath(QStringLiteral(".config/%1/%2.conf")
                                            .arg(AppIdentity::organization, AppIdentity::name)),
                       QSettings::IniFormat);
    settings.setValue(QStringLiteral("desktop/keepInTray"), keepInTray);
    settings.sync();

    Program first(m_environment);
    first.start();
    QVERIFY2(first.waitForFirstFrame(), qPrintable(first.errors()));
    // The main window by its title: the tray's icon is a window of the same class.
    const QString window =
        xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--pid"),
                 QString::number(first.pid()), QStringLiteral("--name"),
                 QStringLiteral("^%1$").arg(QRegularExpression::escape(AppIdentity::name))});
    QVERIFY2(!window.isEmpty() && !window.contains(QLatin1Char('\n')), qPrintable(window));
    QVERIFY(isMapped(window));
    // The icon is in the tray: a second window of the program's shown.
    QTRY_VERIFY_WITH_TIMEOUT(
        xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--pid"),
                 QString::number(first.pid()), QStringLiteral("--onlyvisible"),
                 QStringLiteral("--name"), QStringLiteral(".*")})
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                .size() >= 2,
        10000);

    QVERIFY(askToClose(window));
    if (!keepInTray) {
        QVERIFY(first.waitForEnd());
        QCOMPARE(first.exitCode(), 0);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!isMapped(window), 10000);
    QVERIFY(!first.ended());
    // Still running and answering: a second start shows the window again.
    Program second(m_environment);
    second.start();
    QVERIFY(second.waitForEnd());
    QCOMPARE(second.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(isMapped(window), 10000);
    QVERIFY(!first.ended());
}

QTEST_MAIN(TestProgramStart)
#include "test_program_start.moc"

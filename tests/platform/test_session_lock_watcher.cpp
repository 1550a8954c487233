// The D-Bus session lock watcher on the test session's bus, and on a private system bus that
// the test starts, where the test plays logind. Signals come from other connections, as
// screen savers and logind send them.

#include "platform/dbus_session_lock_watcher.h"
#include "platform/private_system_bus.h"
#include "platform/session_lock_watcher.h"
#include "support/futures.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

const QString OurSession = QStringLiteral("/org/freedesktop/login1/session/_32");
const QString ManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString SessionInterface = QStringLiteral("org.freedesktop.login1.Session");

// logind as far as the watcher asks it: the caller's session, and delay inhibitors. An
// inhibitor is the write end of a pipe whose read end stays here: once every copy of the write
// end is closed, the read end hangs up, which is how logind tells it was given back.
class Logind final : public QDBusVirtualObject
{
public:
    bool hasSession = true;
    bool givesInhibitors = true;
    QStringList askedFor;            // the session names GetSession was asked about
    QList<QStringList> inhibitCalls; // the arguments of each Inhibit
    QList<int> inhibitors;           // the read end of each one given

    ~Logind() override { forgetInhibitors(); }

    void forgetInhibitors()
    {
        for (const int fd : std::as_const(inhibitors))
            ::close(fd);
        inhibitors.clear();
        inhibitCalls.clear();
    }

    // Whether inhibitor `k` was given and is still held by someone.
    bool held(qsizetype k) const
    {
        if (k >= inhibitors.size())
            return false;
        pollfd end{inhibitors[k], POLLIN, 0};
        return ::poll(&end, 1, 0) == 0;
    }

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &bus) override
    {
        if (message.member() == QLatin1String("Inhibit")) {
            QStringList arguments;
            for (const QVariant &argument : message.arguments())
                arguments << argument.toString();
            inhibitCalls << arguments;
            int ends[2];
            if (!givesInhibitors || ::pipe2(ends, O_CLOEXEC) != 0) {
                bus.send(message.createErrorReply(QDBusError::AccessDenied,
                                                  QStringLiteral("no inhibitors here")));
                return true;
            }
            inhibitors << ends[0];
            const QDBusUnixFileDescriptor given(ends[1]); // a copy of its own
            ::close(ends[1]);
            bus.send(message.createReply(QVariant::fromValue(given)));
            return true;
        }
        if (message.member() != QLatin1String("GetSession")) {
            bus.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
            return true;
        }
        askedFor << message.arguments().value(0).toString();
        bus.send(hasSession ? message.createReply(QVariant::fromValue(QDBusObjectPath(OurSession)))
                            : message.createErrorReply(
                                  QStringLiteral("org.freedesktop.login1.NoSessionForPID"),
                                  QStringLiteral("PID does not belong to any known session")));
        return true;
    }
};

// Warnings and worse, logged while a test runs.
QStringList g_warnings;
QtMessageHandler g_previousHandler = nullptr;

void collectWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_warnings << message;
    g_previousHandler(type, context, message);
}

enum class From
{
    ScreenSaver, // a program on the session bus
    Logind,
    Stranger, // another program on the system bus
};

} // namespace

Q_DECLARE_METATYPE(From)

class TestSessionLockWatcher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void signalsThatLock_data();
    void signalsThatLock();
    void withoutALogindSession();
    void missingBusesAreLeftOut_data();
    void missingBusesAreLeftOut();
    void sleepWaitsForTheLock_data();
    void sleepWaitsForTheLock();

private:
    bool settleSystemBus() const;
    QDBusConnection connection(From from) const;
    bool send(From from, const QString &path, const QString &interface, const QString &member,
              const QVariantList &arguments = {}) const;
    bool sendLock(From from) const;
    std::unique_ptr<SessionLockWatcher> startWatcher();

    QTemporaryDir m_dir;
    PrivateSystemBus m_bus;
    QDBusConnection m_screenSaver{QString()};
    QDBusConnection m_logindBus{QString()};
    QDBusConnection m_stranger{QString()};
    Logind m_logind;
};

void TestSessionLockWatcher::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString failure = m_bus.start(m_dir.path());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString address = m_bus.address();
    // Before any bus is opened (libdbus reads the addresses of all of them then): the
    // platform's watcher finds this one as the system bus.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "Needs a session bus (dbus-run-session)");

    m_logindBus = QDBusConnection::connectToBus(address, QStringLiteral("logind"));
    QVERIFY2(m_logindBus.isConnected(), qPrintable(m_logindBus.lastError().message()));
    QVERIFY(m_logindBus.registerVirtualObject(DBusSessionLockWatcher::LogindPath, &m_logind));
    QVERIFY(m_logindBus.registerService(DBusSessionLockWatcher::LogindService));
    m_stranger = QDBusConnection::connectToBus(address, QStringLiteral("stranger"));
    QVERIFY(m_stranger.isConnected());
    m_screenSaver =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("screensaver"));
    QVERIFY(m_screenSaver.isConnected());

    g_previousHandler = qInstallMessageHandler(collectWarnings);
}

void TestSessionLockWatcher::cleanupTestCase()
{
    qInstallMessageHandler(g_previousHandler);
    for (const char *name : {"logind", "stranger", "screensaver"})
        QDBusConnection::disconnectFromBus(QLatin1String(name));
    m_bus.stop();
}

void TestSessionLockWatcher::init()
{
    m_logind.hasSession = true;
    m_logind.givesInhibitors = true;
    m_logind.askedFor.clear();
    m_logind.forgetInhibitors();
    g_warnings.clear();
}

void TestSessionLockWatcher::cleanup()
{
    QCOMPARE(g_warnings, QStringList());
}

QDBusConnection TestSessionLockWatcher::connection(From from) const
{
    switch (from) {
    case From::ScreenSaver:
        return m_screenSaver;
    case From::Logind:
        return m_logindBus;
    case From::Stranger:
        break;
    }
    return m_stranger;
}

// Sends a signal and waits until the bus has passed it on, so that whatever is sent next on
// the same bus reaches the watcher after it.
bool TestSessionLockWatcher::send(From from, const QString &path, const QString &interface,
                                  const QString &member, const QVariantList &arguments) const
{
    QDBusConnection bus = connection(from);
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, member);
    signal.setArguments(arguments);
    return bus.send(signal) &&
           bus.interface()->isServiceRegistered(QStringLiteral("x.y")).isValid();
}

// Two round trips to logind on the watcher's connection of the system bus: the first answered
// after what the watcher had received before it was handled, the second after whatever that
// made the watcher ask of logind.
bool TestSessionLockWatcher::settleSystemBus() const
{
    for (int k = 0; k < 2; ++k) {
        auto call = QDBusMessage::createMethodCall(DBusSessionLockWatcher::LogindService,
                                                   DBusSessionLockWatcher::LogindPath,
                                                   ManagerInterface, QStringLiteral("GetSession"));
        call << QStringLiteral("settle");
        const QDBusPendingCall pending = QDBusConnection::systemBus().asyncCall(call);
        if (!QTest::qWaitFor([&] { return pending.isFinished(); }, OperationTimeoutMs))
            return false;
    }
    return true;
}

// A signal that locks, on the bus of `from`.
bool TestSessionLockWatcher::sendLock(From from) const
{
    if (from == From::ScreenSaver)
        return send(from, QStringLiteral("/ScreenSaver"),
                    QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"),
                    {true});
    return send(From::Logind, DBusSessionLockWatcher::LogindPath, ManagerInterface,
                QStringLiteral("PrepareForSleep"), {true});
}

// The platform's own watcher, once it watches everything.
std::unique_ptr<SessionLockWatcher> TestSessionLockWatcher::startWatcher()
{
    std::unique_ptr<SessionLockWatcher> watcher = newPlatformSessionLockWatcher();
    auto *dbus = dynamic_cast<DBusSessionLockWatcher *>(watcher.get());
    if (!dbus) {
        qWarning("the platform's watcher is not the D-Bus one");
        return nullptr;
    }
    QSignalSpy resolved(dbus, &DBusSessionLockWatcher::sessionResolved);
    if (!resolved.wait(OperationTimeoutMs)) {
        qWarning("logind was not asked for our session");
        return nullptr;
    }
    // A round trip on each of its connections: its match rules are in place on both buses.
    QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("x.y"));
    QDBusConnection::systemBus().interface()->isServiceRegistered(QStringLiteral("x.y"));
    return watcher;
}

void TestSessionLockWatcher::signalsThatLock_data()
{
    QTest::addColumn<From>("from");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<bool>("locks");

    const QString freedesktop = QStringLiteral("org.freedesktop.ScreenSaver");
    const QString gnome = QStringLiteral("org.gnome.ScreenSaver");
    const QString active = QStringLiteral("ActiveChanged");
    QTest::newRow("freedesktop screen saver on")
        << From::ScreenSaver << "/org/freedesktop/ScreenSaver" << freedesktop << active
        << QVariantList{true} << true;
    QTest::newRow("freedesktop screen saver off")
        << From::ScreenSaver << "/org/freedesktop/ScreenSaver" << freedesktop << active
        << QVariantList{false} << false;
    QTest::newRow("freedesktop screen saver on, KDE's path")
        << From::ScreenSaver << "/ScreenSaver" << freedesktop << active << QVariantList{true}
        << true;
    QTest::newRow("GNOME screen saver on") << From::ScreenSaver << "/org/gnome/ScreenSaver" << gnome
                                           << active << QVariantList{true} << true;
    QTest::newRow("GNOME screen saver off") << From::ScreenSaver << "/org/gnome/ScreenSaver"
                                            << gnome << active << QVariantList{false} << false;
    QTest::newRow("another interface's ActiveChanged")
        << From::ScreenSaver << "/org/example/Player"
        << "org.example.Player" << active << QVariantList{true} << false;

    const QString manager = DBusSessionLockWatcher::LogindPath;
    const QString sleep = QStringLiteral("PrepareForSleep");
    QTest::newRow("going to sleep")
        << From::Logind << manager << ManagerInterface << sleep << QVariantList{true} << true;
    QTest::newRow("waking up") << From::Logind << manager << ManagerInterface << sleep
                               << QVariantList{false} << false;
    QTest::newRow("sleep told by another program")
        << From::Stranger << manager << ManagerInterface << sleep << QVariantList{true} << false;
    QTest::newRow("our session locks")
        << From::Logind << OurSession << SessionInterface << "Lock" << QVariantList{} << true;
    QTest::newRow("another session locks") << From::Logind << "/org/freedesktop/login1/session/c9"
                                           << SessionInterface << "Lock" << QVariantList{} << false;
    QTest::newRow("our session's lock told by another program")
        << From::Stranger << OurSession << SessionInterface << "Lock" << QVariantList{} << false;
}

// Each signal is followed by one that locks, on the same bus: the count then tells whether the
// first one locked, without waiting for something not to happen.
void TestSessionLockWatcher::signalsThatLock()
{
    QFETCH(From, from);
    QFETCH(QString, path);
    QFETCH(QString, interface);
    QFETCH(QString, member);
    QFETCH(QVariantList, arguments);
    QFETCH(bool, locks);

    const auto watcher = startWatcher();
    QVERIFY(watcher);
    QCOMPARE(static_cast<DBusSessionLockWatcher *>(watcher.get())->sessionPath(), OurSession);
    QCOMPARE(m_logind.askedFor, QStringList{QStringLiteral("auto")});
    QSignalSpy requests(watcher.get(), &SessionLockWatcher::lockRequested);

    QVERIFY(send(from, path, interface, member, arguments));
    QVERIFY(sendLock(from));
    const int expected = locks ? 2 : 1;
    QTRY_VERIFY_WITH_TIMEOUT(requests.size() >= expected, OperationTimeoutMs);
    QCOMPARE(requests.size(), expected);
}

// Without a logind session of ours, the rest is still watched; no warning is logged.
void TestSessionLockWatcher::withoutALogindSession()
{
    m_logind.hasSession = false;
    const auto watcher = startWatcher();
    QVERIFY(watcher);
    QCOMPARE(static_cast<DBusSessionLockWatcher *>(watcher.get())->sessionPath(), QString());
    QSignalSpy requests(watcher.get(), &SessionLockWatcher::lockRequested);

    QVERIFY(send(From::Logind, OurSession, SessionInterface, QStringLiteral("Lock")));
    QVERIFY(sendLock(From::Logind));
    QVERIFY(sendLock(From::ScreenSaver));
    QTRY_VERIFY_WITH_TIMEOUT(requests.size() >= 2, OperationTimeoutMs);
    QCOMPARE(requests.size(), 2);
}

void TestSessionLockWatcher::missingBusesAreLeftOut_data()
{
    QTest::addColumn<bool>("session");
    QTest::addColumn<bool>("system");

    QTest::newRow("no system bus") << true << false;
    QTest::newRow("no session bus") << false << true;
    QTest::newRow("no bus at all") << false << false;
}

// A bus that cannot be reached is left out quietly: no warning, and the other bus still works.
void TestSessionLockWatcher::missingBusesAreLeftOut()
{
    QFETCH(bool, session);
    QFETCH(bool, system);

    const QString noBus = QStringLiteral("test-no-bus");
    const QDBusConnection missing = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("missing")), noBus);
    QVERIFY(!missing.isConnected());
    g_warnings.clear();

    DBusSessionLockWatcher watcher(session ? QDBusConnection::sessionBus() : missing,
                                   system ? QDBusConnection::systemBus() : missing);
    QSignalSpy resolved(&watcher, &DBusSessionLockWatcher::sessionResolved);
    QVERIFY(resolved.wait(OperationTimeoutMs));
    QCOMPARE(watcher.sessionPath(), system ? OurSession : QString());
    QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("x.y"));
    QDBusConnection::systemBus().interface()->isServiceRegistered(QStringLiteral("x.y"));

    // Asking to delay sleep asks nothing without a system bus, and warns of nothing.
    watcher.setDelaySleep(true);
    QSignalSpy requests(&watcher, &SessionLockWatcher::lockRequested);
    if (session)
        QVERIFY(sendLock(From::ScreenSaver));
    if (system)
        QVERIFY(sendLock(From::Logind));
    if (session || system)
        QTRY_COMPARE_WITH_TIMEOUT(requests.size(), int(session) + int(system), OperationTimeoutMs);
    QDBusConnection::disconnectFromBus(noBus);
}

void TestSessionLockWatcher::sleepWaitsForTheLock_data()
{
    QTest::addColumn<bool>("lockCloses"); // the lock closes the vault, as the vault's lock does
    QTest::addColumn<bool>("givesInhibitors");

    QTest::newRow("the vault locks") << true << true;
    QTest::newRow("the vault stays open") << false << true;
    QTest::newRow("logind gives no delay") << true << false;
}

// While the vault is open, logind holds sleep back with our delay inhibitor; it is given back
// only once PrepareForSleep(true) has been handled, and taken again when the vault is open
// after the machine wakes. Where logind gives none, sleep still locks, without a warning.
void TestSessionLockWatcher::sleepWaitsForTheLock()
{
    QFETCH(bool, lockCloses);
    QFETCH(bool, givesInhibitors);
    m_logind.givesInhibitors = givesInhibitors;

    const auto watcher = startWatcher();
    QVERIFY(watcher);
    watcher->setDelaySleep(true);
    QVERIFY(settleSystemBus());
    QCOMPARE(m_logind.inhibitCalls,
             (QList<QStringList>{{"sleep", "Ostrel", "Lock the vault before sleeping", "delay"}}));
    QCOMPARE(m_logind.inhibitors.size(), qsizetype(givesInhibitors));
    QCOMPARE(m_logind.held(0), givesInhibitors);

    int locks = 0;
    bool heldWhileLocking = false;
    connect(watcher.get(), &SessionLockWatcher::lockRequested, this, [&] {
        ++locks;
        if (lockCloses)
            watcher->setDelaySleep(false);
        // Still held while the lock is under way, the vault closed or not.
        heldWhileLocking = m_logind.held(0);
    });
    const QString sleep = QStringLiteral("PrepareForSleep");
    QVERIFY(
        send(From::Logind, DBusSessionLockWatcher::LogindPath, ManagerInterface, sleep, {true}));
    QTRY_COMPARE_WITH_TIMEOUT(locks, 1, OperationTimeoutMs);
    QCOMPARE(heldWhileLocking, givesInhibitors);
    QVERIFY(!m_logind.held(0));

    QVERIFY(
        send(From::Logind, DBusSessionLockWatcher::LogindPath, ManagerInterface, sleep, {false}));
    QVERIFY(settleSystemBus());
    // Taken again at once if the vault is still open; else when it opens.
    QCOMPARE(m_logind.inhibitCalls.size(), lockCloses ? 1 : 2);
    if (lockCloses) {
        watcher->setDelaySleep(true);
        QVERIFY(settleSystemBus());
    }
    QCOMPARE(m_logind.inhibitCalls.size(), 2);
    QCOMPARE(m_logind.held(1), givesInhibitors);

    // Closed otherwise (a lock from the bar, say): given back at once, once the answer that
    // brought it (deleted by the event loop, with its copy of the descriptor) is gone too.
    watcher->setDelaySleep(false);
    QTRY_VERIFY(!m_logind.held(1));
}

QTEST_GUILESS_MAIN(TestSessionLockWatcher)
#include "test_session_lock_watcher.moc"

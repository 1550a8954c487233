// PolkitVerifier on a private system bus that the test starts and stops: against a real
// polkitd, which runs in a mount namespace of its own so that it reads our installed action
// file and none of the machine's rules, with the polkit agent played by this test; and
// against a stand-in fprintd (no reader can be attached here). Verifications run in a child
// under an unprivileged user, since polkit authorizes root for everything without asking.

#include "platform/polkit_verifier.h"
#include "platform/private_system_bus.h"
#include "platform/biometric_service.h"
#include "support/futures.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <grp.h>
#include <unistd.h>

namespace {

// Set in the environment of a child run, with the prompt timeout in milliseconds: the child
// then runs one verification instead of the tests.
constexpr char ProbeVariable[] = "OSTREL_POLKIT_PROBE_PROMPT_MS";
// Serves as both uid and gid of the probe, and is the uid that authenticate() expects polkitd to
// name in the prompt's only identity.
constexpr uid_t ProbeUid = 65534; // nobody

const QString AuthorityService = QStringLiteral("org.freedesktop.PolicyKit1");
const QString AuthorityPath = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
const QString AuthorityInterface = QStringLiteral("org.freedesktop.PolicyKit1.Authority");
const QString AgentPath = QStringLiteral("/app/ostrel/test/Agent");
const QString FprintService = QStringLiteral("net.reactivated.Fprint");
const QString FprintDevicePath = QStringLiteral("/net/reactivated/Fprint/Device/3");

// polkit's subjects and identities: a kind and its details, (sa{sv}).
struct KindAndDetails
{
    QString kind;
    QVariantMap details;
};

// Writes kind and details as one D-Bus structure. The fields must go out in the order in which
// operator>> reads them back, since D-Bus structures carry no field names.
QDBusArgument &operator<<(QDBusArgument &argument, const KindAndDetails &value)
{
    argument.beginStructure();
    argument << value.kind << value.details;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, KindAndDetails &value)
{
    argument.beginStructure();
    argument >> value.kind >> value.details;
    argument.endStructure();
    return argument;
}

} // namespace

// Has to stand at global scope and before the first QVariant::fromValue of the type, which is why
// the unnamed namespace is closed here and opened again below.
Q_DECLARE_METATYPE(KindAndDetails)

namespace {

// "true", "false", the text of the failure, or "timeout".
QString outcomeOf(QFuture<bool> future)
{
    // Returning here matters: waitForFinished() below would block for as long as the future stays
    // unfinished.
    if (!completesHere(future))
        return QStringLiteral("timeout");
    // waitForFinished() rethrows an exception stored in the future. An Error becomes its message,
    // so that test rows can compare failures as plain text; another type of exception passes
    // through.
    try {
        future.waitForFinished();
    } catch (const Error &e) {
        return e.message();
    }
    // A cancelled future can finish without a result, and result() must not be called then.
    // Otherwise the bool turns into "true" or "false" by way of QVariant.
    return future.resultCount() == 1 ? QVariant(future.result()).toString()
                                     : QStringLiteral("no answer");
}

// A process's start time in clock ticks after boot, as polkit names processes.
quint64 startTimeOf(qint64 pid)
{
    // The second field of the line, the program's name in parentheses, may itself hold spaces or
    // parentheses, so the split starts after the last ')'. What follows ") " begins with field 3,
    // the state, so index 19 is field 22, the start time. A process that is gone, or a line that
    // is too short, gives 0.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2).split(' ').value(19).toULongLong();
}

// The child: waits for a line on stdin (the agent is in place), verifies, prints the outcome,
// and stays on the bus until stdin closes.
int runProbe(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    PolkitTimeouts timeouts;
    // authenticate() passes the row's promptMs this way, for example "1500" for the prompt left
    // unanswered. Text that is no number would read as 0.
    timeouts.prompt = std::chrono::milliseconds(qEnvironmentVariableIntValue(ProbeVariable));
    // The system bus is the private one here: the parent put its address into
    // DBUS_SYSTEM_BUS_ADDRESS before starting this process.
    PolkitVerifier verifier(QDBusConnection::systemBus(), timeouts);
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return 1;
    QTextStream out(stdout);
    // Qt::endl also flushes. Without that the line would stay in the stream's buffer, with the
    // parent waiting for it and this process waiting for the parent.
    out << "ready" << Qt::endl;
    in.readLine();
    out << outcomeOf(verifier.authenticate(BiometricService::Reason, BiometricService::options()))
        << Qt::endl;
    // Blocks until the parent closes the pipe. Were the probe to exit right after printing, a
    // withdrawn prompt could be due to its leaving the bus and not to the verifier's timeout.
    in.readLine();
    return 0;
}

// The person at the prompt, as the polkit agent of the probe shows it to them.
class Agent final : public QDBusVirtualObject
{
public:
    // Passes vouches for the identity and then replies, Dismisses replies with polkit's Cancelled
    // error, and Leaves sends no reply until polkitd withdraws the prompt.
    enum class Person
    {
        Passes,
        Dismisses,
        Leaves
    };

    // One BeginAuthentication call as polkitd sent it. The cookie ties together the prompt, the
    // response that vouches for it and a later cancellation.
    struct Prompt
    {
        QString actionId;
        QString message;
        QString cookie;
        QList<KindAndDetails> identities;
    };

    Person person = Person::Passes;
    QList<Prompt> prompts;
    QStringList cancelled; // cookies polkitd withdrew
    QStringList errors;    // what went wrong on the agent's side

    QString introspect(const QString &) const override { return {}; }

    // Answers are sent by hand over `bus`, some of them long after this returns. True tells Qt
    // D-Bus that the message is taken care of, so that it sends no error reply of its own.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &bus) override
    {
        const QVariantList args = message.arguments();
        if (message.member() == QLatin1String("BeginAuthentication") && args.size() == 6) {
            // The arguments are action id, message, icon name, details, cookie and identities; the
            // icon name and the details are not kept. The identities arrive still marshalled, as a
            // QDBusArgument, and are decoded through operator>> above.
            const Prompt prompt{args[0].toString(), args[1].toString(), args[4].toString(),
                                qdbus_cast<QList<KindAndDetails>>(args[5])};
            prompts << prompt;
            if (person == Person::Passes)
                pass(message, bus, prompt);
            else if (person == Person::Dismisses)
                bus.send(message.createErrorReply(
                    QStringLiteral("org.freedesktop.PolicyKit1.Error.Cancelled"),
                    QStringLiteral("The person dismissed the prompt")));
            else
                m_open << message;
        } else if (message.member() == QLatin1String("CancelAuthentication")) {
            // value(0) gives an empty string if the call has no argument, where args[0] would be
            // out of range.
            cancelled << args.value(0).toString();
            // Every prompt held back is answered, whatever its cookie; a test row opens one at
            // most. The exchange empties m_open first, so no message is replied to twice.
            for (const QDBusMessage &open : std::exchange(m_open, {}))
                bus.send(open.createErrorReply(
                    QStringLiteral("org.freedesktop.PolicyKit1.Error.Cancelled"),
                    QStringLiteral("Withdrawn")));
            bus.send(message.createReply());
        } else {
            bus.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
        }
        return true;
    }

private:
    // What polkit's helper does once PAM accepted the person: vouch for the identity.
    void pass(const QDBusMessage &begin, const QDBusConnection &bus, const Prompt &prompt)
    {
        // polkitd takes this response from root only, which holds here because REQUIRE_POLKITD
        // skips the test for other users.
        auto response =
            QDBusMessage::createMethodCall(AuthorityService, AuthorityPath, AuthorityInterface,
                                           QStringLiteral("AuthenticationAgentResponse2"));
        // The uid is that of this process, not of the probe; the person is named by the identity.
        // With an empty list value(0) gives an empty identity instead of reading out of range.
        response << uint(::getuid()) << prompt.cookie
                 << QVariant::fromValue(prompt.identities.value(0));
        // Asynchronous, so that the event loop that serves the agent keeps running while polkitd
        // answers.
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(response));
        // The BeginAuthentication reply must come after the response was answered: polkitd settles
        // the check when that reply arrives, by whether the cookie has been vouched for by then.
        // The message and the connection are captured by value because the references end with
        // pass().
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [this, begin, bus](QDBusPendingCallWatcher *done) {
                             done->deleteLater();
                             // A failure is only noted and the reply still goes out, so the
                             // verification ends instead of hanging; authenticate() then compares
                             // the list with an empty one.
                             if (done->isError())
                                 errors << done->error().name() + u' ' + done->error().message();
                             bus.send(begin.createReply());
                         });
    }

    // Messages of prompts left unanswered. Each is kept whole because an error reply is made from
    // the call it answers.
    QList<QDBusMessage> m_open;
};

// fprintd as far as the verifier asks it: the default reader and the current user's fingers.
class Fprintd final : public QDBusVirtualObject
{
public:
    // NoFingers and EmptyList are two ways to say the same: an error reply, and a successful reply
    // with an empty list. Both must read as false, while the error of Refuses must reach the
    // caller as a failure.
    enum class State
    {
        NoReader,
        NoFingers,
        EmptyList,
        Enrolled,
        Refuses
    };

    // init() does not reset this; each row of canCheckBiometrics() sets it.
    State state = State::Enrolled;
    QStringList askedFor; // the user names ListEnrolledFingers was asked about

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &bus) override
    {
        const auto error = [&](const char *name, const QString &text) {
            bus.send(message.createErrorReply(
                QStringLiteral("net.reactivated.Fprint.Error.") + QLatin1String(name), text));
        };
        // The object is registered with SubPath, so calls for the manager and for the device both
        // arrive here and are told apart by path and member.
        if (message.path() == QLatin1String("/net/reactivated/Fprint/Manager") &&
            message.member() == QLatin1String("GetDefaultDevice")) {
            if (state == State::NoReader)
                error("NoSuchDevice", QStringLiteral("No devices available"));
            else
                bus.send(
                    message.createReply(QVariant::fromValue(QDBusObjectPath(FprintDevicePath))));
        } else if (message.path() == FprintDevicePath &&
                   message.member() == QLatin1String("ListEnrolledFingers")) {
            // Noted before the answer is chosen, so a query that ends in an error counts as well.
            askedFor << message.arguments().value(0).toString();
            if (state == State::NoFingers)
                error("NoEnrolledPrints", QStringLiteral("Failed to discover prints"));
            else if (state == State::Refuses)
                error("PermissionDenied",
                      QStringLiteral("Not Authorized: net.reactivated.fprint.device.verify"));
            else
                bus.send(message.createReply(state == State::Enrolled
                                                 ? QStringList{QStringLiteral("right-index-finger")}
                                                 : QStringList{}));
        } else {
            bus.send(message.createErrorReply(QDBusError::UnknownObject, message.path()));
        }
        return true;
    }
};

} // namespace

// Lets the enums serve as column types in the data tables and be read back by QFETCH.
Q_DECLARE_METATYPE(Agent::Person)
Q_DECLARE_METATYPE(Fprintd::State)

class TestPolkitVerifier : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void canCheckBiometrics_data();
    void canCheckBiometrics();
    void withoutAuthority_data();
    void withoutAuthority();
    void refusesBiometricOnly();
    void deviceSupportedWhenPolkitAnswers();
    void authenticate_data();
    void authenticate();

private:
    QString startPolkitd();
    void stopPolkitd();
    QDBusMessage agentCall(const QString &method, qint64 pid);

    // Holds the action file, the empty rules directories and the copy of the probe. Declared
    // before the bus and the processes, it is destroyed, and its directory removed, after them.
    QTemporaryDir m_dir;
    PrivateSystemBus m_bus;
    QString m_address;
    // Left running from one test to the next: startPolkitd() returns at once if it is up, and
    // withoutAuthority() and cleanupTestCase() stop it.
    QProcess m_polkitd;
    QDBusConnection m_client{QString()};
    QDBusConnection m_fprintdBus{QString()};
    Agent m_agent;
    Fprintd m_fprintd;
};

// polkitd switches to its own user at start, which only root can let it do.
#define REQUIRE_POLKITD()                                                                          \
    do {                                                                                           \
        if (::geteuid() != 0)                                                                      \
            QSKIP("polkitd can only be started as root");                                          \
        const QString failure = startPolkitd();                                                    \
        QVERIFY2(failure.isEmpty(), qPrintable(failure));                                          \
    } while (false)

void TestPolkitVerifier::initTestCase()
{
    // Qt D-Bus can marshal neither type before this: the single one is sent as the subject in
    // agentCall(), the list is read from BeginAuthentication.
    qDBusRegisterMetaType<KindAndDetails>();
    qDBusRegisterMetaType<QList<KindAndDetails>>();
    QVERIFY(m_dir.isValid());
    // polkitd and the probe run as other users: they read and connect in here.
    QVERIFY(QFile::setPermissions(m_dir.path(), QFile::permissions(m_dir.path()) |
                                                    QFile::ReadOther | QFile::ExeOther |
                                                    QFile::ReadGroup | QFile::ExeGroup));

    const QString failure = m_bus.start(m_dir.path());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    m_address = m_bus.address();

    m_client = QDBusConnection::connectToBus(m_address, QStringLiteral("test-client"));
    QVERIFY2(m_client.isConnected(), qPrintable(m_client.lastError().message()));
    // polkitd calls the agent on the connection that registered it, so the object has to live on
    // m_client, which agentCall() uses.
    QVERIFY(m_client.registerVirtualObject(AgentPath, &m_agent));
    m_fprintdBus = QDBusConnection::connectToBus(m_address, QStringLiteral("test-fprintd"));
    QVERIFY(m_fprintdBus.isConnected());
    // Only the objects are exported here. The service name is taken and dropped by
    // canCheckBiometrics(), so that a row can have fprintd missing from the bus.
    QVERIFY(m_fprintdBus.registerVirtualObject(QStringLiteral("/net/reactivated/Fprint"),
                                               &m_fprintd, QDBusConnection::SubPath));
}

void TestPolkitVerifier::cleanupTestCase()
{
    // Comes before the disconnects, because it asks over m_client whether polkitd's name is gone.
    // The bus itself stops last.
    stopPolkitd();
    QDBusConnection::disconnectFromBus(QStringLiteral("test-client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("test-fprintd"));
    m_bus.stop();
}

void TestPolkitVerifier::init()
{
    m_agent.person = Agent::Person::Passes;
    m_agent.prompts.clear();
    m_agent.cancelled.clear();
    m_agent.errors.clear();
    m_fprintd.askedFor.clear();
}

// Returns an empty string once polkitd owns its name on the private bus, or if it is already
// running; otherwise the reason as text, which REQUIRE_POLKITD shows as the test's failure.
QString TestPolkitVerifier::startPolkitd()
{
    if (m_polkitd.state() == QProcess::Running)
        return {};
    QString program;
    for (const char *candidate :
         {"/usr/lib/polkit-1/polkitd", "/usr/libexec/polkitd", "/usr/lib/polkit/polkitd"}) {
        // The loop goes on after a match, so the last candidate that exists is used.
        if (QFile::exists(QLatin1String(candidate)))
            program = QLatin1String(candidate);
    }
    if (program.isEmpty())
        return QStringLiteral("polkitd is not installed");
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        return QStringLiteral("unshare is not installed");

    // Our installed action file, and no rules: polkit answers by the file's defaults alone.
    QDir dir(m_dir.path());
    for (const char *sub : {"actions", "rules", "vendor-rules"})
        dir.mkpath(QLatin1String(sub));
    // If OSTREL_SOURCE_DIR is unset the path begins at "/data/polkit", and unless such a file
    // exists the copy below fails with a message that shows that path.
    const QString policy = qEnvironmentVariable("OSTREL_SOURCE_DIR") +
                           QStringLiteral("/data/polkit/app.ostrel.vault.unlock.policy");
    const QString installed = dir.filePath(QStringLiteral("actions/") + PolkitVerifier::ActionId +
                                           QStringLiteral(".policy"));
    // QFile::copy() refuses to overwrite. A second start, after a stop, finds the file in place
    // and must not take that for a failure.
    if (!QFile::exists(installed) && !QFile::copy(policy, installed))
        return QStringLiteral("Cannot copy ") + policy;

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_address);
    m_polkitd.setProcessEnvironment(env);
    // polkitd's complaints on stderr then show up in the text returned when it does not come up.
    m_polkitd.setProcessChannelMode(QProcess::MergedChannels);
    // The "sh" passed after the script is $0, so $1 to $3 are the actions, rules and vendor-rules
    // directories and $4 is polkitd. Joined by &&, a failed mount ends the script before polkitd
    // could start with the machine's own files. exec keeps the process id, so that terminate() in
    // stopPolkitd() reaches polkitd and not a shell around it.
    const QString script =
        QStringLiteral("mount --bind \"$1\" /usr/share/polkit-1/actions && "
                       "mount --bind \"$2\" /etc/polkit-1/rules.d && "
                       "mount --bind \"$3\" /usr/share/polkit-1/rules.d && exec \"$4\"");
    // The mounts are made in a new mount namespace with private propagation, so the machine's own
    // /usr/share and /etc stay as they were. unshare needs root for this too.
    m_polkitd.start(unshare,
                    {QStringLiteral("--mount"), QStringLiteral("--propagation"),
                     QStringLiteral("private"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                     script, QStringLiteral("sh"), dir.filePath(QStringLiteral("actions")),
                     dir.filePath(QStringLiteral("rules")),
                     dir.filePath(QStringLiteral("vendor-rules")), program});
    const auto registered = [this] {
        return m_client.interface()->isServiceRegistered(AuthorityService).value();
    };
    (void)QTest::qWaitFor([&] { return m_polkitd.state() == QProcess::NotRunning || registered(); },
                          OperationTimeoutMs);
    // The name on the bus decides, not the result of the wait, which also ends early when the
    // process dies. The process is stopped before its output is read, so what it wrote until its
    // end is included.
    if (!registered()) {
        stopPolkitd();
        return QStringLiteral("polkitd did not come up:\n") +
               QString::fromLocal8Bit(m_polkitd.readAll());
    }
    return {};
}

// Asks polkitd to end, and kills it if it has not done so within OperationTimeoutMs. The last wait
// is for the bus to drop the name: withoutAuthority() relies on the service being unknown, and the
// process can be gone a moment before the bus notices.
void TestPolkitVerifier::stopPolkitd()
{
    if (m_polkitd.state() == QProcess::NotRunning)
        return;
    m_polkitd.terminate();
    if (!m_polkitd.waitForFinished(OperationTimeoutMs))
        m_polkitd.kill();
    m_polkitd.waitForFinished();
    (void)QTest::qWaitFor(
        [this] { return !m_client.interface()->isServiceRegistered(AuthorityService).value(); });
}

// Registers or unregisters the test's agent for the process `pid`.
QDBusMessage TestPolkitVerifier::agentCall(const QString &method, qint64 pid)
{
    // The start time tells this process from a later one with the same pid. polkit expects the pid
    // as a 32-bit and the start time as a 64-bit unsigned number, hence the exact types. The
    // process must still exist when this is built, or the start time is 0.
    const KindAndDetails subject{
        QStringLiteral("unix-process"),
        {{QStringLiteral("pid"), QVariant::fromValue(quint32(pid))},
         {QStringLiteral("start-time"), QVariant::fromValue(startTimeOf(pid))}}};
    auto call =
        QDBusMessage::createMethodCall(AuthorityService, AuthorityPath, AuthorityInterface, method);
    call << QVariant::fromValue(subject);
    // Only registration takes a locale, between the subject and the path; the other call goes
    // straight from the subject to the path.
    if (method == QLatin1String("RegisterAuthenticationAgent"))
        call << QStringLiteral("C");
    call << AgentPath;
    return m_client.call(call, QDBus::Block, OperationTimeoutMs);
}

void TestPolkitVerifier::canCheckBiometrics_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<Fprintd::State>("state");
    QTest::addColumn<QString>("outcome");

    // The state is Enrolled on purpose: the missing service name alone has to make the answer
    // false.
    QTest::newRow("fprintd not on the bus") << false << Fprintd::State::Enrolled << "false";
    QTest::newRow("no reader") << true << Fprintd::State::NoReader << "false";
    QTest::newRow("no finger enrolled") << true << Fprintd::State::NoFingers << "false";
    QTest::newRow("empty list of fingers") << true << Fprintd::State::EmptyList << "false";
    QTest::newRow("a finger enrolled") << true << Fprintd::State::Enrolled << "true";
    QTest::newRow("fprintd refuses")
        << true << Fprintd::State::Refuses
        << "PlatformError(net.reactivated.Fprint.Error.PermissionDenied, "
           "Not Authorized: net.reactivated.fprint.device.verify)";
}

// The fingers are those of the calling user (fprintd reads an empty name so), on the reader
// fprintd names as its default.
void TestPolkitVerifier::canCheckBiometrics()
{
    QFETCH(bool, running);
    QFETCH(Fprintd::State, state);
    QFETCH(QString, outcome);

    m_fprintd.state = state;
    // The object stays exported throughout; only the name decides whether the verifier finds a
    // service.
    if (running)
        QVERIFY(m_fprintdBus.registerService(FprintService));
    else
        m_fprintdBus.unregisterService(FprintService);

    // The temporary verifier lives until the end of the full expression, thus until outcomeOf()
    // has seen the future finish.
    QCOMPARE(outcomeOf(PolkitVerifier(m_client).canCheckBiometrics()), outcome);
    // With no reader there is no device to ask, so the list must stay empty. Otherwise exactly one
    // query is expected, for the empty user name: for "a finger enrolled" askedFor is {""}, for
    // "no reader" it is {}.
    const bool listed = running && state != Fprintd::State::NoReader;
    QCOMPARE(m_fprintd.askedFor, listed ? QStringList{QString()} : QStringList{});
    m_fprintdBus.unregisterService(FprintService);
}

void TestPolkitVerifier::withoutAuthority_data()
{
    QTest::addColumn<bool>("bus");
    QTest::addColumn<QString>("failure");

    // Both texts stop after the error's name and ", ", because the message that follows is the bus
    // library's wording; the test compares only the beginning.
    QTest::newRow("bus without polkitd")
        << true << "PlatformError(org.freedesktop.DBus.Error.ServiceUnknown, ";
    QTest::newRow("no bus at all")
        << false << "PlatformError(org.freedesktop.DBus.Error.Disconnected, ";
}

// No authority: the device is not supported, and a verification fails as a platform error.
void TestPolkitVerifier::withoutAuthority()
{
    QFETCH(bool, bus);
    QFETCH(QString, failure);

    // An earlier test may have left polkitd running.
    stopPolkitd();
    // Nothing listens at the missing path, so this connection is never established and calls on it
    // fail as Disconnected.
    const QDBusConnection connection =
        bus ? m_client
            : QDBusConnection::connectToBus(QStringLiteral("unix:path=") +
                                                m_dir.filePath(QStringLiteral("missing")),
                                            QStringLiteral("test-no-bus"));
    PolkitVerifier verifier(connection);
    QCOMPARE(outcomeOf(verifier.isDeviceSupported()), QStringLiteral("false"));
    QCOMPARE(outcomeOf(verifier.canCheckBiometrics()), QStringLiteral("false"));
    const QString verified =
        outcomeOf(verifier.authenticate(BiometricService::Reason, BiometricService::options()));
    QVERIFY2(verified.startsWith(failure), qPrintable(verified));
    // Qt keeps named connections in a table of its own; this takes the entry out again.
    if (!bus)
        QDBusConnection::disconnectFromBus(QStringLiteral("test-no-bus"));
}

// polkit cannot be held to biometrics: asked to, the verifier refuses instead of prompting.
void TestPolkitVerifier::refusesBiometricOnly()
{
    VerificationOptions options = BiometricService::options();
    options.biometricOnly = true;
    // In the declared order polkitd is stopped at this point, so a verifier that asked it anyway
    // would fail with ServiceUnknown and not with the expected code.
    const QString verified =
        outcomeOf(PolkitVerifier(m_client).authenticate(BiometricService::Reason, options));
    QVERIFY2(verified.startsWith(QStringLiteral("PlatformError(BiometricOnlyNotSupported, ")),
             qPrintable(verified));
}

void TestPolkitVerifier::deviceSupportedWhenPolkitAnswers()
{
    // A macro and not a function, because QSKIP and QVERIFY2 return from the function they are
    // written in, which has to be the test itself.
    REQUIRE_POLKITD();
    QCOMPARE(outcomeOf(PolkitVerifier(m_client).isDeviceSupported()), QStringLiteral("true"));
}

void TestPolkitVerifier::authenticate_data()
{
    QTest::addColumn<bool>("agent");
    QTest::addColumn<Agent::Person>("person");
    QTest::addColumn<int>("promptMs");
    QTest::addColumn<QString>("outcome");

    // 20 seconds is meant never to run out where an answer comes promptly. The unanswered row has
    // 1500 ms, since there the timeout is itself the outcome.
    QTest::newRow("passed at the prompt") << true << Agent::Person::Passes << 20000 << "true";
    QTest::newRow("prompt dismissed") << true << Agent::Person::Dismisses << 20000 << "false";
    // The person is not consulted in this row: with no agent registered for the probe, no prompt
    // may appear.
    QTest::newRow("no agent to ask") << false << Agent::Person::Passes << 20000 << "false";
    QTest::newRow("prompt left unanswered") << true << Agent::Person::Leaves << 1500
                                            << "PlatformError(org.freedesktop.DBus.Error.NoReply, ";
}

// A verification by a real polkitd through our installed action: the agent is asked for the
// probe user's own credential with the reason text, and the person's answer decides.
void TestPolkitVerifier::authenticate()
{
    QFETCH(bool, agent);
    QFETCH(Agent::Person, person);
    QFETCH(int, promptMs);
    QFETCH(QString, outcome);
    REQUIRE_POLKITD();
    m_agent.person = person;

    // A copy the probe user can run, wherever the build tree is.
    const QString probeProgram = m_dir.filePath(QStringLiteral("probe"));
    // The copy is made by the first row that gets here and used again by the later ones.
    if (!QFile::exists(probeProgram))
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), probeProgram));
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_address);
    // This variable makes main() in the copied program run runProbe() instead of the tests.
    env.insert(QString::fromLatin1(ProbeVariable), QString::number(promptMs));
    probe.setProcessEnvironment(env);
    probe.setWorkingDirectory(m_dir.path());
    // Runs in the child between fork and exec. Groups and gid are dropped before the uid, because
    // after setuid() the process may no longer change them. If a step fails, the child leaves by
    // _exit() and never runs the probe as root, where polkit would authorize it without asking.
    probe.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(ProbeUid) != 0 || ::setuid(ProbeUid) != 0)
            ::_exit(126);
        dieWithParent();
    });
    probe.start(probeProgram, {});
    QVERIFY2(probe.waitForStarted(OperationTimeoutMs), qPrintable(probe.errorString()));
    // Waits with the event loop running, since the agent lives in this process and has to answer
    // polkitd meanwhile; a blocking read would leave the prompt unserved. If the probe ends or
    // stays silent, the result is an empty string, which fails the comparisons that follow.
    const auto line = [&probe] {
        (void)QTest::qWaitFor(
            [&] { return probe.canReadLine() || probe.state() != QProcess::Running; },
            2 * OperationTimeoutMs);
        return QString::fromUtf8(probe.readLine()).trimmed();
    };
    QCOMPARE(line(), QStringLiteral("ready"));
    // Between "ready" and "go" the probe exists but has not asked yet. The agent is registered for
    // its pid and start time, so this can be neither earlier nor later.
    if (agent) {
        const QDBusMessage registered =
            agentCall(QStringLiteral("RegisterAuthenticationAgent"), probe.processId());
        QVERIFY2(registered.type() == QDBusMessage::ReplyMessage,
                 qPrintable(registered.errorMessage()));
    }
    probe.write("go\n");
    const QString verified = line();

    if (person == Agent::Person::Leaves) {
        // The check is withdrawn while the probe is still there: no prompt outlives it.
        QVERIFY(
            QTest::qWaitFor([this] { return !m_agent.cancelled.isEmpty(); }, OperationTimeoutMs));
        // Exactly one withdrawal, and for the prompt that was shown. value(0) keeps the comparison
        // valid even if no prompt came.
        QCOMPARE(m_agent.cancelled, QStringList{m_agent.prompts.value(0).cookie});
    }
    // Ends the probe's last readLine(), and so the probe.
    probe.closeWriteChannel();
    // The reply is not checked, as the probe may already be on its way out.
    if (agent)
        agentCall(QStringLiteral("UnregisterAuthenticationAgent"), probe.processId());
    QVERIFY(probe.waitForFinished(OperationTimeoutMs));
    QVERIFY2(verified.startsWith(outcome),
             qPrintable(verified + u'\n' + QString::fromUtf8(probe.readAllStandardError())));
    // An outcome that ends in a space is only a beginning, such as
    // "PlatformError(org.freedesktop.DBus.Error.NoReply, ". "true" and "false" have to match in
    // full.
    if (!outcome.endsWith(u' '))
        QCOMPARE(verified, outcome);

    QCOMPARE(m_agent.errors, QStringList());
    // One prompt for one verification, and none where no agent was registered.
    QCOMPARE(m_agent.prompts.size(), agent ? 1 : 0);
    if (agent) {
        const Agent::Prompt &prompt = m_agent.prompts.first();
        QCOMPARE(prompt.actionId, PolkitVerifier::ActionId);
        QCOMPARE(prompt.message, BiometricService::Reason);
        // The person's own account, not an administrator's.
        QCOMPARE(prompt.identities.size(), 1);
        QCOMPARE(prompt.identities.first().kind, QStringLiteral("unix-user"));
        QCOMPARE(prompt.identities.first().details.value(QStringLiteral("uid")).toUInt(),
                 uint(ProbeUid));
    }
}

int main(int argc, char **argv)
{
    // Checked before anything else, because runProbe() creates its own QCoreApplication and a
    // process may have only one.
    if (qEnvironmentVariableIsSet(ProbeVariable))
        return runProbe(argc, argv);
    QCoreApplication app(argc, argv);
    TestPolkitVerifier test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_polkit_verifier.moc"

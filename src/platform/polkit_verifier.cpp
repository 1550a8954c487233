/*
 * Asks polkit and fprintd over D-Bus whether the user can be, or has been, verified, without
 * blocking the calling thread. Each public method starts a shared promise, hands a message to
 * call() with one handler for the reply and one for the error, and returns the future; the
 * handlers run later from the event loop and settle the promise. Absent services turn into false
 * in the two capability questions, while authenticate() reports them as a failure. The D-Bus types
 * must be registered before a subject is sent, which the constructor sees to.
 */
#include "platform/polkit_verifier.h"

#include "core/future.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QFile>
#include <QPromise>
#include <QUuid>
#include <unistd.h>

namespace {

const QString AuthorityService = QStringLiteral("org.freedesktop.PolicyKit1");
const QString AuthorityPath = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
const QString AuthorityInterface = QStringLiteral("org.freedesktop.PolicyKit1.Authority");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString FprintService = QStringLiteral("net.reactivated.Fprint");
const QString FprintManagerPath = QStringLiteral("/net/reactivated/Fprint/Manager");
const QString FprintManagerInterface = QStringLiteral("net.reactivated.Fprint.Manager");
const QString FprintDeviceInterface = QStringLiteral("net.reactivated.Fprint.Device");

// Lets CheckAuthorization bring up the agent's prompt; without the flag polkit answers from what
// is already authorized. It is a uint because the D-Bus argument is an unsigned 32-bit number.
constexpr uint AllowUserInteraction = 1;

using StringMap = QMap<QString, QString>;

// A polkit subject: a kind and its details, (sa{sv}) on the bus.
struct PolkitSubject
{
    QString kind;
    QVariantMap details;
};

// Writes the fields in the order operator>> reads them. Qt also derives the type's D-Bus signature
// from this operator, so a changed order or field type changes what polkit receives.
QDBusArgument &operator<<(QDBusArgument &argument, const PolkitSubject &subject)
{
    argument.beginStructure();
    argument << subject.kind << subject.details;
    argument.endStructure();
    return argument;
}

// Nothing here reads a subject back, but qDBusRegisterMetaType() needs both operators.
const QDBusArgument &operator>>(const QDBusArgument &argument, PolkitSubject &subject)
{
    argument.beginStructure();
    argument >> subject.kind >> subject.details;
    argument.endStructure();
    return argument;
}

} // namespace

// Must stand at global scope, which is why the unnamed namespace is closed and reopened around it.
Q_DECLARE_METATYPE(PolkitSubject)

namespace {

void registerTypes()
{
    // A local static runs the registration once, also when several verifiers are constructed at
    // the same time.
    static const bool registered = [] {
        qDBusRegisterMetaType<PolkitSubject>();
        qDBusRegisterMetaType<StringMap>();
        return true;
    }();
    Q_UNUSED(registered);
}

// This process's start time in clock ticks after boot (field 22 of /proc/self/stat): with the
// pid it names this process and no later one that reuses the pid.
quint64 processStartTime()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot read /proc/self/stat: %1").arg(stat.errorString()));
    const QByteArray line = stat.readAll();
    // The command name (field 2) may hold spaces and parentheses: count from its end.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    bool ok = false;
    // The list starts at field 3, so field n sits at index n - 3, here 19: in "42 (my app) S 1
    // ..." the cut leaves "S 1 ...", with "S" at index 0. A line that is too short yields an empty
    // value, which fails the parse.
    const quint64 startTime = fields.value(22 - 3).toULongLong(&ok);
    if (!ok)
        throw Error(QStringLiteral("Cannot parse /proc/self/stat"));
    return startTime;
}

using Promise = std::shared_ptr<QPromise<bool>>;

Promise started()
{
    // Shared because QPromise cannot be copied, while the reply and error handlers each hold on to
    // it.
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    return promise;
}

void answer(const Promise &promise, bool value)
{
    // The result has to go in before finish(), as a finished promise takes no more results.
    promise->addResult(value);
    promise->finish();
}

template <typename E> void fail(const Promise &promise, const E &error)
{
    // E keeps the concrete type, so a PlatformError can be caught as one by whoever waits on the
    // future.
    promise->setException(std::make_exception_ptr(error));
    promise->finish();
}

PlatformError platformError(const QDBusError &error)
{
    return PlatformError(error.name(), error.message());
}

// The service is simply not there (not installed, not running, no bus): a plain "no".
bool serviceAbsent(const QDBusError &error)
{
    static const QStringList names = {
        QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
        QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"),
        QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
    };
    return names.contains(error.name());
}

// Replies that are not of the shape the interface promises: a fault on our side of the
// bus, not an answer of the platform.
Error unexpectedReply(const QString &method, const QDBusMessage &reply)
{
    return Error(
        QStringLiteral("Unexpected reply to %1: signature \"%2\"").arg(method, reply.signature()));
}

// Runs `onReply` with the reply to `message`, or `onError` with its error, on this thread.
// Whatever either throws fails `promise`, as it was thrown.
template <typename OnReply, typename OnError>
void call(const QDBusConnection &bus, const QDBusMessage &message,
          std::chrono::milliseconds timeout, const Promise &promise, OnReply onReply,
          OnError onError)
{
    auto *watcher =
        new QDBusPendingCallWatcher(bus.asyncCall(message, static_cast<int>(timeout.count())));
    // The watcher is both sender and context, and its handler schedules its deletion. The
    // connection is single-shot, so the finished signal queued below for an unconnected bus cannot
    // settle the promise a second time.
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, watcher,
        [promise, onReply, onError](QDBusPendingCallWatcher *done) {
            done->deleteLater();
            try {
                if (done->isError())
                    onError(done->error());
                else
                    onReply(done->reply());
            } catch (...) {
                // Handlers may throw only as long as they have not settled the promise; the ones
                // here check the reply's signature first.
                promise->setException(std::current_exception());
                promise->finish();
            }
        },
        Qt::SingleShotConnection);
    // On a connection that never reached a bus, Qt fails the call at once and never signals.
    if (!bus.isConnected())
        QMetaObject::invokeMethod(
            watcher, [watcher] { emit watcher->finished(watcher); }, Qt::QueuedConnection);
}

} // namespace

PolkitVerifier::PolkitVerifier(QDBusConnection bus, PolkitTimeouts timeouts)
    : m_bus(std::move(bus)), m_timeouts(timeouts)
{
    registerTypes();
}

// Asks fprintd in two steps, the default reader and then its enrolled fingers, with one promise
// for both. The second call is started from the reply to the first, and a D-Bus error in either
// step goes through noneOrFailure.
QFuture<bool> PolkitVerifier::canCheckBiometrics()
{
    const Promise promise = started();
    const auto noneOrFailure = [promise](const QDBusError &error) {
        static const QStringList nothingEnrolled = {
            QStringLiteral("net.reactivated.Fprint.Error.NoSuchDevice"),
            QStringLiteral("net.reactivated.Fprint.Error.NoEnrolledPrints"),
        };
        if (serviceAbsent(error) || nothingEnrolled.contains(error.name()))
            answer(promise, false);
        else
            fail(promise, platformError(error));
    };
    const auto listFingers = [bus = m_bus, timeout = m_timeouts.query, promise,
                              noneOrFailure](const QDBusMessage &reply) {
        // Checked before arguments().at(0), which must not be reached with an empty argument list.
        if (reply.signature() != QLatin1String("o"))
            throw unexpectedReply(QStringLiteral("GetDefaultDevice"), reply);
        const QString device = reply.arguments().at(0).value<QDBusObjectPath>().path();
        auto list = QDBusMessage::createMethodCall(FprintService, device, FprintDeviceInterface,
                                                   QStringLiteral("ListEnrolledFingers"));
        list << QString(); // the empty name stands for the user of the calling process
        call(
            bus, list, timeout, promise,
            [promise](const QDBusMessage &fingers) {
                if (fingers.signature() != QLatin1String("as"))
                    throw unexpectedReply(QStringLiteral("ListEnrolledFingers"), fingers);
                answer(promise, !fingers.arguments().at(0).toStringList().isEmpty());
            },
            noneOrFailure);
    };
    call(m_bus,
         QDBusMessage::createMethodCall(FprintService, FprintManagerPath, FprintManagerInterface,
                                        QStringLiteral("GetDefaultDevice")),
         m_timeouts.query, promise, listFingers, noneOrFailure);
    return promise->future();
}

QFuture<bool> PolkitVerifier::isDeviceSupported()
{
    const Promise promise = started();
    auto get = QDBusMessage::createMethodCall(AuthorityService, AuthorityPath, PropertiesInterface,
                                              QStringLiteral("Get"));
    // The value of the property is not looked at: any reply shows that polkit is running.
    get << AuthorityInterface << QStringLiteral("BackendName");
    call(
        m_bus, get, m_timeouts.query, promise,
        [promise](const QDBusMessage &) { answer(promise, true); },
        [promise](const QDBusError &error) {
            if (serviceAbsent(error))
                answer(promise, false);
            else
                fail(promise, platformError(error));
        });
    return promise->future();
}

QFuture<bool> PolkitVerifier::authenticate(const QString &, const VerificationOptions &options)
{
    // The polkit agent decides how the person verifies; it cannot be held to biometrics.
    if (options.biometricOnly) {
        // Nothing is sent to polkit here; the caller gets a future that has already failed.
        QPromise<bool> refused;
        refused.start();
        refused.setException(std::make_exception_ptr(PlatformError(
            QStringLiteral("BiometricOnlyNotSupported"),
            QStringLiteral("polkit cannot restrict the verification to biometrics"))));
        refused.finish();
        return refused.future();
    }

    const Promise promise = started();
    PolkitSubject subject{QStringLiteral("unix-process"), {}};
    try {
        // D-Bus carries the exact integer types: pid goes as unsigned 32-bit, start-time as
        // unsigned 64-bit and uid as signed 32-bit, so a changed cast would change the message.
        subject.details = {
            {QStringLiteral("pid"), QVariant::fromValue(quint32(::getpid()))},
            {QStringLiteral("start-time"), QVariant::fromValue(processStartTime())},
            {QStringLiteral("uid"), QVariant::fromValue(qint32(::getuid()))},
        };
    } catch (const Error &e) {
        fail(promise, e);
        return promise->future();
    }
    // Unique for each call, so that a cancellation withdraws this check and no other.
    const QString cancellationId = QUuid::createUuid().toString(QUuid::WithoutBraces);

    auto check = QDBusMessage::createMethodCall(AuthorityService, AuthorityPath, AuthorityInterface,
                                                QStringLiteral("CheckAuthorization"));
    // No details: polkit refuses them from callers that are not root.
    check << QVariant::fromValue(subject) << ActionId << QVariant::fromValue(StringMap())
          << AllowUserInteraction << cancellationId;
    call(
        m_bus, check, m_timeouts.prompt, promise,
        [promise](const QDBusMessage &reply) {
            if (reply.signature() != QLatin1String("(bba{ss})"))
                throw unexpectedReply(QStringLiteral("CheckAuthorization"), reply);
            // Not authorized, or the prompt was dismissed: a plain no.
            bool authorized = false;
            // Read to step through the structure in order; the answer rests on authorized alone.
            bool challenge = false;
            StringMap details;
            const auto result = reply.arguments().at(0).value<QDBusArgument>();
            result.beginStructure();
            result >> authorized >> challenge >> details;
            result.endStructure();
            answer(promise, authorized);
        },
        [bus = m_bus, timeout = m_timeouts.query, promise,
         cancellationId](const QDBusError &error) {
            // An expired wait may leave the prompt open, so the check is withdrawn by its id. The
            // reply to the cancellation is not awaited, and the promise fails with the original
            // error.
            if (error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout) {
                auto cancel = QDBusMessage::createMethodCall(
                    AuthorityService, AuthorityPath, AuthorityInterface,
                    QStringLiteral("CancelCheckAuthorization"));
                cancel << cancellationId;
                bus.asyncCall(cancel, static_cast<int>(timeout.count()));
            }
            fail(promise, platformError(error));
        });
    return promise->future();
}

// BiometricService over a scripted verifier: which questions it asks in which order, what it
// answers, what it logs and what it lets through.

#include "platform/biometric_service.h"
#include "support/futures.h"
#include "support/scripted_verifier.h"

#include <QLoggingCategory>
#include <QTest>
#include <memory>

using Answer = ScriptedVerifier::Answer;

namespace {

// Runs authenticateWithFingerprint() against a verifier whose answers each test sets, then
// compares the outcome, the questions recorded and the lines logged. A yes about biometrics leads
// straight to verification; a no or no answer leads to the question about the device, and only a
// yes there starts verification. A platform error ends the attempt as false with a log line, while
// another failure comes out through the future. The log is caught by a message handler that stays
// installed for the whole run, and init() empties it before each row.
struct LogLine
{
    QtMsgType type;
    QString category;
    QString text;
};

QList<LogLine> g_log;
QtMessageHandler g_previousHandler = nullptr;

// Keeps the lines of the service's category and passes all others on, so warnings from Qt or the
// test still appear. The category in a message context can be null, hence the fallback to an empty
// string.
void capture(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    const QString category = QString::fromLatin1(context.category ? context.category : "");
    if (category == QLatin1String("ostrel.biometrics"))
        g_log.append({type, category, text});
    else if (g_previousHandler)
        g_previousHandler(type, context, text);
}

// The line the service writes for the scripted verifier's PlatformError in `operation`.
QString logLineFor(const QString &operation)
{
    return QStringLiteral("Error using biometrics: PlatformError(ScriptedError, %1 refused)")
        .arg(operation);
}

// How a finished attempt ended: "true", "false", "fails: <message>" for the scripted
// failure, or a description of anything else.
QString outcomeOf(QFuture<bool> future)
{
    // waitForFinished() rethrows an exception stored in the future, so failures surface here and
    // not at result(). ScriptedFailure is caught first to tell the scripted failure from any other
    // Error.
    try {
        future.waitForFinished();
    } catch (const ScriptedFailure &e) {
        return QStringLiteral("fails: ") + e.message();
    } catch (const Error &e) {
        return QStringLiteral("other Error: ") + e.message();
    }
    // A cancelled or empty future has no result to read, so both cases are ruled out before
    // result() is called. They become text too, which makes a mismatch readable in the test
    // output.
    if (future.isCanceled())
        return QStringLiteral("cancelled");
    if (future.resultCount() != 1)
        return QStringLiteral("%1 results").arg(future.resultCount());
    return future.result() ? QStringLiteral("true") : QStringLiteral("false");
}

// These have to equal the names the scripted verifier records, since they are compared with
// operations() and form part of the expected log lines.
const QString CanCheck = QStringLiteral("canCheckBiometrics");
const QString Supported = QStringLiteral("isDeviceSupported");
const QString Verify = QStringLiteral("authenticate");

} // namespace

class TestBiometricService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void followsTheAnswers_data();
    void followsTheAnswers();
    void verifiesWithTheReasonAndOptions();
    void waitsForEachAnswer();
    void attemptOutlivesTheService();
};

void TestBiometricService::initTestCase()
{
    // Messages of a disabled category never reach the handler. With debug output off, the rows
    // that expect a line would find none.
    QLoggingCategory::setFilterRules(QStringLiteral("ostrel.biometrics.debug=true"));
    g_previousHandler = qInstallMessageHandler(capture);
}

void TestBiometricService::cleanupTestCase()
{
    // Put back so that messages after the last test no longer go through capture().
    qInstallMessageHandler(g_previousHandler);
}

void TestBiometricService::init()
{
    g_log.clear();
}

void TestBiometricService::followsTheAnswers_data()
{
    QTest::addColumn<Answer>("canCheck");
    QTest::addColumn<Answer>("supported");
    QTest::addColumn<Answer>("verified");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QStringList>("logged");

    const QStringList none;
    // Biometrics usable: the device is never asked whether it is supported.
    QTest::newRow("biometrics, passed") << Answer::Yes << Answer::No << Answer::Yes << "true"
                                        << QStringList{CanCheck, Verify} << none;
    QTest::newRow("biometrics, refused") << Answer::Yes << Answer::Yes << Answer::No << "false"
                                         << QStringList{CanCheck, Verify} << none;
    // Verification that ends without an answer counts as a refusal, never as a pass.
    QTest::newRow("biometrics, verification without an answer")
        << Answer::Yes << Answer::Yes << Answer::Nothing << "false" << QStringList{CanCheck, Verify}
        << none;
    // The caller sees a plain false, the same as for a refusal; only the log line tells the two
    // apart.
    QTest::newRow("biometrics, platform error while verifying")
        << Answer::Yes << Answer::Yes << Answer::PlatformFailure << "false"
        << QStringList{CanCheck, Verify} << QStringList{logLineFor(Verify)};
    // This kind of failure is neither turned into false nor logged: the caller gets it from the
    // future.
    QTest::newRow("biometrics, other failure while verifying")
        << Answer::Yes << Answer::Yes << Answer::OtherFailure << "fails: authenticate broke"
        << QStringList{CanCheck, Verify} << none;

    // No biometrics, but the device's own credential.
    QTest::newRow("device credential, passed") << Answer::No << Answer::Yes << Answer::Yes << "true"
                                               << QStringList{CanCheck, Supported, Verify} << none;
    QTest::newRow("device credential, refused")
        << Answer::No << Answer::Yes << Answer::No << "false"
        << QStringList{CanCheck, Supported, Verify} << none;
    QTest::newRow("no answer about biometrics counts as no")
        << Answer::Nothing << Answer::Yes << Answer::Yes << "true"
        << QStringList{CanCheck, Supported, Verify} << none;
    QTest::newRow("device credential, platform error while verifying")
        << Answer::No << Answer::Yes << Answer::PlatformFailure << "false"
        << QStringList{CanCheck, Supported, Verify} << QStringList{logLineFor(Verify)};

    // Neither: no verification is started.
    QTest::newRow("neither") << Answer::No << Answer::No << Answer::Yes << "false"
                             << QStringList{CanCheck, Supported} << none;
    // Verification is scripted to pass in this group, so false shows that it was never reached.
    QTest::newRow("neither, no answers at all")
        << Answer::Nothing << Answer::Nothing << Answer::Yes << "false"
        << QStringList{CanCheck, Supported} << none;

    // Failures while asking.
    QTest::newRow("platform error asking about biometrics")
        << Answer::PlatformFailure << Answer::Yes << Answer::Yes << "false" << QStringList{CanCheck}
        << QStringList{logLineFor(CanCheck)};
    // Both later answers are yes here, yet neither question is asked: a failure ends the attempt
    // and does not fall through to the device's credential.
    QTest::newRow("other failure asking about biometrics")
        << Answer::OtherFailure << Answer::Yes << Answer::Yes << "fails: canCheckBiometrics broke"
        << QStringList{CanCheck} << none;
    QTest::newRow("platform error asking about the device")
        << Answer::No << Answer::PlatformFailure << Answer::Yes << "false"
        << QStringList{CanCheck, Supported} << QStringList{logLineFor(Supported)};
    QTest::newRow("other failure asking about the device")
        << Answer::No << Answer::OtherFailure << Answer::Yes << "fails: isDeviceSupported broke"
        << QStringList{CanCheck, Supported} << none;
}

// Each row: the questions asked in order, the outcome, and the debug log: exactly one line
// for a platform error, none otherwise.
void TestBiometricService::followsTheAnswers()
{
    QFETCH(Answer, canCheck);
    QFETCH(Answer, supported);
    QFETCH(Answer, verified);
    QFETCH(QString, outcome);
    QFETCH(QStringList, asked);
    QFETCH(QStringList, logged);

    auto verifier = std::make_shared<ScriptedVerifier>();
    verifier->canCheck = canCheck;
    verifier->supported = supported;
    verifier->verified = verified;

    // The service is a temporary and is gone at the end of this statement, so the attempt cannot
    // depend on it.
    const QFuture<bool> attempt = BiometricService(verifier).authenticateWithFingerprint();
    QVERIFY2(completesHere(attempt), "the attempt did not complete on this thread");
    QCOMPARE(outcomeOf(attempt), outcome);
    QCOMPARE(verifier->operations(), asked);

    QStringList lines;
    for (const LogLine &line : g_log) {
        // Platform errors are logged at debug level, not as warnings; a line of another type fails
        // the row.
        QCOMPARE(line.type, QtDebugMsg);
        lines << line.text;
    }
    QCOMPARE(lines, logged);
}

void TestBiometricService::verifiesWithTheReasonAndOptions()
{
    auto verifier = std::make_shared<ScriptedVerifier>();
    verifier->canCheck = Answer::Yes;
    // `supported` is left unset because a yes about biometrics means that it is never asked.
    verifier->verified = Answer::Yes;
    QVERIFY(completesHere(BiometricService(verifier).authenticateWithFingerprint()));

    // One question and one verification. The count is checked first because the next line reads
    // the second entry.
    QCOMPARE(verifier->calls().size(), 2);
    const ScriptedVerifier::Call &call = verifier->calls().at(1);
    QCOMPARE(call.operation, Verify);
    QCOMPARE(call.reason, QStringLiteral("Please authenticate to unlock your Ostrel Vault"));
    QCOMPARE(call.options.useErrorDialogs, false);
    QCOMPARE(call.options.stickyAuth, false);
    QCOMPARE(call.options.sensitiveTransaction, true);
    // With true here, a device without biometrics could not pass by its own credential, which the
    // table expects to work.
    QCOMPARE(call.options.biometricOnly, false);
}

// No question is asked before the answer to the one before it came.
void TestBiometricService::waitsForEachAnswer()
{
    auto verifier = std::make_shared<ScriptedVerifier>();
    verifier->canCheck = Answer::Pending;
    verifier->supported = Answer::Pending;
    verifier->verified = Answer::Pending;
    const QFuture<bool> attempt = BiometricService(verifier).authenticateWithFingerprint();

    // In the first round canCheckBiometrics is pending, and No makes the service ask
    // isDeviceSupported. In the second that one is pending, and Yes starts authenticate, which is
    // then left for the last answer below.
    for (const QString &next : {Supported, Verify}) {
        // Gives a question asked too early time to be recorded before the checks.
        QTest::qWait(50);
        QCOMPARE(verifier->pendingCount(), 1);
        QVERIFY(!verifier->operations().contains(next));
        QVERIFY(!attempt.isFinished());
        verifier->complete(next == Supported ? Answer::No : Answer::Yes);
        QVERIFY(QTest::qWaitFor([&] { return verifier->operations().contains(next); }));
    }
    QVERIFY(!attempt.isFinished());
    verifier->complete(Answer::Yes);
    QVERIFY(completesHere(attempt));
    QCOMPARE(outcomeOf(attempt), QStringLiteral("true"));
}

// The lock screen may drop its service at once; the attempt keeps the handle until it ends.
void TestBiometricService::attemptOutlivesTheService()
{
    auto verifier = std::make_shared<ScriptedVerifier>();
    verifier->canCheck = Answer::Pending;
    verifier->verified = Answer::Yes;
    // A weak handle lets the test watch the verifier's lifetime without prolonging it.
    std::weak_ptr<ScriptedVerifier> handle = verifier;
    QFuture<bool> attempt;
    {
        // The test's own reference moves into the service. After this block, only the attempt can
        // be keeping the verifier alive.
        auto service = std::make_unique<BiometricService>(std::move(verifier));
        attempt = service->authenticateWithFingerprint();
    }
    QVERIFY(!handle.expired());
    // The reference from lock() lasts for this statement only. Verification is already scripted as
    // Yes, so this single answer carries the attempt to its end.
    handle.lock()->complete(Answer::Yes);
    QVERIFY(completesHere(attempt));
    QCOMPARE(outcomeOf(attempt), QStringLiteral("true"));
    // Polled, since the last reference may be dropped a little after the future finishes. A
    // verifier kept for good would fail here.
    QTRY_VERIFY(handle.expired());
}

QTEST_GUILESS_MAIN(TestBiometricService)
#include "test_biometric_service.moc"

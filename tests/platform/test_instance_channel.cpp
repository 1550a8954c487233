// The channel between the program's processes: who listens, what a request gets back, and what
// a peer that breaks the format gets. The listening side runs on this thread's event loop; the
// blocking sender runs on a thread of its own, as it would in another process.

#include "platform/instance_channel.h"

#include <QJsonArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

QJsonObject ok(const QJsonObject &extra = {})
{
    QJsonObject answer = extra;
    answer.insert(QStringLiteral("ok"), true);
    return answer;
}

// A client that sends raw bytes and reads whole answers, on this thread's event loop.
struct RawClient
{
    QLocalSocket socket;

    bool connectTo(const QString &name)
    {
        socket.connectToServer(name);
        return socket.waitForConnected(5000);
    }
    // The next answer; empty when none came.
    std::optional<QJsonObject> next()
    {
        if (!QTest::qWaitFor([this] { return socket.canReadLine(); }, 5000))
            return std::nullopt;
        return InstanceChannel::fromLine(socket.readLine());
    }
};

} // namespace

class TestInstanceChannel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void theFirstListensTheNextFindsIt();
    void aRequestGetsItsHandlersAnswer();
    void requestsOnOneConnectionAreAnsweredInOrder();
    void aBrokenRequestIsRefused_data();
    void aBrokenRequestIsRefused();
    void aLineTooLongEndsTheConnection();
    void aNameLeftByAnEndedProcessIsTakenOver();
    void sendingToNobodySaysSo();
    void theNameIsTheUsersOwn();

private:
    QString name() const { return m_dir->filePath(QStringLiteral("test.instance")); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestInstanceChannel::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestInstanceChannel::theFirstListensTheNextFindsIt()
{
    InstanceChannel first(name());
    QCOMPARE(first.claim(), InstanceChannel::Claim::Listening);
    InstanceChannel second(name());
    QCOMPARE(second.claim(), InstanceChannel::Claim::AnotherIsRunning);

    // Once the first has gone, the next start is the first again.
    {
        InstanceChannel gone(name() + QStringLiteral("-2"));
        QCOMPARE(gone.claim(), InstanceChannel::Claim::Listening);
    }
    InstanceChannel again(name() + QStringLiteral("-2"));
    QCOMPARE(again.claim(), InstanceChannel::Claim::Listening);
}

void TestInstanceChannel::aRequestGetsItsHandlersAnswer()
{
    InstanceChannel server(name());
    QCOMPARE(server.claim(), InstanceChannel::Claim::Listening);
    QList<QJsonObject> heard;
    server.handle(QStringLiteral("raise"), [&heard](const QJsonObject &request) {
        heard << request;
        return ok({{QStringLiteral("raised"), 1}});
    });

    // The sender blocks as a second process would; this thread keeps answering meanwhile.
    const QJsonObject request{{QStringLiteral("request"), QStringLiteral("raise")},
                              {QStringLiteral("note"), QStringLiteral("two\nlines")}};
    QString error;
    auto sent =
        QtConcurrent::run([&] { return InstanceChannel::send(name(), request, 10000, &error); });
    QTRY_VERIFY_WITH_TIMEOUT(sent.isFinished(), 10000);
    const std::optional<QJsonObject> answer = sent.result();
    QVERIFY2(answer, qPrintable(error));
    QCOMPARE(*answer, ok({{QStringLiteral("raised"), 1}}));
    QCOMPARE(heard, QList<QJsonObject>{request});
}

void TestInstanceChannel::requestsOnOneConnectionAreAnsweredInOrder()
{
    InstanceChannel server(name());
    QCOMPARE(server.claim(), InstanceChannel::Claim::Listening);
    int count = 0;
    server.handle(QStringLiteral("count"), [&count](const QJsonObject &) {
        return ok({{QStringLiteral("count"), ++count}});
    });

    RawClient client;
    QVERIFY(client.connectTo(name()));
    // Two requests in one write, then one split across two writes.
    client.socket.write("{\"request\":\"count\"}\n{\"request\":\"count\"}\n{\"requ");
    client.socket.flush();
    for (const int expected : {1, 2})
        QCOMPARE(client.next(), ok({{QStringLiteral("count"), expected}}));
    QTest::qWait(100);
    QVERIFY(!client.socket.canReadLine());
    client.socket.write("est\":\"count\"}\r\n");
    QCOMPARE(client.next(), ok({{QStringLiteral("count"), 3}}));
}

void TestInstanceChannel::aBrokenRequestIsRefused_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("error");
    QTest::newRow("not JSON") << QByteArray("raise\n") << "not a JSON object";
    QTest::newRow("an array") << QByteArray("[\"raise\"]\n") << "not a JSON object";
    QTest::newRow("empty line") << QByteArray("\n") << "not a JSON object";
    QTest::newRow("no request") << QByteArray("{\"raise\":true}\n") << "no request named";
    QTest::newRow("request not text") << QByteArray("{\"request\":7}\n") << "no request named";
    QTest::newRow("unknown request")
        << QByteArray("{\"request\":\"unlock\"}\n") << "unknown request";
}

void TestInstanceChannel::aBrokenRequestIsRefused()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, error);
    InstanceChannel server(name());
    QCOMPARE(server.claim(), InstanceChannel::Claim::Listening);
    int raised = 0;
    server.handle(QStringLiteral("raise"), [&raised](const QJsonObject &) {
        ++raised;
        return ok();
    });

    RawClient client;
    QVERIFY(client.connectTo(name()));
    client.socket.write(line);
    const QJsonObject refused{{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
    QCOMPARE(client.next(), refused);
    // The connection still serves what follows.
    client.socket.write("{\"request\":\"raise\"}\n");
    QCOMPARE(client.next(), ok());
    QCOMPARE(raised, 1);
}

void TestInstanceChannel::aLineTooLongEndsTheConnection()
{
    InstanceChannel server(name());
    QCOMPARE(server.claim(), InstanceChannel::Claim::Listening);
    server.handle(QStringLiteral("raise"), [](const QJsonObject &) { return ok(); });

    RawClient client;
    QVERIFY(client.connectTo(name()));
    // Ten times the limit, with no line end: the server keeps no more than the limit.
    const QByteArray chunk(InstanceChannel::maxMessageBytes, 'a');
    for (int i = 0; i < 10 && client.socket.state() == QLocalSocket::ConnectedState; ++i) {
        client.socket.write(chunk);
        client.socket.waitForBytesWritten(100);
        QCoreApplication::processEvents();
    }
    // The server ends the connection; an answer that arrived first is the refusal.
    QTRY_COMPARE(client.socket.state(), QLocalSocket::UnconnectedState);
    if (client.socket.canReadLine()) {
        const QJsonObject refused{{QStringLiteral("ok"), false},
                                  {QStringLiteral("error"), QStringLiteral("message too long")}};
        QCOMPARE(client.next(), refused);
    }

    // Others are still served.
    RawClient next;
    QVERIFY(next.connectTo(name()));
    next.socket.write("{\"request\":\"raise\"}\n");
    QCOMPARE(next.next(), ok());
}

void TestInstanceChannel::aNameLeftByAnEndedProcessIsTakenOver()
{
#ifdef Q_OS_UNIX
    // What a killed process leaves: the socket file, with nobody listening on it.
    const QByteArray path = QFile::encodeName(name());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, path.constData(), sizeof(address.sun_path));
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ::close(fd);
    QVERIFY(QFile::exists(name()));

    InstanceChannel server(name());
    QCOMPARE(server.claim(), InstanceChannel::Claim::Listening);
    server.handle(QStringLiteral("raise"), [](const QJsonObject &) { return ok(); });
    RawClient client;
    QVERIFY(client.connectTo(name()));
    client.socket.write("{\"request\":\"raise\"}\n");
    QCOMPARE(client.next(), ok());
#else
    QSKIP("A named pipe leaves nothing behind its process");
#endif
}

void TestInstanceChannel::sendingToNobodySaysSo()
{
    QString error;
    const auto answer = InstanceChannel::send(
        name(), {{QStringLiteral("request"), QStringLiteral("raise")}}, 2000, &error);
    QVERIFY(!answer);
    QVERIFY(!error.isEmpty());
}

void TestInstanceChannel::theNameIsTheUsersOwn()
{
    const QString appId = QStringLiteral("app.example.test");
    const QString name = InstanceChannel::serverName(appId);
    QVERIFY2(name.contains(appId), qPrintable(name));
    QVERIFY(InstanceChannel::serverName(QStringLiteral("app.example.other")) != name);
#ifdef Q_OS_UNIX
    // In the user's runtime folder, which nobody else may enter.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        QCOMPARE(QFileInfo(name).absolutePath(), QFileInfo(runtime).absoluteFilePath());
    const QFileInfo folder(QFileInfo(name).absolutePath());
    QCOMPARE(folder.ownerId(), ::getuid());
    QCOMPARE(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                     QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
             QFile::Permissions());
#endif
}

QTEST_GUILESS_MAIN(TestInstanceChannel)
#include "test_instance_channel.moc"

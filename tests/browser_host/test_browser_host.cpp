// ostrel-browser-host as the browser runs it: a real process, frames on its standard input and
// output, the app's real bridge on the local socket of the test's own runtime folder. Whatever
// the browser sends, the host answers with frames alone: an error and nothing else for what it
// cannot pass on, the app's own answers otherwise, and never a crash.

#include "browser_bridge/association_store.h"
#include "browser_bridge/browser_bridge.h"
#include "browser_bridge/browser_pairing.h"
#include "browser_bridge/extension_client.h"
#include "browser_protocol/browser_identity.h"
#include "browser_protocol/browser_socket.h"
#include "support/memory_secure_store.h"
#include "support/scripted_auth_client.h"
#include "support/scripted_repository.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>

namespace {

QByteArray header(quint32 length)
{
    QByteArray bytes(4, Qt::Uninitialized);
    std::memcpy(bytes.data(), &length, 4);
    return bytes;
}

// The host started as Chromium starts it (or with `arguments`), its standard error passed on.
struct Host
{
    explicit Host(QStringList arguments = {BrowserIdentity::chromiumOrigin()})
    {
        process.setProgram(QStringLiteral(OSTREL_BROWSER_HOST));
        process.setArguments(arguments);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
        if (!process.waitForStarted(10000))
            qWarning("the host did not start");
    }
    ~Host()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }
    // Ends the browser's side and waits for the host to go; its exit code.
    int close()
    {
        process.closeWriteChannel();
        return waitForExit();
    }
    int waitForExit()
    {
        if (!QTest::qWaitFor([this] { return process.state() == QProcess::NotRunning; }, 10000))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }

    QProcess process;
    ExtensionClient browser{&process};
};

// The app's bridge on the socket the host looks for, with an open vault of one entry.
struct App
{
    App()
    {
        auth.becomeKnown(AuthUser{QStringLiteral("uid-1"), QStringLiteral("ada@example.com")});
        session.redraw();
        emit repository->passwords->entries(
            {PasswordEntry("1", "GitHub", "https://github.com", "ada@example.com", "", "",
                           "pw-github", false, "")},
            {});
        bridge.setSession(&session);
        QVERIFY(bridge.listen());
    }

    AssociationStore associations{std::make_shared<MemorySecureStore>()};
    BrowserPairing pairing;
    BrowserBridge bridge{&associations, &pairing};
    std::shared_ptr<ScriptedRepository> repository = std::make_shared<ScriptedRepository>();
    ScriptedAuthClient auth;
    VaultSession session{repository, &auth, nullptr};
};

} // namespace

class TestBrowserHost : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir runtime;

private slots:
    void initTestCase();
    void callersOtherThanTheExtensionAreRefused();
    void framingFaultsEndTheHostWithOneError_data();
    void framingFaultsEndTheHostWithOneError();
    void badMessagesGetAnErrorAlone_data();
    void badMessagesGetAnErrorAlone();
    void theAppNotRunningIsSaid();
    void sealedMessagesPassUnread();
    void oversizedAnswersOfTheAppAreNotPassedOn();
};

// The host and the bridge meet in a runtime folder of the test's own (on Windows, at the
// user's pipe).
void TestBrowserHost::initTestCase()
{
#ifdef Q_OS_UNIX
    QVERIFY(runtime.isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QVERIFY(browserSocketName().startsWith(runtime.path()));
#endif
}

// Another extension (or none) gets one error and the host ends; Firefox's way of naming ours is
// let through.
void TestBrowserHost::callersOtherThanTheExtensionAreRefused()
{
    for (const QStringList &arguments :
         {QStringList{"chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/"}, QStringList{},
          QStringList{"/home/ada/.mozilla/native-messaging-hosts/app.ostrel.browser.json",
                      "someone@else.org"}}) {
        Host host(arguments);
        QCOMPARE(host.waitForExit(), 1);
        QCOMPARE(host.browser.nextError(), BrowserError::OriginRefused);
        QVERIFY(host.browser.drained());
    }
    Host firefox({"/home/ada/.mozilla/native-messaging-hosts/app.ostrel.browser.json",
                  BrowserIdentity::geckoId()});
    firefox.browser.send(BrowserMessage::hello(QByteArray(32, '\x05')).encode());
    QCOMPARE(firefox.browser.nextError(), BrowserError::AppNotRunning);
    QCOMPARE(firefox.close(), 0);
}

// A stream that is no longer frames cannot be read on: one error, and the host ends.
void TestBrowserHost::framingFaultsEndTheHostWithOneError_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("error");

    QTest::newRow("a length one over the limit")
        << header(NativeFrame::MaxMessageBytes + 1) + QByteArray(100, '{')
        << BrowserError::TooLarge;
    QTest::newRow("a length of 4 GiB") << header(0xffffffff) << BrowserError::TooLarge;
    QTest::newRow("a frame cut short")
        << header(40) + QByteArray("{\"type\":\"hel") << BrowserError::Truncated;
    QTest::newRow("half a header") << header(4).first(3) << BrowserError::Truncated;
}

void TestBrowserHost::framingFaultsEndTheHostWithOneError()
{
    QFETCH(QByteArray, stream);
    QFETCH(QString, error);

    Host host;
    host.browser.sendRaw(stream);
    const int code = host.close();
    QCOMPARE(host.browser.nextError(), error);
    QVERIFY(host.browser.drained());
    QCOMPARE(code, 1);
}

// What is framed but not ours gets one error from the host; what is ours but wrong gets one
// from the app, through the host. Either way the next request's reply is the next thing to
// come, and the host goes on.
void TestBrowserHost::badMessagesGetAnErrorAlone_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");

    QTest::newRow("invalid JSON") << "invalid JSON" << BrowserError::BadMessage;
    QTest::newRow("an empty message") << "empty" << BrowserError::BadMessage;
    QTest::newRow("a state from the browser") << "state" << BrowserError::BadMessage;
    QTest::newRow("a message with a wrong key") << "wrong key" << BrowserError::BadSeal;
    QTest::newRow("a replayed nonce") << "replay" << BrowserError::Replayed;
}

void TestBrowserHost::badMessagesGetAnErrorAlone()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);

    App app;
    if (QTest::currentTestFailed())
        return;
    Host host;
    ExtensionClient &browser = host.browser;
    QCOMPARE(browser.hello(), AppState::Unlocked);
    const QJsonObject request{{"request", "logins"}, {"origin", "https://github.com"}};

    if (kind == "invalid JSON") {
        browser.send("{\"type\":\"sealed\",\"nonce\":");
    } else if (kind == "empty") {
        browser.send({});
    } else if (kind == "state") {
        browser.send(BrowserMessage::stateChange(AppState::Locked).encode());
    } else if (kind == "wrong key") {
        BoxSession other(BoxSession::Side::Extension);
        BoxSession otherApp(BoxSession::Side::App);
        QVERIFY(other.setPeer(otherApp.publicKey()));
        const BoxSession::Sealed sealed = other.seal(QJsonDocument(request).toJson());
        browser.send(BrowserMessage::sealed(sealed.nonce, sealed.box).encode());
    } else if (kind == "replay") {
        const BoxSession::Sealed sealed = browser.sendRequest(request);
        QCOMPARE(browser.nextReply().value("error").toString(), BrowserError::NotPaired);
        browser.send(BrowserMessage::sealed(sealed.nonce, sealed.box).encode());
    }
    QCOMPARE(browser.nextError(), error);
    QCOMPARE(browser.request(request).value("error").toString(), BrowserError::NotPaired);
    QVERIFY(browser.drained());
    QCOMPARE(host.close(), 0);
}

// No app: "app not running" for each message. The app starts: the next message reaches it.
// The app quits: the browser hears it at once.
void TestBrowserHost::theAppNotRunningIsSaid()
{
    Host host;
    QCOMPARE(host.browser.hello(), QString());
    // hello() took the error as its answer; another message, another error.
    host.browser.send(BrowserMessage::hello(QByteArray(32, '\x05')).encode());
    QCOMPARE(host.browser.nextError(), BrowserError::AppNotRunning);

    {
        App app;
        QCOMPARE(host.browser.hello(), AppState::Unlocked);
    }
    QCOMPARE(host.browser.nextError(), BrowserError::AppNotRunning);
    QVERIFY(host.browser.drained());
    QCOMPARE(host.close(), 0);
}

// A password crosses the host sealed: its bytes never show on the host's output.
void TestBrowserHost::sealedMessagesPassUnread()
{
    App app;
    if (QTest::currentTestFailed())
        return;
    Host host;
    ExtensionClient &browser = host.browser;
    browser.hello();
    browser.sendRequest({{"request", "pair"}, {"name", "Chromium"}});
    QTRY_VERIFY(app.pairing.pending());
    app.pairing.allow();
    QCOMPARE(browser.nextReply().value("ok").toBool(), true);

    browser.sendRequest(
        {{"request", "credentials"}, {"origin", "https://github.com"}, {"entry", "1"}});
    const std::optional<QByteArray> frame = browser.nextFrame();
    QVERIFY(frame);
    QVERIFY(!frame->contains("pw-github"));
    QVERIFY(!QByteArray::fromBase64(BrowserMessage::decode(*frame)->box).contains("pw-github"));
    BoxSession::Fault fault;
    const BrowserMessage sealed = *BrowserMessage::decode(*frame);
    QVERIFY(browser.session->open(sealed.nonce, sealed.box, &fault)->contains("pw-github"));
}

// An app that would send more than a browser takes (the real one never does, so a socket of
// the test's own plays it): the browser gets an error instead, and the next message connects
// anew.
void TestBrowserHost::oversizedAnswersOfTheAppAreNotPassedOn()
{
    QLocalServer app;
    QVERIFY(app.listen(browserSocketName()));
    Host host;
    host.browser.send(BrowserMessage::hello(QByteArray(32, '\x05')).encode());
    QTRY_VERIFY_WITH_TIMEOUT(app.hasPendingConnections(), 10000);
    QLocalSocket *connection = app.nextPendingConnection();
    connection->write(header(NativeFrame::MaxMessageBytes + 1) + QByteArray(1000, 'x'));
    QCOMPARE(host.browser.nextError(), BrowserError::TooLarge);
    QVERIFY(host.browser.drained());

    host.browser.send(BrowserMessage::hello(QByteArray(32, '\x05')).encode());
    QTRY_VERIFY_WITH_TIMEOUT(app.hasPendingConnections(), 10000);
    QLocalSocket *again = app.nextPendingConnection();
    again->write(NativeFrame::encode(BrowserMessage::stateChange(AppState::Locked).encode()));
    const std::optional<BrowserMessage> state = host.browser.next();
    QVERIFY(state);
    QCOMPARE(state->state, AppState::Locked);
}

QTEST_GUILESS_MAIN(TestBrowserHost)
#include "test_browser_host.moc"

// The app's end of the browser extension: a real local socket, the test as the extension, the
// open vault over a scripted repository. What anyone who connects learns (the state only), the
// person's question and the association it makes, the proof of a later session, revocation,
// the lock, which entries a page gets, and every malformed message answered with an error alone.

#include "browser_bridge/association_store.h"
#include "browser_bridge/browser_bridge.h"
#include "browser_bridge/browser_pairing.h"
#include "browser_bridge/extension_client.h"
#include "browser_bridge/host_manifests.h"
#include "browser_protocol/browser_identity.h"
#include "core/clock.h"
#include "platform/secure_store.h"
#include "session/vault_session.h"
#include "support/futures.h"
#include "support/memory_secure_store.h"
#include "support/scripted_auth_client.h"
#include "support/scripted_repository.h"
#include "support/scripted_secure_store.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <list>
#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

const QString GitHubOrigin = QStringLiteral("https://github.com");

QList<PasswordEntry> theVault()
{
    return {
        PasswordEntry("1", "GitHub", "https://github.com/login", "ada@example.com", "", "",
                      "pw-github", false, ""),
        PasswordEntry("2", "Example", "example.co.uk", "", "", "ada.e", "pw-example", false, ""),
        PasswordEntry("3", "Router", "http://127.0.0.1", "", "", "admin", "pw-router", false, ""),
        PasswordEntry("4", "No address", "", "ada@example.com", "", "", "pw-none", false, ""),
    };
}

QJsonObject logins(const QString &origin)
{
    return {{"request", "logins"}, {"origin", origin}};
}

QJsonObject credentials(const QString &origin, const QString &entry)
{
    return {{"request", "credentials"}, {"origin", origin}, {"entry", entry}};
}

// What the store keeps of the connected browsers: the record, <none>, or why it failed.
QString storedRecord(SecureStore &store)
{
    QFuture<std::optional<QString>> read = store.read(AssociationStore::RecordKey);
    if (!completesHere(read))
        return QStringLiteral("<still reading>");
    if (const QString failure = failureOf(read); !failure.isEmpty())
        return failure;
    return shown(read.result());
}

QString errorOf(const QJsonObject &reply)
{
    if (reply.contains("failed"))
        return "<" + reply.value("failed").toString() + ">";
    return reply.value("ok").toBool() ? QStringLiteral("<ok>") : reply.value("error").toString();
}

// A bridge on a socket of the test's own, its associations in `store`, and the vault it may
// read once opened.
struct Fixture
{
    explicit Fixture(std::shared_ptr<SecureStore> store = std::make_shared<MemorySecureStore>())
        : store(std::move(store))
    {
        Clock::setInstance(clock);
        auth.becomeKnown(AuthUser{QStringLiteral("uid-1"), QStringLiteral("ada@example.com")});
        QVERIFY(bridge.listen(socketName));
    }
    ~Fixture() { Clock::setInstance(nullptr); }

    void openVault()
    {
        session = std::make_unique<VaultSession>(repository, &auth, nullptr);
        session->redraw();
        emit repository->passwords->entries(theVault(), {});
        bridge.setSession(session.get());
    }

    // The extension on a new connection, as the host makes one for each browser; its hello
    // said, unless `hello` is false. The fixture keeps the connection until drop().
    ExtensionClient &connect(bool hello = true)
    {
        auto &connection = connections.emplace_back(std::make_unique<Connection>());
        connection->socket.connectToServer(socketName);
        if (!connection->socket.waitForConnected(5000))
            qWarning("no connection to the bridge");
        if (hello)
            connection->client.hello();
        return connection->client;
    }
    // The same, connected by the person.
    ExtensionClient &connectPaired()
    {
        ExtensionClient &browser = connect();
        if (pairBrowser(browser).key.size() != BoxSession::AssociationKeySize)
            qWarning("the browser was not connected");
        return browser;
    }
    void drop(ExtensionClient &client)
    {
        connections.remove_if([&client](const auto &c) { return &c->client == &client; });
    }
    // A browser the person connected: its association.
    struct Association
    {
        QString id;
        QByteArray key;
    };
    Association pairBrowser(ExtensionClient &browser)
    {
        const QJsonObject association = pair(browser, true).value("association").toObject();
        return {association.value("id").toString(),
                QByteArray::fromBase64(association.value("key").toString().toLatin1())};
    }

    // Asks to pair and lets the person answer; the reply.
    QJsonObject pair(ExtensionClient &client, bool allow)
    {
        client.sendRequest({{"request", "pair"}, {"name", "Chromium 156 <b>Linux</b>"}});
        if (!QTest::qWaitFor([this] { return pairing.pending(); }, 5000))
            return {{"failed", "no question"}};
        allow ? pairing.allow() : pairing.deny();
        return client.nextReply();
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    QTemporaryDir folder;
    QString socketName = folder.filePath(QStringLiteral("bridge.sock"));
    std::shared_ptr<SecureStore> store;
    AssociationStore associations{store};
    BrowserPairing pairing;
    BrowserBridge bridge{&associations, &pairing};
    std::shared_ptr<ScriptedRepository> repository = std::make_shared<ScriptedRepository>();
    ScriptedAuthClient auth;
    std::unique_ptr<VaultSession> session;
    struct Connection
    {
        QLocalSocket socket;
        ExtensionClient client{&socket};
    };
    std::list<std::unique_ptr<Connection>> connections;
};

} // namespace

class TestBrowserBridge : public QObject
{
    Q_OBJECT

private slots:
    void strangersLearnTheStateOnly();
    void pairingAsksThePerson();
    void pairingRefusals();
    void laterSessionsProveTheAssociation();
    void associationsSurviveTheProgram();
    void revokedBrowsersAreRefused();
    void theLockIsToldAtOnce();
    void pagesGetTheirOwnEntries_data();
    void pagesGetTheirOwnEntries();
    void malformedMessagesGetAnErrorAlone_data();
    void malformedMessagesGetAnErrorAlone();
    void anUnreadableStoreIsNotAnUnpairing();
    void socketsOfAnEarlierRunAreTakenOver();
    void hostManifestsComeAndGo();
    void theExtensionsKeyGivesTheAllowedId();
};

// Before pairing, a browser hears whether the vault is open, and nothing else.
void TestBrowserBridge::strangersLearnTheStateOnly()
{
    Fixture f;
    ExtensionClient &stranger = f.connect(false);
    QCOMPARE(stranger.hello(), AppState::Locked);
    f.openVault();
    const std::optional<BrowserMessage> told = stranger.next();
    QVERIFY(told);
    QCOMPARE(told->type, BrowserMessage::Type::State);
    QCOMPARE(told->state, AppState::Unlocked);

    QCOMPARE(errorOf(stranger.request(logins(GitHubOrigin))), BrowserError::NotPaired);
    QCOMPARE(errorOf(stranger.request(credentials(GitHubOrigin, "1"))), BrowserError::NotPaired);
    // A proof of an association that does not exist is no way in.
    QCOMPARE(errorOf(stranger.authenticate("made-up", QByteArray(32, 'k'))),
             BrowserError::NotPaired);
    QCOMPARE(errorOf(stranger.request(logins(GitHubOrigin))), BrowserError::NotPaired);
}

// The question shows the code both ends see and a name without markup; "Connect" makes an
// association that the browser is given, and the session may read at once.
void TestBrowserBridge::pairingAsksThePerson()
{
    Fixture f;
    f.openVault();
    ExtensionClient &browser = f.connect(false);
    QCOMPARE(browser.hello(), AppState::Unlocked);

    browser.sendRequest({{"request", "pair"}, {"name", "Chromium 156 <b>Linux</b>\n"}});
    QTRY_VERIFY(f.pairing.pending());
    QCOMPARE(f.pairing.code(), browser.session->pairingCode());
    QCOMPARE(f.pairing.browserName(), QStringLiteral("Chromium 156 bLinuxb"));
    f.pairing.allow();
    const QJsonObject reply = browser.nextReply();
    QCOMPARE(errorOf(reply), QStringLiteral("<ok>"));
    const QJsonObject association = reply.value("association").toObject();
    const QString id = association.value("id").toString();
    const QByteArray key = QByteArray::fromBase64(association.value("key").toString().toLatin1());
    QCOMPARE(key.size(), BoxSession::AssociationKeySize);
    QVERIFY(!f.pairing.pending());

    // Kept in the secure store, named and dated.
    QCOMPARE(f.associations.all().size(), 1);
    QCOMPARE(f.associations.all().first().id, id);
    QCOMPARE(f.associations.all().first().key, key);
    QCOMPARE(f.associations.all().first().pairedAt.toMSecsSinceEpoch(),
             Clock::instance().wallTime().count());
    QVERIFY(storedRecord(*f.store).contains(id));

    QSignalSpy filled(&f.bridge, &BrowserBridge::filled);
    const QJsonObject listed = browser.request(logins(GitHubOrigin));
    QCOMPARE(errorOf(listed), QStringLiteral("<ok>"));
    QCOMPARE(listed.value("logins").toArray(),
             (QJsonArray{
                 QJsonObject{{"id", "1"}, {"name", "GitHub"}, {"username", "ada@example.com"}}}));
    // The list holds no password.
    QVERIFY(!QJsonDocument(listed).toJson().contains("pw-github"));
    QCOMPARE(filled.size(), 0);

    const QJsonObject login = browser.request(credentials(GitHubOrigin, "1"));
    QCOMPARE(login.value("username").toString(), QStringLiteral("ada@example.com"));
    QCOMPARE(login.value("password").toString(), QStringLiteral("pw-github"));
    QCOMPARE(filled.size(), 1);
    QCOMPARE(filled.first(), (QVariantList{"GitHub", "github.com"}));
}

// No question while locked; a no, a second question while one is open, a browser that goes
// while asked, and a store that will not keep the association: each refused, nothing kept.
void TestBrowserBridge::pairingRefusals()
{
    Fixture f(std::make_shared<ScriptedSecureStore>()); // reads wait, writes fail
    ExtensionClient &first = f.connect();
    QCOMPARE(errorOf(first.request({{"request", "pair"}, {"name", "Firefox"}})),
             BrowserError::Locked);
    QVERIFY(!f.pairing.pending());

    f.openVault();
    QCOMPARE(first.next()->state, AppState::Unlocked);
    QCOMPARE(errorOf(f.pair(first, false)), BrowserError::Refused);

    first.sendRequest({{"request", "pair"}});
    QTRY_VERIFY(f.pairing.pending());
    ExtensionClient &second = f.connect();
    QCOMPARE(errorOf(second.request({{"request", "pair"}})), BrowserError::Busy);
    // The first browser goes: its question with it.
    f.drop(first);
    QTRY_VERIFY(!f.pairing.pending());

    // The person says yes, the store fails: the browser is told, nothing stays in memory.
    second.sendRequest({{"request", "pair"}});
    QTRY_VERIFY(f.pairing.pending());
    f.pairing.allow();
    auto *store = static_cast<ScriptedSecureStore *>(f.store.get());
    QTRY_COMPARE(store->pendingReads(), 1);
    store->completeRead(0, std::nullopt);
    QCOMPARE(errorOf(second.nextReply()), BrowserError::Unavailable);
    QVERIFY(f.associations.all().isEmpty());
    QCOMPARE(errorOf(second.request(logins(GitHubOrigin))), BrowserError::NotPaired);
}

// A new session proves the association with its key, bound to this session's keys; the app
// proves it back. A proof of another session, or with another key, is refused.
void TestBrowserBridge::laterSessionsProveTheAssociation()
{
    Fixture f;
    f.openVault();
    ExtensionClient &browser = f.connect();
    const auto [id, key] = f.pairBrowser(browser);

    // A hello starts over: nothing is proved in the new session.
    QCOMPARE(browser.hello(), AppState::Unlocked);
    QCOMPARE(errorOf(browser.request(logins(GitHubOrigin))), BrowserError::NotPaired);
    QCOMPARE(errorOf(browser.authenticate(id, BoxSession::newAssociationKey())),
             BrowserError::NotPaired);
    // The proof made for another session, sent in this one.
    BoxSession elsewhere(BoxSession::Side::Extension);
    BoxSession app(BoxSession::Side::App);
    QVERIFY(elsewhere.setPeer(app.publicKey()));
    QCOMPARE(errorOf(browser.request(
                 {{"request", "authenticate"},
                  {"association", id},
                  {"proof", QString::fromLatin1(
                                elsewhere.proof(key, BoxSession::Side::Extension).toBase64())}})),
             BrowserError::NotPaired);

    const QJsonObject proved = browser.authenticate(id, key);
    QCOMPARE(errorOf(proved), QStringLiteral("<ok>"));
    QVERIFY(browser.session->checkPeerProof(
        key, QByteArray::fromBase64(proved.value("proof").toString().toLatin1())));
    QCOMPARE(browser.request(logins(GitHubOrigin)).value("logins").toArray().size(), 1);
}

// The association is in the session's real keyring: a new run of the program (a new store over
// it) accepts the same browser.
void TestBrowserBridge::associationsSurviveTheProgram()
{
    QString id;
    QByteArray key;
    {
        Fixture f(platformSecureStore());
        f.openVault();
        const Fixture::Association association = f.pairBrowser(f.connect());
        QCOMPARE(association.key.size(), BoxSession::AssociationKeySize);
        id = association.id;
        key = association.key;
    }
    Fixture f(platformSecureStore());
    f.openVault();
    ExtensionClient &browser = f.connect();
    QCOMPARE(errorOf(browser.authenticate(id, key)), QStringLiteral("<ok>"));
    // Revoked for the next test of the keyring's.
    QCOMPARE(outcomeOf(f.associations.remove(id)), QString());
    QCOMPARE(storedRecord(*f.store), QStringLiteral("<none>"));
}

// A revoked browser is refused at once, in the session it proved and in any later one.
void TestBrowserBridge::revokedBrowsersAreRefused()
{
    Fixture f;
    f.openVault();
    ExtensionClient &browser = f.connect();
    const auto [id, key] = f.pairBrowser(browser);
    QCOMPARE(errorOf(browser.request(logins(GitHubOrigin))), QStringLiteral("<ok>"));

    QCOMPARE(outcomeOf(f.associations.remove(id)), QString());
    QCOMPARE(errorOf(browser.request(credentials(GitHubOrigin, "1"))), BrowserError::NotPaired);
    browser.hello();
    QCOMPARE(errorOf(browser.authenticate(id, key)), BrowserError::NotPaired);
}

// A lock (the session set to none, or destroyed with the home screen) reaches every connection
// at once; a paired browser then gets nothing, and an open question is withdrawn.
void TestBrowserBridge::theLockIsToldAtOnce()
{
    Fixture f;
    f.openVault();
    ExtensionClient &paired = f.connect();
    QCOMPARE(errorOf(f.pair(paired, true)), QStringLiteral("<ok>"));
    ExtensionClient &asking = f.connect();
    asking.sendRequest({{"request", "pair"}});
    QTRY_VERIFY(f.pairing.pending());

    f.session.reset(); // the lock destroys it
    QVERIFY(!f.pairing.pending());
    const std::optional<BrowserMessage> toldPaired = paired.next();
    QVERIFY(toldPaired);
    QCOMPARE(toldPaired->encode(), BrowserMessage::stateChange(AppState::Locked).encode());
    QCOMPARE(errorOf(asking.nextReply()), BrowserError::Locked);
    QCOMPARE(asking.next()->state, AppState::Locked);
    QCOMPARE(errorOf(paired.request(credentials(GitHubOrigin, "1"))), BrowserError::Locked);
    QCOMPARE(errorOf(paired.request(logins(GitHubOrigin))), BrowserError::Locked);

    // Open again: told, and the paired session reads again.
    f.openVault();
    QCOMPARE(paired.next()->state, AppState::Unlocked);
    QCOMPARE(paired.request(credentials(GitHubOrigin, "1")).value("password").toString(),
             QStringLiteral("pw-github"));
    f.bridge.setSession(nullptr);
    QCOMPARE(paired.next()->state, AppState::Locked);
}

// The logins each page is given, best first, and whether it may have entry 1's, 2's or 3's
// password.
void TestBrowserBridge::pagesGetTheirOwnEntries_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("error");

    QTest::newRow("github.com") << "https://github.com" << QStringList{"1"} << "";
    QTest::newRow("a host under example.co.uk")
        << "https://accounts.example.co.uk" << QStringList{"2"} << "";
    QTest::newRow("a host that only ends the same")
        << "https://evil-github.com" << QStringList{} << "";
    QTest::newRow("github.com over plain http") << "http://github.com" << QStringList{} << "";
    QTest::newRow("the router over http") << "http://127.0.0.1:8080" << QStringList{"3"} << "";
    QTest::newRow("not a web page") << "file:///home" << QStringList{} << BrowserError::BadOrigin;
    QTest::newRow("no origin") << "" << QStringList{} << BrowserError::BadOrigin;
}

void TestBrowserBridge::pagesGetTheirOwnEntries()
{
    QFETCH(QString, origin);
    QFETCH(QStringList, listed);
    QFETCH(QString, error);

    Fixture f;
    f.openVault();
    ExtensionClient &browser = f.connectPaired();

    const QJsonObject reply = browser.request(logins(origin));
    if (!error.isEmpty()) {
        QCOMPARE(errorOf(reply), error);
        return;
    }
    QStringList ids;
    for (const QJsonValue &login : reply.value("logins").toArray())
        ids << login.toObject().value("id").toString();
    QCOMPARE(ids, listed);
    for (const QString &id : {"1", "2", "3", "4", "5"}) {
        const QJsonObject given = browser.request(credentials(origin, id));
        QCOMPARE(errorOf(given), listed.contains(id) ? "<ok>" : BrowserError::NoMatch);
    }
}

// Each gets one error message and nothing else: the next message's reply is the next thing
// to come. The connection goes on.
void TestBrowserBridge::malformedMessagesGetAnErrorAlone_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");

    QTest::newRow("not JSON") << "not JSON" << BrowserError::BadMessage;
    QTest::newRow("a state from the browser") << "state" << BrowserError::BadMessage;
    QTest::newRow("a key of small order") << "small key" << BrowserError::BadMessage;
    QTest::newRow("sealed with another key") << "other key" << BrowserError::BadSeal;
    QTest::newRow("a replayed nonce") << "replay" << BrowserError::Replayed;
    QTest::newRow("the app's own reply sent back") << "reflect" << BrowserError::Replayed;
    QTest::newRow("a sealed request that is not one")
        << "unknown request" << BrowserError::BadMessage;
}

void TestBrowserBridge::malformedMessagesGetAnErrorAlone()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);

    Fixture f;
    f.openVault();
    ExtensionClient &browser = f.connectPaired();

    if (kind == "not JSON") {
        browser.send("{\"type\":\"hello\",");
    } else if (kind == "state") {
        browser.send(BrowserMessage::stateChange(AppState::Unlocked).encode());
    } else if (kind == "small key") {
        browser.send(BrowserMessage::hello(QByteArray(32, '\0')).encode());
    } else if (kind == "other key") {
        BoxSession other(BoxSession::Side::Extension);
        BoxSession otherApp(BoxSession::Side::App);
        QVERIFY(other.setPeer(otherApp.publicKey()));
        const BoxSession::Sealed sealed = other.seal(QJsonDocument(logins(GitHubOrigin)).toJson());
        browser.send(BrowserMessage::sealed(sealed.nonce, sealed.box).encode());
    } else if (kind == "replay") {
        const BoxSession::Sealed sealed = browser.sendRequest(credentials(GitHubOrigin, "1"));
        QCOMPARE(browser.nextReply().value("password").toString(), QStringLiteral("pw-github"));
        browser.send(BrowserMessage::sealed(sealed.nonce, sealed.box).encode());
    } else if (kind == "reflect") {
        browser.sendRequest(logins(GitHubOrigin));
        const std::optional<BrowserMessage> reply = browser.next();
        QVERIFY(reply);
        browser.send(reply->encode());
    } else if (kind == "unknown request") {
        QCOMPARE(errorOf(browser.request({{"request", "export"}})), error);
        return;
    }
    QCOMPARE(browser.nextError(), error);
    const QJsonObject next = browser.request(logins(GitHubOrigin));
    // A small key ends the session it would have started: nothing is sealed any more.
    if (kind == "small key")
        QCOMPARE(errorOf(next),
                 "<" +
                     QString::fromUtf8(BrowserMessage::failure(BrowserError::NoSession).encode()) +
                     ">");
    else
        QCOMPARE(errorOf(next), QStringLiteral("<ok>"));
}

// A keyring that cannot be read says "unavailable", so that the browser keeps its
// association and tries again; a read that works later lets it in.
void TestBrowserBridge::anUnreadableStoreIsNotAnUnpairing()
{
    auto store = std::make_shared<ScriptedSecureStore>();
    Fixture f(store);
    f.openVault();
    ExtensionClient &browser = f.connect();
    const QByteArray key = BoxSession::newAssociationKey();
    browser.sendRequest(
        {{"request", "authenticate"},
         {"association", "a1"},
         {"proof", QString::fromLatin1(
                       browser.session->proof(key, BoxSession::Side::Extension).toBase64())}});
    QTRY_COMPARE(store->pendingReads(), 1);
    store->failRead(0);
    QCOMPARE(errorOf(browser.nextReply()), BrowserError::Unavailable);

    browser.sendRequest(
        {{"request", "authenticate"},
         {"association", "a1"},
         {"proof", QString::fromLatin1(
                       browser.session->proof(key, BoxSession::Side::Extension).toBase64())}});
    QTRY_COMPARE(store->pendingReads(), 1);
    store->completeRead(
        0, QStringLiteral("{\"associations\":[{\"id\":\"a1\",\"name\":\"Firefox\",\"key\":\"%1\","
                          "\"pairedAt\":\"2025-01-02T03:04:05.000Z\"}]}")
               .arg(QString::fromLatin1(key.toBase64())));
    QCOMPARE(errorOf(browser.nextReply()), QStringLiteral("<ok>"));
    QCOMPARE(f.associations.all().first().name, QStringLiteral("Firefox"));
}

// A socket file left by a program that was killed is taken over; one that another program
// answers on is left to it.
void TestBrowserBridge::socketsOfAnEarlierRunAreTakenOver()
{
    QTemporaryDir folder;
    const QString name = folder.filePath(QStringLiteral("app.sock"));
    AssociationStore associations(std::make_shared<MemorySecureStore>());
    BrowserPairing pairing;
    {
        QLocalServer running;
        QVERIFY(running.listen(name));
        BrowserBridge second(&associations, &pairing);
        QVERIFY(!second.listen(name));
    }
#ifndef Q_OS_UNIX
    QSKIP("a named pipe goes with the program that made it");
#else
    // What a program killed while listening leaves: the socket's file, bound and never removed.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, QFile::encodeName(name).constData(), sizeof address.sun_path);
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(fd);
    QVERIFY(QFileInfo::exists(name));

    BrowserBridge bridge(&associations, &pairing);
    QVERIFY(bridge.listen(name));
    QLocalSocket socket;
    socket.connectToServer(name);
    QVERIFY(socket.waitForConnected(5000));
    ExtensionClient browser(&socket);
    QCOMPARE(browser.hello(), AppState::Locked);
#endif
}

// Every browser's manifest names the host and our extension alone; turning the setting off
// takes them all away, and again finds nothing to take.
void TestBrowserBridge::hostManifestsComeAndGo()
{
    QTemporaryDir home;
    const QString host = QStringLiteral("/opt/ostrel/ostrel-browser-host");
    QCOMPARE(HostManifests::install(host, home.path()), QString());
    for (const HostManifests::Browser &browser : HostManifests::browsers()) {
        QFile file(HostManifests::linuxPath(browser, home.path()));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        const QJsonObject manifest = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(manifest.value("path").toString(), host);
        QCOMPARE(manifest.value("type").toString(), QStringLiteral("stdio"));
        QCOMPARE(manifest.contains("allowed_origins"), !browser.firefox);
        QCOMPARE(manifest.contains("allowed_extensions"), browser.firefox);
    }
    QVERIFY(QFileInfo::exists(home.filePath(
        ".config/BraveSoftware/Brave-Browser/NativeMessagingHosts/app.ostrel.browser.json")));
    QVERIFY(QFileInfo::exists(
        home.filePath(".mozilla/native-messaging-hosts/app.ostrel.browser.json")));
    QCOMPARE(HostManifests::remove(home.path()), QString());
    for (const HostManifests::Browser &browser : HostManifests::browsers())
        QVERIFY(!QFileInfo::exists(HostManifests::linuxPath(browser, home.path())));
    QCOMPARE(HostManifests::remove(home.path()), QString());
}

// Chromium names an unpacked extension by its manifest's key (the first 128 bits of the
// key's SHA-256, written with the letters a to p): the id the host and the manifests allow.
void TestBrowserBridge::theExtensionsKeyGivesTheAllowedId()
{
    QFile file(qEnvironmentVariable("OSTREL_SOURCE_DIR") +
               QStringLiteral("/browser/manifest.json"));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QJsonObject manifest = QJsonDocument::fromJson(file.readAll()).object();
    const QByteArray key = QByteArray::fromBase64(manifest.value("key").toString().toLatin1());
    QVERIFY(!key.isEmpty());
    QString id;
    for (const char digit :
         QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().first(32))
        id += QChar('a' + QByteArray(1, digit).toInt(nullptr, 16));
    QCOMPARE("chrome-extension://" + id + "/", BrowserIdentity::chromiumOrigin());
    QCOMPARE(manifest.value("browser_specific_settings")["gecko"]["id"].toString(),
             BrowserIdentity::geckoId());
}

QTEST_GUILESS_MAIN(TestBrowserBridge)
#include "test_browser_bridge.moc"

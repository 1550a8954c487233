// The browser extension end to end: Debian's Chromium (headless) with the extension loaded, the
// real program in its window over the emulators and the session's keyring, the real host
// between them, and login pages served on this machine. The person's side is driven where a
// person acts: the settings switch, the pairing question and Revoke in the window, the popup's
// buttons and the fill command in the browser; the fields are read back from the page.

#include "browser_bridge/browser_integration.h"
#include "browser_bridge/host_manifests.h"
#include "browser_driver.h"
#include "browser_protocol/browser_identity.h"
#include "firebase/auth_client.h"
#include "firebase/firebase_app.h"
#include "platform/secure_store.h"
#include "screens/home_screen_state.h"
#include "services/database_service.h"
#include "services/master_key_store.h"
#include "session/vault_session.h"
#include "support/auth_emulator_admin.h"
#include "support/firestore_emulator_admin.h"
#include "support/futures.h"
#include "support/program_window.h"
#include "support/window_capture.h"

#include <QDir>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QQuickStyle>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int SplashTimeoutMs = 12000;
const QString Email = QStringLiteral("fill@example.com");
const QString Password = QStringLiteral("fill-pass-123");
const QString Master = QStringLiteral("fill master key");
const QString Username = QStringLiteral("ada@example.com");
const QString LocalPassword = QStringLiteral("pw-local-77");

const QByteArray LoginForm = R"(
<form id="login" action="/signed-in" method="post">
  <label>E-mail <input name="email" type="email" autocomplete="username"></label>
  <label>Password <input name="password" type="password" autocomplete="current-password"></label>
  <button>Sign in</button>
</form>)";

// What the page's own code sees of the fields: the events typing gives.
const QByteArray Watch = R"(
<script>
  window.seen = [];
  document.addEventListener('focusin', (e) => seen.push(e.target.name + ':focus'));
  document.addEventListener('input', (e) => seen.push(e.target.name + ':input'));
  document.addEventListener('change', (e) => seen.push(e.target.name + ':change'));
  window.addFormIn = (ms) => setTimeout(() => {
    document.body.insertAdjacentHTML('beforeend', document.getElementById('later').textContent);
  }, ms);
</script>)";

QByteArray page(const QByteArray &body)
{
    return "<!doctype html><meta charset=utf-8><title>Sign in</title><body>" + body + Watch +
           "</body>";
}

QString artifact(const QString &name)
{
    QString dir = qEnvironmentVariable("OSTREL_TEST_ARTIFACTS");
    if (dir.isEmpty())
        dir = QDir::tempPath() + QStringLiteral("/ostrel-test-artifacts");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

} // namespace

class TestBrowserFill : public QObject
{
    Q_OBJECT

private:
    ProgramWindow driver;
    QTcpServer *tcp = new QTcpServer(this);
    QHttpServer web;
    QTemporaryDir profile;
    std::unique_ptr<BrowserDriver> browser;

    QString url(const QString &path, const QString &host = QStringLiteral("127.0.0.1")) const
    {
        return QStringLiteral("http://%1:%2%3").arg(host).arg(tcp->serverPort()).arg(path);
    }

    QJsonValue call(const QJsonObject &command, int timeoutMs = 30000)
    {
        const BrowserDriver::Answer answer = browser->call(command, timeoutMs);
        if (!answer.ok)
            qWarning("%s: %s", qPrintable(command.value("op").toString()),
                     qPrintable(answer.error));
        return answer.ok ? answer.result
                         : QJsonValue(QStringLiteral("<failed: %1>").arg(answer.error));
    }
    // The values of the page's fields, frame by frame: "email=…, password=…".
    QStringList fieldValues()
    {
        QStringList frames;
        for (const QJsonValue &frame : call({{"op", "fields"}}).toArray()) {
            QStringList values;
            for (const QJsonValue &input : frame.toObject().value("inputs").toArray())
                values << input["name"].toString() + "=" + input["value"].toString();
            frames << values.join(", ");
        }
        return frames;
    }
    bool filledBy(const QJsonValue &fill) { return fill["answer"]["filled"].toBool(); }
    QJsonObject popup() { return call({{"op", "popup"}}).toObject(); }
    QJsonObject popupWait(const QJsonObject &until)
    {
        QJsonObject command = until;
        command.insert("op", "popupWait");
        return call(command).toObject();
    }

    void unlock()
    {
        QVERIFY2(driver.waitFor("masterLockScreen", SplashTimeoutMs), "no lock screen");
        driver.unlockWith(Master);
    }

    // Presses a control of the settings sheet from the keyboard (the sheet scrolls; the keys
    // reach a control wherever it is).
    void pressInSettings(const QString &name)
    {
        QTest::keyClick(driver.window, Qt::Key_Comma, Qt::ControlModifier);
        QVERIFY(driver.waitForPopup("settingsSheet"));
        QTRY_VERIFY(driver.onScreen(name));
        driver.onScreen(name)->forceActiveFocus();
        QTest::keyClick(driver.window, Qt::Key_Space);
    }
    void closeSettings()
    {
        QTest::keyClick(driver.window, Qt::Key_Escape);
        QTRY_VERIFY(!driver.openPopup("settingsSheet"));
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void theSettingInstallsTheHost();
    void anUnpairedBrowserGetsNothing();
    void firefoxReachesTheApp();
    void pairingIsAskedInTheApp();
    void theRightEntryFills();
    void anotherHostGetsNothing();
    void anHttpsEntryFillsPlainHttpOnlyWhenAllowed();
    void aFormAddedAfterLoadFills();
    void aSameOriginFrameFills();
    void aLockedVaultGivesNothing();
    void aRevokedBrowserIsRefused();
    void theAppNotRunningIsSaid();
};

void TestBrowserFill::initTestCase()
{
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QVERIFY(profile.isValid());
    QVERIFY2(QFileInfo::exists("/usr/bin/chromium"), "chromium is not installed");
    // Nothing of an earlier run: the setting off, no browser connected.
    QSettings().remove(QStringLiteral("browser/integration"));
    QCOMPARE(outcomeOf(platformSecureStore()->remove(QStringLiteral("browser_associations"))),
             QString());
    BrowserIntegration::setHostProgram(QStringLiteral(OSTREL_BROWSER_HOST));

    web.route("/login", [] { return QHttpServerResponse("text/html", page(LoginForm)); });
    web.route("/late", [] {
        return QHttpServerResponse(
            "text/html",
            page("<p>Loading</p><script type=text/html id=later>" + LoginForm + "</script>"));
    });
    web.route("/frame", [this] {
        return QHttpServerResponse("text/html",
                                   page(QStringLiteral("<iframe name=same src=\"/login\"></iframe>"
                                                       "<iframe name=other src=\"%1\"></iframe>")
                                            .arg(url("/login", "localhost"))
                                            .toUtf8()));
    });
    QVERIFY(tcp->listen(QHostAddress::LocalHost));
    web.bind(tcp);

    // An account with a master password and three entries: one for this page over http, one
    // saved for the same host over https (which an http page must never get), one elsewhere.
    const FirebaseOptions options = FirebaseOptions::buildDefaults();
    QVERIFY2(AuthEmulatorAdmin(options).clearAccounts(), "no Auth emulator");
    QVERIFY2(FirestoreEmulatorAdmin(options).clearDocuments(), "no Firestore emulator");
    FirebaseApp::initializeApp(options);
    QCOMPARE(
        outcomeOf(FirebaseApp::instance()->auth()->createUserWithEmailAndPassword(Email, Password)),
        QString());
    QCOMPARE(outcomeOf(MasterKeyStore().write(Master)), QString());
    const DatabaseService database;
    for (const PasswordEntry &entry :
         {PasswordEntry("1700000000001", "Local Login", url("/login"), Username, "", "",
                        LocalPassword, false, ""),
          PasswordEntry("1700000000002", "Secure Local", "https://127.0.0.1", "secure@example.com",
                        "", "", "pw-secure-1", false, ""),
          PasswordEntry("1700000000003", "Elsewhere", "https://example.com", Username, "", "",
                        "pw-elsewhere", false, "")}) {
        QCOMPARE(outcomeOf(database.saveEntry(entry)), QString());
    }
    FirebaseApp::reset();

    driver.startActive(options);
    if (QTest::currentTestFailed())
        return;
    unlock();
}

void TestBrowserFill::cleanupTestCase()
{
    browser.reset();
    driver.end();
    QSettings().remove(QStringLiteral("browser/integration"));
    HostManifests::remove(QDir::homePath());
    outcomeOf(platformSecureStore()->remove(QStringLiteral("browser_associations")));
}

// The switch writes a manifest for each browser naming the host and our extension alone; the
// browser is started over a profile whose manifest is the one the switch wrote.
void TestBrowserFill::theSettingInstallsTheHost()
{
    pressInSettings("browserIntegrationSwitch");
    QTRY_VERIFY(QSettings().value("browser/integration").toBool());
    QVERIFY(driver.waitFor("noConnectedBrowsers"));
    closeSettings();
    for (const HostManifests::Browser &target : HostManifests::browsers()) {
        QFile file(HostManifests::linuxPath(target, QDir::homePath()));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        const QJsonObject manifest = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(manifest.value("path").toString(), QStringLiteral(OSTREL_BROWSER_HOST));
        QCOMPARE(manifest.value("name").toString(), BrowserIdentity::hostName());
        QCOMPARE(
            manifest.value(target.firefox ? "allowed_extensions" : "allowed_origins").toArray(),
            QJsonArray{target.firefox ? BrowserIdentity::geckoId()
                                      : BrowserIdentity::chromiumOrigin()});
    }
    const QString written =
        HostManifests::linuxPath(HostManifests::browsers().first(), QDir::homePath());
    QVERIFY(QDir().mkpath(profile.filePath("NativeMessagingHosts")));
    QVERIFY(QFile::copy(written,
                        profile.filePath("NativeMessagingHosts/" + QFileInfo(written).fileName())));

    browser = std::make_unique<BrowserDriver>();
    const BrowserDriver::Answer launched =
        browser->launch(profile.path(), QStringLiteral(OSTREL_EXTENSION_DIR));
    QVERIFY2(launched.ok, qPrintable(launched.error));
    // The id the manifest's key gives is the one the host lets in.
    QCOMPARE("chrome-extension://" + launched.result["extensionId"].toString() + "/",
             BrowserIdentity::chromiumOrigin());
}

// Before the person connects it, the browser learns that the vault is open and nothing more.
void TestBrowserFill::anUnpairedBrowserGetsNothing()
{
    call({{"op", "open"}, {"url", url("/login")}});
    const QJsonObject shown = call({{"op", "openPopup"}}).toObject();
    QCOMPARE(shown["state"].toString(), QStringLiteral("Unlocked"));
    QVERIFY2(shown["text"].toString().contains("not connected"),
             qPrintable(shown["text"].toString()));
    QCOMPARE(shown["logins"].toArray(), QJsonArray());
    QVERIFY(!filledBy(call({{"op", "fill"}})));
    QCOMPARE(fieldValues(), QStringList{"email=, password="});
}

// The same extension in Firefox, through the manifest the setting wrote for it: Firefox starts
// the host (with its own arguments), which reaches the app; the popup tells the open vault, and
// that this browser is not connected yet. Firefox gives the fill command its key.
void TestBrowserFill::firefoxReachesTheApp()
{
    QVERIFY2(QFileInfo::exists(QStringLiteral(OSTREL_FIREFOX)), "firefox-esr is not installed");
    const QJsonObject shown = call({{"op", "firefoxPopup"},
                                    {"firefox", QStringLiteral(OSTREL_FIREFOX)},
                                    {"extension", QStringLiteral(OSTREL_EXTENSION_DIR)}},
                                   90000)
                                  .toObject();
    QCOMPARE(shown["state"].toString(), QStringLiteral("Unlocked"));
    QVERIFY2(shown["text"].toString().contains("not connected"),
             qPrintable(shown["text"].toString()));
    QCOMPARE(shown["shortcut"].toString(), QStringLiteral("Ctrl+Shift+L fills the first login."));
}

// "Connect" in the popup: the app asks, with the code the popup shows; once connected the popup
// lists the page's login, and only it.
void TestBrowserFill::pairingIsAskedInTheApp()
{
    QCOMPARE(call({{"op", "openPopup"}})["state"].toString(), QStringLiteral("Unlocked"));
    call({{"op", "popupClick"}, {"selector", "#connect"}});
    const QString code = popupWait({{"selector", "#pairingCode"}})["code"].toString();
    QVERIFY2(QRegularExpression("^\\d{3} \\d{3}$").match(code).hasMatch(), qPrintable(code));
    QVERIFY(driver.waitForPopup("browserPairingDialog"));
    QTRY_VERIFY(driver.onScreen("browserPairingText"));
    QVERIFY2(driver.onScreen("browserPairingText")->property("text").toString().contains(code),
             qPrintable(driver.onScreen("browserPairingText")->property("text").toString()));
    call({{"op", "popupScreenshot"}, {"path", artifact("browser-popup-pairing")}});
    captureWindow(driver.window, "browser-pairing");
    QVERIFY(driver.click("pairingAllowButton"));
    QTRY_VERIFY(!driver.openPopup("browserPairingDialog"));

    const QJsonObject shown = popupWait({{"selector", "li.login"}});
    QCOMPARE(shown["logins"].toArray(), QJsonArray{"Local Login"});
    // The fill command's key as the browser set it, or where to choose one: Chromium leaves
    // Ctrl+Shift+L unset.
    QString key;
    for (const QJsonValue &command : call({{"op", "commands"}}).toArray()) {
        if (command["name"] == "fill-login")
            key = command["shortcut"].toString();
    }
    QCOMPARE(shown["shortcut"].toString(),
             key.isEmpty() ? QStringLiteral("No key fills a login yet: choose one at "
                                            "chrome://extensions/shortcuts.")
                           : key + QStringLiteral(" fills the first login."));
    call({{"op", "popupScreenshot"}, {"path", artifact("browser-popup-connected")}});
}

// The popup's Fill and the fill command both fill the page as typing would.
void TestBrowserFill::theRightEntryFills()
{
    call({{"op", "openPopup"}});
    call({{"op", "popupClick"}, {"selector", "button.fill"}});
    QVERIFY(call({{"op", "waitForFields"}, {"username", Username}, {"password", LocalPassword}})
                .isObject());
    // (The page gets the focus back when the popup closes: more may follow.)
    QCOMPARE(call({{"op", "evaluate"}, {"expression", "seen.slice(0, 6).join(' ')"}}).toString(),
             QStringLiteral("email:focus email:input email:change "
                            "password:focus password:input password:change"));
    QObject *snackbar = driver.window->findChild<QObject *>(QStringLiteral("appSnackbar"));
    QTRY_COMPARE(snackbar->property("text").toString(),
                 QStringLiteral("Filled \"Local Login\" on 127.0.0.1"));

    call({{"op", "open"}, {"url", url("/login")}});
    QVERIFY(filledBy(call({{"op", "fill"}})));
    QCOMPARE(fieldValues(), QStringList{"email=" + Username + ", password=" + LocalPassword});
}

void TestBrowserFill::anotherHostGetsNothing()
{
    call({{"op", "open"}, {"url", url("/login", "localhost")}});
    QVERIFY(!filledBy(call({{"op", "fill"}})));
    QCOMPARE(fieldValues(), QStringList{"email=, password="});
    const QJsonObject shown = call({{"op", "openPopup"}}).toObject();
    QCOMPARE(shown["logins"].toArray(), QJsonArray());
    QVERIFY2(shown["text"].toString().contains("No logins for localhost"),
             qPrintable(shown["text"].toString()));
}

// "Secure Local" is saved for https://127.0.0.1: the plain http page gets it only once the
// person ticks the allowance in its edit dialog, and not after it is taken back.
void TestBrowserFill::anHttpsEntryFillsPlainHttpOnlyWhenAllowed()
{
    const QString secureId = QStringLiteral("1700000000002");
    const auto setAllowance = [&](bool allowed) {
        QQuickItem *card = driver.card(QStringLiteral("Secure Local"));
        QVERIFY(card);
        if (!driver.onScreen("editButton", card))
            QVERIFY(driver.click("cardHeader", card));
        QVERIFY(driver.waitFor("editButton", 5000, card));
        QVERIFY(driver.click("editButton", card));
        QVERIFY(driver.waitFor("entryDialogForm"));
        QQuickItem *box = driver.onScreen("plainHttpFillBox");
        QVERIFY(box);
        QCOMPARE(box->property("checked").toBool(), !allowed);
        box->forceActiveFocus(); // below the fold: the keys reach it wherever it is
        QTest::keyClick(driver.window, Qt::Key_Space);
        QTRY_COMPARE(box->property("checked").toBool(), allowed);
        QVERIFY(driver.click("lockButton"));
        QTRY_VERIFY(!driver.onScreen("entryDialogForm"));
        QTRY_COMPARE_WITH_TIMEOUT(driver.homeState()->session()->vault().plainHttpFill(secureId),
                                  allowed, 10000);
    };

    call({{"op", "open"}, {"url", url("/login")}});
    QCOMPARE(call({{"op", "openPopup"}})["logins"].toArray(), QJsonArray{"Local Login"});

    setAllowance(true);
    if (QTest::currentTestFailed())
        return;
    call({{"op", "open"}, {"url", url("/login")}});
    QCOMPARE(call({{"op", "openPopup"}})["logins"].toArray(),
             (QJsonArray{"Local Login", "Secure Local"}));
    call({{"op", "popupClick"}, {"selector", "li.login:nth-of-type(2) button.fill"}});
    QVERIFY(call({{"op", "waitForFields"},
                  {"username", "secure@example.com"},
                  {"password", "pw-secure-1"}})
                .isObject());

    setAllowance(false);
    if (QTest::currentTestFailed())
        return;
    call({{"op", "open"}, {"url", url("/login")}});
    QCOMPARE(call({{"op", "openPopup"}})["logins"].toArray(), QJsonArray{"Local Login"});
}

// The form is drawn a second after the fill was asked for: the page is watched until it comes.
void TestBrowserFill::aFormAddedAfterLoadFills()
{
    call({{"op", "open"}, {"url", url("/late")}});
    QCOMPARE(fieldValues(), QStringList{""});
    call({{"op", "evaluate"}, {"expression", "addFormIn(1000)"}});
    QVERIFY(filledBy(call({{"op", "fill"}})));
    QCOMPARE(fieldValues(), QStringList{"email=" + Username + ", password=" + LocalPassword});
}

// The form in a frame of the page's own origin is filled; the frame of another host on the same
// page is not.
void TestBrowserFill::aSameOriginFrameFills()
{
    call({{"op", "open"}, {"url", url("/frame")}});
    QVERIFY(filledBy(call({{"op", "fill"}})));
    QCOMPARE(fieldValues(), (QStringList{"", "email=" + Username + ", password=" + LocalPassword,
                                         "email=, password="}));
}

// Ctrl+L in the app: the open popup says "Locked" at once, and nothing fills.
void TestBrowserFill::aLockedVaultGivesNothing()
{
    call({{"op", "open"}, {"url", url("/login")}});
    QCOMPARE(call({{"op", "openPopup"}})["state"].toString(), QStringLiteral("Unlocked"));
    QTest::keyClick(driver.window, Qt::Key_L, Qt::ControlModifier);
    const QJsonObject shown = popupWait({{"state", "Locked"}});
    QVERIFY2(shown["text"].toString().contains("Unlock Ostrel"),
             qPrintable(shown["text"].toString()));
    QCOMPARE(shown["logins"].toArray(), QJsonArray());
    call({{"op", "popupScreenshot"}, {"path", artifact("browser-popup-locked")}});
    QVERIFY(!filledBy(call({{"op", "fill"}})));
    QCOMPARE(fieldValues(), QStringList{"email=, password="});

    unlock();
    QCOMPARE(call({{"op", "openPopup"}})["state"].toString(), QStringLiteral("Unlocked"));
}

// Revoke in the settings: the browser is refused, forgets the association and says so.
void TestBrowserFill::aRevokedBrowserIsRefused()
{
    // The connected browser as the settings list it, scrolled to, for the picture.
    QTest::keyClick(driver.window, Qt::Key_Comma, Qt::ControlModifier);
    QVERIFY(driver.waitForPopup("settingsSheet"));
    QTRY_VERIFY(driver.onScreen("connectedBrowser"));
    QCOMPARE(driver.onScreen("connectedBrowser")->childItems().first()->property("text").toString(),
             "Chromium on Linux\nconnected " +
                 QLocale().toString(QDate::currentDate(), QLocale::ShortFormat));
    for (QQuickItem *item = driver.onScreen("browserSettings"); item; item = item->parentItem()) {
        if (item->inherits("QQuickFlickable")) {
            item->setProperty("contentY",
                              item->property("contentHeight").toReal() - item->height());
            break;
        }
    }
    captureWindow(driver.window, "browser-settings");

    driver.onScreen("revokeBrowserButton")->forceActiveFocus();
    QTest::keyClick(driver.window, Qt::Key_Space);
    QVERIFY(driver.waitFor("noConnectedBrowsers"));
    closeSettings();
    QVERIFY(!filledBy(call({{"op", "fill"}})));
    QCOMPARE(fieldValues(), QStringList{"email=, password="});
    const QJsonObject shown = call({{"op", "openPopup"}}).toObject();
    QVERIFY2(shown["text"].toString().contains("not connected"),
             qPrintable(shown["text"].toString()));
    QCOMPARE(shown["logins"].toArray(), QJsonArray());
}

// The program quits: the open popup says so at once, and a fill gets nothing.
void TestBrowserFill::theAppNotRunningIsSaid()
{
    driver.end();
    const QJsonObject shown = popupWait({{"state", "App not running"}});
    QVERIFY2(shown["text"].toString().contains("Start the Ostrel app"),
             qPrintable(shown["text"].toString()));
    QVERIFY(!filledBy(call({{"op", "fill"}})));
    QCOMPARE(call({{"op", "openPopup"}})["state"].toString(), QStringLiteral("App not running"));
}

QTEST_MAIN(TestBrowserFill)
#include "test_browser_fill.moc"

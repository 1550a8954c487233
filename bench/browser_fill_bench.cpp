// The browser extension's fill, from the fill command (Ctrl+Shift+L) to both fields of the page
// filled: Debian's Chromium (headless) with the extension, the real host, the app's bridge in
// this program over an open vault of one entry (a scripted repository: the fill reads the vault
// in memory, so no emulator is needed), and a login page served on loopback. The page is loaded
// anew before each fill.
//
//   ostrel_browser_fill_bench [--fills N] [--json FILE]

#include "bench_statistics.h"
#include "browser/browser_driver.h"
#include "browser_bridge/association_store.h"
#include "browser_bridge/browser_bridge.h"
#include "browser_bridge/browser_pairing.h"
#include "browser_bridge/host_manifests.h"
#include "browser_protocol/browser_identity.h"
#include "support/memory_secure_store.h"
#include "support/scripted_auth_client.h"
#include "support/scripted_repository.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

namespace {

const QByteArray LoginPage = R"(<!doctype html><title>Sign in</title>
<form><input name="email" type="email" autocomplete="username">
<input name="password" type="password" autocomplete="current-password"><button>Sign in</button></form>)";

[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "browser fill bench: %s\n", qPrintable(why));
    std::exit(1);
}

// Ends the bench on a failed command, so each step in main() can rely on the one before it having
// worked.
QJsonValue call(BrowserDriver &browser, const QJsonObject &command)
{
    const BrowserDriver::Answer answer = browser.call(command);
    if (!answer.ok)
        fail(command.value("op").toString() + ": " + answer.error);
    return answer.result;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    options.addHelpOption();
    options.addOption({"fills", "How many fills to time.", "N", "20"});
    options.addOption({"json", "Where to write the runs as JSON.", "FILE"});
    options.process(app);
    const int fills = options.value("fills").toInt();

    // A runtime folder of the bench's own: its socket is not the one of a program running here.
    QTemporaryDir runtime;
    // Set before the bridge listens and the browser starts, since a process inherits the
    // environment as it stands when it is started.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));

    QTcpServer *tcp = new QTcpServer(&app);
    QHttpServer web;
    web.route("/login", [] { return QHttpServerResponse("text/html", LoginPage); });
    // No port is given, so the system picks a free one; serverPort() below is known only once this
    // has succeeded.
    if (!tcp->listen(QHostAddress::LocalHost))
        fail("no port for the page");
    web.bind(tcp);
    const QString page = QStringLiteral("http://127.0.0.1:%1/login").arg(tcp->serverPort());

    // The bridge is given pointers to both of these. Locals are destroyed in reverse order, so
    // declaring them first keeps them alive until the bridge is gone.
    AssociationStore associations(std::make_shared<MemorySecureStore>());
    BrowserPairing pairing;
    BrowserBridge bridge(&associations, &pairing);
    auto repository = std::make_shared<ScriptedRepository>();
    ScriptedAuthClient auth;
    auth.becomeKnown(AuthUser{QStringLiteral("uid-1"), QStringLiteral("ada@example.com")});
    VaultSession session(repository, &auth, nullptr);
    session.redraw();
    // Emitted by hand in place of a real repository's answer. A signal reaches only what is
    // already connected, so the session has to exist first. The entry's address is the served page
    // itself, and its user name and password are the ones the fill command below names.
    emit repository->passwords->entries({PasswordEntry("1", "Local Login", page, "ada@example.com",
                                                       "", "", "pw-local-77", false, "")},
                                        {});
    bridge.setSession(&session);
    if (!bridge.listen())
        fail("the bridge cannot listen");

    // Chromium looks for native messaging hosts in this folder of its user data directory, so the
    // manifest is put there before launch, named after the host.
    QTemporaryDir profile;
    QDir().mkpath(profile.filePath("NativeMessagingHosts"));
    QFile manifest(
        profile.filePath("NativeMessagingHosts/" + BrowserIdentity::hostName() + ".json"));
    if (!manifest.open(QIODevice::WriteOnly) ||
        !manifest.write(HostManifests::manifest(QStringLiteral(OSTREL_BROWSER_HOST), false)))
        fail("the host manifest cannot be written");
    // Closing flushes QFile's buffer, so the browser finds the whole manifest on disk.
    manifest.close();

    BrowserDriver browser;
    if (const BrowserDriver::Answer launched =
            browser.launch(profile.path(), QStringLiteral(OSTREL_EXTENSION_DIR));
        !launched.ok)
        fail("chromium: " + launched.error);
    // Pairing goes through the popup as a person would do it: open the page, open the popup, click
    // connect, and have the app's side allow it.
    call(browser, {{"op", "open"}, {"url", page}});
    call(browser, {{"op", "openPopup"}});
    call(browser, {{"op", "popupClick"}, {"selector", "#connect"}});
    // qWaitFor() keeps this program's event loop running while it waits. The bridge lives in this
    // process, so a plain sleep would keep it from handling the extension's request.
    if (!QTest::qWaitFor([&] { return pairing.pending(); }, 20000))
        fail("the extension did not ask to be connected");
    pairing.allow();
    // Waiting until the popup lists a login shows that the pairing has gone through and the entry
    // has reached the extension, so neither delays the first timed fill.
    call(browser, {{"op", "popupWait"}, {"selector", "li.login"}});

    QList<double> runs;
    for (int i = 0; i < fills; ++i) {
        // Opening the page again empties the fields that the last fill wrote; otherwise a later
        // fill could look finished at once.
        call(browser, {{"op", "open"}, {"url", page}});
        const QJsonValue filled =
            call(browser,
                 {{"op", "fill"}, {"username", "ada@example.com"}, {"password", "pw-local-77"}});
        // The time is the one the driver reports in its answer to "fill", so loading the page
        // above is not part of it.
        runs.append(filled["ms"].toDouble());
    }

    // With the default 20 fills, the median is the mean of the 10th and 11th shortest times and
    // p90 is the 18th.
    std::printf("browser fill, command to both fields filled, %d fills: median %.1f ms, "
                "p90 %.1f ms, min %.1f ms, max %.1f ms\n",
                fills, Benchmarks::median(runs), Benchmarks::percentile(runs, 90),
                *std::min_element(runs.begin(), runs.end()),
                *std::max_element(runs.begin(), runs.end()));
    if (options.isSet("json")) {
        QFile out(options.value("json"));
        if (!out.open(QIODevice::WriteOnly))
            fail("cannot write " + out.fileName());
        // The median is written unrounded, while the runs are rounded to three decimals and kept
        // in the order they were made.
        out.write(QJsonDocument(QJsonObject{{"bench", "browser_fill"},
                                            {"medianMs", Benchmarks::median(runs)},
                                            {"runs", Benchmarks::toJson(runs)}})
                      .toJson());
    }
    return 0;
}

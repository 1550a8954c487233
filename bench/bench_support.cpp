/*
 * Drives a Qt event loop by hand so that bench code can read top to bottom: it starts the default
 * application, signs in, seeds a vault through the JavaScript peer and runs child processes.
 * Applications started one after another share the session store they are given, which is how a
 * sign-in outlives a restart. An account has to exist, signed in on the peer too, before its
 * collection is seeded. Failures end in fail(), which leaves the process, so callers need no error
 * paths. Progress and errors go to stderr, tables to stdout.
 */
#include "bench_support.h"

#include "firebase/auth_rest_client.h"
#include "firebase/firebase_app.h"
#include "screens/home_screen_state.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Benchmarks {

// std::exit does not unwind the stack, so destructors of the callers' local objects do not run.
void fail(const QString &why)
{
    std::fprintf(stderr, "ostrel_bench: %s\n", qPrintable(why));
    std::exit(1);
}

// Blocks for at most TimeoutMs. A failed answer ends the program with the command's "op" in the
// message, so a caller can use the result unchecked.
QJsonValue peerCall(FirebasePeer &peer, const QJsonObject &command)
{
    const FirebasePeer::Answer answer = peer.call(command, TimeoutMs);
    if (!answer.ok)
        fail(QStringLiteral("the JavaScript SDK failed %1: %2")
                 .arg(command["op"].toString(), answer.shown()));
    return answer.result;
}

PasswordEntry benchEntry(const QString &id)
{
    return PasswordEntry(id, "site " + id, "https://" + id + ".example", "user@example.com",
                         "+1 555 0100", "nick", "pw-" + id, false, "notes for " + id);
}

QJsonObject entryJson(const PasswordEntry &entry)
{
    return QJsonObject::fromVariantMap(entry.toMap());
}

namespace {

// Site names as a vault holds them: some shared words, so that a search matches some, many or
// none. Entry i is named after SiteNames[i % size], with a number to tell them apart.
const QStringList SiteNames = {
    "GitHub",         "GitLab",       "Google",    "Gmail",        "Bank of Nowhere",
    "Amazon",         "Netflix",      "Spotify",   "Dropbox",      "Slack",
    "Twitter",        "LinkedIn",     "Facebook",  "Instagram",    "Reddit",
    "Stack Overflow", "PayPal",       "eBay",      "Apple ID",     "Microsoft",
    "Steam",          "Discord",      "Zoom",      "Notion",       "Figma",
    "Trello",         "Jira",         "Bitbucket", "DigitalOcean", "Heroku",
    "Mozilla",        "Wikipedia",    "Yahoo",     "Proton Mail",  "Tax Office",
    "Electricity",    "Water Supply", "Gym",       "Library",      "Airline",
    "Hotel",          "Car Rental",   "Insurance", "Pharmacy",     "School",
    "Work VPN",       "Router",       "Wi-Fi",     "NAS",          "Home Server"};

} // namespace

// There are 50 names, so entry 0 is "GitHub 1", entry 49 "Home Server 1" and entry 50 "GitHub 2".
// The same i gives the same entry in every run, and the id, address and password differ between
// entries because they are built from i. The flag is set for 0, 7, 14 and so on.
PasswordEntry namedEntry(int i)
{
    const QString id = QString::number(1700000000000LL + i);
    const QString site = SiteNames[i % SiteNames.size()];
    return PasswordEntry(id, QStringLiteral("%1 %2").arg(site).arg(i / SiteNames.size() + 1),
                         "https://" + id + ".example", "user@example.com", "+1 555 0100", "nick",
                         "pw-" + id, i % 7 == 0, "notes for " + id);
}

void startApp(const FirebaseOptions &options, std::shared_ptr<MemoryStore> session)
{
    // The old application goes first, so that the one initialised next is new. The factory
    // captures the session by value and so shares its ownership with the caller.
    FirebaseApp::reset();
    await(FirebaseApp::initializeApp(options,
                                     [session](const FirebaseOptions &o) {
                                         return std::make_unique<RestAuthClient>(o, session);
                                     }),
          "initializeApp");
    // Callers read currentUser() straight after this returns, which means something only once the
    // client has settled whether the session holds a user.
    waitUntil([] { return FirebaseApp::instance()->auth()->isStateKnown(); }, "auth state");
}

// The returned store now belongs to a signed-in client; passing it to startApp() again starts an
// application from the same session, without the password.
std::shared_ptr<MemoryStore> startSignedIn(const FirebaseOptions &options, const QString &email)
{
    auto session = std::make_shared<MemoryStore>();
    startApp(options, session);
    await(FirebaseApp::instance()->auth()->signInWithEmailAndPassword(email, AccountPassword),
          "sign-in");
    return session;
}

void endSignedIn()
{
    // Works with no application and with nobody signed in: the sign-out is skipped, and the reset
    // happens either way.
    if (FirebaseApp::instance() && FirebaseApp::instance()->auth()->currentUser())
        await(FirebaseApp::instance()->auth()->signOut(), "signOut");
    FirebaseApp::reset();
}

void awaitFirstResult(HomeScreenState &state, int size)
{
    // The row count is read only after the list has left Loading, as before that it says nothing
    // about the vault. Leaving Loading is not success in itself; the count check below catches a
    // wrong result.
    waitUntil([&] { return state.listState() != HomeScreenState::ListState::Loading; },
              "the home screen's first result");
    if (state.entries()->rowCount() != size)
        fail(QStringLiteral("the home screen listed %1 entries, not %2")
                 .arg(state.entries()->rowCount())
                 .arg(size));
}

Bench::Bench(FirebaseOptions options, FirebasePeer &peer)
    : m_options(std::move(options)), m_peer(peer)
{
}

void Bench::restartApp()
{
    // m_store lives as long as the Bench, so an account signed in before the restart is there to
    // be restored after it.
    startApp(m_options, m_store);
}

// Needs a running application, so restartApp() comes first. A user restored from the session is
// signed out before the new account is made. Returns the path of the new user's collection, ready
// for seed().
QString Bench::newAccount(const QString &tag)
{
    AuthClient *auth = FirebaseApp::instance()->auth();
    if (auth->currentUser())
        await(auth->signOut(), "signOut");
    // Time and a random number together keep addresses apart, even for two accounts with the same
    // tag made within one millisecond.
    m_email = QStringLiteral("%1-%2-%3@bench.example")
                  .arg(tag)
                  .arg(QDateTime::currentMSecsSinceEpoch())
                  .arg(QRandomGenerator::global()->generate() % 100000);
    await(auth->createUserWithEmailAndPassword(m_email, AccountPassword), "sign-up");
    // The peer is a client of its own, so it signs in separately; seed() then writes through it
    // under the same account.
    peerCall(m_peer, {{"op", "signIn"}, {"email", m_email}, {"password", AccountPassword}});
    return QStringLiteral("users/%1/passwords").arg(auth->currentUser()->uid);
}

QString Bench::newNamedVault(const QString &tag, int size)
{
    restartApp();
    const QString collection = newAccount(tag + QString::number(size));
    std::fprintf(stderr, "%s: seeding %d entries...\n", qPrintable(tag), size);
    seed(collection, size, namedEntry);
    return collection;
}

void Bench::seed(const QString &collection, int count,
                 const std::function<PasswordEntry(int)> &entryAt)
{
    constexpr int Batch = 2500;
    // A count of 6000 makes calls of 2500, 2500 and 1000 documents; a count of 0 makes none. Each
    // call is answered before the next batch is built.
    for (int from = 0; from < count; from += Batch) {
        QJsonArray documents;
        for (int i = from; i < std::min(count, from + Batch); ++i) {
            const PasswordEntry entry = entryAt(i);
            documents.append(QJsonObject{{"id", entry.id()}, {"data", entryJson(entry)}});
        }
        peerCall(m_peer, {{"op", "setMany"}, {"collection", collection}, {"docs", documents}});
    }
}

QJsonObject runForAnswer(QStringList command, const QString &what)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The arguments are taken by const reference, so start() sees the list without the program
    // name whichever argument is evaluated first. The command must not be empty.
    process.start(command.takeFirst(), command);
    if (!process.waitForFinished(TimeoutMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        fail(QStringLiteral("the %1 failed").arg(what));
    // Searched from the end, so of several JSON lines the last one wins. With no line starting
    // with a brace the answer is an empty object, not a failure.
    const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
    for (auto line = lines.crbegin(); line != lines.crend(); ++line)
        if (line->startsWith('{'))
            return QJsonDocument::fromJson(*line).object();
    return {};
}

QJsonObject runChild(const QStringList &wrapper, const QStringList &arguments, const char *what)
{
    // The wrapper's words come first, so its program is the one started and this executable
    // becomes its argument. With an empty wrapper this executable is started directly.
    return runForAnswer(wrapper + QStringList{QCoreApplication::applicationFilePath()} + arguments,
                        QLatin1String(what) + QLatin1String(" child"));
}

QList<int> intList(const QCommandLineParser &parser, const QCommandLineOption &option)
{
    QList<int> list;
    // "1000,,5000" gives 1000 and 5000, as empty parts are dropped; a part that is not a number
    // becomes 0.
    for (const QString &n : parser.value(option).split(',', Qt::SkipEmptyParts))
        list << n.toInt();
    return list;
}

int atLeast(const QCommandLineParser &parser, const QCommandLineOption &option, int least)
{
    // Text that is not a number reads as 0 and is then raised to `least` like any small value.
    return std::max(least, parser.value(option).toInt());
}

QJsonObject machine()
{
    QString cpu;
    QFile info("/proc/cpuinfo");
    if (info.open(QIODevice::ReadOnly)) {
        // The line is repeated for each logical processor, so the first is enough. Where the file
        // or the line is absent, the name stays empty.
        for (const QByteArray &line : info.readAll().split('\n')) {
            if (line.startsWith("model name")) {
                cpu = QString::fromUtf8(line.mid(line.indexOf(':') + 1)).trimmed();
                break;
            }
        }
    }
    return {{"nproc", QThread::idealThreadCount()},
            {"cpu", cpu},
            {"os", QSysInfo::prettyProductName()},
            {"kernel", QSysInfo::kernelVersion()}};
}

void printTable(const QStringList &header, const QList<QStringList> &rows)
{
    if (rows.isEmpty())
        return;
    // A column is as wide as its longest cell, header included. Cells are looked up by the
    // header's index here and widths by the row's index below, so each row needs exactly as many
    // cells as the header.
    QList<qsizetype> widths;
    for (qsizetype c = 0; c < header.size(); ++c) {
        qsizetype w = header[c].size();
        for (const QStringList &row : rows)
            w = std::max(w, row[c].size());
        widths << w;
    }
    auto print = [&](const QStringList &row) {
        QString line;
        for (qsizetype c = 0; c < row.size(); ++c)
            line += (c ? " | " : "") +
                    (c == 0 ? row[c].leftJustified(widths[c]) : row[c].rightJustified(widths[c]));
        std::printf("%s\n", qPrintable(line));
    };
    print(header);
    QStringList rule;
    for (qsizetype w : widths)
        rule << QString(w, '-');
    std::printf("%s\n", qPrintable(rule.join("-|-")));
    for (const QStringList &row : rows)
        print(row);
    // Stdout may be buffered when redirected; flushing puts the table out before later output on
    // stderr.
    std::fflush(stdout);
}

void writeResults(const QString &path, const QJsonObject &results)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail("cannot write " + out.fileName());
    out.write(QJsonDocument(results).toJson());
}

} // namespace Benchmarks

// Vault benchmarks against the emulators this build points at, beside the official Firebase
// JavaScript SDK in Node on the same emulator and in the same run. Run by scripts/bench.sh;
// see bench/README.md for what each figure means.
//
//   ostrel_bench [--only initial|write|search|startup|memory] [--sizes 1000,10000] [--runs 9]
//                [--writes 30] [--search-entries 10000] [--keystrokes 280]
//                [--callgrind-keystrokes 56] [--startup-runs 15] [--memory-sizes 0,1000,10000]
//                [--memory-runs 3] [--json FILE]
//
// The search bench's stable figure and each memory figure come from a child process of this
// program: `--callgrind EMAIL` (run under valgrind --tool=callgrind --instr-atstart=no) and
// `--memory-child EMAIL` (a window; needs a display).

#include "firebase/auth_rest_client.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore/firestore.h"
#include "screens/home_screen_state.h"
#include "services/database_service.h"
#include "resident_memory.h"
#include "support/js/firebase_peer.h"
#include "support/material_window.h"
#include "support/qml_modules.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <functional>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <google/firestore/v1/firestore.grpc.pb.h>
#include <grpcpp/grpcpp.h>
#include <optional>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define OSTREL_HAS_CALLGRIND 1
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#define OSTREL_HAS_CALLGRIND 0
#endif

namespace {

namespace v1 = google::firestore::v1;

constexpr int TimeoutMs = 180000;
const QString AccountPassword = QStringLiteral("bench-password-1");

[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "ostrel_bench: %s\n", qPrintable(why));
    std::exit(1);
}

// The session record of this run only: the benches need no keyring.
class MemoryStore final : public SecureStore
{
public:
    QFuture<std::optional<QString>> read(const QString &key) override
    {
        return Async::ready(m_records.contains(key) ? std::optional(m_records.value(key))
                                                    : std::nullopt);
    }
    QFuture<void> write(const QString &key, const QString &value) override
    {
        m_records.insert(key, value);
        return Async::ready();
    }
    QFuture<void> remove(const QString &key) override
    {
        m_records.remove(key);
        return Async::ready();
    }

private:
    QHash<QString, QString> m_records;
};

// Runs the event loop until `done` holds.
template <typename Predicate> void waitUntil(Predicate done, const char *what)
{
    QElapsedTimer clock;
    clock.start();
    QTimer wake; // so that the timeout is seen even when nothing else happens
    wake.start(50);
    while (!done()) {
        if (clock.elapsed() > TimeoutMs)
            fail(QStringLiteral("timed out waiting for %1").arg(QLatin1String(what)));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

template <typename T> T await(QFuture<T> future, const char *what)
{
    waitUntil([&] { return future.isFinished(); }, what);
    try {
        if constexpr (std::is_void_v<T>)
            future.waitForFinished();
        else
            return future.result();
    } catch (const Error &e) {
        fail(QStringLiteral("%1 failed: %2").arg(QLatin1String(what), e.message()));
    }
}

QJsonValue peerCall(FirebasePeer &peer, const QJsonObject &command)
{
    const FirebasePeer::Answer answer = peer.call(command, TimeoutMs);
    if (!answer.ok)
        fail(QStringLiteral("the JavaScript SDK failed %1: %2")
                 .arg(command["op"].toString(), answer.shown()));
    return answer.result;
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The nearest-rank percentile (p in 0..100).
double percentile(QList<double> values, double p)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto rank = qsizetype(std::ceil(p / 100 * double(values.size())));
    return values[std::clamp<qsizetype>(rank - 1, 0, values.size() - 1)];
}

QJsonArray toJson(const QList<double> &values)
{
    QJsonArray array;
    for (double v : values)
        array.append(std::round(v * 1000) / 1000);
    return array;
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

// Site names as a vault holds them: some shared words, so that a search matches some, many or
// none. Entry i is named after SiteNames[i % size], with a number to tell them apart.
const QStringList SiteNames = {
    "GitHub",        "GitLab",      "Google",     "Gmail",       "Bank of Nowhere",
    "Amazon",        "Netflix",     "Spotify",    "Dropbox",     "Slack",
    "Twitter",       "LinkedIn",    "Facebook",   "Instagram",   "Reddit",
    "Stack Overflow","PayPal",      "eBay",       "Apple ID",    "Microsoft",
    "Steam",         "Discord",     "Zoom",       "Notion",      "Figma",
    "Trello",        "Jira",        "Bitbucket",  "DigitalOcean","Heroku",
    "Mozilla",       "Wikipedia",   "Yahoo",      "Proton Mail", "Tax Office",
    "Electricity",   "Water Supply","Gym",        "Library",     "Airline",
    "Hotel",         "Car Rental",  "Insurance",  "Pharmacy",    "School",
    "Work VPN",      "Router",      "Wi-Fi",      "NAS",         "Home Server"};

PasswordEntry namedEntry(int i)
{
    const QString id = QString::number(1700000000000LL + i);
    const QString site = SiteNames[i % SiteNames.size()];
    return PasswordEntry(id, QStringLiteral("%1 %2").arg(site).arg(i / SiteNames.size() + 1),
                         "https://" + id + ".example", "user@example.com", "+1 555 0100", "nick",
                         "pw-" + id, i % 7 == 0, "notes for " + id);
}

// Search texts as typed: a word letter by letter and back, texts matching many entries and
// none, `count` changes in all, each differing from the one before.
QStringList keystrokes(int count)
{
    static const QStringList cycle = {"g",   "gi", "git", "gith", "githu", "github", "githu",
                                      "gith", "git", "gi", "g",   "",      "b",      "ba",
                                      "ban", "bank", "ban", "ba",  "b",     "",       "z",
                                      "zq",  "zqx", "zq",  "z",   "",      "e",      ""};
    QStringList texts;
    for (int i = 0; i < count; ++i)
        texts << cycle[i % cycle.size()];
    return texts;
}

// The rows a search should list, worked out the slow way.
qsizetype expectedMatches(const QList<QString> &lowerNames, const QString &text)
{
    return std::count_if(lowerNames.cbegin(), lowerNames.cend(),
                         [&](const QString &name) { return name.contains(text); });
}

// A signed-in default application over an in-memory session, for the child processes.
void startSignedIn(const FirebaseOptions &options, const QString &email)
{
    auto store = std::make_shared<MemoryStore>();
    await(FirebaseApp::initializeApp(options,
                                     [store](const FirebaseOptions &o) {
                                         return std::make_unique<RestAuthClient>(o, store);
                                     }),
          "initializeApp");
    waitUntil([] { return FirebaseApp::instance()->auth()->isStateKnown(); }, "auth state");
    await(FirebaseApp::instance()->auth()->signInWithEmailAndPassword(email, AccountPassword),
          "sign-in");
}

void endSignedIn()
{
    if (FirebaseApp::instance() && FirebaseApp::instance()->auth()->currentUser())
        await(FirebaseApp::instance()->auth()->signOut(), "signOut");
    FirebaseApp::reset();
}

// Waits for the state's first result and checks it holds `size` entries.
void awaitFirstResult(HomeScreenState &state, int size)
{
    waitUntil([&] { return state.listState() != HomeScreenState::ListState::Loading; },
              "the home screen's first result");
    if (state.entries()->rowCount() != size)
        fail(QStringLiteral("the home screen listed %1 entries, not %2")
                 .arg(state.entries()->rowCount())
                 .arg(size));
}

// Types `texts` into the state's search, each once the list shows the one before; the
// milliseconds from each change to the list model updated for it.
QList<double> typeSearches(HomeScreenState &state, const QStringList &texts,
                           const QList<QString> *checkAgainst)
{
    QList<double> times;
    times.reserve(texts.size());
    QElapsedTimer clock;
    bool armed = false;
    std::optional<double> shown;
    const QMetaObject::Connection connection =
        QObject::connect(&state, &HomeScreenState::listStateChanged, [&] {
            if (armed && !shown && state.listState() != HomeScreenState::ListState::Loading)
                shown = clock.nsecsElapsed() / 1e6;
        });
    for (const QString &text : texts) {
        shown.reset();
        armed = true;
        clock.start();
        state.setSearchText(text);
        waitUntil([&] { return shown.has_value(); }, "the searched list");
        armed = false;
        times << *shown;
        if (checkAgainst && state.entries()->rowCount() != expectedMatches(*checkAgainst, text))
            fail(QStringLiteral("the search \"%1\" listed %2 entries, not %3")
                     .arg(text)
                     .arg(state.entries()->rowCount())
                     .arg(expectedMatches(*checkAgainst, text)));
    }
    QObject::disconnect(connection);
    return times;
}

// The default application over an in-memory session, with a fresh Firestore client.
class Bench
{
public:
    Bench(FirebaseOptions options, FirebasePeer &peer) : m_options(std::move(options)), m_peer(peer)
    {
    }

    // A fresh default application whose Auth client restores the session kept in m_store.
    void restartApp()
    {
        FirebaseApp::reset();
        auto store = m_store;
        await(FirebaseApp::initializeApp(m_options,
                                         [store](const FirebaseOptions &options) {
                                             return std::make_unique<RestAuthClient>(options,
                                                                                     store);
                                         }),
              "initializeApp");
        waitUntil([] { return FirebaseApp::instance()->auth()->isStateKnown(); }, "auth state");
    }

    // A new account, signed in on both sides.
    QString newAccount(const QString &tag)
    {
        AuthClient *auth = FirebaseApp::instance()->auth();
        if (auth->currentUser())
            await(auth->signOut(), "signOut");
        m_email = QStringLiteral("%1-%2-%3@bench.example")
                      .arg(tag)
                      .arg(QDateTime::currentMSecsSinceEpoch())
                      .arg(QRandomGenerator::global()->generate() % 100000);
        await(auth->createUserWithEmailAndPassword(m_email, AccountPassword), "sign-up");
        peerCall(m_peer, {{"op", "signIn"}, {"email", m_email}, {"password", AccountPassword}});
        return QStringLiteral("users/%1/passwords").arg(auth->currentUser()->uid);
    }

    // `count` entries made by `entryAt` (0 to count - 1), in batches so that no one call
    // grows too large.
    void seed(const QString &collection, int count,
              const std::function<PasswordEntry(int)> &entryAt)
    {
        constexpr int Batch = 2500;
        for (int from = 0; from < count; from += Batch) {
            QJsonArray documents;
            for (int i = from; i < std::min(count, from + Batch); ++i) {
                const PasswordEntry entry = entryAt(i);
                documents.append(QJsonObject{{"id", entry.id()}, {"data", entryJson(entry)}});
            }
            peerCall(m_peer,
                     {{"op", "setMany"}, {"collection", collection}, {"docs", documents}});
        }
    }

    // Ours: a fresh client, from PasswordsStream::listen() to the first list of `size` records.
    double ourFirstSnapshot(int size)
    {
        restartApp();
        const DatabaseService service;
        std::unique_ptr<PasswordsStream> stream = service.getPasswordsStream();
        std::optional<double> ms;
        qsizetype count = -1;
        QElapsedTimer clock;
        QObject::connect(stream.get(), &PasswordsStream::entries,
                         [&](const QList<PasswordEntry> &entries) {
                             if (!ms) {
                                 ms = clock.nsecsElapsed() / 1e6;
                                 count = entries.size();
                             }
                         });
        QObject::connect(stream.get(), &PasswordsStream::error,
                         [](const QString &message) { fail("our stream failed: " + message); });
        clock.start();
        stream->listen();
        waitUntil([&] { return ms.has_value(); }, "our first snapshot");
        if (count != size)
            fail(QStringLiteral("our first snapshot held %1 entries, not %2").arg(count).arg(size));
        return *ms;
    }

    double jsFirstSnapshot(const QString &collection, int size)
    {
        const QJsonValue result = peerCall(m_peer, {{"op", "firstSnapshot"},
                                                    {"collection", collection},
                                                    {"email", m_email},
                                                    {"password", AccountPassword}});
        if (result["count"].toInt() != size)
            fail(QStringLiteral("the JavaScript SDK's first snapshot held %1 entries, not %2")
                     .arg(result["count"].toInt())
                     .arg(size));
        return result["ms"].toDouble();
    }

    const QString &email() const { return m_email; }
    std::shared_ptr<MemoryStore> store() const { return m_store; }

private:
    FirebaseOptions m_options;
    FirebasePeer &m_peer;
    std::shared_ptr<MemoryStore> m_store = std::make_shared<MemoryStore>();
    QString m_email;
};

struct Series
{
    QString name;
    QList<double> ours, js, raw;
};

// 1. Initial snapshot: ours and the JavaScript SDK's alternate, each on a fresh client.
QJsonObject benchInitialSnapshot(Bench &bench, const QList<int> &sizes, int runs,
                                 QList<QStringList> &table)
{
    QJsonArray results;
    for (int size : sizes) {
        bench.restartApp();
        const QString collection = bench.newAccount(QStringLiteral("initial%1").arg(size));
        std::fprintf(stderr, "initial snapshot: seeding %d entries...\n", size);
        bench.seed(collection, size, [](int i) {
            return benchEntry(QString::number(1700000000000LL + i));
        });
        // One of each first, not counted: the emulator's own first query of the collection.
        bench.ourFirstSnapshot(size);
        bench.jsFirstSnapshot(collection, size);
        Series s;
        for (int run = 0; run < runs; ++run) {
            // Alternating which goes first evens out the emulator's drift.
            if (run % 2 == 0) {
                s.ours << bench.ourFirstSnapshot(size);
                s.js << bench.jsFirstSnapshot(collection, size);
            } else {
                s.js << bench.jsFirstSnapshot(collection, size);
                s.ours << bench.ourFirstSnapshot(size);
            }
            std::fprintf(stderr, "  %d entries, run %d: ours %.1f ms, JS %.1f ms\n", size, run + 1,
                         s.ours.last(), s.js.last());
        }
        const double ours = median(s.ours), js = median(s.js);
        results.append(QJsonObject{{"entries", size},
                                   {"runs", runs},
                                   {"oursMs", toJson(s.ours)},
                                   {"jsMs", toJson(s.js)},
                                   {"oursMedianMs", ours},
                                   {"jsMedianMs", js},
                                   {"ratio", js > 0 ? ours / js : 0},
                                   {"target", "ours <= 0.5 x JS"},
                                   {"met", ours <= 0.5 * js}});
        table.append({QStringLiteral("initial snapshot, %1 entries").arg(size),
                      QString::number(ours, 'f', 1), QString::number(js, 'f', 1), "-",
                      QString::number(js > 0 ? ours / js : 0, 'f', 2) + " of JS",
                      ours <= 0.5 * js ? "met (<= 0.5)" : "missed (<= 0.5)"});
    }
    return QJsonObject{{"sizes", results}};
}

// The raw floor: a unary Commit with the generated stub on a channel of its own.
class RawCommitter
{
public:
    RawCommitter(const FirebaseOptions &options, QString collection)
        : m_collection(std::move(collection))
    {
        const QString target =
            options.emulatorHost + ':' + QString::number(options.firestoreEmulatorPort);
        m_channel = grpc::CreateChannel(target.toStdString(), grpc::InsecureChannelCredentials());
        m_stub = v1::Firestore::NewStub(m_channel);
        m_database = "projects/" + options.projectId.toStdString() + "/databases/(default)";
    }

    // Milliseconds for one Commit of `entry`, token already in hand.
    double commit(const PasswordEntry &entry, const QString &idToken)
    {
        v1::CommitRequest request;
        request.set_database(m_database);
        v1::Document *document = request.add_writes()->mutable_update();
        document->set_name(m_database + "/documents/" +
                           (m_collection + '/' + entry.id()).toStdString());
        const QVariantMap map = entry.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            v1::Value &value = (*document->mutable_fields())[it.key().toStdString()];
            if (it->metaType() == QMetaType::fromType<bool>())
                value.set_boolean_value(it->toBool());
            else
                value.set_string_value(it->toString().toStdString());
        }
        grpc::ClientContext context;
        context.AddMetadata("authorization", "Bearer " + idToken.toStdString());
        context.AddMetadata("google-cloud-resource-prefix", m_database);
        v1::CommitResponse response;
        QElapsedTimer clock;
        clock.start();
        const grpc::Status status = m_stub->Commit(&context, request, &response);
        const double ms = clock.nsecsElapsed() / 1e6;
        if (!status.ok())
            fail(QStringLiteral("raw Commit failed: %1")
                     .arg(QString::fromStdString(status.error_message())));
        return ms;
    }

private:
    QString m_collection;
    std::string m_database;
    std::shared_ptr<grpc::Channel> m_channel;
    std::unique_ptr<v1::Firestore::Stub> m_stub;
};

// 2. Write to a second client: a save on client A until the snapshot on client B shows it.
QJsonObject benchWriteToSecond(Bench &bench, FirebasePeer &peer, const FirebaseOptions &options,
                               int writes, QList<QStringList> &table)
{
    bench.restartApp();
    const QString collection = bench.newAccount(QStringLiteral("write"));
    AuthClient *authA = FirebaseApp::instance()->auth();

    // Client B: its own Auth and Firestore clients, signed in to the same account.
    RestAuthClient authB(options, std::make_shared<MemoryStore>());
    waitUntil([&] { return authB.isStateKnown(); }, "B's auth state");
    await(authB.signInWithEmailAndPassword(bench.email(), AccountPassword), "B's sign-in");
    Firestore clientB(options, &authB);
    QObject context;
    QSet<QString> seenByB;
    bool bSynced = false;
    QElapsedTimer clock;
    std::optional<double> arrived;
    QString awaited;
    clientB.addSnapshotListener(
        collection, &context,
        [&](const QuerySnapshot &snapshot) {
            bSynced = true;
            if (awaited.isEmpty() || arrived)
                return;
            for (const DocumentSnapshot &document : snapshot.documents) {
                if (document.id == awaited) {
                    arrived = clock.nsecsElapsed() / 1e6;
                    return;
                }
            }
        },
        [](const Error &e) { fail("B's listener failed: " + e.message()); });
    waitUntil([&] { return bSynced; }, "B's first snapshot");

    const DatabaseService service;
    RawCommitter raw(options, collection);
    peerCall(peer, {{"op", "pairOpen"},
                    {"collection", collection},
                    {"email", bench.email()},
                    {"password", AccountPassword}});

    int next = 0;
    auto freshId = [&next] { return QString::number(1800000000000LL + next++); };
    auto ours = [&] {
        awaited = freshId();
        arrived.reset();
        clock.start();
        QFuture<void> saved = service.saveEntry(benchEntry(awaited));
        waitUntil([&] { return arrived.has_value(); }, "B's snapshot of A's save");
        await(saved, "A's save");
        return *arrived;
    };
    auto js = [&] {
        const QString id = freshId();
        return peerCall(
                   peer,
                   {{"op", "pairWrite"}, {"id", id}, {"data", entryJson(benchEntry(id))}})["ms"]
            .toDouble();
    };
    auto rawCommit = [&] {
        const QString token = await(authA->getIdToken(false), "token");
        return raw.commit(benchEntry(freshId()), token);
    };
    // One of each first, not counted: channels and streams warm up.
    ours();
    js();
    rawCommit();
    Series s;
    for (int run = 0; run < writes; ++run) {
        // Each in turn goes first.
        for (int k = 0; k < 3; ++k) {
            switch ((run + k) % 3) {
            case 0:
                s.ours << ours();
                break;
            case 1:
                s.js << js();
                break;
            default:
                s.raw << rawCommit();
                break;
            }
        }
        std::fprintf(stderr, "  write %d: ours %.1f ms, JS %.1f ms, raw Commit %.1f ms\n", run + 1,
                     s.ours.last(), s.js.last(), s.raw.last());
    }
    peerCall(peer, {{"op", "pairClose"}});

    const double o = median(s.ours), j = median(s.js), r = median(s.raw);
    const bool met = o <= j && o <= 2 * r;
    table.append({"write to second client", QString::number(o, 'f', 1), QString::number(j, 'f', 1),
                  QString::number(r, 'f', 1),
                  QString::number(j > 0 ? o / j : 0, 'f', 2) + " of JS, " +
                      QString::number(r > 0 ? o / r : 0, 'f', 2) + " of raw",
                  met ? "met (<= JS, <= 2 raw)" : "missed (<= JS, <= 2 raw)"});
    return QJsonObject{{"writes", writes},
                       {"oursMs", toJson(s.ours)},
                       {"jsMs", toJson(s.js)},
                       {"rawCommitMs", toJson(s.raw)},
                       {"oursMedianMs", o},
                       {"jsMedianMs", j},
                       {"rawCommitMedianMs", r},
                       {"target", "ours <= JS and ours <= 2 x raw Commit"},
                       {"met", met}};
}

// Runs `command` and returns its answer: the last JSON line it printed (a profiler around it
// may print after it); its stderr goes through.
QJsonObject runForAnswer(QStringList command, const QString &what)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(command.takeFirst(), command);
    if (!process.waitForFinished(TimeoutMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        fail(QStringLiteral("the %1 failed").arg(what));
    const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
    for (auto line = lines.crbegin(); line != lines.crend(); ++line)
        if (line->startsWith('{'))
            return QJsonDocument::fromJson(*line).object();
    return {};
}

// Runs this program again with `arguments` (under `wrapper` if given) and returns its answer.
QJsonObject runChild(const QStringList &wrapper, const QStringList &arguments, const char *what)
{
    return runForAnswer(wrapper + QStringList{QCoreApplication::applicationFilePath()} + arguments,
                        QLatin1String(what) + QLatin1String(" child"));
}

// 3. Search keystrokes: a vault of N entries on the home screen's state, its first result in
// hand; then search texts typed one after the other.
QJsonObject benchSearch(Bench &bench, int size, int count, int callgrindCount,
                        QList<QStringList> &table)
{
    bench.restartApp();
    const QString collection = bench.newAccount(QStringLiteral("search%1").arg(size));
    std::fprintf(stderr, "search: seeding %d entries...\n", size);
    bench.seed(collection, size, namedEntry);
    QList<QString> lowerNames;
    for (int i = 0; i < size; ++i)
        lowerNames << namedEntry(i).siteName().toLower();

    Firestore *firestore = FirebaseApp::instance()->firestore();
    QList<double> times;
    int newTargets = 0;
    {
        HomeScreenState state;
        state.redraw();
        awaitFirstResult(state, size);
        // A few first, not counted: allocations and caches settle.
        typeSearches(state, keystrokes(std::min(count, 28)), &lowerNames);
        const int targetsBefore = firestore->serverTargetsAdded();
        times = typeSearches(state, keystrokes(count), &lowerNames);
        newTargets = firestore->serverTargetsAdded() - targetsBefore;
    }
    const double med = median(times), p90 = percentile(times, 90);
    std::fprintf(stderr, "  %d keystrokes: median %.2f ms, p90 %.2f ms, max %.2f ms, %d new targets\n",
                 int(times.size()), med, p90, *std::max_element(times.begin(), times.end()),
                 newTargets);

    // The stable figure: instructions for a fixed sequence of keystrokes, under callgrind.
    std::optional<double> instructions;
    QString callgrindNote;
    const QString valgrind = QStandardPaths::findExecutable("valgrind");
    if (callgrindCount <= 0)
        callgrindNote = "not run";
    else if (!OSTREL_HAS_CALLGRIND || valgrind.isEmpty())
        callgrindNote = "valgrind not installed";
    else {
        QTemporaryDir dir;
        const QString out = dir.filePath("callgrind.out");
        std::fprintf(stderr, "  %d keystrokes under callgrind...\n", callgrindCount);
        runChild({valgrind, "--tool=callgrind", "--instr-atstart=no",
                  "--callgrind-out-file=" + out},
                 {"--callgrind", bench.email(), "--search-entries", QString::number(size),
                  "--callgrind-keystrokes", QString::number(callgrindCount)},
                 "callgrind");
        QFile file(out);
        if (!file.open(QIODevice::ReadOnly))
            fail("callgrind left no output");
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.startsWith("totals:") || line.startsWith("summary:"))
                instructions = line.mid(line.indexOf(':') + 1).trimmed().toDouble();
        }
        if (!instructions)
            fail("callgrind's output holds no total");
        callgrindNote = QStringLiteral("%1 M instr/keystroke")
                            .arg(*instructions / callgrindCount / 1e6, 0, 'f', 2);
    }

    const bool met = newTargets == 0 && med <= 5;
    table.append({QStringLiteral("search keystroke, %1 entries").arg(size),
                  QString::number(med, 'f', 2) + " ms",
                  QStringLiteral("p90 %1 ms, %2 new targets, %3")
                      .arg(p90, 0, 'f', 2)
                      .arg(newTargets)
                      .arg(callgrindNote),
                  met ? "met (0 targets, <= 5 ms)" : "missed (0 targets, <= 5 ms)"});
    QJsonObject result{{"entries", size},
                       {"keystrokes", int(times.size())},
                       {"ms", toJson(times)},
                       {"medianMs", med},
                       {"p90Ms", p90},
                       {"newServerTargets", newTargets},
                       {"target", "0 new server targets, median <= 5 ms"},
                       {"met", met}};
    if (instructions) {
        result.insert("callgrindKeystrokes", callgrindCount);
        result.insert("callgrindInstructions", *instructions);
        result.insert("callgrindInstructionsPerKeystroke", *instructions / callgrindCount);
    }
    return result;
}

// The child run under callgrind: only the keystrokes are counted.
int callgrindChild(const FirebaseOptions &options, const QString &email, int size, int count)
{
    startSignedIn(options, email);
    {
        HomeScreenState state;
        state.redraw();
        awaitFirstResult(state, size);
        typeSearches(state, keystrokes(std::min(count, 28)), nullptr);
        const QStringList texts = keystrokes(count);
        CALLGRIND_START_INSTRUMENTATION;
        typeSearches(state, texts, nullptr);
        CALLGRIND_STOP_INSTRUMENTATION;
    }
    endSignedIn();
    std::printf("done\n");
    return 0;
}

// 4. Start-up: the real program, from its launch to its first frame shown.
// What a launch printed: the first frame, and the steps before it where the program says them.
struct Launch
{
    double firstFrame = 0;
    std::optional<double> mainEntered, windowMade;
};

// Launches `program` and reads its first-frame report (see src/app/first_frame_report.h).
Launch launchToFirstFrame(const QString &program)
{
    QProcess app;
    app.setProcessChannelMode(QProcess::SeparateChannels);
    app.setReadChannel(QProcess::StandardError);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const qint64 launched = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
    environment.insert("OSTREL_REPORT_FIRST_FRAME", QString::number(launched));
    app.setProcessEnvironment(environment);
    app.start(program, {});
    QByteArray err, line;
    QElapsedTimer clock;
    clock.start();
    while (line.isEmpty() && clock.elapsed() < TimeoutMs) {
        if (!app.waitForReadyRead(1000) && app.state() == QProcess::NotRunning)
            break;
        err += app.readAllStandardError();
        const qsizetype at = err.indexOf("ostrel: first frame ");
        const qsizetype end = at >= 0 ? err.indexOf('\n', at) : -1;
        if (end > at)
            line = err.mid(at, end - at);
    }
    app.terminate();
    if (!app.waitForFinished(5000)) {
        app.kill();
        app.waitForFinished(5000);
    }
    if (line.isEmpty())
        fail("the program showed no frame: " + QString::fromLocal8Bit(err).trimmed());
    // "ostrel: first frame F ms after launch (main() at M ms, window made at W ms)"
    const auto numberAfter = [&line](const char *label) -> std::optional<double> {
        const qsizetype at = line.indexOf(label);
        if (at < 0)
            return std::nullopt;
        const qsizetype from = at + qstrlen(label);
        return line.mid(from, line.indexOf(' ', from) - from).toDouble();
    };
    return {*numberAfter("first frame "), numberAfter("main() at "),
            numberAfter("window made at ")};
}

QJsonObject benchStartup(int runs, QList<QStringList> &table)
{
    const QString program = QStringLiteral(OSTREL_APP_EXECUTABLE);
    const QString floor = QStringLiteral(OSTREL_FLOOR_EXECUTABLE);
    QList<double> times, mainEntered, windowMade, floorTimes;
    for (int run = 0; run < runs + 1; ++run) {
        // Ours and the plain window alternate, and which goes first alternates too.
        std::optional<Launch> ours, plain;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (run % 2 == 0))
                ours = launchToFirstFrame(program);
            else
                plain = launchToFirstFrame(floor);
        }
        // The first launches, not counted, bring the programs' files into the page cache.
        if (run == 0)
            continue;
        times << ours->firstFrame;
        floorTimes << plain->firstFrame;
        if (ours->mainEntered && ours->windowMade) {
            mainEntered << *ours->mainEntered;
            windowMade << *ours->windowMade;
        }
        std::fprintf(stderr,
                     "  start-up %d: first frame %.1f ms (main() at %.1f, window made at %.1f); "
                     "plain window %.1f ms (main() at %.1f, window made at %.1f)\n",
                     run, ours->firstFrame, ours->mainEntered.value_or(0),
                     ours->windowMade.value_or(0), plain->firstFrame,
                     plain->mainEntered.value_or(0), plain->windowMade.value_or(0));
    }
    const double med = median(times), p90 = percentile(times, 90);
    const double floorMed = median(floorTimes);
    const bool met = med <= 300;
    table.append({"start-up to first frame", QString::number(med, 'f', 1) + " ms",
                  QStringLiteral("p90 %1 ms, %2 runs").arg(p90, 0, 'f', 1).arg(runs),
                  met ? "met (<= 300 ms)" : "missed (<= 300 ms)"});
    table.append({"start-up, plain Qt Quick window", QString::number(floorMed, 'f', 1) + " ms",
                  QStringLiteral("p90 %1 ms (the floor here)")
                      .arg(percentile(floorTimes, 90), 0, 'f', 1),
                  "-"});
    return QJsonObject{{"runs", runs},
                       {"ms", toJson(times)},
                       {"medianMs", med},
                       {"p90Ms", p90},
                       {"mainEnteredMedianMs", median(mainEntered)},
                       {"windowMadeMedianMs", median(windowMade)},
                       {"plainWindowMs", toJson(floorTimes)},
                       {"plainWindowMedianMs", floorMed},
                       {"target", "median <= 300 ms"},
                       {"met", met}};
}

// 5. Memory: for each size, a child process shows the home screen over a vault of that many
// entries in a real window; its resident memory once the list is shown.
// A profiler to run the memory child under, for finding what holds the memory, for instance
// OSTREL_BENCH_MEMORY_WRAPPER="heaptrack -o /tmp/ostrel-memory" (its own figures then include
// the profiler's cost).
QStringList memoryWrapper()
{
    return qEnvironmentVariable("OSTREL_BENCH_MEMORY_WRAPPER").split(u' ', Qt::SkipEmptyParts);
}

QJsonObject benchMemory(Bench &bench, const QList<int> &sizes, int runs,
                        QList<QStringList> &table)
{
    QList<double> floorRss;
    for (int run = 0; run < runs; ++run) {
        floorRss << runForAnswer({QStringLiteral(OSTREL_FLOOR_EXECUTABLE), "--memory"},
                                 "plain window")["vmHwmMb"]
                        .toDouble();
        std::fprintf(stderr, "  plain Qt Quick window, run %d: VmHWM %.1f MB\n", run + 1,
                     floorRss.last());
    }
    table.append({"resident memory, plain Qt Quick window",
                  QString::number(median(floorRss), 'f', 1) + " MB", "peak (the floor here)",
                  "-"});

    QJsonArray results;
    for (int size : sizes) {
        bench.restartApp();
        const QString collection = bench.newAccount(QStringLiteral("memory%1").arg(size));
        std::fprintf(stderr, "memory: seeding %d entries...\n", size);
        bench.seed(collection, size, namedEntry);
        QList<double> rss, hwm;
        for (int run = 0; run < runs; ++run) {
            const QJsonObject child =
                runChild(memoryWrapper(),
                         {"--memory-child", bench.email(), "--search-entries",
                          QString::number(size)},
                         "memory");
            rss << child["vmRssMb"].toDouble();
            hwm << child["vmHwmMb"].toDouble();
            std::fprintf(stderr, "  %d entries, run %d: VmRSS %.1f MB, VmHWM %.1f MB\n", size,
                         run + 1, rss.last(), hwm.last());
        }
        const double r = median(rss), h = median(hwm);
        const bool met = h <= 100;
        results.append(QJsonObject{{"entries", size},
                                   {"runs", runs},
                                   {"vmRssMb", toJson(rss)},
                                   {"vmHwmMb", toJson(hwm)},
                                   {"vmRssMedianMb", r},
                                   {"vmHwmMedianMb", h},
                                   {"target", "<= 100 MB resident with 10,000 entries"},
                                   {"met", met}});
        table.append({QStringLiteral("resident memory, %1 entries").arg(size),
                      QString::number(r, 'f', 1) + " MB",
                      QStringLiteral("peak (VmHWM) %1 MB").arg(h, 0, 'f', 1),
                      size >= 10000 ? (met ? "met (<= 100 MB)" : "missed (<= 100 MB)") : "-"});
    }
    return QJsonObject{{"sizes", results},
                       {"plainWindowVmHwmMb", toJson(floorRss)},
                       {"plainWindowVmHwmMedianMb", median(floorRss)}};
}

// The memory child: the home screen in a window as the program shows it, the list shown.
int memoryChild(const FirebaseOptions &options, const QString &email, int size)
{
    QQuickStyle::setStyle(QStringLiteral("Material"));
    startSignedIn(options, email);
    {
        QQmlApplicationEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.loadData(materialWindow("", R"(
    StackView {
        anchors.fill: parent
        Component.onCompleted: push("qrc:/qt/qml/Ostrel/Screens/HomeScreen.qml", {}, StackView.Immediate)
    })"));
        auto *window = engine.rootObjects().isEmpty()
                           ? nullptr
                           : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        HomeScreenState *state = window ? window->findChild<HomeScreenState *>() : nullptr;
        if (!state)
            fail("the home screen did not load");
        awaitFirstResult(*state, size);
        // Shown: a few frames drawn after the list arrived.
        int frames = 0;
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { ++frames; });
        QTimer redraw;
        QObject::connect(&redraw, &QTimer::timeout, window, &QQuickWindow::update);
        redraw.start(16);
        waitUntil([&] { return frames >= 3; }, "the list drawn");
        QElapsedTimer settle;
        settle.start();
        waitUntil([&] { return settle.elapsed() > 500; }, "the window settled");
        const auto [rss, hwm] = residentMemory();
        std::printf("%s\n", QJsonDocument(QJsonObject{{"entries", size},
                                                      {"vmRssMb", rss},
                                                      {"vmHwmMb", hwm}})
                                .toJson(QJsonDocument::Compact)
                                .constData());
        std::fflush(stdout);
    }
    endSignedIn();
    return 0;
}

QJsonObject machine()
{
    QString cpu;
    QFile info("/proc/cpuinfo");
    if (info.open(QIODevice::ReadOnly)) {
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
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    // Only the memory child draws: the rest runs without a display.
    bool drawing = false;
    for (int i = 1; i < argc; ++i)
        drawing = drawing || qstrcmp(argv[i], "--memory-child") == 0;
    std::unique_ptr<QCoreApplication> app = drawing
                                                ? std::make_unique<QGuiApplication>(argc, argv)
                                                : std::make_unique<QCoreApplication>(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Vault benchmarks beside the Firebase JavaScript SDK");
    parser.addHelpOption();
    const QCommandLineOption only(
        "only", "Run one bench: initial, write, search, startup or memory.", "bench");
    const QCommandLineOption sizes("sizes", "Entries for the initial snapshot.", "n,n",
                                   "1000,10000");
    const QCommandLineOption runs("runs", "Runs of each client per size.", "n", "9");
    const QCommandLineOption writes("writes", "Writes of each kind.", "n", "30");
    const QCommandLineOption searchEntries("search-entries", "Entries for the search bench.", "n",
                                           "10000");
    const QCommandLineOption keystrokeCount("keystrokes", "Search changes timed.", "n", "280");
    const QCommandLineOption callgrindCount(
        "callgrind-keystrokes", "Search changes counted under callgrind (0: none).", "n", "56");
    const QCommandLineOption startupRuns("startup-runs", "Launches of the program.", "n", "15");
    const QCommandLineOption memorySizes("memory-sizes", "Entries for the memory bench.", "n,n",
                                         "0,1000,10000");
    const QCommandLineOption memoryRuns("memory-runs", "Processes per size.", "n", "3");
    const QCommandLineOption json("json", "Write the results to this file.", "file");
    const QCommandLineOption callgrind(
        "callgrind",
        "Child: type the searches into the vault of this account, counted by callgrind "
        "(valgrind --tool=callgrind --instr-atstart=no).",
        "email");
    const QCommandLineOption memoryChildOption(
        "memory-child", "Child: show this account's vault, print its resident memory.", "email");
    parser.addOptions({only, sizes, runs, writes, searchEntries, keystrokeCount, callgrindCount,
                       startupRuns, memorySizes, memoryRuns, json, callgrind, memoryChildOption});
    parser.process(*app);

    const FirebaseOptions options = FirebaseOptions::buildDefaults();
    if (!options.usesEmulators())
        fail("this build talks to a real Firebase project; the benches run on the emulators");
    auto intList = [&](const QCommandLineOption &option) {
        QList<int> list;
        for (const QString &n : parser.value(option).split(',', Qt::SkipEmptyParts))
            list << n.toInt();
        return list;
    };
    const int searchSize = std::max(1, parser.value(searchEntries).toInt());
    if (parser.isSet(callgrind))
        return callgrindChild(options, parser.value(callgrind), searchSize,
                              std::max(1, parser.value(callgrindCount).toInt()));
    if (parser.isSet(memoryChildOption))
        return memoryChild(options, parser.value(memoryChildOption),
                           std::max(0, parser.value(searchEntries).toInt()));

    const QList<int> sizeList = intList(sizes);
    const int runCount = std::max(1, parser.value(runs).toInt());
    const int writeCount = std::max(1, parser.value(writes).toInt());
    const QString which = parser.value(only);
    const QStringList benches = {"initial", "write", "search", "startup", "memory"};
    if (!which.isEmpty() && !benches.contains(which))
        fail("--only takes one of " + benches.join(", "));
    auto selected = [&](const char *name) { return which.isEmpty() || which == name; };

    FirebasePeer peer{QStringLiteral(OSTREL_NODE_EXECUTABLE), QStringLiteral(OSTREL_FIREBASE_PEER)};
    const FirebasePeer::Answer started = peer.start(options);
    if (!started.ok)
        fail("the JavaScript SDK did not start (npm ci?): " + started.shown());
    const QString sdk = peerCall(peer, {{"op", "version"}}).toString();

    Bench bench(options, peer);
    QList<QStringList> table, ownTable;
    QJsonObject results{{"date", QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
                        {"machine", machine()},
                        {"build", QStringLiteral(OSTREL_BUILD_TYPE)},
                        {"jsSdk", sdk}};
    if (selected("initial"))
        results.insert("initialSnapshot", benchInitialSnapshot(bench, sizeList, runCount, table));
    if (selected("write"))
        results.insert("writeToSecondClient",
                       benchWriteToSecond(bench, peer, options, writeCount, table));
    if (selected("search"))
        results.insert("searchKeystroke",
                       benchSearch(bench, searchSize,
                                   std::max(1, parser.value(keystrokeCount).toInt()),
                                   parser.value(callgrindCount).toInt(), ownTable));
    if (selected("startup"))
        results.insert("startup",
                       benchStartup(std::max(1, parser.value(startupRuns).toInt()), ownTable));
    if (selected("memory"))
        results.insert("memory", benchMemory(bench, intList(memorySizes),
                                             std::max(1, parser.value(memoryRuns).toInt()),
                                             ownTable));

    printTable({"bench", "ours ms", "JS ms", "raw ms", "ratio", "target"}, table);
    if (!table.isEmpty() && !ownTable.isEmpty())
        std::printf("\n");
    printTable({"bench", "median", "more", "target"}, ownTable);
    if (parser.isSet(json)) {
        QFile out(parser.value(json));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fail("cannot write " + out.fileName());
        out.write(QJsonDocument(results).toJson());
    }
    endSignedIn();
    return 0;
}

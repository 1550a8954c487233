// Vault benchmarks against the emulators this build points at, beside the official Firebase
// JavaScript SDK in Node on the same emulator and in the same run. Run by scripts/bench.sh;
// see bench/README.md for what each figure means.
//
//   ostrel_bench [--only initial|write] [--sizes 1000,10000] [--runs 9] [--writes 30]
//                [--json FILE]

#include "firebase/auth_rest_client.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore/firestore.h"
#include "services/database_service.h"
#include "support/js/firebase_peer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <google/firestore/v1/firestore.grpc.pb.h>
#include <grpcpp/grpcpp.h>
#include <optional>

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

    void seed(const QString &collection, int count)
    {
        QJsonArray documents;
        for (int i = 0; i < count; ++i) {
            const QString id = QString::number(1700000000000LL + i);
            documents.append(QJsonObject{{"id", id}, {"data", entryJson(benchEntry(id))}});
        }
        peerCall(m_peer, {{"op", "setMany"}, {"collection", collection}, {"docs", documents}});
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
        bench.seed(collection, size);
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

void printTable(const QList<QStringList> &rows)
{
    const QStringList header = {"bench", "ours ms", "JS ms", "raw ms", "ratio", "target"};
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
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Vault benchmarks beside the Firebase JavaScript SDK");
    parser.addHelpOption();
    const QCommandLineOption only("only", "Run one bench: initial or write.", "bench");
    const QCommandLineOption sizes("sizes", "Entries for the initial snapshot.", "n,n",
                                   "1000,10000");
    const QCommandLineOption runs("runs", "Runs of each client per size.", "n", "9");
    const QCommandLineOption writes("writes", "Writes of each kind.", "n", "30");
    const QCommandLineOption json("json", "Write the results to this file.", "file");
    parser.addOptions({only, sizes, runs, writes, json});
    parser.process(app);

    const FirebaseOptions options = FirebaseOptions::buildDefaults();
    if (!options.usesEmulators())
        fail("this build talks to a real Firebase project; the benches run on the emulators");
    QList<int> sizeList;
    for (const QString &size : parser.value(sizes).split(',', Qt::SkipEmptyParts))
        sizeList << size.toInt();
    const int runCount = std::max(1, parser.value(runs).toInt());
    const int writeCount = std::max(1, parser.value(writes).toInt());
    const QString which = parser.value(only);
    if (!which.isEmpty() && which != "initial" && which != "write")
        fail("--only takes initial or write");

    FirebasePeer peer{QStringLiteral(OSTREL_NODE_EXECUTABLE), QStringLiteral(OSTREL_FIREBASE_PEER)};
    const FirebasePeer::Answer started = peer.start(options);
    if (!started.ok)
        fail("the JavaScript SDK did not start (npm ci?): " + started.shown());
    const QString sdk = peerCall(peer, {{"op", "version"}}).toString();

    Bench bench(options, peer);
    QList<QStringList> table;
    QJsonObject results{{"date", QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
                        {"machine", machine()},
                        {"build", QStringLiteral(OSTREL_BUILD_TYPE)},
                        {"jsSdk", sdk}};
    if (which.isEmpty() || which == "initial")
        results.insert("initialSnapshot", benchInitialSnapshot(bench, sizeList, runCount, table));
    if (which.isEmpty() || which == "write")
        results.insert("writeToSecondClient",
                       benchWriteToSecond(bench, peer, options, writeCount, table));

    printTable(table);
    if (parser.isSet(json)) {
        QFile out(parser.value(json));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fail("cannot write " + out.fileName());
        out.write(QJsonDocument(results).toJson());
    }
    if (FirebaseApp::instance() && FirebaseApp::instance()->auth()->currentUser())
        await(FirebaseApp::instance()->auth()->signOut(), "signOut");
    FirebaseApp::reset();
    return 0;
}

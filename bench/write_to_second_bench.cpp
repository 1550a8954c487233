// 2. Write to a second client: a save on client A until the snapshot on client B shows it,
// beside the JavaScript SDK's and a raw Commit's.

#include "bench_support.h"
#include "core/sealed_box.h"
#include "firebase/auth_rest_client.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore/firestore.h"
#include "firebase/firestore/local_store.h"
#include "services/database_service.h"

#include <QElapsedTimer>
#include <QSet>
#include <QTemporaryDir>
#include <cstdio>
#include <google/firestore/v1/firestore.grpc.pb.h>
#include <grpcpp/grpcpp.h>
#include <optional>

namespace Benchmarks {
namespace {

namespace v1 = google::firestore::v1;

// The raw floor: a unary Commit with the generated stub on a channel of its own.
class RawCommitter
{
public:
    // Creating the channel does not connect it: gRPC connects on the first call, so the first
    // Commit also pays for the connection and must stay out of the counted ones.
    RawCommitter(const FirebaseOptions &options, QString collection)
        : m_collection(std::move(collection))
    {
        const QString target =
            options.emulatorHost + ':' + QString::number(options.firestoreEmulatorPort);
        m_channel = grpc::CreateChannel(target.toStdString(), grpc::InsecureChannelCredentials());
        m_stub = v1::Firestore::NewStub(m_channel);
        // The database's full resource name, kept because each Commit needs it three times: in the
        // request, as the start of the document's name and in the call's metadata.
        m_database = "projects/" + options.projectId.toStdString() + "/databases/(default)";
    }

    // Milliseconds for one Commit of `entry`, token already in hand.
    double commit(const PasswordEntry &entry, const QString &idToken)
    {
        // The request is filled before the clock starts, so converting the entry's fields is not
        // part of the time.
        v1::CommitRequest request;
        request.set_database(m_database);
        // With neither a field mask nor a precondition, the write creates the document or replaces
        // the whole of it.
        v1::Document *document = request.add_writes()->mutable_update();
        document->set_name(m_database + "/documents/" +
                           (m_collection + '/' + entry.id()).toStdString());
        const QVariantMap map = entry.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            v1::Value &value = (*document->mutable_fields())[it.key().toStdString()];
            // Booleans keep their type; any other value is sent as its text, so a number 5 would
            // arrive as the string "5".
            if (it->metaType() == QMetaType::fromType<bool>())
                value.set_boolean_value(it->toBool());
            else
                value.set_string_value(it->toString().toStdString());
        }
        // A ClientContext serves a single call, so each Commit makes its own.
        grpc::ClientContext context;
        context.AddMetadata("authorization", "Bearer " + idToken.toStdString());
        context.AddMetadata("google-cloud-resource-prefix", m_database);
        v1::CommitResponse response;
        QElapsedTimer clock;
        clock.start();
        // The blocking form of the call: this thread's event loop stands still until the answer is
        // in.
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

} // namespace

QJsonObject benchWriteToSecond(Bench &bench, FirebasePeer &peer, const FirebaseOptions &options,
                               int writes, QList<QStringList> &table)
{
    bench.restartApp();
    const QString collection = bench.newAccount(QStringLiteral("write"));
    AuthClient *authA = FirebaseApp::instance()->auth();
    // A's saves go through the account's copy on this device, as in the program once the vault
    // is open: each is queued on the disk before it is sent and leaves the queue once answered.
    Firestore *firestoreA = FirebaseApp::instance()->firestore();
    // Holds the copy's files, so it has to outlive the store attached below.
    QTemporaryDir copyFolder;
    const QString uidA = authA->currentUser()->uid;
    QString copyError;
    std::unique_ptr<LocalStore> copy = LocalStore::open(
        LocalStore::fileFor(copyFolder.path(), uidA), SecretKey::generate(), &copyError);
    if (!copy)
        fail("A's copy on this device: " + copyError);
    // The store now belongs to A's Firestore, until detachLocalStore() at the end.
    firestoreA->attachLocalStore(uidA, std::move(copy));

    // Client B: its own Auth and Firestore clients, signed in to the same account.
    RestAuthClient authB(options, std::make_shared<MemoryStore>());
    waitUntil([&] { return authB.isStateKnown(); }, "B's auth state");
    await(authB.signInWithEmailAndPassword(bench.email(), AccountPassword), "B's sign-in");
    // Uses authB by pointer; declared after it, so it is destroyed first.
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
            // The first snapshot shows that B is listening, whether or not it holds documents.
            bSynced = true;
            // Nothing is awaited before the first save, and once a save has arrived its time
            // stands: later snapshots, those for the JS and raw writes included, must not
            // overwrite it.
            if (awaited.isEmpty() || arrived)
                return;
            for (const DocumentSnapshot &document : snapshot.documents) {
                if (document.id == awaited) {
                    // Read inside the callback, so the time until waitUntil() notices is left out.
                    arrived = clock.nsecsElapsed() / 1e6;
                    return;
                }
            }
        },
        [](const Error &e) { fail("B's listener failed: " + e.message()); });
    // Without this wait the first save could race the listener's own start, and its time would
    // include that start.
    waitUntil([&] { return bSynced; }, "B's first snapshot");

    const DatabaseService service;
    RawCommitter raw(options, collection);
    // Opens the peer's side on the same collection and account, before the first pairWrite.
    peerCall(peer, {{"op", "pairOpen"},
                    {"collection", collection},
                    {"email", bench.email()},
                    {"password", AccountPassword}});

    int next = 0;
    // One counter serves all three writers: 1800000000000, 1800000000001 and so on. No id repeats
    // within a run, so each write adds a document and B cannot match an earlier one.
    auto freshId = [&next] { return QString::number(1800000000000LL + next++); };
    // The id and the cleared arrival must be in place before the save, as the listener compares
    // against them. The clock covers building the entry, the save and B's snapshot. A's own answer
    // is awaited afterwards, untimed, so that no save runs on into the next measurement.
    auto ours = [&] {
        awaited = freshId();
        arrived.reset();
        clock.start();
        QFuture<void> saved = service.saveEntry(benchEntry(awaited));
        waitUntil([&] { return arrived.has_value(); }, "B's snapshot of A's save");
        await(saved, "A's save");
        return *arrived;
    };
    // The time is the one the peer reports; no clock runs on this side.
    auto js = [&] {
        const QString id = freshId();
        return peerCall(
                   peer,
                   {{"op", "pairWrite"}, {"id", id}, {"data", entryJson(benchEntry(id))}})["ms"]
            .toDouble();
    };
    // The token is fetched before commit() starts its clock. The time ends at the answer to the
    // writer, with no listener involved.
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
            // Run 0 goes ours, JS, raw; run 1 JS, raw, ours; run 2 raw, ours, JS. Each kind gets
            // one time per run, which the last() calls below rely on.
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
    // Comes before the return, where copyFolder goes and removes the files.
    firestoreA->detachLocalStore();

    const double o = median(s.ours), j = median(s.js), r = median(s.raw);
    // Both limits must hold: with ours 12 ms and JS 15 ms, a raw Commit of 7 ms meets the target
    // (12 <= 14), one of 5 ms misses it (12 > 10).
    const bool met = o <= j && o <= 2 * r;
    // A median of zero gives a ratio of 0.00 instead of a division by zero.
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

} // namespace Benchmarks

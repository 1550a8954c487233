// The sync engine over a scripted remote store and a real sealed store file: each case a script
// of steps (listen, the service's snapshots, writes, the service's answers, faults of the store,
// restarts of the program) and what the views, the write pipeline and the store's queue must
// show after each.

#include "core/future.h"
#include "core/sealed_box.h"
#include "firebase/firestore/conflict_resolver.h"
#include "firebase/firestore/credentials_provider.h"
#include "firebase/firestore/firestore_errors.h"
#include "firebase/firestore/local_store.h"
#include "firebase/firestore/scheduler.h"
#include "firebase/firestore/sync_engine.h"
#include "support/scripted_auth_client.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// The one account of all scripts; the store is attached under it and send() asks for its writes.
const QString Uid = QStringLiteral("uid-1");
const QString Collection = QStringLiteral("users/uid-1/passwords");
const DatabaseId Database{QStringLiteral("p")};

// The service as the engine sees it through its remote store: listens are noted, a batch goes
// when the script says "send", and its answer when the script gives it.
class ScriptedRemoteStore final : public RemoteStore
{
public:
    void setDelegate(Delegate *delegate) override { this->delegate = delegate; }
    void listen(int targetId, const QString &, const QByteArray &resumeToken,
                const DocumentMap &) override
    {
        // Noted for the "event" step, which has to address its snapshot to the target the engine
        // is listening with.
        target = targetId;
        resumedWith = resumeToken;
    }
    void unlisten(int) override { target = 0; }
    // Left empty on purpose: the engine may ask for the pipeline to be filled, but a batch leaves
    // only at a "send" step, so the script decides the moment.
    void fillWritePipeline() override {}
    // Answers with `answer`: the marker (any device's) and the documents it names, none for the
    // others asked.
    void lookup(const QString &, const QStringList &paths, LookupHandler handler) override
    {
        Lookup found{answer.code, answer.message, {}};
        // Each path asked for gets an entry; one the script did not name gets an entry without a
        // document, which stands for a document that does not exist.
        for (const QString &path : paths) {
            const QString key =
                path.contains("/deviceWrites/") ? QStringLiteral("marker") : path.section('/', -1);
            found.documents.insert(path, answer.documents.value(key));
        }
        // The handler runs before lookup returns, so by the time writeConflicted is back the
        // conflict has been decided and the "conflict" step can compare the outcome at once.
        handler(found);
    }
    void resolveConflict(int, bool settled) override
    {
        // The batch is off its way whether settled or put off; without this the next send() would
        // answer "<nothing>" instead of sending it, or its successor, again.
        inFlight.reset();
        resolved = settled ? QStringLiteral("settled") : QStringLiteral("later");
    }

    // The next batch the pipeline would send, as "a=1 -b" (- a delete); none while one is on
    // its way or none waits.
    QString send()
    {
        // One batch at a time. It stays in flight until an ack, a reject, a resolved conflict or a
        // restart clears it, so a second "send" before that yields "<nothing>".
        if (inFlight || !delegate)
            return QStringLiteral("<nothing>");
        const auto next = delegate->nextPendingWrite(Uid);
        if (!next)
            return QStringLiteral("<nothing>");
        // Kept so that the later answer step can name the batch without the script knowing its id.
        inFlight = next->batchId;
        QStringList writes;
        for (const auto &write : next->writes)
            writes << (write.data
                           ? write.path.section('/', -1) + '=' + write.data->value("v").toString()
                           : '-' + write.path.section('/', -1));
        return writes.join(' ');
    }

    // Not owned. No step sets it, so the engine has to register itself, and send() copes with its
    // absence.
    Delegate *delegate = nullptr;
    int target = 0;
    QByteArray resumedWith;
    // The id of the batch sent and not yet answered. "ack", "reject" and "conflict" dereference
    // it, so a script must have a "send" before them.
    std::optional<int> inFlight;
    // Stays as it is from one lookup to the next until another "answer" step replaces it.
    Lookup answer; // documents by id, the marker as "marker"
    QString resolved;
};

// Makes each write over the document the service holds: "1 over 9".
class OverTheirs final : public ConflictResolver
{
public:
    std::optional<QList<DocumentWrite>>
    resolve(const QList<DocumentWrite> &writes, const QList<std::optional<RemoteDocument>> &current,
            const QHash<QString, std::optional<RemoteDocument>> &) override
    {
        QList<DocumentWrite> instead = writes;
        // `current` runs parallel to `writes`: entry i is what the service holds for write i, or
        // nothing if it has no such document. Each write must carry data, so scripts using this
        // resolver conflict on sets, not on deletes.
        for (qsizetype i = 0; i < instead.size(); ++i) {
            instead[i].data->insert("v", instead[i].data->value("v").toString() + " over " +
                                             (current[i] ? current[i]->data.value("v").toString()
                                                         : QStringLiteral("none")));
        }
        return instead;
    }
};

// "a=1 b=2*": the view's documents, their field "v", * marking a pending write.
QString describe(const QuerySnapshot &snapshot)
{
    // Documents keep the order of the snapshot, so a "view" step checks the order as well as the
    // contents.
    QStringList documents;
    for (const DocumentSnapshot &document : snapshot.documents)
        documents << document.id + '=' + document.data.value("v").toString() +
                         (document.hasPendingWrites ? QStringLiteral("*") : QString());
    return documents.join(' ');
}

// "a=1 -b | c=3": the store's queue, batches apart.
QString describe(const QList<QueuedBatch> &batches)
{
    // An empty queue gives an empty string, which is what the step "queue " with nothing after it
    // expects.
    QStringList described;
    for (const QueuedBatch &batch : batches) {
        QStringList writes;
        for (const QueuedWrite &write : batch.writes)
            writes << (write.data
                           ? write.path.section('/', -1) + '=' + write.data->value("v").toString()
                           : '-' + write.path.section('/', -1));
        described << writes.join(' ');
    }
    return described.join(QStringLiteral(" | "));
}

// "a@2 b@own c@new | d": the store's queue by what each write is held to (the version, this
// client's earlier write, no document, or nothing).
QString preconditionsOf(const QList<QueuedBatch> &batches)
{
    QStringList described;
    for (const QueuedBatch &batch : batches) {
        QStringList writes;
        for (const QueuedWrite &write : batch.writes) {
            // The order of the questions matters: a write held to this client's earlier one is
            // shown as "@own" before its kind is looked at for a version. A version shows its
            // seconds alone, enough for scripts that count in whole seconds.
            const WritePrecondition &held = write.precondition;
            const QString id = write.path.section('/', -1);
            writes << (held.kind == WritePrecondition::Kind::Missing ? id + "@new"
                       : held.isAfterOwnWrite()                      ? id + "@own"
                       : held.kind == WritePrecondition::Kind::UpdatedAt
                           ? id + '@' + QString::number(held.updateTime.seconds)
                           : id);
        }
        described << writes.join(' ');
    }
    return described.join(QStringLiteral(" | "));
}

// "a=1 -b" as writes of the collection, each with `precondition`.
QList<DocumentWrite> writesOf(const QString &text, WritePrecondition precondition = {})
{
    QList<DocumentWrite> writes;
    // Empty parts are skipped because "event a=1 b=2 @5" passes in "a=1 b=2 " with a trailing
    // space, which would otherwise add a write without an id.
    for (const QString &word : text.split(' ', Qt::SkipEmptyParts)) {
        if (word.startsWith('-'))
            writes.append({Collection, word.mid(1), std::nullopt, precondition});
        else
            writes.append({Collection, word.section('=', 0, 0),
                           QVariantMap{{"v", word.section('=', 1)}}, precondition});
    }
    return writes;
}

// "a@1 b@-": the view's documents with the version each stands at (- for none yet).
QString versionsOf(const QuerySnapshot &snapshot)
{
    // A default timestamp marks a document that has no version from the service yet, such as one
    // that exists only as a pending write.
    QStringList documents;
    for (const DocumentSnapshot &document : snapshot.documents)
        documents << document.id + '@' +
                         (document.updateTime == FirestoreTimestamp{}
                              ? QStringLiteral("-")
                              : QString::number(document.updateTime.seconds));
    return documents.join(' ');
}

// Keeps the latest view as text; earlier snapshots are overwritten, so a step sees the state after
// the engine has settled, not how often it reported.
class Views final : public SyncEngine::Listener
{
public:
    void onViewSnapshot(const QuerySnapshot &snapshot) override
    {
        last = describe(snapshot);
        versions = versionsOf(snapshot);
    }
    // An error takes the place of the view, so an unexpected one makes the next "view" step fail
    // with its message.
    void onViewError(const QString &, const Error &error) override { last = error.message(); }
    QString last = QStringLiteral("<none>");
    QString versions;
};

} // namespace

// Qt Test calls init() before and cleanup() after each row, so each script has a store file of its
// own. What a restart must not lose (the file, its key, the account, the remote store, the
// futures) lives in members that start() and stop() leave alone.
class TestSyncEngine : public QObject
{
    Q_OBJECT

private slots:
    void init();
    // Needed for failed scripts: QVERIFY2 then leaves script() before its own stop(). After a
    // script that passed it resets null pointers, which does nothing.
    void cleanup() { stop(); }
    void script_data();
    void script();

private:
    // A run of the program: the engine, with the account's store attached unless it cannot be.
    void start();
    void stop();
    // With `withFault` false the store ignores the scripted faults, so "queue" and "held" can read
    // the file while the engine's own store is failing.
    std::unique_ptr<LocalStore> openStore(bool withFault);
    bool step(const QString &step);

    QTemporaryDir m_folder;
    QString m_file;
    // Kept for the length of a script because each opening of the file, by a restart or by a
    // "queue" step, needs the same key.
    QString m_keyText;
    ScriptedAuthClient m_auth;
    std::unique_ptr<Scheduler> m_scheduler;
    std::unique_ptr<IdTokenProvider> m_credentials;
    // Outlives the engine, which is given its bare address. It also carries the scripted answer
    // across a restart, as the service would.
    ScriptedRemoteStore m_remote;
    std::unique_ptr<SyncEngine> m_engine;
    Views m_views;
    OverTheirs m_resolver;
    // One for each "write" or "edit" step, in script order and across restarts, as "futures" lists
    // them.
    QList<QFuture<void>> m_futures;
    // The store's statements fail with this SQLite code when they match m_faultOn; 0: none.
    int m_fault = 0;
    // Text a statement must contain to fail; empty means each statement fails.
    QString m_faultOn;
    // The fault is set only once the store has opened.
    bool m_faultAfterOpen = false;
};

void TestSyncEngine::init()
{
    // Static, so the count goes on from row to row: store-1, store-2 and so on. The folder is
    // shared by all rows, and a name used twice would bring back an earlier script's queue.
    static int files = 0;
    m_file = m_folder.filePath(QStringLiteral("store-%1").arg(++files));
    m_keyText = SecretKey::generate().toKeychainText();
    m_auth.becomeKnown(AuthUser{Uid, {}});
    // m_faultOn may keep its text from an earlier script; while the code is 0 the hook answers 0
    // whether a statement matches or not.
    m_fault = 0;
    m_faultAfterOpen = false;
    m_futures.clear();
}

std::unique_ptr<LocalStore> TestSyncEngine::openStore(bool withFault)
{
    QString error;
    LocalStore::Options options;
    if (withFault) {
        // The hook captures `this` and reads both members at each statement, so a "fault" step
        // acts on a store that is already open. The test object has to outlive the store, which
        // stop() sees to.
        options.fault = [this](const QString &sql) {
            return m_faultOn.isEmpty() || sql.contains(m_faultOn) ? m_fault : 0;
        };
    }
    auto store = LocalStore::open(m_file, *SecretKey::fromKeychainText(m_keyText), &error,
                                  std::move(options));
    // A store that does not open is no failure here: some scripts want it, so the reason is
    // printed and null returned.
    if (!store)
        qWarning("%s", qPrintable(error));
    return store;
}

// Builds the engine after the scheduler and credentials whose bare pointers it takes. State of the
// last run is cleared, but not the file, the futures or a fault in force.
void TestSyncEngine::start()
{
    m_scheduler = std::make_unique<Scheduler>();
    m_credentials = std::make_unique<IdTokenProvider>(&m_auth);
    m_engine =
        std::make_unique<SyncEngine>(&m_remote, m_credentials.get(), Database, m_scheduler.get());
    m_engine->setListener(&m_views);
    m_views.last = QStringLiteral("<none>");
    // A new run knows nothing of a batch sent by the last one, so that batch can go again, as the
    // scripts about lost answers need.
    m_remote.inFlight.reset();
    // With m_faultAfterOpen the code is 0 during the opening and back before the store is
    // attached. For "fault 5 batches" the store opens and the engine's first reading of the queue
    // fails; with the flag off, "fault 13" stays at 13 and the opening itself fails.
    const int fault = std::exchange(m_fault, m_faultAfterOpen ? 0 : m_fault);
    std::unique_ptr<LocalStore> store = openStore(true);
    m_fault = fault;
    // Without a store the engine runs from memory, and its writes count as unstored.
    if (store)
        m_engine->attachLocalStore(Uid, std::move(store));
}

// The engine goes first since it holds pointers to the other two. Its end also closes the store,
// where a removal that failed earlier gets one more try.
void TestSyncEngine::stop()
{
    m_engine.reset();
    m_credentials.reset();
    m_scheduler.reset();
}

// One step of a script; false (with the reason given) when what it expects is not so.
bool TestSyncEngine::step(const QString &step)
{
    const QString verb = step.section(' ', 0, 0);
    // Everything after the first space, further spaces included. "queue " leaves it empty, which
    // means an empty queue is expected.
    const QString rest = step.section(' ', 1);
    const auto expect = [&](const QString &actual, const QString &expected) {
        if (actual == expected)
            return true;
        qWarning("%s: \"%s\", not \"%s\"", qPrintable(step), qPrintable(actual),
                 qPrintable(expected));
        return false;
    };
    if (verb == "listen") {
        m_engine->listen(Collection);
    } else if (verb == "event") {
        // "event a=1 b=2 @5": the service's whole collection, consistent at second 5.
        RemoteEvent event;
        // The number after @ is both the time of the event and the version of each document in it:
        // "event a=1 @5" brings a at second 5 with the resume token "token-5".
        event.readTime = {rest.section('@', 1).toLongLong(), 0};
        TargetSnapshot target{m_remote.target, {}, "token-" + rest.section('@', 1).toLatin1()};
        // A document deleted at the service is told by leaving it out, not by "-a": the data is
        // dereferenced here, and a delete has none.
        for (const DocumentWrite &write : writesOf(rest.section('@', 0, 0)))
            setDocument(target.documents, RemoteDocument{Collection + '/' + write.documentId,
                                                         *write.data, event.readTime});
        event.targets.append(target);
        m_remote.delegate->applyRemoteEvent(event);
    } else if (verb == "write") {
        // Held to nothing, so such a write overwrites whatever the service has, unlike an "edit".
        m_futures.append(m_engine->writeBatch(writesOf(rest)));
    } else if (verb == "edit") {
        // A write held to the documents as the view shows them.
        m_futures.append(m_engine->writeBatch(writesOf(rest, WritePrecondition::asSeen())));
    } else if (verb == "send") {
        return expect(m_remote.send(), rest);
    } else if (verb == "ack") {
        // The batch is taken off its way before the engine hears of it, so the next "send" is free
        // to fetch the one behind it. In "ack @2" the 2 is the commit time in seconds.
        const int batch = *std::exchange(m_remote.inFlight, std::nullopt);
        m_remote.delegate->writeAcknowledged(batch, {rest.mid(1).toLongLong(), 0});
    } else if (verb == "answer") {
        // "answer marker=3 a=9@4": what a lookup finds; "answer refused", "answer unavailable".
        m_remote.answer = {};
        if (rest == "refused" || rest == "unavailable") {
            m_remote.answer.code = rest == "refused" ? FirestoreErrors::PermissionDenied
                                                     : FirestoreErrors::Unavailable;
            m_remote.answer.message = rest;
        }
        // Words without "=" are the two failure words handled above. In "a=9@4" the id is a, the
        // value 9 and the version second 4; without an @ the version is second 0. The marker's
        // value goes in as a number under its own field.
        for (const QString &word : rest.split(' ', Qt::SkipEmptyParts)) {
            if (!word.contains('='))
                continue;
            const QString id = word.section('=', 0, 0);
            const QString value = word.section('=', 1).section('@', 0, 0);
            m_remote.answer.documents.insert(
                id, RemoteDocument{Collection + '/' + id,
                                   id == "marker"
                                       ? QVariantMap{{RemoteStore::MarkerField, value.toLongLong()}}
                                       : QVariantMap{{"v", value}},
                                   {word.section('@', 1).toLongLong(), 0}});
        }
    } else if (verb == "conflict") {
        // The batch on its way refused for a precondition: "conflict settled" or "... later".
        m_remote.delegate->writeConflicted(
            *m_remote.inFlight, FirestoreErrors::error(FirestoreErrors::FailedPrecondition,
                                                       QStringLiteral("conflict")));
        // The outcome is there already since lookup answers at once; inFlight is left for
        // resolveConflict to clear.
        return expect(m_remote.resolved, rest);
    } else if (verb == "resolver") {
        // Holds until the next restart, as start() makes an engine without a resolver.
        m_engine->setConflictResolver(&m_resolver);
    } else if (verb == "reject") {
        const int batch = *std::exchange(m_remote.inFlight, std::nullopt);
        m_remote.delegate->writeRejected(
            batch,
            FirestoreErrors::error(FirestoreErrors::InvalidArgument, QStringLiteral("refused")));
    } else if (verb == "fault") {
        // "fault 5 batches": statements naming "batches" fail as SQLITE_BUSY; "fault 0": none.
        m_fault = rest.section(' ', 0, 0).toInt();
        // Empty for a plain "fault 13", which makes each statement fail with that code.
        m_faultOn = rest.section(' ', 1);
    } else if (verb == "fault-after-open") {
        m_faultAfterOpen = rest == "on";
    } else if (verb == "retry") {
        // Runs the waiting retry at once, so scripts do not depend on real time.
        m_scheduler->runNow(TimerId::LocalStoreRetry);
    } else if (verb == "restart") {
        stop();
        start();
    } else if (verb == "view") {
        return expect(m_views.last, rest);
    } else if (verb == "versions") {
        return expect(m_views.versions, rest);
    } else if (verb == "queue") {
        // Read beside the engine's store, as another instance could.
        const std::unique_ptr<LocalStore> store = openStore(false);
        // No batches at all is told apart from an empty queue: a file that does not open or read
        // gives "<unreadable>", which no expected queue matches.
        const auto batches = store ? store->batches() : std::nullopt;
        return expect(batches ? describe(*batches) : QStringLiteral("<unreadable>"), rest);
    } else if (verb == "held") {
        const std::unique_ptr<LocalStore> store = openStore(false);
        const auto batches = store ? store->batches() : std::nullopt;
        return expect(batches ? preconditionsOf(*batches) : QStringLiteral("<unreadable>"), rest);
    } else if (verb == "pending") {
        // First all changes waiting, then those of them not in the store file: "1/0" is one write
        // safely queued, "1/1" one held in memory alone.
        return expect(QString::number(m_engine->pendingChangeCount()) + '/' +
                          QString::number(m_engine->unstoredChangeCount()),
                      rest);
    } else if (verb == "futures") {
        // "futures ok failed waiting": each write's future, in order.
        QStringList states;
        // Whether a future is finished is asked first, so failureOf sees only finished ones.
        for (const QFuture<void> &future : std::as_const(m_futures)) {
            states << (!future.isFinished()                   ? "waiting"
                       : Async::failureOf(future).has_value() ? "failed"
                                                              : "ok");
        }
        return expect(states.join(' '), rest);
    } else {
        qWarning("no such step: %s", qPrintable(step));
        // A misspelt verb fails the script instead of passing as a step that checks nothing.
        return false;
    }
    return true;
}

void TestSyncEngine::script_data()
{
    QTest::addColumn<QStringList>("steps");

    // The view after the ack matters: b=2 loses its star but stays, though the service's own
    // snapshot with b comes only at second 3. Dropping the pending write without keeping its
    // result would make b vanish in between.
    QTest::newRow("a write shows at once and leaves the queue once acknowledged") << QStringList{
        "listen",      "event a=1 @1",     "write b=2",    "view a=1 b=2*", "queue b=2",
        "pending 1/0", "send b=2",         "ack @2",       "view a=1 b=2",  "queue ",
        "pending 0/0", "event a=1 b=2 @3", "view a=1 b=2", "futures ok"};
    // The view falls back to a=1, the service's last value, so the pending write must lie over
    // that value and not replace it.
    QTest::newRow("a refused write is taken back")
        << QStringList{"listen", "event a=1 @1", "write a=9", "view a=9*",      "send a=9",
                       "reject", "view a=1",     "queue ",    "futures failed", "pending 0/0"};
    // The delete travels in the same batch as the two sets, and d=4 goes only after the first
    // batch is answered.
    QTest::newRow("a batch goes whole, also after a restart")
        << QStringList{"write a=1 b=2 -c", "write d=4", "restart",       "queue a=1 b=2 -c | d=4",
                       "send a=1 b=2 -c",  "ack @2",    "send d=4",      "ack @3",
                       "queue ",           "restart",   "send <nothing>"};
    QTest::newRow("a batch sent but not answered goes again after a restart, answered never")
        << QStringList{"write a=1", "send a=1", "restart",       "send a=1",
                       "ack @2",    "restart",  "send <nothing>"};
    QTest::newRow("what an earlier run left goes before this run's writes") << QStringList{
        "write a=1", "restart", "write b=2", "queue a=1 | b=2", "send a=1", "ack @2", "send b=2"};
    // The batch is answered but still in the file, so the queue shows it while "send" has nothing.
    // The engine has to remember the answer until the retry removes the row; sending by the file
    // alone would apply a=1 twice.
    QTest::newRow("a removal that fails is tried again, and the batch never sent again")
        << QStringList{"listen", "event a=0 @1", "write a=1", "send a=1",       "fault 5 DELETE",
                       "ack @2", "view a=1",     "queue a=1", "send <nothing>", "fault 0",
                       "retry",  "queue ",       "restart",   "send <nothing>", "futures ok"};
    // No "retry" step here: the fault is lifted and the closing of the store during "restart" has
    // to do the removal.
    QTest::newRow("a removal that fails is tried once more when the store closes")
        << QStringList{"write a=1", "send a=1", "fault 5 DELETE", "ack @2", "queue a=1",
                       "fault 0",   "restart",  "send <nothing>", "queue "};
    // After the second restart the engine cannot know that a=1 is waiting, so it must not send
    // b=2, which could overtake it. The count is 1/1 for b alone, then 2/0 once the retry has read
    // a=1 and stored b=2 behind it.
    QTest::newRow("a queue that cannot be read holds this run's writes back")
        << QStringList{"write a=1",       "restart",         "fault-after-open on",
                       "fault 5 batches", "restart",         "write b=2",
                       "send <nothing>",  "pending 1/1",     "fault 0",
                       "retry",           "queue a=1 | b=2", "pending 2/0",
                       "send a=1",        "ack @2",          "send b=2"};
    // Another writer's a=5 came after the lost answer. marker=1 tells that this batch was applied
    // before that, so it is dropped without being sent again, and a=5 is not overwritten.
    QTest::newRow("a batch sent again after its answer was lost: its marker says it was applied")
        << QStringList{"listen",           "event a=0 @1", "write a=1",
                       "send a=1",         "restart",      "listen",
                       "event a=5 @3",     "send a=1",     "answer marker=1 a=5@3",
                       "conflict settled", "queue ",       "send <nothing>",
                       "pending 0/0"};
    // The view returns to a=0 and not to 9: what the lookup found serves to judge the conflict,
    // and the view waits for a snapshot.
    QTest::newRow("a conflict with no resolver refuses the batch") << QStringList{
        "listen",           "event a=0 @1",   "write a=1", "send a=1", "answer a=9@2",
        "conflict settled", "futures failed", "view a=0",  "queue ",   "send <nothing>"};
    // marker=0 says the batch was not applied, so the conflict is real. The replacement "1 over 9"
    // keeps the place ahead of b=2, and its ack completes the future of the original write.
    QTest::newRow("a conflict resolved sends the resolver's writes in the batch's place")
        << QStringList{"listen",
                       "event a=0 @1",
                       "write a=1",
                       "write b=2",
                       "resolver",
                       "send a=1",
                       "answer marker=0@1 a=9@2",
                       "conflict settled",
                       "view a=1 over 9* b=2*",
                       "queue a=1 over 9 | b=2",
                       "send a=1 over 9",
                       "ack @3",
                       "send b=2",
                       "ack @4",
                       "futures ok ok"};
    // The batch keeps its place and its future stays open, so the caller is not told of a failure
    // that may pass.
    QTest::newRow("a conflict the service cannot be asked about now: sent again later")
        << QStringList{"write a=1",      "send a=1",        "answer unavailable",
                       "conflict later", "futures waiting", "send a=1"};
    QTest::newRow("a conflict the service will not tell about is refused, the queue goes on")
        << QStringList{"write a=1",      "write b=2",        "send a=1",
                       "answer refused", "conflict settled", "futures failed waiting",
                       "send b=2"};
    // b is edited before anything is listened to, so there is no view to hold it to and it goes
    // unconditionally. Later a is held to second 1, and c, missing from a known view, must not
    // exist yet.
    QTest::newRow("an edit is held to the version the view shows, a new document to none")
        << QStringList{"edit b=2",     "held b",       "listen",
                       "event a=1 @1", "edit a=3 c=3", "held b | a@1 c@new"};
    // Each ack turns the next write's "@own" into a real version: the ack at second 5 makes a=3
    // "a@5", which also survives the restart. After the delete is acknowledged the document is
    // gone, so the last edit expects none.
    QTest::newRow("edits of a document with a write waiting each start from the one before")
        << QStringList{"listen",   "event a=1 @1", "edit a=2",
                       "edit a=3", "edit -a",      "held a@1 | a@own | a@own",
                       "send a=2", "ack @5",       "held a@5 | a@own",
                       "restart",  "listen",       "send a=3",
                       "ack @6",   "held a@6",     "send -a",
                       "ack @7",   "edit a=4",     "held a@new"};
    // a=3 was held to the outcome of a=2. With that refused there is no such outcome, and it takes
    // over the version a=2 started from, second 1.
    QTest::newRow("an edit after a refused one starts from where that one did") << QStringList{
        "listen", "event a=1 @1", "edit a=2", "edit a=3", "send a=2", "reject", "held a@1"};
    // The count of 0/0 shows that a=1, still in the file, is unknown to this run. b=2 lives and is
    // sent from memory alone, so it does not appear in the file, and a=1 goes once the store opens
    // again.
    QTest::newRow("a store that cannot be opened: from memory, its queue kept for later")
        << QStringList{"write a=1", "fault 13",    "restart",  "pending 0/0",
                       "write b=2", "pending 1/1", "send b=2", "ack @2",
                       "fault 0",   "queue a=1",   "restart",  "send a=1"};
}

void TestSyncEngine::script()
{
    QFETCH(QStringList, steps);
    start();
    // The loop variable hides the member function of the same name, hence `this->`. The first step
    // that fails ends the script, since later ones build on its state.
    for (const QString &step : std::as_const(steps))
        QVERIFY2(this->step(step), qPrintable(step));
    stop();
}

QTEST_GUILESS_MAIN(TestSyncEngine)
#include "test_sync_engine.moc"

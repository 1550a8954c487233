// The client against a stand-in service, for the protocol paths the emulator never takes: a
// refused token, a refused stream, a target resumed from its token, a count mismatch.

#include "core/future.h"
#include "core/sealed_box.h"
#include "fake_firestore_server.h"
#include "firebase/auth_client.h"
#include "firebase/firestore/firestore.h"
#include "firebase/firestore/local_store.h"
#include "firebase/firestore/scheduler.h"
#include "firestore_test_support.h"
#include "listen_responses.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <memory>
#include <mutex>

namespace v1 = google::firestore::v1;
using TC = v1::TargetChange;
using ListenResponses::consistentAt;
using ListenResponses::documentChange;
using ListenResponses::documentDelete;
using ListenResponses::existenceFilter;
using ListenResponses::targetChange;

namespace {

// An account whose first ID token the service refuses; refreshed ones it accepts.
class TokenAuthClient final : public TokenOnlyAuthClient
{
public:
    AuthState currentUser() const override { return AuthUser{QStringLiteral("uid-1"), {}}; }
    QFuture<QString> getIdToken(bool forceRefresh) override
    {
        refreshes += forceRefresh ? 1 : 0;
        fresh = fresh || forceRefresh;
        return Async::ready(fresh ? QStringLiteral("fresh") : QStringLiteral("stale"));
    }

    bool fresh = true;
    int refreshes = 0;
};

const QString Collection = QStringLiteral("users/uid-1/passwords");

// A token as Firebase makes them (a JWT; only its payload matters here) naming `uid`.
QString tokenNaming(const QString &uid)
{
    const QByteArray payload =
        QJsonDocument(QJsonObject{{"user_id", uid}, {"sub", uid}})
            .toJson(QJsonDocument::Compact)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QStringLiteral("eyJhbGciOiJub25lIn0.%1.").arg(QString::fromLatin1(payload));
}

// The account whose ID token a call carried, as the service reads it.
QString accountOf(const QString &token)
{
    const QJsonObject claims =
        QJsonDocument::fromJson(
            QByteArray::fromBase64(token.section('.', 1, 1).toLatin1(),
                                   QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
            .object();
    return claims.value("user_id").toString();
}

// Accounts uid-1 and uid-2, one signed in at a time; token requests can be held and answered
// later with a token the test names.
class SwitchingAuthClient final : public TokenOnlyAuthClient
{
public:
    AuthState currentUser() const override { return AuthUser{uid, {}}; }
    QFuture<QString> getIdToken(bool) override
    {
        if (!holding)
            return Async::ready(tokenNaming(uid));
        held.append(Async::startedPromise<QString>());
        return held.last()->future();
    }

    void switchTo(const QString &account)
    {
        uid = account;
        emit authStateChanged();
    }
    // Answers the held requests with `token`.
    void release(const QString &token)
    {
        holding = false;
        for (const auto &promise : std::exchange(held, {})) {
            promise->addResult(token);
            promise->finish();
        }
    }

    QString uid = QStringLiteral("uid-1");
    bool holding = false;
    QList<std::shared_ptr<QPromise<QString>>> held;
};

std::string nameOf(const QString &id)
{
    return "projects/p/databases/(default)/documents/" + (Collection + '/' + id).toStdString();
}

// Document `id` of the collection, in `target`.
v1::ListenResponse document(const QString &id, int target)
{
    return documentChange(nameOf(id), {target});
}

// Document `id` of the collection, in target 2, its field "user" set, as updated at `seconds`.
v1::ListenResponse version(const QString &id, const QString &user, qint64 seconds)
{
    v1::ListenResponse response = documentChange(nameOf(id), {2}, {}, {{"user", user}});
    response.mutable_document_change()->mutable_document()->mutable_update_time()->set_seconds(
        seconds);
    return response;
}

// "a=x b=y": the documents' ids and their field "user", in id order.
QString usersOf(const QuerySnapshot &snapshot)
{
    QStringList users;
    for (const DocumentSnapshot &document : snapshot.documents)
        users << document.id + '=' + document.data.value("user").toString();
    return users.join(' ');
}

QString usersOf(const CachedCollection &collection)
{
    QStringList users;
    for (const CachedDocument &document : collection.documents)
        users << document.path.section('/', -1) + '=' + document.data.value("user").toString();
    users.sort();
    return users.join(' ');
}

void send(FakeFirestoreServer::ListenStream *stream, const QList<v1::ListenResponse> &responses)
{
    for (const v1::ListenResponse &response : responses)
        stream->Write(response);
}

// Reads until the client goes.
grpc::Status drain(FakeFirestoreServer::ListenStream *stream)
{
    v1::ListenRequest request;
    while (stream->Read(&request)) {
    }
    return grpc::Status::OK;
}

// The requests the service received, as "add 2 token=t1" and "remove 2".
class RequestLog
{
public:
    v1::ListenRequest read(FakeFirestoreServer::ListenStream *stream)
    {
        v1::ListenRequest request;
        if (!stream->Read(&request))
            return request;
        std::lock_guard lock(m_mutex);
        if (request.has_add_target()) {
            m_lines << QStringLiteral("add %1 token=%2")
                           .arg(request.add_target().target_id())
                           .arg(QString::fromStdString(request.add_target().resume_token()));
        } else {
            m_lines << QStringLiteral("remove %1").arg(request.remove_target());
        }
        return request;
    }
    QStringList lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

} // namespace

class TestFirestoreProtocol : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void refusedTokenIsRefreshedAndTheCallRetried();
    void refusedStreamEndsItsListeners();
    void reconnectResumesTheTargetFromItsToken();
    void countMismatchListensAgainWithoutTheToken();
    void storedTokenResumesTheListen_data();
    void storedTokenResumesTheListen();
    void silentStreamIsOpenedAnew_data();
    void silentStreamIsOpenedAnew();
    void batchIsOneCommitAllOrNone();
    void acknowledgedWritesAreKeptBeforeTheServiceShowsThem();
    void writeGoesOnlyWithItsAccountsToken_data();
    void writeGoesOnlyWithItsAccountsToken();
    void markerTheRulesRefuseIsLeftOut_data();
    void markerTheRulesRefuseIsLeftOut();

private:
    std::unique_ptr<Firestore> makeClient();

    TokenAuthClient m_auth;
    // The handlers run on server threads until the server is gone: what they use lives here.
    RequestLog m_requests;
    std::unique_ptr<FakeFirestoreServer> m_server;
};

void TestFirestoreProtocol::init()
{
    m_server = std::make_unique<FakeFirestoreServer>();
    QVERIFY(m_server->port() != 0);
    m_auth.fresh = true;
    m_auth.refreshes = 0;
}

void TestFirestoreProtocol::cleanup()
{
    m_server.reset(); // waits for its handlers
    m_requests.clear();
}

std::unique_ptr<Firestore> TestFirestoreProtocol::makeClient()
{
    FirebaseOptions options;
    options.projectId = QStringLiteral("p");
    options.emulatorHost = QStringLiteral("127.0.0.1");
    options.firestoreEmulatorPort = m_server->port();
    return std::make_unique<Firestore>(options, &m_auth);
}

void TestFirestoreProtocol::refusedTokenIsRefreshedAndTheCallRetried()
{
    m_auth.fresh = false;
    m_server->onListen([](int, const QString &token, FakeFirestoreServer::ListenStream *stream) {
        if (token != "fresh")
            return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "token expired");
        v1::ListenRequest add;
        stream->Read(&add);
        send(stream, {targetChange(TC::ADD, {2}), targetChange(TC::CURRENT, {2}), consistentAt(1)});
        return drain(stream);
    });
    m_server->onCommit(
        [](int, const QString &token, const v1::CommitRequest &, v1::CommitResponse *response) {
            if (token != "fresh")
                return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "token expired");
            response->mutable_commit_time()->set_seconds(1);
            return grpc::Status::OK;
        });
    auto firestore = makeClient();
    SnapshotLog log(*firestore, Collection);
    QVERIFY2(log.waitFor([](const QuerySnapshot &s) { return s.documents.isEmpty(); }),
             qPrintable(log.errors.join('\n')));
    QFuture<void> write = firestore->setDocument(Collection, "entry", {{"user", "ada"}});
    QVERIFY(completesHere(write));
    QCOMPARE(failureOf(write), QString());

    QVERIFY(m_auth.refreshes >= 1);
    const QStringList tokens = m_server->tokens();
    QCOMPARE(tokens.first(), QStringLiteral("stale"));
    QCOMPARE(tokens.last(), QStringLiteral("fresh"));
    QVERIFY(log.errors.isEmpty());
}

void TestFirestoreProtocol::refusedStreamEndsItsListeners()
{
    m_server->onListen([](int, const QString &, FakeFirestoreServer::ListenStream *stream) {
        v1::ListenRequest add;
        stream->Read(&add);
        return grpc::Status(grpc::StatusCode::PERMISSION_DENIED,
                            "Missing or insufficient permissions.");
    });
    auto firestore = makeClient();
    SnapshotLog first(*firestore, Collection);
    SnapshotLog second(*firestore, Collection);
    QVERIFY(first.waitForError());
    QVERIFY(second.waitForError());
    QCOMPARE(first.errors,
             QStringList("[firestore/permission-denied] Missing or insufficient permissions."));
    QCOMPARE(second.errors, first.errors);
    // Not tried again: nothing waits to reopen the stream.
    QVERIFY(!firestore->scheduler()->isScheduled(TimerId::ListenStreamBackoff));
    QCOMPARE(firestore->serverTargetsAdded(), 1);
    QVERIFY(first.snapshots.isEmpty());
}

void TestFirestoreProtocol::reconnectResumesTheTargetFromItsToken()
{
    RequestLog &requests = m_requests;
    m_server->onListen(
        [&requests](int call, const QString &, FakeFirestoreServer::ListenStream *stream) {
            requests.read(stream);
            if (call == 0) {
                send(stream, {targetChange(TC::ADD, {2}), document("a", 2),
                              targetChange(TC::CURRENT, {2}, "t1"), consistentAt(1),
                              // After the consistent point: lost with the stream.
                              document("lost", 2), targetChange(TC::NO_CHANGE, {2}, "t2")});
                return grpc::Status(grpc::StatusCode::UNAVAILABLE, "connection reset");
            }
            // Only what changed since t1.
            send(stream, {targetChange(TC::ADD, {2}), document("b", 2),
                          targetChange(TC::CURRENT, {2}), consistentAt(2)});
            return drain(stream);
        });
    auto firestore = makeClient();
    SnapshotLog log(*firestore, Collection);
    QVERIFY2(log.waitFor([](const QuerySnapshot &s) { return idsOf(s) == "a b"; }),
             qPrintable(describe(log.snapshots) + log.errors.join('\n')));
    QCOMPARE(requests.lines(), QStringList({"add 2 token=", "add 2 token=t1"}));
    QCOMPARE(log.snapshots.size(), 2);
    QVERIFY(log.errors.isEmpty());
}

void TestFirestoreProtocol::countMismatchListensAgainWithoutTheToken()
{
    RequestLog &requests = m_requests;
    m_server->onListen(
        [&requests](int, const QString &, FakeFirestoreServer::ListenStream *stream) {
            requests.read(stream);
            send(stream, {targetChange(TC::ADD, {2}), document("a", 2), document("b", 2),
                          targetChange(TC::CURRENT, {2}, "t1"), consistentAt(1)});
            // b was deleted, unseen: the service counts one document.
            send(stream, {existenceFilter(2, 1)});
            requests.read(stream);
            requests.read(stream);
            send(stream, {targetChange(TC::REMOVE, {2}), targetChange(TC::ADD, {2}),
                          document("a", 2), targetChange(TC::CURRENT, {2}, "t2"), consistentAt(2)});
            return drain(stream);
        });
    auto firestore = makeClient();
    SnapshotLog log(*firestore, Collection);
    QVERIFY2(log.waitFor([](const QuerySnapshot &s) { return idsOf(s) == "a"; }),
             qPrintable(describe(log.snapshots) + log.errors.join('\n')));
    QCOMPARE(requests.lines(), QStringList({"add 2 token=", "remove 2", "add 2 token="}));
    QCOMPARE(describe(log.snapshots), QStringLiteral("[a{} b{}]\n[a{}]"));
}

// An earlier run kept a, b and c with token t1. The new run starts from them, asks the service
// for what changed since t1, and ends with exactly the service's set, in the view and the store.
void TestFirestoreProtocol::storedTokenResumesTheListen_data()
{
    QTest::addColumn<QList<QList<v1::ListenResponse>>>("answers"); // one for each request
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QString>("documents");
    QTest::addColumn<QByteArray>("token");

    QTest::newRow("only what changed")
        << QList<QList<v1::ListenResponse>>{{targetChange(TC::ADD, {2}), version("a", "new", 2),
                                             documentDelete(nameOf("b"), {2}),
                                             version("d", "new", 2),
                                             targetChange(TC::CURRENT, {2}, "t2"), consistentAt(2)}}
        << QStringList{"add 2 token=t1"} << "a=new c=old d=new" << QByteArray("t2");
    // The Firestore emulator answers every token so: it never sends only what changed.
    QTest::newRow("RESET and the whole set")
        << QList<QList<v1::ListenResponse>>{{targetChange(TC::ADD, {2}),
                                             targetChange(TC::RESET, {2}, "t2"),
                                             version("a", "new", 2), version("c", "old", 1),
                                             targetChange(TC::CURRENT, {2}, "t2"), consistentAt(2)}}
        << QStringList{"add 2 token=t1"} << "a=new c=old" << QByteArray("t2");
    // b was deleted too long ago for the service to say so; it counts two documents.
    QTest::newRow("count mismatch")
        << QList<QList<v1::ListenResponse>>{{targetChange(TC::ADD, {2}), version("a", "new", 2),
                                             targetChange(TC::CURRENT, {2}, "t2"),
                                             existenceFilter(2, 2)},
                                            {},
                                            {targetChange(TC::REMOVE, {2}),
                                             targetChange(TC::ADD, {2}), version("a", "new", 2),
                                             version("c", "old", 1),
                                             targetChange(TC::CURRENT, {2}, "t3"), consistentAt(3)}}
        << QStringList{"add 2 token=t1", "remove 2", "add 2 token="} << "a=new c=old"
        << QByteArray("t3");
}

void TestFirestoreProtocol::storedTokenResumesTheListen()
{
    QFETCH(QList<QList<v1::ListenResponse>>, answers);
    QFETCH(QStringList, requests);
    QFETCH(QString, documents);
    QFETCH(QByteArray, token);

    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("store"));
    const QString keyText = SecretKey::generate().toKeychainText();
    const auto openStore = [&] {
        QString error;
        auto store = LocalStore::open(file, *SecretKey::fromKeychainText(keyText), &error);
        if (!store)
            qWarning("%s", qPrintable(error));
        return store;
    };
    {
        auto earlier = openStore();
        QVERIFY(earlier);
        QList<CachedDocument> kept;
        for (const char *id : {"a", "b", "c"})
            kept.append({Collection + '/' + id, {{"user", "old"}}, {1, 0}});
        QVERIFY(earlier->replaceCollection(Collection, kept, {"t1", {1, 0}}));
    }

    RequestLog &log = m_requests;
    m_server->onListen(
        [&log, answers](int, const QString &, FakeFirestoreServer::ListenStream *stream) {
            for (const QList<v1::ListenResponse> &answer : answers) {
                log.read(stream);
                send(stream, answer);
            }
            return drain(stream);
        });
    auto firestore = makeClient();
    firestore->attachLocalStore(QStringLiteral("uid-1"), openStore());
    SnapshotLog snapshots(*firestore, Collection);
    QVERIFY2(snapshots.waitFor([&](const QuerySnapshot &s) { return !s.fromCache; }),
             qPrintable(describe(snapshots.snapshots) + snapshots.errors.join('\n')));
    QCOMPARE(m_requests.lines(), requests);
    QCOMPARE(snapshots.snapshots.size(), 2);
    QCOMPARE(usersOf(snapshots.snapshots.first()), QStringLiteral("a=old b=old c=old"));
    QCOMPARE(usersOf(snapshots.last()), documents);

    firestore->detachLocalStore();
    const CachedCollection stored = openStore()->collection(Collection);
    QCOMPARE(usersOf(stored), documents);
    QVERIFY(stored.resume);
    QCOMPARE(stored.resume->resumeToken, token);
}

// What the Firestore emulator was seen to send on a fresh start when another client wrote while
// the first target was being answered: the target's first messages, then nothing more on that
// stream, ever (a new stream is answered at once). The client must not wait on it for good.
void TestFirestoreProtocol::silentStreamIsOpenedAnew_data()
{
    QTest::addColumn<QList<v1::ListenResponse>>("beforeSilence");
    QTest::newRow("after ADD") << QList<v1::ListenResponse>{targetChange(TC::ADD, {2})};
    QTest::newRow("after CURRENT") << QList<v1::ListenResponse>{
        targetChange(TC::ADD, {2}), targetChange(TC::CURRENT, {2}, "t-never-committed")};
    QTest::newRow("after a document")
        << QList<v1::ListenResponse>{targetChange(TC::ADD, {2}), document("early", 2)};
}

void TestFirestoreProtocol::silentStreamIsOpenedAnew()
{
    QFETCH(QList<v1::ListenResponse>, beforeSilence);
    RequestLog &requests = m_requests;
    // The handlers may outlive this function by a moment: what they share is theirs too.
    auto silent = std::make_shared<std::atomic<bool>>(false);
    m_server->onListen([&requests, silent, beforeSilence](
                           int call, const QString &, FakeFirestoreServer::ListenStream *stream) {
        requests.read(stream);
        if (call == 0) {
            send(stream, beforeSilence);
            *silent = true;
            return drain(stream);
        }
        send(stream, {targetChange(TC::ADD, {2}), document("a", 2),
                      targetChange(TC::CURRENT, {2}, "t1"), consistentAt(1)});
        return drain(stream);
    });
    auto firestore = makeClient();
    Scheduler *scheduler = firestore->scheduler();
    SnapshotLog log(*firestore, Collection);
    QTRY_VERIFY(silent->load());
    QTest::qWait(100); // the messages before the silence reach the client

    // Nothing shown yet, and the client watches the silence.
    QVERIFY(log.snapshots.isEmpty());
    QVERIFY(scheduler->isScheduled(TimerId::ListenStreamStall));
    QVERIFY(scheduler->remaining(TimerId::ListenStreamStall) <=
            std::chrono::milliseconds(std::chrono::seconds(10)));

    QVERIFY(scheduler->runNow(TimerId::ListenStreamStall));
    QVERIFY2(log.waitFor([](const QuerySnapshot &s) { return idsOf(s) == "a"; }),
             qPrintable(describe(log.snapshots) + log.errors.join('\n')));
    // A new stream, the target added without a token: none was ever complete.
    QCOMPARE(requests.lines(), QStringList({"add 2 token=", "add 2 token="}));
    QCOMPARE(describe(log.snapshots), QStringLiteral("[a{}]"));
    QVERIFY(log.errors.isEmpty());
    // A stream that is quiet once its targets are current is not stuck: nothing watches it.
    QVERIFY(!scheduler->isScheduled(TimerId::ListenStreamStall));
}

// setDocuments and commit: one Commit holding every write, sent again whole after a failure on the
// way, and taken back whole when the service refuses it.
void TestFirestoreProtocol::batchIsOneCommitAllOrNone()
{
    m_server->onListen([](int, const QString &, FakeFirestoreServer::ListenStream *stream) {
        v1::ListenRequest add;
        stream->Read(&add);
        send(stream, {targetChange(TC::ADD, {2}), targetChange(TC::CURRENT, {2}), consistentAt(1)});
        return drain(stream);
    });
    // The documents each Commit carried, as "a b c"; those of another collection than
    // Collection as "collection/id", deletes marked "-". The device's marker of each, apart, as
    // "device=lastBatchId".
    auto commits = std::make_shared<std::pair<std::mutex, QStringList>>();
    auto markers = std::make_shared<QStringList>();
    m_server->onCommit([commits, markers](int call, const QString &,
                                          const v1::CommitRequest &request,
                                          v1::CommitResponse *response) {
        QStringList ids;
        for (const v1::Write &write : request.writes()) {
            const QString name = QString::fromStdString(write.has_update() ? write.update().name()
                                                                           : write.delete_());
            if (name.section('/', -2, -2) == "deviceWrites") {
                std::lock_guard lock(commits->first);
                *markers << name.section('/', -1) + '=' +
                                QString::number(
                                    write.update().fields().at("lastBatchId").integer_value());
                continue;
            }
            const bool inCollection = name.section('/', -2, -2) == Collection.section('/', -1);
            ids << (write.has_update() ? "" : "-") + name.section('/', inCollection ? -1 : -2);
        }
        {
            std::lock_guard lock(commits->first);
            commits->second << ids.join(' ');
        }
        if (call == 0)
            return grpc::Status(grpc::StatusCode::UNAVAILABLE, "connection reset");
        if (ids.contains("bad"))
            return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "refused");
        response->mutable_commit_time()->set_seconds(2);
        return grpc::Status::OK;
    });
    auto firestore = makeClient();
    SnapshotLog log(*firestore, Collection);
    QVERIFY(log.waitFor([](const QuerySnapshot &s) { return s.documents.isEmpty(); }));

    QFuture<void> written = firestore->setDocuments(
        Collection, {{"a", {{"n", 1}}}, {"b", {{"n", 2}}}, {"c", {{"n", 3}}}});
    QVERIFY(log.waitFor([](const QuerySnapshot &s) { return idsOf(s) == "a* b* c*"; }));
    QVERIFY(completesHere(written));
    QCOMPARE(failureOf(written), QString());

    const qsizetype seen = log.snapshots.size();
    QFuture<void> refused =
        firestore->setDocuments(Collection, {{"d", {{"n", 4}}}, {"bad", {{"n", 5}}}});
    QVERIFY(completesHere(refused));
    QCOMPARE(failureOf(refused), "[firestore/invalid-argument] refused");
    // Shown at once, both, then both taken back.
    auto shown = [](const QuerySnapshot &s) {
        return idsOf(s).contains("bad*") && idsOf(s).contains("d*");
    };
    QVERIFY(log.waitFor(shown, seen));
    const qsizetype shownAt =
        std::find_if(log.snapshots.begin() + seen, log.snapshots.end(), shown) -
        log.snapshots.begin();
    QVERIFY(
        log.waitFor([](const QuerySnapshot &s) { return QString(idsOf(s)).remove('*') == "a b c"; },
                    shownAt + 1));
    {
        std::lock_guard lock(commits->first);
        QCOMPARE(commits->second, QStringList({"a b c", "a b c", "d bad"}));
        // One device, its batches named in order; a batch sent again keeps its name.
        QCOMPARE(markers->size(), 3);
        const QString device = markers->first().section('=', 0, 0);
        QCOMPARE(device.size(), 32);
        const qint64 first = markers->first().section('=', 1).toLongLong();
        QCOMPARE(*markers, QStringList({device + '=' + QString::number(first),
                                        device + '=' + QString::number(first),
                                        device + '=' + QString::number(first + 1)}));
    }

    // Over the service's limit: refused at once, nothing sent.
    QList<std::pair<QString, QVariantMap>> tooMany;
    for (int i = 0; i <= Firestore::MaxBatchWrites; ++i)
        tooMany.append({QString::number(i), {}});
    QFuture<void> over = firestore->setDocuments(Collection, tooMany);
    QVERIFY(over.isFinished());
    QVERIFY(failureOf(over).contains("at most 500"));

    // Writes of two collections, an entry and what is kept beside it, go in one Commit too.
    const QString beside = QStringLiteral("users/uid-1/oneTimeCodes");
    QFuture<void> both = firestore->commit({{Collection, "e", QVariantMap{{"n", 6}}},
                                            {beside, "a", std::nullopt},
                                            {beside, "e", QVariantMap{}}});
    QVERIFY(log.waitFor([](const QuerySnapshot &s) { return idsOf(s).contains("e*"); }));
    QVERIFY(completesHere(both));
    QCOMPARE(failureOf(both), QString());
    {
        std::lock_guard lock(commits->first);
        QCOMPARE(commits->second.last(), "e -oneTimeCodes/a oneTimeCodes/e");
    }
}

// The service has the writes but has not sent them back yet when the program ends: the copy on
// this device holds them all the same (they have left its queue), under the token it had.
void TestFirestoreProtocol::acknowledgedWritesAreKeptBeforeTheServiceShowsThem()
{
    m_server->onListen([](int, const QString &, FakeFirestoreServer::ListenStream *stream) {
        v1::ListenRequest add;
        stream->Read(&add);
        send(stream, {targetChange(TC::ADD, {2}), version("a", "old", 1), version("c", "old", 1),
                      targetChange(TC::CURRENT, {2}, "t1"), consistentAt(1)});
        return drain(stream);
    });
    m_server->onCommit(
        [](int, const QString &, const v1::CommitRequest &, v1::CommitResponse *response) {
            response->mutable_commit_time()->set_seconds(5);
            return grpc::Status::OK;
        });

    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("store"));
    const QString keyText = SecretKey::generate().toKeychainText();
    const auto openStore = [&] {
        QString error;
        return LocalStore::open(file, *SecretKey::fromKeychainText(keyText), &error);
    };
    auto firestore = makeClient();
    firestore->attachLocalStore(QStringLiteral("uid-1"), openStore());
    SnapshotLog snapshots(*firestore, Collection);
    QVERIFY(snapshots.waitFor([](const QuerySnapshot &s) { return !s.fromCache; }));

    QFuture<void> written = firestore->commit(
        {{Collection, "b", QVariantMap{{"user", "new"}}}, {Collection, "a", std::nullopt}});
    QVERIFY(completesHere(written));
    QCOMPARE(failureOf(written), QString());
    firestore->detachLocalStore();

    const CachedCollection stored = openStore()->collection(Collection);
    QCOMPARE(usersOf(stored), QStringLiteral("b=new c=old"));
    QVERIFY(stored.resume);
    QCOMPARE(stored.resume->resumeToken, QByteArray("t1"));
    QVERIFY(openStore()->queuedWrites().isEmpty());
}

void TestFirestoreProtocol::writeGoesOnlyWithItsAccountsToken_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::newRow("another account signs in, its token arrives") << "switch";
    QTest::newRow("a token of another account arrives") << "stale token";
}

// A write of uid-1 waits for its ID token; what arrives is uid-2's token (uid-2 signed in
// meanwhile, or the token was another's): the Commit never carries it. The write waits, neither
// refused nor lost, and goes with uid-1's own token.
void TestFirestoreProtocol::writeGoesOnlyWithItsAccountsToken()
{
    QFETCH(QString, meanwhile);
    // Accounts and the documents their tokens sent, as "uid-1 users/uid-1/passwords/a".
    auto commits = std::make_shared<std::pair<std::mutex, QStringList>>();
    m_server->onCommit([commits](int, const QString &token, const v1::CommitRequest &request,
                                 v1::CommitResponse *response) {
        const QString account = accountOf(token);
        bool own = true;
        for (const v1::Write &write : request.writes()) {
            const QString name = QString::fromStdString(write.update().name());
            {
                std::lock_guard lock(commits->first);
                if (name.section('/', -2, -2) != "deviceWrites")
                    commits->second << account + ' ' + name.section('/', 5);
            }
            own = own && name.section('/', 6, 6) == account;
        }
        // As the rules would: only the account's own documents.
        if (!own)
            return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "not yours");
        response->mutable_commit_time()->set_seconds(1);
        return grpc::Status::OK;
    });
    SwitchingAuthClient auth;
    FirebaseOptions options;
    options.projectId = QStringLiteral("p");
    options.emulatorHost = QStringLiteral("127.0.0.1");
    options.firestoreEmulatorPort = m_server->port();
    Firestore firestore(options, &auth);

    auth.holding = true;
    QFuture<void> written = firestore.setDocument(Collection, "a", {{"user", "ada"}});
    QVERIFY(QTest::qWaitFor([&] { return !auth.held.isEmpty(); }, OperationTimeoutMs));
    if (meanwhile == "switch")
        auth.switchTo(QStringLiteral("uid-2"));
    auth.release(tokenNaming(QStringLiteral("uid-2")));
    if (meanwhile == "switch") {
        // Long enough for a Commit with the wrong token to reach the service and be refused.
        QTest::qWait(300);
        retryNow(firestore);
        QTest::qWait(300);
        QVERIFY(!written.isFinished());
        QCOMPARE(firestore.pendingChangeCountOf(QStringLiteral("uid-1")), 1);
        auth.switchTo(QStringLiteral("uid-1"));
    }
    QVERIFY(QTest::qWaitFor(
        [&] {
            retryNow(firestore);
            return written.isFinished();
        },
        OperationTimeoutMs));
    QCOMPARE(failureOf(written), QString());
    std::lock_guard lock(commits->first);
    QCOMPARE(commits->second, QStringList{"uid-1 users/uid-1/passwords/a"});
}

void TestFirestoreProtocol::markerTheRulesRefuseIsLeftOut_data()
{
    QTest::addColumn<bool>("rulesKnowMarkers");
    QTest::newRow("rules without a place for the marker") << false;
    QTest::newRow("a document the rules refuse") << true;
}

// Rules deployed before the device's marker had a place refuse every Commit that carries it:
// a refused batch is tried once without it, and when that goes, the writes go without markers
// from then on rather than not at all. A batch refused for its own documents stays refused, and
// the markers stay.
void TestFirestoreProtocol::markerTheRulesRefuseIsLeftOut()
{
    QFETCH(bool, rulesKnowMarkers);
    // Each Commit's documents, "+m" when it carried the marker.
    auto commits = std::make_shared<std::pair<std::mutex, QStringList>>();
    m_server->onCommit([commits, rulesKnowMarkers](int, const QString &,
                                                   const v1::CommitRequest &request,
                                                   v1::CommitResponse *response) {
        QStringList ids;
        bool marker = false, refused = false;
        for (const v1::Write &write : request.writes()) {
            const QString name = QString::fromStdString(write.update().name());
            if (name.section('/', -2, -2) == "deviceWrites")
                marker = true;
            else
                ids << name.section('/', -1);
            refused = refused || name.endsWith("/refused") ||
                      (!rulesKnowMarkers && name.section('/', -2, -2) == "deviceWrites");
        }
        {
            std::lock_guard lock(commits->first);
            commits->second << ids.join(' ') + (marker ? "+m" : "");
        }
        if (refused)
            return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "refused");
        response->mutable_commit_time()->set_seconds(1);
        return grpc::Status::OK;
    });
    auto firestore = makeClient();
    QFuture<void> first = firestore->setDocument(Collection, "a", {{"user", "ada"}});
    QVERIFY(completesHere(first));
    QFuture<void> refused = firestore->setDocument(Collection, "refused", {{"user", "x"}});
    QVERIFY(completesHere(refused));
    QFuture<void> last = firestore->setDocument(Collection, "b", {{"user", "bob"}});
    QVERIFY(completesHere(last));

    QCOMPARE(failureOf(first).isEmpty(), true);
    QVERIFY(failureOf(refused).contains("permission-denied"));
    QCOMPARE(failureOf(last), QString());
    std::lock_guard lock(commits->first);
    if (rulesKnowMarkers) {
        QCOMPARE(commits->second, QStringList({"a+m", "refused+m", "refused", "b+m"}));
    } else {
        QCOMPARE(commits->second, QStringList({"a+m", "a", "refused", "b"}));
    }
}

QTEST_GUILESS_MAIN(TestFirestoreProtocol)
#include "test_firestore_protocol.moc"

// The client with an account's local store: writes that outlive a client that never heard back,
// a vault drawn from this device's copy while the service cannot be reached, and queued writes
// that only ever go with their own account. The build's emulators, through a proxy the test
// cuts; the store a real sealed file.

#include "core/sealed_box.h"
#include "firebase/auth_rest_client.h"
#include "firebase/firestore/firestore.h"
#include "firebase/firestore/local_store.h"
#include "firebase/firestore/scheduler.h"
#include "firebase/firestore/secure_store_generation.h"
#include "firestore_test_support.h"
#include "platform/secure_store.h"
#include "services/vault_cache.h"
#include "support/auth_emulator_admin.h"
#include "support/firestore_emulator_admin.h"
#include "support/memory_secure_store.h"
#include "support/scripted_secure_store.h"
#include "support/sql_tamper.h"
#include "tcp_proxy.h"

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

namespace {

QVariantMap fields(const QString &site)
{
    return {{QStringLiteral("siteName"), site}};
}

// The same, as the emulator's REST API writes it.
QJsonObject rawFields(const QString &site)
{
    return {{"siteName", QJsonObject{{"stringValue", site}}}};
}

QByteArray fileBytes(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Account A's and B's sessions, each its own client, with one of them signed in at a time;
// ID token requests can be held and then answered with the token of whoever is signed in by
// then: a token that was on its way while another account signed in.
class TwoAccounts final : public TokenOnlyAuthClient
{
public:
    TwoAccounts(RestAuthClient *a, RestAuthClient *b) : m_a(a), m_b(b), m_current(a) {}

    AuthState currentUser() const override { return m_current->currentUser(); }
    QFuture<QString> getIdToken(bool forceRefresh) override
    {
        if (!m_holding)
            return m_current->getIdToken(forceRefresh);
        auto promise = Async::startedPromise<QString>();
        m_held.append(promise);
        return promise->future();
    }

    void switchTo(bool toA)
    {
        m_current = toA ? m_a : m_b;
        emit authStateChanged();
    }
    void hold() { m_holding = true; }
    qsizetype held() const { return m_held.size(); }
    void release()
    {
        m_holding = false;
        for (const auto &promise : std::exchange(m_held, {})) {
            m_current->getIdToken(false).then(this, [promise](const QFuture<QString> &token) {
                if (const QString failure = failureOf(token); !failure.isEmpty())
                    return Async::fail(*promise, failure);
                promise->addResult(token.result());
                promise->finish();
            });
        }
    }

private:
    RestAuthClient *m_a;
    RestAuthClient *m_b;
    RestAuthClient *m_current;
    bool m_holding = false;
    QList<std::shared_ptr<QPromise<QString>>> m_held;
};

} // namespace

class TestFirestorePersistence : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void writesOutliveAClientThatNeverHeardBack();
    void copyOnThisDeviceShowsWhileOffline();
    void queuedWritesGoOnlyWithTheirAccount();
    void pendingCountIsTheSignedInAccountsOnly();
    void signOutLeavesNoCopyWithNothingWaiting_data();
    void signOutLeavesNoCopyWithNothingWaiting();
    void writesMadeWhileTheCopyOpensWaitForIt_data();
    void writesMadeWhileTheCopyOpensWaitForIt();
    void copyMadeAnewMidSessionGetsBackWhatMemoryHolds();
    void damagedCopyIsRebuiltFromTheService_data();
    void damagedCopyIsRebuiltFromTheService();
    void resumedListenDropsWhatWasDeletedMeanwhile();
    void storeThatCannotOpenKeepsItsQueue();
    void olderCopyIsRefused_data();
    void olderCopyIsRefused();
    void olderCopyOfTheVaultIsRefused();
    void failedRemovalIsTriedAgainNotSentAgain();
    void writeWaitingForItsTokenGoesWithItsAccount();

private:
    // The store of the test's account (or the one named), opened anew as a new run would.
    std::unique_ptr<LocalStore> openStore(const QString &name = QStringLiteral("store")) const;
    FirebaseOptions viaProxy() const;
    // Signs `account` up to a new account of its own; its passwords' collection.
    QString signUpAnother(RestAuthClient &account);

    FirebaseOptions m_options = FirebaseOptions::buildDefaults();
    std::unique_ptr<TcpProxy> m_proxy;
    QTemporaryDir m_folder;
    QString m_keyText;
    int m_accounts = 0;
};

void TestFirestorePersistence::initTestCase()
{
    QVERIFY2(m_options.usesEmulators(), "build with OSTREL_EMULATOR_HOST set");
    QVERIFY2(AuthEmulatorAdmin(m_options).clearAccounts(), "no Auth emulator; start it first");
    QVERIFY2(FirestoreEmulatorAdmin(m_options).clearDocuments(), "no Firestore emulator");
    m_proxy = std::make_unique<TcpProxy>(m_options.emulatorHost, m_options.firestoreEmulatorPort);
    QVERIFY(m_proxy->listen());
}

void TestFirestorePersistence::init()
{
    m_proxy->cut(); // nothing left of the test before
    QVERIFY(m_proxy->restore());
    m_keyText = SecretKey::generate().toKeychainText();
    QFile::remove(m_folder.filePath(QStringLiteral("store")));
}

std::unique_ptr<LocalStore> TestFirestorePersistence::openStore(const QString &name) const
{
    QString error;
    auto store =
        LocalStore::open(m_folder.filePath(name), *SecretKey::fromKeychainText(m_keyText), &error);
    if (!store)
        qWarning("%s", qPrintable(error));
    return store;
}

FirebaseOptions TestFirestorePersistence::viaProxy() const
{
    FirebaseOptions options = m_options;
    options.firestoreEmulatorPort = m_proxy->port();
    return options;
}

QString TestFirestorePersistence::signUpAnother(RestAuthClient &account)
{
    return signUpForPasswords(account, QStringLiteral("p%1@example.com").arg(++m_accounts));
}

// Two writes made while the service is out of reach, then the client goes (as at a crash or a
// quit): the next client of the account sends them from the store, once, and the queue empties.
void TestFirestorePersistence::writesOutliveAClientThatNeverHeardBack()
{
    RestAuthClient account(m_options, platformSecureStore());
    const QString collection = signUpAnother(account);
    QVERIFY(!collection.isEmpty());
    const QString uid = account.currentUser()->uid;

    m_proxy->cut();
    {
        Firestore offline(viaProxy(), &account);
        offline.attachLocalStore(uid, openStore());
        offline.setDocument(collection, QStringLiteral("a"), fields(QStringLiteral("Bank")));
        offline.deleteDocument(collection, QStringLiteral("gone"));
        offline.setDocument(collection, QStringLiteral("b"), fields(QStringLiteral("Mail")));
        QCOMPARE(offline.pendingChangeCount(), 3);
        QCOMPARE(offline.unstoredChangeCount(), 0); // quitting now loses nothing
    }
    QCOMPARE(openStore()->queuedWrites().size(), 3);

    QVERIFY(m_proxy->restore());
    Firestore next(viaProxy(), &account);
    next.attachLocalStore(uid, openStore());
    QCOMPARE(next.pendingChangeCount(), 3);
    QVERIFY(sendsAllWrites(next));
    FirestoreEmulatorAdmin admin(m_options);
    QVERIFY(admin.readRaw(collection + QStringLiteral("/a")));
    QVERIFY(admin.readRaw(collection + QStringLiteral("/b")));
    next.detachLocalStore();
    QCOMPARE(openStore()->queuedWrites().size(), 0);
}

// The vault seen once online is drawn from the store at once when the service cannot be
// reached: a snapshot from the cache, with the writes still waiting laid over it.
void TestFirestorePersistence::copyOnThisDeviceShowsWhileOffline()
{
    RestAuthClient account(m_options, platformSecureStore());
    const QString collection = signUpAnother(account);
    QVERIFY(!collection.isEmpty());
    const QString uid = account.currentUser()->uid;
    FirestoreEmulatorAdmin admin(m_options);
    QVERIFY(admin.writeRaw(collection + "/x", rawFields("X")));
    QVERIFY(admin.writeRaw(collection + "/y", rawFields("Y")));
    {
        Firestore online(viaProxy(), &account);
        online.attachLocalStore(uid, openStore());
        SnapshotLog log(online, collection);
        QVERIFY2(log.waitFor([](const QuerySnapshot &s) { return idsOf(s) == "x y"; }),
                 qPrintable(describe(log.snapshots)));
    }

    m_proxy->cut();
    Firestore offline(viaProxy(), &account);
    offline.attachLocalStore(uid, openStore());
    offline.setDocument(collection, QStringLiteral("z"), fields(QStringLiteral("Z")));
    SnapshotLog log(offline, collection);
    QVERIFY2(log.waitFor([](const QuerySnapshot &s) { return idsOf(s) == "x y z*"; }),
             qPrintable(describe(log.snapshots) + log.errors.join('\n')));
    QVERIFY(log.last().fromCache);
    QCOMPARE(log.last().documents.first().data.value("siteName").toString(), QStringLiteral("X"));
    QCOMPARE(log.errors, QStringList());
}

// Writes queued by one account are never sent while another is signed in; they go once their
// own account is back.
void TestFirestorePersistence::queuedWritesGoOnlyWithTheirAccount()
{
    RestAuthClient account(m_options, platformSecureStore());
    const QString first = signUpAnother(account);
    QVERIFY(!first.isEmpty());
    const QString firstUid = account.currentUser()->uid;
    m_proxy->cut();
    {
        Firestore offline(viaProxy(), &account);
        offline.attachLocalStore(firstUid, openStore());
        offline.setDocument(first, QStringLiteral("mine"), fields(QStringLiteral("Mine")));
    }

    // Another account signed in: the first one's store attached (as a wrong turn would) sends
    // nothing under the other's token.
    QVERIFY(completesHere(account.signOut()));
    const QString second = signUpAnother(account);
    QVERIFY(!second.isEmpty());
    QVERIFY(m_proxy->restore());
    Firestore client(viaProxy(), &account);
    client.attachLocalStore(firstUid, openStore());
    client.setDocument(second, QStringLiteral("theirs"), fields(QStringLiteral("Theirs")));
    FirestoreEmulatorAdmin admin(m_options);
    QVERIFY(QTest::qWaitFor(
        [&] {
            retryNow(client);
            return admin.readRaw(second + QStringLiteral("/theirs")).has_value();
        },
        OperationTimeoutMs));
    QTest::qWait(300);
    QVERIFY(!admin.readRaw(first + QStringLiteral("/mine")));
    // The first account's write waits for it, but is not the signed-in account's to count.
    QCOMPARE(client.pendingChangeCount(), 0);
    client.detachLocalStore();
    QCOMPARE(openStore()->queuedWrites().size(), 1);
}

// "N changes waiting to sync" counts the signed-in account's writes only: another's, waiting in
// memory since it signed out, are not shown to the next account, and count again when it is
// back.
void TestFirestorePersistence::pendingCountIsTheSignedInAccountsOnly()
{
    RestAuthClient account(m_options, platformSecureStore());
    const QString first = signUpAnother(account);
    QVERIFY(!first.isEmpty());
    const QString firstEmail = QStringLiteral("p%1@example.com").arg(m_accounts);
    const QString firstUid = account.currentUser()->uid;
    m_proxy->cut();
    Firestore client(viaProxy(), &account);
    client.attachLocalStore(firstUid, openStore(QStringLiteral("first")));
    client.setDocument(first, QStringLiteral("a"), fields(QStringLiteral("A")));
    client.setDocument(first, QStringLiteral("b"), fields(QStringLiteral("B")));
    QCOMPARE(client.pendingChangeCount(), 2);

    // Signed out as the app does it: the copy closes, the writes stay queued in it and in memory.
    QSignalSpy counts(&client, &Firestore::pendingChangeCountChanged);
    client.detachLocalStore();
    QVERIFY(completesHere(account.signOut()));
    QTRY_COMPARE(client.pendingChangeCount(), 0);
    const QString second = signUpAnother(account);
    QVERIFY(!second.isEmpty());
    client.attachLocalStore(account.currentUser()->uid, openStore(QStringLiteral("second")));
    client.setDocument(second, QStringLiteral("c"), fields(QStringLiteral("C")));
    QCOMPARE(client.pendingChangeCount(), 1);
    QCOMPARE(counts.last().first().toInt(), 1);

    client.detachLocalStore();
    QVERIFY(completesHere(account.signOut()));
    QVERIFY(completesHere(
        account.signInWithEmailAndPassword(firstEmail, QStringLiteral("correct-horse-battery-7"))));
    QTRY_COMPARE(client.pendingChangeCount(), 2);
    QCOMPARE(counts.last().first().toInt(), 2);
    QCOMPARE(openStore(QStringLiteral("first"))->queuedWrites().size(), 2);
}

void TestFirestorePersistence::signOutLeavesNoCopyWithNothingWaiting_data()
{
    QTest::addColumn<bool>("writeWaits");
    QTest::newRow("nothing waits") << false;
    QTest::newRow("a write waits") << true;
}

// At a sign-out the copy's documents go. With nothing waiting for the service, the file and its
// key in the secure store go too, so that nothing of the account stays decryptable here; a
// write still waiting keeps both for the account's next sign-in. The real keyring and file.
void TestFirestorePersistence::signOutLeavesNoCopyWithNothingWaiting()
{
    QFETCH(bool, writeWaits);
    RestAuthClient account(m_options, platformSecureStore());
    const QString collection = signUpAnother(account);
    QVERIFY(!collection.isEmpty());
    const QString uid = account.currentUser()->uid;
    QVERIFY(FirestoreEmulatorAdmin(m_options).writeRaw(collection + "/x", rawFields("X")));
    QTemporaryDir folder;
    const QString file = LocalStore::fileFor(folder.path(), uid);
    const std::shared_ptr<SecureStore> keys = platformSecureStore();
    const auto storedKey = [&] {
        QFuture<std::optional<QString>> read = keys->read(VaultCache::keyName(uid));
        return completesHere(read) && failureOf(read).isEmpty() ? read.result() : std::nullopt;
    };

    Firestore client(viaProxy(), &account);
    VaultCache cache(&client, keys, folder.path());
    QFuture<void> opened = cache.open(uid);
    QVERIFY(completesHere(opened));
    QCOMPARE(failureOf(opened), QString());
    SnapshotLog log(client, collection);
    QVERIFY(log.waitFor([](const QuerySnapshot &s) { return idsOf(s) == "x" && !s.fromCache; }));
    if (writeWaits) {
        m_proxy->cut();
        client.setDocument(collection, QStringLiteral("y"), fields(QStringLiteral("Y")));
    }
    QVERIFY(storedKey());
    QVERIFY(QFile::exists(file));

    cache.forgetDocumentsAndClose();
    if (!writeWaits) {
        QTRY_VERIFY(!storedKey());
        for (const QString &part : LocalStore::filesOf(file))
            QVERIFY2(!QFile::exists(part), qPrintable(part));
        return;
    }
    const std::optional<QString> key = storedKey();
    QVERIFY(key);
    QString error;
    auto store = LocalStore::open(file, *SecretKey::fromKeychainText(*key), &error);
    QVERIFY2(store, qPrintable(error));
    QVERIFY(!store->wasReset());
    QVERIFY(store->collection(collection).documents.isEmpty());
    QCOMPARE(store->queuedWrites().size(), 1);
    QVERIFY(completesHere(keys->remove(VaultCache::keyName(uid))));
}

void TestFirestorePersistence::writesMadeWhileTheCopyOpensWaitForIt_data()
{
    QTest::addColumn<QString>("then");
    QTest::newRow("the copy opens") << "opens";
    QTest::newRow("the key cannot be read") << "key fails";
    QTest::newRow("locked while the copy opens") << "locked";
    QTest::newRow("locked and opened again meanwhile") << "opened again";
}

// A save in the moment between the vault's opening and its copy's key arriving from the secure
// store waits: once the copy is there, what an earlier run left queued goes first (an older
// change never lands over a newer one), and the save joins the queue, so that quitting then
// loses nothing; also when the vault locked meanwhile (the copy then closes at once), or locked
// and opened again. A copy that cannot be opened lets it go from memory.
void TestFirestorePersistence::writesMadeWhileTheCopyOpensWaitForIt()
{
    QFETCH(QString, then);
    RestAuthClient account(m_options, platformSecureStore());
    const QString collection = signUpAnother(account);
    QVERIFY(!collection.isEmpty());
    const QString uid = account.currentUser()->uid;
    QTemporaryDir folder;
    const QString file = LocalStore::fileFor(folder.path(), uid);
    {
        QString error;
        auto earlier = LocalStore::open(file, *SecretKey::fromKeychainText(m_keyText), &error);
        QVERIFY2(earlier, qPrintable(error));
        QVERIFY(
            earlier->addBatch(uid, {{collection + "/x", fields(QStringLiteral("Earlier")), {}}}));
        QVERIFY(earlier->addBatch(
            uid, {{collection + "/y", fields(QStringLiteral("Earlier too")), {}}}));
    }

    Firestore client(viaProxy(), &account);
    auto keys = std::make_shared<ScriptedSecureStore>();
    // Once a copy's key is read, the generation kept beside it is: none yet.
    const auto answerGeneration = [&] {
        return QTest::qWaitFor(
            [&] {
                for (qsizetype i = 0; i < keys->pendingReads(); ++i) {
                    if (keys->keyOfRead(i) == VaultCache::generationName(uid)) {
                        keys->completeRead(i, std::nullopt);
                        return true;
                    }
                }
                return false;
            },
            OperationTimeoutMs);
    };
    auto cache = std::make_unique<VaultCache>(&client, keys, folder.path());
    QFuture<void> opened = cache->open(uid);
    client.setDocument(collection, QStringLiteral("x"), fields(QStringLiteral("Now")));
    QCOMPARE(client.unstoredChangeCount(), 1);
    QTest::qWait(300); // the service is reachable: long enough for a write to get there
    FirestoreEmulatorAdmin admin(m_options);
    QVERIFY(!admin.readRaw(collection + "/x"));

    m_proxy->cut();
    if (then == "locked" || then == "opened again")
        cache.reset(); // the home screen goes, and its cache with it
    if (then == "opened again") {
        // Unlocked again before the first read answered: the newer copy is the one kept, and
        // the first one, late, changes nothing.
        cache = std::make_unique<VaultCache>(&client, keys, folder.path());
        QFuture<void> reopened = cache->open(uid);
        QCOMPARE(keys->pendingReads(), 2);
        keys->completeRead(1, m_keyText);
        QVERIFY(answerGeneration());
        QVERIFY(completesHere(reopened));
        QCOMPARE(failureOf(reopened), QString());
    }
    QCOMPARE(keys->pendingReads(), 1);
    if (then == "key fails") {
        keys->failRead(0);
    } else {
        keys->completeRead(0, m_keyText);
        QVERIFY(answerGeneration());
    }
    QVERIFY(completesHere(opened));
    QCOMPARE(failureOf(opened).isEmpty(), then == "opens" || then == "locked");
    const bool stored = then != "key fails";
    QCOMPARE(client.pendingChangeCount(), stored ? 3 : 1);
    QCOMPARE(client.unstoredChangeCount(), stored ? 0 : 1);
    if (then == "opened again") {
        client.setDocument(collection, QStringLiteral("z"), fields(QStringLiteral("Later")));
        QCOMPARE(client.unstoredChangeCount(), 0); // the copy is still attached
    }
    if (then == "locked") {
        // Closed again: the file may be opened by another, and its queue holds all three.
        QString error;
        auto store = LocalStore::open(file, *SecretKey::fromKeychainText(m_keyText), &error);
        QVERIFY2(store, qPrintable(error));
        QStringList queued;
        for (const QueuedWrite &write : store->queuedWrites())
            queued << write.path.section('/', -1) + '=' + write.data->value("siteName").toString();
        QCOMPARE(queued, (QStringList{"x=Earlier", "y=Earlier too", "x=Now"}));
    }

    QVERIFY(m_proxy->restore());
    QVERIFY(sendsAllWrites(client));
    QCOMPARE(admin.readRaw(collection + "/x").value_or(QJsonObject()), rawFields("Now"));
    QCOMPARE(admin.readRaw(collection + "/y").has_value(), stored);
}

// The copy found damaged while the vault is open is made anew, empty; each time, what memory
// holds goes back into it: the writes not yet confirmed, in order, and the collection with the
// token it stands for. A run that ends then (a crash) leaves nothing lost.
void TestFirestorePersistence::copyMadeAnewMidSessionGetsBackWhatMemoryHolds()
{
    RestAuthClient account(m_options, platformSecureStore());
    const QString collection = signUpAnother(account);
    QVERIFY(!collection.isEmpty());
    const QString uid = account.currentUser()->uid;
    FirestoreEmulatorAdmin admin(m_options);
    QVERIFY(admin.writeRaw(collection + "/x", rawFields("X")));
    QVERIFY(admin.writeRaw(collection + "/y", rawFields("Y")));
    {
        Firestore client(viaProxy(), &account);
        client.attachLocalStore(uid, openStore());
        SnapshotLog log(client, collection);
        QVERIFY(log.waitFor([](const QuerySnapshot &s) { return idsOf(s) == "x y"; }));
        m_proxy->cut();
        client.setDocument(collection, QStringLiteral("a"), fields(QStringLiteral("A")));
        // Twice: the second time counts as much as the first.
        for (const QString id : {QStringLiteral("b"), QStringLiteral("c")}) {
            QVERIFY(tamper(m_folder.filePath(QStringLiteral("store")),
                           {"UPDATE meta SET sealed = randomblob(80) WHERE name = 'queue'"}));
            client.setDocument(collection, id, fields(id.toUpper()));
            QCOMPARE(client.unstoredChangeCount(), 0);
        }
        QVERIFY2(log.waitFor([](const QuerySnapshot &s) { return idsOf(s) == "a* b* c* x y"; }),
                 qPrintable(describe(log.snapshots)));
    }

    std::unique_ptr<LocalStore> store = openStore();
    QVERIFY(store && !store->wasReset());
    QStringList queued;
    for (const QueuedWrite &write : store->queuedWrites())
        queued << write.path.section('/', -1);
    QCOMPARE(queued, (QStringList{"a", "b", "c"}));
    const CachedCollection kept = store->collection(collection);
    QVERIFY(kept.resume && !kept.resume->resumeToken.isEmpty());
    QStringList documents;
    for (const CachedDocument &document : kept.documents)
        documents << document.path.section('/', -1);
    documents.sort();
    QCOMPARE(documents, (QStringList{"x", "y"}));
}

void TestFirestorePersistence::damagedCopyIsRebuiltFromTheService_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("bytes flipped") << "flip";
    QTest::newRow("cut short") << "truncate";
    QTest::newRow("key replaced") << "key";
}

// The copy on this device damaged, or its key in the secure store replaced: the vault opens
// with none of it (nothing old, nothing foreign, no crash), and the copy is made again from the
// service. Through VaultCache, as the home screen opens it.
void TestFirestorePersistence::damagedCopyIsRebuiltFromTheService()
{
    QFETCH(QString, damage);
    RestAuthClient account(m_options, platformSecureStore());
    const QString collection = signUpAnother(account);
    QVERIFY(!collection.isEmpty());
    const QString uid = account.currentUser()->uid;
    FirestoreEmulatorAdmin admin(m_options);
    QVERIFY(admin.writeRaw(collection + "/x", rawFields("X")));
    QVERIFY(admin.writeRaw(collection + "/y", rawFields("Y")));
    QTemporaryDir folder;
    {
        Firestore client(viaProxy(), &account);
        VaultCache cache(&client, platformSecureStore(), folder.path());
        QFuture<void> opened = cache.open(uid);
        QVERIFY(completesHere(opened));
        QCOMPARE(failureOf(opened), QString());
        SnapshotLog log(client, collection);
        QVERIFY(log.waitFor([](const QuerySnapshot &s) { return idsOf(s) == "x y"; }));
    }

    const QString file = LocalStore::fileFor(folder.path(), uid);
    if (damage == "key") {
        QCOMPARE(outcomeOf(platformSecureStore()->write(VaultCache::keyName(uid),
                                                        SecretKey::generate().toKeychainText())),
                 QString());
    } else {
        QFile stored(file);
        QVERIFY(stored.open(QIODevice::ReadWrite));
        const qint64 size = stored.size();
        QVERIFY(size > 4096);
        if (damage == "truncate") {
            QVERIFY(stored.resize(size / 2));
        } else {
            // A byte in every hundred past the header: some land in the sealed rows (a single
            // byte may land in free space, which is no damage at all).
            for (qint64 at = 100; at < size; at += 97) {
                char byte = 0;
                QVERIFY(stored.seek(at) && stored.getChar(&byte));
                QVERIFY(stored.seek(at) && stored.putChar(char(byte ^ 0x5a)));
            }
        }
    }
    QVERIFY(admin.deleteRaw(collection + "/y"));
    QVERIFY(admin.writeRaw(collection + "/z", rawFields("Z")));

    m_proxy->cut();
    Firestore client(viaProxy(), &account);
    VaultCache cache(&client, platformSecureStore(), folder.path());
    QFuture<void> opened = cache.open(uid);
    QVERIFY(completesHere(opened));
    QCOMPARE(failureOf(opened), QString());
    SnapshotLog log(client, collection);
    QTest::qWait(500);
    QVERIFY2(log.snapshots.isEmpty(), qPrintable(describe(log.snapshots))); // nothing kept
    QVERIFY(m_proxy->restore());
    QVERIFY(QTest::qWaitFor(
        [&] {
            retryNow(client);
            return !log.snapshots.isEmpty() && idsOf(log.last()) == "x z";
        },
        OperationTimeoutMs));
    cache.close();

    QFuture<std::optional<QString>> key = platformSecureStore()->read(VaultCache::keyName(uid));
    QVERIFY(completesHere(key) && key.result());
    QString error;
    auto store = LocalStore::open(file, *SecretKey::fromKeychainText(*key.result()), &error);
    QVERIFY2(store && !store->wasReset(), qPrintable(error));
    QStringList kept;
    for (const CachedDocument &document : store->collection(collection).documents)
        kept << document.path.section('/', -1);
    kept.sort();
    QCOMPARE(kept, (QStringList{"x", "z"}));
}

// The vault's copy as the home screen opens it keeps its generation beside its key: an older
// copy of the file put back (from a backup, a sync tool) is refused, and the change it held
// queued, sent long ago, does not go again over what another device wrote since.
void TestFirestorePersistence::olderCopyOfTheVaultIsRefused()
{
    RestAuthClient account(m_options, platformSecureStore());
    const QString collection = signUpAnother(account);
    QVERIFY(!collection.isEmpty());
    const QString uid = account.currentUser()->uid;
    QTemporaryDir folder;
    const QString file = LocalStore::fileFor(folder.path(), uid);
    QByteArray olderFile;
    m_proxy->cut();
    {
        Firestore client(viaProxy(), &account);
        VaultCache cache(&client, platformSecureStore(), folder.path());
        QCOMPARE(outcomeOf(cache.open(uid)), QString());
        client.setDocument(collection, QStringLiteral("x"), fields(QStringLiteral("Old")));
        cache.close();
        olderFile = fileBytes(file);
        QCOMPARE(outcomeOf(cache.open(uid)), QString());
        QVERIFY(m_proxy->restore());
        QVERIFY(sendsAllWrites(client));
        cache.close();
    }
    FirestoreEmulatorAdmin admin(m_options);
    QVERIFY(admin.writeRaw(collection + "/x", rawFields("Newer")));
    const auto kept = [&] {
        QFuture<std::optional<QString>> read =
            platformSecureStore()->read(VaultCache::generationName(uid));
        return completesHere(read) && read.result() ? read.result()->toLongLong() : -1;
    };
    QTRY_VERIFY(kept() > 1);

    QFile putBack(file);
    QVERIFY(putBack.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(putBack.write(olderFile), olderFile.size());
    putBack.close();
    Firestore client(viaProxy(), &account);
    VaultCache cache(&client, platformSecureStore(), folder.path());
    QCOMPARE(outcomeOf(cache.open(uid)), QString());
    QCOMPARE(client.pendingChangeCount(), 0);
    client.setDocument(collection, QStringLiteral("after"), fields(QStringLiteral("After")));
    QVERIFY(sendsAllWrites(client));
    QCOMPARE(admin.readRaw(collection + "/x").value_or(QJsonObject()), rawFields("Newer"));
    cache.close();
}

// A later run resumes the listen from the token it kept. The emulator answers a token with
// RESET and the whole collection: a document deleted by another client while this one was
// closed is gone from the view and from the store.
void TestFirestorePersistence::resumedListenDropsWhatWasDeletedMeanwhile()
{
    RestAuthClient account(m_options, platformSecureStore());
    const QString collection = signUpAnother(account);
    QVERIFY(!collection.isEmpty());
    const QString uid = account.currentUser()->uid;
    FirestoreEmulatorAdmin admin(m_options);
    for (const char *id : {"changed", "gone", "kept"})
        QVERIFY(admin.writeRaw(collection + '/' + id, rawFields("old")));
    {
        Firestore first(viaProxy(), &account);
        first.attachLocalStore(uid, openStore());
        SnapshotLog log(first, collection);
        QVERIFY2(log.waitFor([](const QuerySnapshot &s) {
            return idsOf(s) == "changed gone kept" && !s.fromCache;
        }),
                 qPrintable(describe(log.snapshots)));
    }
    QVERIFY(
        !openStore()->collection(collection).resume.value_or(TargetResume()).resumeToken.isEmpty());

    QVERIFY(admin.deleteRaw(collection + "/gone"));
    QVERIFY(admin.writeRaw(collection + "/changed", rawFields("new")));
    QVERIFY(admin.writeRaw(collection + "/added", rawFields("new")));
    {
        Firestore next(viaProxy(), &account);
        next.attachLocalStore(uid, openStore());
        SnapshotLog log(next, collection);
        QVERIFY2(log.waitFor([](const QuerySnapshot &s) {
            return idsOf(s) == "added changed kept" && !s.fromCache;
        }),
                 qPrintable(describe(log.snapshots)));
        QCOMPARE(describe({log.snapshots.first()}),
                 QStringLiteral(R"([changed{"siteName":"old"} gone{"siteName":"old"} )"
                                R"(kept{"siteName":"old"}] cache)"));
        QCOMPARE(log.last().documents[1].data.value("siteName").toString(), QStringLiteral("new"));
    }
    QStringList stored;
    for (const CachedDocument &document : openStore()->collection(collection).documents)
        stored << document.path.section('/', -1) + '=' + document.data.value("siteName").toString();
    stored.sort();
    QCOMPARE(stored, QStringList({"added=new", "changed=new", "kept=old"}));
}

// A store that cannot be opened for a reason that passes (a full disk, acted out through the
// store's fault seam) is left as it is: the session runs from memory, its writes counted as not
// kept on this device, and the writes an earlier run queued in the file go once it opens.
void TestFirestorePersistence::storeThatCannotOpenKeepsItsQueue()
{
    RestAuthClient account(m_options, platformSecureStore());
    const QString collection = signUpAnother(account);
    QVERIFY(!collection.isEmpty());
    const QString uid = account.currentUser()->uid;
    const QString file = m_folder.filePath(QStringLiteral("store"));
    m_proxy->cut();
    {
        Firestore earlier(viaProxy(), &account);
        earlier.attachLocalStore(uid, openStore());
        earlier.setDocument(collection, QStringLiteral("kept"), fields(QStringLiteral("Kept")));
    }
    const QByteArray before = fileBytes(file);
    QVERIFY(!before.isEmpty());

    QString error;
    LocalStore::Options full;
    full.fault = [](const QString &) { return 13; }; // SQLITE_FULL
    QVERIFY(!LocalStore::open(file, *SecretKey::fromKeychainText(m_keyText), &error, full));
    QVERIFY2(error.contains(file), qPrintable(error));
    QCOMPARE(fileBytes(file), before);
    QCOMPARE(QDir(m_folder.path()).entryList({"store.*"}, QDir::Files), QStringList());

    QVERIFY(m_proxy->restore());
    FirestoreEmulatorAdmin admin(m_options);
    {
        Firestore fromMemory(viaProxy(), &account);
        fromMemory.setDocument(collection, QStringLiteral("now"), fields(QStringLiteral("Now")));
        QCOMPARE(fromMemory.unstoredChangeCount(), 1); // what the window warns of at quitting
        QVERIFY(sendsAllWrites(fromMemory));
    }
    QVERIFY(admin.readRaw(collection + "/now"));
    QVERIFY(!admin.readRaw(collection + "/kept"));

    Firestore next(viaProxy(), &account);
    next.attachLocalStore(uid, openStore());
    QCOMPARE(next.pendingChangeCount(), 1);
    QVERIFY(sendsAllWrites(next));
    QCOMPARE(admin.readRaw(collection + "/kept").value_or(QJsonObject()), rawFields("Kept"));
}

void TestFirestorePersistence::olderCopyIsRefused_data()
{
    QTest::addColumn<QString>("copy");
    QTest::newRow("the whole file") << "file";
    QTest::newRow("the queue's rows") << "rows";
}

// A copy of the store from an earlier state put back (a backup restored, a sync tool's old
// version, or its queue's rows alone) while a write waited in it, after the service had that
// write and another device changed the document since: the copy is refused and made anew, and
// nothing of its queue reaches the service. The generation kept beside the key in the session's
// real keyring is what tells it.
void TestFirestorePersistence::olderCopyIsRefused()
{
    QFETCH(QString, copy);
    RestAuthClient account(m_options, platformSecureStore());
    const QString collection = signUpAnother(account);
    QVERIFY(!collection.isEmpty());
    const QString uid = account.currentUser()->uid;
    const QString file = m_folder.filePath(QStringLiteral("store"));
    const std::shared_ptr<SecureStore> keys = platformSecureStore();
    const QString generationName = QStringLiteral("test_store_generation/") + uid;
    const auto open = [&]() -> std::unique_ptr<LocalStore> {
        QFuture<std::shared_ptr<SecureStoreGeneration>> generation =
            SecureStoreGeneration::read(keys, generationName);
        if (!completesHere(generation) || !failureOf(generation).isEmpty())
            return nullptr;
        QString error;
        auto store = LocalStore::open(file, *SecretKey::fromKeychainText(m_keyText), &error,
                                      {generation.result(), {}});
        if (!store)
            qWarning("%s", qPrintable(error));
        return store;
    };
    const auto kept = [&] {
        QFuture<std::optional<QString>> read = keys->read(generationName);
        return completesHere(read) && read.result() ? read.result()->toLongLong() : -1;
    };

    FirestoreEmulatorAdmin admin(m_options);
    QByteArray olderFile;
    QStringList olderRows;
    m_proxy->cut();
    {
        Firestore client(viaProxy(), &account);
        client.attachLocalStore(uid, open());
        client.setDocument(collection, QStringLiteral("x"), fields(QStringLiteral("Old")));
        client.detachLocalStore();
        olderFile = fileBytes(file);
        olderRows << putBack(file, "meta", "name = 'header'")
                  << putBack(file, "batches", "1 ORDER BY batch_id LIMIT 1");
        QVERIFY(!olderRows.contains(QString()));

        client.attachLocalStore(uid, open());
        QVERIFY(m_proxy->restore());
        QVERIFY(sendsAllWrites(client));
    }
    QVERIFY(admin.writeRaw(collection + "/x", rawFields("Newer")));
    // The generation reached is kept in the keyring once its write there has ended.
    const qint64 reached = [&] {
        QString error;
        auto store = LocalStore::open(file, *SecretKey::fromKeychainText(m_keyText), &error);
        return store ? store->generation() : 0;
    }();
    QVERIFY(reached > 1);
    QTRY_COMPARE(kept(), reached);

    if (copy == "file") {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(olderFile), olderFile.size());
    } else {
        QVERIFY(tamper(file, olderRows));
    }

    const auto olderAside = [&] {
        return QDir(m_folder.path()).entryList({"store.older-*"}, QDir::Files).size();
    };
    const qsizetype asideBefore = olderAside();
    Firestore next(viaProxy(), &account);
    std::unique_ptr<LocalStore> store = open();
    QVERIFY(store && store->wasReset());
    next.attachLocalStore(uid, std::move(store));
    QCOMPARE(next.pendingChangeCount(), 0);
    // A later write of this run arrives; anything of the old queue would have gone before it.
    next.setDocument(collection, QStringLiteral("after"), fields(QStringLiteral("After")));
    QVERIFY(sendsAllWrites(next));
    QCOMPARE(admin.readRaw(collection + "/x").value_or(QJsonObject()), rawFields("Newer"));
    QCOMPARE(olderAside(), asideBefore + 1); // moved aside, not deleted
    QVERIFY(completesHere(keys->remove(generationName)));
}

// The service confirms a write while another program holds the store's file, so that it cannot
// be taken out of the queue: it is taken out once the file is free, and never sent again, in
// this run or the next (which would put it back over another device's change made since).
void TestFirestorePersistence::failedRemovalIsTriedAgainNotSentAgain()
{
    RestAuthClient account(m_options, platformSecureStore());
    const QString collection = signUpAnother(account);
    QVERIFY(!collection.isEmpty());
    const QString uid = account.currentUser()->uid;
    const QString file = m_folder.filePath(QStringLiteral("store"));
    FirestoreEmulatorAdmin admin(m_options);

    m_proxy->cut();
    Firestore client(viaProxy(), &account);
    client.attachLocalStore(uid, openStore());
    client.setDocument(collection, QStringLiteral("x"), fields(QStringLiteral("Mine")));
    {
        // Another program takes the file's write lock and keeps it while the answer comes.
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "holder");
        other.setDatabaseName(file);
        QVERIFY(other.open());
        QVERIFY(QSqlQuery(other).exec(QStringLiteral("BEGIN IMMEDIATE")));
        QVERIFY(m_proxy->restore());
        QVERIFY(sendsAllWrites(client));
        QCOMPARE(admin.readRaw(collection + "/x").value_or(QJsonObject()), rawFields("Mine"));
        QVERIFY(client.scheduler()->isScheduled(TimerId::LocalStoreRetry));
        QVERIFY(QSqlQuery(other).exec(QStringLiteral("ROLLBACK")));
        other.close();
    }
    QSqlDatabase::removeDatabase("holder");
    QVERIFY(admin.writeRaw(collection + "/x", rawFields("Theirs")));

    client.scheduler()->runNow(TimerId::LocalStoreRetry);
    QVERIFY(!client.scheduler()->isScheduled(TimerId::LocalStoreRetry));
    {
        std::unique_ptr<LocalStore> beside = openStore();
        QVERIFY(beside);
        QCOMPARE(beside->batches().value_or(QList<QueuedBatch>{{}}).size(), 0);
    }
    client.detachLocalStore();

    Firestore next(viaProxy(), &account);
    next.attachLocalStore(uid, openStore());
    QCOMPARE(next.pendingChangeCount(), 0);
    next.setDocument(collection, QStringLiteral("after"), fields(QStringLiteral("After")));
    QVERIFY(sendsAllWrites(next));
    QCOMPARE(admin.readRaw(collection + "/x").value_or(QJsonObject()), rawFields("Theirs"));
}

// A write of account A waits for its ID token while B signs in, and the token that then
// arrives is B's: the write is not sent with it (the rules would refuse it for good and it would
// be lost), it waits for A, and reaches A's vault once A is back.
void TestFirestorePersistence::writeWaitingForItsTokenGoesWithItsAccount()
{
    RestAuthClient a(m_options, std::make_shared<MemorySecureStore>());
    RestAuthClient b(m_options, std::make_shared<MemorySecureStore>());
    const QString collectionA = signUpAnother(a);
    const QString collectionB = signUpAnother(b);
    QVERIFY(!collectionA.isEmpty() && !collectionB.isEmpty());
    TwoAccounts accounts(&a, &b);
    FirestoreEmulatorAdmin admin(m_options);

    Firestore client(viaProxy(), &accounts);
    accounts.hold();
    QFuture<void> written =
        client.setDocument(collectionA, QStringLiteral("x"), fields(QStringLiteral("A's")));
    QTRY_COMPARE(accounts.held(), 1);
    accounts.switchTo(false);
    accounts.release();

    // B's own write goes meanwhile; A's waits, not refused.
    QFuture<void> theirs =
        client.setDocument(collectionB, QStringLiteral("y"), fields(QStringLiteral("B's")));
    QVERIFY(QTest::qWaitFor(
        [&] {
            retryNow(client);
            return theirs.isFinished();
        },
        OperationTimeoutMs));
    QCOMPARE(failureOf(theirs), QString());
    QVERIFY(!written.isFinished());
    QCOMPARE(client.pendingChangeCountOf(a.currentUser()->uid), 1);
    QVERIFY(!admin.readRaw(collectionB + "/x"));

    accounts.switchTo(true);
    QVERIFY(QTest::qWaitFor(
        [&] {
            retryNow(client);
            return written.isFinished();
        },
        OperationTimeoutMs));
    QCOMPARE(failureOf(written), QString());
    QCOMPARE(admin.readRaw(collectionA + "/x").value_or(QJsonObject()), rawFields("A's"));
}

QTEST_MAIN(TestFirestorePersistence)
#include "test_firestore_persistence.moc"

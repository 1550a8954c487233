// The Firestore client against the real Firestore emulator (with the project's rules) and real
// accounts and ID tokens from the real Auth emulator. Host, ports and project are the build's.
// Start both emulators and a keyring session first.

#include "firebase/auth_rest_client.h"
#include "firebase/firestore/firestore.h"
#include "firebase/firestore/firestore_types.h"
#include "firestore_test_support.h"
#include "platform/secure_store.h"
#include "support/auth_emulator_admin.h"
#include "support/firestore_emulator_admin.h"
#include "support/log_capture.h"

#include <QJsonArray>
#include <QMutex>
#include <QSignalSpy>

namespace {

// Shared by every account these tests create, so that a later sign-in to an existing account, by
// signIn() with `create` false or directly on a client, uses the password it was made with.
const QString Password = QStringLiteral("correct-horse-battery-7");

// The JSON form in which the admin helper writes and reads a text field: the kind of the value is
// the key. "ada" becomes {"stringValue": "ada"}, unlike the plain "ada" a snapshot holds.
QJsonObject stringField(const QString &value)
{
    return {{"stringValue", value}};
}

} // namespace

// Each test makes its own client, then a Firestore on it, then the SnapshotLogs, all as locals.
// Keep that order: the Firestore gets a raw pointer to the client, and locals are destroyed in
// reverse, so logs go first and the client last. The admin helpers reach the emulators beside the
// client under test, to prepare documents and to check what the service really stores.
class TestFirestore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void emptyCollectionGivesEmptySnapshot();
    void ownWritesShowAtOnceThenAreConfirmed();
    void setReplacesTheWholeDocument();
    void refusedWriteIsRolledBack();
    void otherAccountsCollectionIsClosed();
    void secondInstanceSeesTheWrites();
    void anotherSignInListensUnderTheNewAccount();
    void listenersOfOneCollectionShareOneTarget();
    void storedValuesDecodeToTheirKinds_data();
    void storedValuesDecodeToTheirKinds();
    void invalidDocumentIdsFailBeforeSending_data();
    void invalidDocumentIdsFailBeforeSending();

private:
    // A client signed in to a new account (or to `email`'s existing one).
    std::unique_ptr<RestAuthClient> signIn(const QString &email, bool create = true);
    // Only for a client that is signed in, since currentUser() is dereferenced unchecked; the
    // tests verify the result of signIn() first.
    QString uidOf(const AuthClient &client) const { return client.currentUser()->uid; }

    // Declared before the two admin helpers because members are initialised in declaration order
    // and both are built from it.
    const FirebaseOptions m_options = FirebaseOptions::buildDefaults();
    AuthEmulatorAdmin m_auth{m_options};
    FirestoreEmulatorAdmin m_store{m_options};
    std::shared_ptr<SecureStore> m_keyring = platformSecureStore();
    QStringList m_tokens; // every ID token used; none may reach the log
};

// Log capture starts before anything else, so that the token check in cleanupTestCase() covers the
// messages of all tests. The two clearing calls also serve as a probe: when an emulator does not
// answer, the run stops here with a hint instead of failing in every test.
void TestFirestore::initTestCase()
{
    LogCapture::install();
    // Must stay ahead of the clearing calls: a failed QVERIFY2 returns, so a build that is not set
    // up for emulators never gets as far as deleting accounts or documents.
    QVERIFY2(m_options.usesEmulators(), "build with OSTREL_EMULATOR_HOST set");
    QVERIFY2(m_auth.clearAccounts(), "no Auth emulator at the build's port; start it first");
    QVERIFY2(m_store.clearDocuments(), "no Firestore emulator at the build's port; start it first");
}

void TestFirestore::init()
{
    QVERIFY(m_auth.clearAccounts());
    QVERIFY(m_store.clearDocuments());
}

// Searches everything logged during the run for each ID token that signIn() collected. It has to
// run last, when both lists are complete.
void TestFirestore::cleanupTestCase()
{
    LogCapture::uninstall();
    // With no tokens collected the loop below would check nothing and still pass.
    QVERIFY(!m_tokens.isEmpty());
    const QStringList logged = LogCapture::messages();
    for (const QString &token : std::as_const(m_tokens)) {
        // The failure message names the index of the logged message, not its text, so that the
        // test output does not itself print a token.
        for (qsizetype i = 0; i < logged.size(); ++i)
            QVERIFY2(!logged[i].contains(token),
                     qPrintable(QStringLiteral("logged message %1 holds an ID token").arg(i)));
    }
}

// Waits until the new client knows its state, then creates the account or signs in to it, and
// notes the ID token for the log check. Gives nullptr when the wait or the account operation
// fails, so callers must verify the result before they use it.
std::unique_ptr<RestAuthClient> TestFirestore::signIn(const QString &email, bool create)
{
    auto client = std::make_unique<RestAuthClient>(m_options, m_keyring);
    if (!QTest::qWaitFor([&] { return client->isStateKnown(); }, OperationTimeoutMs))
        return nullptr;
    QFuture<void> done = create ? client->createUserWithEmailAndPassword(email, Password)
                                : client->signInWithEmailAndPassword(email, Password);
    // completesHere() comes first so that failureOf() is asked only about a future that has
    // finished.
    if (!completesHere(done) || !failureOf(done).isEmpty())
        return nullptr;
    // Failing to get the token does not fail the sign-in: the client is returned all the same, and
    // only the token is missing from m_tokens.
    QFuture<QString> token = client->getIdToken(false);
    if (completesHere(token) && failureOf(token).isEmpty())
        m_tokens << token.result();
    return client;
}

void TestFirestore::emptyCollectionGivesEmptySnapshot()
{
    auto account = signIn(QStringLiteral("ada@example.com"));
    QVERIFY(account);
    Firestore firestore(m_options, account.get());
    SnapshotLog log(firestore, passwordsOf(uidOf(*account)));

    // Any snapshot ends this wait, so the checks below apply to the very first one. It must
    // already be the service's answer: an empty view from the cache would fail on `fromCache`.
    QVERIFY2(log.waitFor([](const QuerySnapshot &) { return true; }), "no snapshot");
    QCOMPARE(log.snapshots.size(), 1);
    QVERIFY(log.last().documents.isEmpty());
    QVERIFY(!log.last().fromCache);
    QVERIFY(log.errors.isEmpty());
}

// Runs four writes one after the other and checks two views for each: the local one before the
// service answers and the confirmed one after it.
void TestFirestore::ownWritesShowAtOnceThenAreConfirmed()
{
    auto account = signIn(QStringLiteral("ada@example.com"));
    QVERIFY(account);
    const QString collection = passwordsOf(uidOf(*account));
    Firestore firestore(m_options, account.get());
    QSignalSpy pending(&firestore, &Firestore::pendingChangeCountChanged);
    SnapshotLog log(firestore, collection);
    // Waits for the first answer so that the listener is established before the first write, and
    // the snapshots after `seen` come from the writes.
    QVERIFY(log.waitFor([](const QuerySnapshot &) { return true; }));

    // Each write is in the view before the service answers, in document-name order.
    struct Step
    {
        QString id;
        // No value means that the step deletes the document.
        std::optional<QVariantMap> data;
        QString shownAtOnce;
        QString confirmed;
    };
    // The second step shows the order: bank is written after mail, yet the view is "bank* mail"
    // because names decide. In the last step the deleted document is gone at once, with nothing
    // left to carry a mark, so both texts are "mail".
    const QList<Step> steps = {
        {"mail", QVariantMap{{"user", "ada"}}, "mail*", "mail"},
        {"bank", QVariantMap{{"user", "lovelace"}}, "bank* mail", "bank mail"},
        {"mail", QVariantMap{{"user", "ada2"}}, "bank mail*", "bank mail"},
        {"bank", std::nullopt, "mail", "mail"},
    };
    for (const Step &step : steps) {
        // Taken before the write, so that views of earlier steps do not count. The last step waits
        // for "mail", which the first step has already shown.
        const qsizetype seen = log.snapshots.size();
        QFuture<void> write = step.data ? firestore.setDocument(collection, step.id, *step.data)
                                        : firestore.deleteDocument(collection, step.id);
        // Checked before the event loop runs again: the write has to be counted by the time
        // setDocument() or deleteDocument() returns.
        QCOMPARE(firestore.pendingChangeCount(), 1);
        QVERIFY2(
            log.waitFor([&](const QuerySnapshot &s) { return idsOf(s) == step.shownAtOnce; }, seen),
            qPrintable(describe(log.snapshots)));
        QVERIFY(completesHere(write));
        QCOMPARE(failureOf(write), QString());
        QVERIFY2(log.waitFor(
                     [&](const QuerySnapshot &s) {
                         // The ids alone cannot tell the two views of the delete apart, as both
                         // read "mail". The flag of the whole snapshot does.
                         return idsOf(s) == step.confirmed && !s.hasPendingWrites && !s.fromCache;
                     },
                     seen),
                 qPrintable(describe(log.snapshots)));
        QCOMPARE(firestore.pendingChangeCount(), 0);
    }
    // Every snapshot is whole: the document the latest write left, with its data.
    QCOMPARE(log.last().documents.size(), 1);
    QCOMPARE(log.last().documents[0].data, (QVariantMap{{"user", "ada2"}}));
    QCOMPARE(log.last().documents[0].path, collection + "/mail");
    // Reads the stored document through the admin helper, not through the client's view. A missing
    // document becomes an empty object, which fails the comparison instead of being dereferenced.
    QCOMPARE(m_store.readRaw(collection + "/mail").value_or(QJsonObject()),
             (QJsonObject{{"user", stringField("ada2")}}));
    QVERIFY(!m_store.readRaw(collection + "/bank"));
    // Each write changes the count at least twice, up to 1 and back to 0, so four steps give eight
    // signals or more.
    QVERIFY(pending.size() >= 2 * steps.size());
    QVERIFY(log.errors.isEmpty());
}

void TestFirestore::setReplacesTheWholeDocument()
{
    auto account = signIn(QStringLiteral("ada@example.com"));
    QVERIFY(account);
    const QString collection = passwordsOf(uidOf(*account));
    // Stored before the client exists, so that the first snapshot already has the field `extra`,
    // which the write below does not mention and must therefore remove.
    QVERIFY(m_store.writeRaw(collection + "/entry",
                             {{"user", stringField("raw")}, {"extra", stringField("old")}}));
    Firestore firestore(m_options, account.get());
    SnapshotLog log(firestore, collection);
    QVERIFY(log.waitFor([](const QuerySnapshot &s) { return s.documents.size() == 1; }));
    QCOMPARE(log.last().documents[0].data.keys(), QStringList({"extra", "user"}));

    QFuture<void> write = firestore.setDocument(collection, "entry", {{"user", "new"}});
    QVERIFY(completesHere(write));
    QCOMPARE(failureOf(write), QString());
    // Starts at the newest snapshot already received, because the confirming one may have arrived
    // together with the write's result. Starting at 0 would match the snapshot from before the
    // write, and starting at size() could wait for one that never comes.
    QVERIFY2(log.waitFor([](const QuerySnapshot &s) { return !s.hasPendingWrites; },
                         log.snapshots.size() - 1),
             qPrintable(describe(log.snapshots)));
    QCOMPARE(log.last().documents[0].data, (QVariantMap{{"user", "new"}}));
    QCOMPARE(m_store.readRaw(collection + "/entry").value_or(QJsonObject()),
             (QJsonObject{{"user", stringField("new")}}));
}

// Two refused writes cover both ways back: the replaced document must regain its old data, and the
// added one must disappear.
void TestFirestore::refusedWriteIsRolledBack()
{
    auto account = signIn(QStringLiteral("ada@example.com"));
    QVERIFY(account);
    const QString collection = passwordsOf(uidOf(*account));
    QVERIFY(m_store.writeRaw(collection + "/entry", {{"user", stringField("kept")}}));
    Firestore firestore(m_options, account.get());
    SnapshotLog log(firestore, collection);
    QVERIFY(log.waitFor([](const QuerySnapshot &s) { return s.documents.size() == 1; }));
    // The view before the writes is the same as the one expected after the rollback, "entry" with
    // "kept". Without this index the last wait would match that old snapshot and prove nothing.
    const qsizetype seen = log.snapshots.size();

    // The service refuses field names of the form __…__; the client leaves that to it.
    QFuture<void> replace = firestore.setDocument(collection, "entry", {{"__bad__", 1}});
    QFuture<void> add = firestore.setDocument(collection, "added", {{"__bad__", 1}});
    QCOMPARE(firestore.pendingChangeCount(), 2);
    QVERIFY2(log.waitFor([](const QuerySnapshot &s) { return idsOf(s) == "added* entry*"; }, seen),
             qPrintable(describe(log.snapshots)));
    for (QFuture<void> *write : {&replace, &add}) {
        QVERIFY(completesHere(*write));
        QVERIFY2(failureOf(*write).startsWith("[firestore/invalid-argument] "),
                 qPrintable(failureOf(*write)));
    }
    QCOMPARE(firestore.pendingChangeCount(), 0);
    // Back to what the service holds.
    QVERIFY2(
        log.waitFor(
            [](const QuerySnapshot &s) {
                // The ids are compared first, so documents[0] is read only when the snapshot is
                // known to hold exactly that document.
                return idsOf(s) == "entry" && s.documents[0].data == QVariantMap{{"user", "kept"}};
            },
            seen),
        qPrintable(describe(log.snapshots)));
    QCOMPARE(m_store.readRaw(collection + "/entry").value_or(QJsonObject()),
             (QJsonObject{{"user", stringField("kept")}}));
}

// One client, signed in as the intruder, listens to its own and to a foreign collection and writes
// to both. Each refusal must reach only the listener or write it belongs to, and the owner's
// document must stay as it was.
void TestFirestore::otherAccountsCollectionIsClosed()
{
    auto owner = signIn(QStringLiteral("owner@example.com"));
    auto intruder = signIn(QStringLiteral("intruder@example.com"));
    QVERIFY(owner && intruder);
    const QString ownersCollection = passwordsOf(uidOf(*owner));
    const QString intrudersCollection = passwordsOf(uidOf(*intruder));
    QVERIFY(m_store.writeRaw(ownersCollection + "/entry", {{"user", stringField("secret")}}));

    Firestore firestore(m_options, intruder.get());
    SnapshotLog own(firestore, intrudersCollection);
    SnapshotLog foreign(firestore, ownersCollection);
    QVERIFY2(foreign.waitForError(), qPrintable(describe(foreign.snapshots)));
    QCOMPARE(foreign.errors,
             QStringList("[firestore/permission-denied] Missing or insufficient permissions."));
    // The foreign listener gets its error and nothing before it, not even an empty view.
    QVERIFY(foreign.snapshots.isEmpty());
    // The refusal ends only that query.
    QVERIFY(own.waitFor([](const QuerySnapshot &s) { return s.documents.isEmpty(); }));

    const qsizetype seen = own.snapshots.size();
    QFuture<void> overwrite = firestore.setDocument(ownersCollection, "entry", {{"user", "x"}});
    QFuture<void> remove = firestore.deleteDocument(ownersCollection, "entry");
    // Queued behind the two writes that will be refused, to show that they do not block the ones
    // after them.
    QFuture<void> mine = firestore.setDocument(intrudersCollection, "mine", {{"user", "me"}});
    for (QFuture<void> *write : {&overwrite, &remove}) {
        QVERIFY(completesHere(*write));
        QVERIFY2(failureOf(*write).startsWith("[firestore/permission-denied] "),
                 qPrintable(failureOf(*write)));
    }
    // Writes after a refused one still go out.
    QVERIFY(completesHere(mine));
    QCOMPARE(failureOf(mine), QString());
    QCOMPARE(firestore.pendingChangeCount(), 0);
    QCOMPARE(m_store.readRaw(ownersCollection + "/entry").value_or(QJsonObject()),
             (QJsonObject{{"user", stringField("secret")}}));
    QVERIFY(own.waitFor([](const QuerySnapshot &s) { return idsOf(s) == "mine"; }, seen));
    // Still the single error from the query: the refused writes report through their own futures
    // and add nothing here.
    QCOMPARE(foreign.errors.size(), 1);
}

void TestFirestore::secondInstanceSeesTheWrites()
{
    auto first = signIn(QStringLiteral("ada@example.com"));
    QVERIFY(first);
    // Signs in to the account created above. Creating it a second time would fail, as the address
    // is already taken.
    auto second = signIn(QStringLiteral("ada@example.com"), false);
    QVERIFY(second);
    const QString collection = passwordsOf(uidOf(*first));
    Firestore writer(m_options, first.get());
    Firestore reader(m_options, second.get());
    SnapshotLog log(reader, collection);
    QVERIFY(log.waitFor([](const QuerySnapshot &s) { return s.documents.isEmpty(); }));

    QVERIFY(completesHere(writer.setDocument(collection, "entry", {{"user", "ada"}})));
    QVERIFY2(log.waitFor([](const QuerySnapshot &s) { return idsOf(s) == "entry"; }),
             qPrintable(describe(log.snapshots)));
    QCOMPARE(log.last().documents[0].data, (QVariantMap{{"user", "ada"}}));

    QVERIFY(completesHere(writer.deleteDocument(collection, "entry")));
    // Skips snapshot 0, the empty one from before the first write, which would otherwise satisfy
    // this wait at once.
    QVERIFY2(log.waitFor([](const QuerySnapshot &s) { return s.documents.isEmpty(); }, 1),
             qPrintable(describe(log.snapshots)));
}

// Changes the account under a living Firestore with an open query. Grace's account is created
// first, by a client of its own, so that it exists to be signed in to and its uid is known.
void TestFirestore::anotherSignInListensUnderTheNewAccount()
{
    auto grace = signIn(QStringLiteral("grace@example.com"));
    QVERIFY(grace);
    const QString gracesCollection = passwordsOf(uidOf(*grace));
    auto account = signIn(QStringLiteral("ada@example.com"));
    QVERIFY(account);
    const QString adasCollection = passwordsOf(uidOf(*account));
    Firestore firestore(m_options, account.get());
    SnapshotLog adas(firestore, adasCollection);
    QVERIFY(adas.waitFor([](const QuerySnapshot &s) { return s.documents.isEmpty(); }));

    QVERIFY(completesHere(account->signOut()));
    QFuture<void> signIn = account->signInWithEmailAndPassword("grace@example.com", Password);
    QVERIFY(completesHere(signIn));
    QCOMPARE(failureOf(signIn), QString());

    // The open query is asked for again under the new account, which may not read it.
    QVERIFY2(adas.waitForError(), qPrintable(describe(adas.snapshots)));
    QVERIFY2(adas.errors.first().startsWith("[firestore/permission-denied] "),
             qPrintable(adas.errors.first()));
    // The same Firestore has to work for the new account. Waiting for a view without pending
    // writes makes sure that the service accepted the write, and not just that the client showed
    // it locally.
    SnapshotLog graces(firestore, gracesCollection);
    QVERIFY(completesHere(firestore.setDocument(gracesCollection, "entry", {{"user", "grace"}})));
    QVERIFY2(graces.waitFor(
                 [](const QuerySnapshot &s) { return idsOf(s) == "entry" && !s.hasPendingWrites; }),
             qPrintable(describe(graces.snapshots) + graces.errors.join('\n')));
}

// Follows the number of targets while listeners of one collection come and go: five early ones, a
// late one, a partial leave, then a new start after everyone has left.
void TestFirestore::listenersOfOneCollectionShareOneTarget()
{
    auto account = signIn(QStringLiteral("ada@example.com"));
    QVERIFY(account);
    const QString collection = passwordsOf(uidOf(*account));
    QVERIFY(m_store.writeRaw(collection + "/entry", {{"user", stringField("ada")}}));
    Firestore firestore(m_options, account.get());
    QSignalSpy targets(&firestore, &Firestore::serverTargetAdded);

    std::vector<std::unique_ptr<SnapshotLog>> early;
    for (int i = 0; i < 5; ++i)
        early.push_back(std::make_unique<SnapshotLog>(firestore, collection));
    for (auto &log : early)
        QVERIFY(log->waitFor([](const QuerySnapshot &s) { return idsOf(s) == "entry"; }));
    QCOMPARE(firestore.serverTargetsAdded(), 1);

    // A late listener gets the latest snapshot on the next turn of the event loop.
    SnapshotLog late(firestore, collection);
    // The listener must not be called from within addSnapshotListener(): at that point SnapshotLog
    // has not yet stored the returned `id`.
    QVERIFY(late.snapshots.isEmpty());
    QCoreApplication::processEvents();
    QCOMPARE(late.snapshots.size(), 1);
    QCOMPARE(late.last(), early[0]->last());
    QCOMPARE(firestore.serverTargetsAdded(), 1);

    // One write reaches every listener; leaving ones do not end the query for the others.
    early.resize(2);
    QVERIFY(completesHere(firestore.setDocument(collection, "more", {{"user", "x"}})));
    for (auto &log : early)
        QVERIFY(log->waitFor([](const QuerySnapshot &s) { return idsOf(s) == "entry more"; }));
    QVERIFY(late.waitFor([](const QuerySnapshot &s) { return idsOf(s) == "entry more"; }));
    QCOMPARE(targets.size(), 1);

    // Once all have left, the next listener starts a new target.
    early.clear();
    // `late` is still alive here, so it leaves by its id, while the early logs left by being
    // destroyed. Both ways have to count for the target to end.
    firestore.removeSnapshotListener(late.id);
    SnapshotLog again(firestore, collection);
    QVERIFY(again.waitFor([](const QuerySnapshot &s) { return idsOf(s) == "entry more"; }));
    // The count covers all targets ever added and does not fall when one ends: one for the first
    // group and one for `again`.
    QCOMPARE(firestore.serverTargetsAdded(), 2);
}

// Each row pairs a value in the service's JSON form with the QVariant the client must make of it,
// including its exact type.
void TestFirestore::storedValuesDecodeToTheirKinds_data()
{
    QTest::addColumn<QJsonObject>("stored");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("null") << QJsonObject{{"nullValue", QJsonValue::Null}}
                          << QVariant::fromValue(nullptr);
    QTest::newRow("boolean") << QJsonObject{{"booleanValue", true}} << QVariant(true);
    // 2^53 is 9007199254740992, and a double cannot hold the next integer. Decoding by way of a
    // double would end in 2 instead of 3. The JSON carries the number as text for the same reason.
    QTest::newRow("integer beyond 2^53")
        << QJsonObject{{"integerValue", "9007199254740993"}} << QVariant(qint64(9007199254740993));
    QTest::newRow("double") << QJsonObject{{"doubleValue", 2.5}} << QVariant(2.5);
    // The service keeps microseconds.
    QTest::newRow("timestamp") << QJsonObject{{"timestampValue", "2024-02-29T12:00:01.123456Z"}}
                               << QVariant::fromValue(FirestoreTimestamp{1709208001, 123456000});
    QTest::newRow("string") << QJsonObject{{"stringValue", "ünïcødé ✓"}}
                            << QVariant(QStringLiteral("ünïcødé ✓"));
    // The JSON holds bytes as Base64. The expected array is given its length of 3 because its
    // first byte is zero, where a plain C string would end.
    QTest::newRow("bytes") << QJsonObject{{"bytesValue", "AAH/"}}
                           << QVariant(QByteArray("\x00\x01\xff", 3));
    // The stored name is the full one with project and database; the client gives only the path
    // below "documents/".
    QTest::newRow("reference")
        << QJsonObject{{"referenceValue", "projects/" + FirebaseOptions::buildDefaults().projectId +
                                              "/databases/(default)/documents/users/u/passwords/p"}}
        << QVariant::fromValue(FirestoreReference{"users/u/passwords/p"});
    QTest::newRow("geo point") << QJsonObject{{"geoPointValue", QJsonObject{{"latitude", 48.85},
                                                                            {"longitude", -2.35}}}}
                               << QVariant::fromValue(FirestoreGeoPoint{48.85, -2.35});
    // The elements are tagged values themselves, so the decoder has to go into them: the text "1"
    // under integerValue becomes the number 1.
    QTest::newRow("array")
        << QJsonObject{{"arrayValue",
                        QJsonObject{{"values", QJsonArray{QJsonObject{{"integerValue", "1"}},
                                                          QJsonObject{{"stringValue", "two"}}}}}}}
        << QVariant(QVariantList{qint64(1), QStringLiteral("two")});
    QTest::newRow("map")
        << QJsonObject{{"mapValue",
                        QJsonObject{{"fields", QJsonObject{{"inner", QJsonObject{{"booleanValue",
                                                                                  false}}}}}}}}
        << QVariant(QVariantMap{{"inner", false}});
}

void TestFirestore::storedValuesDecodeToTheirKinds()
{
    QFETCH(QJsonObject, stored);
    QFETCH(QVariant, expected);
    auto account = signIn(QStringLiteral("ada@example.com"));
    QVERIFY(account);
    const QString collection = passwordsOf(uidOf(*account));
    QVERIFY(m_store.writeRaw(collection + "/entry", {{"value", stored}}));

    Firestore firestore(m_options, account.get());
    SnapshotLog log(firestore, collection);
    QVERIFY2(log.waitFor([](const QuerySnapshot &s) { return s.documents.size() == 1; }),
             qPrintable(log.errors.join('\n')));
    const QVariant value = log.last().documents[0].data.value("value");
    // The types are compared on their own because QVariant's equality converts between numbers: a
    // qint64 2 equals a double 2.0, so a wrong kind could pass the next line.
    QCOMPARE(value.metaType(), expected.metaType());
    QCOMPARE(value, expected);
}

// Which ids are refused is FirestorePaths::idProblem's table; here, that the client refuses one
// of each way of building the path (an empty segment, an extra one) before anything is sent.
void TestFirestore::invalidDocumentIdsFailBeforeSending_data()
{
    QTest::addColumn<QString>("id");
    QTest::newRow("empty") << QString();
    QTest::newRow("slash") << QStringLiteral("a/b");
}

void TestFirestore::invalidDocumentIdsFailBeforeSending()
{
    QFETCH(QString, id);
    auto account = signIn(QStringLiteral("ada@example.com"));
    QVERIFY(account);
    const QString collection = passwordsOf(uidOf(*account));
    Firestore firestore(m_options, account.get());
    SnapshotLog log(firestore, collection);
    QVERIFY(log.waitFor([](const QuerySnapshot &) { return true; }));
    QSignalSpy pending(&firestore, &Firestore::pendingChangeCountChanged);

    // Both calls are made while the list is built, so the second goes out before the result of the
    // first is looked at.
    for (QFuture<void> write : {firestore.setDocument(collection, id, {{"user", "x"}}),
                                firestore.deleteDocument(collection, id)}) {
        // No event loop has run since the calls, so the refusal cannot come from the service.
        QVERIFY(write.isFinished()); // refused on the spot
        QVERIFY2(failureOf(write).startsWith(
                     QStringLiteral("[firestore/invalid-argument] Invalid document id: \"%1\" (")
                         .arg(id)),
                 qPrintable(failureOf(write)));
    }
    // Leaves time for a signal or snapshot that should not come. The count of pending changes must
    // never have moved, and the listener must still have only its first snapshot.
    QTest::qWait(200);
    QCOMPARE(pending.size(), 0);
    QCOMPARE(log.snapshots.size(), 1);
}

// Runs the tests under a QCoreApplication: the waits need an event loop but no display.
QTEST_GUILESS_MAIN(TestFirestore)
#include "test_firestore.moc"

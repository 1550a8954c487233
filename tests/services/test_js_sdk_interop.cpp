// The vault's documents as other devices see them: the official Firebase JavaScript SDK (npm
// "firebase", in Node) and this program's DatabaseService share one account on the real Auth
// and Firestore emulators, with the project's rules. Start both emulators and a keyring
// session first.

#include "firebase/auth_client.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore/firestore.h"
#include "firebase/firestore/scheduler.h"
#include "firebase/firestore/tcp_proxy.h"
#include "services/database_service.h"
#include "support/auth_emulator_admin.h"
#include "support/firestore_emulator_admin.h"
#include "support/fresh_app.h"
#include "support/futures.h"
#include "support/js/firebase_peer.h"
#include "support/log_capture.h"
#include "support/vault_fixture.h"

#include <QJsonArray>
#include <QTest>

namespace {

// Passes vault documents between DatabaseService and the JavaScript SDK in both directions and
// checks that each side reads what the other wrote. initTestCase empties the emulators and starts
// the peer process; init then gives each test a new application and signs both sides in to one
// account, so they share the same collections. Tests write through one side and look through the
// other, with StreamLog recording what a live subscription delivers. The last test puts a proxy
// before Firestore to take this device offline while the peer keeps its own connection.
// cleanupTestCase searches the captured log for passwords.
const QString AccountEmail = QStringLiteral("ada@example.com");
// Every listed field but the password, which no output may show; that one is compared apart.
QString shownWithoutPassword(const QVariantMap &entry)
{
    // Works on a copy, so the caller's map keeps its password.
    QVariantMap shown = entry;
    shown.remove("password");
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(shown)).toJson());
}

// Nine distinct texts, none of them plain ASCII: what a vault written on a phone holds.
QJsonObject unicodeEntry()
{
    // The strings must come back unit for unit. The "e" followed by a combining accent would
    // change if anything normalised the text, and the nul is appended as a QChar because fromUtf8
    // on a plain literal stops at the first nul.
    return {{"id", "1700000000001"},
            {"siteName", QString::fromUtf8("Bänk 🏦 — 银行")},
            {"siteAddress", QString::fromUtf8("https://bücher.example/ünï?q=✓")},
            {"email", QString::fromUtf8("zoë@exämple.com")},
            {"number", QString::fromUtf8("+91 ९८७६५")},
            {"nickName", QString::fromUtf8("עדה")}, // right to left
            {"password", QString::fromUtf8("p\u00e4ss 🔑\t\"quoted\"\\")},
            {"isOtpEnabled", true},
            {"additionalDetails",
             QString::fromUtf8("line one\nline two\r\n👨‍👩‍👧 e\u0301 ") + QChar(u'\0') +
                 QStringLiteral("after nul")}};
}

// Everything one subscription delivered: lists of records, and errors as their messages.
class StreamLog : public QObject
{
public:
    explicit StreamLog(std::unique_ptr<PasswordsStream> subscription)
        : stream(std::move(subscription))
    {
        // Both signals are connected before listen() is called, so the first result can't slip
        // past. A list and its unreadable entries are appended together, which keeps lists[i] and
        // unreadable[i] about the same delivery.
        connect(stream.get(), &PasswordsStream::entries, this,
                [this](const QList<PasswordEntry> &list, const QList<UnreadableEntry> &bad) {
                    lists.append(list);
                    unreadable.append(bad);
                    order.append(1);
                });
        connect(stream.get(), &PasswordsStream::error, this, [this](const QString &message) {
            errors.append(message);
            order.append(0);
        });
        stream->listen();
    }

    bool waitForLists(qsizetype count)
    {
        // Runs the event loop while waiting and returns at once if enough lists are there already.
        // More than `count` also passes, so a test that needs an exact number compares the size
        // itself.
        return QTest::qWaitFor([&] { return lists.size() >= count; }, OperationTimeoutMs);
    }
    bool waitForErrors(qsizetype count)
    {
        return QTest::qWaitFor([&] { return errors.size() >= count; }, OperationTimeoutMs);
    }
    // "2 lists, 1 error", for failure messages; the records themselves are never shown.
    QString describe() const
    {
        return QStringLiteral("%1 lists, errors: %2").arg(lists.size()).arg(errors.join(" | "));
    }

    // Owned here, so the subscription ends with the log.
    std::unique_ptr<PasswordsStream> stream;
    QList<QList<PasswordEntry>> lists;
    QList<QList<UnreadableEntry>> unreadable; // beside each list
    QStringList errors;
    QList<int> order; // 1 list, 0 error
};

} // namespace

class TestJsSdkInterop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void jsEntriesAreRead_data();
    void jsEntriesAreRead();
    void jsEntriesComeInTheServicesOrder();
    void jsValuesOfAnotherKindAreNamedUnreadable_data();
    void jsValuesOfAnotherKindAreNamedUnreadable();
    void ourEntriesAreReadByJs_data();
    void ourEntriesAreReadByJs();
    void codeSecretLivesBesideTheEntry();
    void editsFromTwoDevicesKeepBoth_data();
    void editsFromTwoDevicesKeepBoth();

private:
    // The default application again, its Firestore client reaching the emulator through
    // `proxy`; the account stays signed in.
    void startThrough(TcpProxy &proxy);
    // The peer's view of document `id` of this account's collection `name`: its fields as the
    // peer's read gives them, or an empty object when there is none.
    QJsonObject jsRead(const QString &name, const QString &id);
    // The peer's document at `id` in this account's collection.
    FirebasePeer::Answer jsSet(const QString &id, const QJsonObject &data)
    {
        // Names no collection, so it writes where the entries are kept. `id` is the document's own
        // id and is independent of any "id" field inside `data`; one test below relies on the two
        // differing.
        return m_peer.call(
            {{"op", "set"}, {"collection", myCollection()}, {"id", id}, {"data", data}});
    }

    // Must stay above the two admins: members are initialised in the order they are declared, and
    // both take these options in their initialisers.
    const FirebaseOptions m_options = FirebaseOptions::buildDefaults();
    AuthEmulatorAdmin m_accounts{m_options};
    FirestoreEmulatorAdmin m_documents{m_options};
    // Both macros have to expand to string literals, as QStringLiteral accepts nothing else.
    FirebasePeer m_peer{QStringLiteral(OSTREL_NODE_EXECUTABLE),
                        QStringLiteral(OSTREL_FIREBASE_PEER)};
};

void TestJsSdkInterop::initTestCase()
{
    // Installed before anything else runs, so that messages from the setup are searched at the end
    // too.
    LogCapture::install();
    // Has to come before the clearing below, which wipes accounts and documents and is meant for
    // emulators alone.
    QVERIFY2(m_options.usesEmulators(), "build with OSTREL_EMULATOR_HOST set");
    QVERIFY2(m_accounts.clearAccounts(), "no Auth emulator at this build's port; start it first");
    QVERIFY2(m_documents.clearDocuments(), "no Firestore emulator at this build's port");
    const FirebasePeer::Answer started = m_peer.start(m_options);
    QVERIFY2(started.ok,
             qPrintable("the JavaScript SDK did not start (npm ci?): " + started.shown()));
}

// A fresh account and default application per test; the peer signs in to the same account.
void TestJsSdkInterop::init()
{
    // A failed check inside a helper returns from the helper only, so the failure has to be asked
    // for here or the test would go on without an application.
    startFreshApp(m_options);
    if (QTest::currentTestFailed())
        return;
    // outcomeOf gives an empty string on success. The same address is registered for each test,
    // which works only once the previous test's account is gone.
    QCOMPARE(outcomeOf(auth()->createUserWithEmailAndPassword(AccountEmail, AccountPassword)),
             QString());
    const FirebasePeer::Answer signedIn =
        m_peer.call({{"op", "signIn"}, {"email", AccountEmail}, {"password", AccountPassword}});
    QVERIFY2(signedIn.ok, qPrintable(signedIn.shown()));
    // With different accounts the two sides would look into different collections, and later
    // failures would be hard to place.
    QCOMPARE(signedIn.result["uid"].toString(), auth()->currentUser().value().uid);
}

void TestJsSdkInterop::cleanupTestCase()
{
    // The application ends while the capture is still installed, so messages logged during
    // shutdown are searched as well.
    endApp();
    LogCapture::uninstall();
    const QStringList log = LogCapture::messages();
    for (qsizetype i = 0; i < log.size(); ++i) {
        // The failure message gives the index and not the text, since printing the text would put
        // the password in the test output. The second pattern is the start of the password in
        // unicodeEntry().
        QVERIFY2(!log[i].contains(AccountPassword) && !log[i].contains("p\u00e4ss"),
                 qPrintable(QStringLiteral("logged message %1 holds a password").arg(i)));
    }
}

void TestJsSdkInterop::jsEntriesAreRead_data()
{
    QTest::addColumn<QJsonObject>("written"); // by the JavaScript SDK
    QTest::addColumn<QVariantMap>("expected");

    const QJsonObject ordinary = {{"id", "1700000000001"},
                                  {"siteName", "mail"},
                                  {"siteAddress", "https://mail.example"},
                                  {"email", "ada@example.com"},
                                  {"number", "+91 98765"},
                                  {"nickName", "ada"},
                                  {"password", "pw-mail"},
                                  {"isOtpEnabled", true},
                                  {"additionalDetails", "two\nlines"}};
    QTest::newRow("ordinary") << ordinary << ordinary.toVariantMap();
    QTest::newRow("unicode, emoji, newlines, nul")
        << unicodeEntry() << unicodeEntry().toVariantMap();

    // The defaults of a readable entry: an empty text for each key but isOtpEnabled, which is
    // false. The id is then filled in, as the rows compare it with the rest.
    QJsonObject empty;
    for (const QString &key : PasswordEntry::keys())
        empty.insert(key, key == "isOtpEnabled" ? QJsonValue(false) : QJsonValue(""));
    empty["id"] = "1700000000001";
    QTest::newRow("empty texts") << empty << empty.toVariantMap();

    // Written by an older app: the missing fields read as their defaults.
    const QJsonObject sparse = {{"id", "1700000000001"}, {"siteName", "mail"}};
    // Used for two rows, since a missing field and a null one must read the same.
    QVariantMap defaults = empty.toVariantMap();
    defaults["siteName"] = "mail";
    QTest::newRow("missing fields") << sparse << defaults;
    QJsonObject nulls = empty;
    // id and siteName are left out of the nulls so that the result can equal `defaults`.
    for (const QString &key : PasswordEntry::keys()) {
        if (key != "id" && key != "siteName")
            nulls[key] = QJsonValue::Null;
    }
    nulls["siteName"] = "mail";
    QTest::newRow("null fields") << nulls << defaults;

    // Fields a newer app adds are passed over, whatever their kind.
    QJsonObject extra = ordinary;
    // Keys starting with '$' ask the peer for a kind of value that JSON has no form for, here a
    // server timestamp and, below, bytes.
    extra.insert("updatedAt", QJsonObject{{"$serverTimestamp", true}});
    extra.insert("tags", QJsonArray{"work", 2, false});
    extra.insert("history", QJsonObject{{"password", "old"}, {"at", 1.5}});
    extra.insert("icon", QJsonObject{{"$bytes", "AAEC"}});
    extra.insert("favourite", true);
    QTest::newRow("extra fields") << extra << ordinary.toVariantMap();

    QJsonObject large = ordinary;
    // Large, yet under Firestore's limit of 1 MiB for one document.
    large["additionalDetails"] = QString(300'000, QChar(u'ü')); // 600 kB of UTF-8
    QTest::newRow("large notes") << large << large.toVariantMap();
}

void TestJsSdkInterop::jsEntriesAreRead()
{
    QFETCH(QJsonObject, written);
    QFETCH(QVariantMap, expected);
    const DatabaseService service;
    // The subscription starts on an empty collection and its first list is awaited before the peer
    // writes. The second list can then only come from the peer's change, not from a first read
    // that happened to include it.
    StreamLog log(service.getPasswordsStream());
    QVERIFY2(log.waitForLists(1), qPrintable(log.describe()));

    const FirebasePeer::Answer set = jsSet("1700000000001", written);
    QVERIFY2(set.ok, qPrintable(set.shown()));
    QVERIFY2(log.waitForLists(2), qPrintable(log.describe()));
    QVERIFY2(log.errors.isEmpty(), qPrintable(log.describe()));
    // Exactly two: one write by the other device must arrive as one list.
    QCOMPARE(log.lists.size(), 2);
    QCOMPARE(log.lists[1].size(), 1);

    QVariantMap read = log.lists[1][0].toMap();
    // take() removes the password from both maps while comparing it, so the second check covers
    // the other eight fields and may print them. QCOMPARE would show both values on a failure,
    // hence QVERIFY2 with a fixed text.
    QVERIFY2(read.take("password") == expected.take("password"), "the password differs");
    QVERIFY2(read == expected, qPrintable("read:\n" + shownWithoutPassword(read) + "expected:\n" +
                                          shownWithoutPassword(expected)));
}

// A first result of JavaScript-written documents, in the order the service gives them: the
// UTF-8 bytes of the ids, where UTF-16 order would differ ("ｚ" < "😀" only in UTF-8).
void TestJsSdkInterop::jsEntriesComeInTheServicesOrder()
{
    // By bytes these sort as 1700000000001, 1700000000002, B, "a b", b, é, ｚ, 😀. In UTF-16 the
    // emoji starts with D83D and ｚ is FF5A, so the last two would swap; in UTF-8 they start with
    // F0 and EF.
    const QStringList ids = {QString::fromUtf8("😀"),  "b",  "1700000000002",
                             QString::fromUtf8("ｚ"), "B",  QString::fromUtf8("é"),
                             "1700000000001",         "a b"};
    QJsonArray documents;
    for (const QString &id : ids)
        documents.append(QJsonObject{{"id", id}, {"data", QJsonObject{{"id", id}}}});
    // Written before the subscription starts, so the first list already holds the whole set and
    // shows the order of a first result rather than of later changes.
    const FirebasePeer::Answer set =
        m_peer.call({{"op", "setMany"}, {"collection", myCollection()}, {"docs", documents}});
    QVERIFY2(set.ok, qPrintable(set.shown()));
    const FirebasePeer::Answer read = m_peer.call({{"op", "read"}, {"collection", myCollection()}});
    QVERIFY2(read.ok, qPrintable(read.shown()));
    QStringList jsOrder;
    for (const QJsonValue &document : read.result.toArray())
        jsOrder << document["id"].toString();

    const DatabaseService service;
    StreamLog log(service.getPasswordsStream());
    QVERIFY2(log.waitForLists(1), qPrintable(log.describe()));
    QStringList ourOrder;
    for (const PasswordEntry &entry : std::as_const(log.lists[0]))
        ourOrder << entry.id();
    QCOMPARE(ourOrder, jsOrder);
    // Checked against an order computed here as well, so the test doesn't rest on the two clients
    // merely agreeing with each other. QByteArray compares its bytes as unsigned values, which
    // puts é after the ASCII ids.
    QStringList bytewise = ids;
    std::sort(bytewise.begin(), bytewise.end(),
              [](const QString &a, const QString &b) { return a.toUtf8() < b.toUtf8(); });
    QCOMPARE(ourOrder, bytewise);
}

void TestJsSdkInterop::jsValuesOfAnotherKindAreNamedUnreadable_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("kind"); // as the error names it

    QTest::newRow("otp as text") << "isOtpEnabled" << QJsonValue("true") << "string";
    QTest::newRow("otp as number") << "isOtpEnabled" << QJsonValue(1) << "integer";
    QTest::newRow("site name as number") << "siteName" << QJsonValue(42) << "integer";
    // A whole number is stored as an integer even beyond 32 bits; only a fraction, as in the next
    // row, becomes a double.
    QTest::newRow("phone number as number") << "number" << QJsonValue(9876543210.0) << "integer";
    QTest::newRow("password as fraction") << "password" << QJsonValue(1.5) << "double";
    QTest::newRow("email as boolean") << "email" << QJsonValue(true) << "boolean";
    QTest::newRow("nick name as array") << "nickName" << QJsonValue(QJsonArray{"a"}) << "array";
    QTest::newRow("details as map")
        << "additionalDetails" << QJsonValue(QJsonObject{{"a", "b"}}) << "map";
    // The cast selects QJsonValue's 64-bit constructor. Where the bare literal has type long, no
    // constructor matches exactly and the call would be ambiguous.
    QTest::newRow("address as timestamp")
        << "siteAddress" << QJsonValue(QJsonObject{{"$timestamp", qint64(1700000000000)}})
        << "timestamp";
    // With the id field itself unreadable, the entry can still be named, because the name comes
    // from the document's id.
    QTest::newRow("id as bytes") << "id" << QJsonValue(QJsonObject{{"$bytes", "AAEC"}}) << "bytes";
}

void TestJsSdkInterop::jsValuesOfAnotherKindAreNamedUnreadable()
{
    QFETCH(QString, field);
    QFETCH(QJsonValue, value);
    QFETCH(QString, kind);
    const QJsonObject good = {{"id", "1"}, {"siteName", "mail"}, {"isOtpEnabled", false}};
    // A readable entry is stored first, so the test can show that one bad document doesn't take
    // the others off the list.
    QVERIFY(jsSet("1", good).ok);
    const DatabaseService service;
    StreamLog log(service.getPasswordsStream());
    QVERIFY2(log.waitForLists(1), qPrintable(log.describe()));

    // Apart from the row that replaces it, the id field still says "1" while the document is
    // stored as "2". Expecting "2" below therefore proves that the unreadable entry is named by
    // its document.
    QJsonObject bad = good;
    bad[field] = value;
    const FirebasePeer::Answer set = jsSet("2", bad);
    QVERIFY2(set.ok, qPrintable(set.shown()));
    // Named, with why; the other entry stays listed.
    QVERIFY2(log.waitForLists(2), qPrintable(log.describe()));
    // isOtpEnabled is the one field that isn't a text. A siteName of 42 gives: Value of "siteName"
    // is integer, expected string.
    const QString expected = field == "isOtpEnabled" ? "boolean" : "string";
    QCOMPARE(log.unreadable[1].size(), 1);
    QCOMPARE(log.unreadable[1][0].id, QStringLiteral("2"));
    QCOMPARE(log.unreadable[1][0].message,
             QStringLiteral("Value of \"%1\" is %2, expected %3").arg(field, kind, expected));
    QCOMPARE(log.lists[1].size(), 1);
    QCOMPARE(log.lists[1][0].id(), QStringLiteral("1"));

    // The other device mends it: the query has gone on and lists both.
    QJsonObject mended = good;
    // `good` carries the id "1", so the mended copy needs its own or both entries would claim the
    // same one.
    mended["id"] = "2";
    QVERIFY(jsSet("2", mended).ok);
    QVERIFY2(log.waitForLists(3), qPrintable(log.describe()));
    // Three lists and no error between them: an unreadable document is reported beside a list and
    // doesn't end the subscription.
    QCOMPARE(log.order, (QList<int>{1, 1, 1}));
    QVERIFY(log.errors.isEmpty());
    QVERIFY(log.unreadable[2].isEmpty());
    QCOMPARE(log.lists[2].size(), 2);
    QCOMPARE(log.lists[2][1].id(), QStringLiteral("2"));
    QVERIFY(log.stream->isListening());
}

void TestJsSdkInterop::ourEntriesAreReadByJs_data()
{
    QTest::addColumn<QVariantMap>("saved");
    // A document the JavaScript SDK wrote first at the same id; saving replaces it.
    QTest::addColumn<QJsonObject>("before");

    const PasswordEntry ordinary("1700000000001", "mail", "https://mail.example", "ada@example.com",
                                 "+91 98765", "ada", "pw-mail", false, "two\nlines");
    QTest::newRow("ordinary") << ordinary.toMap() << QJsonObject();
    QTest::newRow("unicode, emoji, newlines, nul")
        << unicodeEntry().toVariantMap() << QJsonObject();
    const PasswordEntry empty("1700000000001", "", "", "", "", "", "", false, "");
    QTest::newRow("empty texts") << empty.toMap() << QJsonObject();

    // Has two fields too many and lacks nickName. If saving merged instead of replacing, updatedAt
    // and favourite would survive and the comparison of names would fail.
    QJsonObject extended = QJsonObject::fromVariantMap(ordinary.toMap());
    extended.insert("updatedAt", QJsonObject{{"$serverTimestamp", true}});
    extended.insert("favourite", true);
    extended.remove("nickName");
    QTest::newRow("over a document with other fields") << ordinary.toMap() << extended;
}

void TestJsSdkInterop::ourEntriesAreReadByJs()
{
    QFETCH(QVariantMap, saved);
    QFETCH(QJsonObject, before);
    const PasswordEntry entry = PasswordEntry::fromMap(saved);
    // An empty object means the row starts with no document at that id.
    if (!before.isEmpty())
        QVERIFY(jsSet(entry.id(), before).ok);

    const DatabaseService service;
    QCOMPARE(outcomeOf(service.saveEntry(entry)), QString());
    const FirebasePeer::Answer read = m_peer.call({{"op", "read"}, {"collection", myCollection()}});
    QVERIFY2(read.ok, qPrintable(read.shown()));
    // The id is unchanged by saving, so a document written before is overwritten and there is
    // still just one.
    QCOMPARE(read.result.toArray().size(), 1);
    const QJsonObject document = read.result[0].toObject();
    QCOMPARE(document["id"].toString(), entry.id());

    // Exactly the nine fields: eight texts and one boolean, as another device expects them.
    const QJsonObject fields = document["fields"].toObject();
    QStringList names = fields.keys();
    QStringList expectedNames = PasswordEntry::keys();
    // Both lists are sorted, so the comparison is about which fields exist and not about their
    // order.
    std::sort(names.begin(), names.end());
    std::sort(expectedNames.begin(), expectedNames.end());
    QCOMPARE(names, expectedNames);
    QVariantMap values;
    for (const QString &name : std::as_const(names)) {
        const QString type = fields[name]["type"].toString();
        // The type is compared apart from the value, because toVariant() below drops what the peer
        // says about how the service stores it.
        QCOMPARE(type,
                 name == "isOtpEnabled" ? QStringLiteral("boolean") : QStringLiteral("string"));
        values.insert(name, fields[name]["value"].toVariant());
    }
    // As above, the password is taken out of both maps before anything may be printed.
    QVERIFY2(values.take("password") == saved.take("password"), "the password differs");
    QVERIFY2(values == saved, qPrintable("read by JS:\n" + shownWithoutPassword(values) +
                                         "saved:\n" + shownWithoutPassword(saved)));
}

// The secret is a document of its own under the entry's id: another device sees the entry's nine
// fields only, and its edit of the entry leaves the secret be. A removal takes both.
void TestJsSdkInterop::codeSecretLivesBesideTheEntry()
{
    const QString uri = "otpauth://totp/Mail:ada%40example.com?secret=JBFHX9CSUMMI2IFV&issuer=Mail";
    const PasswordEntry entry("1700000000001", "Mail", "", "ada@example.com", "", "", "pw-mail",
                              true, "");
    const DatabaseService service;
    // The entry and its secret are saved by one call, and the reads below find them in two
    // collections under the same id.
    QCOMPARE(outcomeOf(service.saveEntry(entry, {.code = TextChange::set(uri)})), QString());

    const auto readAll = [this](const QString &name) {
        // A failed read comes back as an array with one text in it, so the isEmpty() checks at the
        // end can't mistake a failure for an empty collection.
        const FirebasePeer::Answer read =
            m_peer.call({{"op", "read"}, {"collection", myCollection(name)}});
        return read.ok ? read.result.toArray() : QJsonArray{{read.shown()}};
    };
    QCOMPARE(readAll("passwords").size(), 1);
    QCOMPARE(readAll("passwords").at(0)["fields"].toObject().size(), PasswordEntry::keys().size());
    const QJsonArray codes = readAll("oneTimeCodes");
    QCOMPARE(codes.size(), 1);
    QCOMPARE(codes[0]["id"].toString(), entry.id());
    QCOMPARE(codes[0]["fields"]["uri"]["value"].toString(), uri);

    // The other device changes the entry as it knows it: nine fields.
    QJsonObject edited = QJsonObject::fromVariantMap(entry.toMap());
    edited["password"] = "pw-changed-there";
    QVERIFY(jsSet(entry.id(), edited).ok);
    // Subscribed after the peer's edit, so the first result shows that the secret outlived it.
    std::unique_ptr<EntryTextsStream> stream = service.getOneTimeCodesStream();
    QList<QHash<QString, QString>> seen;
    connect(stream.get(), &EntryTextsStream::texts, this,
            [&](const QHash<QString, QString> &uris) { seen.append(uris); });
    stream->listen();
    QVERIFY(QTest::qWaitFor([&] { return !seen.isEmpty(); }, OperationTimeoutMs));
    QCOMPARE(seen.last(), (QHash<QString, QString>{{entry.id(), uri}}));

    QCOMPARE(outcomeOf(service.deleteEntry(entry.id(), true)), QString());
    QVERIFY(readAll("passwords").isEmpty());
    QVERIFY(readAll("oneTimeCodes").isEmpty());
    // The stream may hear of the removal later than the deletion's own answer, hence the wait.
    // last() is valid because the earlier wait made sure that `seen` isn't empty.
    QVERIFY(QTest::qWaitFor([&] { return seen.last().isEmpty(); }, OperationTimeoutMs));
}

void TestJsSdkInterop::startThrough(TcpProxy &proxy)
{
    // The proxy has to listen first, as its port goes into the options below. Sign-in still goes
    // straight to the Auth emulator, and the peer was started with m_options, so cutting the proxy
    // stops this application's Firestore traffic alone.
    QVERIFY(proxy.listen());
    FirebaseOptions through = m_options;
    through.firestoreEmulatorPort = proxy.port();
    FirebaseApp::reset();
    QCOMPARE(outcomeOf(FirebaseApp::initializeApp(through)), QString());
    // Whether someone is signed in is not known right after the application starts. Asking too
    // early could lead to a needless sign-in.
    QVERIFY(QTest::qWaitFor([] { return auth()->isStateKnown(); }, OperationTimeoutMs));
    if (!auth()->currentUser()) {
        QCOMPARE(outcomeOf(auth()->signInWithEmailAndPassword(AccountEmail, AccountPassword)),
                 QString());
    }
}

QJsonObject TestJsSdkInterop::jsRead(const QString &name, const QString &id)
{
    const FirebasePeer::Answer read =
        m_peer.call({{"op", "read"}, {"collection", myCollection(name)}});
    // The failure is returned as a field, so the object isn't empty and an entry that couldn't be
    // read doesn't pass for one that isn't there.
    if (!read.ok)
        return {{"error", read.shown()}};
    for (const QJsonValue &document : read.result.toArray()) {
        if (document["id"].toString() == id)
            return document["fields"].toObject();
    }
    return {};
}

void TestJsSdkInterop::editsFromTwoDevicesKeepBoth_data()
{
    QTest::addColumn<QString>("here"); // what this device does while it is offline
    QTest::addColumn<bool>("otherDeviceChanges");
    QTest::addColumn<QString>("entryAfter"); // the entry's password on the service; - for none
    QTest::addColumn<QString>("trashAfter"); // the password of its copy in the trash
    QTest::addColumn<QStringList>("historyAfter");
    QTest::addColumn<bool>("told");

    // pw-1 is missing from the history: a plain save here writes none, so pw-there can only come
    // from settling the conflict.
    QTest::newRow("an edit over the other device's change: ours held, theirs in the history")
        << "edit" << true << "pw-here"
        << "" << QStringList{"pw-there"} << true;
    // The second edit is made before the first is answered. It must not take the first for another
    // device's change, which would leave pw-between in the history and send a message.
    QTest::newRow("two edits here alone: no conflict of this device with itself")
        << "edit twice" << false << "pw-here"
        << "" << QStringList{} << false;
    // The roles turn round: the other device's version goes to the trash, and the password this
    // device knew goes to the history. Nobody is told, as the entry was to be removed anyway.
    QTest::newRow("a removal of an entry the other device changed: the newer one in the trash")
        << "remove" << true << "-"
        << "pw-there" << QStringList{"pw-1"} << false;
}

// This device sees the entry, goes offline; the other device (the JavaScript SDK) changes it
// meanwhile; this device edits or removes it offline and comes back.
void TestJsSdkInterop::editsFromTwoDevicesKeepBoth()
{
    QFETCH(QString, here);
    QFETCH(bool, otherDeviceChanges);
    QFETCH(QString, entryAfter);
    QFETCH(QString, trashAfter);
    QFETCH(QStringList, historyAfter);
    QFETCH(bool, told);

    // Declared before the service and the log, so it is destroyed after them.
    TcpProxy proxy(m_options.emulatorHost, m_options.firestoreEmulatorPort);
    startThrough(proxy);
    // startThrough checks inside itself, and a failure there doesn't stop this function.
    if (QTest::currentTestFailed())
        return;
    const DatabaseService service;
    QStringList messages;
    service.watchConflicts(this, [&](const QString &siteName) { messages << siteName; });
    StreamLog log(service.getPasswordsStream());
    const PasswordEntry first("1700000000001", "Mail", "https://mail.example", "ada@example.com",
                              "", "", "pw-1", false, "");
    QCOMPARE(outcomeOf(service.saveEntry(first)), QString());
    // The save must be answered and listed before the connection is cut. Otherwise the offline
    // change would not start from a version this device has seen on the service.
    QVERIFY2(
        QTest::qWaitFor([&] { return !log.lists.isEmpty() && log.lists.last() == QList{first}; },
                        OperationTimeoutMs),
        qPrintable(log.describe()));

    proxy.cut();
    if (otherDeviceChanges) {
        QJsonObject there = QJsonObject::fromVariantMap(first.toMap());
        // nickName is changed along with the password so the end of the test can check that a
        // differing field is kept in the history too.
        there["password"] = "pw-there";
        there["nickName"] = "changed there";
        QVERIFY(jsSet(first.id(), there).ok);
    }
    const auto edited = [&](const QString &password) {
        // Differs from `first` in the password alone, so nickName stays empty here and conflicts
        // with the peer's "changed there".
        return PasswordEntry(first.id(), first.siteName(), first.siteAddress(), first.email(), "",
                             "", password, false, "");
    };
    // Collected and not awaited: offline, these futures can't finish until the proxy is back.
    QList<QFuture<void>> changes;
    if (here == "edit") {
        changes << service.saveEntry(edited("pw-here"));
    } else if (here == "edit twice") {
        changes << service.saveEntry(edited("pw-between")) << service.saveEntry(edited("pw-here"));
    } else {
        changes << service.moveToTrash(first, QDateTime::currentDateTimeUtc());
    }
    QVERIFY(proxy.restore());
    Firestore *client = FirebaseApp::instance()->firestore();
    for (const QFuture<void> &change : std::as_const(changes)) {
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Both timers are run on each poll rather than once, so a wait begun after another
                // failed attempt is cut short as well and the test needn't sit through the
                // back-off.
                client->scheduler()->runNow(TimerId::ListenStreamBackoff);
                client->scheduler()->runNow(TimerId::WriteRetry);
                return change.isFinished();
            },
            OperationTimeoutMs));
        // A settled conflict counts as success: the caller's future reports no error though its
        // first write was refused.
        QCOMPARE(outcomeOf(change), QString());
    }

    // Read through the peer, so this is what the service holds and not what this device has in
    // memory.
    const QJsonObject entry = jsRead("passwords", first.id());
    QCOMPARE(entry.isEmpty() ? QStringLiteral("-") : entry["password"]["value"].toString(),
             entryAfter);
    const QJsonObject trashed = jsRead("trash", first.id());
    QCOMPARE(trashed["password"]["value"].toString(), trashAfter);
    const QJsonObject kept = jsRead("passwordHistory", first.id());
    QStringList history;
    QJsonObject theirsKept;
    // The peer wraps each value, at any depth, as a type and a value, hence the repeated "value"
    // steps through the array and its maps.
    for (const QJsonValue &change : kept["changes"]["value"].toArray()) {
        history << change["value"]["password"]["value"].toString();
        // Takes the first change that has other fields; in the row that tells the person there is
        // a single change, the other device's.
        if (theirsKept.isEmpty())
            theirsKept = change["value"]["otherFields"]["value"].toObject();
    }
    QCOMPARE(history, historyAfter);
    QCOMPARE(messages, told ? QStringList{"Mail"} : QStringList{});
    // as_const selects the operator that only reads. On a non-const QJsonObject, operator[]
    // inserts a null for a missing key.
    if (told) // the field that differed is kept with the password
        QCOMPARE(std::as_const(theirsKept)["nickName"]["value"].toString(),
                 QStringLiteral("changed there"));
}

// Runs on QCoreApplication, which needs no display but still provides the event loop that the
// waits and connections depend on.
QTEST_GUILESS_MAIN(TestJsSdkInterop)
#include "test_js_sdk_interop.moc"

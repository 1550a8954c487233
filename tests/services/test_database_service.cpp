// DatabaseService over the default application's real clients, against the real Auth and
// Firestore emulators (the project's rules) with real accounts. Start both emulators and a
// keyring session first.

#include "firebase/auth_client.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore/firestore.h"
#include "services/database_service.h"
#include "support/auth_emulator_admin.h"
#include "support/firestore_emulator_admin.h"
#include "support/fresh_app.h"
#include "support/futures.h"
#include "support/log_capture.h"
#include "support/vault_fixture.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

namespace {

const QString NotLoggedIn = QStringLiteral("Not logged in");

// Entry passwords are marked, so that the log check finds them.
PasswordEntry entry(const QString &id, const QString &siteName, bool otp = false)
{
    // cleanupTestCase searches the log for `secret-` and the first words of these notes, so a
    // change to either text has to be made there too. The line break in the notes also checks that
    // such text survives storage.
    return PasswordEntry(id, siteName, "https://" + siteName + ".example", "ada@example.com",
                         "+91 98765", "ada", "secret-" + siteName, otp, "notes\nof " + siteName);
}

// "id=siteName ..." in the listed order.
QString listed(const QList<PasswordEntry> &entries)
{
    // An entry whose id is empty shows as `=bank`, which the test of ids relies on.
    QStringList shown;
    for (const PasswordEntry &e : entries)
        shown << e.id() + '=' + e.siteName();
    return shown.join(' ');
}

// The expected side of the comparisons with rawOf. JSON objects are compared whole, so a field too
// many in the store fails as surely as one missing.
QJsonObject restFields(const PasswordEntry &e)
{
    return FirestoreEmulatorAdmin::restFieldsOf(e);
}

// Everything one subscription delivered, in order: lists, and errors as their messages.
class StreamLog : public QObject
{
public:
    // Without `entries` the event is an error. An empty list is a value of its own and shows as
    // `[]`, so a failure cannot pass for an empty vault.
    struct Event
    {
        std::optional<QList<PasswordEntry>> entries;
        QList<UnreadableEntry> unreadable;
        QString error;

        // "[1=mail 3=bank] unreadable 2: why", or "error message".
        QString shown() const
        {
            if (!entries)
                return "error " + error;
            QString text = '[' + listed(*entries) + ']';
            for (const UnreadableEntry &entry : unreadable)
                text += " unreadable " + entry.id + ": " + entry.message;
            return text;
        }
    };

    // Takes over the subscription and starts it. Both signals are connected before listen(), so
    // that even an event sent from within that call is recorded.
    explicit StreamLog(std::unique_ptr<PasswordsStream> subscription)
        : stream(std::move(subscription))
    {
        connect(stream.get(), &PasswordsStream::entries, this,
                [this](const QList<PasswordEntry> &list, const QList<UnreadableEntry> &unreadable) {
                    events.append({list, unreadable, {}});
                });
        connect(stream.get(), &PasswordsStream::error, this, [this](const QString &message) {
            events.append({std::nullopt, {}, message});
        });
        stream->listen();
    }

    // Waits for an event after the `seen` ones that shows as `shown`.
    bool waitFor(const QString &shown, qsizetype seen = 0)
    {
        // The wait runs the event loop, without which no signal would arrive, and looks at all
        // events from `seen` on, so a list soon followed by another still counts. Callers note
        // events.size() before an operation and pass it here, or an equal list from earlier would
        // satisfy the wait at once.
        return QTest::qWaitFor(
            [&] {
                // `seen` is a count, so it is also the index of the first event that came after it
                // was taken.
                for (qsizetype i = seen; i < events.size(); ++i) {
                    if (events[i].shown() == shown)
                        return true;
                }
                return false;
            },
            OperationTimeoutMs);
    }
    QString describe() const
    {
        QStringList lines;
        for (const Event &e : events)
            lines << e.shown();
        return lines.join('\n');
    }

    std::unique_ptr<PasswordsStream> stream;
    QList<Event> events;
};

} // namespace

// Results are checked from two sides: through the streams and futures of the service, and through
// m_documents, which reads what the emulator stored. A list that looks right while the stored
// document is wrong therefore still fails.
class TestDatabaseService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void withoutAccountNothingIsSent();
    void ownSavesAndDeletesGiveCompleteLists();
    void saveReplacesTheWholeDocument();
    void trashKeepsTheEntryAndWhatIsBesideIt();
    void unreadHistoryIsMergedNotOverwritten();
    void plainHttpAllowanceIsKeptBeside();
    void badDocumentIsNamedAndHidesNothingElse_data();
    void badDocumentIsNamedAndHidesNothingElse();
    void otherAccountsCollectionIsClosed();
    void entriesAreAddressedByTheirIdField();
    void unacceptableIdsFailBeforeSending_data();
    void unacceptableIdsFailBeforeSending();

private:
    bool signUp(const QString &email);
    // The document's fields as the store holds them (REST form); empty when there is none.
    QJsonObject rawOf(const QString &path)
    {
        // A document without fields gives the same empty object as a missing one, so tests for
        // absence call readRaw and check that it holds no value.
        return m_documents.readRaw(path).value_or(QJsonObject());
    }

    // Has to stay the first of these members: the two below are initialised from it, and members
    // are initialised in the order of declaration.
    const FirebaseOptions m_options = FirebaseOptions::buildDefaults();
    AuthEmulatorAdmin m_accounts{m_options};
    FirestoreEmulatorAdmin m_documents{m_options};
    // Grows with the sign-ups of all tests and is read once, when cleanupTestCase searches the
    // log.
    QStringList m_tokens;
};

void TestDatabaseService::initTestCase()
{
    // Capturing starts before anything else, so that messages from the whole run can be searched
    // at the end.
    LogCapture::install();
    // Stands before the two calls that clear data, so a build that does not use emulators stops
    // here. A failure in this function keeps Qt Test from running the tests.
    QVERIFY2(m_options.usesEmulators(), "build with OSTREL_EMULATOR_HOST set");
    QVERIFY2(m_accounts.clearAccounts(), "no Auth emulator at this build's port; start it first");
    QVERIFY2(m_documents.clearDocuments(), "no Firestore emulator at this build's port");
}

// A fresh default application per test, so no client state (listeners, cache) carries over.
void TestDatabaseService::init()
{
    startFreshApp(m_options);
    // A failed check inside a helper returns from the helper alone. Without this test init() would
    // go on to use an application that may not have started.
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!auth()->currentUser());
}

void TestDatabaseService::cleanupTestCase()
{
    // The application ends while the capture is still on, so what it logs on its way out is
    // searched as well.
    endApp();
    LogCapture::uninstall();
    // Without a token the search below would pass without having looked for one.
    QVERIFY(!m_tokens.isEmpty());
    const QStringList secrets = m_tokens + QStringList{"secret-", "notes\nof"};
    const QStringList log = LogCapture::messages();
    for (const QString &secret : secrets) {
        // The failure gives the index of the message and not its text, which would copy the secret
        // into the test output.
        for (qsizetype i = 0; i < log.size(); ++i)
            QVERIFY2(!log[i].contains(secret),
                     qPrintable(QStringLiteral("logged message %1 holds a secret").arg(i)));
    }
}

bool TestDatabaseService::signUp(const QString &email)
{
    // The `::` picks the shared helper. The bare name would find this method and recurse without
    // end.
    if (!::signUp(email))
        return false;
    QFuture<QString> token = auth()->getIdToken(false);
    // The order matters: the future has to complete first, and its failure is ruled out before
    // result(), which would throw it. A token that cannot be had does not fail the sign-up; it is
    // just not recorded.
    if (completesHere(token) && failureOf(token).isEmpty())
        m_tokens << token.result();
    return true;
}

void TestDatabaseService::withoutAccountNothingIsSent()
{
    // Watches for a change that is queued and taken back again, which the count read at the end
    // would miss.
    QSignalSpy pending(store(), &Firestore::pendingChangeCountChanged);
    const DatabaseService service;

    // Stays empty if nothing is thrown, and then the comparison below fails. The stream refuses by
    // throwing, while save and delete return a future that has already failed, with the same text.
    QString thrown;
    try {
        service.getPasswordsStream();
    } catch (const Error &e) {
        thrown = e.message();
    }
    QCOMPARE(thrown, NotLoggedIn);
    for (QFuture<void> done : {service.saveEntry(entry("1", "mail")), service.deleteEntry("1")}) {
        QVERIFY(done.isFinished()); // refused on the spot
        QCOMPARE(failureOf(done), NotLoggedIn);
    }
    // Gives the event loop time for a change that would be queued late, before the two zero
    // checks.
    QTest::qWait(200);
    QCOMPARE(pending.size(), 0);
    QCOMPARE(store()->pendingChangeCount(), 0);
}

void TestDatabaseService::ownSavesAndDeletesGiveCompleteLists()
{
    QVERIFY(signUp("ada@example.com"));
    const DatabaseService service;
    StreamLog log(service.getPasswordsStream());
    QVERIFY2(log.waitFor("[]"), qPrintable(log.describe()));
    QCOMPARE(log.events.first().shown(), QStringLiteral("[]")); // empty is a list, not an error

    // Each operation of this client is followed by a complete list; ids order the store.
    struct Step
    {
        std::optional<PasswordEntry> save; // else delete `id`
        QString id;
        QString shown;
    };
    // The ids are chosen so that the order shows: `bank` is saved second but has the smaller id
    // and is listed first. Step three replaces `mail` by `post` under the same id. An empty
    // `shown` stands for no new list.
    const QList<Step> steps = {
        {entry("1700000000002", "mail"), {}, "[1700000000002=mail]"},
        {entry("1700000000001", "bank", true), {}, "[1700000000001=bank 1700000000002=mail]"},
        {entry("1700000000002", "post"), {}, "[1700000000001=bank 1700000000002=post]"},
        // The same again: still one document, and nothing changed to report.
        {entry("1700000000002", "post"), {}, ""},
        {std::nullopt, "1700000000001", "[1700000000002=post]"},
        {std::nullopt, "1700000000002", "[]"},
    };
    const QString collection = collectionOf(currentUid());
    for (const Step &step : steps) {
        const qsizetype seen = log.events.size();
        // The list is awaited before the future's outcome, but nothing here depends on which of
        // the two comes first.
        QFuture<void> done =
            step.save ? service.saveEntry(*step.save) : service.deleteEntry(step.id);
        if (!step.shown.isEmpty())
            QVERIFY2(log.waitFor(step.shown, seen), qPrintable(log.describe()));
        QCOMPARE(outcomeOf(done), QString());
        // Leaves time for a surplus list to arrive. The next check then allows exactly one new
        // event for a step, or none for the repeated save.
        QTest::qWait(100);
        QCOMPARE(log.events.size(), seen + (step.shown.isEmpty() ? 0 : 1));
        if (step.save) {
            QCOMPARE(rawOf(collection + '/' + step.save->id()), restFields(*step.save));
        } else {
            // Read from the store itself: a list without the entry would not prove that the
            // document is gone.
            QVERIFY(!m_documents.readRaw(collection + '/' + step.id));
        }
    }
    // The lists carry whole records, not only ids and names.
    for (const StreamLog::Event &e : std::as_const(log.events)) {
        // An error among the events fails here, before the list is dereferenced.
        QVERIFY2(e.entries, qPrintable(log.describe()));
        for (const PasswordEntry &listedEntry : *e.entries) {
            // `bank` is the one entry in the steps saved with the one-time code flag on, so the
            // expected record can be rebuilt from the id and the name.
            const bool bank = listedEntry.siteName() == "bank";
            QCOMPARE(listedEntry, entry(listedEntry.id(), listedEntry.siteName(), bank));
        }
    }
}

void TestDatabaseService::saveReplacesTheWholeDocument()
{
    QVERIFY(signUp("ada@example.com"));
    const QString collection = collectionOf(currentUid());
    const PasswordEntry stored = entry("1700000000001", "mail");
    // Starts from the nine fields a save writes, then adds one and takes one away. A save that
    // merged would leave `extra` in place; one that replaces removes it.
    QVariantMap raw = stored.toMap();
    raw.insert("extra", "old");
    raw.remove("nickName");
    QCOMPARE(outcomeOf(store()->setDocument(collection, stored.id(), raw)), QString());

    const DatabaseService service;
    StreamLog log(service.getPasswordsStream());
    QVERIFY2(log.waitFor("[1700000000001=mail]"), qPrintable(log.describe()));
    const PasswordEntry read = log.events.last().entries->first();
    // A missing field reads as empty text and does not make the document unreadable. Saving the
    // record then writes `nickName` back as an empty string, which makes up the nine fields again.
    QCOMPARE(read.nickName(), QString());

    // The record read, saved back: exactly its nine fields remain.
    QCOMPARE(outcomeOf(service.saveEntry(read)), QString());
    QCOMPARE(rawOf(collection + "/1700000000001"), restFields(read));
}

// A removal is one commit into the trash (the nine fields and the time) and out of the vault;
// the secret and the password history beside the entry stay for the restore, which gives back
// the same document under the same id; a deletion for good takes them with it.
void TestDatabaseService::trashKeepsTheEntryAndWhatIsBesideIt()
{
    QVERIFY(signUp("ada@example.com"));
    const DatabaseService service;
    const QString uid = currentUid();
    const PasswordEntry kept = entry("1700000000001", "mail", true);
    const QString uri = QStringLiteral("otpauth://totp/mail?secret=JBFHX9CSUMMI2IFV");
    const PasswordHistory history{
        {"first-pw", QDateTime::fromMSecsSinceEpoch(1'700'000'000'500, Qt::UTC)}};
    // Besides the entry, this save writes three documents under the same id in other collections:
    // the code, the plain http allowance and the history. The rest of the test follows what
    // becomes of them.
    QCOMPARE(outcomeOf(service.saveEntry(
                 kept, {.code = TextChange::set(uri), .plainHttpFill = true}, history)),
             QString());
    const QString historyPath = myCollection(VaultCollections::PasswordHistory) + '/' + kept.id();
    // The history is one array of maps, each with a password and the time it was replaced. The
    // time keeps its milliseconds: 1'700'000'000'500 is stored as 22:13:20.500.
    QCOMPARE(rawOf(historyPath),
             (QJsonObject{
                 {"changes",
                  QJsonObject{
                      {"arrayValue",
                       QJsonObject{
                           {"values",
                            QJsonArray{QJsonObject{
                                {"mapValue",
                                 QJsonObject{
                                     {"fields",
                                      QJsonObject{
                                          {"password", QJsonObject{{"stringValue", "first-pw"}}},
                                          {"replacedAt",
                                           QJsonObject{{"timestampValue",
                                                        "2023-11-14T22:13:20.500Z"}}}}}}}}}}}}}}}));
    std::unique_ptr<PasswordHistoryStream> histories = service.getPasswordHistoryStream();
    QHash<QString, PasswordHistory> read;
    // Every delivery carries all histories by entry id and replaces the last one, so `read`
    // reflects the latest state and not a sum of changes.
    connect(histories.get(), &PasswordHistoryStream::histories, this,
            [&](const QHash<QString, PasswordHistory> &now) { read = now; });
    histories->listen();
    QTRY_COMPARE_WITH_TIMEOUT(read.value(kept.id()), history, OperationTimeoutMs);
    const QString trashPath = myCollection(VaultCollections::Trash) + '/' + kept.id();
    const QString codePath = myCollection(VaultCollections::OneTimeCodes) + '/' + kept.id();
    const QString entryPath = collectionOf(uid) + '/' + kept.id();

    std::unique_ptr<TrashStream> trash = service.getTrashStream();
    QList<TrashedEntry> trashed;
    connect(trash.get(), &TrashStream::trashed, this,
            [&](const QList<TrashedEntry> &now) { trashed = now; });
    trash->listen();

    const QDateTime removedAt = QDateTime::fromMSecsSinceEpoch(1'765'000'000'123, Qt::UTC);
    QCOMPARE(outcomeOf(service.moveToTrash(kept, removedAt)), QString());
    QVERIFY(!m_documents.readRaw(entryPath));
    // The trash document is the entry's own fields plus the time. Comparing the whole object shows
    // that neither the code nor the history was copied into it.
    QJsonObject expected = restFields(kept);
    expected.insert("removedAt", QJsonObject{{"timestampValue", "2025-12-06T05:46:40.123Z"}});
    QCOMPARE(rawOf(trashPath), expected);
    // The code document stays where it was, under the entry's id, which is why a restore need not
    // write it again.
    QVERIFY(m_documents.readRaw(codePath));
    // The future of the move does not promise that the trash stream has delivered, so the list is
    // polled for.
    QTRY_COMPARE_WITH_TIMEOUT(trashed.size(), 1, OperationTimeoutMs);
    QCOMPARE(trashed.first().entry, kept);
    QCOMPARE(trashed.first().removedAt, removedAt);

    QCOMPARE(outcomeOf(service.restoreFromTrash(kept)), QString());
    QCOMPARE(rawOf(entryPath), restFields(kept));
    // Compared without a wait, because the history document stays in place through the move and
    // the restore, and what was read earlier still has to hold.
    QCOMPARE(read.value(kept.id()), history); // back with its history
    QVERIFY(!m_documents.readRaw(trashPath));
    QTRY_COMPARE_WITH_TIMEOUT(trashed.size(), 0, OperationTimeoutMs);

    QCOMPARE(outcomeOf(service.moveToTrash(kept, removedAt)), QString());
    // The second id was never saved. Documents that do not exist must not make the deletion fail
    // for the one that does.
    QCOMPARE(outcomeOf(service.deleteForever({kept.id(), "1700000000009"})), QString());
    QVERIFY(!m_documents.readRaw(trashPath));
    QVERIFY(!m_documents.readRaw(codePath));
    QVERIFY(!m_documents.readRaw(historyPath));
    // This document came from `plainHttpFill = true` in the first save. It goes along with the
    // code and the history, so a later entry under the same id would inherit nothing.
    QVERIFY(!m_documents.readRaw(myCollection(VaultCollections::BrowserFills) + '/' + kept.id()));
    QVERIFY(!m_documents.readRaw(entryPath));
}

// Whether plain http pages may be given an entry: a document beside it while allowed, none
// otherwise; a save that does not say leaves it as it is.
void TestDatabaseService::plainHttpAllowanceIsKeptBeside()
{
    QVERIFY(signUp("ada@example.com"));
    const DatabaseService service;
    const PasswordEntry kept = entry("1700000000001", "intranet");
    const QString path = myCollection(VaultCollections::BrowserFills) + '/' + kept.id();
    std::unique_ptr<EntryFlagsStream> stream = service.getPlainHttpFillsStream();
    // Without a value until the stream first delivers, so that an empty set means an answer with
    // no flagged entries and not silence.
    std::optional<QSet<QString>> flagged;
    connect(stream.get(), &EntryFlagsStream::flagged, this,
            [&](const QSet<QString> &now) { flagged = now; });
    stream->listen();

    QCOMPARE(outcomeOf(service.saveEntry(kept, {.plainHttpFill = true})), QString());
    QCOMPARE(rawOf(path), (QJsonObject{{"plainHttp", QJsonObject{{"booleanValue", true}}}}));
    QTRY_COMPARE_WITH_TIMEOUT(flagged, QSet<QString>{kept.id()}, OperationTimeoutMs);

    // Saved without options, which is different from saving with `false`: the document has to be
    // there still on the next line.
    QCOMPARE(outcomeOf(service.saveEntry(kept)), QString());
    QVERIFY(m_documents.readRaw(path));

    // Another client's document of another form allows nothing.
    QCOMPARE(outcomeOf(store()->setDocument(path.section('/', 0, -2), "1700000000002",
                                            {{"plainHttp", "yes"}})),
             QString());
    // Saying `false` deletes the document; no false value is stored.
    QCOMPARE(outcomeOf(service.saveEntry(kept, {.plainHttpFill = false})), QString());
    QVERIFY(!m_documents.readRaw(path));
    // The other document is still in the collection, but its `plainHttp` is the text "yes" and not
    // the boolean true, so the set has to come out empty.
    QTRY_COMPARE_WITH_TIMEOUT(flagged, QSet<QString>(), OperationTimeoutMs);
}

// A save writes the entry's history whole from what this device has read of it: one it has
// not read (its listen not started, or not answered yet) is merged with the service's, never
// overwritten by the one change the save adds.
void TestDatabaseService::unreadHistoryIsMergedNotOverwritten()
{
    QVERIFY(signUp("ada@example.com"));
    const DatabaseService service;
    const PasswordEntry kept = entry("1700000000001", "mail");
    // Saved without a history, so the document written below is the first one at that path.
    QCOMPARE(outcomeOf(service.saveEntry(kept)), QString());
    const QString historyPath = myCollection(VaultCollections::PasswordHistory) + '/' + kept.id();
    // Kept by another device.
    const QJsonObject change{
        {"mapValue",
         QJsonObject{
             {"fields", QJsonObject{{"password", QJsonObject{{"stringValue", "pw-elsewhere"}}},
                                    {"replacedAt",
                                     QJsonObject{{"timestampValue", "2023-11-14T22:13:20Z"}}}}}}}};
    // Written past the client under test, which therefore has no knowledge of it when the next
    // save comes.
    QVERIFY(m_documents.writeRaw(
        historyPath,
        QJsonObject{{"changes",
                     QJsonObject{{"arrayValue", QJsonObject{{"values", QJsonArray{change}}}}}}}));

    // Same id and same fields apart from the password, as after an edit of the entry.
    const PasswordEntry changed(kept.id(), kept.siteName(), kept.siteAddress(), kept.email(),
                                kept.number(), kept.nickName(), "secret-mail-2",
                                kept.isOtpEnabled(), kept.additionalDetails());
    // Holds the password being replaced, at a time 100 seconds after the other device's change, so
    // that the two have a definite order.
    const PasswordChange ours{kept.password(),
                              QDateTime::fromMSecsSinceEpoch(1'700'000'100'000, Qt::UTC)};
    // Runs before a history stream exists, so the service has read nothing for this entry. Writing
    // `ours` as the whole history at this point would lose `pw-elsewhere`.
    QCOMPARE(outcomeOf(service.saveEntry(changed, {}, PasswordHistory{ours})), QString());

    std::unique_ptr<PasswordHistoryStream> histories = service.getPasswordHistoryStream();
    QHash<QString, PasswordHistory> read;
    connect(histories.get(), &PasswordHistoryStream::histories, this,
            [&](const QHash<QString, PasswordHistory> &now) { read = now; });
    histories->listen();
    // Both changes are expected, the newer one first. The lists are compared in order, so a merge
    // that appended `ours` at the end would fail.
    const PasswordHistory both{
        ours, {"pw-elsewhere", QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC)}};
    QTRY_COMPARE_WITH_TIMEOUT(read.value(kept.id()), both, OperationTimeoutMs);
    QCOMPARE(rawOf(collectionOf(currentUid()) + '/' + kept.id()), restFields(changed));
}

void TestDatabaseService::badDocumentIsNamedAndHidesNothingElse_data()
{
    QTest::addColumn<bool>("mendBySaving"); // else by deleting the bad document
    QTest::newRow("saved over") << true;
    QTest::newRow("deleted") << false;
}

void TestDatabaseService::badDocumentIsNamedAndHidesNothingElse()
{
    QFETCH(bool, mendBySaving);
    QVERIFY(signUp("ada@example.com"));
    const QString collection = collectionOf(currentUid());
    const DatabaseService service;
    QCOMPARE(outcomeOf(service.saveEntry(entry("1", "mail"))), QString());
    StreamLog log(service.getPasswordsStream());
    QVERIFY2(log.waitFor("[1=mail]"), qPrintable(log.describe()));

    QVariantMap bad = entry("2", "x").toMap();
    // A proper record but for one field of the wrong type. The qint64 makes it a stored integer,
    // the type the expected message names.
    bad["siteName"] = qint64(42);
    QCOMPARE(outcomeOf(store()->setDocument(collection, "2", bad)), QString());
    // The others stay listed; the bad one is named with the conversion's message.
    const QString unreadable = " unreadable 2: Value of \"siteName\" is integer, expected string";
    QVERIFY2(log.waitFor("[1=mail]" + unreadable), qPrintable(log.describe()));

    // A good change elsewhere is listed, the bad document still named.
    qsizetype seen = log.events.size();
    QCOMPARE(outcomeOf(service.saveEntry(entry("3", "bank"))), QString());
    // `seen` was taken before the save, so the list has to be a new one. It must name document 2
    // again, although this change did not touch it.
    QVERIFY2(log.waitFor("[1=mail 3=bank]" + unreadable, seen), qPrintable(log.describe()));

    seen = log.events.size();
    // Both ways write to document 2 without its being readable: the id alone is enough to replace
    // or delete it.
    QFuture<void> mend =
        mendBySaving ? service.saveEntry(entry("2", "post")) : service.deleteEntry("2");
    QCOMPARE(outcomeOf(mend), QString());
    // The expected text has no `unreadable` part any more, so the complaint has to vanish together
    // with its cause.
    const QString shown = mendBySaving ? "[1=mail 2=post 3=bank]" : "[1=mail 3=bank]";
    QVERIFY2(log.waitFor(shown, seen), qPrintable(log.describe()));
    // An unreadable document is reported inside the list and does not end the subscription, unlike
    // the refusal in the next test.
    QVERIFY(log.stream->isListening());
}

void TestDatabaseService::otherAccountsCollectionIsClosed()
{
    // Made before anyone signs in and used under two accounts in turn, which works only if the
    // account is looked up at each call and not kept from construction.
    const DatabaseService service;
    QVERIFY(signUp("owner@example.com"));
    const QString owners = collectionOf(currentUid());
    const PasswordEntry secret = entry("1", "bank");
    QCOMPARE(outcomeOf(service.saveEntry(secret)), QString());
    StreamLog ownersLog(service.getPasswordsStream());
    QVERIFY2(ownersLog.waitFor("[1=bank]"), qPrintable(ownersLog.describe()));

    // The open subscription now asks as the intruder and is refused; that ends it.
    QVERIFY(signUp("intruder@example.com"));
    const QString intruders = collectionOf(currentUid());
    const QString refusal = "error [firestore/permission-denied] Missing or insufficient "
                            "permissions.";
    QVERIFY2(ownersLog.waitFor(refusal), qPrintable(ownersLog.describe()));
    // A refusal is final for this stream, so a fresh one is opened below for the new account.
    QVERIFY(!ownersLog.stream->isListening());

    // The service only ever addresses the current account's collection.
    StreamLog log(service.getPasswordsStream());
    QVERIFY2(log.waitFor("[]"), qPrintable(log.describe()));
    QCOMPARE(log.stream->collectionPath(), intruders);
    // Uses the owner's id on purpose. If the service addressed the wrong collection, this save or
    // the deletion after it would hit the owner's entry, and the comparison with `secret` below
    // would show it.
    QCOMPARE(outcomeOf(service.saveEntry(entry("1", "mine"))), QString());
    QVERIFY2(log.waitFor("[1=mine]"), qPrintable(log.describe()));
    // The log already begins with `[]`, so without this count the wait after the deletion would
    // succeed before anything had happened.
    const qsizetype seen = log.events.size();
    QCOMPARE(outcomeOf(service.deleteEntry("1")), QString());
    QVERIFY2(log.waitFor("[]", seen), qPrintable(log.describe()));
    QCOMPARE(rawOf(owners + "/1"), restFields(secret));

    // And the rules close the owner's collection to the intruder's client.
    QStringList errors;
    QObject context;
    // Goes around the service to the bare client, since the service offers no way to name another
    // account's collection. A snapshot with no documents would fail the test too.
    store()->addSnapshotListener(
        owners, &context, [](const QuerySnapshot &) { QFAIL("read another account's entries"); },
        [&errors](const Error &e) { errors << e.message(); });
    QVERIFY(QTest::qWaitFor([&] { return !errors.isEmpty(); }, OperationTimeoutMs));
    QVERIFY2(errors.first().startsWith("[firestore/permission-denied] "), qPrintable(errors[0]));
    // The refused write has to leave no trace: the document is compared with the owner's record
    // once more.
    const QString written = outcomeOf(store()->setDocument(owners, "1", entry("1", "x").toMap()));
    QVERIFY2(written.startsWith("[firestore/permission-denied] "), qPrintable(written));
    QCOMPARE(rawOf(owners + "/1"), restFields(secret));
}

void TestDatabaseService::entriesAreAddressedByTheirIdField()
{
    QVERIFY(signUp("ada@example.com"));
    const QString collection = collectionOf(currentUid());
    // The document is called `named` while its id field says `field`, so the list shows which of
    // the two the service goes by.
    QCOMPARE(outcomeOf(store()->setDocument(collection, "named", entry("field", "mail").toMap())),
             QString());
    QVariantMap withoutId = entry("x", "bank").toMap();
    // A record without the field is still readable and gets an empty id, shown as `=bank`.
    withoutId.remove("id");
    QCOMPARE(outcomeOf(store()->setDocument(collection, "no-id", withoutId)), QString());

    const DatabaseService service;
    StreamLog log(service.getPasswordsStream());
    QVERIFY2(log.waitFor("[field=mail =bank]"), qPrintable(log.describe()));

    // Saving the listed entry writes the document its field names; the listed one stays.
    QCOMPARE(outcomeOf(service.saveEntry(entry("field", "post"))), QString());
    // Two documents now claim the id `field`. The list follows the document names, `field`,
    // `named`, `no-id`, so the new one comes first and the old one is not merged with it.
    QVERIFY2(log.waitFor("[field=post field=mail =bank]"), qPrintable(log.describe()));
    QCOMPARE(rawOf(collection + "/named"), restFields(entry("field", "mail")));
    const qsizetype seen = log.events.size();
    QCOMPARE(outcomeOf(service.deleteEntry("field")), QString());
    QVERIFY2(log.waitFor("[field=mail =bank]", seen), qPrintable(log.describe()));
    // The deletion went to the document called `field`. The one that merely holds that id has to
    // survive it.
    QVERIFY(m_documents.readRaw(collection + "/named"));

    // The entry without an id cannot be saved or deleted: no document has the empty name.
    const PasswordEntry nameless = log.events.last().entries->last();
    for (QFuture<void> done : {service.saveEntry(nameless), service.deleteEntry(nameless.id())})
        QVERIFY2(outcomeOf(done).startsWith("[firestore/invalid-argument] Invalid document id"),
                 qPrintable(failureOf(done)));
    // Nine fields less the id are eight: the refused save has not added an id to the document, nor
    // has the refused deletion removed it.
    QCOMPARE(rawOf(collection + "/no-id").size(), 8);
}

// The entry's id reaches the client as it is, which refuses it (its cases are
// FirestorePaths::idProblem's table): nothing is sent, and the save and the deletion say why.
void TestDatabaseService::unacceptableIdsFailBeforeSending_data()
{
    QTest::addColumn<QString>("id");
    // A slash separates the parts of a document path, so `1/2` would point below another document.
    // Firestore reserves names that begin and end with two underscores.
    QTest::newRow("slash") << QStringLiteral("1/2");
    QTest::newRow("reserved") << QStringLiteral("__1__");
}

void TestDatabaseService::unacceptableIdsFailBeforeSending()
{
    QFETCH(QString, id);
    QVERIFY(signUp("ada@example.com"));
    const DatabaseService service;
    StreamLog log(service.getPasswordsStream());
    QVERIFY2(log.waitFor("[]"), qPrintable(log.describe()));
    // Set up once the subscription has answered, so that what it counts can come only from the two
    // calls below.
    QSignalSpy pending(store(), &Firestore::pendingChangeCountChanged);

    for (QFuture<void> done : {service.saveEntry(entry(id, "mail")), service.deleteEntry(id)}) {
        // Checked without running the event loop: the refusal has to be there when the call
        // returns, before a request could have gone out.
        QVERIFY(done.isFinished());
        QVERIFY2(failureOf(done).startsWith("[firestore/invalid-argument] Invalid document id"),
                 qPrintable(failureOf(done)));
    }
    QTest::qWait(200);
    QCOMPARE(pending.size(), 0);
    // Still the first empty list alone. A refused save must not show up among the entries, not
    // even for a moment.
    QCOMPARE(log.events.size(), 1);
}

// Creates a QCoreApplication, so no display is needed. Its event loop carries the signals and the
// network replies the tests wait for.
QTEST_GUILESS_MAIN(TestDatabaseService)
#include "test_database_service.moc"

// The home screen's state over the default application's real clients, against the Auth and
// Firestore emulators with a real account: search, the live list and its states, the header's
// account texts, saves and deletes.

#include "firebase/auth_client.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore/firestore.h"
#include "screens/home_screen_state.h"
#include "services/database_service.h"
#include "session/vault_session.h"
#include "support/auth_emulator_admin.h"
#include "support/firestore_emulator_admin.h"
#include "support/fresh_app.h"
#include "support/futures.h"
#include "support/vault_fixture.h"

#include <QSignalSpy>
#include <QTest>

namespace {

using ListState = HomeScreenState::ListState;

// Only the id and the site name vary. None of the fixed fields contains "git" or "zzz", so in the
// search test a row can match through its site name alone. The fixed rest also lets a test rebuild
// an equal entry later from the same two arguments.
PasswordEntry entry(const QString &id, const QString &siteName)
{
    return PasswordEntry(id, siteName, "https://web.example", "someone@mail.example", "", "nick",
                         "pw", false, "");
}

// The listed rows as "id id id".
QString listed(HomeScreenState &state)
{
    // Ids are joined in the model's row order, so comparisons check order as well as content. No
    // rows give an empty string.
    QStringList ids;
    for (const PasswordEntry &e : state.entries()->entries())
        ids << e.id();
    return ids.join(' ');
}

// Waits until the newest query has delivered (the state leaves Loading).
bool settled(HomeScreenState &state)
{
    // The wait runs the event loop, which lets the query's result arrive. It returns true at once
    // if the state has already left Loading and false when the time runs out, so callers wrap it
    // in QVERIFY.
    return QTest::qWaitFor([&] { return state.listState() != ListState::Loading; },
                           OperationTimeoutMs);
}

} // namespace

class TestHomeScreenState : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void typingFiltersWithoutAskingTheService();
    void emptyVaultWhateverTheSearch();
    void unreadableDocumentIsNotedAndHidesNothingElse();
    void headerShowsTheAccount_data();
    void headerShowsTheAccount();
    void withoutAccountTheListIsEmpty();
    void savesAndDeletesReachTheListThroughTheQuery();

private:
    // Declared before the two admins because they are built from it, and members are initialised
    // in declaration order.
    const FirebaseOptions m_options = FirebaseOptions::buildDefaults();
    AuthEmulatorAdmin m_accounts{m_options};
    FirestoreEmulatorAdmin m_documents{m_options};
};

void TestHomeScreenState::initTestCase()
{
    // Checked before the first admin call, so accounts and documents are cleared only in a build
    // that points at the emulators. When initTestCase fails, Qt Test runs none of the test
    // functions.
    QVERIFY2(m_options.usesEmulators(), "build with OSTREL_EMULATOR_HOST set");
    QVERIFY2(m_accounts.clearAccounts(), "no Auth emulator at this build's port; start it first");
    QVERIFY2(m_documents.clearDocuments(), "no Firestore emulator at this build's port");
}

void TestHomeScreenState::init()
{
    startFreshApp(m_options);
    // A failed check inside a helper returns from that helper alone, so the caller has to ask Qt
    // Test whether it failed.
    if (QTest::currentTestFailed())
        return;
}

void TestHomeScreenState::cleanupTestCase()
{
    endApp();
}

// The search filters the list the query gave: no progress indicator, no new target on the
// service, the title says so; an entry saved while searching shows if it matches. Which rows
// match is the filter model's own test.
void TestHomeScreenState::typingFiltersWithoutAskingTheService()
{
    QVERIFY(signUp("ada@example.com"));
    const DatabaseService database;
    for (const PasswordEntry &e : {entry("1", "GitHub"), entry("2", "gitlab"), entry("3", "Bank")})
        QCOMPARE(outcomeOf(database.saveEntry(e)), QString());
    VaultSession session;
    HomeScreenState state(&session);
    state.redraw();
    QVERIFY(settled(state));
    QCOMPARE(listed(state), QStringLiteral("1 2 3"));
    // At least one target proves that the counter saw the list's own query; without that, the
    // equal count at the end would show nothing.
    const int targets = store()->serverTargetsAdded();
    QVERIFY(targets >= 1);

    // Attached after the list has settled, so the change from Loading to Entries is not counted
    // and the expected total is zero.
    QSignalSpy states(&state, &HomeScreenState::listStateChanged);
    QString typed;
    // Typed letter by letter: "g", "gi", "git", "gith". The list is then compared without waiting,
    // because filtering happens within setSearchText. "gith" is in "GitHub" but not in "gitlab".
    for (const QChar c : QStringLiteral("GITH")) {
        typed += c;
        state.setSearchText(typed);
        QCOMPARE(state.searchText(), typed.toLower());
        QCOMPARE(state.title(), QStringLiteral("Searching..."));
    }
    QCOMPARE(listed(state), QStringLiteral("1"));
    // A shorter text must bring "gitlab" back, so each search has to start from the whole list and
    // not from the rows left by the previous one.
    state.setSearchText(QStringLiteral("git"));
    QCOMPARE(listed(state), QStringLiteral("1 2"));

    // Both are saved while "git" is the search: "Gitea" matches and must appear, "Forum" must stay
    // hidden until the search is cleared.
    QCOMPARE(outcomeOf(database.saveEntry(entry("4", "Gitea"))), QString());
    QCOMPARE(outcomeOf(database.saveEntry(entry("5", "Forum"))), QString());
    QTRY_COMPARE_WITH_TIMEOUT(listed(state), QStringLiteral("1 2 4"), OperationTimeoutMs);
    state.setSearchText(QStringLiteral("zzz"));
    QCOMPARE(listed(state), QString());
    // A vault with entries stays in the list state even when none matches: no message.
    QCOMPARE(state.listState(), ListState::Entries);
    state.setSearchText(QString());
    QCOMPARE(listed(state), QStringLiteral("1 2 3 4 5"));
    QCOMPARE(state.title(), QStringLiteral("Ostrel Vault"));
    // Neither the searches, the match on nothing, nor the two live additions may have changed the
    // state or added a target.
    QCOMPARE(states.size(), 0);
    QCOMPARE(store()->serverTargetsAdded(), targets);
}

void TestHomeScreenState::emptyVaultWhateverTheSearch()
{
    QVERIFY(signUp("ada@example.com"));
    VaultSession session;
    HomeScreenState state(&session);
    state.redraw();
    // redraw() must enter Loading before it returns. Otherwise settled() could succeed at once on
    // the state from before the query.
    QCOMPARE(state.listState(), ListState::Loading);
    QVERIFY(settled(state));
    QCOMPARE(state.listState(), ListState::Empty);
    // With no entries, a letter, no text and blanks must all leave the Empty state in place,
    // unlike a vault whose entries merely fail to match.
    for (const QString &typed : {"a", "", "  "}) {
        state.setSearchText(typed);
        QCOMPARE(state.listState(), ListState::Empty);
        QCOMPARE(state.entries()->rowCount(), 0);
    }
}

void TestHomeScreenState::unreadableDocumentIsNotedAndHidesNothingElse()
{
    QVERIFY(signUp("ada@example.com"));
    const DatabaseService database;
    QCOMPARE(outcomeOf(database.saveEntry(entry("1", "GitHub"))), QString());
    VaultSession session;
    HomeScreenState state(&session);
    state.redraw();
    QVERIFY(settled(state));
    QCOMPARE(state.listState(), ListState::Entries);

    // Another device writes a document of the wrong form: the rest stays listed, and a note
    // names it with the conversion's message.
    QVERIFY(m_documents.writeRaw(myCollection() + "/2",
                                 {{"id", QJsonObject{{"stringValue", "2"}}},
                                  {"isOtpEnabled", QJsonObject{{"stringValue", "yes"}}}}));
    // The write goes around the client, so the note can appear only once the live query has
    // delivered the document.
    QVERIFY(QTest::qWaitFor([&] { return !state.unreadableNote().isEmpty(); }, OperationTimeoutMs));
    QCOMPARE(state.unreadableNote(), QStringLiteral("1 entry could not be read"));
    QCOMPARE(state.unreadableDetails(),
             QStringLiteral("2: Value of \"isOtpEnabled\" is string, expected boolean"));
    QCOMPARE(state.listState(), ListState::Entries);
    QCOMPARE(listed(state), QStringLiteral("1"));

    // A second bad document, wrong in another field, takes the note from its singular to its
    // plural form.
    QVERIFY(m_documents.writeRaw(myCollection() + "/3",
                                 {{"siteName", QJsonObject{{"integerValue", "7"}}}}));
    QVERIFY(QTest::qWaitFor(
        [&] { return state.unreadableNote() == QStringLiteral("2 entries could not be read"); },
        OperationTimeoutMs));
    QCOMPARE(listed(state), QStringLiteral("1"));

    QVERIFY(m_documents.deleteRaw(myCollection() + "/2"));
    QVERIFY(m_documents.deleteRaw(myCollection() + "/3"));
    // The note empties only when both documents are gone, so one wait covers the two deletions.
    QVERIFY(QTest::qWaitFor([&] { return state.unreadableNote().isEmpty(); }, OperationTimeoutMs));
    QCOMPARE(state.unreadableDetails(), QString());
    QCOMPARE(listed(state), QStringLiteral("1"));
}

void TestHomeScreenState::headerShowsTheAccount_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("letter");
    // The letter is the first character of the address in upper case: "zoe" gives "Z", while a
    // digit has no upper case and stays "7".
    QTest::newRow("small first letter") << "zoe@example.com"
                                        << "Z";
    QTest::newRow("digit") << "7ate9@example.com"
                           << "7";
}

void TestHomeScreenState::headerShowsTheAccount()
{
    QFETCH(QString, email);
    QFETCH(QString, letter);
    QVERIFY(signUp(email));
    VaultSession session;
    HomeScreenState state(&session);
    state.redraw();
    // Read without settled(): the header's texts must be there as soon as redraw() returns,
    // whatever the query is doing.
    QCOMPARE(state.avatarLetter(), letter);
    QCOMPARE(state.accountLabel(), email);
}

void TestHomeScreenState::withoutAccountTheListIsEmpty()
{
    // The precondition of this test: the fresh app from init() starts with nobody signed in.
    QVERIFY(!auth()->currentUser());
    VaultSession session;
    HomeScreenState state(&session);
    state.redraw(); // the repository refuses: "Not logged in"
    // No wait here either: without an account the state must reach Empty within redraw() and not
    // linger in Loading.
    QCOMPARE(state.listState(), ListState::Empty);
    QCOMPARE(state.avatarLetter(), QStringLiteral("?"));
    QCOMPARE(state.accountLabel(), QStringLiteral("Cloud User"));
    QCOMPARE(state.title(), QStringLiteral("Ostrel Vault"));
}

void TestHomeScreenState::savesAndDeletesReachTheListThroughTheQuery()
{
    QVERIFY(signUp("ada@example.com"));
    VaultSession session;
    HomeScreenState state(&session);
    state.redraw();
    QVERIFY(settled(state));

    state.save(entry("1", "GitHub").toMap());
    state.save(entry("2", "Bank").toMap());
    QVERIFY(QTest::qWaitFor([&] { return listed(state) == "1 2"; }, OperationTimeoutMs));
    // The client can list its own saves before the server has confirmed them. The raw read below
    // asks the emulator directly, so it has to wait until no change is pending.
    QVERIFY(QTest::qWaitFor([] { return store()->pendingChangeCount() == 0; }, OperationTimeoutMs));
    QCOMPARE(m_documents.readRaw(myCollection() + "/2").value_or(QJsonObject())["siteName"],
             QJsonValue(QJsonObject{{"stringValue", "Bank"}}));

    // Remove pressed twice: no question, no failure shown, the entry in the trash once.
    QSignalSpy failed(&session, &VaultSession::changeFailed);
    // The two calls follow each other with no event loop between them, so the second arrives
    // before the list can have dropped the entry.
    session.deleteEntry("1");
    session.deleteEntry("1");
    QVERIFY(QTest::qWaitFor([&] { return listed(state) == "2"; }, OperationTimeoutMs));
    QVERIFY(QTest::qWaitFor([] { return store()->pendingChangeCount() == 0; }, OperationTimeoutMs));
    QVERIFY(!m_documents.readRaw(myCollection() + "/1"));
    // The trash fills through its own delivery, so it is polled. The entry found there must equal
    // the saved one in full.
    QTRY_COMPARE_WITH_TIMEOUT(session.trash()->rowCount(), 1, OperationTimeoutMs);
    QCOMPARE(session.trash()->entries().first().entry, entry("1", "GitHub"));
    QCOMPARE(failed.size(), 0);
}

// A core application is enough, as the test needs an event loop but no window. The moc include
// that follows is required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestHomeScreenState)
#include "test_home_screen_state.moc"

// The home screen's search and health filter over a list of entries, without a service: which
// rows show, in which order, and that a row's card keeps its place while the filter changes.

#include "screens/password_filter_model.h"
#include "session/password_list_model.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Site name, address, e-mail and nickname vary by caller. Phone number, password and notes are
// filled in for each entry, so a search that looked into one of them would list all six rows
// instead of none.
PasswordEntry entry(const QString &id, const QString &siteName, const QString &address,
                    const QString &email, const QString &nickName)
{
    return PasswordEntry(id, siteName, address, email, "+44 20 7946 0000", nickName,
                         "hunter2-" + id, false, "notes of " + id);
}

// Ids order the list: 1 GitHub, 2 gitlab, 3 "My  Bank", 4 Mail hub, 5 ÉCOLE, 6 Shop.
QList<PasswordEntry> vault()
{
    // Entry 3 has two blanks in its name and an address without a scheme. Entry 6 has capitals, a
    // port, a path and a query around its host, and entry 5 has a capital outside ASCII.
    return {entry("1", "GitHub", "https://github.com/login", "ada@example.com", "ada"),
            entry("2", "gitlab", "", "", ""),
            entry("3", "My  Bank", "bank.example.co.uk/secure", "", "grace"),
            entry("4", "Mail hub", "", "lin@mail.example", ""),
            entry("5", "ÉCOLE", "", "", ""),
            entry("6", "Shop", "HTTPS://Shop.Example:8443/x?y", "", "Zoë")};
}

// Joins the ids in the model's own order, so one comparison checks both which rows show and their
// order. No rows give an empty string. Ids must hold no blank, since search() splits the expected
// text at blanks to count rows.
QString shown(const PasswordFilterModel &model)
{
    QStringList ids;
    for (const PasswordEntry &e : model.entries())
        ids << e.id();
    return ids.join(' ');
}

} // namespace

class TestPasswordFilterModel : public QObject
{
    Q_OBJECT

private slots:
    void search_data();
    // Qt Test runs this once for each row of search_data(), which it finds by the name.
    void search();
    void healthFilterShowsOnlyEntriesAssessed();
    void liveChangesFollowTheFilter();
    void typingMovesNoRowThatStays();
};

void TestPasswordFilterModel::search_data()
{
    QTest::addColumn<QString>("typed"); // lower-cased, as the state hands it on
    // Ids as shown() joins them; empty means that no row may show.
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty lists everything in order") << ""
                                                     << "1 2 3 4 5 6";
    QTest::newRow("site names") << "git"
                                << "1 2";
    // Found inside "GitHub" as well as at the end of "Mail hub".
    QTest::newRow("contiguous part anywhere") << "hub"
                                              << "1 4";
    QTest::newRow("an address's host") << "example.co.uk"
                                       << "3";
    QTest::newRow("host lower-cased, port and path left out") << "shop.example"
                                                              << "6";
    QTest::newRow("not the address's path") << "secure"
                                            << "";
    QTest::newRow("not the scheme") << "https"
                                    << "";
    QTest::newRow("an e-mail") << "lin@"
                               << "4";
    QTest::newRow("a nickname") << "grace"
                                << "3";
    QTest::newRow("a nickname with an accent") << "zoë"
                                               << "6";
    QTest::newRow("accented capitals") << "éc"
                                       << "5";
    QTest::newRow("not the password") << "hunter2"
                                      << "";
    QTest::newRow("not the notes") << "notes"
                                   << "";
    QTest::newRow("not the phone number") << "7946"
                                          << "";
    QTest::newRow("inner blanks are kept") << "my  b"
                                           << "3";
    // Two blanks in a row occur only in "My  Bank"; the single one in "Mail hub" is not enough.
    QTest::newRow("blanks only match blanks") << "  "
                                              << "3";
    // "Mail hub" ends right after the word. If the text were trimmed, this would list 1 and 4 like
    // "hub" above.
    QTest::newRow("trailing blank is kept") << "hub "
                                            << "";
    // Entry 1 matches through its host alone, which holds the whole text.
    QTest::newRow("not across two fields") << "github.com"
                                           << "1";
    // Site name and host of entry 1 joined without a separator would read "githubgithub.com" and
    // match.
    QTest::newRow("nor across their boundary") << "githubgithub"
                                               << "";
    QTest::newRow("no match") << "zzz"
                              << "";
}

void TestPasswordFilterModel::search()
{
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    PasswordListModel list;
    PasswordFilterModel model(&list);
    list.setEntries(vault());
    model.setSearchText(typed);
    QCOMPARE(shown(model), expected);
    // Splitting an empty string gives one empty part, not zero, so that case is counted apart.
    QCOMPARE(model.rowCount(), expected.isEmpty() ? 0 : int(expected.split(' ').size()));
}

void TestPasswordFilterModel::healthFilterShowsOnlyEntriesAssessed()
{
    PasswordListModel list;
    PasswordFilterModel model(&list);
    list.setEntries(vault());
    model.setHealth(PasswordFilterModel::Health::Weak);
    QCOMPARE(shown(model), QString()); // nothing assessed yet

    EntryHealth weak;
    weak.band = PasswordStrength::Band::Poor;
    EntryHealth strongReused;
    strongReused.band = PasswordStrength::Band::Excellent;
    strongReused.reusedIn = 2;
    // Entries 3 and 5 get no health, so they may show under neither Weak nor Reused.
    list.setHealth({{"1", weak}, {"2", strongReused}, {"4", strongReused}, {"6", weak}});
    model.healthChanged();
    QCOMPARE(shown(model), QStringLiteral("1 6"));
    model.setSearchText(QStringLiteral("shop"));
    QCOMPARE(shown(model), QStringLiteral("6"));
    // The search for "shop" still applies: its only match, 6, is weak but not reused, so nothing
    // is left.
    model.setHealth(PasswordFilterModel::Health::Reused);
    QCOMPARE(shown(model), QString());
    model.setSearchText(QString());
    QCOMPARE(shown(model), QStringLiteral("2 4"));
    // All brings back 3 and 5 too, though they were never assessed.
    model.setHealth(PasswordFilterModel::Health::All);
    QCOMPARE(shown(model), QStringLiteral("1 2 3 4 5 6"));
}

// A new result while a search is on: an added entry shows if it matches, an edit that makes
// an entry match (or not) shows it (or takes it away).
void TestPasswordFilterModel::liveChangesFollowTheFilter()
{
    PasswordListModel list;
    PasswordFilterModel model(&list);
    QList<PasswordEntry> entries = vault();
    list.setEntries(entries);
    model.setSearchText(QStringLiteral("git"));
    QCOMPARE(shown(model), QStringLiteral("1 2"));

    entries << entry("7", "Gitea", "", "", "") << entry("8", "Forum", "", "", "");
    list.setEntries(entries);
    QCOMPARE(shown(model), QStringLiteral("1 2 7"));

    // Index 7 holds id 8, as ids start at 1.
    entries[7] = entry("8", "Forum", "git.example.org", "", ""); // its host now matches
    // Both the name and the host that matched "git" are gone.
    entries[0] = entry("1", "Hub", "", "", "");                  // no longer
    list.setEntries(entries);
    QCOMPARE(shown(model), QStringLiteral("2 7 8"));

    entries.removeAt(1);
    list.setEntries(entries);
    QCOMPARE(shown(model), QStringLiteral("7 8"));
}

// Typing on narrows the rows by removing those that go, and widening inserts: a row that stays
// is never reset, so its card (open, revealed) stays as it is.
void TestPasswordFilterModel::typingMovesNoRowThatStays()
{
    PasswordListModel list;
    PasswordFilterModel model(&list);
    // Filled before the spies exist, so only the signals caused by typing are counted.
    list.setEntries(vault());
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // "g" keeps 1, 2 and 3 (by the nickname "grace"), "gi" drops 3, and "git" changes nothing. The
    // way back inserts 3, then 4, 5 and 6.
    for (const QString &typed : {"g", "gi", "git", "gi", "g", ""})
        model.setSearchText(typed);
    QCOMPARE(shown(model), QStringLiteral("1 2 3 4 5 6"));
    QCOMPARE(resets.count(), 0);
    QCOMPARE(layouts.count(), 0);
    // Only that rows went and came is checked, since neighbouring rows may be signalled as one
    // range or singly.
    QVERIFY(removed.count() > 0);
    QVERIFY(inserted.count() > 0);
}

QTEST_MAIN(TestPasswordFilterModel)
#include "test_password_filter_model.moc"

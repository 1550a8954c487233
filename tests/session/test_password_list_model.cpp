// The home screen's list rows: each new list is applied as removals, insertions and changes
// where those describe it, so that the cards of the rows that stay are kept.

#include "session/password_list_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

namespace {

// "a b c" → entries with those ids; "b=x" gives entry b the site name x.
QList<PasswordEntry> entries(const QString &ids)
{
    QList<PasswordEntry> list;
    // Empty parts are skipped so that "" gives an empty list; a plain split would give one entry
    // with an empty id.
    for (const QString &item : ids.split(' ', Qt::SkipEmptyParts)) {
        const QString id = item.section('=', 0, 0);
        // Only the first '=' separates, so a site name may itself hold one. Without '=', "a" gets
        // the name "site a", which shown() folds back to "a".
        const QString site = item.contains('=') ? item.section('=', 1) : "site " + id;
        list.append(PasswordEntry(id, site, {}, {}, {}, {}, "pw-" + id, false, {}));
    }
    return list;
}

// Reads the rows back through index() and data(), as a view would, in the notation entries()
// takes. The two are inverses, so a test can compare its input text with the result, provided
// single spaces separate the items.
QString shown(const PasswordListModel &model)
{
    QStringList items;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex at = model.index(row);
        const QString id = at.data(PasswordListModel::EntryIdRole).toString();
        const QString site = at.data(PasswordListModel::SiteNameRole).toString();
        items << (site == "site " + id ? id : id + '=' + site);
    }
    return items.join(' ');
}

} // namespace

class TestPasswordListModel : public QObject
{
    Q_OBJECT

private slots:
    // Removals and insertions are counted in rows, so how the model groups them into ranges is
    // left open; "changed" counts signals.
    void appliesTheSmallestChange_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("removed");  // rows removed, counted
        QTest::addColumn<int>("inserted"); // rows inserted, counted
        QTest::addColumn<int>("changed");  // dataChanged signals
        QTest::addColumn<bool>("reset");

        QTest::newRow("first result") << ""
                                      << "a b c" << 0 << 3 << 0 << false;
        QTest::newRow("same list: nothing") << "a b c"
                                            << "a b c" << 0 << 0 << 0 << false;
        // a, c and e go, which are three separate ranges, while b and d stay untouched.
        QTest::newRow("narrower search") << "a b c d e"
                                         << "b d" << 3 << 0 << 0 << false;
        QTest::newRow("wider search") << "b d"
                                      << "a b c d e" << 0 << 3 << 0 << false;
        QTest::newRow("deleted at the end") << "a b c"
                                            << "a b" << 1 << 0 << 0 << false;
        QTest::newRow("added in the middle") << "a c"
                                             << "a b c" << 0 << 1 << 0 << false;
        QTest::newRow("all gone") << "a b c"
                                  << "" << 3 << 0 << 0 << false;
        QTest::newRow("edited in place") << "a b c"
                                         << "a b=new c" << 0 << 0 << 1 << false;
        // a and c are removed and the remaining b is still reported as changed: matching goes by
        // id, not by the whole entry.
        QTest::newRow("narrower and edited") << "a b c"
                                             << "b=new" << 2 << 0 << 1 << false;
        // Neither list can be had from the other by only removing or only inserting rows. A reset
        // announces no row removals or insertions, hence the zeros.
        QTest::newRow("reordered: reset") << "a b c"
                                          << "c a b" << 0 << 0 << 0 << true;
        QTest::newRow("one out, one in: reset") << "a b"
                                                << "a c" << 0 << 0 << 0 << true;
        // Two documents can carry the same id field; rows are matched in order.
        QTest::newRow("duplicate ids narrower") << "a x a y"
                                                << "a y" << 2 << 0 << 0 << false;
        // The one a is matched once and the other two are insertions. A plain lookup by id would
        // take all three for rows already there.
        QTest::newRow("duplicate ids wider") << "a"
                                             << "a a a" << 0 << 2 << 0 << false;
    }
    void appliesTheSmallestChange()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(int, removed);
        QFETCH(int, inserted);
        QFETCH(int, changed);
        QFETCH(bool, reset);

        PasswordListModel model;
        // Checks the model's signals and indexes during each update and reports a breach as a test
        // failure. It has to exist before the first setEntries() to watch that one too.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The starting list is set before the counters and spies are connected, so its own
        // insertions are not counted.
        model.setEntries(entries(before));
        QCOMPARE(shown(model), before);

        int removedRows = 0;
        int insertedRows = 0;
        // Both ends of the range are included: rows 1 to 2 are 2 - 1 + 1 = 2 rows.
        connect(&model, &QAbstractItemModel::rowsRemoved, this,
                [&](const QModelIndex &, int first, int last) { removedRows += last - first + 1; });
        connect(
            &model, &QAbstractItemModel::rowsInserted, this,
            [&](const QModelIndex &, int first, int last) { insertedRows += last - first + 1; });
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy count(&model, &PasswordListModel::countChanged);

        // Kept in a variable because the sharing check below needs the very list handed over; a
        // second call of entries() would give an equal list with its own storage.
        const QList<PasswordEntry> next = entries(after);
        model.setEntries(next);
        QCOMPARE(shown(model), after);
        QCOMPARE(model.entries(), next);
        QVERIFY2(model.entries().isSharedWith(next), "the model holds a copy of the list");
        QCOMPARE(removedRows, removed);
        QCOMPARE(insertedRows, inserted);
        QCOMPARE(changes.size(), changed);
        QCOMPARE(resets.size(), reset ? 1 : 0);
        // One signal per new list whose size differs, however many ranges it took: 5 rows to 2
        // gives one, while "a b" to "a c" gives none, even though it resets.
        QCOMPARE(count.size(), entries(before).size() == entries(after).size() ? 0 : 1);
    }

    void rowsCarryTheDocumentForm()
    {
        PasswordListModel model;
        const PasswordEntry entry("1700000000000", "GitHub", "https://github.com",
                                  "ada@example.com", "+91 98765", "ada", " pw ", true,
                                  "two\nlines");
        model.setEntries({entry});
        const QModelIndex row = model.index(0);
        QCOMPARE(row.data(PasswordListModel::EntryRole).toMap(), entry.toMap());
        QCOMPARE(row.data(PasswordListModel::EntryIdRole).toString(), entry.id());
        const QHash<int, QByteArray> roles = model.roleNames();
        // QML delegates reach a role by this name, so changing it breaks them without a compile
        // error.
        QCOMPARE(roles.value(PasswordListModel::EntryRole), QByteArray("entry"));
    }

    // The marks belong to the entry, by id, wherever its row goes; rows tell them anew.
    void healthRolesFollowTheEntryById()
    {
        PasswordListModel model;
        const auto make = [](const QString &id) {
            return PasswordEntry(id, "Site " + id, "", "", "", "", "pw", false, "");
        };
        model.setEntries({make("1"), make("2"), make("3")});
        // Without health a row reads as not weak, reused in 0 and breaches -1, so the breach value
        // must not be used as a count before checking its sign.
        QCOMPARE(model.index(0).data(PasswordListModel::WeakRole).toBool(), false);
        QCOMPARE(model.index(0).data(PasswordListModel::ReusedInRole).toInt(), 0);
        QCOMPARE(model.index(0).data(PasswordListModel::BreachesRole).toInt(), -1);

        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        EntryHealth weakReused;
        weakReused.band = PasswordStrength::Band::Poor;
        weakReused.reusedIn = 2;
        EntryHealth breached;
        breached.breaches = 12;
        model.setHealth({{"1", weakReused}, {"3", breached}});
        // One signal spans rows 0 to 2, including the row of "2", which has no health of its own.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 0);
        QCOMPARE(changed.first().at(1).toModelIndex().row(), 2);
        // The order of the roles counts in this comparison too.
        QCOMPARE(changed.first().at(2).value<QList<int>>(),
                 (QList<int>{PasswordListModel::WeakRole, PasswordListModel::ReusedInRole,
                             PasswordListModel::BreachesRole}));

        // Entry 3 moves from row 2 to row 0 and 2 disappears. The marks must survive this without
        // another setHealth(); kept by row number, they would land on the wrong entries.
        model.setEntries({make("3"), make("1")});
        QCOMPARE(model.index(0).data(PasswordListModel::BreachesRole).toInt(), 12);
        QCOMPARE(model.index(0).data(PasswordListModel::WeakRole).toBool(), false);
        QCOMPARE(model.index(1).data(PasswordListModel::WeakRole).toBool(), true);
        QCOMPARE(model.index(1).data(PasswordListModel::ReusedInRole).toInt(), 2);
        QCOMPARE(model.roleNames().value(PasswordListModel::ReusedInRole), QByteArray("reusedIn"));
    }
};

// The model needs no display, so the test runs with a core application only.
QTEST_GUILESS_MAIN(TestPasswordListModel)
#include "test_password_list_model.moc"

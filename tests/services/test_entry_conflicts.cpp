// Settling the vault's edits that met another version on the service: each case a batch as the
// vault writes it, the documents the service holds, and the writes sent in its place (with the
// version each is held to), the histories they leave, and whom the person is told about.

#include "core/clock.h"
#include "models/password_entry.h"
#include "services/entry_conflicts.h"
#include "services/vault_repository.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Runs EntryConflicts::resolve on small hand-made batches and compares the writes it returns,
// boiled down to one line of text, with the line the table expects. The helpers build entries,
// histories and stored documents whose version is a plain number, and describe() turns the result
// back into the same short notation. settles_data supplies the rows; settles runs them and also
// checks the keptBoth signals and the time put on a replaced password. init pins the shared clock
// to second 100 first, later than the other times used here, so what is replaced "now" sorts as
// the newest.
const QString Account = QStringLiteral("users/u");

QString collection(const QString &name)
{
    return Account + '/' + name;
}

// Entry `id` ("Site <id>") with `password`; `email` differs where a case needs another field.
QVariantMap entry(const QString &id, const QString &password,
                  const QString &email = QStringLiteral("ada@example.com"))
{
    // The site name is made from the id, so the person is told about "Site a" when entry a is
    // settled.
    return PasswordEntry(id, "Site " + id, "https://" + id + ".example", email, "", "", password,
                         false, "")
        .toMap();
}

QDateTime at(int second)
{
    return QDateTime::fromSecsSinceEpoch(1'600'000'000 + second, Qt::UTC);
}

// A history of "p1@5" words: password p1, replaced at second 5.
QVariantMap history(const QStringList &changes)
{
    PasswordHistory kept;
    // "p1@50" gives password p1 and second 50. The order given is kept, so callers must list the
    // newest change first.
    for (const QString &change : changes)
        kept.append({change.section('@', 0, 0), at(change.section('@', 1).toInt())});
    return PasswordHistoryStream::toDocument(kept);
}

RemoteDocument document(const QString &path, const QVariantMap &data, int version)
{
    // The version is the whole seconds of the update time. That is what makes a write held to {2,
    // 0} match a document of version 2, and what lets describe() print it as "@2".
    return {path, data, {version, 0}};
}

// "passwords/a=p3@2": a write by its collection and id, the password it sets ("-" before a
// deletion), and what it is held to (@version, @new, or nothing); a history write lists its
// passwords, newest first, each with the other fields it kept: "passwordHistory/a=[p2(email) p1]".
QString describe(const QList<DocumentWrite> &writes)
{
    QStringList out;
    for (const DocumentWrite &write : writes) {
        const QString name = write.collectionPath.section('/', -1) + '/' + write.documentId;
        QString text = write.data ? name + '=' : '-' + name;
        if (write.data && name.startsWith("passwordHistory")) {
            // A document that can't be read as a history counts as an empty one and prints "[]",
            // so a malformed write shows as a mismatch in the comparison rather than as access to
            // an empty optional.
            QStringList changes;
            for (const PasswordChange &change :
                 PasswordHistoryStream::fromDocument(*write.data).value_or(PasswordHistory())) {
                changes << change.password +
                               (change.otherFields.isEmpty()
                                    ? QString()
                                    : '(' + change.otherFields.keys().join(',') + ')');
            }
            text += '[' + changes.join(' ') + ']';
        } else if (write.data) {
            // A document without a password field leaves nothing after the '=', as in
            // "oneTimeCodes/a=".
            text += write.data->value("password").toString();
        }
        // Kinds other than the two below get no suffix, as does a write without a condition.
        const WritePrecondition &held = write.precondition;
        if (held.kind == WritePrecondition::Kind::Missing)
            text += "@new";
        else if (held.kind == WritePrecondition::Kind::UpdatedAt)
            text += '@' + QString::number(held.updateTime.seconds);
        out << text;
    }
    return out.join(" | ");
}

using Writes = QList<DocumentWrite>;
using Current = QList<std::optional<RemoteDocument>>;
using Found = QHash<QString, std::optional<RemoteDocument>>;

} // namespace

class TestEntryConflicts : public QObject
{
    Q_OBJECT

private slots:
    void init();
    // QtTest runs init and cleanup around each row, so no test inherits the clock of the one
    // before.
    void cleanup() { Clock::setInstance(nullptr); }
    void settles_data();
    void settles();
    void asksForTheHistoryAndTheTrash();
    void keepsTheNewestOfALongHistory();
};

void TestEntryConflicts::init()
{
    auto clock = std::make_shared<ManualClock>();
    clock->setWallTime(std::chrono::seconds(at(100).toSecsSinceEpoch()));
    Clock::setInstance(clock);
}

void TestEntryConflicts::settles_data()
{
    // QFETCH is a macro and splits its arguments at commas, so a type such as the QHash in Found
    // can only be fetched through an alias.
    QTest::addColumn<Writes>("writes");
    QTest::addColumn<Current>("current");
    // Keyed by full document path, the form related() answers with.
    QTest::addColumn<Found>("found"); // the related documents
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QStringList>("told");

    const QString entries = collection("passwords");
    const QString histories = collection("passwordHistory");
    const QString trash = collection("trash");
    // held(1) against a stored version 2 is a conflict; held(3) against version 3 is not.
    const auto held = [](int version) { return WritePrecondition::updatedAt({version, 0}); };
    // The trash copy is the whole entry plus the time of removal, so it carries the password this
    // device knew, p1.
    QVariantMap removed = entry("a", "p1");
    removed.insert(TrashStream::RemovedAtField, QVariant::fromValue(timestampOf(at(90))));

    // The write was held to version 1 but version 2 is stored, so it goes again held to 2. The
    // history names the email beside p2 because that field differs from ours as well.
    QTest::newRow("an edit over another device's change: ours sent, theirs in the history")
        << Writes{{entries, "a", entry("a", "p3"), held(1)}}
        << Current{document(entries + "/a", entry("a", "p2", "bob@example.com"), 2)} << Found{}
        << "passwords/a=p3@2 | passwordHistory/a=[p2(email)]" << QStringList{"Site a"};
    // Only the update time differs, so the write is held to the new version and no history write
    // is added.
    QTest::newRow("another version the same as ours but for its time: nothing to tell")
        << Writes{{entries, "a", entry("a", "p3"), held(1)}}
        << Current{document(entries + "/a", entry("a", "p3"), 2)} << Found{} << "passwords/a=p3@2"
        << QStringList{};
    // Current lines up with the writes by position, hence the nullopt for the history write. The
    // result has one history write, not two, ordered by time: p2 replaced now (100), p1 at 50, p0
    // at 10.
    QTest::newRow("the batch's history and the service's merged, newest first")
        << Writes{{entries, "a", entry("a", "p3"), held(1)}, {histories, "a", history({"p1@50"})}}
        << Current{document(entries + "/a", entry("a", "p2"), 2), std::nullopt}
        << Found{{histories + "/a", document(histories + "/a", history({"p0@10"}), 2)}}
        << "passwords/a=p3@2 | passwordHistory/a=[p2 p1 p0]" << QStringList{"Site a"};
    QTest::newRow("an edit after our own earlier write, whose answer was lost")
        << Writes{{entries, "a", entry("a", "p3"), WritePrecondition::afterOwnWrite()}}
        << Current{document(entries + "/a", entry("a", "p2"), 2)} << Found{}
        << "passwords/a=p3@2 | passwordHistory/a=[p2]" << QStringList{"Site a"};
    // With no stored entry to hold to, the write must create it (@new). The trash copy is deleted
    // in the same batch, or the entry would be in both places.
    QTest::newRow("an edit of an entry removed elsewhere: back, and out of the trash")
        << Writes{{entries, "a", entry("a", "p3"), held(1)}} << Current{std::nullopt}
        << Found{{trash + "/a", document(trash + "/a", removed, 2)}}
        << "passwords/a=p3@new | -trash/a" << QStringList{};
    // The copy put in the trash is swapped for the stored p2, and the password this device meant
    // to remove, p1, goes to the history. The deletion is then held to version 2.
    QTest::newRow("a move to the trash of a changed entry moves the newer version")
        << Writes{{trash, "a", removed}, {entries, "a", std::nullopt, held(1)}}
        << Current{std::nullopt, document(entries + "/a", entry("a", "p2"), 2)} << Found{}
        << "trash/a=p2 | -passwords/a@2 | passwordHistory/a=[p1]" << QStringList{};
    // The deletion has nothing left to delete and is dropped; the trash copy still goes out.
    QTest::newRow("a move to the trash of an entry gone already")
        << Writes{{trash, "a", removed}, {entries, "a", std::nullopt, held(1)}}
        << Current{std::nullopt, std::nullopt} << Found{} << "trash/a=p1" << QStringList{};
    // Only a is in conflict. b keeps its version 3, the one-time code keeps its place, and the
    // added history write comes last.
    QTest::newRow("writes whose versions hold, and the texts beside, go as they were")
        << Writes{{entries, "a", entry("a", "p3"), held(1)},
                  {entries, "b", entry("b", "q"), held(3)},
                  {collection("oneTimeCodes"), "a", QVariantMap{{"uri", "otpauth://x"}}}}
        << Current{document(entries + "/a", entry("a", "p2"), 2),
                   document(entries + "/b", entry("b", "q0"), 3), std::nullopt}
        << Found{}
        << "passwords/a=p3@2 | passwords/b=q@3 | oneTimeCodes/a= | passwordHistory/a=[p2]"
        << QStringList{"Site a"};
}

void TestEntryConflicts::settles()
{
    QFETCH(Writes, writes);
    QFETCH(Current, current);
    QFETCH(Found, found);
    QFETCH(QString, sent);
    QFETCH(QStringList, told);

    EntryConflicts conflicts;
    QSignalSpy keptBoth(&conflicts, &EntryConflicts::keptBoth);
    // The result is optional, so it is checked before it is dereferenced below.
    const std::optional<Writes> instead = conflicts.resolve(writes, current, found);
    QVERIFY(instead);
    QCOMPARE(describe(*instead), sent);
    QStringList names;
    for (const QList<QVariant> &signal : keptBoth)
        names << signal.at(0).toString();
    QCOMPARE(names, told);
    // Theirs was replaced now, by the clock everything reads.
    for (const DocumentWrite &write : *instead) {
        // Limited to rows that tell the person, where the newest change is the other version just
        // replaced. The move to the trash writes a history as well but tells nobody, so its time
        // is not compared.
        if (write.data && write.collectionPath.endsWith("passwordHistory") && !told.isEmpty())
            QCOMPARE(PasswordHistoryStream::fromDocument(*write.data)->first().replacedAt, at(100));
    }
}

void TestEntryConflicts::asksForTheHistoryAndTheTrash()
{
    const EntryConflicts conflicts;
    const QStringList related =
        conflicts.related({{collection("passwords"), "a", entry("a", "p")},
                           {collection("oneTimeCodes"), "a", QVariantMap{{"uri", "otpauth://x"}}}});
    // Just the entry write asks for anything; the one-time code beside it adds no path.
    QCOMPARE(related, (QStringList{"users/u/passwordHistory/a", "users/u/trash/a"}));
}

void TestEntryConflicts::keepsTheNewestOfALongHistory()
{
    QStringList full;
    // Newest first: old0 at second 50, old1 at 49 and so on, each earlier than the clock's 100.
    for (int i = 0; i < PasswordHistoryStream::MaxKept; ++i)
        full << QStringLiteral("old%1@%2").arg(i).arg(50 - i);
    const QString entries = collection("passwords");
    const QString path = collection("passwordHistory") + "/a";
    EntryConflicts conflicts;
    const std::optional<Writes> instead =
        conflicts.resolve({{entries, "a", entry("a", "p3"), WritePrecondition::updatedAt({1, 0})}},
                          {document(entries + "/a", entry("a", "p2"), 2)},
                          {{path, document(path, history(full), 2)}});
    // The size is checked first because at(1) below relies on the history write following the
    // entry's.
    QVERIFY(instead && instead->size() == 2);
    const PasswordHistory kept = *PasswordHistoryStream::fromDocument(*instead->at(1).data);
    QCOMPARE(kept.size(), PasswordHistoryStream::MaxKept);
    QCOMPARE(kept.first().password, QStringLiteral("p2"));
    // p2 takes the first place and pushes one out. The literal fits a MaxKept of 20: old0 to old19
    // go in, and p2 with old0 to old18 come out. Changing the limit means changing this name.
    QCOMPARE(kept.last().password, QStringLiteral("old18")); // the oldest went
}

QTEST_GUILESS_MAIN(TestEntryConflicts)
#include "test_entry_conflicts.moc"

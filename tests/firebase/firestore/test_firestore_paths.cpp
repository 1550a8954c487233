// Which document ids and collection paths the client refuses before anything is sent, and why:
// the service's own rules for ids, counted in UTF-8 bytes.

#include "firebase/firestore/firestore_paths.h"

#include <QTest>

// Table-driven checks of two functions that judge a string without contacting the service. Each
// `_data` slot fills a table of inputs and expected messages, and Qt Test runs the slot of the
// same name without that suffix once per row. The path table expects the id messages again,
// prefixed with the segment at fault, so a reworded id message has to change in both tables.
class TestFirestorePaths : public QObject
{
    Q_OBJECT

private slots:
    void idProblem_data();
    void idProblem();
    void collectionPathProblem_data();
    void collectionPathProblem();
};

void TestFirestorePaths::idProblem_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("problem"); // empty: the id is taken

    const QString euro(QChar(0x20AC)); // three bytes in UTF-8
    QTest::newRow("empty") << ""
                           << "it is empty";
    QTest::newRow("a slash") << "a/b"
                             << "it contains \"/\"";
    QTest::newRow("dot") << "."
                         << "\".\" and \"..\" are reserved";
    QTest::newRow("dot dot") << ".."
                             << "\".\" and \"..\" are reserved";
    QTest::newRow("reserved") << "__id__"
                              << "ids of the form __…__ are reserved";
    // The shortest reserved id: two underscores open it, two close it, nothing between.
    QTest::newRow("reserved, empty inside") << "____"
                                            << "ids of the form __…__ are reserved";
    QTest::newRow("1501 bytes") << QString(1501, 'a') << "it is longer than 1500 bytes";
    // 1499 + 3 = 1502 bytes in only 1500 characters: a limit counted with QString::size() would
    // let this through.
    QTest::newRow("1500 characters, 1502 bytes")
        << QString(1499, 'a') + euro << "it is longer than 1500 bytes";
    QTest::newRow("1500 bytes") << QString(1500, 'a') << "";
    // 1497 + 3 = 1500 bytes: the limit itself is still allowed.
    QTest::newRow("1500 bytes with a three-byte character") << QString(1497, 'a') + euro << "";
    QTest::newRow("a millisecond id") << "1700000000001"
                                      << "";
    QTest::newRow("dots inside") << "a..b"
                                 << "";
    QTest::newRow("three dots") << "..."
                                << "";
    QTest::newRow("underscores at one end") << "__id"
                                            << "";
    // Starts and ends with "__", but with the same two characters, so a prefix and suffix test
    // without a length check would wrongly refuse it.
    QTest::newRow("just two underscores") << "__"
                                          << "";
    QTest::newRow("blanks and emoji") << " 🔑 key "
                                      << "";
}

void TestFirestorePaths::idProblem()
{
    QFETCH(QString, id);
    QFETCH(QString, problem);
    // No problem becomes an empty string, which is what the accepted rows hold.
    QCOMPARE(FirestorePaths::idProblem(id).value_or(QString()), problem);
}

void TestFirestorePaths::collectionPathProblem_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("problem");

    QTest::newRow("a top collection") << "users"
                                      << "";
    QTest::newRow("an account's entries") << "users/abc/passwords"
                                          << "";
    // Two segments, an even number, name a document.
    QTest::newRow("a document's path") << "users/abc"
                                       << "a collection path has an odd number of segments";
    // Splits into "users", "" and "passwords": three segments, so the count passes and the empty
    // one is reported.
    QTest::newRow("an empty segment") << "users//passwords"
                                      << "segment \"\": it is empty";
    QTest::newRow("a reserved segment") << "users/__x__/passwords"
                                        << "segment \"__x__\": ids of the form __…__ are reserved";
    // The leading slash counts as an empty first segment, making three; if it were trimmed, two
    // would remain and the message would be about the count.
    QTest::newRow("a leading slash") << "/users/abc"
                                     << "segment \"\": it is empty";
}

void TestFirestorePaths::collectionPathProblem()
{
    QFETCH(QString, path);
    QFETCH(QString, problem);
    QCOMPARE(FirestorePaths::collectionPathProblem(path).value_or(QString()), problem);
}

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestFirestorePaths)
#include "test_firestore_paths.moc"

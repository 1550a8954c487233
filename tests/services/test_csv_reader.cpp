// The CSV reader: RFC 4180 as exporters write it (byte order mark, CRLF, quoted commas, quotes
// and line breaks), the line each row starts on, and a message naming the line for every
// input it cannot read.

#include "services/csv_reader.h"

#include <QTest>

using Rows = QList<QStringList>;

namespace {

Rows cellsOf(const QList<Csv::Row> &rows)
{
    Rows cells;
    for (const Csv::Row &row : rows)
        cells.append(row.cells);
    return cells;
}

QList<int> linesOf(const QList<Csv::Row> &rows)
{
    QList<int> lines;
    for (const Csv::Row &row : rows)
        lines.append(row.line);
    return lines;
}

} // namespace

// Qt Test runs a slot once per row of the slot that shares its name plus `_data`. QFETCH looks a
// column up by name and type, so both must agree with the addColumn calls.
class TestCsvReader : public QObject
{
    Q_OBJECT

private slots:
    void readsRows_data();
    void readsRows();
    void refusesWithTheLine_data();
    void refusesWithTheLine();
    void writtenLinesReadBack_data();
    void writtenLinesReadBack();
};

void TestCsvReader::readsRows_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<QList<int>>("lines");

    QTest::newRow("plain LF") << QByteArray("a,b\n1,2\n") << Rows{{"a", "b"}, {"1", "2"}}
                              << QList<int>{1, 2};
    QTest::newRow("no final line end")
        << QByteArray("a,b\n1,2") << Rows{{"a", "b"}, {"1", "2"}} << QList<int>{1, 2};
    // The mark sits in the same literal as `name` because `n` is no hex digit. A `\x` escape takes
    // in as many hex digits as follow, so a first cell starting with a to f would need a split
    // literal.
    QTest::newRow("CRLF and a byte order mark")
        << QByteArray("\xEF\xBB\xBFname,url\r\nx,y\r\n") << Rows{{"name", "url"}, {"x", "y"}}
        << QList<int>{1, 2};
    QTest::newRow("lone CR line ends")
        << QByteArray("a\rb\r") << Rows{{"a"}, {"b"}} << QList<int>{1, 2};
    QTest::newRow("quoted comma and doubled quote") << QByteArray("\"a,b\",\"say \"\"hi\"\"\"\n")
                                                    << Rows{{"a,b", "say \"hi\""}} << QList<int>{1};
    QTest::newRow("quoted line breaks keep their kind, lines count on")
        << QByteArray("h\r\n\"one\r\ntwo\",x\r\n\"3\n4\"\r\nlast\r\n")
        << Rows{{"h"}, {"one\r\ntwo", "x"}, {"3\n4"}, {"last"}} << QList<int>{1, 2, 4, 6};
    QTest::newRow("blank lines are no rows")
        << QByteArray("a\n\n\r\nb\n") << Rows{{"a"}, {"b"}} << QList<int>{1, 4};
    // A pair of quotes alone on a line is one empty cell and hence a row, unlike the blank line in
    // the row above.
    QTest::newRow("empty cells and a row of them")
        << QByteArray("a,,c\n,\n\"\"\n") << Rows{{"a", "", "c"}, {"", ""}, {""}}
        << QList<int>{1, 2, 3};
    QTest::newRow("a quote inside an unquoted cell is text")
        << QByteArray("5\" disk,x\n") << Rows{{"5\" disk", "x"}} << QList<int>{1};
    QTest::newRow("blanks kept, emoji and right-to-left text")
        << QByteArray(" a , \xF0\x9F\x94\x91 ,\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D\n")
        << Rows{{" a ", " \U0001F511 ", QString::fromUtf8("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D")}}
        << QList<int>{1};
    QTest::newRow("only the file's byte order mark goes; a cell may begin with U+FEFF")
        << QByteArray("\xEF\xBB\xBFname\n\xEF\xBB\xBF\xEF\xBB\xBFx,\"\xEF\xBB\xBFy\"\n")
        << Rows{{"name"}, {QStringLiteral("\uFEFF\uFEFFx"), QStringLiteral("\uFEFFy")}}
        << QList<int>{1, 2};
}

void TestCsvReader::readsRows()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Rows, rows);
    QFETCH(QList<int>, lines);

    auto read = Csv::read(bytes);
    // The message is printed before std::get runs, which would throw on a failure and hide the
    // reason.
    if (const Csv::Failure *f = std::get_if<Csv::Failure>(&read))
        QFAIL(qPrintable(f->message));
    QCOMPARE(cellsOf(std::get<QList<Csv::Row>>(read)), rows);
    QCOMPARE(linesOf(std::get<QList<Csv::Row>>(read)), lines);
}

void TestCsvReader::refusesWithTheLine_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    QTest::newRow("empty") << QByteArray() << "Line 1: the file is empty";
    QTest::newRow("only blanks and a byte order mark")
        << QByteArray("\xEF\xBB\xBF \r\n\n") << "Line 1: the file is empty";
    // The length is given because the literal holds NUL bytes, where QByteArray would otherwise
    // stop: two for the mark and eight for four letters make 10.
    QTest::newRow("UTF-16 with its byte order mark")
        << QByteArray("\xFF\xFEn\0a\0m\0e\0", 10)
        << "Line 1: the file is UTF-16 text; save it as UTF-8 and import it again";
    QTest::newRow("UTF-16 without one")
        << QByteArray("n\0a\0m\0e\0", 8)
        << "Line 1: the file holds binary data, not text (UTF-8 expected)";
    // 0x89 is no valid UTF-8 either, yet the binary message is expected, so that finding has to
    // win over the encoding one.
    QTest::newRow("binary on line 2")
        << QByteArray("a,b\n\x89PNG\0\x01\x02", 11)
        << "Line 2: the file holds binary data, not text (UTF-8 expected)";
    QTest::newRow("Latin-1 byte on line 3")
        << QByteArray("a\nb\ncaf\xE9\n") << "Line 3: the text is not valid UTF-8";
    // C0 AF spells `/` in two bytes where one is enough, and strict UTF-8 forbids that. The next
    // rows hold the bytes for U+D800 and three bytes of a four-byte character.
    QTest::newRow("overlong form")
        << QByteArray("\xC0\xAF") << "Line 1: the text is not valid UTF-8";
    QTest::newRow("encoded surrogate")
        << QByteArray("ok\n\xED\xA0\x80") << "Line 2: the text is not valid UTF-8";
    QTest::newRow("cut short at the end")
        << QByteArray("ok\n\xF0\x9F\x94") << "Line 2: the text is not valid UTF-8";
    // The open quote swallows the rest of the input, so the fault shows at the end, on a later
    // line than the one to name.
    QTest::newRow("quote never closed, named where it opened")
        << QByteArray("h\nx,\"open\nmore\nstill\n")
        << "Line 2: a quoted cell opened on this line is never closed";
    QTest::newRow("text after a closing quote")
        << QByteArray("h\n\"a\"b,c\n")
        << "Line 2: text after the closing quote of a cell; a quote inside a cell is written "
           "twice";
}

void TestCsvReader::refusesWithTheLine()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);

    auto read = Csv::read(bytes);
    QVERIFY(std::holds_alternative<Csv::Failure>(read));
    QCOMPARE(std::get<Csv::Failure>(read).message, message);
}

void TestCsvReader::writtenLinesReadBack_data()
{
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<QString>("line");

    QTest::newRow("plain") << QStringList{"a", "b"} << "a,b\r\n";
    // A comma, a quote, a line feed, a leading blank and a lone CR are the five reasons for
    // quoting checked here.
    QTest::newRow("needs quotes") << QStringList{"a,b", "say \"hi\"", "x\ny", " pad", "\r"}
                                  << "\"a,b\",\"say \"\"hi\"\"\",\"x\ny\",\" pad\",\"\r\"\r\n";
    QTest::newRow("empty cells") << QStringList{"", "", ""} << ",,\r\n";
    QTest::newRow("a cell that begins with U+FEFF")
        << QStringList{QStringLiteral("\uFEFF\uFEFFpw"), QStringLiteral("\uFEFF")}
        << QStringLiteral("\uFEFF\uFEFFpw,\uFEFF\r\n");
}

void TestCsvReader::writtenLinesReadBack()
{
    QFETCH(QStringList, cells);
    QFETCH(QString, line);

    QCOMPARE(Csv::line(cells), line);
    // This goes through parse, which takes decoded text and keeps a leading U+FEFF. Csv::read
    // drops one from the bytes, so a first cell starting with it would come back changed.
    auto read = Csv::parse(line);
    QVERIFY(std::holds_alternative<QList<Csv::Row>>(read));
    // One row is expected: breaks inside cells do not split it, and the closing CRLF adds no empty
    // row.
    QCOMPARE(cellsOf(std::get<QList<Csv::Row>>(read)), Rows{cells});
}

QTEST_GUILESS_MAIN(TestCsvReader)
#include "test_csv_reader.moc"

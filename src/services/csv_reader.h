#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

// Comma-separated values as RFC 4180 has them, as the password managers and browsers write
// them: UTF-8 with or without a byte order mark, CRLF or LF line ends, quoted cells holding
// commas, doubled quotes and line breaks.
namespace Csv {

struct Row
{
    int line = 0; // where the row starts, counted from 1
    QStringList cells;

    bool operator==(const Row &) const = default;
};

// Why a whole file cannot be read, at the line where it shows.
struct Failure
{
    int line = 0;
    QString message; // names the line: "Line 4: ..."

    bool operator==(const Failure &) const = default;
};

// The file's UTF-8 text without its byte order mark, or why it is not such text: empty,
// UTF-16, binary data (a NUL byte), or a byte that is no UTF-8.
std::variant<QByteArrayView, Failure> utf8Text(QByteArrayView bytes);

// The rows of UTF-8 text (from utf8Text), one at a time, blank lines left out: a file of
// millions of rows never has them all in memory, and its reader can be stopped between rows.
// A quote opened and never closed, or text after a closing quote, fails the whole file: the
// cells after it cannot be told apart.
class Reader
{
public:
    // `text` must stay until the reader is done.
    explicit Reader(QByteArrayView text) : m_text(text) {}

    // The next row into `row`; false at the end, or at a failure (failure() then says which).
    bool next(Row &row);
    const std::optional<Failure> &failure() const { return m_failure; }
    // Bytes of the text read so far.
    qsizetype position() const { return m_at; }

private:
    std::optional<QString> quotedCell();
    void stepOverLineEnd();

    QByteArrayView m_text;
    qsizetype m_at = 0;
    int m_line = 1;
    std::optional<Failure> m_failure;
};

// Every row of `text` at once (Reader's rules).
std::variant<QList<Row>, Failure> parse(const QString &text);

// utf8Text() then every row at once.
std::variant<QList<Row>, Failure> read(QByteArrayView bytes);

// One line of cells, each quoted when it holds a comma, a quote or a line break, or has
// blanks at either end; lines end with CRLF.
QString line(const QStringList &cells);

// The line (from 1) on which the byte at `offset` stands.
int lineAt(QByteArrayView bytes, qsizetype offset);

} // namespace Csv

#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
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

// Text decoded from UTF-8 (a byte order mark dropped), or why it is not such text: empty,
// UTF-16, binary data (a NUL byte), or a byte that is no UTF-8.
std::variant<QString, Failure> decode(QByteArrayView bytes);

// Every row of `text`, blank lines left out. A quote opened and never closed, or text after a
// closing quote, fails the whole file: the cells after it cannot be told apart.
std::variant<QList<Row>, Failure> parse(const QString &text);

// decode() then parse().
std::variant<QList<Row>, Failure> read(QByteArrayView bytes);

// One line of cells, each quoted when it holds a comma, a quote or a line break, or has
// blanks at either end; lines end with CRLF.
QString line(const QStringList &cells);

// The line (from 1) on which the byte at `offset` stands.
int lineAt(QByteArrayView bytes, qsizetype offset);

} // namespace Csv

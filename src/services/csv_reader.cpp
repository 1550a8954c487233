#include "services/csv_reader.h"

#include <algorithm>
#include <optional>

namespace Csv {
namespace {

Failure failure(int line, const QString &what)
{
    return {line, QStringLiteral("Line %1: %2").arg(line).arg(what)};
}

// The offset of the first byte that does not begin a well-formed UTF-8 sequence (overlong
// forms, surrogates and code points past U+10FFFF included), if any.
std::optional<qsizetype> firstInvalidUtf8(QByteArrayView bytes)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const unsigned char lead = data[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        unsigned char low = 0x80, high = 0xBF; // the range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return i;
        }
        if (i + length > size || data[i + 1] < low || data[i + 1] > high)
            return i;
        for (int k = 2; k < length; ++k) {
            if ((data[i + k] & 0xC0) != 0x80)
                return i;
        }
        i += length;
    }
    return std::nullopt;
}

} // namespace

int lineAt(QByteArrayView bytes, qsizetype offset)
{
    return 1 + int(std::count(bytes.begin(), bytes.begin() + offset, '\n'));
}

std::variant<QString, Failure> decode(QByteArrayView bytes)
{
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
        return failure(1, QStringLiteral("the file is UTF-16 text; save it as UTF-8 and import "
                                         "it again"));
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    if (bytes.trimmed().isEmpty())
        return failure(1, QStringLiteral("the file is empty"));
    if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0) {
        // UTF-16 without a byte order mark has a NUL beside every ASCII character.
        return failure(lineAt(bytes, nul),
                       QStringLiteral("the file holds binary data, not text (UTF-8 expected)"));
    }
    if (const auto bad = firstInvalidUtf8(bytes))
        return failure(lineAt(bytes, *bad), QStringLiteral("the text is not valid UTF-8"));
    return QString::fromUtf8(bytes);
}

std::variant<QList<Row>, Failure> parse(const QString &text)
{
    QList<Row> rows;
    Row row;
    QString cell;
    int line = 1;
    row.line = 1;
    bool quoted = false; // the row has a quoted cell: even an empty one makes it no blank line
    const qsizetype size = text.size();
    qsizetype i = 0;

    auto endCell = [&] { row.cells.append(std::exchange(cell, QString())); };
    auto endRow = [&] {
        endCell();
        // A blank line is no row; a row of empty cells (",") still is one.
        if (row.cells.size() > 1 || !row.cells.first().isEmpty() || quoted)
            rows.append(std::move(row));
        row = Row{};
        quoted = false;
    };
    // Steps over one line end at i (CRLF, LF or a lone CR); false when there is none.
    auto lineEnd = [&] {
        if (text[i] == u'\r') {
            i += (i + 1 < size && text[i + 1] == u'\n') ? 2 : 1;
        } else if (text[i] == u'\n') {
            ++i;
        } else {
            return false;
        }
        ++line;
        return true;
    };

    while (i < size) {
        if (cell.isEmpty() && text[i] == u'"') {
            const int opened = line;
            quoted = true;
            ++i;
            for (;;) {
                if (i >= size) {
                    return failure(opened, QStringLiteral("a quoted cell opened on this line is "
                                                          "never closed"));
                }
                if (text[i] == u'"') {
                    if (i + 1 < size && text[i + 1] == u'"') {
                        cell.append(u'"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                if (text[i] == u'\r' || text[i] == u'\n') {
                    // Kept as written, CRLF as CRLF: the notes come back unchanged.
                    const qsizetype start = i;
                    lineEnd();
                    cell.append(QStringView(text).sliced(start, i - start));
                    continue;
                }
                cell.append(text[i++]);
            }
            if (i < size && text[i] != u',' && text[i] != u'\r' && text[i] != u'\n') {
                return failure(line, QStringLiteral("text after the closing quote of a cell; a "
                                                    "quote inside a cell is written twice"));
            }
            continue;
        }
        if (text[i] == u',') {
            endCell();
            ++i;
            continue;
        }
        if (lineEnd()) {
            endRow();
            row.line = line;
            continue;
        }
        cell.append(text[i++]);
    }
    if (!row.cells.isEmpty() || !cell.isEmpty() || quoted)
        endRow();
    return rows;
}

std::variant<QList<Row>, Failure> read(QByteArrayView bytes)
{
    auto text = decode(bytes);
    if (const Failure *f = std::get_if<Failure>(&text))
        return *f;
    return parse(std::get<QString>(text));
}

QString line(const QStringList &cells)
{
    // One buffer of the most the line can take (every cell quoted, each quote doubled): a line
    // grown piece by piece, or a cell copied to be escaped, would leave copies of a password in
    // the memory freed on the way.
    qsizetype most = 2;
    for (const QString &cell : cells)
        most += 2 * cell.size() + 3;
    QString out;
    out.reserve(most);
    for (qsizetype k = 0; k < cells.size(); ++k) {
        if (k > 0)
            out.append(u',');
        const QString &cell = cells[k];
        const bool quote = cell.contains(u',') || cell.contains(u'"') || cell.contains(u'\n') ||
                           cell.contains(u'\r') ||
                           (!cell.isEmpty() && (cell.front().isSpace() || cell.back().isSpace()));
        if (!quote) {
            out.append(cell);
            continue;
        }
        out.append(u'"');
        for (const QChar c : cell) {
            if (c == u'"')
                out.append(u'"');
            out.append(c);
        }
        out.append(u'"');
    }
    out.append(QStringLiteral("\r\n"));
    return out;
}

} // namespace Csv

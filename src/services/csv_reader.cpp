#include "services/csv_reader.h"

#include "core/wipe.h"

#include <QStringDecoder>
#include <algorithm>
#include <optional>

namespace Csv {
namespace {

Failure failureAt(int line, const QString &what)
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

// A cell's text. QString::fromUtf8 would drop a U+FEFF at the cell's start as if it were a
// byte order mark; inside the file it is part of the cell (a password may begin with it).
QString cellText(QByteArrayView utf8)
{
    QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom |
                                                      QStringConverter::Flag::Stateless);
    return decode(utf8);
}

} // namespace

int lineAt(QByteArrayView bytes, qsizetype offset)
{
    return 1 + int(std::count(bytes.begin(), bytes.begin() + offset, '\n'));
}

std::variant<QByteArrayView, Failure> utf8Text(QByteArrayView bytes)
{
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
        return failureAt(1, QStringLiteral("the file is UTF-16 text; save it as UTF-8 and import "
                                           "it again"));
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    if (bytes.trimmed().isEmpty())
        return failureAt(1, QStringLiteral("the file is empty"));
    if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0) {
        // UTF-16 without a byte order mark has a NUL beside every ASCII character.
        return failureAt(lineAt(bytes, nul),
                         QStringLiteral("the file holds binary data, not text (UTF-8 expected)"));
    }
    if (const auto bad = firstInvalidUtf8(bytes))
        return failureAt(lineAt(bytes, *bad), QStringLiteral("the text is not valid UTF-8"));
    return bytes;
}

// Steps over one line end at the reader's place (CRLF, LF or a lone CR), if there is one.
void Reader::stepOverLineEnd()
{
    if (m_at >= m_text.size())
        return;
    if (m_text[m_at] == '\r')
        m_at += (m_at + 1 < m_text.size() && m_text[m_at + 1] == '\n') ? 2 : 1;
    else if (m_text[m_at] == '\n')
        ++m_at;
    else
        return;
    ++m_line;
}

// The quoted cell that starts at the reader's place, which is left after its closing quote.
std::optional<QString> Reader::quotedCell()
{
    const int opened = m_line;
    const qsizetype start = ++m_at;
    qsizetype doubled = 0;
    for (;;) {
        if (m_at >= m_text.size()) {
            m_failure = failureAt(
                opened, QStringLiteral("a quoted cell opened on this line is never closed"));
            return std::nullopt;
        }
        const char c = m_text[m_at];
        if (c == '"') {
            if (m_at + 1 < m_text.size() && m_text[m_at + 1] == '"') {
                m_at += 2;
                ++doubled;
                continue;
            }
            break;
        }
        if (c == '\r' || c == '\n') {
            // Kept as written, CRLF as CRLF: the notes come back unchanged.
            stepOverLineEnd();
            continue;
        }
        ++m_at;
    }
    const QByteArrayView raw = m_text.sliced(start, m_at - start);
    ++m_at;
    if (doubled == 0)
        return cellText(raw);
    // One buffer of the cell's size: a password is not left behind in buffers outgrown.
    QByteArray unquoted;
    unquoted.reserve(raw.size() - doubled);
    for (qsizetype k = 0; k < raw.size(); ++k) {
        unquoted.append(raw[k]);
        if (raw[k] == '"')
            ++k;
    }
    QString cell = cellText(unquoted);
    Memory::wipe(unquoted);
    return cell;
}

bool Reader::next(Row &row)
{
    auto endsCell = [this] {
        return m_at >= m_text.size() || m_text[m_at] == ',' || m_text[m_at] == '\r' ||
               m_text[m_at] == '\n';
    };
    while (!m_failure && m_at < m_text.size()) {
        row = Row{m_line, {}};
        bool quoted = false; // a quoted cell, even an empty one, makes the line no blank line
        for (;;) {
            if (m_text[m_at] == '"') {
                quoted = true;
                std::optional<QString> cell = quotedCell();
                if (!cell)
                    return false;
                row.cells.append(std::move(*cell));
                if (!endsCell()) {
                    m_failure = failureAt(m_line, QStringLiteral("text after the closing quote of "
                                                                 "a cell; a quote inside a cell is "
                                                                 "written twice"));
                    return false;
                }
            } else {
                const qsizetype start = m_at;
                while (!endsCell())
                    ++m_at;
                row.cells.append(cellText(m_text.sliced(start, m_at - start)));
            }
            if (m_at >= m_text.size() || m_text[m_at] != ',')
                break;
            // A comma as the text's last byte still begins an empty cell.
            if (++m_at == m_text.size()) {
                row.cells.append(QString());
                break;
            }
        }
        stepOverLineEnd();
        // A blank line is no row; a row of empty cells (",") still is one.
        if (row.cells.size() > 1 || !row.cells.first().isEmpty() || quoted)
            return true;
    }
    return false;
}

namespace {

std::variant<QList<Row>, Failure> allRows(QByteArrayView text)
{
    QList<Row> rows;
    Reader reader(text);
    Row row;
    while (reader.next(row))
        rows.append(std::move(row));
    if (reader.failure())
        return *reader.failure();
    return rows;
}

} // namespace

std::variant<QList<Row>, Failure> parse(const QString &text)
{
    return allRows(text.toUtf8());
}

std::variant<QList<Row>, Failure> read(QByteArrayView bytes)
{
    auto text = utf8Text(bytes);
    if (const Failure *f = std::get_if<Failure>(&text))
        return *f;
    return allRows(std::get<QByteArrayView>(text));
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

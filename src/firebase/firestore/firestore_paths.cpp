/*
 * Converts between relative paths and full wire names, checks ids and collection paths, and orders
 * texts by their UTF-8 bytes. The checks return a reason, or nullopt when there is nothing to
 * object to. The comparison alternates two helpers: one skips the common prefix, the other decodes
 * the code points where the texts part.
 */
#include "firebase/firestore/firestore_paths.h"

#include <QRegularExpression>
#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// The code point starting at unit `i` as toUtf8() encodes it, and its length in units.
std::pair<char32_t, qsizetype> codePointAt(QStringView text, qsizetype i)
{
    const QChar unit = text[i];
    // The pair D83D DE00 gives {U+1F600, 2}; a high surrogate at the very end has no partner and
    // takes the line below.
    if (unit.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        return {QChar::surrogateToUcs4(unit, text[i + 1]), 2};
    return {unit.isSurrogate() ? U'?' : char32_t(unit.unicode()), 1};
}

// Where `a` and `b` first differ at or after `at`; four units at a time, as paths share long
// prefixes.
qsizetype mismatchAt(QStringView a, QStringView b, qsizetype at)
{
    const qsizetype size = std::min(a.size(), b.size());
    for (; at + 4 <= size; at += 4) {
        // Copied with memcpy because a view may start at an address not aligned for a quint64.
        quint64 unitsA, unitsB;
        std::memcpy(&unitsA, a.utf16() + at, sizeof unitsA);
        std::memcpy(&unitsB, b.utf16() + at, sizeof unitsB);
        if (unitsA != unitsB)
            break;
    }
    // Finds the exact unit within the block that differed, or goes through the last units, too few
    // for a block.
    while (at < size && a[at] == b[at])
        ++at;
    return at;
}

} // namespace

QString DatabaseId::name() const
{
    return QStringLiteral("projects/%1/databases/%2").arg(projectId, database);
}

QString DatabaseId::documentsRoot() const
{
    return name() + QStringLiteral("/documents");
}

QString DatabaseId::documentName(const QString &relativePath) const
{
    return relativePath.isEmpty() ? documentsRoot()
                                  : documentsRoot() + QLatin1Char('/') + relativePath;
}

QString DatabaseId::relativePath(const QString &name) const
{
    // The slash belongs to the prefix, so a sibling such as "…/documentsX/a" does not match.
    const QString prefix = documentsRoot() + QLatin1Char('/');
    return name.startsWith(prefix) ? name.mid(prefix.size()) : QString();
}

namespace FirestorePaths {

std::optional<QString> idProblem(const QString &id)
{
    static const QRegularExpression reserved(QStringLiteral("^__.*__$"));
    if (id.isEmpty())
        return QStringLiteral("it is empty");
    if (id.contains(QLatin1Char('/')))
        return QStringLiteral("it contains \"/\"");
    if (id == QLatin1String(".") || id == QLatin1String(".."))
        return QStringLiteral("\".\" and \"..\" are reserved");
    if (reserved.match(id).hasMatch())
        return QStringLiteral("ids of the form __…__ are reserved");
    // The limit counts encoded bytes, not UTF-16 units: 600 "€" signs are 600 units but 1800
    // bytes.
    if (id.toUtf8().size() > 1500)
        return QStringLiteral("it is longer than 1500 bytes");
    return std::nullopt;
}

std::optional<QString> collectionPathProblem(const QString &path)
{
    // split() keeps empty parts: "a//b" passes the count with three segments and is then refused
    // for the empty middle one.
    const QStringList segments = path.split(QLatin1Char('/'));
    if (segments.size() % 2 == 0)
        return QStringLiteral("a collection path has an odd number of segments");
    for (const QString &segment : segments) {
        if (auto problem = idProblem(segment))
            return QStringLiteral("segment \"%1\": %2").arg(segment, *problem);
    }
    return std::nullopt;
}

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

QString lastSegment(const QString &path)
{
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole path.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

std::weak_ordering compareUtf8(QStringView a, QStringView b)
{
    qsizetype at = 0; // where a code point starts in both
    for (;;) {
        const qsizetype from = at;
        at = mismatchAt(a, b, at);
        // The texts may differ in the second unit of a pair only.
        if (at > from && a[at - 1].isHighSurrogate())
            --at;
        // One text is used up: "a" against "a/b" compares 0 with 2 and sorts first; two equal
        // texts compare 0 with 0.
        if (at == a.size() || at == b.size())
            return (a.size() - at) <=> (b.size() - at);
        const auto [codeA, lengthA] = codePointAt(a, at);
        const auto [codeB, lengthB] = codePointAt(b, at);
        if (codeA != codeB)
            return codeA <=> codeB;
        at += lengthA; // different units, same code point: lone surrogates and '?'
    }
}

} // namespace FirestorePaths

#pragma once

#include <QString>
#include <QStringView>
#include <compare>
#include <optional>

// Names of the database and its documents. The client's API takes paths relative to the
// database ("users/u/passwords", "users/u/passwords/e"); the wire takes full names.
struct DatabaseId
{
    QString projectId;
    QString database = QStringLiteral("(default)");

    // "projects/P/databases/D"
    QString name() const;
    // "projects/P/databases/D/documents", the parent of every document name.
    QString documentsRoot() const;
    QString documentName(const QString &relativePath) const;
    // The path relative to documentsRoot(); empty when `name` is not below it.
    QString relativePath(const QString &name) const;
};

namespace FirestorePaths {

// Why `id` cannot name a document or collection, if it cannot.
std::optional<QString> idProblem(const QString &id);
// Why `path` cannot name a collection (an odd number of valid ids), if it cannot.
std::optional<QString> collectionPathProblem(const QString &path);

// "a/b/c" → "a/b" and "c"; a top-level collection has an empty parent.
QString parentOf(const QString &path);
QString lastSegment(const QString &path);

// The order of the texts' UTF-8 bytes (toUtf8()), the service's order of document names,
// without encoding them. That is code point order, which UTF-16 units break: they put
// U+E000..U+FFFF after the pairs of U+10000 and above. A lone surrogate counts as the '?'
// that toUtf8(), and so a write, makes of it.
std::weak_ordering compareUtf8(QStringView a, QStringView b);

} // namespace FirestorePaths

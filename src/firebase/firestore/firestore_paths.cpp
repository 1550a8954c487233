#include "firebase/firestore/firestore_paths.h"

#include <QRegularExpression>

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
    if (id.toUtf8().size() > 1500)
        return QStringLiteral("it is longer than 1500 bytes");
    return std::nullopt;
}

std::optional<QString> collectionPathProblem(const QString &path)
{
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
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace FirestorePaths

#pragma once

#include <QString>
#include <QVariantMap>
#include <optional>

// One write of a commit: the document `documentId` of the collection at `collectionPath`
// replaced whole by `data`, or deleted when there is none.
struct DocumentWrite
{
    QString collectionPath;
    QString documentId;
    std::optional<QVariantMap> data;
};

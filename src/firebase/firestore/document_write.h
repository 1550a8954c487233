#pragma once

#include "firebase/firestore/firestore_types.h"

#include <QString>
#include <QVariantMap>
#include <optional>

// One write of a commit: the document `documentId` of the collection at `collectionPath`
// replaced whole by `data`, or deleted when there is none; only if the document is as
// `precondition` says (none by default: the write applies whatever the service holds).
struct DocumentWrite
{
    QString collectionPath;
    QString documentId;
    std::optional<QVariantMap> data;
    WritePrecondition precondition = {};
};

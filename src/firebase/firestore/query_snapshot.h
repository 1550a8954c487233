#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

// One document of a query's result.
struct DocumentSnapshot
{
    QString id;
    QString path; // relative to the database
    QVariantMap data;
    // A write of this client to the document is not yet acknowledged by the service.
    bool hasPendingWrites = false;

    bool operator==(const DocumentSnapshot &) const = default;
};

// The complete result of a collection query, ordered by document id (its UTF-8 bytes).
struct QuerySnapshot
{
    QString collectionPath;
    QList<DocumentSnapshot> documents;
    bool hasPendingWrites = false;
    // The client is not in sync with the service right now (offline or reconnecting): the
    // result is the last one it heard, with this client's writes applied.
    bool fromCache = false;

    bool operator==(const QuerySnapshot &) const = default;
};

#pragma once

#include "firebase/firestore/firestore_types.h"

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
    // The version of the document the service last sent (what an edit of it starts from, for
    // a write's precondition); none (zero) while a write of this client is laid over it.
    FirestoreTimestamp updateTime;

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

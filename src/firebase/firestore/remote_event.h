#pragma once

#include "core/error.h"
#include "firebase/firestore/firestore_value.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>

// A document as the service last sent it.
struct RemoteDocument
{
    QString path; // relative to the database
    QVariantMap data;
    FirestoreTimestamp updateTime;

    bool operator==(const RemoteDocument &) const = default;
};

// Keyed by the path's UTF-8 bytes: the service orders document names by them.
using DocumentMap = QMap<QByteArray, RemoteDocument>;

inline QByteArray documentKey(const QString &path)
{
    return path.toUtf8();
}

// The documents of one target at a consistent point of the Listen stream.
struct TargetSnapshot
{
    int targetId = 0;
    DocumentMap documents;
};

// A consistent point of the Listen stream (a global snapshot): every target that is current
// there, with all its documents.
struct RemoteEvent
{
    FirestoreTimestamp readTime;
    QList<TargetSnapshot> targets;
};

// The service refused a target.
struct TargetRejection
{
    int targetId = 0;
    Error error;
};

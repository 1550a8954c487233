#pragma once

#include "core/error.h"
#include "firebase/firestore/firestore_paths.h"
#include "firebase/firestore/firestore_types.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>
#include <compare>

// A document as the service last sent it.
struct RemoteDocument
{
    QString path; // relative to the database
    QVariantMap data;
    FirestoreTimestamp updateTime;

    bool operator==(const RemoteDocument &) const = default;
};

// A document's path as a key, ordered as the service orders document names (by their UTF-8
// bytes). It shares its text with the document's path rather than holding a second copy.
struct DocumentKey
{
    QString path;

    friend std::weak_ordering operator<=>(const DocumentKey &a, const DocumentKey &b)
    {
        return FirestorePaths::compareUtf8(a.path, b.path);
    }
    friend bool operator==(const DocumentKey &a, const DocumentKey &b)
    {
        return std::is_eq(a <=> b);
    }
};

using DocumentMap = QMap<DocumentKey, RemoteDocument>;

// Sets the document under its path. The same document again takes the text of the key already
// there (which insert() keeps), so that the two still share one copy.
inline void setDocument(DocumentMap &documents, RemoteDocument document)
{
    const DocumentKey key{document.path};
    const auto at = documents.lowerBound(key);
    if (at != documents.end() && at.key().path == document.path)
        document.path = at.key().path;
    documents.insert(at, key, document);
}

// The documents of one target at a consistent point of the Listen stream.
struct TargetSnapshot
{
    int targetId = 0;
    DocumentMap documents;
    // Resumes the target from exactly these documents; empty when the service gave none.
    QByteArray resumeToken;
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

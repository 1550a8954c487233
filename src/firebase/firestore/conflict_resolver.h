#pragma once

#include "firebase/firestore/document_write.h"
#include "firebase/firestore/remote_event.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <optional>

// Settles a batch the service refused because a document was not as one of its writes expected
// (and that was not a batch already applied, sent again after its answer was lost).
class ConflictResolver
{
public:
    virtual ~ConflictResolver() = default;
    // Further documents (paths relative to the database) to look up with the batch's own.
    virtual QStringList related(const QList<DocumentWrite> &writes) const
    {
        Q_UNUSED(writes);
        return {};
    }
    // The batch's writes and, for each in order, the document as the service holds it now (none
    // where there is none), and every document looked up by path, related() ones included: the
    // writes to send in its place (the batch keeps its place and its future), or none to refuse
    // it.
    virtual std::optional<QList<DocumentWrite>>
    resolve(const QList<DocumentWrite> &writes, const QList<std::optional<RemoteDocument>> &current,
            const QHash<QString, std::optional<RemoteDocument>> &found) = 0;
};

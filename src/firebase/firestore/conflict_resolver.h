#pragma once

#include "firebase/firestore/document_write.h"
#include "firebase/firestore/remote_event.h"

#include <QList>
#include <optional>

// Settles a batch the service refused because a document was not as one of its writes expected
// (and that was not a batch already applied, sent again after its answer was lost).
class ConflictResolver
{
public:
    virtual ~ConflictResolver() = default;
    // The batch's writes and, for each in order, the document as the service holds it now (none
    // where there is none): the writes to send in its place (the batch keeps its place and its
    // future), or none to refuse it.
    virtual std::optional<QList<DocumentWrite>>
    resolve(const QList<DocumentWrite> &writes,
            const QList<std::optional<RemoteDocument>> &current) = 0;
};

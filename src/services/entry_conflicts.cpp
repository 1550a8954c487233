/*
 * Rewrites a batch of writes whose entries no longer match the service, so that it can be sent
 * again without losing either version. related() names the history and trash documents of each
 * entry in the batch, and resolve() expects their contents in `found`. resolve() first settles
 * each entry write, collecting passwords to remember, then merges the histories, and last leaves
 * out the writes that have become pointless. Positions tie a write to its document in `current`,
 * so new writes go to the end and removals wait until the final step.
 */
#include "services/entry_conflicts.h"

#include "core/clock.h"
#include "firebase/firestore/firestore_paths.h"
#include "models/password_entry.h"
#include "services/vault_repository.h"

#include <QSet>
#include <algorithm>

namespace {

const QString PasswordKey = QStringLiteral("password");
const QString SiteNameKey = QStringLiteral("siteName");

QString pathOf(const DocumentWrite &write)
{
    return write.collectionPath + QLatin1Char('/') + write.documentId;
}

// The document `id` of the account's collection `name`, beside the collection `collectionPath`.
QString besidePath(const QString &collectionPath, const QString &name, const QString &id)
{
    return FirestorePaths::parentOf(collectionPath) + QLatin1Char('/') + name + QLatin1Char('/') +
           id;
}

bool isEntry(const DocumentWrite &write)
{
    return FirestorePaths::lastSegment(write.collectionPath) == VaultCollections::Passwords;
}

// Only Missing and UpdatedAt are tested against the document; the other kinds count as met and are
// never treated as a conflict here. UpdatedAt fails both for another update time and for a
// document that is gone.
bool holds(const WritePrecondition &precondition, const std::optional<RemoteDocument> &document)
{
    switch (precondition.kind) {
    case WritePrecondition::Kind::None:
    case WritePrecondition::Kind::AsSeen:
    case WritePrecondition::Kind::AsSeenOrMissing:
        return true;
    case WritePrecondition::Kind::Missing:
        return !document;
    case WritePrecondition::Kind::UpdatedAt:
        return document && document->updateTime == precondition.updateTime;
    }
    return true;
}

// A path absent from `found` gives nullopt, the same as a document that does not exist.
std::optional<RemoteDocument> documentAt(const QHash<QString, std::optional<RemoteDocument>> &found,
                                         const QString &path)
{
    return found.value(path);
}

// Both histories as one: each change once, newest first, the oldest beyond what is kept gone.
PasswordHistory merged(const PasswordHistory &a, const PasswordHistory &b)
{
    PasswordHistory all = a;
    for (const PasswordChange &change : b) {
        // A change is known when password and time both match; other fields are not compared, so
        // the copy in `a` is the one that stays.
        const bool known = std::any_of(all.cbegin(), all.cend(), [&](const PasswordChange &c) {
            return c.password == change.password && c.replacedAt == change.replacedAt;
        });
        if (!known)
            all.append(change);
    }
    // The newest must come first before the cut below, which takes from the end: with a limit of
    // 3, changes at times 1, 2, 3 and 4 leave 4, 3 and 2. Equal times keep their order.
    std::stable_sort(all.begin(), all.end(), [](const PasswordChange &x, const PasswordChange &y) {
        return x.replacedAt > y.replacedAt;
    });
    if (all.size() > PasswordHistoryStream::MaxKept)
        all.resize(PasswordHistoryStream::MaxKept);
    return all;
}

// A missing document and one that fromDocument() cannot read both count as an empty history.
PasswordHistory historyIn(const std::optional<QVariantMap> &document)
{
    if (!document)
        return {};
    return PasswordHistoryStream::fromDocument(*document).value_or(PasswordHistory());
}

} // namespace

QStringList EntryConflicts::related(const QList<DocumentWrite> &writes) const
{
    QStringList paths;
    for (const DocumentWrite &write : writes) {
        if (!isEntry(write))
            continue;
        paths << besidePath(write.collectionPath, VaultCollections::PasswordHistory,
                            write.documentId)
              << besidePath(write.collectionPath, VaultCollections::Trash, write.documentId);
    }
    return paths;
}

std::optional<QList<DocumentWrite>>
EntryConflicts::resolve(const QList<DocumentWrite> &writes,
                        const QList<std::optional<RemoteDocument>> &current,
                        const QHash<QString, std::optional<RemoteDocument>> &found)
{
    // One time for the whole batch, so all passwords set aside in this run carry the same stamp.
    const QDateTime now =
        QDateTime::fromMSecsSinceEpoch(Clock::instance().wallTime().count(), Qt::UTC);
    QList<DocumentWrite> out = writes;
    QSet<qsizetype> dropped;
    QHash<QString, PasswordHistory> added; // by the history's path
    QStringList keptBoth;
    const auto indexOf = [&out](const QString &path) {
        for (qsizetype k = 0; k < out.size(); ++k) {
            if (pathOf(out[k]) == path)
                return k;
        }
        return qsizetype(-1);
    };

    // `current` bounds the loop, so writes appended on the way are not examined themselves.
    for (qsizetype i = 0; i < out.size() && i < current.size(); ++i) {
        DocumentWrite &write = out[i];
        const std::optional<RemoteDocument> &theirs = current[i];
        if (!isEntry(write) || holds(write.precondition, theirs))
            continue;
        const QString historyPath =
            besidePath(write.collectionPath, VaultCollections::PasswordHistory, write.documentId);
        const QString trashPath =
            besidePath(write.collectionPath, VaultCollections::Trash, write.documentId);
        // A write with data is a save, one without is a removal; each is settled differently.
        if (write.data) {
            if (theirs) {
                // Ours wins; theirs is kept where the person can find it.
                const QVariantMap other =
                    PasswordChange::fieldsDiffering(*write.data, theirs->data);
                const QString theirPassword = theirs->data.value(PasswordKey).toString();
                // When neither the fields nor the password differ, nothing is added to the history
                // or announced, and only the precondition is renewed.
                if (!other.isEmpty() || theirPassword != write.data->value(PasswordKey)) {
                    added[historyPath].append({theirPassword, now, other});
                    keptBoth << write.data->value(SiteNameKey).toString();
                }
                // Held to the version just examined, so one that is newer still does not pass
                // unnoticed.
                write.precondition = WritePrecondition::updatedAt(theirs->updateTime);
            } else {
                // Removed elsewhere meanwhile: the edit brings the entry back, out of the trash.
                write.precondition = WritePrecondition::missing();
                // Without this deletion the entry would be in the vault and in the trash at once.
                // A batch that already writes the trash document, as a restore does, gets no
                // second write for it. The append may move the list's storage, so `write` must not
                // be used after it.
                if (documentAt(found, trashPath) && indexOf(trashPath) < 0)
                    out.append(
                        {FirestorePaths::parentOf(trashPath), write.documentId, std::nullopt});
            }
            continue;
        }
        // The index is only noted, since taking the write out now would shift the rest against
        // `current`. Other writes of the batch, such as the copy for the trash, stay.
        if (!theirs) {
            dropped.insert(i); // gone already
            continue;
        }
        // A removal of a version older than the service's: the newer one goes to the trash in
        // its place, and the password of the one removed into the history.
        if (const qsizetype trashed = indexOf(trashPath); trashed >= 0 && out[trashed].data) {
            QVariantMap newer = *out[trashed].data;
            // Read before the loop replaces it. If this device removed the entry with "old" while
            // the service holds "new", the trash gets "new" and the history gets "old". Fields
            // outside PasswordEntry::keys() stay as the batch had them.
            const QString removedPassword = newer.value(PasswordKey).toString();
            for (const QString &key : PasswordEntry::keys())
                newer.insert(key, theirs->data.value(key));
            if (removedPassword != newer.value(PasswordKey))
                added[historyPath].append({removedPassword, now, {}});
            out[trashed].data = newer;
        }
        write.precondition = WritePrecondition::updatedAt(theirs->updateTime);
    }

    // Every history the batch writes or that gained a change: the service's, the batch's and
    // the new changes together.
    QStringList histories = added.keys();
    // This takes in histories written without any entry conflict too. A history deletion carries
    // no data and is left alone unless a change was added for its path.
    for (const DocumentWrite &write : std::as_const(out)) {
        if (write.data &&
            FirestorePaths::lastSegment(write.collectionPath) ==
                VaultCollections::PasswordHistory &&
            !histories.contains(pathOf(write)))
            histories << pathOf(write);
    }
    for (const QString &path : std::as_const(histories)) {
        // The service's history comes first in the merge, so its copy of a shared change is the
        // one kept. The result replaces the batch's write whole, precondition included.
        const std::optional<RemoteDocument> kept = documentAt(found, path);
        PasswordHistory history = historyIn(kept ? std::optional(kept->data) : std::nullopt);
        const qsizetype at = indexOf(path);
        if (at >= 0)
            history = merged(history, historyIn(out[at].data));
        history = merged(history, added.value(path));
        DocumentWrite write{FirestorePaths::parentOf(path), FirestorePaths::lastSegment(path),
                            PasswordHistoryStream::toDocument(history)};
        if (at >= 0)
            out[at] = write;
        else
            out.append(write);
    }

    QList<DocumentWrite> instead;
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (!dropped.contains(i))
            instead.append(out[i]);
    }
    // Two entries with the same site name are announced once. The signal is emitted before the
    // batch is returned, thus before it is committed, and needs `this->` because the local list
    // hides its name.
    keptBoth.removeDuplicates();
    for (const QString &siteName : std::as_const(keptBoth))
        emit this->keptBoth(siteName);
    return instead;
}

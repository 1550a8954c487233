#pragma once

#include "firebase/firestore/conflict_resolver.h"

#include <QObject>

// Settles the vault's edits that met another version of their entry on the service (another
// device's change, or this device's own made offline long ago) so that nothing is lost: the
// edit still wins, and the other version's password and the fields where it differed go into
// the entry's password history; a move to the trash of an entry changed meanwhile moves the
// newer version instead. The entries are at <account>/passwords, their histories at
// <account>/passwordHistory and the trash at <account>/trash, under the same ids.
class EntryConflicts final : public QObject, public ConflictResolver
{
    Q_OBJECT
public:
    using QObject::QObject;

    QStringList related(const QList<DocumentWrite> &writes) const override;
    std::optional<QList<DocumentWrite>>
    resolve(const QList<DocumentWrite> &writes, const QList<std::optional<RemoteDocument>> &current,
            const QHash<QString, std::optional<RemoteDocument>> &found) override;

signals:
    // An edit of the entry (its site name as this device saved it) met another version, which
    // is now in its history.
    void keptBoth(const QString &siteName);
};

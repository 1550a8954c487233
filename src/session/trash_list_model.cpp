/*
 * Serves the trashed entries to QML as a flat list, one row for each TrashedEntry. setEntries()
 * replaces the whole list at once, and data() and find() read from that same list, so a row number
 * holds only until the next reset while an id can be looked up at any time.
 */
#include "session/trash_list_model.h"

int TrashListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

QVariant TrashListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const TrashedEntry &trashed = m_entries.at(index.row());
    switch (role) {
    case EntryIdRole:
        return trashed.entry.id();
    case SiteNameRole:
        return trashed.entry.siteName();
    case AccountRole:
        return trashed.entry.email().isEmpty() ? trashed.entry.nickName() : trashed.entry.email();
    case RemovedAtRole:
        return trashed.removedAt;
    default:
        return {};
    }
}

QHash<int, QByteArray> TrashListModel::roleNames() const
{
    return {{EntryIdRole, "entryId"},
            {SiteNameRole, "siteName"},
            {AccountRole, "account"},
            {RemovedAtRole, "removedAt"}};
}

void TrashListModel::setEntries(const QList<TrashedEntry> &entries)
{
    // An equal list returns early and resets nothing. Three rows replaced by three others reset
    // the model without countChanged; going from three to two emits it, after the reset, when
    // rowCount() already gives 2.
    if (entries == m_entries)
        return;
    const bool counted = entries.size() != m_entries.size();
    // The trash is small and seldom shown: a new list resets the rows.
    beginResetModel();
    m_entries = entries;
    endResetModel();
    if (counted)
        emit countChanged();
}

std::optional<TrashedEntry> TrashListModel::find(const QString &id) const
{
    for (const TrashedEntry &trashed : m_entries) {
        if (trashed.entry.id() == id)
            return trashed;
    }
    return std::nullopt;
}

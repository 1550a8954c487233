/*
 * Narrows a PasswordListModel to the entries that pass both a health filter and a search text. A
 * changed criterion, or new health data while it matters, invalidates the filter, and
 * filterAcceptsRow() then asks the source model about each row.
 */
#include "screens/password_filter_model.h"

#include "session/password_list_model.h"

PasswordFilterModel::PasswordFilterModel(PasswordListModel *entries, QObject *parent)
    : QSortFilterProxyModel(parent)
{
    setList(entries);
}

void PasswordFilterModel::setList(PasswordListModel *entries)
{
    // Set first, because setSourceModel() can lead to filterAcceptsRow(), which reads m_entries.
    m_entries = entries;
    setSourceModel(entries);
}

void PasswordFilterModel::setSearchText(const QString &lowerText)
{
    if (lowerText == m_searchText)
        return;
    m_searchText = lowerText;
    invalidateFilter();
}

void PasswordFilterModel::setHealth(Health health)
{
    if (health == m_health)
        return;
    m_health = health;
    invalidateFilter();
}

void PasswordFilterModel::healthChanged()
{
    if (m_health != Health::All)
        invalidateFilter();
}

QList<PasswordEntry> PasswordFilterModel::entries() const
{
    QList<PasswordEntry> shown;
    shown.reserve(rowCount());
    // Proxy rows are mapped back to source rows, so the list keeps the order shown.
    for (int row = 0; row < rowCount(); ++row)
        shown << m_entries->entries().at(mapToSource(index(row, 0)).row());
    return shown;
}

bool PasswordFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    if (m_health != Health::All) {
        // An entry whose health is not known yet joins the filter once it is.
        const std::optional<EntryHealth> health = m_entries->health(sourceRow);
        // Any filter but All and Weak asks for reuse, a reusedIn above 0.
        if (!health || !(m_health == Health::Weak ? health->isWeak() : health->reusedIn > 0))
            return false;
    }
    return m_entries->matches(sourceRow, m_searchText);
}

#pragma once

#include "models/password_entry.h"

#include <QSortFilterProxyModel>
#include <QtQml/qqmlregistration.h>

class PasswordListModel;

// The entries the home screen shows: those of the vault's list that match the search and the
// health filter, in the list's order. A keystroke filters the rows already there; it never
// asks the service again.
class PasswordFilterModel : public QSortFilterProxyModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Given by the home screen's state")

public:
    enum class Health
    {
        All,
        Weak,   // a weak password, once its health is known
        Reused, // a password another entry has too, once known
    };

    explicit PasswordFilterModel(PasswordListModel *entries = nullptr, QObject *parent = nullptr);

    // The list it filters (none: no rows).
    void setList(PasswordListModel *entries);

    // `lowerText`, already lower-cased, is looked for in each entry's searched texts.
    void setSearchText(const QString &lowerText);
    void setHealth(Health health);
    // The list's health marks changed: the health filter reads them again.
    void healthChanged();

    // The entries shown, in order.
    QList<PasswordEntry> entries() const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    PasswordListModel *m_entries = nullptr;
    QString m_searchText;
    Health m_health = Health::All;
};

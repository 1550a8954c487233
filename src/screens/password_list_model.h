#pragma once

#include "models/password_entry.h"
#include "services/password_health.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

// The entries the home screen lists, as rows for its cards. A new list is applied as the
// smallest change the common cases need (rows removed by a narrower search or a delete, rows
// inserted by a wider search or an addition, rows changed in place by an edit), so that the
// cards of rows that stay keep their state; any other change resets the rows.
class PasswordListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Given by the home screen's state")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role
    {
        EntryRole = Qt::UserRole + 1, // the document form (toMap) of the entry
        EntryIdRole,
        SiteNameRole,
        // The entry's health marks; false, 0 and -1 until its health is known.
        WeakRole,
        ReusedInRole,
        BreachesRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<PasswordEntry> &entries() const { return m_entries; }
    void setEntries(const QList<PasswordEntry> &entries);
    // The health of entries by id; the rows shown tell their marks anew.
    void setHealth(const QHash<QString, EntryHealth> &health);

signals:
    void countChanged();

private:
    bool removeToMatch(const QList<PasswordEntry> &entries);
    bool insertToMatch(const QList<PasswordEntry> &entries);
    void changeToMatch(const QList<PasswordEntry> &entries);

    QList<PasswordEntry> m_entries;
    QHash<QString, EntryHealth> m_health;
};

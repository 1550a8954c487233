#pragma once

#include "services/vault_repository.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

// The entries in the trash as rows, newest removal first.
class TrashListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Given by the vault session")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role
    {
        EntryIdRole = Qt::UserRole + 1,
        SiteNameRole,
        // What tells two entries of one site apart: the e-mail, else the nickname.
        AccountRole,
        RemovedAtRole, // a QDateTime, UTC
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<TrashedEntry> &entries() const { return m_entries; }
    void setEntries(const QList<TrashedEntry> &entries);
    // The entry in the trash with this id.
    std::optional<TrashedEntry> find(const QString &id) const;

signals:
    void countChanged();

private:
    QList<TrashedEntry> m_entries;
};

#pragma once

#include "models/password_entry.h"
#include "services/password_health.h"
#include "services/vault_repository.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>
#include <optional>

// Every entry of the vault's newest result, as rows for the home screen's cards (a search shows
// them through PasswordFilterModel). A new list is applied as the smallest change the common
// cases need (rows removed by a delete, rows inserted by an addition, rows changed in place by
// an edit), so that the cards of rows that stay keep their state; any other change resets the
// rows.
class PasswordListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Given by the vault session")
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
        // The entry's one-time code secret (an otpauth:// URI); empty without one.
        OneTimeCodeRole,
        // The entry's own auto-type sequence; empty for the default one.
        AutoTypeSequenceRole,
        // Whether pages served over plain http may be given the entry (its address is https).
        PlainHttpFillRole,
        // The entry's earlier passwords, newest first: maps of "password", "replacedAt" and
        // "otherFields" (a text, empty unless it was another device's version that differed
        // in more than the password).
        PasswordHistoryRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<PasswordEntry> &entries() const { return m_entries; }
    void setEntries(const QList<PasswordEntry> &entries);
    // The listed entry with this id.
    std::optional<PasswordEntry> find(const QString &id) const;
    // The health of entries by id; the rows shown tell their marks anew.
    void setHealth(const QHash<QString, EntryHealth> &health);
    // The one-time code secrets and the auto-type sequences by entry id; the rows whose text
    // changed tell it anew.
    void setOneTimeCodes(const QHash<QString, QString> &uriById);
    void setAutoTypeSequences(const QHash<QString, QString> &sequenceById);
    // The ids of the entries that plain http pages may be given.
    void setPlainHttpFills(const QSet<QString> &ids);
    bool plainHttpFill(const QString &id) const { return m_plainHttpFills.contains(id); }
    // The earlier passwords by entry id, as setOneTimeCodes().
    void setPasswordHistories(const QHash<QString, PasswordHistory> &historyById);
    PasswordHistory passwordHistory(const QString &id) const { return m_histories.value(id); }
    bool hasOneTimeCode(const QString &id) const { return m_codes.contains(id); }
    QString oneTimeCode(const QString &id) const { return m_codes.value(id); }
    bool hasAutoTypeSequence(const QString &id) const { return m_sequences.contains(id); }
    QString autoTypeSequence(const QString &id) const { return m_sequences.value(id); }
    // The health of the entry in `row`, once known.
    std::optional<EntryHealth> health(int row) const;

    // Whether the entry in `row` has `lowerText` in its site name, its address's host, its
    // e-mail or its nickname, each lower-cased; the empty text is in every entry.
    bool matches(int row, const QString &lowerText) const;

signals:
    void countChanged();

private:
    // The fields another device's version had otherwise, as the card lists them:
    // "Email "bob@example.com", Username / Nickname "bob"".
    static QString otherFieldsText(const QVariantMap &fields);

    bool removeToMatch(const QList<PasswordEntry> &entries);
    bool insertToMatch(const QList<PasswordEntry> &entries);
    void changeToMatch(const QList<PasswordEntry> &entries);

    QList<PasswordEntry> m_entries;
    QHash<QString, EntryHealth> m_health;
    // Replaces `values` and tells the rows whose value changed, under `role`.
    template <typename T>
    void setById(QHash<QString, T> &values, const QHash<QString, T> &now, int role);

    QHash<QString, QString> m_codes;
    QHash<QString, QString> m_sequences;
    QHash<QString, bool> m_plainHttpFills; // only true ones
    QHash<QString, PasswordHistory> m_histories;
    // Per row, the searched texts lower-cased, made at the first search that reads the row.
    mutable QList<QString> m_searchKeys;
};

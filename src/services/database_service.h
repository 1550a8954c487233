#pragma once

#include "services/vault_repository.h"

class EntryConflicts;

// The vault repository: the current account's entries at users/<uid>/passwords, and beside
// them, under the same ids, what other clients do not know of: the one-time code secrets at
// users/<uid>/oneTimeCodes (field "uri", an otpauth:// link), the auto-type sequences at
// users/<uid>/autoTypeSequences (field "sequence"), whether plain http pages may be given the
// entry at users/<uid>/browserFills (field "plainHttp", true), the earlier passwords at
// users/<uid>/passwordHistory, and the removed entries at users/<uid>/trash.
// Keeps no state: the account is asked for anew on every call.
class DatabaseService : public VaultRepository
{
public:
    // Throws Error("Not logged in") without a current account. Nothing is sent before listen().
    std::unique_ptr<PasswordsStream> getPasswordsStream() const override;
    std::unique_ptr<EntryTextsStream> getOneTimeCodesStream() const override;
    std::unique_ptr<EntryTextsStream> getAutoTypeSequencesStream() const override;
    std::unique_ptr<EntryFlagsStream> getPlainHttpFillsStream() const override;
    // Writes toMap() as the whole document named by the entry's id (no merge), and the changes
    // beside it in the same commit. Fails with "Not logged in" without sending anything; else
    // with the store's or client's error.
    QFuture<void> saveEntry(const PasswordEntry &entry, const ChangesBeside &beside = {},
                            const std::optional<PasswordHistory> &history = {}) const override;
    // The histories at users/<uid>/passwordHistory (see PasswordHistoryStream).
    std::unique_ptr<PasswordHistoryStream> getPasswordHistoryStream() const override;
    // Deletes the entry, and in the same commit the texts it has beside it.
    QFuture<void> deleteEntry(const QString &id, bool withCode = false,
                              bool withSequence = false) const;
    // The trash at users/<uid>/trash: each removed entry's nine fields and "removedAt".
    std::unique_ptr<TrashStream> getTrashStream() const override;
    QFuture<void> moveToTrash(const PasswordEntry &entry,
                              const QDateTime &removedAt) const override;
    QFuture<void> restoreFromTrash(const PasswordEntry &entry) const override;
    QFuture<void> deleteForever(const QStringList &ids) const override;
    // Writes each entry as saveEntry does, with the secret of those that have one in `codes`
    // (URIs by entry id), all in one commit (all or none): at most Firestore::MaxBatchWrites
    // writes, an entry with a secret counting two.
    QFuture<void> saveEntries(const QList<PasswordEntry> &entries,
                              const QHash<QString, QString> &codes = {}) const;
    Firestore::ConnectionStatus connectionStatus() const override;
    int pendingChangeCount() const override;
    void watchSync(QObject *context, std::function<void()> changed) const override;
    void watchConflicts(QObject *context,
                        std::function<void(const QString &siteName)> keptBoth) const override;

private:
    static std::optional<QString> uid();
    // The account's collection named `name`; throws Error("Not logged in"). Contacts nothing.
    static QString myCollection(const QString &name);
    static QString myRepo();
    static QString myCodes();
    static QString mySequences();
    static QString myBrowserFills();
    static QString myTrash();
    static QString myHistories();
    // The collections whose documents are kept under an entry's id beside it.
    static QStringList myCollectionsBeside();
    // The write of a text beside entry `id` in `collection`, if the change makes one.
    static std::optional<DocumentWrite> textWrite(const QString &collection, const QString &id,
                                                  const QString &field, const TextChange &change);
    // The client, with conflicts() settling its conflicts.
    static Firestore *firestore();
    static EntryConflicts &conflicts();
};

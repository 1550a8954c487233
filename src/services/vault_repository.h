#pragma once

#include "firebase/firestore/firestore.h"
#include "models/password_entry.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// A document of the vault that does not read as an entry (another client wrote another form).
struct UnreadableEntry
{
    QString id;
    QString message; // why, as the record's conversion says it

    bool operator==(const UnreadableEntry &) const = default;
};

// One live query of a collection of the current account: listen() starts it, cancel() or the
// handle's end stops it. A result is passed on only when its documents differ from the last
// one's (not for a write confirmed or a return to sync).
class CollectionStream : public QObject
{
    Q_OBJECT
public:
    ~CollectionStream() override;

    // Starts the query; a second call while it runs does nothing.
    void listen();
    void cancel();
    bool isListening() const { return m_listenerId != 0; }

    const QString &collectionPath() const { return m_collectionPath; }

signals:
    // The store's failure that ended the query (e.g. access refused), its message unchanged.
    void error(const QString &message);

protected:
    using Documents = QList<std::pair<QString, QVariantMap>>;

    CollectionStream(Firestore *firestore, QString collectionPath);
    // A new result: the documents (id, fields) in the store's order.
    virtual void take(const Documents &documents) = 0;

private:
    QPointer<Firestore> m_firestore;
    QString m_collectionPath;
    quint64 m_listenerId = 0;
    std::optional<Documents> m_last;
};

// The account's entries: a sequence of complete lists, ended by an error when the store gives
// up the query.
class PasswordsStream : public CollectionStream
{
    Q_OBJECT
signals:
    // Every result: the documents that convert, in the store's order (an empty collection gives
    // an empty list), and those that do not, which hide nothing else.
    void entries(const QList<PasswordEntry> &entries, const QList<UnreadableEntry> &unreadable);

public:
    // Over `firestore`'s collection `collectionPath`; without a client, a stream whose results
    // its maker emits.
    PasswordsStream(Firestore *firestore, QString collectionPath)
        : CollectionStream(firestore, std::move(collectionPath))
    {
    }

private:
    void take(const Documents &documents) override;
};

// A text kept beside each of the account's entries, by entry id: one field of the documents of
// a collection named for what it holds (the one-time code secrets, the auto-type sequences),
// each under its entry's id. A document without that text is left out.
class EntryTextsStream : public CollectionStream
{
    Q_OBJECT
signals:
    void texts(const QHash<QString, QString> &textById);

public:
    EntryTextsStream(Firestore *firestore, QString collectionPath, QString field);

private:
    void take(const Documents &documents) override;

    QString m_field;
};

// Whether each of the account's entries has a flag kept beside it: the ids of the documents of
// a collection whose boolean field is true. Any other document is left out.
class EntryFlagsStream : public CollectionStream
{
    Q_OBJECT
signals:
    void flagged(const QSet<QString> &ids);

public:
    EntryFlagsStream(Firestore *firestore, QString collectionPath, QString field);

private:
    void take(const Documents &documents) override;

    QString m_field;
};

// The account's collections (users/<uid>/<name>): the entries, and what is kept beside them
// under the same ids.
namespace VaultCollections {
inline const QString Passwords = QStringLiteral("passwords");
inline const QString OneTimeCodes = QStringLiteral("oneTimeCodes");
inline const QString AutoTypeSequences = QStringLiteral("autoTypeSequences");
// How the browser extension may be given an entry: "plainHttp" true when pages served over plain
// http may have an entry saved for https.
inline const QString BrowserFills = QStringLiteral("browserFills");
inline const QString PasswordHistory = QStringLiteral("passwordHistory");
inline const QString Trash = QStringLiteral("trash");

// The path of the collection `name` of the account `uid`.
inline QString pathOf(const QString &uid, const QString &name)
{
    return QStringLiteral("users/%1/%2").arg(uid, name);
}
} // namespace VaultCollections

struct FirestoreTimestamp;
// A time as the store keeps it (whole milliseconds), and back.
FirestoreTimestamp timestampOf(const QDateTime &time);
QDateTime dateTimeOf(const FirestoreTimestamp &time);

// An entry in the trash: as it was when it was removed, and when.
struct TrashedEntry
{
    PasswordEntry entry;
    QDateTime removedAt; // UTC

    bool operator==(const TrashedEntry &) const = default;
};

// The account's trash: a sequence of complete lists, newest removal first. A document that
// does not read as a removed entry is left out (and logged).
class TrashStream : public CollectionStream
{
    Q_OBJECT
public:
    TrashStream(Firestore *firestore, QString collectionPath)
        : CollectionStream(firestore, std::move(collectionPath))
    {
    }

    // The field beside the entry's nine that says when it was removed.
    static inline const QString RemovedAtField = QStringLiteral("removedAt");

signals:
    void trashed(const QList<TrashedEntry> &entries);

private:
    void take(const Documents &documents) override;
};

// A password an entry had before, and when another replaced it.
struct PasswordChange
{
    QString password;
    QDateTime replacedAt; // UTC
    // For a version another device saved while this one's edit was on its way: its other
    // fields that differed from the edit's, by entry key (see PasswordEntry::keys()).
    QVariantMap otherFields;

    // The entry fields (of PasswordEntry::toMap()) where `theirs` differs from `ours`, with
    // their values; the id and the password left out.
    static QVariantMap fieldsDiffering(const QVariantMap &ours, const QVariantMap &theirs);

    bool operator==(const PasswordChange &) const = default;
};
using PasswordHistory = QList<PasswordChange>; // newest first

// The earlier passwords kept beside each entry, by entry id.
class PasswordHistoryStream : public CollectionStream
{
    Q_OBJECT
public:
    PasswordHistoryStream(Firestore *firestore, QString collectionPath)
        : CollectionStream(firestore, std::move(collectionPath))
    {
    }

    // How many earlier passwords an entry keeps: the oldest go.
    static constexpr int MaxKept = 20;
    // The document's form: "changes", an array of {"password", "replacedAt", and where there
    // are any "otherFields"}, newest first.
    static QVariantMap toDocument(const PasswordHistory &history);
    // None when the document is not of that form.
    static std::optional<PasswordHistory> fromDocument(const QVariantMap &document);

signals:
    void histories(const QHash<QString, PasswordHistory> &historyById);

private:
    void take(const Documents &documents) override;
};

// What a save does to a text kept beside the entry (its one-time code secret, its auto-type
// sequence).
struct TextChange
{
    enum class Action
    {
        Keep,   // left as it is
        Set,    // replaced by `text`
        Remove, // deleted
    };
    Action action = Action::Keep;
    QString text;

    static TextChange set(const QString &text) { return {Action::Set, text}; }
    static TextChange remove() { return {Action::Remove, {}}; }
    // From what the entry had to `now` (empty: none): nothing, a new text, or a removal.
    static TextChange between(const QString &before, const QString &now);
};

// What a save changes of what is kept beside the entry; by default nothing.
struct ChangesBeside
{
    TextChange code;     // its one-time code secret
    TextChange sequence; // its auto-type sequence
    // Whether pages served over plain http may be given it although its address is https;
    // none: left as it is.
    std::optional<bool> plainHttpFill;
};

// The vault's data as an open vault uses it: live queries of the account's entries and of what
// is kept beside them, the writes, and how they reach the cloud. DatabaseService is the one over
// Firestore; a test hands a session a scripted one.
class VaultRepository
{
public:
    virtual ~VaultRepository() = default;

    // Throw Error("Not logged in") without a current account. Nothing is sent before listen().
    virtual std::unique_ptr<PasswordsStream> getPasswordsStream() const = 0;
    virtual std::unique_ptr<EntryTextsStream> getOneTimeCodesStream() const = 0;
    virtual std::unique_ptr<EntryTextsStream> getAutoTypeSequencesStream() const = 0;
    // The entries that plain http pages may be given (see VaultCollections::BrowserFills).
    virtual std::unique_ptr<EntryFlagsStream> getPlainHttpFillsStream() const = 0;
    // Writes the entry whole, and the changes beside it in the same commit, with its password
    // history replaced by `history` when given.
    virtual QFuture<void> saveEntry(const PasswordEntry &entry, const ChangesBeside &beside,
                                    const std::optional<PasswordHistory> &history) const = 0;
    // The earlier passwords of the account's entries (see PasswordHistoryStream).
    virtual std::unique_ptr<PasswordHistoryStream> getPasswordHistoryStream() const = 0;
    // The entries in the trash (see TrashStream). Throws as getPasswordsStream().
    virtual std::unique_ptr<TrashStream> getTrashStream() const = 0;
    // In one commit: the entry, with `removedAt`, into the trash, and out of the vault. What is
    // kept beside it stays, for a restore.
    virtual QFuture<void> moveToTrash(const PasswordEntry &entry,
                                      const QDateTime &removedAt) const = 0;
    // In one commit: the entry back into the vault, under its id, and out of the trash.
    virtual QFuture<void> restoreFromTrash(const PasswordEntry &entry) const = 0;
    // The entries with these ids out of the trash for good, with what is kept beside them:
    // as few commits as the service's limit allows, each all or none.
    virtual QFuture<void> deleteForever(const QStringList &ids) const = 0;
    // How the live queries reach the cloud right now.
    virtual Firestore::ConnectionStatus connectionStatus() const = 0;
    // The signed-in account's writes the cloud has not confirmed yet.
    virtual int pendingChangeCount() const = 0;
    // Calls `changed` (in `context`'s thread, until it is destroyed) whenever the connection
    // status or the count of waiting writes changes.
    virtual void watchSync(QObject *context, std::function<void()> changed) const = 0;
    // Calls `keptBoth` (in `context`'s thread, until it is destroyed) when an edit of the entry
    // met a version saved elsewhere meanwhile, which went into its password history.
    virtual void watchConflicts(QObject *context,
                                std::function<void(const QString &siteName)> keptBoth) const = 0;
};

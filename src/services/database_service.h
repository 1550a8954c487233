#pragma once

#include "firebase/firestore/firestore.h"
#include "models/password_entry.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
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

private:
    friend class DatabaseService;
    using CollectionStream::CollectionStream;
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

private:
    friend class DatabaseService;
    EntryTextsStream(Firestore *firestore, QString collectionPath, QString field);
    void take(const Documents &documents) override;

    QString m_field;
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

// The vault repository: the current account's entries at users/<uid>/passwords, and beside
// them, under the same ids, what other clients do not know of: the one-time code secrets at
// users/<uid>/oneTimeCodes (field "uri", an otpauth:// link) and the auto-type sequences at
// users/<uid>/autoTypeSequences (field "sequence"). Keeps no state: the account is asked for
// anew on every call.
class DatabaseService
{
public:
    // Throws Error("Not logged in") without a current account. Nothing is sent before listen().
    std::unique_ptr<PasswordsStream> getPasswordsStream() const;
    std::unique_ptr<EntryTextsStream> getOneTimeCodesStream() const;
    std::unique_ptr<EntryTextsStream> getAutoTypeSequencesStream() const;
    // Writes toMap() as the whole document named by the entry's id (no merge), and the changes
    // to its secret and its sequence in the same commit. Fails with "Not logged in" without
    // sending anything; else with the store's or client's error.
    QFuture<void> saveEntry(const PasswordEntry &entry, const TextChange &code = {},
                            const TextChange &sequence = {}) const;
    // Deletes the entry, and in the same commit the texts it has beside it.
    QFuture<void> deleteEntry(const QString &id, bool withCode = false,
                              bool withSequence = false) const;
    // Writes each entry as saveEntry does, with the secret of those that have one in `codes`
    // (URIs by entry id), all in one commit (all or none): at most Firestore::MaxBatchWrites
    // writes, an entry with a secret counting two.
    QFuture<void> saveEntries(const QList<PasswordEntry> &entries,
                              const QHash<QString, QString> &codes = {}) const;
    // How the live queries reach the cloud right now.
    Firestore::ConnectionStatus connectionStatus() const;

private:
    static std::optional<QString> uid();
    // The account's collection named `name`; throws Error("Not logged in"). Contacts nothing.
    static QString myCollection(const QString &name);
    static QString myRepo();
    static QString myCodes();
    static QString mySequences();
    // The write of a text beside entry `id` in `collection`, if the change makes one.
    static std::optional<DocumentWrite> textWrite(const QString &collection, const QString &id,
                                                  const QString &field, const TextChange &change);
    static Firestore *firestore();
};

#pragma once

#include "firebase/firestore/firestore.h"
#include "models/password_entry.h"

#include <QFuture>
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

// One live query of an account's entries: a sequence of complete lists, ended by an error when
// the store gives up the query. It starts with listen() and ends with cancel() or when the
// handle goes.
class PasswordsStream : public QObject
{
    Q_OBJECT
public:
    ~PasswordsStream() override;

    // Starts the query; a second call while it runs does nothing.
    void listen();
    void cancel();
    bool isListening() const { return m_listenerId != 0; }

    const QString &collectionPath() const { return m_collectionPath; }

signals:
    // Every result: the documents that convert, in the store's order (an empty collection gives
    // an empty list), and those that do not, which hide nothing else.
    void entries(const QList<PasswordEntry> &entries, const QList<UnreadableEntry> &unreadable);
    // The store's failure that ended the query (e.g. access refused), its message unchanged.
    void error(const QString &message);

private:
    friend class DatabaseService;
    PasswordsStream(Firestore *firestore, QString collectionPath);

    QPointer<Firestore> m_firestore;
    QString m_collectionPath;
    quint64 m_listenerId = 0;
    // A result's documents and their conversion.
    struct Result;
    // The last result passed on: results that differ only in metadata (a write confirmed, back
    // in sync) are not passed on again.
    std::shared_ptr<const Result> m_last;
};

// The vault repository: the current account's entries at users/<uid>/passwords. Keeps no
// state: the account is asked for anew on every call.
class DatabaseService
{
public:
    // Throws Error("Not logged in") without a current account. Nothing is sent before listen().
    std::unique_ptr<PasswordsStream> getPasswordsStream() const;
    // Writes toMap() as the whole document named by the entry's id (no merge). Fails with
    // "Not logged in" without sending anything; else with the store's or client's error.
    QFuture<void> saveEntry(const PasswordEntry &entry) const;
    QFuture<void> deleteEntry(const QString &id) const;
    // Writes each entry as saveEntry does, all in one commit (all or none): at most
    // Firestore::MaxBatchWrites of them.
    QFuture<void> saveEntries(const QList<PasswordEntry> &entries) const;
    // How the live queries reach the cloud right now.
    Firestore::ConnectionStatus connectionStatus() const;

private:
    static std::optional<QString> uid();
    // The collection's path; throws Error("Not logged in"). Contacts nothing.
    static QString myRepo();
    static Firestore *firestore();
};

#pragma once

#include "core/sealed_box.h"
#include "firebase/firestore/firestore_types.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <optional>

struct CachedDocument
{
    QString path; // "users/u/passwords/e"
    QVariantMap data;
    FirestoreTimestamp updateTime;
};

struct QueuedWrite
{
    qint64 batchId = 0;
    QString path;
    std::optional<QVariantMap> data; // none: a delete
};

struct TargetResume
{
    QByteArray resumeToken;
    FirestoreTimestamp readTime;
};

// A listened collection as last known: its documents and where to resume its listen. Read as
// one, so that a token is never used without the documents it stands for.
struct CachedCollection
{
    QList<CachedDocument> documents; // in no set order
    std::optional<TargetResume> resume;
};

// One account's Firestore data on disk: the documents of its listened collections, their resume
// state, and the writes the service has not yet confirmed. One SQLite file with a write-ahead
// log, each change one transaction, so that a crash or a power loss leaves it as before or after
// a change. Every value, path and token is sealed under the account's key (SealedBox) and bound
// to its row; what is plain is the shape only: row counts and sizes, batch ids, keyed hashes of
// the paths.
//
// Anything found damaged (a row that fails authentication, a row missing, a file that is not
// this store) makes the store anew and empty, at opening or at any later read: it is a cache of
// the service, and part of it could answer a resumed listen with documents missing.
// wasReset() tells it happened. Used from the thread that opened it.
class LocalStore
{
public:
    // The account's file in `folder`: the uid hex-encoded (hashed when long), so that no uid
    // reaches outside the folder or names another's file. Empty for an empty folder or uid.
    static QString fileFor(const QString &folder, const QString &uid);

    // Opens the store at `file`, or makes it (and its folder). A file that cannot be opened as
    // this store is deleted and made anew, empty. None, with an error that names the file,
    // when no store can be made there or another program has it open.
    static std::unique_ptr<LocalStore> open(const QString &file, SecretKey key, QString *error);
    ~LocalStore();

    // The store at `file` and the files SQLite keeps beside it (its log and the like).
    static QStringList filesOf(const QString &file);

    QString file() const;
    // Whether the store was found damaged and made anew since it was opened.
    bool wasReset() const;
    // How many times it was, so that a user of the store sees each time.
    int resetCount() const;
    // Why the last operation that failed did.
    QString lastError() const;

    // The collection as last stored; empty when never stored, or when the read failed.
    CachedCollection collection(const QString &collectionPath) const;
    // One transaction: the collection's documents become exactly `documents` (each directly in
    // the collection, each path once), with `resume`.
    bool replaceCollection(const QString &collectionPath, const QList<CachedDocument> &documents,
                           const TargetResume &resume);

    // One transaction: `changed` documents are stored (added or replaced), those at
    // `removedPaths` dropped (if there), the rest kept, and the resume state becomes `resume`.
    bool updateCollection(const QString &collectionPath, const QList<CachedDocument> &changed,
                          const QStringList &removedPaths, const TargetResume &resume);

    // One transaction: every collection's documents and resume state go; the write queue stays.
    // Nothing of them stays in the file or its log (freed pages are zeroed, the log emptied).
    bool forgetDocuments();

    // Adds a write at the end of the queue: its batch id, greater than any the store handed out
    // before, also across reopening (a store made anew at opening starts over).
    std::optional<qint64> enqueue(const QString &path, const std::optional<QVariantMap> &data);
    struct WriteToQueue
    {
        QString path;
        std::optional<QVariantMap> data;
    };
    // The same for several writes, in order, in one transaction (all or none): their batch ids.
    std::optional<QList<qint64>> enqueueAll(const QList<WriteToQueue> &writes);
    // Removes a write; false when it is not queued or the store cannot be written.
    bool dequeue(qint64 batchId);
    // The queue, oldest first.
    QList<QueuedWrite> queuedWrites() const;

    LocalStore(const LocalStore &) = delete;
    LocalStore &operator=(const LocalStore &) = delete;

private:
    struct Private;
    explicit LocalStore(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};

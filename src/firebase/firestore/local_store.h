#pragma once

#include "core/sealed_box.h"
#include "firebase/firestore/firestore_types.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

struct CachedDocument
{
    QString path; // "users/u/passwords/e"
    QVariantMap data;
    FirestoreTimestamp updateTime;
};

// One write of a queued batch.
struct QueuedWrite
{
    QString path;                    // "users/u/passwords/e"
    std::optional<QVariantMap> data; // none: a delete
    WritePrecondition precondition;

    bool operator==(const QueuedWrite &) const = default;
};

// Writes the service has not confirmed yet, sent in one Commit, all or none.
struct QueuedBatch
{
    qint64 batchId = 0; // grows with each batch the store takes
    QString uid;        // the account that made it; empty in a queue kept by the first format
    QList<QueuedWrite> writes;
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

// A change to a kept collection: `changed` documents stored (added or replaced), those at
// `removed` dropped (if there), the rest kept, and the resume state becoming `resume`.
struct CollectionUpdate
{
    QString collectionPath;
    QList<CachedDocument> changed;
    QStringList removed;
    TargetResume resume;
};

// Where a store's generation is kept out of the file's reach: whoever can put back an older copy
// of the file (a backup, a sync tool) cannot put back this too. Each commit raises the store's
// generation; a file older than the one known is refused.
class StoreGeneration
{
public:
    virtual ~StoreGeneration() = default;
    // The newest generation known to have been reached; 0 when none was kept.
    virtual qint64 known() const = 0;
    // The store has committed `generation`. Kept when it can be (it may lag behind; it never
    // goes back).
    virtual void reached(qint64 generation) = 0;
};

// One account's Firestore data on disk: the documents of its listened collections, their resume
// state, and the batches of writes the service has not yet confirmed. One SQLite file with a
// write-ahead log, each change one transaction, so that a crash or a power loss leaves it as
// before or after a change. Every value, path and token is sealed under the account's key
// (SealedBox) and bound to its row; what is plain is the shape only: row counts and sizes, batch
// ids, keyed hashes of the paths, the generation.
//
// Each commit raises the store's generation, kept in the file's header and (through
// StoreGeneration) beside the key; the header holds a keyed digest of the queue's and the
// targets' rows and each target one of its documents, so that a row, or the whole file, from an
// older state does not pass for the current one.
//
// A fault that passes (a full disk, an I/O error, another program holding the file) fails the
// operation and changes nothing. Damage (a row that fails authentication, a row missing or from
// an older state, a file that is not this store) makes the store anew and empty, at opening or
// at any later read: it is a cache of the service, and part of it could answer a resumed listen
// with documents missing. The damaged file is moved aside, never deleted. Used from the thread
// that opened it.
class LocalStore
{
public:
    struct Options
    {
        // Where the generation is kept beside the key; without one, an older copy of the file
        // cannot be told from the current one.
        std::shared_ptr<StoreGeneration> generation;
        // For tests of faults SQLite cannot be made to have here (a full disk): asked before
        // each statement, an SQLite result code it then fails with instead of running; 0 runs it.
        std::function<int(const QString &statement)> fault;
    };

    // The account's file in `folder`: the uid hex-encoded (hashed when long), so that no uid
    // reaches outside the folder or names another's file. Empty for an empty folder or uid.
    static QString fileFor(const QString &folder, const QString &uid);

    // Opens the store at `file`, or makes it (and its folder). A file shown not to be this
    // store, whole and current, is moved aside and a new, empty one made; only when its queue is
    // whole and current (the documents alone are damaged) is the queue kept. A queue of the
    // first format is read into the current one. None, with an error that names the file and
    // with the file left as it is, when it cannot be opened for a passing reason (a full disk,
    // another program holding it) or no store can be made there.
    static std::unique_ptr<LocalStore> open(const QString &file, SecretKey key, QString *error,
                                            Options options = {});
    ~LocalStore();

    // The store at `file` and the files SQLite keeps beside it (its log and the like).
    static QStringList filesOf(const QString &file);

    QString file() const;
    // Whether the store was found damaged and made anew (or its documents dropped) since it
    // was opened.
    bool wasReset() const;
    // How many times it was.
    int resetCount() const;
    // Called, on the store's thread, each time damage made the store anew while it was open,
    // once the operation that found it has ended: what the user of the store holds in memory can
    // go back into it.
    void setResetHandler(std::function<void()> handler);
    // Why the last operation that failed did.
    QString lastError() const;
    // Random, made with the store (a store made anew has a new one): names this copy's writes
    // to the service.
    QByteArray deviceId() const;
    qint64 generation() const;

    // The collection as last stored; empty when never stored, or when the read failed.
    CachedCollection collection(const QString &collectionPath) const;
    // One transaction: the collection's documents become exactly `documents` (each directly in
    // the collection, each path once), with `resume`.
    bool replaceCollection(const QString &collectionPath, const QList<CachedDocument> &documents,
                           const TargetResume &resume);
    // One transaction: the collection changes as `update` says.
    bool updateCollection(const CollectionUpdate &update);
    bool updateCollection(const QString &collectionPath, const QList<CachedDocument> &changed,
                          const QStringList &removedPaths, const TargetResume &resume);

    // One transaction: every collection's documents and resume state go; the queue stays.
    // Nothing of them stays in the file or its log (freed pages are zeroed, the log emptied).
    bool forgetDocuments();

    // Adds a batch at the end of the queue (at least one write, each with a path): its id,
    // greater than any the store handed out before, also across reopening.
    std::optional<qint64> addBatch(const QString &uid, const QList<QueuedWrite> &writes);
    // One transaction: the batch leaves the queue (if it is there: a batch taken out before
    // counts as taken out) and the collections change as `updates` say (what the service's
    // acknowledgement of it makes of them). False, changing nothing, when the store cannot be
    // written.
    bool removeBatch(qint64 batchId, const QList<CollectionUpdate> &updates = {});
    // The batch's writes become `writes`, in its place.
    bool replaceBatch(qint64 batchId, const QList<QueuedWrite> &writes);
    // The queue, oldest first; none when it could not be read.
    std::optional<QList<QueuedBatch>> batches() const;
    // The writes of every queued batch, oldest first: for counting them. Empty also when the
    // queue could not be read; batches() tells the two apart.
    QList<QueuedWrite> queuedWrites() const;

    LocalStore(const LocalStore &) = delete;
    LocalStore &operator=(const LocalStore &) = delete;

private:
    struct Private;
    explicit LocalStore(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};

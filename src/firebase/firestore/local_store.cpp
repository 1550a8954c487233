#include "firebase/firestore/local_store.h"

#include "firebase/firestore/document_codec.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QtEndian>
#include <atomic>
#include <functional>

Q_LOGGING_CATEGORY(lcLocalStore, "ostrel.firestore.localstore")

namespace {

// In the SQLite header: a file of ours, and which layout.
constexpr int ApplicationId = 0x4F53544C;
constexpr int SchemaVersion = 1;
constexpr qsizetype GenerationSize = 16;

// The tables exactly as made: a file whose schema holds anything else (a trigger, a view, a
// table of another program) is not this store.
const QStringList Schema = {
    QStringLiteral("CREATE TABLE meta (name TEXT PRIMARY KEY, sealed BLOB NOT NULL) WITHOUT ROWID"),
    QStringLiteral("CREATE TABLE targets (collection BLOB PRIMARY KEY, sealed BLOB NOT NULL) "
                   "WITHOUT ROWID"),
    QStringLiteral("CREATE TABLE documents (collection BLOB NOT NULL, document BLOB NOT NULL, "
                   "sealed BLOB NOT NULL, UNIQUE (collection, document))"),
    QStringLiteral("CREATE TABLE writes (batch_id INTEGER PRIMARY KEY, sealed BLOB NOT NULL)"),
};

// SQLite's primary result codes that pass (the file is fine, the moment is not).
constexpr int SqliteBusy = 5, SqliteLocked = 6, SqliteNoMem = 7, SqliteIoErr = 10, SqliteFull = 13,
              SqliteCantOpen = 14;

int primaryCode(const QSqlError &error)
{
    return error.nativeErrorCode().toInt() & 0xff;
}

bool inUse(int code)
{
    return code == SqliteBusy || code == SqliteLocked;
}

bool passing(int code)
{
    return inUse(code) || code == SqliteNoMem || code == SqliteIoErr || code == SqliteFull ||
           code == SqliteCantOpen;
}

// Where a sealed value belongs: its table and its row's key. Not stored; authenticated with it.
QByteArray place(const char *table, std::initializer_list<QByteArrayView> key)
{
    QByteArray place = QByteArrayLiteral("ostrel.localstore.1/");
    place += table;
    place += '/';
    for (QByteArrayView part : key)
        place += part;
    return place;
}

QByteArray writePlace(qint64 batchId)
{
    char id[sizeof(qint64)];
    qToBigEndian(batchId, id);
    return place("writes", {QByteArrayView(id, sizeof id)});
}

const QByteArray HeaderPlace = place("meta", {"queue"});

template <typename T> bool holds(const QVariant &value)
{
    return value.metaType() == QMetaType::fromType<T>();
}

// A document directly in the collection: "c/d" in "c", not "c/d/e/f", "c", or "cd".
bool isDirectlyIn(const QString &path, const QString &collection)
{
    return path.size() > collection.size() + 1 && path.startsWith(collection) &&
           path.at(collection.size()) == QLatin1Char('/') &&
           path.indexOf(QLatin1Char('/'), collection.size() + 1) < 0;
}

std::atomic<quint64> connections{0};

struct QueueHeader
{
    qint64 count = 0;
    qint64 lastBatchId = 0;
};

} // namespace

struct LocalStore::Private
{
    Private(QString file, const SecretKey &key)
        : file(std::move(file)), sealKey(key.derive(1, "ostrelLS")),
          indexKey(key.derive(2, "ostrelLS")),
          connection(QStringLiteral("ostrel-local-store-%1").arg(connections++))
    {
    }

    ~Private() { disconnect(); }

    QString file;
    SecretKey sealKey;  // seals every value
    SecretKey indexKey; // hashes the paths that key the rows
    QString connection;
    QSqlDatabase db;
    int resets = 0;
    QString error;
    // What the failing operation found: damage (the store cannot be trusted) or a passing fault.
    bool damaged = false;
    int sqlCode = 0;
    // The last batch id handed out, so that a store made anew mid-session counts on from it.
    qint64 lastBatchId = 0;

    // --- Failures

    void startOperation()
    {
        damaged = false;
        sqlCode = 0;
    }

    bool fail(const QString &why, bool damage)
    {
        error = why;
        damaged = damaged || damage;
        return false;
    }

    bool sqlFailed(const QSqlError &sqlError, const char *doing)
    {
        sqlCode = primaryCode(sqlError);
        return fail(QStringLiteral("%1: %2").arg(QLatin1String(doing), sqlError.text()),
                    !passing(sqlCode));
    }

    // After an operation: a store found damaged is made anew.
    void settle()
    {
        if (!damaged)
            return;
        qCWarning(lcLocalStore, "the local store at %ls was damaged (%ls); it is made anew, empty",
                  qUtf16Printable(file), qUtf16Printable(error));
        disconnect();
        removeFiles();
        ++resets;
        damaged = false;
        if (!connect() || !create()) {
            qCWarning(lcLocalStore, "the local store at %ls cannot be made anew: %ls",
                      qUtf16Printable(file), qUtf16Printable(error));
            disconnect();
        }
    }

    // --- The connection

    bool connect()
    {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(file);
        if (!db.open())
            return sqlFailed(db.lastError(), "cannot open the file");
        // WAL with a sync at every commit: a commit that returned survives a power loss.
        // cell_size_check finds a damaged page before its cells are used. secure_delete zeroes
        // what a change frees, so that no forgotten or replaced row stays in a free page.
        std::optional<QSqlQuery> journal = run(QStringLiteral("PRAGMA journal_mode=WAL"));
        if (!journal)
            return false;
        if (!journal->first() || journal->value(0).toString() != QLatin1String("wal"))
            return fail(QStringLiteral("the file takes no write-ahead log"), true);
        return run(QStringLiteral("PRAGMA synchronous=FULL")) &&
               run(QStringLiteral("PRAGMA cell_size_check=ON")) &&
               run(QStringLiteral("PRAGMA secure_delete=ON"));
    }

    void disconnect()
    {
        if (db.isValid())
            db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connection);
    }

    void removeFiles() const
    {
        for (const QString &part : LocalStore::filesOf(file))
            QFile::remove(part);
    }

    bool isOpen() { return db.isOpen() || fail(QStringLiteral("the store is closed"), false); }

    // --- Statements

    // Runs `sql` with its ? bound to `values` in order; none when it failed.
    std::optional<QSqlQuery> run(const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.prepare(sql)) {
            sqlFailed(query.lastError(), "cannot prepare a statement");
            return std::nullopt;
        }
        for (qsizetype i = 0; i < values.size(); ++i)
            query.bindValue(int(i), values.at(i));
        if (!query.exec()) {
            sqlFailed(query.lastError(), "a statement failed");
            return std::nullopt;
        }
        return query;
    }

    // Steps to the next row; false at the end, or (with the failure noted) when a read failed.
    bool nextRow(QSqlQuery &query)
    {
        if (query.next())
            return true;
        if (query.lastError().isValid())
            sqlFailed(query.lastError(), "a read failed");
        return false;
    }

    // Runs `body` in one transaction: committed when it returns true, rolled back otherwise.
    bool transaction(bool writing, const std::function<bool()> &body)
    {
        if (!isOpen())
            return false;
        if (!run(writing ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN")))
            return false;
        if (body() && run(QStringLiteral("COMMIT")))
            return true;
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return false;
    }

    // --- Records: value trees, sealed for their place

    std::optional<QByteArray> seal(const QVariantList &record, const QByteArray &where)
    {
        QString why;
        std::optional<QByteArray> plain = DocumentCodec::encode(record, &why);
        if (!plain) {
            fail(why, false);
            return std::nullopt;
        }
        QByteArray sealed = SealedBox::seal(sealKey, *plain, where);
        SealedBox::wipe(*plain);
        return sealed;
    }

    // The record sealed at `where`, of `fields` values; none (damage) when it is not.
    std::optional<QVariantList> unseal(const QVariant &sealed, const QByteArray &where,
                                       qsizetype fields, const char *what)
    {
        std::optional<QByteArray> plain = SealedBox::open(sealKey, sealed.toByteArray(), where);
        if (!plain) {
            fail(QStringLiteral("%1 fails authentication").arg(QLatin1String(what)), true);
            return std::nullopt;
        }
        std::optional<QVariant> record = DocumentCodec::decode(*plain);
        SealedBox::wipe(*plain);
        if (!record || !holds<QVariantList>(*record) || record->toList().size() != fields) {
            fail(QStringLiteral("%1 is malformed").arg(QLatin1String(what)), true);
            return std::nullopt;
        }
        return record->toList();
    }

    bool authentic(const QVariant &sealed, const QByteArray &where, const char *what)
    {
        std::optional<QByteArray> plain = SealedBox::open(sealKey, sealed.toByteArray(), where);
        if (!plain)
            return fail(QStringLiteral("%1 fails authentication").arg(QLatin1String(what)), true);
        SealedBox::wipe(*plain);
        return true;
    }

    QByteArray hash(const QString &path) const
    {
        return SealedBox::keyedHash(indexKey, path.toUtf8());
    }

    static QByteArray documentPlace(const QByteArray &collection, const QByteArray &generation,
                                    const QByteArray &document)
    {
        return place("documents", {collection, generation, document});
    }

    // --- The queue's header: how many writes it holds and the last batch id handed out

    std::optional<QueueHeader> header()
    {
        std::optional<QSqlQuery> query =
            run(QStringLiteral("SELECT sealed FROM meta WHERE name = 'queue'"));
        if (!query)
            return std::nullopt;
        if (!nextRow(*query)) {
            fail(QStringLiteral("the queue's header is missing"), true);
            return std::nullopt;
        }
        const std::optional<QVariantList> record =
            unseal(query->value(0), HeaderPlace, 2, "the queue's header");
        if (!record)
            return std::nullopt;
        if (!holds<qint64>(record->at(0)) || !holds<qint64>(record->at(1)) ||
            record->at(0).toLongLong() < 0) {
            fail(QStringLiteral("the queue's header is malformed"), true);
            return std::nullopt;
        }
        return QueueHeader{record->at(0).toLongLong(), record->at(1).toLongLong()};
    }

    bool writeHeader(const QueueHeader &header)
    {
        const std::optional<QByteArray> sealed =
            seal({header.count, header.lastBatchId}, HeaderPlace);
        return sealed && run(QStringLiteral("INSERT OR REPLACE INTO meta (name, sealed) "
                                            "VALUES ('queue', ?)"),
                             {*sealed});
    }

    // --- Making and checking a file

    bool create()
    {
        return transaction(true, [this] {
            for (const QString &statement : Schema) {
                if (!run(statement))
                    return false;
            }
            return run(QStringLiteral("PRAGMA application_id=%1").arg(ApplicationId)) &&
                   run(QStringLiteral("PRAGMA user_version=%1").arg(SchemaVersion)) &&
                   writeHeader({0, lastBatchId});
        });
    }

    std::optional<QVariant> pragma(const char *name)
    {
        std::optional<QSqlQuery> query = run(QStringLiteral("PRAGMA %1").arg(QLatin1String(name)));
        if (!query)
            return std::nullopt;
        if (!nextRow(*query)) {
            fail(QStringLiteral("PRAGMA %1 answered nothing").arg(QLatin1String(name)), true);
            return std::nullopt;
        }
        return query->value(0);
    }

    // Whether the file is this store, whole, every row authentic and in its place.
    bool verify()
    {
        const std::optional<QVariant> application = pragma("application_id");
        if (!application)
            return false;
        if (application->toInt() != ApplicationId)
            return fail(QStringLiteral("not a store of this program"), true);
        const std::optional<QVariant> version = pragma("user_version");
        if (!version)
            return false;
        if (version->toInt() != SchemaVersion)
            return fail(QStringLiteral("a store of another version"), true);
        const std::optional<QVariant> check = pragma("quick_check(1)");
        if (!check)
            return false;
        if (check->toString() != QLatin1String("ok"))
            return fail(QStringLiteral("the file is damaged"), true);
        return transaction(false, [this] { return verifySchema() && verifyRows(); });
    }

    bool verifySchema()
    {
        std::optional<QSqlQuery> query = run(QStringLiteral("SELECT name, sql FROM sqlite_master"));
        if (!query)
            return false;
        QStringList statements;
        while (nextRow(*query)) {
            if (!query->value(1).isNull())
                statements.append(query->value(1).toString());
            else if (!query->value(0).toString().startsWith(QLatin1String("sqlite_autoindex_")))
                return fail(QStringLiteral("a schema from elsewhere"), true);
        }
        if (query->lastError().isValid())
            return false;
        statements.sort();
        QStringList expected = Schema;
        expected.sort();
        return statements == expected || fail(QStringLiteral("a schema from elsewhere"), true);
    }

    bool verifyRows()
    {
        // The queue is short: read whole, as the sync engine will at start.
        QList<QueuedWrite> writes;
        qint64 lastId = 0;
        if (!readQueue(&writes, &lastId))
            return false;

        struct Target
        {
            QByteArray generation;
            qint64 count = 0;
            qint64 seen = 0;
        };
        QHash<QByteArray, Target> targets;
        std::optional<QSqlQuery> rows =
            run(QStringLiteral("SELECT collection, sealed FROM targets"));
        if (!rows)
            return false;
        while (nextRow(*rows)) {
            const QByteArray collection = rows->value(0).toByteArray();
            const std::optional<TargetRecord> target = targetRecord(collection, rows->value(1));
            if (!target)
                return false;
            targets.insert(collection, {target->generation, target->count});
        }
        if (rows->lastError().isValid())
            return false;
        rows = run(QStringLiteral("SELECT collection, document, sealed FROM documents"));
        if (!rows)
            return false;
        while (nextRow(*rows)) {
            const auto target = targets.find(rows->value(0).toByteArray());
            if (target == targets.end())
                return fail(QStringLiteral("a document of no listened collection"), true);
            if (!authentic(
                    rows->value(2),
                    documentPlace(target.key(), target->generation, rows->value(1).toByteArray()),
                    "a document"))
                return false;
            ++target->seen;
        }
        if (rows->lastError().isValid())
            return false;
        for (const Target &target : std::as_const(targets)) {
            if (target.seen != target.count)
                return fail(QStringLiteral("documents are missing"), true);
        }
        lastBatchId = lastId;
        return true;
    }

    // --- A collection's resume state, with the generation its documents were sealed under

    struct TargetRecord
    {
        TargetResume resume;
        QByteArray generation;
        qint64 count = 0;
    };

    std::optional<TargetRecord> targetRecord(const QByteArray &collection, const QVariant &sealed)
    {
        const std::optional<QVariantList> record =
            unseal(sealed, place("targets", {collection}), 4, "a collection's resume state");
        if (!record)
            return std::nullopt;
        if (!holds<QByteArray>(record->at(0)) || !holds<FirestoreTimestamp>(record->at(1)) ||
            !holds<QByteArray>(record->at(2)) ||
            record->at(2).toByteArray().size() != GenerationSize || !holds<qint64>(record->at(3))) {
            fail(QStringLiteral("a collection's resume state is malformed"), true);
            return std::nullopt;
        }
        return TargetRecord{
            {record->at(0).toByteArray(), record->at(1).value<FirestoreTimestamp>()},
            record->at(2).toByteArray(),
            record->at(3).toLongLong()};
    }

    // The collection's resume state, in `out`; none when it was never stored.
    bool findTarget(const QByteArray &collection, std::optional<TargetRecord> *out)
    {
        std::optional<QSqlQuery> query =
            run(QStringLiteral("SELECT sealed FROM targets WHERE collection = ?"), {collection});
        if (!query)
            return false;
        if (nextRow(*query)) {
            *out = targetRecord(collection, query->value(0));
            return out->has_value();
        }
        if (query->lastError().isValid())
            return false;
        out->reset();
        query = run(QStringLiteral("SELECT 1 FROM documents WHERE collection = ? LIMIT 1"),
                    {collection});
        if (!query)
            return false;
        if (nextRow(*query))
            return fail(QStringLiteral("documents of a collection never stored"), true);
        return !query->lastError().isValid();
    }

    bool readCollection(const QString &collectionPath, CachedCollection *out)
    {
        const QByteArray collection = hash(collectionPath);
        std::optional<TargetRecord> target;
        if (!findTarget(collection, &target))
            return false;
        if (!target)
            return true;
        std::optional<QSqlQuery> query =
            run(QStringLiteral("SELECT document, sealed FROM documents WHERE collection = ?"),
                {collection});
        if (!query)
            return false;
        QList<CachedDocument> documents;
        documents.reserve(target->count);
        while (nextRow(*query)) {
            const std::optional<QVariantList> record =
                unseal(query->value(1),
                       documentPlace(collection, target->generation, query->value(0).toByteArray()),
                       3, "a document");
            if (!record)
                return false;
            if (!holds<QString>(record->at(0)) || !holds<FirestoreTimestamp>(record->at(1)) ||
                !holds<QVariantMap>(record->at(2)) ||
                !isDirectlyIn(record->at(0).toString(), collectionPath))
                return fail(QStringLiteral("a document is malformed"), true);
            documents.append({record->at(0).toString(), record->at(2).toMap(),
                              record->at(1).value<FirestoreTimestamp>()});
        }
        if (query->lastError().isValid())
            return false;
        if (documents.size() != target->count)
            return fail(QStringLiteral("documents are missing"), true);
        out->documents = std::move(documents);
        out->resume = target->resume;
        return true;
    }

    // --- Writing a collection

    // Why `documents` and `removed` cannot change the collection, if they cannot.
    bool checkPaths(const QString &collectionPath, const QList<CachedDocument> &documents,
                    const QStringList &removed = {})
    {
        if (collectionPath.isEmpty())
            return fail(QStringLiteral("an empty collection path"), false);
        QSet<QString> paths;
        paths.reserve(documents.size() + removed.size());
        auto check = [&](const QString &path) {
            if (!isDirectlyIn(path, collectionPath))
                return fail(QStringLiteral("a document outside the collection"), false);
            if (paths.contains(path))
                return fail(QStringLiteral("a document given twice"), false);
            paths.insert(path);
            return true;
        };
        for (const CachedDocument &document : documents) {
            if (!check(document.path))
                return false;
        }
        return std::all_of(removed.cbegin(), removed.cend(), check);
    }

    // The documents sealed for the collection's generation, with their rows' keys.
    std::optional<QList<std::pair<QByteArray, QByteArray>>>
    sealDocuments(const QByteArray &collection, const QByteArray &generation,
                  const QList<CachedDocument> &documents)
    {
        QList<std::pair<QByteArray, QByteArray>> rows;
        rows.reserve(documents.size());
        for (const CachedDocument &document : documents) {
            const QByteArray key = hash(document.path);
            const std::optional<QByteArray> sealed =
                seal({document.path, QVariant::fromValue(document.updateTime), document.data},
                     documentPlace(collection, generation, key));
            if (!sealed)
                return std::nullopt;
            rows.append({key, *sealed});
        }
        return rows;
    }

    // Runs one prepared statement for each row of bound values.
    bool runForEach(const QString &sql, const QList<QVariantList> &rows)
    {
        QSqlQuery query(db);
        if (!query.prepare(sql))
            return sqlFailed(query.lastError(), "cannot prepare a statement");
        for (const QVariantList &values : rows) {
            for (qsizetype i = 0; i < values.size(); ++i)
                query.bindValue(int(i), values.at(i));
            if (!query.exec())
                return sqlFailed(query.lastError(), "a statement failed");
        }
        return true;
    }

    bool writeDocuments(const QByteArray &collection,
                        const QList<std::pair<QByteArray, QByteArray>> &rows)
    {
        QList<QVariantList> values;
        values.reserve(rows.size());
        for (const auto &[key, sealed] : rows)
            values.append({collection, key, sealed});
        return runForEach(QStringLiteral("INSERT OR REPLACE INTO documents (collection, "
                                         "document, sealed) VALUES (?, ?, ?)"),
                          values);
    }

    bool writeTarget(const QByteArray &collection, const TargetResume &resume,
                     const QByteArray &generation, qint64 count)
    {
        const std::optional<QByteArray> sealed =
            seal({resume.resumeToken, QVariant::fromValue(resume.readTime), generation, count},
                 place("targets", {collection}));
        return sealed && run(QStringLiteral("INSERT OR REPLACE INTO targets (collection, sealed) "
                                            "VALUES (?, ?)"),
                             {collection, *sealed});
    }

    // The queue, and the last batch id handed out.
    bool readQueue(QList<QueuedWrite> *out, qint64 *lastId = nullptr)
    {
        const std::optional<QueueHeader> queue = header();
        if (!queue)
            return false;
        std::optional<QSqlQuery> query =
            run(QStringLiteral("SELECT batch_id, sealed FROM writes ORDER BY batch_id"));
        if (!query)
            return false;
        QList<QueuedWrite> writes;
        while (nextRow(*query)) {
            const qint64 batchId = query->value(0).toLongLong();
            if (batchId > queue->lastBatchId)
                return fail(QStringLiteral("a queued write of a batch not yet made"), true);
            const std::optional<QVariantList> record =
                unseal(query->value(1), writePlace(batchId), 2, "a queued write");
            if (!record)
                return false;
            const QVariant &data = record->at(1);
            if (!holds<QString>(record->at(0)) ||
                !(holds<QVariantMap>(data) || holds<std::nullptr_t>(data)))
                return fail(QStringLiteral("a queued write is malformed"), true);
            writes.append({batchId, record->at(0).toString(),
                           holds<QVariantMap>(data) ? std::optional(data.toMap()) : std::nullopt});
        }
        if (query->lastError().isValid())
            return false;
        if (writes.size() != queue->count)
            return fail(QStringLiteral("queued writes are missing"), true);
        *out = std::move(writes);
        if (lastId)
            *lastId = queue->lastBatchId;
        return true;
    }
};

LocalStore::LocalStore(std::unique_ptr<Private> d) : d(std::move(d)) {}

LocalStore::~LocalStore() = default;

QString LocalStore::fileFor(const QString &folder, const QString &uid)
{
    if (folder.isEmpty() || uid.isEmpty())
        return {};
    // Hex keeps to [0-9a-f]: no separator, no dot, no case that a file system could fold. A long
    // uid is hashed, to stay within the limits of a file name and a Windows path.
    const QByteArray utf8 = uid.toUtf8();
    const QString name =
        utf8.size() <= 32
            ? QStringLiteral("account-%1.store").arg(QLatin1String(utf8.toHex()))
            : QStringLiteral("account-sha256-%1.store")
                  .arg(QLatin1String(
                      QCryptographicHash::hash(utf8, QCryptographicHash::Sha256).toHex()));
    return QDir(folder).filePath(name);
}

std::unique_ptr<LocalStore> LocalStore::open(const QString &file, SecretKey key, QString *error)
{
    auto failed = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("Cannot open the local store %1: %2").arg(file, why);
        return nullptr;
    };
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        return failed(QStringLiteral("Qt's SQLite driver is not installed"));
    auto d = std::make_unique<Private>(file, key);

    if (QFileInfo::exists(file)) {
        if (d->connect() && d->verify())
            return std::unique_ptr<LocalStore>(new LocalStore(std::move(d)));
        d->disconnect();
        if (inUse(d->sqlCode))
            return failed(QStringLiteral("another program has it open"));
        d->damaged = true;
        d->settle();
        if (!d->db.isOpen())
            return failed(d->error);
        return std::unique_ptr<LocalStore>(new LocalStore(std::move(d)));
    }
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        return failed(QStringLiteral("its folder cannot be made"));
    if (!d->connect() || !d->create()) {
        d->disconnect();
        d->removeFiles();
        return failed(d->error);
    }
    return std::unique_ptr<LocalStore>(new LocalStore(std::move(d)));
}

QStringList LocalStore::filesOf(const QString &file)
{
    return {file, file + QStringLiteral("-wal"), file + QStringLiteral("-shm"),
            file + QStringLiteral("-journal")};
}

QString LocalStore::file() const
{
    return d->file;
}

bool LocalStore::wasReset() const
{
    return d->resets > 0;
}

int LocalStore::resetCount() const
{
    return d->resets;
}

QString LocalStore::lastError() const
{
    return d->error;
}

CachedCollection LocalStore::collection(const QString &collectionPath) const
{
    d->startOperation();
    CachedCollection result;
    if (!d->transaction(false, [&] { return d->readCollection(collectionPath, &result); }))
        result = {};
    d->settle();
    return result;
}

bool LocalStore::replaceCollection(const QString &collectionPath,
                                   const QList<CachedDocument> &documents,
                                   const TargetResume &resume)
{
    d->startOperation();
    if (!d->checkPaths(collectionPath, documents))
        return false;
    // A new generation: no row of the collection's past opens under it. Sealed before the
    // transaction, so that the file is locked no longer than the writes take.
    const QByteArray collection = d->hash(collectionPath);
    const QByteArray generation = SealedBox::randomBytes(GenerationSize);
    const auto rows = d->sealDocuments(collection, generation, documents);
    if (!rows)
        return false;
    const bool done = d->transaction(true, [&] {
        return d->run(QStringLiteral("DELETE FROM documents WHERE collection = ?"), {collection}) &&
               d->writeDocuments(collection, *rows) &&
               d->writeTarget(collection, resume, generation, rows->size());
    });
    d->settle();
    return done;
}

bool LocalStore::updateCollection(const QString &collectionPath,
                                  const QList<CachedDocument> &changed,
                                  const QStringList &removedPaths, const TargetResume &resume)
{
    d->startOperation();
    if (!d->checkPaths(collectionPath, changed, removedPaths))
        return false;
    const QByteArray collection = d->hash(collectionPath);
    const bool done = d->transaction(true, [&] {
        std::optional<Private::TargetRecord> target;
        if (!d->findTarget(collection, &target))
            return false;
        const QByteArray generation =
            target ? target->generation : SealedBox::randomBytes(GenerationSize);
        const auto rows = d->sealDocuments(collection, generation, changed);
        if (!rows || !d->writeDocuments(collection, *rows))
            return false;
        QList<QVariantList> removed;
        for (const QString &path : removedPaths)
            removed.append({collection, d->hash(path)});
        if (!d->runForEach(
                QStringLiteral("DELETE FROM documents WHERE collection = ? AND document = ?"),
                removed))
            return false;
        std::optional<QSqlQuery> count = d->run(
            QStringLiteral("SELECT count(*) FROM documents WHERE collection = ?"), {collection});
        return count && d->nextRow(*count) &&
               d->writeTarget(collection, resume, generation, count->value(0).toLongLong());
    });
    d->settle();
    return done;
}

bool LocalStore::forgetDocuments()
{
    d->startOperation();
    const bool done = d->transaction(true, [&] {
        return d->run(QStringLiteral("DELETE FROM documents")) &&
               d->run(QStringLiteral("DELETE FROM targets"));
    });
    // The log still holds the pages as they were: they go into the file, zeroed, and the log is
    // cut to nothing.
    if (done) {
        const std::optional<QVariant> busy = d->pragma("wal_checkpoint(TRUNCATE)");
        if (busy && busy->toInt() != 0)
            qCWarning(lcLocalStore, "the local store at %ls could not empty its log",
                      qUtf16Printable(d->file));
    }
    d->settle();
    return done;
}

std::optional<qint64> LocalStore::enqueue(const QString &path,
                                          const std::optional<QVariantMap> &data)
{
    const std::optional<QList<qint64>> ids = enqueueAll({{path, data}});
    return ids ? std::optional(ids->first()) : std::nullopt;
}

std::optional<QList<qint64>> LocalStore::enqueueAll(const QList<WriteToQueue> &writes)
{
    d->startOperation();
    for (const WriteToQueue &write : writes) {
        if (write.path.isEmpty()) {
            d->fail(QStringLiteral("an empty document path"), false);
            return std::nullopt;
        }
    }
    QList<qint64> batchIds;
    const bool done = d->transaction(true, [&] {
        const std::optional<QueueHeader> queue = d->header();
        if (!queue)
            return false;
        qint64 batchId = queue->lastBatchId;
        for (const WriteToQueue &write : writes) {
            ++batchId;
            const std::optional<QByteArray> sealed = d->seal(
                {write.path, write.data ? QVariant(*write.data) : QVariant::fromValue(nullptr)},
                writePlace(batchId));
            if (!sealed ||
                !d->run(QStringLiteral("INSERT INTO writes (batch_id, sealed) VALUES (?, ?)"),
                        {batchId, *sealed}))
                return false;
            batchIds.append(batchId);
        }
        return d->writeHeader({queue->count + writes.size(), batchId});
    });
    d->settle();
    if (!done || batchIds.isEmpty())
        return std::nullopt;
    d->lastBatchId = batchIds.last();
    return batchIds;
}

bool LocalStore::dequeue(qint64 batchId)
{
    d->startOperation();
    const bool done = d->transaction(true, [&] {
        const std::optional<QueueHeader> queue = d->header();
        if (!queue)
            return false;
        std::optional<QSqlQuery> removed =
            d->run(QStringLiteral("DELETE FROM writes WHERE batch_id = ?"), {batchId});
        if (!removed)
            return false;
        if (removed->numRowsAffected() != 1)
            return d->fail(QStringLiteral("no queued write of batch %1").arg(batchId), false);
        return d->writeHeader({queue->count - 1, queue->lastBatchId});
    });
    d->settle();
    return done;
}

QList<QueuedWrite> LocalStore::queuedWrites() const
{
    d->startOperation();
    QList<QueuedWrite> writes;
    if (!d->transaction(false, [&] { return d->readQueue(&writes); }))
        writes.clear();
    d->settle();
    return writes;
}

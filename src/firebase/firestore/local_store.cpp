#include "firebase/firestore/local_store.h"

#include "firebase/firestore/document_codec.h"

#include <QCryptographicHash>
#include <QDateTime>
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

Q_LOGGING_CATEGORY(lcLocalStore, "ostrel.firestore.localstore")

namespace {

// In the SQLite header: a file of ours, and which layout.
constexpr int ApplicationId = 0x4F53544C;
constexpr int SchemaVersion = 2;
// The first layout: one row per write, a queue header without generation. Its queue is read
// into the current layout; its documents are not (the service sends them again).
constexpr int FirstSchemaVersion = 1;
constexpr qsizetype EpochSize = 16;
constexpr qsizetype DeviceIdSize = 16;

// The tables exactly as made: a file whose schema holds anything else (a trigger, a view, a
// table of another program) is not this store.
const QStringList Schema = {
    QStringLiteral("CREATE TABLE meta (name TEXT PRIMARY KEY, generation INTEGER NOT NULL, "
                   "sealed BLOB NOT NULL) WITHOUT ROWID"),
    QStringLiteral("CREATE TABLE targets (collection BLOB PRIMARY KEY, sealed BLOB NOT NULL) "
                   "WITHOUT ROWID"),
    QStringLiteral("CREATE TABLE documents (collection BLOB NOT NULL, document BLOB NOT NULL, "
                   "sealed BLOB NOT NULL, UNIQUE (collection, document))"),
    QStringLiteral("CREATE TABLE batches (batch_id INTEGER PRIMARY KEY, sealed BLOB NOT NULL)"),
};
const QStringList FirstSchema = {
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

bool passing(int code)
{
    return code == SqliteBusy || code == SqliteLocked || code == SqliteNoMem ||
           code == SqliteIoErr || code == SqliteFull || code == SqliteCantOpen;
}

QByteArray bigEndian(qint64 value)
{
    char bytes[sizeof(qint64)];
    qToBigEndian(value, bytes);
    return QByteArray(bytes, sizeof bytes);
}

// Where a sealed value belongs: its layout, table and row's key. Not stored; authenticated with
// it.
QByteArray place(int version, const char *table, std::initializer_list<QByteArrayView> key)
{
    QByteArray place = QByteArrayLiteral("ostrel.localstore.") + QByteArray::number(version) + '/';
    place += table;
    place += '/';
    for (QByteArrayView part : key)
        place += part;
    return place;
}

QByteArray headerPlace(qint64 generation)
{
    return place(SchemaVersion, "meta", {"header/", bigEndian(generation)});
}

QByteArray batchPlace(qint64 batchId)
{
    return place(SchemaVersion, "batches", {bigEndian(batchId)});
}

QByteArray targetPlace(const QByteArray &collection)
{
    return place(SchemaVersion, "targets", {collection});
}

QByteArray documentPlace(const QByteArray &collection, const QByteArray &epoch,
                         const QByteArray &document)
{
    return place(SchemaVersion, "documents", {collection, epoch, document});
}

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

// --- Digests: the XOR of the keyed hashes of a set of rows. Without the key no set of other
// rows (older ones put back, some taken away) can be made to give the same digest.

QByteArray emptyDigest()
{
    return QByteArray(16, '\0');
}

void toggle(QByteArray &digest, const QByteArray &hash)
{
    for (qsizetype i = 0; i < digest.size() && i < hash.size(); ++i)
        digest[i] = char(digest.at(i) ^ hash.at(i));
}

// --- Preconditions in a queued write: null (none), false (no document) or the update time.

QVariant preconditionValue(const WritePrecondition &precondition)
{
    switch (precondition.kind) {
    case WritePrecondition::Kind::None:
    case WritePrecondition::Kind::AsSeen: // settled before a write is queued
    case WritePrecondition::Kind::AsSeenOrMissing:
        break;
    case WritePrecondition::Kind::Missing:
        return false;
    case WritePrecondition::Kind::UpdatedAt:
        return QVariant::fromValue(precondition.updateTime);
    }
    return QVariant::fromValue(nullptr);
}

std::optional<WritePrecondition> preconditionOf(const QVariant &value)
{
    if (holds<std::nullptr_t>(value))
        return WritePrecondition{};
    if (holds<bool>(value) && !value.toBool())
        return WritePrecondition::missing();
    if (holds<FirestoreTimestamp>(value))
        return WritePrecondition::updatedAt(value.value<FirestoreTimestamp>());
    return std::nullopt;
}

QVariant dataValue(const std::optional<QVariantMap> &data)
{
    return data ? QVariant(*data) : QVariant::fromValue(nullptr);
}

std::atomic<quint64> connections{0};

struct Header
{
    qint64 generation = 0;
    qint64 lastBatchId = 0;
    qint64 batchCount = 0;
    QByteArray batchesDigest = emptyDigest();
    QByteArray targetsDigest = emptyDigest();
    QByteArray deviceId;
};

// A collection's resume state, with the epoch its documents are sealed under.
struct TargetRecord
{
    TargetResume resume;
    QByteArray epoch;
    qint64 count = 0;
    QByteArray documentsDigest;
    QByteArray hash; // of its row, in the header's digest of the targets
};

// What opening found.
enum class Check
{
    Sound,
    Passing,          // left as it is
    Damaged,          // moved aside, made anew
    Older,            // moved aside, made anew
    DocumentsDamaged, // the documents dropped, the queue kept
};

} // namespace

struct LocalStore::Private
{
    Private(QString file, const SecretKey &key, Options options)
        : file(std::move(file)), sealKey(key.derive(1, "ostrelLS")),
          indexKey(key.derive(2, "ostrelLS")), digestKey(key.derive(3, "ostrelLS")),
          options(std::move(options)),
          connection(QStringLiteral("ostrel-local-store-%1").arg(connections++))
    {
        generation = this->options.generation ? this->options.generation->known() : 0;
    }

    ~Private() { disconnect(); }

    QString file;
    SecretKey sealKey;   // seals every value
    SecretKey indexKey;  // hashes the paths that key the rows
    SecretKey digestKey; // hashes rows into digests
    Options options;
    QString connection;
    QSqlDatabase db;
    int resets = 0;
    std::function<void()> resetHandler;
    bool notifying = false;
    bool notifyAgain = false;
    QString error;
    // What the failing operation found: damage (the store cannot be trusted) or a passing fault.
    bool damaged = false;
    bool older = false;
    int sqlCode = 0;
    // As last committed or read: a header older than this is from an older state of the file.
    qint64 generation = 0;
    QByteArray deviceId;
    // The last batch id handed out, so that a store made anew mid-session counts on from it.
    qint64 lastBatchId = 0;

    // --- Failures

    void startOperation()
    {
        damaged = false;
        older = false;
        sqlCode = 0;
    }

    bool fail(const QString &why, bool damage)
    {
        error = why;
        damaged = damaged || damage;
        return false;
    }

    bool sqlFailed(int code, const QString &text, const char *doing)
    {
        sqlCode = code;
        return fail(QStringLiteral("%1: %2").arg(QLatin1String(doing), text), !passing(code));
    }

    bool sqlFailed(const QSqlError &sqlError, const char *doing)
    {
        return sqlFailed(primaryCode(sqlError), sqlError.text(), doing);
    }

    // After an operation: a store found damaged is moved aside and made anew, and its user told.
    void settle()
    {
        if (!damaged)
            return;
        damaged = false;
        qCWarning(lcLocalStore, "the local store at %ls was damaged (%ls); it is made anew",
                  qUtf16Printable(file), qUtf16Printable(error));
        disconnect();
        if (!moveAside(QStringLiteral("damaged")))
            return;
        ++resets;
        deviceId.clear(); // none while no store is made anew
        if (!connect() || !create()) {
            qCWarning(lcLocalStore, "the local store at %ls cannot be made anew: %ls",
                      qUtf16Printable(file), qUtf16Printable(error));
            disconnect();
        }
        notifyReset();
    }

    // One call of the handler at a time: a reset found while it runs calls it again after.
    void notifyReset()
    {
        if (!resetHandler)
            return;
        if (notifying) {
            notifyAgain = true;
            return;
        }
        notifying = true;
        do {
            notifyAgain = false;
            resetHandler();
        } while (notifyAgain);
        notifying = false;
    }

    // --- The connection

    bool connect() { return openFile() && configure(); }

    bool openFile()
    {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(file);
        return db.open() || sqlFailed(db.lastError(), "cannot open the file");
    }

    bool configure()
    {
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

    // The file and its log renamed with `reason` and the time: kept for whoever wants to look,
    // out of the store's way. False (a passing failure) when the file cannot be renamed.
    bool moveAside(const QString &reason)
    {
        QString aside = QStringLiteral("%1.%2-%3")
                            .arg(file, reason,
                                 QDateTime::currentDateTimeUtc().toString(
                                     QStringLiteral("yyyyMMddTHHmmsszzz")));
        for (int n = 2; QFileInfo::exists(aside); ++n)
            aside = aside.section(QLatin1Char('~'), 0, 0) + QLatin1Char('~') + QString::number(n);
        const QStringList parts = LocalStore::filesOf(file);
        const QStringList asideParts = LocalStore::filesOf(aside);
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (QFileInfo::exists(parts[i]) && !QFile::rename(parts[i], asideParts[i])) {
                // The log of a file already moved is a part of it: put the file back.
                if (i > 0)
                    QFile::rename(asideParts[0], parts[0]);
                return fail(QStringLiteral("%1 cannot be moved aside").arg(parts[i]), false);
            }
        }
        qCWarning(lcLocalStore, "the local store at %ls was moved to %ls", qUtf16Printable(file),
                  qUtf16Printable(aside));
        return true;
    }

    void removeFiles() const
    {
        for (const QString &part : LocalStore::filesOf(file))
            QFile::remove(part);
    }

    bool isOpen() { return db.isOpen() || fail(QStringLiteral("the store is closed"), false); }

    // --- Statements

    bool injected(const QString &sql)
    {
        const int code = options.fault ? options.fault(sql) : 0;
        return code != 0 && !sqlFailed(code, QStringLiteral("(injected)"), "a statement failed");
    }

    // Runs `sql` with its ? bound to `values` in order; none when it failed.
    std::optional<QSqlQuery> run(const QString &sql, const QVariantList &values = {})
    {
        if (injected(sql))
            return std::nullopt;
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

    // One statement prepared once and run for several rows of values.
    struct Prepared
    {
        Private *d;
        QString sql;
        QSqlQuery query;

        Prepared(Private *d, QString sql) : d(d), sql(std::move(sql)), query(d->db)
        {
            query.setForwardOnly(true);
        }
        bool prepare()
        {
            return !d->injected(sql) &&
                   (query.prepare(sql) ||
                    d->sqlFailed(query.lastError(), "cannot prepare a statement"));
        }
        bool exec(const QVariantList &values)
        {
            for (qsizetype i = 0; i < values.size(); ++i)
                query.bindValue(int(i), values.at(i));
            return query.exec() || d->sqlFailed(query.lastError(), "a statement failed");
        }
        // The first column of the first row; none when there is no row or the read failed.
        std::optional<QVariant> value(const QVariantList &values)
        {
            if (!exec(values))
                return std::nullopt;
            std::optional<QVariant> found;
            if (d->nextRow(query))
                found = query.value(0);
            query.finish();
            return found;
        }
    };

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

    // A change, in one transaction: `body` changes the rows and the header's record of them;
    // the header goes back with the next generation.
    bool change(const std::function<bool(Header &)> &body)
    {
        Header committed;
        const bool done = transaction(true, [&] {
            std::optional<Header> header = readHeader();
            if (!header || !body(*header))
                return false;
            ++header->generation;
            committed = *header;
            return writeHeader(committed);
        });
        if (done)
            noteCommitted(committed);
        return done;
    }

    void noteCommitted(const Header &header)
    {
        generation = header.generation;
        deviceId = header.deviceId;
        lastBatchId = header.lastBatchId;
        if (options.generation)
            options.generation->reached(generation);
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

    QByteArray hash(const QString &path) const
    {
        return SealedBox::keyedHash(indexKey, path.toUtf8());
    }

    // A row's hash in its digest: its table, its key and which sealing its value is. A value
    // that opens is the one sealing of its random nonce and tag, so that they name it whole; one
    // that does not open is damage whatever its hash.
    QByteArray rowHash(char table, std::initializer_list<QByteArrayView> key,
                       const QByteArray &sealed) const
    {
        QByteArray row;
        row.reserve(64 + SealedBox::Overhead);
        row.append(table);
        for (QByteArrayView part : key)
            row.append(part);
        const QByteArrayView value(sealed);
        if (value.size() >= SealedBox::Overhead) {
            row.append(value.first(SealedBox::NonceSize));
            row.append(value.last(SealedBox::TagSize));
        } else {
            row.append(value);
        }
        return SealedBox::keyedHash(digestKey, row);
    }

    bool authentic(const QByteArray &sealed, const QByteArray &where, const char *what)
    {
        std::optional<QByteArray> plain = SealedBox::open(sealKey, sealed, where);
        if (!plain)
            return fail(QStringLiteral("%1 fails authentication").arg(QLatin1String(what)), true);
        SealedBox::wipe(*plain);
        return true;
    }

    // --- The header: the generation, the queue's shape and the digests of the queue and targets

    std::optional<Header> readHeader()
    {
        std::optional<QSqlQuery> query =
            run(QStringLiteral("SELECT generation, sealed FROM meta WHERE name = 'header'"));
        if (!query)
            return std::nullopt;
        if (!nextRow(*query)) {
            if (!query->lastError().isValid())
                fail(QStringLiteral("the header is missing"), true);
            return std::nullopt;
        }
        Header header;
        header.generation = query->value(0).toLongLong();
        const std::optional<QVariantList> record =
            unseal(query->value(1), headerPlace(header.generation), 5, "the header");
        if (!record)
            return std::nullopt;
        if (!holds<qint64>(record->at(0)) || !holds<qint64>(record->at(1)) ||
            record->at(1).toLongLong() < 0 || !holds<QByteArray>(record->at(2)) ||
            !holds<QByteArray>(record->at(3)) || !holds<QByteArray>(record->at(4)) ||
            record->at(4).toByteArray().size() != DeviceIdSize) {
            fail(QStringLiteral("the header is malformed"), true);
            return std::nullopt;
        }
        if (header.generation < generation) {
            older = true;
            fail(QStringLiteral("the file is of generation %1, older than %2")
                     .arg(header.generation)
                     .arg(generation),
                 true);
            return std::nullopt;
        }
        header.lastBatchId = record->at(0).toLongLong();
        header.batchCount = record->at(1).toLongLong();
        header.batchesDigest = record->at(2).toByteArray();
        header.targetsDigest = record->at(3).toByteArray();
        header.deviceId = record->at(4).toByteArray();
        return header;
    }

    bool writeHeader(const Header &header)
    {
        const std::optional<QByteArray> sealed =
            seal({header.lastBatchId, header.batchCount, header.batchesDigest, header.targetsDigest,
                  header.deviceId},
                 headerPlace(header.generation));
        return sealed && run(QStringLiteral("INSERT OR REPLACE INTO meta (name, generation, "
                                            "sealed) VALUES ('header', ?, ?)"),
                             {header.generation, *sealed});
    }

    // --- The queue

    std::optional<QByteArray> sealBatch(qint64 batchId, const QString &uid,
                                        const QList<QueuedWrite> &writes)
    {
        if (writes.isEmpty()) {
            fail(QStringLiteral("an empty batch"), false);
            return std::nullopt;
        }
        QVariantList records;
        records.reserve(writes.size());
        for (const QueuedWrite &write : writes) {
            if (write.path.isEmpty()) {
                fail(QStringLiteral("an empty document path"), false);
                return std::nullopt;
            }
            records.append(QVariant(QVariantList{write.path, dataValue(write.data),
                                                 preconditionValue(write.precondition)}));
        }
        return seal({uid, records}, batchPlace(batchId));
    }

    std::optional<QList<QueuedWrite>> writesOf(const QVariant &records)
    {
        if (!holds<QVariantList>(records) || records.toList().isEmpty())
            return std::nullopt;
        QList<QueuedWrite> writes;
        for (const QVariant &value : records.toList()) {
            const QVariantList record = value.toList();
            if (!holds<QVariantList>(value) || record.size() != 3 ||
                !holds<QString>(record.at(0)) ||
                !(holds<QVariantMap>(record.at(1)) || holds<std::nullptr_t>(record.at(1))))
                return std::nullopt;
            const std::optional<WritePrecondition> precondition = preconditionOf(record.at(2));
            if (!precondition)
                return std::nullopt;
            writes.append({record.at(0).toString(),
                           holds<QVariantMap>(record.at(1)) ? std::optional(record.at(1).toMap())
                                                            : std::nullopt,
                           *precondition});
        }
        return writes;
    }

    // The queue as the header describes it: each row authentic, none missing, none older.
    bool readBatches(const Header &header, QList<QueuedBatch> *out)
    {
        std::optional<QSqlQuery> query =
            run(QStringLiteral("SELECT batch_id, sealed FROM batches ORDER BY batch_id"));
        if (!query)
            return false;
        QList<QueuedBatch> batches;
        QByteArray digest = emptyDigest();
        while (nextRow(*query)) {
            const qint64 batchId = query->value(0).toLongLong();
            const QByteArray sealed = query->value(1).toByteArray();
            if (batchId > header.lastBatchId)
                return fail(QStringLiteral("a queued batch not yet made"), true);
            const std::optional<QVariantList> record =
                unseal(sealed, batchPlace(batchId), 2, "a queued batch");
            if (!record)
                return false;
            const std::optional<QList<QueuedWrite>> writes = writesOf(record->at(1));
            if (!holds<QString>(record->at(0)) || !writes)
                return fail(QStringLiteral("a queued batch is malformed"), true);
            toggle(digest, rowHash('b', {bigEndian(batchId)}, sealed));
            batches.append({batchId, record->at(0).toString(), *writes});
        }
        if (query->lastError().isValid())
            return false;
        if (batches.size() != header.batchCount || digest != header.batchesDigest)
            return fail(QStringLiteral("the queue is not as last written"), true);
        *out = std::move(batches);
        return true;
    }

    // The sealed row of a queued batch (none when it is not queued), its hash taken out of the
    // header's digest.
    bool takeBatchRow(Header &header, qint64 batchId, std::optional<QByteArray> *sealed)
    {
        std::optional<QSqlQuery> query =
            run(QStringLiteral("SELECT sealed FROM batches WHERE batch_id = ?"), {batchId});
        if (!query)
            return false;
        sealed->reset();
        if (!nextRow(*query))
            return !query->lastError().isValid();
        *sealed = query->value(0).toByteArray();
        toggle(header.batchesDigest, rowHash('b', {bigEndian(batchId)}, **sealed));
        return true;
    }

    bool putBatchRow(Header &header, qint64 batchId, const QByteArray &sealed)
    {
        toggle(header.batchesDigest, rowHash('b', {bigEndian(batchId)}, sealed));
        return run(QStringLiteral("INSERT OR REPLACE INTO batches (batch_id, sealed) "
                                  "VALUES (?, ?)"),
                   {batchId, sealed})
            .has_value();
    }

    // --- Targets: a collection's resume state, with the epoch its documents are sealed under

    std::optional<TargetRecord> targetRecord(const QByteArray &collection, const QByteArray &sealed)
    {
        const std::optional<QVariantList> record =
            unseal(sealed, targetPlace(collection), 5, "a collection's resume state");
        if (!record)
            return std::nullopt;
        if (!holds<QByteArray>(record->at(0)) || !holds<FirestoreTimestamp>(record->at(1)) ||
            !holds<QByteArray>(record->at(2)) || record->at(2).toByteArray().size() != EpochSize ||
            !holds<qint64>(record->at(3)) || !holds<QByteArray>(record->at(4))) {
            fail(QStringLiteral("a collection's resume state is malformed"), true);
            return std::nullopt;
        }
        return TargetRecord{
            {record->at(0).toByteArray(), record->at(1).value<FirestoreTimestamp>()},
            record->at(2).toByteArray(),
            record->at(3).toLongLong(),
            record->at(4).toByteArray(),
            rowHash('t', {collection}, sealed)};
    }

    // Every collection's resume state, checked against the header's digest of them.
    bool readTargets(const Header &header, QHash<QByteArray, TargetRecord> *out)
    {
        std::optional<QSqlQuery> rows =
            run(QStringLiteral("SELECT collection, sealed FROM targets"));
        if (!rows)
            return false;
        QHash<QByteArray, TargetRecord> targets;
        QByteArray digest = emptyDigest();
        while (nextRow(*rows)) {
            const QByteArray collection = rows->value(0).toByteArray();
            const std::optional<TargetRecord> target =
                targetRecord(collection, rows->value(1).toByteArray());
            if (!target)
                return false;
            toggle(digest, target->hash);
            targets.insert(collection, *target);
        }
        if (rows->lastError().isValid())
            return false;
        if (digest != header.targetsDigest)
            return fail(QStringLiteral("the collections are not as last written"), true);
        *out = std::move(targets);
        return true;
    }

    bool writeTarget(Header &header, const QByteArray &collection, const TargetRecord &target)
    {
        const std::optional<QByteArray> sealed =
            seal({target.resume.resumeToken, QVariant::fromValue(target.resume.readTime),
                  target.epoch, target.count, target.documentsDigest},
                 targetPlace(collection));
        if (!sealed)
            return false;
        toggle(header.targetsDigest, rowHash('t', {collection}, *sealed));
        return run(QStringLiteral("INSERT OR REPLACE INTO targets (collection, sealed) "
                                  "VALUES (?, ?)"),
                   {collection, *sealed})
            .has_value();
    }

    // The collection's target, its hash taken out of the header's digest; a new one (of a new
    // epoch) when it was never stored.
    std::optional<TargetRecord> takeTarget(Header &header, const QByteArray &collection)
    {
        QHash<QByteArray, TargetRecord> targets;
        if (!readTargets(header, &targets))
            return std::nullopt;
        const auto found = targets.constFind(collection);
        if (found != targets.cend()) {
            toggle(header.targetsDigest, found->hash);
            return *found;
        }
        std::optional<QSqlQuery> query = run(
            QStringLiteral("SELECT 1 FROM documents WHERE collection = ? LIMIT 1"), {collection});
        if (!query)
            return std::nullopt;
        if (nextRow(*query)) {
            fail(QStringLiteral("documents of a collection never stored"), true);
            return std::nullopt;
        }
        if (query->lastError().isValid())
            return std::nullopt;
        return TargetRecord{{}, SealedBox::randomBytes(EpochSize), 0, emptyDigest(), {}};
    }

    // --- Documents

    bool readCollection(const QString &collectionPath, CachedCollection *out)
    {
        const std::optional<Header> header = readHeader();
        QHash<QByteArray, TargetRecord> targets;
        if (!header || !readTargets(*header, &targets))
            return false;
        const QByteArray collection = hash(collectionPath);
        const auto target = targets.constFind(collection);
        if (target == targets.cend()) {
            std::optional<QSqlQuery> query =
                run(QStringLiteral("SELECT 1 FROM documents WHERE collection = ? LIMIT 1"),
                    {collection});
            if (query && nextRow(*query))
                return fail(QStringLiteral("documents of a collection never stored"), true);
            return query && !query->lastError().isValid();
        }
        std::optional<QSqlQuery> query =
            run(QStringLiteral("SELECT document, sealed FROM documents WHERE collection = ?"),
                {collection});
        if (!query)
            return false;
        QList<CachedDocument> documents;
        documents.reserve(target->count);
        QByteArray digest = emptyDigest();
        while (nextRow(*query)) {
            const QByteArray document = query->value(0).toByteArray();
            const QByteArray sealed = query->value(1).toByteArray();
            const std::optional<QVariantList> record =
                unseal(sealed, documentPlace(collection, target->epoch, document), 3, "a document");
            if (!record)
                return false;
            if (!holds<QString>(record->at(0)) || !holds<FirestoreTimestamp>(record->at(1)) ||
                !holds<QVariantMap>(record->at(2)) ||
                !isDirectlyIn(record->at(0).toString(), collectionPath))
                return fail(QStringLiteral("a document is malformed"), true);
            toggle(digest, rowHash('d', {collection, document}, sealed));
            documents.append({record->at(0).toString(), record->at(2).toMap(),
                              record->at(1).value<FirestoreTimestamp>()});
        }
        if (query->lastError().isValid())
            return false;
        if (documents.size() != target->count || digest != target->documentsDigest)
            return fail(QStringLiteral("the documents are not as last written"), true);
        out->documents = std::move(documents);
        out->resume = target->resume;
        return true;
    }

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

    struct DocumentRow
    {
        QByteArray key;
        QByteArray sealed;
        QByteArray hash;
    };

    // The documents sealed for the collection's epoch, with their rows' keys and hashes.
    std::optional<QList<DocumentRow>> sealDocuments(const QByteArray &collection,
                                                    const QByteArray &epoch,
                                                    const QList<CachedDocument> &documents)
    {
        QList<DocumentRow> rows;
        rows.reserve(documents.size());
        for (const CachedDocument &document : documents) {
            const QByteArray key = hash(document.path);
            const std::optional<QByteArray> sealed =
                seal({document.path, QVariant::fromValue(document.updateTime), document.data},
                     documentPlace(collection, epoch, key));
            if (!sealed)
                return std::nullopt;
            rows.append({key, *sealed, rowHash('d', {collection, key}, *sealed)});
        }
        return rows;
    }

    bool writeDocuments(const QByteArray &collection, const QList<DocumentRow> &rows)
    {
        Prepared insert(this, QStringLiteral("INSERT OR REPLACE INTO documents (collection, "
                                             "document, sealed) VALUES (?, ?, ?)"));
        if (!insert.prepare())
            return false;
        for (const DocumentRow &row : rows) {
            if (!insert.exec({collection, row.key, row.sealed}))
                return false;
        }
        return true;
    }

    // Within a change: the collection changes as `update` says, its target and the header's
    // digests with it.
    bool applyUpdate(Header &header, const CollectionUpdate &update)
    {
        const QByteArray collection = hash(update.collectionPath);
        std::optional<TargetRecord> target = takeTarget(header, collection);
        if (!target)
            return false;
        const std::optional<QList<DocumentRow>> rows =
            sealDocuments(collection, target->epoch, update.changed);
        if (!rows)
            return false;
        Prepared find(this, QStringLiteral("SELECT sealed FROM documents WHERE collection = ? "
                                           "AND document = ?"));
        Prepared remove(this, QStringLiteral("DELETE FROM documents WHERE collection = ? AND "
                                             "document = ?"));
        if (!find.prepare() || !remove.prepare())
            return false;
        // Whatever the row held before leaves the digest and the count.
        const auto takeOut = [&](const QByteArray &key) -> std::optional<bool> {
            const std::optional<QVariant> old = find.value({collection, key});
            if (!old)
                return find.query.lastError().isValid() ? std::nullopt : std::optional(false);
            toggle(target->documentsDigest, rowHash('d', {collection, key}, old->toByteArray()));
            --target->count;
            return true;
        };
        for (const DocumentRow &row : *rows) {
            if (!takeOut(row.key))
                return false;
            toggle(target->documentsDigest, row.hash);
            ++target->count;
        }
        if (!writeDocuments(collection, *rows))
            return false;
        for (const QString &path : update.removed) {
            const QByteArray key = hash(path);
            const std::optional<bool> was = takeOut(key);
            if (!was || (*was && !remove.exec({collection, key})))
                return false;
        }
        target->resume = update.resume;
        return writeTarget(header, collection, *target);
    }

    // --- Making and checking a file

    // The tables of the current layout, empty, with a header of a generation newer than any
    // known and a new device id.
    bool create()
    {
        Header header;
        header.generation = generation + 1;
        header.lastBatchId = lastBatchId;
        header.deviceId = SealedBox::randomBytes(DeviceIdSize);
        const bool done = transaction(true, [&] {
            for (const QString &statement : Schema) {
                if (!run(statement))
                    return false;
            }
            return run(QStringLiteral("PRAGMA application_id=%1").arg(ApplicationId)) &&
                   run(QStringLiteral("PRAGMA user_version=%1").arg(SchemaVersion)) &&
                   writeHeader(header);
        });
        if (done)
            noteCommitted(header);
        return done;
    }

    std::optional<QVariant> pragma(const char *name)
    {
        std::optional<QSqlQuery> query = run(QStringLiteral("PRAGMA %1").arg(QLatin1String(name)));
        if (!query)
            return std::nullopt;
        if (!nextRow(*query)) {
            if (!query->lastError().isValid())
                fail(QStringLiteral("PRAGMA %1 answered nothing").arg(QLatin1String(name)), true);
            return std::nullopt;
        }
        return query->value(0);
    }

    Check failed(Check ifDamaged = Check::Damaged)
    {
        if (!damaged)
            return Check::Passing;
        return older ? Check::Older : ifDamaged;
    }

    // Whether the file is this store, whole, every row authentic, in its place and current.
    Check check()
    {
        const std::optional<QVariant> application = pragma("application_id");
        if (!application)
            return failed();
        if (application->toInt() != ApplicationId) {
            fail(QStringLiteral("not a store of this program"), true);
            return failed();
        }
        const std::optional<QVariant> version = pragma("user_version");
        if (!version)
            return failed();
        if (version->toInt() != SchemaVersion && version->toInt() != FirstSchemaVersion) {
            fail(QStringLiteral("a store of another version"), true);
            return failed();
        }
        // Only a file of ours is changed, even by the choice of its log.
        if (!configure())
            return failed();
        const std::optional<QVariant> quick = pragma("quick_check(1)");
        if (!quick)
            return failed();
        if (quick->toString() != QLatin1String("ok")) {
            fail(QStringLiteral("the file is damaged"), true);
            return failed();
        }
        if (version->toInt() == FirstSchemaVersion)
            return readFirstLayout() ? Check::Sound : failed();

        // The header and the queue first: when they are sound the queue is kept, whatever the
        // documents are.
        std::optional<Header> header;
        if (!transaction(false, [&] {
                QList<QueuedBatch> batches;
                header = verifySchema(Schema) ? readHeader() : std::nullopt;
                return header && readBatches(*header, &batches);
            }))
            return failed();
        if (!transaction(false, [&] { return verifyDocuments(*header); }))
            return failed(Check::DocumentsDamaged);
        noteCommitted(*header);
        return Check::Sound;
    }

    bool verifySchema(const QStringList &schema)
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
        QStringList expected = schema;
        expected.sort();
        return statements == expected || fail(QStringLiteral("a schema from elsewhere"), true);
    }

    // Every collection's documents against its target's count and digest: each row authentic and
    // the one last written.
    bool verifyDocuments(const Header &header)
    {
        QHash<QByteArray, TargetRecord> targets;
        if (!readTargets(header, &targets))
            return false;
        QHash<QByteArray, std::pair<qint64, QByteArray>> seen;
        std::optional<QSqlQuery> rows =
            run(QStringLiteral("SELECT collection, document, sealed FROM documents"));
        if (!rows)
            return false;
        while (nextRow(*rows)) {
            const QByteArray collection = rows->value(0).toByteArray();
            const QByteArray document = rows->value(1).toByteArray();
            const QByteArray sealed = rows->value(2).toByteArray();
            const auto target = targets.constFind(collection);
            if (target == targets.cend())
                return fail(QStringLiteral("a document of no listened collection"), true);
            if (!authentic(sealed, documentPlace(collection, target->epoch, document),
                           "a document"))
                return false;
            auto &[count, digest] = seen[collection];
            if (digest.isEmpty())
                digest = emptyDigest();
            ++count;
            toggle(digest, rowHash('d', {collection, document}, sealed));
        }
        if (rows->lastError().isValid())
            return false;
        for (auto it = targets.cbegin(); it != targets.cend(); ++it) {
            const auto found = seen.value(it.key(), {0, emptyDigest()});
            if (found.first != it->count || found.second != it->documentsDigest)
                return fail(QStringLiteral("the documents are not as last written"), true);
        }
        return true;
    }

    // One transaction: every document and resume state gone, the queue kept.
    bool dropDocuments()
    {
        return change([this](Header &header) {
            header.targetsDigest = emptyDigest();
            return run(QStringLiteral("DELETE FROM documents")) &&
                   run(QStringLiteral("DELETE FROM targets"));
        });
    }

    // --- The first layout

    // A file of the first layout becomes one of the current layout in one transaction: its
    // queue, each write a batch of one under the same id, checked as that layout checked it;
    // its documents dropped. Refused as older when a generation is known: only a current file
    // has one.
    bool readFirstLayout()
    {
        if (generation > 0) {
            older = true;
            return fail(QStringLiteral("a file of the first layout, older than generation %1")
                            .arg(generation),
                        true);
        }
        Header header;
        header.generation = 1;
        header.deviceId = SealedBox::randomBytes(DeviceIdSize);
        const bool done = transaction(true, [&] {
            if (!verifySchema(FirstSchema))
                return false;
            std::optional<QSqlQuery> query =
                run(QStringLiteral("SELECT sealed FROM meta WHERE name = 'queue'"));
            if (!query)
                return false;
            if (!nextRow(*query))
                return query->lastError().isValid() ||
                       fail(QStringLiteral("the queue's header is missing"), true);
            const std::optional<QVariantList> queue = unseal(
                query->value(0), place(FirstSchemaVersion, "meta", {"queue"}), 2, "the queue");
            if (!queue)
                return false;
            if (!holds<qint64>(queue->at(0)) || !holds<qint64>(queue->at(1)))
                return fail(QStringLiteral("the queue's header is malformed"), true);
            header.lastBatchId = queue->at(1).toLongLong();
            query = run(QStringLiteral("SELECT batch_id, sealed FROM writes ORDER BY batch_id"));
            if (!query)
                return false;
            QList<std::pair<qint64, QList<QueuedWrite>>> batches;
            while (nextRow(*query)) {
                const qint64 batchId = query->value(0).toLongLong();
                const std::optional<QVariantList> record = unseal(
                    query->value(1), place(FirstSchemaVersion, "writes", {bigEndian(batchId)}), 2,
                    "a queued write");
                if (!record)
                    return false;
                const QVariant &data = record->at(1);
                if (batchId > header.lastBatchId || !holds<QString>(record->at(0)) ||
                    !(holds<QVariantMap>(data) || holds<std::nullptr_t>(data)))
                    return fail(QStringLiteral("a queued write is malformed"), true);
                batches.append(
                    {batchId,
                     {{record->at(0).toString(),
                       holds<QVariantMap>(data) ? std::optional(data.toMap()) : std::nullopt,
                       {}}}});
            }
            if (query->lastError().isValid())
                return false;
            if (batches.size() != queue->at(0).toLongLong())
                return fail(QStringLiteral("queued writes are missing"), true);

            for (const char *table : {"documents", "targets", "writes", "meta"}) {
                if (!run(QStringLiteral("DROP TABLE %1").arg(QLatin1String(table))))
                    return false;
            }
            for (const QString &statement : Schema) {
                if (!run(statement))
                    return false;
            }
            for (const auto &[batchId, writes] : std::as_const(batches)) {
                const std::optional<QByteArray> sealed = sealBatch(batchId, QString(), writes);
                if (!sealed || !putBatchRow(header, batchId, *sealed))
                    return false;
                ++header.batchCount;
            }
            return run(QStringLiteral("PRAGMA user_version=%1").arg(SchemaVersion)) &&
                   writeHeader(header);
        });
        if (done) {
            noteCommitted(header);
            qCInfo(lcLocalStore,
                   "the local store at %ls was read into the current layout, %lld "
                   "queued writes kept",
                   qUtf16Printable(file), header.batchCount);
        }
        return done;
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

std::unique_ptr<LocalStore> LocalStore::open(const QString &file, SecretKey key, QString *error,
                                             Options options)
{
    auto d = std::make_unique<Private>(file, key, std::move(options));
    auto failed = [&](const QString &why) {
        d->disconnect();
        if (error)
            *error = QStringLiteral("Cannot open the local store %1: %2").arg(file, why);
        return nullptr;
    };
    auto opened = [&] { return std::unique_ptr<LocalStore>(new LocalStore(std::move(d))); };
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        return failed(QStringLiteral("Qt's SQLite driver is not installed"));

    if (QFileInfo::exists(file)) {
        const Check found = d->openFile() ? d->check() : d->failed();
        switch (found) {
        case Check::Sound:
            return opened();
        case Check::Passing:
            return failed(d->error);
        case Check::DocumentsDamaged:
            qCWarning(lcLocalStore,
                      "the documents of the local store at %ls were damaged (%ls); "
                      "they are dropped, the queue is kept",
                      qUtf16Printable(file), qUtf16Printable(d->error));
            d->startOperation();
            if (!d->dropDocuments())
                return failed(d->error);
            ++d->resets;
            return opened();
        case Check::Damaged:
        case Check::Older:
            qCWarning(lcLocalStore, "the local store at %ls cannot be used (%ls); it is made anew",
                      qUtf16Printable(file), qUtf16Printable(d->error));
            d->disconnect();
            if (!d->moveAside(found == Check::Older ? QStringLiteral("older")
                                                    : QStringLiteral("damaged")))
                return failed(d->error);
            ++d->resets;
            d->startOperation();
            if (!d->connect() || !d->create())
                return failed(d->error);
            return opened();
        }
    }
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        return failed(QStringLiteral("its folder cannot be made"));
    if (!d->connect() || !d->create()) {
        // Nothing was there before: what this attempt made goes.
        d->disconnect();
        d->removeFiles();
        return failed(d->error);
    }
    return opened();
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

void LocalStore::setResetHandler(std::function<void()> handler)
{
    d->resetHandler = std::move(handler);
}

QString LocalStore::lastError() const
{
    return d->error;
}

QByteArray LocalStore::deviceId() const
{
    return d->deviceId;
}

qint64 LocalStore::generation() const
{
    return d->generation;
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
    // A new epoch: no row of the collection's past opens under it. Sealed before the
    // transaction, so that the file is locked no longer than the writes take.
    const QByteArray collection = d->hash(collectionPath);
    TargetRecord target{
        resume, SealedBox::randomBytes(EpochSize), documents.size(), emptyDigest(), {}};
    const auto rows = d->sealDocuments(collection, target.epoch, documents);
    if (!rows)
        return false;
    for (const Private::DocumentRow &row : *rows)
        toggle(target.documentsDigest, row.hash);
    const bool done = d->change([&](Header &header) {
        return d->takeTarget(header, collection) &&
               d->run(QStringLiteral("DELETE FROM documents WHERE collection = ?"), {collection}) &&
               d->writeDocuments(collection, *rows) && d->writeTarget(header, collection, target);
    });
    d->settle();
    return done;
}

bool LocalStore::updateCollection(const CollectionUpdate &update)
{
    d->startOperation();
    if (!d->checkPaths(update.collectionPath, update.changed, update.removed))
        return false;
    const bool done = d->change([&](Header &header) { return d->applyUpdate(header, update); });
    d->settle();
    return done;
}

bool LocalStore::updateCollection(const QString &collectionPath,
                                  const QList<CachedDocument> &changed,
                                  const QStringList &removedPaths, const TargetResume &resume)
{
    return updateCollection({collectionPath, changed, removedPaths, resume});
}

bool LocalStore::forgetDocuments()
{
    d->startOperation();
    const bool done = d->dropDocuments();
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

std::optional<qint64> LocalStore::addBatch(const QString &uid, const QList<QueuedWrite> &writes)
{
    d->startOperation();
    qint64 batchId = 0;
    const bool done = d->change([&](Header &header) {
        batchId = header.lastBatchId + 1;
        const std::optional<QByteArray> sealed = d->sealBatch(batchId, uid, writes);
        if (!sealed || !d->putBatchRow(header, batchId, *sealed))
            return false;
        header.lastBatchId = batchId;
        ++header.batchCount;
        return true;
    });
    d->settle();
    return done ? std::optional(batchId) : std::nullopt;
}

bool LocalStore::removeBatch(qint64 batchId, const QList<CollectionUpdate> &updates)
{
    d->startOperation();
    for (const CollectionUpdate &update : updates) {
        if (!d->checkPaths(update.collectionPath, update.changed, update.removed))
            return false;
    }
    const bool done = d->change([&](Header &header) {
        std::optional<QByteArray> row;
        if (!d->takeBatchRow(header, batchId, &row))
            return false;
        if (row) {
            if (!d->run(QStringLiteral("DELETE FROM batches WHERE batch_id = ?"), {batchId}))
                return false;
            --header.batchCount;
        }
        return std::all_of(updates.cbegin(), updates.cend(), [&](const CollectionUpdate &update) {
            return d->applyUpdate(header, update);
        });
    });
    d->settle();
    return done;
}

bool LocalStore::replaceBatch(qint64 batchId, const QList<QueuedWrite> &writes)
{
    d->startOperation();
    const bool done = d->change([&](Header &header) {
        std::optional<QByteArray> old;
        if (!d->takeBatchRow(header, batchId, &old))
            return false;
        if (!old)
            return d->fail(QStringLiteral("no queued batch %1").arg(batchId), false);
        const std::optional<QVariantList> record =
            d->unseal(*old, batchPlace(batchId), 2, "a queued batch");
        if (!record)
            return false;
        const std::optional<QByteArray> sealed =
            d->sealBatch(batchId, record->at(0).toString(), writes);
        return sealed && d->putBatchRow(header, batchId, *sealed);
    });
    d->settle();
    return done;
}

std::optional<QList<QueuedBatch>> LocalStore::batches() const
{
    d->startOperation();
    QList<QueuedBatch> batches;
    const bool done = d->transaction(false, [&] {
        const std::optional<Header> header = d->readHeader();
        return header && d->readBatches(*header, &batches);
    });
    d->settle();
    return done ? std::optional(std::move(batches)) : std::nullopt;
}

QList<QueuedWrite> LocalStore::queuedWrites() const
{
    QList<QueuedWrite> writes;
    for (const QueuedBatch &batch : batches().value_or(QList<QueuedBatch>{}))
        writes += batch.writes;
    return writes;
}

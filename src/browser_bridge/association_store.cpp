/*
 * Keeps the list of paired browsers in memory and mirrors it as one JSON record in the secure
 * store. load() fills the list once; after that add() and remove() change it first, emit
 * changed(), and have save() write the whole list anew. The futures they return tell how the store
 * took it, so changed() does not mean that anything is written yet.
 */
#include "browser_bridge/association_store.h"

#include "browser_protocol/box_session.h"
#include "core/future.h"
#include "core/wipe.h"
#include "platform/secure_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

const QString AssociationStore::RecordKey = QStringLiteral("browser_associations");

namespace {

// {"associations":[{"id","name","key":base64,"pairedAt":ISO 8601}]}
QString toRecord(const QList<BrowserAssociation> &associations)
{
    QJsonArray list;
    for (const BrowserAssociation &association : associations) {
        list.append(QJsonObject{
            {QStringLiteral("id"), association.id},
            {QStringLiteral("name"), association.name},
            {QStringLiteral("key"), QString::fromLatin1(association.key.toBase64())},
            {QStringLiteral("pairedAt"), association.pairedAt.toString(Qt::ISODateWithMs)},
        });
    }
    QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("associations"), list}})
                          .toJson(QJsonDocument::Compact);
    QString record = QString::fromUtf8(json);
    // The JSON bytes hold the keys in base64, so this intermediate copy is wiped as soon as the
    // string is made.
    Memory::wipe(json);
    return record;
}

// What the record holds; an association that does not read whole is left out.
QList<BrowserAssociation> fromRecord(const QString &record)
{
    QList<BrowserAssociation> associations;
    // Text that is not JSON, or lacks the array, gives an empty list: each Qt call in the chain
    // returns an empty value instead of failing.
    const QJsonArray list = QJsonDocument::fromJson(record.toUtf8())
                                .object()
                                .value(QStringLiteral("associations"))
                                .toArray();
    for (const QJsonValue &value : list) {
        const QJsonObject object = value.toObject();
        BrowserAssociation association{
            object.value(QStringLiteral("id")).toString(),
            object.value(QStringLiteral("name")).toString(),
            QByteArray::fromBase64(object.value(QStringLiteral("key")).toString().toLatin1()),
            QDateTime::fromString(object.value(QStringLiteral("pairedAt")).toString(),
                                  Qt::ISODateWithMs),
        };
        // Id and key decide: an empty id could not be looked up, and a key of another length is no
        // association key. A missing name or an unreadable date does not drop the entry.
        if (!association.id.isEmpty() && association.key.size() == BoxSession::AssociationKeySize)
            associations.append(association);
    }
    return associations;
}

} // namespace

AssociationStore::AssociationStore(std::shared_ptr<SecureStore> store, QObject *parent)
    : QObject(parent), m_store(std::move(store))
{
}

AssociationStore::~AssociationStore()
{
    for (BrowserAssociation &association : m_associations)
        Memory::wipe(association.key);
}

QFuture<void> AssociationStore::load()
{
    if (m_loaded)
        return Async::ready();
    // Callers that arrive while a read is running share its future, so the store is read once for
    // all of them.
    if (m_loading)
        return *m_loading;
    auto promise = Async::startedPromise<void>();
    // Set before the read is observed: if a callback ran at once, its reset() would otherwise come
    // first and leave a finished future here.
    m_loading = promise->future();
    Async::observe(
        m_store->read(RecordKey), this,
        [this, promise](const std::optional<QString> &record) {
            // No record at all is a valid, empty list and counts as loaded.
            m_associations = record ? fromRecord(*record) : QList<BrowserAssociation>();
            m_loaded = true;
            m_loading.reset();
            emit changed();
            promise->finish();
        },
        [this, promise](const Error &error) {
            // Cleared before the failure is passed on, so a caller that tries again on hearing of
            // it starts a new read.
            m_loading.reset();
            Async::fail(*promise, error.message());
        });
    return promise->future();
}

// The pointer leads into the list itself: it holds until the next load, add or remove, so copy
// what is needed for longer. An unknown id gives null.
const BrowserAssociation *AssociationStore::find(const QString &id) const
{
    for (const BrowserAssociation &association : m_associations) {
        if (association.id == id)
            return &association;
    }
    return nullptr;
}

QFuture<void> AssociationStore::add(BrowserAssociation association)
{
    // Added before loading, the entry would be saved without the stored ones, replacing them in
    // the record. The assertion checks this in debug builds; in others the caller must see to it.
    Q_ASSERT(m_loaded);
    // Copied now because the association is moved from on the next line, and the failure handler
    // needs the id.
    const QString id = association.id;
    m_associations.append(std::move(association));
    emit changed();
    auto promise = Async::startedPromise<void>();
    Async::observe(
        save(), this, [promise] { promise->finish(); },
        [this, id, promise](const Error &error) {
            // Searched by id rather than by position, since the list may have changed while the
            // write was running.
            m_associations.removeIf([&id](const BrowserAssociation &a) { return a.id == id; });
            emit changed();
            Async::fail(*promise, error.message());
        });
    return promise->future();
}

QFuture<void> AssociationStore::remove(const QString &id)
{
    const qsizetype removed =
        m_associations.removeIf([&id](const BrowserAssociation &a) { return a.id == id; });
    // An unknown id changes nothing, so there is neither a signal nor a write.
    if (removed == 0)
        return Async::ready();
    emit changed();
    return save();
}

QFuture<void> AssociationStore::save()
{
    // With the last browser gone the record itself is deleted; load() takes a missing record as an
    // empty list.
    if (m_associations.isEmpty())
        return m_store->remove(RecordKey);
    QString record = toRecord(m_associations);
    QFuture<void> written = m_store->write(RecordKey, record);
    Memory::wipe(record);
    return written;
}

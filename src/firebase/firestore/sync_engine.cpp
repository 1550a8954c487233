#include "firebase/firestore/sync_engine.h"

#include "core/future.h"
#include "firebase/firestore/credentials_provider.h"
#include "firebase/firestore/firestore_errors.h"
#include "firebase/firestore/firestore_value.h"
#include "firebase/firestore/local_store.h"

#include <QLoggingCategory>
#include <QPointer>
#include <algorithm>
#include <set>
#include <tuple>

Q_LOGGING_CATEGORY(lcSync, "ostrel.firestore.sync")

namespace {

// Keeps a consistent point of the service, with the token that resumes from it. When the store
// holds `before` already, only what changed is written (a document the service changed has a
// new update time); otherwise the collection is written whole.
bool keepCollection(LocalStore &local, const QString &path, const DocumentMap *before,
                    const DocumentMap &after, const TargetResume &resume, QStringList removed = {})
{
    QList<CachedDocument> changed;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const auto old = before ? before->constFind(it.key()) : after.cend();
        if (!before || old == before->cend() || old->updateTime != it->updateTime)
            changed.append({it->path, it->data, it->updateTime});
    }
    if (!before)
        return local.replaceCollection(path, changed, resume);
    for (auto it = before->cbegin(); it != before->cend(); ++it) {
        if (!after.contains(it.key()))
            removed.append(it->path);
    }
    return local.updateCollection({path, changed, removed, resume});
}

QString collectionOf(const QueuedWrite &write)
{
    return FirestorePaths::parentOf(write.path);
}

QList<DocumentWrite> documentWrites(const QList<QueuedWrite> &writes)
{
    QList<DocumentWrite> out;
    out.reserve(writes.size());
    for (const QueuedWrite &write : writes) {
        out.append({FirestorePaths::parentOf(write.path), FirestorePaths::lastSegment(write.path),
                    write.data, write.precondition});
    }
    return out;
}

} // namespace

SyncEngine::SyncEngine(RemoteStore *remote, IdTokenProvider *credentials, DatabaseId database,
                       Scheduler *scheduler, QObject *parent)
    : QObject(parent), m_remote(remote), m_credentials(credentials),
      m_database(std::move(database)), m_queue(scheduler)
{
    m_remote->setDelegate(this);
    // Only the signed-in account's writes belong in the view and its count.
    connect(credentials, &IdTokenProvider::userChanged, this, [this] {
        updatePendingCount();
        refreshViews();
    });
    connect(&m_queue, &MutationQueue::changed, this, &SyncEngine::updatePendingCount);
    connect(&m_queue, &MutationQueue::storeReset, this, &SyncEngine::onStoreReset);
    connect(&m_queue, &MutationQueue::released, this, [this] { m_remote->fillWritePipeline(); });
}

SyncEngine::~SyncEngine()
{
    m_remote->setDelegate(nullptr);
    // The queue closes its store last; nothing of this engine is to hear of it then.
    disconnect(&m_queue, nullptr, this, nullptr);
}

void SyncEngine::listen(const QString &collectionPath)
{
    if (m_views.contains(collectionPath))
        return;
    View view;
    view.targetId = m_nextTargetId;
    m_nextTargetId += 2;
    loadCachedView(collectionPath, view);
    const bool cached = view.synced;
    m_views.insert(collectionPath, view);
    m_pathOfTarget.insert(view.targetId, collectionPath);
    m_remote->listen(view.targetId, collectionPath, view.resumeToken, view.remote);
    // What this device kept shows at once, before the service answers.
    if (cached)
        refreshViews();
}

void SyncEngine::unlisten(const QString &collectionPath)
{
    const auto it = m_views.constFind(collectionPath);
    if (it == m_views.cend())
        return;
    const int targetId = it->targetId;
    m_views.erase(it);
    m_pathOfTarget.remove(targetId);
    m_remote->unlisten(targetId);
    pruneAcknowledged();
}

QFuture<void> SyncEngine::write(const QString &collectionPath, const QString &documentId,
                                const std::optional<QVariantMap> &data)
{
    return writeBatch({{collectionPath, documentId, data}});
}

std::variant<QueuedWrite, QString> SyncEngine::prepare(const DocumentWrite &write) const
{
    using FirestoreErrors::invalidArgument;
    if (auto problem = FirestorePaths::collectionPathProblem(write.collectionPath)) {
        return invalidArgument(QStringLiteral("Invalid collection path: \"%1\" (%2)")
                                   .arg(write.collectionPath, *problem))
            .message();
    }
    if (auto problem = FirestorePaths::idProblem(write.documentId)) {
        return invalidArgument(QStringLiteral("Invalid document id: \"%1\" (%2)")
                                   .arg(write.documentId, *problem))
            .message();
    }
    QueuedWrite queued{write.collectionPath + QLatin1Char('/') + write.documentId, std::nullopt,
                       write.precondition};
    if (write.precondition.isAsked()) {
        queued.precondition = seenVersion(queued.path);
        if (queued.precondition.kind == WritePrecondition::Kind::None &&
            write.precondition.kind == WritePrecondition::Kind::AsSeenOrMissing)
            queued.precondition = WritePrecondition::missing();
    }
    if (write.data) {
        // The view shows what the service will send back: its kinds, not the caller's.
        auto normalized = FirestoreValue::normalizedFields(*write.data, m_database.documentsRoot());
        if (const QString *problem = std::get_if<QString>(&normalized))
            return invalidArgument(QStringLiteral("Invalid document data: %1").arg(*problem))
                .message();
        queued.data = std::get<QVariantMap>(std::move(normalized));
    }
    return queued;
}

QFuture<void> SyncEngine::writeBatch(const QList<DocumentWrite> &writes)
{
    // Every write checked before any is queued: a batch goes whole or not at all.
    QList<QueuedWrite> batch;
    batch.reserve(writes.size());
    for (const DocumentWrite &write : writes) {
        auto prepared = prepare(write);
        if (const QString *problem = std::get_if<QString>(&prepared))
            return Async::failed<void>(*problem);
        batch.append(std::get<QueuedWrite>(std::move(prepared)));
    }
    if (batch.isEmpty()) {
        return Async::failed<void>(
            FirestoreErrors::invalidArgument(QStringLiteral("An empty batch")).message());
    }
    auto promise = Async::startedPromise<void>();
    // In the account's store, when it has one, before the caller hears back: a crash from now on
    // loses nothing.
    m_promises.insert(m_queue.add(m_credentials->uid(), batch), promise);
    refreshViews();
    m_remote->fillWritePipeline();
    return promise->future();
}

WritePrecondition SyncEngine::seenVersion(const QString &path) const
{
    const QString uid = m_credentials->uid();
    // As computeSnapshot lays them over the service's documents: a write still waiting first,
    // then the newest acknowledged one.
    for (const MutationQueue::Batch &batch : m_queue.batches()) {
        if (batch.uid != uid)
            continue;
        for (const QueuedWrite &write : batch.writes) {
            if (write.path == path)
                return WritePrecondition::afterOwnWrite();
        }
    }
    for (auto it = m_acknowledged.crbegin(); it != m_acknowledged.crend(); ++it) {
        if (it->uid == uid && it->write.path == path)
            return it->write.data ? WritePrecondition::updatedAt(it->commitTime)
                                  : WritePrecondition::missing();
    }
    const auto view = m_views.constFind(FirestorePaths::parentOf(path));
    if (view == m_views.cend() || !view->synced)
        return {}; // nothing seen of the collection: nothing to hold the write to
    const auto document = view->remote.constFind(DocumentKey{path});
    return document == view->remote.cend() ? WritePrecondition::missing()
                                           : WritePrecondition::updatedAt(document->updateTime);
}

void SyncEngine::rebaseFollowers(const QString &uid,
                                 const QHash<QString, WritePrecondition> &outcome)
{
    QHash<QString, WritePrecondition> open = outcome;
    QList<std::pair<int, QList<QueuedWrite>>> changed;
    for (const MutationQueue::Batch &batch : m_queue.batches()) {
        if (open.isEmpty())
            break;
        if (batch.uid != uid)
            continue;
        QList<QueuedWrite> writes = batch.writes;
        bool rebased = false;
        for (QueuedWrite &write : writes) {
            const auto it = open.constFind(write.path);
            if (it == open.cend())
                continue;
            // Only the next write of the document started from this one; later ones follow it.
            if (write.precondition.isAfterOwnWrite()) {
                write.precondition = *it;
                rebased = true;
            }
            open.erase(it);
        }
        if (rebased)
            changed.append({batch.key, std::move(writes)});
    }
    for (const auto &[key, writes] : changed)
        m_queue.replace(key, writes);
}

QuerySnapshot SyncEngine::computeSnapshot(const QString &path, const View &view) const
{
    DocumentMap documents = view.remote;
    std::set<DocumentKey> pending;
    const QString uid = m_credentials->uid();
    // A write acknowledged is the document's version of its commit; one still waiting has none.
    const auto overlay = [&](const QueuedWrite &write, std::optional<FirestoreTimestamp> commit) {
        if (collectionOf(write) != path)
            return;
        const DocumentKey key{write.path};
        if (write.data)
            setDocument(documents, RemoteDocument{write.path, *write.data,
                                                  commit.value_or(FirestoreTimestamp{})});
        else
            documents.remove(key);
        if (!commit)
            pending.insert(key);
    };
    // The acknowledged ones are older than any still waiting.
    for (const Acknowledged &acknowledged : m_acknowledged) {
        if (acknowledged.uid == uid)
            overlay(acknowledged.write, acknowledged.commitTime);
    }
    for (const MutationQueue::Batch &batch : m_queue.batches()) {
        if (batch.uid != uid)
            continue;
        for (const QueuedWrite &write : batch.writes)
            overlay(write, std::nullopt);
    }

    QuerySnapshot snapshot;
    snapshot.collectionPath = path;
    snapshot.fromCache = !view.current;
    snapshot.documents.reserve(documents.size());
    for (auto it = documents.cbegin(); it != documents.cend(); ++it) {
        const bool isPending = pending.contains(it.key());
        snapshot.documents.append(
            {FirestorePaths::lastSegment(it->path), it->path, it->data, isPending, it->updateTime});
        snapshot.hasPendingWrites = snapshot.hasPendingWrites || isPending;
    }
    return snapshot;
}

void SyncEngine::refreshViews()
{
    QList<QuerySnapshot> raised;
    for (auto it = m_views.begin(); it != m_views.end(); ++it) {
        if (!it->synced)
            continue;
        QuerySnapshot snapshot = computeSnapshot(it.key(), *it);
        // A change of fromCache alone is no news to the listeners.
        if (it->last && it->last->documents == snapshot.documents)
            continue;
        it->last = snapshot;
        raised.append(snapshot);
    }
    for (const QuerySnapshot &snapshot : std::as_const(raised)) {
        if (m_listener)
            m_listener->onViewSnapshot(snapshot);
    }
}

void SyncEngine::pruneAcknowledged()
{
    m_acknowledged.remove_if([this](const Acknowledged &acknowledged) {
        const auto view = m_views.constFind(collectionOf(acknowledged.write));
        return view == m_views.cend() || !(view->remoteVersion < acknowledged.commitTime);
    });
}

int SyncEngine::pendingChangeCountOf(const QString &uid) const
{
    return m_queue.changeCount(uid);
}

void SyncEngine::updatePendingCount()
{
    const int count = pendingChangeCountOf(m_credentials->uid());
    const int unstored = m_queue.unstoredChangeCount();
    if (unstored != m_unstoredCount) {
        m_unstoredCount = unstored;
        emit unstoredChangeCountChanged(unstored);
    }
    if (count == m_pendingCount)
        return;
    m_pendingCount = count;
    emit pendingChangeCountChanged(count);
}

void SyncEngine::loadCachedView(const QString &path, View &view)
{
    LocalStore *local = m_queue.storeOf(m_credentials->uid());
    if (view.synced || !local)
        return;
    const CachedCollection cached = local->collection(path);
    if (!cached.resume)
        return; // never kept: nothing to show before the service answers
    for (const CachedDocument &document : cached.documents)
        setDocument(view.remote, RemoteDocument{document.path, document.data, document.updateTime});
    view.synced = true;
    view.current = false;
    view.remoteVersion = cached.resume->readTime;
    view.resumeToken = cached.resume->resumeToken;
    view.inLocalStore = true;
}

bool SyncEngine::keepViewWhole(const QString &path, const View &view)
{
    return keepCollection(*m_queue.store(), path, nullptr, view.remote,
                          {view.resumeToken, view.remoteVersion});
}

void SyncEngine::onStoreReset()
{
    // Each view whole, with the token it stands for: changes alone written over nothing would
    // pair a resume token with part of a collection.
    const bool mine = m_queue.storeOf(m_credentials->uid()) != nullptr;
    for (auto it = m_views.begin(); it != m_views.end(); ++it)
        it->inLocalStore = mine && it->synced && keepViewWhole(it.key(), *it);
}

quint64 SyncEngine::expectLocalStore(const QString &uid)
{
    closeLocalStore();
    m_expectedUid = uid;
    return m_expectTicket;
}

bool SyncEngine::attachExpectedLocalStore(quint64 ticket, const QString &uid,
                                          std::unique_ptr<LocalStore> store)
{
    if (ticket != m_expectTicket || m_expectedUid.isEmpty() || uid != m_expectedUid)
        return false;
    attachLocalStore(uid, std::move(store));
    return true;
}

void SyncEngine::giveUpLocalStore(quint64 ticket)
{
    if (ticket == m_expectTicket && !m_expectedUid.isEmpty())
        detachLocalStore();
}

void SyncEngine::attachLocalStore(const QString &uid, std::unique_ptr<LocalStore> store)
{
    closeLocalStore();
    // What an earlier run accepted and the service never confirmed goes out again, in order,
    // before what this run made since (held back for it, see expectLocalStore()).
    m_queue.attach(uid, std::move(store));
    if (m_queue.storeOf(m_credentials->uid())) {
        for (auto it = m_views.begin(); it != m_views.end(); ++it) {
            loadCachedView(it.key(), *it);
            // A view the service already brought up to date is kept now, not at its next change.
            if (it->current && !it->inLocalStore)
                it->inLocalStore = keepViewWhole(it.key(), *it);
        }
    }
    updatePendingCount();
    refreshViews();
    m_remote->fillWritePipeline();
}

bool SyncEngine::forgetLocalDocuments()
{
    LocalStore *local = m_queue.store();
    if (!local)
        return false;
    for (View &view : m_views)
        view.inLocalStore = false;
    return local->forgetDocuments();
}

void SyncEngine::detachLocalStore()
{
    closeLocalStore();
    m_remote->fillWritePipeline(); // writes held back for the store go without it
}

void SyncEngine::closeLocalStore()
{
    m_queue.detach();
    for (View &view : m_views)
        view.inLocalStore = false;
    m_expectedUid.clear();
    ++m_expectTicket; // an expectation ends with any change of store
}

void SyncEngine::applyRemoteEvent(const RemoteEvent &event)
{
    QSet<int> current;
    for (const TargetSnapshot &target : event.targets) {
        const QString path = m_pathOfTarget.value(target.targetId);
        const auto view = m_views.find(path);
        if (view == m_views.end())
            continue;
        current.insert(target.targetId);
        // Written ahead and now in the service's past: what the snapshot lacks of them is gone.
        QStringList goneAhead;
        for (auto it = view->aheadInStore.begin(); it != view->aheadInStore.end();) {
            if (event.readTime < it.value()) {
                ++it;
                continue;
            }
            if (!target.documents.contains(DocumentKey{it.key()}))
                goneAhead.append(it.key());
            it = view->aheadInStore.erase(it);
        }
        if (LocalStore *local = m_queue.storeOf(m_credentials->uid())) {
            view->inLocalStore =
                keepCollection(*local, path, view->inLocalStore ? &view->remote : nullptr,
                               target.documents, {target.resumeToken, event.readTime}, goneAhead);
        }
        view->remote = target.documents;
        view->resumeToken = target.resumeToken;
        view->synced = true;
        view->current = true;
        view->remoteVersion = event.readTime;
    }
    for (View &view : m_views) {
        if (!current.contains(view.targetId))
            view.current = false;
    }
    pruneAcknowledged();
    refreshViews();
}

void SyncEngine::rejectListen(int targetId, const Error &error)
{
    const QString path = m_pathOfTarget.take(targetId);
    if (!m_views.remove(path))
        return;
    pruneAcknowledged();
    if (m_listener)
        m_listener->onViewError(path, error);
}

void SyncEngine::handleWatchOffline()
{
    for (View &view : m_views)
        view.current = false;
}

std::optional<RemoteStore::Delegate::PendingWrite> SyncEngine::nextPendingWrite(const QString &uid)
{
    if (!uid.isEmpty() && uid == m_expectedUid)
        return std::nullopt;
    const MutationQueue::Batch *batch = m_queue.next(uid);
    if (!batch)
        return std::nullopt;
    PendingWrite next;
    next.batchId = batch->key;
    next.uid = batch->uid;
    for (const QueuedWrite &write : batch->writes)
        next.writes.append({write.path, write.data, write.precondition});
    // A signed-in account's batch carries the device's marker (none without an account: no
    // rules would let it be written).
    if (!uid.isEmpty())
        std::tie(next.deviceId, next.markerId) = m_queue.markerOf(*batch);
    return next;
}

QList<CollectionUpdate> SyncEngine::acknowledgedUpdates(const QString &uid,
                                                        const QList<QueuedWrite> &writes,
                                                        const FirestoreTimestamp &commitTime) const
{
    if (!m_queue.storeOf(uid) || uid != m_credentials->uid())
        return {};
    QHash<QString, CollectionUpdate> byCollection;
    for (const QueuedWrite &write : writes) {
        const QString collection = collectionOf(write);
        const auto view = m_views.constFind(collection);
        // A collection the store does not hold whole gets nothing: it would be part of one.
        if (view == m_views.cend() || !view->inLocalStore)
            continue;
        CollectionUpdate &update = byCollection[collection];
        update.collectionPath = collection;
        update.resume = {view->resumeToken, view->remoteVersion};
        // The last write of a document in the batch is what it holds.
        update.changed.removeIf([&](const CachedDocument &d) { return d.path == write.path; });
        update.removed.removeAll(write.path);
        if (write.data)
            update.changed.append({write.path, *write.data, commitTime});
        else
            update.removed.append(write.path);
    }
    return byCollection.values();
}

void SyncEngine::writeAcknowledged(int batchId, const FirestoreTimestamp &commitTime)
{
    finishAcknowledged(batchId, commitTime);
}

void SyncEngine::finishAcknowledged(int batchId, const FirestoreTimestamp &commitTime)
{
    const MutationQueue::Batch *batch = m_queue.find(batchId);
    if (!batch)
        return;
    const QString uid = batch->uid;
    const QList<QueuedWrite> writes = batch->writes;
    QHash<QString, WritePrecondition> outcome; // the version each write gave its document
    for (const QueuedWrite &write : writes) {
        m_acknowledged.push_back({uid, write, commitTime});
        outcome.insert(write.path, write.data ? WritePrecondition::updatedAt(commitTime)
                                              : WritePrecondition::missing());
    }
    // Out of the queue and into the store's documents in one transaction: a crash between the
    // two neither sends them again nor loses them.
    const QList<CollectionUpdate> updates = acknowledgedUpdates(uid, writes, commitTime);
    const bool kept = m_queue.acknowledge(batchId, updates);
    for (const CollectionUpdate &update : updates) {
        const auto view = m_views.find(update.collectionPath);
        if (view == m_views.end())
            continue;
        if (!kept) {
            view->inLocalStore = false; // written whole at its next snapshot
            continue;
        }
        for (const CachedDocument &document : update.changed)
            view->aheadInStore.insert(document.path, commitTime);
        for (const QString &path : update.removed)
            view->aheadInStore.insert(path, commitTime);
    }
    rebaseFollowers(uid, outcome);
    pruneAcknowledged();
    refreshViews();
    if (const auto promise = m_promises.take(batchId))
        promise->finish();
}

void SyncEngine::writeRejected(int batchId, const Error &error)
{
    finishRejected(batchId, error);
}

void SyncEngine::finishRejected(int batchId, const Error &error)
{
    const MutationQueue::Batch *batch = m_queue.find(batchId);
    if (!batch)
        return;
    // The writes that started from this batch's start from where it did.
    const QString uid = batch->uid;
    QHash<QString, WritePrecondition> outcome;
    for (const QueuedWrite &write : batch->writes)
        outcome.insert(write.path, write.precondition);
    m_queue.reject(batchId);
    rebaseFollowers(uid, outcome);
    refreshViews(); // the rolled-back view first, then the failure
    if (const auto promise = m_promises.take(batchId)) {
        promise->setException(std::make_exception_ptr(error));
        promise->finish();
    }
}

void SyncEngine::writeConflicted(int batchId, const Error &error)
{
    const MutationQueue::Batch *batch = m_queue.find(batchId);
    if (!batch) {
        m_remote->resolveConflict(batchId, true);
        return;
    }
    // The device's marker tells a batch the service has already applied (its answer lost, the
    // batch sent again) from a conflict; the documents are what the conflict met.
    const QString marker = RemoteStore::markerPath(batch->uid, m_queue.markerOf(*batch).first);
    QStringList paths{marker};
    for (const QueuedWrite &write : batch->writes)
        paths.append(write.path);
    if (m_resolver)
        paths.append(m_resolver->related(documentWrites(batch->writes)));
    paths.removeDuplicates();
    m_remote->lookup(batch->uid, paths,
                     [self = QPointer(this), batchId, error](const RemoteStore::Lookup &found) {
                         if (self)
                             self->settleConflict(batchId, error, found);
                     });
}

void SyncEngine::settleConflict(int batchId, const Error &error, const RemoteStore::Lookup &found)
{
    const MutationQueue::Batch *batch = m_queue.find(batchId);
    if (!batch) {
        m_remote->resolveConflict(batchId, true);
        return;
    }
    if (found.code != FirestoreErrors::Ok) {
        // The service could not be asked now: the batch goes again later. When it refuses to
        // tell (rules without a place for the marker), the batch is refused as a conflict, so
        // that it holds up no other.
        if (!FirestoreErrors::isPermanent(found.code)) {
            qCDebug(lcSync) << "conflict of batch" << batchId
                            << "not settled yet:" << found.message;
            m_remote->resolveConflict(batchId, false);
            return;
        }
        finishRejected(batchId, error);
        m_remote->resolveConflict(batchId, true);
        return;
    }
    const auto [deviceId, markerId] = m_queue.markerOf(*batch);
    const std::optional<RemoteDocument> marker =
        found.documents.value(RemoteStore::markerPath(batch->uid, deviceId));
    if (marker && marker->data.value(RemoteStore::MarkerField).toLongLong() >= markerId) {
        qCDebug(lcSync) << "batch" << batchId << "was applied already (marker"
                        << marker->data.value(RemoteStore::MarkerField).toLongLong()
                        << ">=" << markerId << ")";
        finishAcknowledged(batchId, marker->updateTime);
        m_remote->resolveConflict(batchId, true);
        return;
    }
    if (m_resolver) {
        const QList<DocumentWrite> writes = documentWrites(batch->writes);
        QList<std::optional<RemoteDocument>> current;
        for (const QueuedWrite &write : batch->writes)
            current.append(found.documents.value(write.path));
        if (const std::optional<QList<DocumentWrite>> instead =
                m_resolver->resolve(writes, current, found.documents);
            instead && !instead->isEmpty()) {
            QList<QueuedWrite> replaced;
            for (const DocumentWrite &write : *instead) {
                auto prepared = prepare(write);
                if (const QString *problem = std::get_if<QString>(&prepared)) {
                    finishRejected(batchId, Error(*problem));
                    m_remote->resolveConflict(batchId, true);
                    return;
                }
                replaced.append(std::get<QueuedWrite>(std::move(prepared)));
            }
            qCDebug(lcSync) << "conflict of batch" << batchId << "resolved";
            m_queue.replace(batchId, replaced);
            refreshViews();
            m_remote->resolveConflict(batchId, true);
            return;
        }
    }
    qCDebug(lcSync) << "conflict of batch" << batchId << "refused";
    finishRejected(batchId, error);
    m_remote->resolveConflict(batchId, true);
}

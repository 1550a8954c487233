#include "firebase/firestore/sync_engine.h"

#include "core/future.h"
#include "firebase/firestore/credentials_provider.h"
#include "firebase/firestore/firestore_errors.h"
#include "firebase/firestore/firestore_value.h"
#include "firebase/firestore/local_store.h"

#include <algorithm>
#include <set>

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
    return local.updateCollection(path, changed, removed, resume);
}

} // namespace

SyncEngine::SyncEngine(RemoteStore *remote, IdTokenProvider *credentials, DatabaseId database,
                       QObject *parent)
    : QObject(parent), m_remote(remote), m_credentials(credentials), m_database(std::move(database))
{
    m_remote->setDelegate(this);
    // Only the signed-in account's writes belong in the view and its count.
    connect(credentials, &IdTokenProvider::userChanged, this, [this] {
        updatePendingCount();
        refreshViews();
    });
}

SyncEngine::~SyncEngine()
{
    m_remote->setDelegate(nullptr);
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

QFuture<void> SyncEngine::writeBatch(const QList<DocumentWrite> &writes)
{
    using FirestoreErrors::invalidArgument;
    // Every write checked before any is queued: a batch goes whole or not at all.
    const int batchId = m_nextBatchId;
    const QString uid = m_credentials->uid();
    auto promise = std::make_shared<QPromise<void>>();
    std::list<Mutation> batch;
    for (const DocumentWrite &write : writes) {
        if (auto problem = FirestorePaths::collectionPathProblem(write.collectionPath)) {
            return Async::failed<void>(
                invalidArgument(QStringLiteral("Invalid collection path: \"%1\" (%2)")
                                    .arg(write.collectionPath, *problem))
                    .message());
        }
        if (auto problem = FirestorePaths::idProblem(write.documentId)) {
            return Async::failed<void>(
                invalidArgument(QStringLiteral("Invalid document id: \"%1\" (%2)")
                                    .arg(write.documentId, *problem))
                    .message());
        }
        Mutation mutation;
        mutation.batchId = batchId;
        mutation.uid = uid;
        mutation.collectionPath = write.collectionPath;
        mutation.path = write.collectionPath + QLatin1Char('/') + write.documentId;
        if (write.data) {
            // The view shows what the service will send back: its kinds, not the caller's.
            auto normalized =
                FirestoreValue::normalizedFields(*write.data, m_database.documentsRoot());
            if (const QString *problem = std::get_if<QString>(&normalized)) {
                return Async::failed<void>(
                    invalidArgument(QStringLiteral("Invalid document data: %1").arg(*problem))
                        .message());
            }
            mutation.data = std::get<QVariantMap>(std::move(normalized));
        }
        mutation.promise = promise;
        batch.push_back(std::move(mutation));
    }
    if (batch.empty())
        return Async::failed<void>(invalidArgument(QStringLiteral("An empty batch")).message());
    ++m_nextBatchId;
    promise->start();
    // On disk before the caller hears back: a crash from now on loses nothing.
    if (localStoreOf(uid)) {
        QList<Mutation *> toQueue;
        for (Mutation &mutation : batch)
            toQueue.append(&mutation);
        queueInStore(toQueue);
    }
    m_mutations.splice(m_mutations.end(), batch);
    writeBackIfReset();

    updatePendingCount();
    refreshViews();
    m_remote->fillWritePipeline();
    return promise->future();
}

QuerySnapshot SyncEngine::computeSnapshot(const QString &path, const View &view) const
{
    DocumentMap documents = view.remote;
    std::set<DocumentKey> pending;
    const QString uid = m_credentials->uid();
    for (const Mutation &mutation : m_mutations) {
        if (mutation.uid != uid || mutation.collectionPath != path)
            continue;
        const DocumentKey key{mutation.path};
        if (mutation.data)
            setDocument(documents, RemoteDocument{mutation.path, *mutation.data, {}});
        else
            documents.remove(key);
        if (!mutation.acknowledged)
            pending.insert(key);
    }

    QuerySnapshot snapshot;
    snapshot.collectionPath = path;
    snapshot.fromCache = !view.current;
    snapshot.documents.reserve(documents.size());
    for (auto it = documents.cbegin(); it != documents.cend(); ++it) {
        const bool isPending = pending.contains(it.key());
        snapshot.documents.append(
            {FirestorePaths::lastSegment(it->path), it->path, it->data, isPending});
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
    for (auto it = m_mutations.begin(); it != m_mutations.end();) {
        bool seenEverywhere = it->acknowledged;
        if (seenEverywhere) {
            const auto view = m_views.constFind(it->collectionPath);
            // Until the view has heard from the service at or after the commit, the write
            // still shows through the overlay, so that the document does not flicker away.
            seenEverywhere = view == m_views.cend() || !(view->remoteVersion < it->commitTime);
        }
        it = seenEverywhere ? m_mutations.erase(it) : std::next(it);
    }
}

int SyncEngine::pendingWriteCountOf(const QString &uid) const
{
    return int(std::count_if(m_mutations.cbegin(), m_mutations.cend(),
                             [&](const Mutation &m) { return !m.acknowledged && m.uid == uid; }));
}

void SyncEngine::updatePendingCount()
{
    const int count = pendingWriteCountOf(m_credentials->uid());
    int unstored = 0;
    for (const Mutation &mutation : m_mutations)
        unstored += mutation.acknowledged || mutation.storedId ? 0 : 1;
    if (unstored != m_unstoredCount) {
        m_unstoredCount = unstored;
        emit unstoredWriteCountChanged(unstored);
    }
    if (count == m_pendingCount)
        return;
    m_pendingCount = count;
    emit pendingWriteCountChanged(count);
}

LocalStore *SyncEngine::localStoreOf(const QString &uid) const
{
    return m_local && !uid.isEmpty() && uid == m_localUid ? m_local.get() : nullptr;
}

void SyncEngine::loadCachedView(const QString &path, View &view)
{
    LocalStore *local = localStoreOf(m_credentials->uid());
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

void SyncEngine::forgetStored(const Mutation &mutation)
{
    if (!mutation.storedId)
        return;
    if (LocalStore *local = localStoreOf(mutation.uid))
        local->dequeue(*mutation.storedId);
    else
        m_doneWhileClosed[mutation.uid].append(*mutation.storedId);
}

void SyncEngine::queueInStore(const QList<Mutation *> &mutations)
{
    if (!m_local || mutations.isEmpty())
        return;
    QList<LocalStore::WriteToQueue> writes;
    writes.reserve(mutations.size());
    for (const Mutation *mutation : mutations)
        writes.append({mutation->path, mutation->data});
    const std::optional<QList<qint64>> ids = m_local->enqueueAll(writes);
    for (qsizetype i = 0; i < mutations.size(); ++i)
        mutations[i]->storedId = ids ? std::optional(ids->at(i)) : std::nullopt;
}

bool SyncEngine::keepViewWhole(const QString &path, const View &view)
{
    return keepCollection(*m_local, path, nullptr, view.remote,
                          {view.resumeToken, view.remoteVersion});
}

void SyncEngine::writeBackIfReset()
{
    if (!m_local || m_local->resetCount() == m_localResetsSeen)
        return;
    m_localResetsSeen = m_local->resetCount();
    // The store was found damaged and made anew, empty: what memory holds goes back into it.
    // The writes not yet confirmed, in their order, so that a crash from now on loses none.
    QList<Mutation *> waiting;
    for (Mutation &mutation : m_mutations) {
        if (mutation.uid == m_localUid && !mutation.acknowledged)
            waiting.append(&mutation);
    }
    queueInStore(waiting);
    // Each view whole, with the token it stands for: changes alone written over nothing would
    // pair a resume token with part of a collection.
    for (auto it = m_views.begin(); it != m_views.end(); ++it) {
        it->inLocalStore =
            m_localUid == m_credentials->uid() && it->synced && keepViewWhole(it.key(), *it);
    }
    updatePendingCount();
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
    if (!store || uid.isEmpty()) {
        m_remote->fillWritePipeline();
        return;
    }
    m_local = std::move(store);
    m_localUid = uid;
    m_localResetsSeen = m_local->resetCount(); // made anew at opening: nothing of it is in memory
    for (const qint64 id : m_doneWhileClosed.take(uid))
        m_local->dequeue(id);

    // What an earlier run accepted and the service never confirmed goes out again, in order,
    // before what this run made since (held back for it, see expectLocalStore()).
    QSet<qint64> known;
    for (const Mutation &mutation : m_mutations) {
        if (mutation.uid == uid && mutation.storedId)
            known.insert(*mutation.storedId);
    }
    const auto firstUnsent =
        std::find_if(m_mutations.begin(), m_mutations.end(),
                     [&](const Mutation &m) { return m.uid == uid && !m.acknowledged; });
    for (const QueuedWrite &queued : m_local->queuedWrites()) {
        if (known.contains(queued.batchId))
            continue;
        Mutation mutation;
        mutation.batchId = m_nextBatchId++;
        mutation.uid = uid;
        mutation.path = queued.path;
        mutation.collectionPath = queued.path.left(queued.path.lastIndexOf(QLatin1Char('/')));
        mutation.data = queued.data;
        mutation.promise = std::make_shared<QPromise<void>>();
        mutation.promise->start();
        mutation.storedId = queued.batchId;
        m_mutations.insert(firstUnsent, std::move(mutation));
    }
    // This run's writes made before the store was here join its queue, after those.
    QList<Mutation *> unstored;
    for (Mutation &mutation : m_mutations) {
        if (mutation.uid == uid && !mutation.acknowledged && !mutation.storedId)
            unstored.append(&mutation);
    }
    queueInStore(unstored);

    for (auto it = m_views.begin(); it != m_views.end(); ++it) {
        it->inLocalStore = false;
        if (uid != m_credentials->uid())
            continue;
        loadCachedView(it.key(), *it);
        // A view the service already brought up to date is kept now, not at its next change.
        if (it->current && !it->inLocalStore)
            it->inLocalStore = keepViewWhole(it.key(), *it);
    }
    writeBackIfReset();
    updatePendingCount();
    refreshViews();
    m_remote->fillWritePipeline();
}

bool SyncEngine::forgetLocalDocuments()
{
    if (!m_local)
        return false;
    for (View &view : m_views)
        view.inLocalStore = false;
    return m_local->forgetDocuments();
}

void SyncEngine::detachLocalStore()
{
    closeLocalStore();
    m_remote->fillWritePipeline(); // writes held back for the store go without it
}

void SyncEngine::closeLocalStore()
{
    m_local.reset();
    m_localUid.clear();
    m_expectedUid.clear();
    ++m_expectTicket; // an expectation ends with any change of store
}

void SyncEngine::applyRemoteEvent(const RemoteEvent &event)
{
    writeBackIfReset();
    LocalStore *local = localStoreOf(m_credentials->uid());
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
        if (local) {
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
    writeBackIfReset();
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
    std::optional<PendingWrite> next;
    for (const Mutation &mutation : m_mutations) {
        if (mutation.acknowledged || mutation.uid != uid)
            continue;
        if (next && mutation.batchId != next->batchId)
            break;
        if (!next)
            next = PendingWrite{mutation.batchId, {}};
        next->writes.append({mutation.path, mutation.data});
    }
    return next;
}

void SyncEngine::writeAcknowledged(int batchId, const FirestoreTimestamp &commitTime)
{
    std::shared_ptr<QPromise<void>> promise;
    for (Mutation &mutation : m_mutations) {
        if (mutation.batchId != batchId)
            continue;
        mutation.acknowledged = true;
        mutation.commitTime = commitTime;
        promise = mutation.promise;
    }
    // Kept as documents before they leave the queue: a crash between the two sends them again
    // rather than losing them.
    keepAcknowledged(batchId, commitTime);
    for (const Mutation &mutation : m_mutations) {
        if (mutation.batchId == batchId)
            forgetStored(mutation);
    }
    writeBackIfReset();
    pruneAcknowledged();
    updatePendingCount();
    refreshViews();
    if (promise)
        promise->finish();
}

void SyncEngine::keepAcknowledged(int batchId, const FirestoreTimestamp &commitTime)
{
    LocalStore *local = localStoreOf(m_credentials->uid());
    if (!local)
        return;
    struct Changes
    {
        QList<CachedDocument> changed;
        QStringList removed;
    };
    QHash<QString, Changes> byCollection;
    for (const Mutation &mutation : m_mutations) {
        if (mutation.batchId != batchId || mutation.uid != m_localUid)
            continue;
        Changes &changes = byCollection[mutation.collectionPath];
        if (mutation.data)
            changes.changed.append({mutation.path, *mutation.data, commitTime});
        else
            changes.removed.append(mutation.path);
    }
    for (auto it = byCollection.cbegin(); it != byCollection.cend(); ++it) {
        const auto view = m_views.find(it.key());
        // A collection the store does not hold whole gets nothing: it would be part of one.
        if (view == m_views.end() || !view->inLocalStore)
            continue;
        if (!local->updateCollection(it.key(), it->changed, it->removed,
                                     {view->resumeToken, view->remoteVersion})) {
            view->inLocalStore = false;
            continue;
        }
        for (const CachedDocument &document : it->changed)
            view->aheadInStore.insert(document.path, commitTime);
        for (const QString &path : it->removed)
            view->aheadInStore.insert(path, commitTime);
    }
}

void SyncEngine::writeRejected(int batchId, const Error &error)
{
    std::shared_ptr<QPromise<void>> promise;
    for (auto it = m_mutations.begin(); it != m_mutations.end();) {
        if (it->batchId != batchId) {
            ++it;
            continue;
        }
        promise = it->promise;
        forgetStored(*it);
        it = m_mutations.erase(it);
    }
    if (!promise)
        return;
    writeBackIfReset();
    updatePendingCount();
    refreshViews(); // the rolled-back view first, then the failure
    promise->setException(std::make_exception_ptr(error));
    promise->finish();
}

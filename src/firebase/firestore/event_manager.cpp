/*
 * Fans the views of the SyncEngine out to listeners. m_listeners holds each listener by id, and
 * m_queries holds, per collection path, the ids in order of joining and the latest snapshot. The
 * first listener of a path starts the query in the engine and the removal of the last one stops
 * it. Snapshots and errors come back through onViewSnapshot() and onViewError() and are queued to
 * each listener's context, so handlers may add or remove listeners without disturbing the loops
 * here.
 */
#include "firebase/firestore/event_manager.h"

#include "firebase/firestore/firestore_errors.h"

EventManager::EventManager(SyncEngine *sync, QObject *parent) : QObject(parent), m_sync(sync)
{
    m_sync->setListener(this);
}

EventManager::~EventManager()
{
    // The engine must still exist here; it holds a plain pointer to this object.
    m_sync->setListener(nullptr);
    for (const Listener &listener : std::as_const(m_listeners))
        disconnect(listener.contextGone);
}

quint64 EventManager::addListener(const QString &collectionPath, QObject *context,
                                  SnapshotHandler onSnapshot, ErrorHandler onError)
{
    Q_ASSERT(context);
    const quint64 id = m_nextId++;
    Listener listener{collectionPath, context, std::move(onSnapshot), std::move(onError), {}};
    if (auto problem = FirestorePaths::collectionPathProblem(collectionPath)) {
        deliverError(listener, FirestoreErrors::invalidArgument(
                                   QStringLiteral("Invalid collection path: \"%1\" (%2)")
                                       .arg(collectionPath, *problem)));
        // The id was not entered in m_listeners, so removing it later does nothing.
        return id;
    }
    listener.contextGone =
        connect(context, &QObject::destroyed, this, [this, id] { removeListener(id); });
    m_listeners.insert(id, std::move(listener));

    Query &query = m_queries[collectionPath];
    query.listeners.append(id);
    // Only the first listener starts the query. A later one gets the kept snapshot, or waits for
    // the first if none has come yet.
    if (query.listeners.size() == 1)
        m_sync->listen(collectionPath);
    else if (query.last)
        deliver(id, *query.last);
    return id;
}

void EventManager::removeListener(quint64 id)
{
    const auto it = m_listeners.find(id);
    if (it == m_listeners.end())
        return;
    disconnect(it->contextGone);
    // Copied because erase() destroys the listener that holds the path.
    const QString path = it->path;
    m_listeners.erase(it);
    const auto query = m_queries.find(path);
    if (query == m_queries.end())
        return;
    query->listeners.removeOne(id);
    if (query->listeners.isEmpty()) {
        m_queries.erase(query);
        m_sync->unlisten(path);
    }
}

void EventManager::onViewSnapshot(const QuerySnapshot &snapshot)
{
    const auto query = m_queries.find(snapshot.collectionPath);
    if (query == m_queries.end())
        return;
    query->last = snapshot;
    for (quint64 id : std::as_const(query->listeners))
        deliver(id, snapshot);
}

void EventManager::onViewError(const QString &collectionPath, const Error &error)
{
    // The query is taken out first and not unlistened, so a later addListener() for this path
    // starts a new one.
    const std::optional<Query> query = m_queries.contains(collectionPath)
                                           ? std::optional(m_queries.take(collectionPath))
                                           : std::nullopt;
    if (!query)
        return;
    for (quint64 id : query->listeners) {
        const Listener listener = m_listeners.take(id);
        disconnect(listener.contextGone);
        deliverError(listener, error);
    }
}

void EventManager::deliver(quint64 id, const QuerySnapshot &snapshot)
{
    const auto listener = m_listeners.constFind(id);
    if (listener == m_listeners.cend() || !listener->context)
        return;
    // Checked again on delivery: the listener may have been removed in between.
    QMetaObject::invokeMethod(
        listener->context,
        [self = QPointer(this), id, snapshot] {
            // The context may outlive this manager while the call is queued.
            if (!self)
                return;
            const auto it = self->m_listeners.constFind(id);
            if (it != self->m_listeners.cend()) {
                const SnapshotHandler handler = it->onSnapshot; // may remove the listener
                handler(snapshot);
            }
        },
        Qt::QueuedConnection);
}

void EventManager::deliverError(const Listener &listener, const Error &error)
{
    // Works on the Listener itself rather than an id, because by now it is out of m_listeners or
    // was not put there.
    if (!listener.context || !listener.onError)
        return;
    QMetaObject::invokeMethod(
        listener.context, [handler = listener.onError, error] { handler(error); },
        Qt::QueuedConnection);
}

#pragma once

#include "core/error.h"
#include "firebase/firestore/query_snapshot.h"
#include "firebase/firestore/sync_engine.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

// The listeners of queries. Listeners of the same collection share one query (one server
// target); one that joins an active query gets its latest snapshot on the next turn of the
// event loop, without a server read. Every handler runs from the event loop, on the thread of
// its listener's context object, never inside the call that caused it.
class EventManager : public QObject, private SyncEngine::Listener
{
    Q_OBJECT
public:
    using SnapshotHandler = std::function<void(const QuerySnapshot &)>;
    using ErrorHandler = std::function<void(const Error &)>;

    explicit EventManager(SyncEngine *sync, QObject *parent = nullptr);
    ~EventManager() override;

    // Ends when removed or when `context` is destroyed. After an error, nothing more comes.
    quint64 addListener(const QString &collectionPath, QObject *context, SnapshotHandler onSnapshot,
                        ErrorHandler onError);
    void removeListener(quint64 id);

private:
    struct Listener
    {
        QString path;
        QPointer<QObject> context;
        SnapshotHandler onSnapshot;
        ErrorHandler onError;
        QMetaObject::Connection contextGone;
    };
    struct Query
    {
        QList<quint64> listeners;
        std::optional<QuerySnapshot> last;
    };

    void onViewSnapshot(const QuerySnapshot &snapshot) override;
    void onViewError(const QString &collectionPath, const Error &error) override;
    void deliver(quint64 id, const QuerySnapshot &snapshot);
    static void deliverError(const Listener &listener, const Error &error);

    SyncEngine *m_sync;
    QHash<quint64, Listener> m_listeners;
    QHash<QString, Query> m_queries;
    quint64 m_nextId = 1;
};

#pragma once

#include <QHash>
#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

// The client's delayed tasks, by name. Every timer of the client goes through here, so that a
// test can see what is waiting and run it at once instead of waiting for it.
enum class TimerId
{
    ListenStreamBackoff,  // the Listen stream opens again after a failure
    ListenStreamIdle,     // the Listen stream closes when no target has been wanted for a while
    ListenStreamStall,    // the Listen stream has been silent while a target waits for its result
    ListenStreamNoAnswer, // the service has not answered since the Listen stream was wanted
    WriteRetry,           // a write that failed for a passing reason goes again
    LocalStoreRetry,      // the local store is tried again after a failure that passes
};

inline size_t qHash(TimerId id, size_t seed = 0)
{
    return ::qHash(int(id), seed);
}

// Runs each task once, after its delay, on the scheduler's thread from the event loop; at most
// one task per id is waiting (scheduling an id again replaces its task).
class Scheduler : public QObject
{
    Q_OBJECT
public:
    using Task = std::function<void()>;

    explicit Scheduler(QObject *parent = nullptr);
    ~Scheduler() override;

    void schedule(TimerId id, std::chrono::milliseconds delay, Task task);
    void cancel(TimerId id);
    bool isScheduled(TimerId id) const;
    // Time left before the task of `id` runs; none when nothing waits.
    std::optional<std::chrono::milliseconds> remaining(TimerId id) const;

    // Runs the waiting task of `id` now, as if its time had come; false when none waits.
    bool runNow(TimerId id);

signals:
    // A task was scheduled, cancelled or run.
    void changed(TimerId id);

private:
    struct Pending;
    void run(TimerId id);

    QHash<TimerId, std::shared_ptr<Pending>> m_pending;
};

#include "firebase/firestore/scheduler.h"

#include <QTimer>

struct Scheduler::Pending
{
    explicit Pending(QObject *owner) : timer(new QTimer(owner)) {}
    // The timer may be the one whose signal runs the task right now: it goes from the event
    // loop, not from under its own emission.
    ~Pending()
    {
        timer->stop();
        timer->deleteLater();
    }

    QTimer *timer;
    Task task;
};

Scheduler::Scheduler(QObject *parent) : QObject(parent) {}

Scheduler::~Scheduler() = default;

void Scheduler::schedule(TimerId id, std::chrono::milliseconds delay, Task task)
{
    // Rescheduling the same id (the stall watch does it for every message of a stream) restarts
    // its timer rather than making a new one.
    std::shared_ptr<Pending> &pending = m_pending[id];
    if (!pending) {
        pending = std::make_shared<Pending>(this);
        pending->timer->setSingleShot(true);
        pending->timer->setTimerType(Qt::PreciseTimer);
        connect(pending->timer, &QTimer::timeout, this, [this, id] { run(id); });
    }
    pending->task = std::move(task);
    pending->timer->start(std::max(delay, std::chrono::milliseconds(0)));
    emit changed(id);
}

void Scheduler::cancel(TimerId id)
{
    if (m_pending.remove(id))
        emit changed(id);
}

bool Scheduler::isScheduled(TimerId id) const
{
    return m_pending.contains(id);
}

std::optional<std::chrono::milliseconds> Scheduler::remaining(TimerId id) const
{
    const auto it = m_pending.constFind(id);
    if (it == m_pending.cend())
        return std::nullopt;
    return std::chrono::milliseconds(std::max(0, (*it)->timer->remainingTime()));
}

bool Scheduler::runNow(TimerId id)
{
    if (!m_pending.contains(id))
        return false;
    run(id);
    return true;
}

void Scheduler::run(TimerId id)
{
    // Taken out first: the task may schedule its own id again.
    const std::shared_ptr<Pending> pending = m_pending.take(id);
    if (!pending)
        return;
    pending->timer->stop();
    emit changed(id);
    pending->task();
}

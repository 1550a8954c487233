/*
 * Counts wrong tries in a row and turns the count into a wait. begin() first merges the saved
 * state, then refuses or records a failure ahead of the answer; the outcome later clears that
 * failure or takes it back. Each change is saved at once. In memory the last failure is a time of
 * the program's clock, in the settings a wall-clock time.
 */
#include "services/unlock_throttle.h"

#include <QDateTime>
#include <QSettings>
#include <algorithm>

namespace {
QString failuresKey(const QString &key)
{
    return key + QStringLiteral("/failures");
}
QString lastFailureKey(const QString &key)
{
    return key + QStringLiteral("/lastFailure");
}
} // namespace

UnlockThrottle::UnlockThrottle(QString settingsKey) : m_settingsKey(std::move(settingsKey))
{
    if (m_settingsKey.isEmpty())
        return;
    const QSettings settings;
    // A missing or unreadable count gives 0, and a negative one is raised to 0.
    m_failures = std::max(0, settings.value(failuresKey(m_settingsKey)).toInt());
    m_lastFailure = savedLastFailure(settings);
}

UnlockThrottle::Duration UnlockThrottle::savedLastFailure(const QSettings &settings) const
{
    // The program's clock starts anew with each run: the time since the last wrong try is taken
    // from the wall clock. One set back counts as no time passed.
    const qint64 last = settings.value(lastFailureKey(m_settingsKey)).toLongLong();
    const qint64 passed = std::max<qint64>(0, QDateTime::currentMSecsSinceEpoch() - last);
    // The cap loses nothing, as no wait is longer: a missing time reads as 0, so the full 30 s
    // count as passed.
    return Clock::instance().now() - std::min(Duration(passed), MaximumWait);
}

void UnlockThrottle::catchUp()
{
    if (m_settingsKey.isEmpty())
        return;
    QSettings settings;
    settings.sync(); // what another run of the program wrote since
    const int saved = settings.value(failuresKey(m_settingsKey)).toInt();
    // A lower saved count is ignored, so a success in another run does not shorten the wait here.
    if (saved <= m_failures)
        return;
    m_failures = saved;
    m_lastFailure = std::max(m_lastFailure, savedLastFailure(settings));
}

UnlockThrottle::Duration UnlockThrottle::waitAfter(int failures)
{
    if (failures < FreeTries)
        return Duration::zero();
    // Doubling stops at the maximum long before the shift could overflow.
    const int doublings = std::min(failures - FreeTries, 16);
    // 3 failures give 1 s, 5 give 4 s; 8 would give 32 s and are cut to 30 s.
    return std::min<Duration>(std::chrono::seconds(1) * (1 << doublings), MaximumWait);
}

std::shared_ptr<UnlockThrottle::Attempt> UnlockThrottle::begin()
{
    if (m_tryUnderWay)
        return nullptr;
    catchUp();
    if (remaining() > Duration::zero())
        return nullptr;
    m_tryUnderWay = true;
    // Read before recordFailure() overwrites it, so that takeBack() can restore the earlier wait.
    const Duration previous = m_lastFailure;
    recordFailure();
    return std::make_shared<Attempt>(*this, previous);
}

void UnlockThrottle::takeBack(Duration previousFailure)
{
    m_failures = std::max(0, m_failures - 1);
    m_lastFailure = previousFailure;
    save();
}

void UnlockThrottle::recordFailure()
{
    ++m_failures;
    m_lastFailure = Clock::instance().now();
    save();
}

void UnlockThrottle::recordSuccess()
{
    // The time of the last failure may stay: with no failures remaining() does not look at it.
    m_failures = 0;
    save();
}

UnlockThrottle::Duration UnlockThrottle::remaining() const
{
    const Duration wait = waitAfter(m_failures);
    if (wait == Duration::zero())
        return wait;
    const Duration passed = Clock::instance().now() - m_lastFailure;
    return passed >= wait ? Duration::zero() : wait - passed;
}

void UnlockThrottle::save() const
{
    if (m_settingsKey.isEmpty())
        return;
    QSettings settings;
    settings.setValue(failuresKey(m_settingsKey), m_failures);
    const Duration since = Clock::instance().now() - m_lastFailure;
    settings.setValue(lastFailureKey(m_settingsKey),
                      QDateTime::currentMSecsSinceEpoch() - since.count());
}

UnlockThrottle &UnlockThrottle::shared()
{
    // Built at the first call, which reads the settings, so the application's names for QSettings
    // must be set by then.
    static UnlockThrottle throttle(QStringLiteral("unlockThrottle"));
    return throttle;
}

#include "services/unlock_throttle.h"

#include <algorithm>

UnlockThrottle::Duration UnlockThrottle::waitAfter(int failures)
{
    if (failures < FreeTries)
        return Duration::zero();
    // Doubling stops at the maximum long before the shift could overflow.
    const int doublings = std::min(failures - FreeTries, 16);
    return std::min<Duration>(std::chrono::seconds(1) * (1 << doublings), MaximumWait);
}

void UnlockThrottle::recordFailure()
{
    ++m_failures;
    m_lastFailure = Clock::instance().now();
}

void UnlockThrottle::recordSuccess()
{
    m_failures = 0;
}

UnlockThrottle::Duration UnlockThrottle::remaining() const
{
    const Duration wait = waitAfter(m_failures);
    if (wait == Duration::zero())
        return wait;
    const Duration passed = Clock::instance().now() - m_lastFailure;
    return passed >= wait ? Duration::zero() : wait - passed;
}

UnlockThrottle &UnlockThrottle::shared()
{
    static UnlockThrottle throttle;
    return throttle;
}

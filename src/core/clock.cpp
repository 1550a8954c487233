#include "core/clock.h"

#ifdef __linux__
#include <time.h>
#endif

namespace {

// Wall time is the system clock's. Steady time keeps counting while the machine sleeps, so that
// minutes of sleep count as minutes without input. Linux's steady clock stops during a suspend; its
// boot-time clock does not. Windows' steady clock already counts sleep.
class SystemClock final : public Clock
{
public:
    Duration now() const override
    {
#ifdef __linux__
        timespec now{};
        if (clock_gettime(CLOCK_BOOTTIME, &now) == 0)
            return std::chrono::duration_cast<Duration>(std::chrono::seconds(now.tv_sec) +
                                                        std::chrono::nanoseconds(now.tv_nsec));
#endif
        return std::chrono::duration_cast<Duration>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
    Duration wallTime() const override
    {
        return std::chrono::duration_cast<Duration>(
            std::chrono::system_clock::now().time_since_epoch());
    }
};

std::shared_ptr<Clock> &current()
{
    static std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

} // namespace

const Clock &Clock::instance()
{
    return *current();
}

void Clock::setInstance(std::shared_ptr<Clock> clock)
{
    current() = clock ? std::move(clock) : std::make_shared<SystemClock>();
}

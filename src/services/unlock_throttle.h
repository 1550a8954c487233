#pragma once

#include "core/clock.h"

#include <chrono>

// Slows down guessing at the master password: after three wrong ones in a row each further try
// waits 1 s, 2 s, 4 s, ... up to 30 s. One for the whole program, so that a new lock screen
// does not start the count again.
class UnlockThrottle
{
public:
    using Duration = Clock::Duration;

    static constexpr int FreeTries = 3;
    static constexpr Duration MaximumWait = std::chrono::seconds(30);

    // The wait before the next try after `failures` wrong passwords in a row.
    static Duration waitAfter(int failures);

    void recordFailure();
    void recordSuccess();
    // How long the next try must still wait; zero when it may go now.
    Duration remaining() const;
    int failures() const { return m_failures; }

    static UnlockThrottle &shared();

private:
    int m_failures = 0;
    Duration m_lastFailure{0};
};

#pragma once

#include <chrono>
#include <functional>

struct BackoffSettings
{
    std::chrono::milliseconds initial{1000};
    double factor = 1.5;
    std::chrono::milliseconds max{60000};
    // The delay varies by up to this share of it, either way.
    double jitter = 0.5;
};

// Delays between the attempts of an operation that keeps failing: the first attempt after a
// reset runs at once, then each delay grows by a factor up to a maximum, each spread by a
// random jitter so that many clients do not retry in step. Time already passed since the
// last attempt counts towards the delay.
class ExponentialBackoff
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Uniform in [0, 1).
    using Random = std::function<double()>;

    using Settings = BackoffSettings;

    explicit ExponentialBackoff(Settings settings = {}, Clock clock = {}, Random random = {});

    // How long to wait before the next attempt; the attempt counts as made at the end of it.
    std::chrono::milliseconds nextDelay();
    // The next attempt runs at once (after a success).
    void reset();
    // The next delay is the maximum (the service asked to slow down).
    void resetToMax();

private:
    Settings m_settings;
    Clock m_clock;
    Random m_random;
    std::chrono::milliseconds m_base{0};
    std::chrono::steady_clock::time_point m_lastAttempt;
};

#pragma once

#include <chrono>
#include <memory>

// Monotonic time for the waits a person or a test must be able to rely on (the delay after
// wrong master passwords, the idle lock). Tests put a clock of their own in its place and move
// it on instead of waiting.
class Clock
{
public:
    using Duration = std::chrono::milliseconds;

    virtual ~Clock() = default;
    // Time since an arbitrary point that never moves back.
    virtual Duration now() const = 0;
    // Time since 1970-01-01 00:00 UTC, as the system sets it: what one-time codes are made of.
    // It may jump either way when the system's time is set.
    virtual Duration wallTime() const = 0;

    // The clock everything reads; the system's steady clock unless a test replaced it.
    static const Clock &instance();
    // Replaces it (nullptr brings back the system's); for tests.
    static void setInstance(std::shared_ptr<Clock> clock);
};

// A clock that stands still until moved.
class ManualClock final : public Clock
{
public:
    Duration now() const override { return m_now; }
    Duration wallTime() const override { return m_wall; }
    // Moves both times on.
    void advance(Duration by)
    {
        m_now += by;
        m_wall += by;
    }
    void setWallTime(Duration since1970) { m_wall = since1970; }

private:
    Duration m_now{1'000'000};
    Duration m_wall{std::chrono::seconds(1'700'000'000)};
};

#pragma once

#include "core/clock.h"

#include <QString>

class QSettings;
#include <chrono>
#include <memory>

// Slows down guessing at the master password: after three wrong ones in a row each further try
// waits 1 s, 2 s, 4 s, ... up to 30 s. The program has one, kept across runs, so that neither a
// new lock screen nor quitting starts the count again.
class UnlockThrottle
{
public:
    using Duration = Clock::Duration;

    static constexpr int FreeTries = 3;
    static constexpr Duration MaximumWait = std::chrono::seconds(30);

    // One try under way. It counts as wrong from its start, so that a try whose answer never
    // comes (the screen went, the program was killed) still counts; succeeded() takes it back.
    // The next try may begin once this one is gone.
    class Attempt
    {
    public:
        Attempt(UnlockThrottle &throttle, Duration previousFailure)
            : m_throttle(throttle), m_previousFailure(previousFailure)
        {
        }
        ~Attempt() { m_throttle.m_tryUnderWay = false; }
        Attempt(const Attempt &) = delete;
        Attempt &operator=(const Attempt &) = delete;

        // The password matched: the count starts again.
        void succeeded() { m_throttle.recordSuccess(); }
        // No password was compared (the store failed): this try is taken back.
        void notCounted() { m_throttle.takeBack(m_previousFailure); }

    private:
        UnlockThrottle &m_throttle;
        Duration m_previousFailure;
    };

    // With `settingsKey`, the count and the time of the last wrong try are kept with QSettings
    // under it (no secret: a number and a time).
    explicit UnlockThrottle(QString settingsKey = {});

    // The wait before the next try after `failures` wrong passwords in a row.
    static Duration waitAfter(int failures);

    // A new try, or none while another is under way or the wait is not over.
    std::shared_ptr<Attempt> begin();
    void recordFailure();
    void recordSuccess();
    // How long the next try must still wait; zero when it may go now.
    Duration remaining() const;
    int failures() const { return m_failures; }

    static UnlockThrottle &shared();

private:
    // Takes the saved count when another run of the program (a second copy open at once) has
    // counted more wrong tries than this one knows of, so that copies share one wait.
    void catchUp();
    Duration savedLastFailure(const QSettings &settings) const;
    void takeBack(Duration previousFailure);
    void save() const;

    QString m_settingsKey;
    int m_failures = 0;
    Duration m_lastFailure{0};
    bool m_tryUnderWay = false;
};

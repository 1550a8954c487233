/*
 * Derives each delay from m_base, which nextDelay() grows after use and the two resets set to zero
 * or to the maximum.
 */
#include "firebase/firestore/exponential_backoff.h"

#include <QRandomGenerator>
#include <algorithm>

using std::chrono::milliseconds;

ExponentialBackoff::ExponentialBackoff(Settings settings, Clock clock, Random random)
    : m_settings(settings), m_clock(std::move(clock)), m_random(std::move(random))
{
    if (!m_clock)
        m_clock = [] { return std::chrono::steady_clock::now(); };
    if (!m_random)
        m_random = [] { return QRandomGenerator::global()->generateDouble(); };
    m_lastAttempt = m_clock();
}

milliseconds ExponentialBackoff::nextDelay()
{
    // Maps [0, 1) to [-jitter, jitter): with jitter 0.5, a base of 1000 ms gives 500 to just under
    // 1500 ms.
    const double spread = (m_random() * 2 - 1) * m_settings.jitter;
    const milliseconds withJitter(qint64(double(m_base.count()) * (1 + spread)));
    const auto now = m_clock();
    // Zero when asked again before the last delay ended (that attempt never ran).
    const auto sinceLast = std::max(milliseconds::zero(),
                                    std::chrono::duration_cast<milliseconds>(now - m_lastAttempt));
    const milliseconds delay = std::max(milliseconds::zero(), withJitter - sinceLast);
    m_lastAttempt = now + delay;

    const milliseconds grown(qint64(double(m_base.count()) * m_settings.factor));
    // The lower bound lifts the zero base after a reset, which no factor could grow: the default
    // bases run 0, 1000, 1500, 2250 and on to 60000.
    m_base = std::clamp(grown, m_settings.initial, m_settings.max);
    return delay;
}

void ExponentialBackoff::reset()
{
    m_base = milliseconds::zero();
}

void ExponentialBackoff::resetToMax()
{
    m_base = m_settings.max;
}

/*
 * Tracks accepted counters in a 64-bit map that slides up with the highest one.
 */
#include "browser_protocol/replay_window.h"

bool ReplayWindow::accept(quint64 counter)
{
    if (counter == 0)
        return false;
    if (counter > m_highest) {
        const quint64 shift = counter - m_highest;
        // A shift by 64 or more would be undefined in C++.
        m_seen = shift >= Size ? 0 : m_seen << shift;
        m_seen |= 1;
        m_highest = counter;
        return true;
    }
    const quint64 back = m_highest - counter;
    if (back >= Size)
        return false;
    const quint64 bit = quint64(1) << back;
    if (m_seen & bit)
        return false;
    m_seen |= bit;
    return true;
}

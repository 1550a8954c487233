#pragma once

#include <QtGlobal>

// Which message counters of one session have been seen: each is taken once, and a counter
// further back than the window is refused, as it can no longer be told from a replay.
class ReplayWindow
{
public:
    static constexpr quint64 Size = 64;

    // True the first time `counter` (from 1) is offered within the window.
    bool accept(quint64 counter);

private:
    quint64 m_highest = 0;
    quint64 m_seen = 0; // bit i: m_highest - i was taken
};

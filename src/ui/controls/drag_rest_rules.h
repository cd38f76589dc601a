// How long a drag has rested: the periods of a hover timer measured on an injectable clock, so
// that "expand after 750 ms at rest" is decided by the clock and not by when a timer happens to
// fire.
#pragma once

#include <cstdint>

class CDragRestPeriods
{
public:
    explicit CDragRestPeriods(int periodMs) : m_Period(periodMs) {}

    /// The drag entered at `nowMs`: the first period starts.
    void Start(int64_t nowMs)
    {
        m_Running = true;
        m_Begin = nowMs;
    }
    void Stop() { m_Running = false; }
    bool IsRunning() const { return m_Running; }
    /// Whether a whole period has passed since the start or the last due; a due starts the next
    /// period, so that further items are due while the drag keeps resting.
    bool Due(int64_t nowMs)
    {
        if (!m_Running || nowMs - m_Begin < m_Period)
            return false;
        m_Begin = nowMs;
        return true;
    }
    /// Milliseconds left of the running period (at least 1).
    int Remaining(int64_t nowMs) const
    {
        const int64_t left = m_Begin + m_Period - nowMs;
        return left < 1 ? 1 : static_cast<int>(left > m_Period ? m_Period : left);
    }

private:
    int m_Period;
    bool m_Running = false;
    int64_t m_Begin = 0;
};

// The time-out counter every driver tick uses: a counter of milliseconds that the tick's elapsed
// time counts down. 0 means idle.
#pragma once

#include <cstdint>

/// False while `counter` is 0. When `elapsedMs` reaches or passes the counter, the counter
/// becomes 0 and the result is true (the time-out fired); otherwise the elapsed time is
/// subtracted and the result is false.
inline bool CountDownTimeout(uint32_t& counter, uint32_t elapsedMs)
{
    if (counter == 0)
        return false;
    if (elapsedMs >= counter) {
        counter = 0;
        return true;
    }
    counter -= elapsedMs;
    return false;
}

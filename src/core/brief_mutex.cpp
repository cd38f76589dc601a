#include "core/brief_mutex.h"

#include "core/spin_pause.h"

namespace {

// The clock is read once per this many turns; a turn is a pause and a load.
constexpr unsigned kTurnsPerClockRead = 64;

}  // namespace

void CxBriefMutex::LockContended()
{
    const auto until = std::chrono::steady_clock::now() + kSpinBound;
    for (unsigned turns = 1;; ++turns) {
        SpinPause();
        if (!m_held.load(std::memory_order_relaxed) && m_mutex.try_lock())
            return;
        if (turns % kTurnsPerClockRead == 0 && std::chrono::steady_clock::now() >= until)
            break;
    }
    m_mutex.lock();
}

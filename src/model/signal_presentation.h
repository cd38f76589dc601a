// The presentation count: a process-wide count of the run-time changes to what a display can
// show of a signal: label texts and the labels they follow, a signal's own label table (overlays,
// reflected labels, the label override), its name, its tally and its chain of sources. Edits of
// the configuration are counted by the root's change counter instead (SetModified).
//
// Pollers that show many signals (the display drivers) read the count before a pass and skip
// the next pass while it has not moved. A change counts after it is made, so a poller that read
// the count before its pass either sees the change in that pass or a larger count afterwards.
#pragma once

#include <atomic>
#include <cstdint>

namespace signal_presentation_detail {
inline std::atomic<uint64_t> g_Count{0};
}  // namespace signal_presentation_detail

/// The current count.
inline uint64_t GetSignalPresentationCount()
{
    return signal_presentation_detail::g_Count.load(std::memory_order_acquire);
}

/// Counts one change; call after the change is made.
inline void CountSignalPresentationChange()
{
    signal_presentation_detail::g_Count.fetch_add(1, std::memory_order_acq_rel);
}

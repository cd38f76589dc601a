// The edit count: a process-wide count of the edits made to any configuration, moved each time a
// configuration is marked modified (CMatrix::SetModifiedFlag, which every component's
// SetModified reaches). Unlike the root's change counter it does not move for the change stamps
// the run time hands out without an edit (a monitor display whose shown signal took a source, a
// key whose attachment changed), so a poller that reads everything it shows after an edit does
// not do so after every take. Run-time changes of what a display shows are counted by the
// presentation count (signal_presentation.h).
#pragma once

#include <atomic>
#include <cstdint>

namespace configuration_edits_detail {
inline std::atomic<uint64_t> g_Count{0};
}  // namespace configuration_edits_detail

/// The current count.
inline uint64_t GetConfigurationEditCount()
{
    return configuration_edits_detail::g_Count.load(std::memory_order_acquire);
}

/// Counts one edit; call after the edit is made.
inline void CountConfigurationEdit()
{
    configuration_edits_detail::g_Count.fetch_add(1, std::memory_order_acq_rel);
}

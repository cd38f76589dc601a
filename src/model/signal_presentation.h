// The presentation count: a process-wide count of the run-time changes to what a display can
// show of a signal: label texts and the labels they follow, a signal's own label table (overlays,
// reflected labels, the label override), its name, its tally and its chain of sources. Edits of
// the configuration are counted by the root's change counter instead (SetModified).
//
// Pollers that show many signals (the display drivers) read the count before a pass and skip
// the next pass while it has not moved. A change counts after it is made, so a poller that read
// the count before its pass either sees the change in that pass or a larger count afterwards.
//
// The journal: each count also notes the signal it changed (null: a change no one signal names,
// such as a shared label object's text) in a ring of the last kPresentationJournalSize counts, so
// a poller can read again only what changed since its last pass (ReadSignalPresentationChanges).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

class CmSignal;

/// Counts kept in the journal (a power of two).
inline constexpr size_t kPresentationJournalSize = 4096;

namespace signal_presentation_detail {
struct SJournalEntry
{
    std::atomic<uint64_t> count{0};  // the count this entry is for, plus one; 0: never written
    std::atomic<const CmSignal*> signal{nullptr};
};
inline std::atomic<uint64_t> g_Count{0};
inline SJournalEntry g_Journal[kPresentationJournalSize];
}  // namespace signal_presentation_detail

/// The current count.
inline uint64_t GetSignalPresentationCount()
{
    return signal_presentation_detail::g_Count.load(std::memory_order_acquire);
}

/// Counts one change of what a display shows of `signal` (null: of no one signal); call after the
/// change is made.
inline void CountSignalPresentationChange(const CmSignal* signal = nullptr)
{
    using namespace signal_presentation_detail;
    const uint64_t at = g_Count.fetch_add(1, std::memory_order_acq_rel);
    SJournalEntry& entry = g_Journal[at & (kPresentationJournalSize - 1)];
    // Release: a reader that reads this signal then sees the count taken above.
    entry.signal.store(signal, std::memory_order_release);
    entry.count.store(at + 1, std::memory_order_release);
}

/// The signals of the counts from `from` up to `to` (a count read earlier), in count order, added
/// to `signals`. False when the journal cannot name them all: a change of no one signal, counts
/// the ring no longer holds, or a count whose entry is still being written. The reader then
/// reads everything it shows.
inline bool ReadSignalPresentationChanges(uint64_t from, uint64_t to, std::vector<const CmSignal*>& signals)
{
    using namespace signal_presentation_detail;
    if (to < from || to - from > kPresentationJournalSize)
        return false;
    for (uint64_t at = from; at < to; ++at)
    {
        const SJournalEntry& entry = g_Journal[at & (kPresentationJournalSize - 1)];
        if (entry.count.load(std::memory_order_acquire) != at + 1)
            return false;
        const CmSignal* signal = entry.signal.load(std::memory_order_acquire);
        if (!signal)
            return false;
        signals.push_back(signal);
    }
    // An entry overwritten while it was read belongs to a count at least a ring later, and its
    // signal was read with acquire after that count was made: the count shows it.
    return g_Count.load(std::memory_order_acquire) - from <= kPresentationJournalSize;
}

/*
 * Counts changes and reads the journal back for the range between two counts, checking both the
 * signals named and the cases refused. The count is process-wide and is not reset, so each test
 * measures from a count it reads first, not from zero.
 */
#include "model/signal_presentation.h"

#include <gtest/gtest.h>

#include <vector>

namespace signal_presentation_test {

// Only compared, never read: distinct addresses stand for signals.
const CmSignal* Signal(const int& object) { return reinterpret_cast<const CmSignal*>(&object); }

TEST(SignalPresentationJournal, NamesTheChangedSignalsInCountOrderOrRefusesWhatItCannotName)
{
    const int a = 0;
    const int b = 0;
    struct Case
    {
        const char* name;
        std::vector<const CmSignal*> changes;  // counted in this order
        bool named;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, true},
        {"one signal twice around another", {Signal(a), Signal(b), Signal(a)}, true},
        {"a change of no one signal", {Signal(a), nullptr, Signal(b)}, false},
    };
    for (const Case& c : cases)
    {
        const uint64_t from = GetSignalPresentationCount();
        for (const CmSignal* signal : c.changes)
            CountSignalPresentationChange(signal);
        const uint64_t to = GetSignalPresentationCount();
        ASSERT_EQ(to - from, c.changes.size()) << c.name;
        std::vector<const CmSignal*> named;
        // A refused read may already have added signals: in the last case Signal(a) is added
        // before the null entry stops it. The contents are therefore compared only when the read
        // succeeds.
        EXPECT_EQ(ReadSignalPresentationChanges(from, to, named), c.named) << c.name;
        if (c.named)
            EXPECT_EQ(named, c.changes) << c.name;
    }
}

TEST(SignalPresentationJournal, HoldsAWholeRingOfCountsAndNoMore)
{
    const int a = 0;
    std::vector<const CmSignal*> named;
    const uint64_t from = GetSignalPresentationCount();
    for (size_t i = 0; i < kPresentationJournalSize; ++i)
        CountSignalPresentationChange(Signal(a));
    EXPECT_TRUE(ReadSignalPresentationChanges(from, GetSignalPresentationCount(), named));
    EXPECT_EQ(named.size(), kPresentationJournalSize);
    // The range is now 4097 counts for 4096 entries, and the newest count has taken the place of
    // the oldest.
    CountSignalPresentationChange(Signal(a));
    // The read appends to the vector, so the earlier result has to go first.
    named.clear();
    EXPECT_FALSE(ReadSignalPresentationChanges(from, GetSignalPresentationCount(), named))
        << "the oldest count is overwritten";
    const uint64_t now = GetSignalPresentationCount();
    EXPECT_FALSE(ReadSignalPresentationChanges(now, now - 1, named)) << "an end before the start";
}

}  // namespace signal_presentation_test

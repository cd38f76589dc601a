#pragma once

// Test-only (included only by *_test.cpp): a scheduled event's first rule moved, as the editor's
// change of its times does, to begin in a moment on the program's clock.

#include <gtest/gtest.h>

#include "core/precise_clock.h"
#include "model/matrix.h"
#include "timing/timeline_event.h"
#include "timing/timeline_occurrence.h"

namespace timeline_test {

/// The caller holds the engine lock for writing.
inline void BeginFirstRuleSoon(CMatrix& root, CTimeline_Event& event)
{
    CTimeline_Occurrence* rule = event.GetOccurrence(0);
    ASSERT_NE(rule, nullptr);
    const uint64_t soon = GetPreciseTime() + kTicksPerSecond / 4;
    rule->SetBegin(soon);
    rule->SetEnd(soon + 60 * kTicksPerSecond);
    event.CollectSecondaries();
    root.MarkScheduledEventChanged(&event);
}

}  // namespace timeline_test

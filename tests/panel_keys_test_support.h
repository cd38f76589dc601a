#pragma once

// Test-only helper of the scenario tests that work a panel's run-time context directly: a key
// press and release as the panel link hands them over, from a panel named "Test 001/001".

#include <cstdint>

#include "panels/runtime/panel_context.h"

namespace studio_test {

inline void TapKey(CPanel_Context& context, int32_t slot)
{
    context.OnKeyEvent(static_cast<uint32_t>(slot), 0, false, "Test 001/001");
    context.OnKeyEvent(static_cast<uint32_t>(slot), 1, false, "Test 001/001");
}

}  // namespace studio_test

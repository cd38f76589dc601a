// One key event as the context's key handler works it (shared by the handler's files).
#pragma once

#include <cstdint>

#include "panels/model/key_function.h"
#include "panels/runtime/panel_context.h"

/// One key event as the handler works it.
struct CPanel_Context::SKeyEvent
{
    CPanel_Item* slot = nullptr;
    bool release = false;
    bool latching = false;
    CPanel_Scope* scope = nullptr;
    int32_t scopeNumber = 0;
    int32_t page = 0;
    bool switchOnPress = false;
    /// The key the slot shows, and the key the event works with (a Mimic key's mimicked key).
    CPanel_Button* shown = nullptr;
    CPanel_Button* key = nullptr;
    bool enabled = false;
    int32_t function = eeKey_Blank;
    int32_t ownFunction = eeKey_Blank;
    int32_t selector = -1;
    uint64_t flags = 0;
    uint64_t parameter = 0;
    int32_t jumpPage = -1;
    uint32_t jumpMask = 0;
    bool push = true;
    bool done = false;

    void CancelJump() { jumpPage = -1; }
    /// The key pressed and released: the one the event works with, else the one shown.
    CPanel_Button* EventKey() const { return key ? key : shown; }
    bool Flag(uint64_t bit) const { return (flags & bit) != 0; }
    bool Parameter(int bit) const { return (parameter >> bit) & 1; }
};

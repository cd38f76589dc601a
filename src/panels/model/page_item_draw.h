// How page items draw themselves in the panel editor: the drawing context the view hands them and
// the passes of a page. A page's items are drawn in passes: 0 frames and backgrounds, 1 contents,
// 2 overlays; the layout view draws the common page with -1.
#pragma once

#include <cstdint>

#include "core/painter.h"

class CMatrix_Component;
class CPanel_Page;
class CmSignal;

/// What a drawing (or mouse or event) operation of a page item is given.
struct SPageItemDrawContext
{
    /// Null for mouse and event contexts.
    IPainter* painter = nullptr;
    /// The window that asks (a panel editor view).
    void* window = nullptr;
    int32_t x = 0;
    int32_t y = 0;
    /// Bit 0: the panel editor asks.
    uint32_t mode = 0;
    /// The selected control of the panel's run-time context.
    CMatrix_Component* selectedControl = nullptr;
    /// A changed signal or target.
    CMatrix_Component* changedSignal = nullptr;
    /// A selected or switched target and a source.
    CmSignal* selectedTarget = nullptr;
    CmSignal* source = nullptr;
    /// The current source of the changed signal.
    CmSignal* currentSource = nullptr;
    /// The page the editor view shows.
    CPanel_Page* shownPage = nullptr;
    /// The system colours of three-dimensional frames and button faces.
    PaintColor face = 0xF0F0F0;
    PaintColor highlight = 0xFFFFFF;
    PaintColor shadow = 0xA0A0A0;

    bool IsEditor() const { return (mode & 1u) != 0; }
};

/// Every item of the page in its order, in one pass (nothing without a page or a painter).
void DrawPageItems(CPanel_Page* page, const SPageItemDrawContext& context, int32_t pass);

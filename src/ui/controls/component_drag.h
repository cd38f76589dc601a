// The drag side of the editor's component drags: a view that has filled the drag list
// (AddDragComponent) runs the drag from its window. The drag carries only the "ZEZ-Direct"
// marker; the drop targets read the drag list itself.
#pragma once

#include <cstdint>
#include <functional>

class QWidget;

/// Runs the drag of the drag list from `source` with the allowed effects (copy 1, move 2,
/// link 4) and returns the effect of the drop (0: none). The list is empty afterwards.
uint32_t RunComponentDrag(QWidget* source, uint32_t allowedEffects);

/// The loop that moves the drag (Qt's drag loop unless replaced); it returns the drop's effect.
using ComponentDragLoop = std::function<uint32_t(QWidget* source, uint32_t allowedEffects)>;
/// Replaces the loop (an empty one restores Qt's own); returns the previous replacement.
ComponentDragLoop SetComponentDragLoop(ComponentDragLoop loop);

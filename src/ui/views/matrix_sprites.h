// The crosspoint grid's markers, drawn for the two cell sizes (15 and 24 pixels): the mask's
// shape in black, then the picture's colour in the same shape.
#pragma once

#include <QPainter>
#include <QPalette>
#include <QRect>

#include "core/color.h"

#include "ui/controls/picture_buttons.h"  // ToQColor
#include "ui/views/matrix_cell_rules.h"

/// Draws `marker` into the cell `cell`.
void DrawMatrixMarker(QPainter& painter, const QRect& cell, const SMatrixMarker& marker);
/// A raised rectangle: light top and left, dark bottom and right.
void DrawRaisedRect(QPainter& painter, const QRect& r, const QPalette& palette);

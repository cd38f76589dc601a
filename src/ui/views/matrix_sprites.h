// The crosspoint grid's markers, drawn for the two cell sizes (15 and 24 pixels): the mask's
// shape in black, then the picture's colour in the same shape.
#pragma once

#include <QPainter>
#include <QRect>

#include "ui/views/matrix_cell_rules.h"

/// Draws `marker` into the cell `cell`.
void DrawMatrixMarker(QPainter& painter, const QRect& cell, const SMatrixMarker& marker);

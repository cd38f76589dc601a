// The program's icons by resource number, drawn here at any size (our own pictures).
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

#include <cstddef>

/// The program's main icon.
inline constexpr int kProgramIcon = 128;

/// Icon `resourceId` at `size` x `size` pixels; a null pixmap for an unknown number or a size
/// outside 1..256.
QPixmap LoadIconSized(int resourceId, int size);

/// A tool-button picture of our own: a rounded tile (its colour picked by `index`) with the
/// first two characters of `text`.
QIcon ToolButtonPicture(const QString& text, size_t index, int size = 24);

/// The product picture of the about box and the splash: a crosspoint grid with lit crosspoints
/// on a blue gradient, `width` x `height` pixels.
QPixmap ProductPicture(int width, int height);

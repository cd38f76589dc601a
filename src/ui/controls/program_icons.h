// The program's icons by resource number, drawn here at any size (our own pictures).
#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>

#include <cstddef>

/// The program's main icon.
inline constexpr int kProgramIcon = 128;

/// The pictures of the property box's pin, 21 x 20 each: up (not pinned), down (pinned) and
/// hover.
inline constexpr int kBitmapPinUp = 415;
inline constexpr int kBitmapPinDown = 416;
inline constexpr int kBitmapPinHover = 417;
/// The mask colour of the bitmaps below: pixels of it show the button face (red 0, green 128,
/// blue 128).
inline constexpr QRgb kBitmapMaskColour = 0xFF008080;

/// Bitmap `resourceId` (our own picture, drawn on the mask colour); a null image for an
/// unknown number.
QImage LoadBitmapResource(int resourceId);

/// Icon `resourceId` at `size` x `size` pixels; a null pixmap for an unknown number or a size
/// outside 1..256.
QPixmap LoadIconSized(int resourceId, int size);

/// A tool-button picture of our own: a rounded tile (its colour picked by `index`) with the
/// first two characters of `text`.
QIcon ToolButtonPicture(const QString& text, size_t index, int size = 24);

/// The product picture of the about box and the splash: a crosspoint grid with lit crosspoints
/// on a blue gradient, `width` x `height` pixels.
QPixmap ProductPicture(int width, int height);

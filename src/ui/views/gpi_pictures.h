// The GPI windows' pictures, our own, by the index of their strips: the GPI pictures (strip 223,
// 22 pixels), the lamps (strip 224, 9 pixels) and the logic symbols (strip 226, 16 pixels).
#pragma once

#include <QColor>
#include <QPixmap>

namespace gpi_picture {
/// Lamps of strip 224.
constexpr int kAddTerm = 0;
constexpr int kLampOff = 1;
constexpr int kLampNotMet = 2;
constexpr int kLampMetFalse = 3;
constexpr int kLampOn = 4;
/// Logic symbols of strip 226.
constexpr int kDot = 0;
constexpr int kOr = 1;
constexpr int kConnector = 2;
constexpr int kBuffer = 3;
constexpr int kInverter = 4;
constexpr int kStaticBox = 7;
constexpr int kPulseBox = 8;
constexpr int kArrowToGpi = 17;
constexpr int kDropDown = 25;
constexpr int kArrowOther = 26;
constexpr int kClock = 28;
}  // namespace gpi_picture

/// Picture `index` of strip 223 (22 x 22): inputs, outputs, their driven forms, boxes.
QPixmap GpiPicture(int index);
/// Lamp `index` of strip 224 (9 x 9).
QPixmap GpiLamp(int index);
/// Symbol `index` of strip 226 (16 x 16).
QPixmap GpiSymbol(int index);
/// The colour a lamp of strip 224 shows.
QColor GpiLampColour(int index);

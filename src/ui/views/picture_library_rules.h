// The rules of the picture library views, without Qt: the picture grid's geometry (cells by
// array index, so an empty slot is an empty cell and the cell clicked is the slot dragged or
// removed), the colours a cell's picture is drawn in, and the library tree's item texts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace picture_grid {

inline constexpr int kMargin = 16;
inline constexpr int kPitchX = 68;
inline constexpr int kPitchY = 36;
inline constexpr int kCellWidth = 64;
inline constexpr int kCellHeight = 32;

struct SCell
{
    int left = 0;
    int top = 0;
    int width = kCellWidth;
    int height = kCellHeight;
    friend bool operator==(const SCell&, const SCell&) = default;
};

/// (client width - 16) / 68; 0 and below: 0 (nothing laid out).
int Columns(int clientWidth);
/// The rectangle of array index `index`.
SCell CellOf(int index, int columns);
/// Rows of `count` slots times 36; 0 without columns.
int ContentHeight(int count, int columns);
/// The scroll extent of one direction: the content plus 32, at least 10.
int ScrollExtent(int content);
/// The array index under (x, y), the 16-pixel margins counting as the first column and row;
/// -1 outside 0 .. count - 1 or without columns.
int HitIndex(int x, int y, int columns, int count);
/// HitIndex, but -1 also on an empty slot (`filled[i]`: slot i holds a picture).
int HitPicture(int x, int y, int columns, const std::vector<bool>& filled);

/// What the grid knows of a picture to colour its cell.
struct SPictureFacts
{
    bool lcd64 = false;   // a 64 by 32 LCD picture
    bool marked = false;  // its marker flag
    int32_t references = 0;
    bool registered = false;  // it has an RSN
    bool changed = false;
};
/// Background and foreground, 0xRRGGBB.
struct SCellColours
{
    uint32_t background = 0;
    uint32_t foreground = 0;
    friend bool operator==(const SCellColours&, const SCellColours&) = default;
};
SCellColours ColoursOf(const SPictureFacts& facts);

}  // namespace picture_grid

namespace picture_tree {

/// A library's tree text: "*" before the name of an unsaved one; one read incomplete is listed
/// by its file ("Cut.tqzPics (read incomplete)").
std::string LibraryLabel(const std::string& name, bool saved, const std::string& incompleteFile);
/// A free name for what was read from `stem`'s damaged file: "<stem> recovered", then
/// "<stem> recovered 2", ...; `taken` tells a name in use (a file or a library of the list).
std::string RecoveryName(const std::string& stem, const std::function<bool(const std::string&)>& taken);

}  // namespace picture_tree

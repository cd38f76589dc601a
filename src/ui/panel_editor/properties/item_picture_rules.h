// The "Picture" and "Image Map" pages' rules without a window: what an image item shows (z-order,
// stretch mode, border, dpi adjustment, its parameter, frame and fill colours with the opacity in
// the fill's top byte, the picture's first line) and a map item's map text; the stores (only a
// change is stored and marks the item modified); and the chosen file: a path inside the pictures
// folder is kept relative to it, the file is copied into the panels' resources folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

class CMatrix_Component;
class CPanelPageItem_Image;
class CPanelPageItem_Map;

namespace item_picture {

inline constexpr const char* kStretchModes[5] = {"None", "Fill", "Uniform", "Uniform to Fill", "Tile"};
inline constexpr int32_t kZOrders[3] = {-1, 0, 1};
inline constexpr int32_t kMaxBorderThickness = 5;

struct SImageState
{
    int32_t zOrder = 0;
    int32_t stretchMode = 0;
    int32_t borderThickness = 0;
    bool dpiAdjustment = false;
    /// "dpi adjustment" applies only to a picture that is not stretched.
    bool dpiShown = true;
    uint32_t foreground = 0;  // the frame ("Border")
    uint32_t background = 0;  // the fill
    int percent = 0;
    CMatrix_Component* parameter = nullptr;
    /// The picture text up to its first line break.
    std::string file;
};
SImageState Load(const CPanelPageItem_Image& item);

/// The stores, each true when it changed the item.
bool StoreZOrder(CPanelPageItem_Image& item, int32_t order);
bool StoreStretchMode(CPanelPageItem_Image& item, int32_t mode);
bool StoreBorderThickness(CPanelPageItem_Image& item, int32_t thickness);
bool StoreDpiAdjustment(CPanelPageItem_Image& item, bool adjust);
/// A component that is no gadget parameter stores none.
bool StoreParameter(CPanelPageItem_Image& item, CMatrix_Component* component);
/// The colour button: frame = foreground, fill = background with the opacity as alpha.
bool StoreColors(CPanelPageItem_Image& item, uint32_t foreground, uint32_t background, int percent);
/// The opacity replaces the fill colour's alpha (percent x 255 / 100, cut to 8 bits).
bool StoreOpacity(CPanelPageItem_Image& item, int percent);

/// The text of a chosen path: relative to "<data root>/Resources/Pictures/" when inside it
/// (compared without case), else the path as it is.
std::string SourceText(const std::filesystem::path& chosen);
/// Where a source text is read from: a relative one inside the pictures folder.
std::filesystem::path SourcePath(const std::string& source);
/// "<data root>/Resources/tqzPanel/<name>", the copy panels load.
std::filesystem::path PanelResourcePath(const std::string& name);
/// Copies a source text's file to the panels' resources folder under `name`, replacing an older
/// copy; false when it could not be read or written.
bool CopyToPanelResources(const std::string& source, const std::string& name);

/// The chosen picture: copied (a failed copy still names the file), the item's picture text
/// becomes the file name. True when the item changed.
bool StorePictureFile(CPanelPageItem_Image& item, const std::filesystem::path& chosen);

/// A map item's map text up to its first line break.
std::string LoadMapFile(const CPanelPageItem_Map& item);
/// The chosen image map: the map text becomes its source text, with a line break and the file
/// name appended only when the copy succeeded. True when the item changed.
bool StoreMapFile(CPanelPageItem_Map& item, const std::filesystem::path& chosen);

}  // namespace item_picture

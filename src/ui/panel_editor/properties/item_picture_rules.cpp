/*
 * Reads and writes the picture fields of image items and the map text of map items, each access
 * under a CPageStoreLock. Single values go through StoreIfChanged and the two colours through
 * StoreFill, and both report whether the item differed. A chosen file is first turned into a
 * source text by SourceText, which SourcePath resolves again when CopyToPanelResources makes the
 * panels' copy. Only then is the item's text stored, so a picture or map already has its copy, if
 * one could be made, when the item names it.
 */
#include "ui/panel_editor/properties/item_picture_rules.h"

#include <system_error>

#include "core/text_compare.h"
#include "gadgets/gadget_parameter.h"
#include "panels/model/content_items.h"
#include "panels/model/page_items.h"
#include "platform/paths.h"
#include "ui/panel_editor/properties/item_colors_rules.h"
#include "ui/panel_editor/properties/page_store_lock.h"

namespace item_picture {

namespace {

std::filesystem::path PicturesFolder() { return platform::DataRoot() / "Resources" / "Pictures"; }

// Without a line break find returns npos, and substr then yields the whole text.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

/// Stores `value` through `set` when `get` differs; the setters mark the item modified.
template <class Item, class Value, class Get, class Set>
bool StoreIfChanged(Item& item, const Value& value, Get get, Set set)
{
    // One lock spans the comparison and the write, so the value compared is the value replaced.
    const CPageStoreLock lock(item, true);
    if ((item.*get)() == value)
        return false;
    (item.*set)(value);
    return true;
}

// Frame and fill are compared and written together under one lock; the item is marked once, after
// the inner block has released it.
bool StoreFill(CPanelPageItem_Image& item, uint32_t frame, uint32_t fill)
{
    bool changed = false;
    {
        const CPageStoreLock lock(item, true);
        // This has to come before the setters, which overwrite the values being compared.
        changed = item.GetFrameColor() != frame || item.GetBackgroundColor() != fill;
        item.SetFrameColor(frame);
        item.SetBackgroundColor(fill);
    }
    return MarkModifiedIf(item, changed);
}

}  // namespace

SImageState Load(const CPanelPageItem_Image& item)
{
    const CPageStoreLock lock(item, false);
    SImageState state;
    state.zOrder = item.GetZOrder();
    state.stretchMode = item.GetStretchMode();
    state.borderThickness = item.GetBorderThickness();
    state.dpiAdjustment = item.GetDpiAdjustment();
    // Mode 0 is "None", the one mode that does not stretch or tile the picture.
    state.dpiShown = state.stretchMode == 0;
    state.foreground = item.GetFrameColor();
    state.background = item.GetBackgroundColor();
    state.percent = item_colors::PercentOfAlpha(item.GetBackgroundColor());
    state.parameter = item.GetAttachment();
    state.file = FirstLine(item.GetPicture());
    return state;
}

bool StoreZOrder(CPanelPageItem_Image& item, int32_t order)
{
    return StoreIfChanged(item, order, &CPanelPageItem_Image::GetZOrder, &CPanelPageItem_Image::SetZOrder);
}

bool StoreStretchMode(CPanelPageItem_Image& item, int32_t mode)
{
    // The valid modes are the indexes of kStretchModes, 0 to 4; 5 is refused and leaves the item
    // untouched.
    if (mode < 0 || mode >= static_cast<int32_t>(std::size(kStretchModes)))
        return false;
    return StoreIfChanged(item, mode, &CPanelPageItem_Image::GetStretchMode, &CPanelPageItem_Image::SetStretchMode);
}

bool StoreBorderThickness(CPanelPageItem_Image& item, int32_t thickness)
{
    // The maximum itself is allowed, so 5 is stored and 6 is refused.
    if (thickness < 0 || thickness > kMaxBorderThickness)
        return false;
    return StoreIfChanged(item, thickness, &CPanelPageItem_Image::GetBorderThickness,
                          &CPanelPageItem_Image::SetBorderThickness);
}

bool StoreDpiAdjustment(CPanelPageItem_Image& item, bool adjust)
{
    return StoreIfChanged(item, adjust, &CPanelPageItem_Image::GetDpiAdjustment,
                          &CPanelPageItem_Image::SetDpiAdjustment);
}

bool StoreParameter(CPanelPageItem_Image& item, CMatrix_Component* component)
{
    // The cast gives null for any other component, and storing null clears a parameter the item
    // had. If it had none, nothing changes and the result is false.
    CMatrix_Component* parameter = DynamicDowncast<CGadget_Parameter>(component);
    return StoreIfChanged(item, parameter, &CPanelPageItem_Image::GetAttachment, &CPanelPageItem_Image::SetAttachment);
}

bool StoreColors(CPanelPageItem_Image& item, uint32_t foreground, uint32_t background, int percent)
{
    // The alpha that comes with the background is dropped: 0xFF345678 at 25 percent becomes
    // 0x3F345678, since 25 * 255 / 100 is 63.
    return StoreFill(item, foreground, item_colors::WithPercent(background, percent));
}

bool StoreOpacity(CPanelPageItem_Image& item, int percent)
{
    uint32_t frame = 0;
    uint32_t fill = 0;
    {
        // The inner block gives up the reading lock before StoreFill takes the writing one. The
        // frame is read only to be passed on unchanged.
        const CPageStoreLock lock(item, false);
        frame = item.GetFrameColor();
        fill = item_colors::WithPercent(item.GetBackgroundColor(), percent);
    }
    return StoreFill(item, frame, fill);
}

std::string SourceText(const std::filesystem::path& chosen)
{
    const std::string path = chosen.generic_string();
    std::string folder = PicturesFolder().generic_string();
    // The closing slash keeps a sibling such as "Pictures2/x.png" from counting as inside, and
    // makes the cut below remove the separator too.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    if (path.size() >= folder.size() && EqualsNoCase(std::string_view(path).substr(0, folder.size()), folder))
        return path.substr(folder.size());
    return path;
}

std::filesystem::path SourcePath(const std::string& source)
{
    const std::filesystem::path path(source);
    // Undoes SourceText: "maps/Hall.png" is looked up in the pictures folder, a full path is used
    // as it is.
    return path.is_absolute() ? path : PicturesFolder() / path;
}

std::filesystem::path PanelResourcePath(const std::string& name)
{
    return platform::DataRoot() / "Resources" / "tqzPanel" / name;
}

bool CopyToPanelResources(const std::string& source, const std::string& name)
{
    namespace fs = std::filesystem;
    const fs::path target = PanelResourcePath(name);
    const fs::path from = SourcePath(source);
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    // A file chosen from the resources folder itself is already in place, and copy_file would
    // report an error for copying it onto itself.
    if (fs::equivalent(from, target, error))
        return true;
    // equivalent may have set an error merely because the target does not exist yet.
    error.clear();
    return fs::copy_file(from, target, fs::copy_options::overwrite_existing, error) && !error;
}

bool StorePictureFile(CPanelPageItem_Image& item, const std::filesystem::path& chosen)
{
    const std::string name = chosen.filename().string();
    // A path that is empty or ends in a separator has no file name.
    if (name.empty())
        return false;
    // The copy runs before the names are compared, so choosing a file of the same name again
    // refreshes the copy even though the result is false.
    CopyToPanelResources(SourceText(chosen), name);  // a picture that did not copy is still named
    return StoreIfChanged(item, name, &CPanelPageItem_Image::GetPicture, &CPanelPageItem_Image::SetPicture);
}

std::string LoadMapFile(const CPanelPageItem_Map& item)
{
    const CPageStoreLock lock(item, false);
    return FirstLine(item.GetMapText());
}

bool StoreMapFile(CPanelPageItem_Map& item, const std::filesystem::path& chosen)
{
    const std::string name = chosen.filename().string();
    if (name.empty())
        return false;
    std::string text = SourceText(chosen);
    // The second line names the panels' copy, so it is added only when that copy exists.
    if (CopyToPanelResources(text, name))
        text += "\n" + name;
    return StoreIfChanged(item, text, &CPanelPageItem_Map::GetMapText, &CPanelPageItem_Map::SetMapText);
}

}  // namespace item_picture

// The key face of the software panel and of the panel editor: the key's LCD picture drawn into
// its label rectangle, and the cached face built from the key's picture file.
#include <algorithm>

#include "panels/button_bitmap.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "platform/mono_text.h"
#include "platform/paths.h"

namespace panel_button_face {

/// Line `index` of a text of lines separated by line feeds (a carriage return before it is
/// dropped); empty when there are fewer lines.
std::string LineOf(const std::string& text, size_t index)
{
    size_t start = 0;
    for (size_t i = 0; i < index; ++i)
    {
        const size_t feed = text.find('\n', start);
        if (feed == std::string::npos)
            return {};
        start = feed + 1;
    }
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

/// A file name of the picture text joined onto a folder: names that climb out of it ("..", a
/// root) give an empty path, which never loads.
std::filesystem::path JoinPictureName(const std::filesystem::path& folder, const std::string& name)
{
    if (name.empty())
        return {};
    const std::filesystem::path relative(name);
    if (relative.is_absolute() || relative.has_root_name())
        return {};
    for (const auto& part : relative)
        if (part == "..")
            return {};
    return folder / relative;
}

}  // namespace panel_button_face

std::string CPanel_Button::GetPictureSource() const
{
    return panel_button_face::LineOf(m_strPictureFiles, 0);
}

std::string CPanel_Button::GetPictureCopy() const
{
    return panel_button_face::LineOf(m_strPictureFiles, 1);
}

std::filesystem::path CPanel_Button::GetPictureSourcePath() const
{
    return panel_button_face::JoinPictureName(platform::DataRoot() / "Resources" / "Pictures", GetPictureSource());
}

std::filesystem::path CPanel_Button::GetPictureCopyPath() const
{
    return panel_button_face::JoinPictureName(platform::DataRoot() / "Resources" / "tqzPanel", GetPictureCopy());
}

void CPanel_Button::DrawFace(CPanel_Context* context, IPainter& painter, const SScreenRect& rect, int32_t mode,
                             bool active)
{
    const int32_t size = (rect.Width() < 64 || rect.Height() < 32) ? eeLcdPicture_36x24 : eeLcdPicture_64x32;
    CMatrix_Component* picture = GetKeyPicture(context, size, mode);
    if (!picture)
        picture = GetKeyPicture(context, 1 - size, mode);
    auto* bitmap = dynamic_cast<CAsset_ButtonBitmap*>(picture);
    const platform::MonoBitmap* pixels = bitmap ? bitmap->GetBitmap() : nullptr;
    if (!pixels)
    {
        painter.FillRect(rect, paint_color::kRed);
        return;
    }
    const PaintColor text = (active ? GetActiveText() : GetNormalText()) & 0xFFFFFFu;
    const PaintColor background = (active ? GetActiveBackground() : GetNormalBackground()) & 0xFFFFFFu;
    painter.FillRect(rect, background);
    const auto placement = bitmap->GetDrawPlacement({rect.left, rect.top, rect.right, rect.bottom}, true);
    if (!placement)
        return;
    // An LCD picture's display bitmap holds the picture and, right of it, its negative: only the
    // picture is drawn.
    const auto* lcd = dynamic_cast<const CAsset_LcdButtonBitmap*>(bitmap);
    painter.DrawMonoBitmap({placement->x, placement->y, placement->x + placement->width, placement->y + placement->height},
                           *pixels, text, background, lcd ? lcd->Pixels().Width() : 0);
}

bool CPanel_Button::BuildCachedFace(IPictureLoader& loader, int32_t width, int32_t height)
{
    m_pCachedFace.reset();
    if (width <= 0 || height <= 0)
        return false;
    std::shared_ptr<const SPaintPicture> loaded;
    if (const std::filesystem::path source = GetPictureSourcePath(); !source.empty())
        loaded = loader.LoadPicture(source);
    if (!loaded)
        if (const std::filesystem::path copy = GetPictureCopyPath(); !copy.empty())
            loaded = loader.LoadPicture(copy);
    if (!loaded || loaded->IsEmpty() ||
        loaded->argb.size() < static_cast<size_t>(loaded->width) * static_cast<size_t>(loaded->height))
        return false;
    auto face = std::make_shared<SPaintPicture>();
    face->width = width;
    face->height = height;
    face->argb.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0u);
    const int32_t rows = std::min(height, loaded->height);
    const int32_t columns = std::min(width, loaded->width);
    for (int32_t y = 0; y < rows; ++y)
    {
        const auto from = loaded->argb.begin() + static_cast<std::ptrdiff_t>(y) * loaded->width;
        std::copy(from, from + columns, face->argb.begin() + static_cast<std::ptrdiff_t>(y) * width);
    }
    m_pCachedFace = std::move(face);
    return true;
}

// The panels' side of a gadget parameter: its key pictures (label and value, the value alone,
// the value over a key's own picture) and the panel contexts that subscribe to it.
//
// Pictures of kind 0 are 36 x 24, of kind 1 64 x 32. Label and value (rows by kind):
//
//     kind 1  writable: rows 0-10 lit, label dark at baseline 10 | read-only: row 10 lit, label at 9
//             value at baseline 31 (height 15); offline: rows 25-31 lit, "OFFLINE" at 26
//     kind 0  writable: rows 0-6 lit, label small at row 1 | read-only: row 7 lit, label at 1
//             value at baseline 23 (height 14); offline: rows 17-23 lit, "OFFLINE" at 18
//
// The value alone sits at baseline 22 (kind 1, height 15) or 18 (kind 0, height 14). Over a
// key's own picture a kind-1 parameter of range 0 to 64 draws a bar rising a pixel every eight
// columns instead of its text.

#include <algorithm>
#include <string>
#include <vector>

#include "gadgets/gadget_parameter_pictures.h"

#include "gadgets/gadget_parameter.h"
#include "panels/button_bitmap.h"
#include "panels/lcd_pixel_font.h"

namespace gadget_picture {

namespace {

// The cached pictures of a size class: the two key layouts, the value picture, and the blank
// any other layout gives.
enum EVariant : int32_t
{
    eeVariant_LabelAndValue = eeKeyLayout_LabelAndValue,
    eeVariant_ValueOnly = eeKeyLayout_ValueOnly,
    eeVariant_Value = 2,
    eeVariant_Nothing = 3,
};
constexpr int32_t kVariants = 4;
/// Labels narrower than this fit a small key beside nothing else.
constexpr int32_t kNarrowLabel = 37;
constexpr int32_t kBarRange = 64;
constexpr const char* kOffline = "OFFLINE";

/// The pixel width `text` takes when rendered into a picture of `kind` at `height`.
int32_t MeasureRendered(int32_t kind, int32_t height, const std::string& text)
{
    const SLcdTextLayout layout = LcdPixelFontTable::Process().LayoutText(kind, -1, 0, height, text);
    if (layout.small)
        return MeasureSmallText(layout.text);
    int32_t width = 0;
    for (const SLcdTextLine& line : layout.lines)
        width = std::max(width, line.font ? line.font->MeasureText(line.text) : 0);
    return width;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); ; end = text.find('\n', start))
    {
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return lines;
        start = end + 1;
    }
}

}  // namespace

std::string PictureLabel(const CGadget_Parameter& parameter, int32_t kind, int32_t height)
{
    if (std::string shortName = parameter.GetShortNameText(); !shortName.empty())
        return shortName;
    const std::vector<std::string> lines = Lines(parameter.GetDescriptionText());
    std::string label = lines.front();
    int32_t narrowest = kNarrowLabel;
    for (const std::string& line : lines)
        if (!line.empty())
            if (const int32_t width = MeasureRendered(kind, height, line); width < narrowest)
            {
                narrowest = width;
                label = line;
            }
    return label.empty() ? parameter.GetName() : label;
}

namespace {

std::string ValueText(const CGadget_Parameter& parameter)
{
    std::string text = parameter.FormatValue(true, true);
    if (!text.empty() && text.front() == '~')
        text.erase(0, 1);
    return text;
}

void DrawOffline(LcdPixelBuffer& pixels, int32_t kind, bool smallTextOnLarge)
{
    if (kind == eeLcdPicture_64x32)
    {
        CAsset_LcdButtonBitmap::FillRows(pixels, 25, 32);
        if (smallTextOnLarge)
            CAsset_LcdButtonBitmap::DrawSmallText(pixels, -1, 26, kOffline);
        else
            CAsset_LcdButtonBitmap::RenderText(pixels, -1, 26, 1, kOffline);
        return;
    }
    CAsset_LcdButtonBitmap::FillRows(pixels, 17, 24);
    CAsset_LcdButtonBitmap::DrawSmallText(pixels, -1, 18, kOffline);
}

void DrawLabelAndValue(const CGadget_Parameter& parameter, LcdPixelBuffer& pixels, int32_t kind)
{
    const bool large = kind == eeLcdPicture_64x32;
    const int32_t labelHeight = large ? 9 : 1;
    const std::string label = PictureLabel(parameter, kind, labelHeight);
    if (parameter.IsWritable())
        CAsset_LcdButtonBitmap::FillRows(pixels, 0, large ? 11 : 7);
    else
        CAsset_LcdButtonBitmap::FillRows(pixels, large ? 10 : 7, large ? 11 : 8);
    CAsset_LcdButtonBitmap::RenderText(pixels, -1, large ? (parameter.IsWritable() ? 10 : 9) : 1, labelHeight, label);
    if (!parameter.IsOnline())
        DrawOffline(pixels, kind, false);
    else
        CAsset_LcdButtonBitmap::RenderText(pixels, -1, large ? 31 : 23, large ? 15 : 14, ValueText(parameter));
}

void DrawValueOnly(const CGadget_Parameter& parameter, LcdPixelBuffer& pixels, int32_t kind)
{
    const bool large = kind == eeLcdPicture_64x32;
    if (!parameter.IsOnline())
        DrawOffline(pixels, kind, true);
    else
        CAsset_LcdButtonBitmap::RenderText(pixels, -1, large ? 22 : 18, large ? 15 : 14, ValueText(parameter));
}

void DrawOverBase(const CGadget_Parameter& parameter, LcdPixelBuffer& pixels, int32_t kind)
{
    const bool large = kind == eeLcdPicture_64x32;
    if (large && static_cast<int32_t>(parameter.GetMinimum()) == 0 &&
        static_cast<int32_t>(parameter.GetMaximum()) == kBarRange)
    {
        CAsset_LcdButtonBitmap::FillRows(pixels, 31, 32);
        const int32_t n = std::clamp(static_cast<int32_t>(std::clamp(parameter.GetCurrentValue(), -1.0, 65.0)), 0,
                                     kBarRange);
        for (int32_t column = 0; column < n; ++column)
            for (int32_t row = 29 - column / 8; row <= 29; ++row)
                pixels.pixels[row][column] = 1;
        return;
    }
    CAsset_LcdButtonBitmap::RenderText(pixels, -1, large ? 31 : 23, large ? 15 : 14, ValueText(parameter));
}

}  // namespace
}  // namespace gadget_picture

CMatrix_Component* CGadget_Parameter::RenderKeyPicture(int32_t kind, int32_t layout)
{
    using namespace gadget_picture;
    const bool known = layout == eeKeyLayout_LabelAndValue || layout == eeKeyLayout_ValueOnly;
    return RenderPicture(kind, known ? layout : eeVariant_Nothing, nullptr);
}

CMatrix_Component* CGadget_Parameter::RenderValuePicture(int32_t kind, CMatrix_Component* keyItem)
{
    return RenderPicture(kind, gadget_picture::eeVariant_Value, dynamic_cast<CAsset_LcdButtonBitmap*>(keyItem));
}

CMatrix_Component* CGadget_Parameter::GetKeyPicture(int32_t size, bool valueOnly, CMatrix_Component* base)
{
    using namespace gadget_picture;
    if (base && !dynamic_cast<CAsset_LcdButtonBitmap*>(base))
        return base;  // a picture of another kind is not drawn over
    if (base)
        return RenderValuePicture(size, base);
    return RenderKeyPicture(size, valueOnly ? eeKeyLayout_ValueOnly : eeKeyLayout_LabelAndValue);
}

CMatrix_Component* CGadget_Parameter::RenderPicture(int32_t size, int32_t variant, CAsset_LcdButtonBitmap* basePicture)
{
    using namespace gadget_picture;
    if (size != eeLcdPicture_36x24 && size != eeLcdPicture_64x32)
        return nullptr;
    const int32_t slot = size * kVariants + variant;
    // A value picture is drawn again over another base, or over its base changed since.
    const SPictureBase base{basePicture, basePicture ? basePicture->GetRevision() : 0,
                            basePicture ? basePicture->GetChecksum() : 0};
    std::lock_guard<std::mutex> lock(m_PictureLock);
    CComponentPointer<CMatrix_Component>& cached = m_Pictures[slot];
    if (cached.Get() && m_PictureRevisions[slot] == m_PictureRevision.load(std::memory_order_acquire) &&
        m_PictureBases[slot] == base)
        return cached.Get();
    CAsset_LcdButtonBitmap* picture = CAsset_LcdButtonBitmap::Create(GetCommissioner(), size);
    if (!picture)
        return nullptr;
    CComponentReference<CMatrix_Component> keep(picture);
    LcdPixelBuffer& pixels = *picture->GetPixels(true);
    // A value change while drawing draws again, so the picture kept shows the last value.
    const uint64_t revision = DrawCurrent(m_PictureRevision, [&] {
        pixels.Clear();
        if (variant == eeVariant_Value)
        {
            if (basePicture)
                pixels.CopyPixelsFrom(&basePicture->Pixels());
            DrawOverBase(*this, pixels, size);
        }
        else if (variant == eeVariant_ValueOnly)
            DrawValueOnly(*this, pixels, size);
        else if (variant == eeVariant_LabelAndValue)
            DrawLabelAndValue(*this, pixels, size);
    });
    picture->Normalize();
    InternButtonBitmap(GetMatrix(), cached, picture, false, true);
    m_PictureRevisions[slot] = revision;
    m_PictureBases[slot] = base;
    return cached.Get();
}

// --- subscribers ------------------------------------------------------------------------------------

std::vector<int32_t> CGadget_Parameter::GetEnumerationValues() const { return m_Enumeration.GetSelectableValues(); }

void CGadget_Parameter::Subscribe(IParameterSubscriber* subscriber)
{
    if (auto* watcher = dynamic_cast<CMatrix_Component*>(subscriber))
        AddWatcher(watcher);
}

void CGadget_Parameter::Unsubscribe(IParameterSubscriber* subscriber)
{
    if (auto* watcher = dynamic_cast<CMatrix_Component*>(subscriber))
        RemoveWatcher(watcher);
}

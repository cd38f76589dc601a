/*
 * Routes the signals' key-picture calls to the picture classes of this folder.
 * InstallLcdPictureServices puts four functions into the signal services; the three drawing ones
 * resolve the component through DrawablePixels and do nothing when it yields null, so callers may
 * pass a component that is no picture.
 */
#include "panels/lcd_picture_services.h"

#include "model/signal.h"
#include "panels/button_bitmap.h"

namespace lcd_picture_services_detail {

CMatrix_Component* CreatePicture(CCommissioner* commissioner, int32_t size)
{
    return CAsset_LcdButtonBitmap::Create(commissioner, size);
}

/// The pixels of a key picture for direct drawing (its display bitmap dropped); null for any
/// other component.
LcdPixelBuffer* DrawablePixels(CMatrix_Component* picture)
{
    auto* bitmap = DynamicDowncast<CAsset_ButtonBitmap>(picture);
    return bitmap ? bitmap->GetPixels(true) : nullptr;
}

void FillRows(CMatrix_Component* picture, int32_t firstRow, int32_t endRow)
{
    // The casts do no limiting: a first row of -4 arrives as 4294967292, so the picture's FillRows
    // must cope with it.
    if (LcdPixelBuffer* pixels = DrawablePixels(picture))
        CAsset_LcdButtonBitmap::FillRows(*pixels, static_cast<uint32_t>(firstRow), static_cast<uint32_t>(endRow));
}

void RenderText(CMatrix_Component* picture, int32_t x, int32_t y, int32_t height, const std::string& text)
{
    if (LcdPixelBuffer* pixels = DrawablePixels(picture))
        CAsset_LcdButtonBitmap::RenderText(*pixels, x, y, height, text);
}

void DrawSmallText(CMatrix_Component* picture, int32_t x, int32_t y, const std::string& text)
{
    if (LcdPixelBuffer* pixels = DrawablePixels(picture))
        CAsset_LcdButtonBitmap::DrawSmallText(*pixels, x, y, text);
}

}  // namespace lcd_picture_services_detail

void InstallLcdPictureServices()
{
    // Starts from the installed set because SetSignalServices takes a whole set; an empty one
    // would drop the other entries.
    CmSignalServices services = GetSignalServices();
    services.createLcdPicture = &lcd_picture_services_detail::CreatePicture;
    services.clearRows = &lcd_picture_services_detail::FillRows;
    services.renderText = &lcd_picture_services_detail::RenderText;
    services.drawSmallText = &lcd_picture_services_detail::DrawSmallText;
    SetSignalServices(services);
}

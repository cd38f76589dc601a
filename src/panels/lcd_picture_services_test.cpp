/*
 * Runs the installed signal services against real key pictures of both sizes. It installs the
 * services over a set with one foreign entry, then creates, fills and draws through CmKeyPicture
 * and compares pixel buffers; the steps build on each other, since later comparisons use the rows
 * lit and the text drawn before.
 */
#include "panels/lcd_picture_services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "model/key_picture.h"
#include "model/matrix.h"
#include "model/model_test_support.h"
#include "panels/button_bitmap.h"
#include "panels/lcd_test_support.h"

namespace lcd_picture_services_test {

using ScopedSignalServices = model_test::ScopedInstall<CmSignalServices, &SetSignalServices>;


TEST(LcdPictureServicesTest, TheSignalsDrawRealKeyPicturesThroughTheSeam)
{
    ScopedSignalServices keep(GetSignalServices());
    CmSignalServices before = GetSignalServices();
    // A marker entry: it is still non-null afterwards if the installation copied the existing set.
    before.canConnect = [](CMatrix*, CmSignal*, CmSignal*) { return true; };
    SetSignalServices(before);
    InstallLcdPictureServices();
    EXPECT_NE(GetSignalServices().canConnect, nullptr) << "the other entries are kept";

    CMatrix root;
    for (int32_t size : {0, 1})
    {
        const CmKeyPicture key(&root.GetCommissioner(), size);
        std::unique_ptr<CMatrix_Component> owned(key.Get());
        auto* picture = dynamic_cast<CAsset_LcdButtonBitmap*>(key.Get());
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->GetKind(), size);
        EXPECT_EQ(picture->GetCommissioner(), &root.GetCommissioner());
        key.Clear(0, 3);
        // Clearing lights the rows, and the end row is exclusive: 0 to 3 lights rows 0, 1 and 2.
        EXPECT_EQ(lcd_test::LitInRows(picture->Pixels(), 0, 3), 3 * picture->Pixels().Width());
        key.Render(-1, 0, "Cam");
        EXPECT_GT(lcd_test::LitInRows(picture->Pixels(), 3, 32), 0) << "the text";
        const LcdPixelBuffer drawn = picture->Pixels();
        key.Services().drawSmallText(picture, 0, 10, "A");
        EXPECT_NE(std::memcmp(drawn.Data(), picture->Pixels().Data(), LcdPixelBuffer::kBytes), 0);
        // The second identical call toggles the same pixels back, so the buffer equals the copy
        // again.
        key.Services().drawSmallText(picture, 0, 10, "A");
        EXPECT_EQ(std::memcmp(drawn.Data(), picture->Pixels().Data(), LcdPixelBuffer::kBytes), 0);
        // Bounds are limited to the picture; a component that is no picture is left alone.
        key.Services().clearRows(picture, -4, 2);
        // Rows 40 to 50 lie below the picture, so no pixel may change.
        key.Services().clearRows(picture, 40, 50);
        EXPECT_EQ(std::memcmp(drawn.Data(), picture->Pixels().Data(), LcdPixelBuffer::kBytes), 0);
        CMatrix_Component other;
        key.Services().renderText(&other, -1, -1, 0, "x");
        key.Services().drawSmallText(&other, -1, -1, "x");
    }
    // Size 2 is no known picture kind, so creation yields null.
    EXPECT_EQ(CmKeyPicture(&root.GetCommissioner(), 2).Get(), nullptr);
}

}  // namespace

/*
 * Checks that CmKeyPicture makes its picture through the installed signal services and draws only
 * when both the picture and the matching service exist. Three recording functions append a line to
 * a shared call list, so the tests compare the order and arguments of the calls. Each test points
 * g_Calls and g_Picture at its own locals before making a key picture and nulls them at the end.
 */
#include "model/key_picture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/matrix_component.h"
#include "model/model_test_support.h"

namespace key_picture_test {

std::vector<std::string>* g_Calls = nullptr;
CMatrix_Component* g_Picture = nullptr;  // the picture the create service hands out

CMatrix_Component* Create(CCommissioner*, int32_t size)
{
    g_Calls->push_back("create " + std::to_string(size));
    return g_Picture;
}
void ClearRows(CMatrix_Component* picture, int32_t first, int32_t end)
{
    // A call with a different picture is recorded with a question mark, so the comparison of the
    // call list fails.
    g_Calls->push_back((picture == g_Picture ? "clear " : "clear? ") + std::to_string(first) + ".." +
                       std::to_string(end));
}
void RenderText(CMatrix_Component* picture, int32_t column, int32_t row, int32_t height, const std::string& text)
{
    g_Calls->push_back((picture == g_Picture ? "render " : "render? ") + std::to_string(column) + "," +
                       std::to_string(row) + "," + std::to_string(height) + " " + text);
}

using ScopedSignalServices = model_test::ScopedInstall<CmSignalServices, &SetSignalServices>;

TEST(KeyPicture, DrawsCentredIntoThePictureItMade)
{
    std::vector<std::string> calls;
    g_Calls = &calls;
    CMatrix_Component picture;
    g_Picture = &picture;
    CmSignalServices services;
    services.createLcdPicture = &Create;
    services.clearRows = &ClearRows;
    services.renderText = &RenderText;
    ScopedSignalServices installed(services);

    const CmKeyPicture key(nullptr, 1);
    EXPECT_EQ(key.Get(), g_Picture);
    key.Clear(0, 8);
    // Render takes no column; the -1 expected in the recorded call is the column it passes on for
    // centred text.
    key.Render(6, 6, "Cam 1");
    EXPECT_EQ(calls, (std::vector<std::string>{"create 1", "clear 0..8", "render -1,6,6 Cam 1"}));
    g_Calls = nullptr;
    g_Picture = nullptr;
}

TEST(KeyPicture, WithoutServicesThereIsNoPictureAndNothingIsDrawn)
{
    std::vector<std::string> calls;
    g_Calls = &calls;
    CMatrix_Component picture;
    g_Picture = &picture;
    // No service is set, so Create is not called and Get() is null although g_Picture points at a
    // picture.
    ScopedSignalServices none{CmSignalServices{}};
    const CmKeyPicture missing(nullptr, 0);
    EXPECT_EQ(missing.Get(), nullptr);
    missing.Clear(0, 8);
    missing.Render(0, 0, "x");

    CmSignalServices createOnly;
    createOnly.createLcdPicture = &Create;
    // Now there is a picture, so only the missing draw functions keep Clear and Render from doing
    // anything.
    ScopedSignalServices installed(createOnly);
    const CmKeyPicture bare(nullptr, 0);
    bare.Clear(0, 8);
    bare.Render(0, 0, "x");
    EXPECT_EQ(calls, (std::vector<std::string>{"create 0"}));
    g_Calls = nullptr;
    g_Picture = nullptr;
}

} // namespace

// Shared key pictures through the real start-up: the example's panel "Studio A" draws its keys'
// pictures, equal pictures are one object of the configuration's pool (entry 0 the blank one),
// own pictures rendered separately for two keys are one object, and the built-in arrows are
// found by name in any letter case.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "app/example_studio.h"
#include "app/startup.h"
#include "model/matrix_pictures.h"
#include "panels/button_bitmap.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "panels/runtime/panel_context.h"
#include "studio_test_support.h"

namespace {

CAsset_LcdButtonBitmap* Cue(CMatrix& root)
{
    CAsset_LcdButtonBitmap* picture = CAsset_LcdButtonBitmap::Create(&root.GetCommissioner(), eeLcdPicture_64x32);
    CAsset_LcdButtonBitmap::RenderText(*picture->GetPixels(true), -1, -1, 0, "Cue");
    picture->Normalize();  // own pictures come normalised from the editor
    return picture;
}

TEST(PicturePoolStartup, StudioAsKeyPicturesAreSharedThroughTheConfigurationsPool)
{
    studio_test::StudioRun run;
    example_studio::SResult generated;
    ASSERT_TRUE(run.WriteExample(app_test::FreePortExampleOptions(), generated));
    ASSERT_TRUE(run.Start());
    CMatrix& root = run.Root();
    CPanel* panel = FindPanelOwningNumber(root, example_studio::kPanelNumber);
    ASSERT_NE(panel, nullptr);
    CPanel_Context* context = panel->PeekContext();
    ASSERT_NE(context, nullptr);

    // Every key's picture of both sizes: equal pictures are one object of the pool.
    std::vector<CMatrix_Component*> pictures;
    for (int32_t slot = 0; slot < panel->GetItemCount(); ++slot)
        if (CPanel_Item* item = panel->GetItem(slot))
            if (CPanel_Button* key = item->GetOrCreateKey(0))
                for (int32_t size : {0, 1})
                    if (CMatrix_Component* picture = key->GetKeyPicture(context, size, 0))
                        pictures.push_back(picture);
    ASSERT_GE(pictures.size(), 16u) << "Studio A's keys draw their pictures";
    auto& pool = root.GetButtonBitmaps();
    std::set<CMatrix_Component*> pooled;
    for (int i = 0; i < pool.GetSize(); ++i)
        pooled.insert(pool.GetAt(i));
    std::map<std::pair<const CRuntimeClass*, uint32_t>, CMatrix_Component*> byContent;
    for (CMatrix_Component* picture : pictures)
    {
        auto* bitmap = dynamic_cast<CAsset_ButtonBitmap*>(picture);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_TRUE(pooled.count(picture)) << "a key shows a picture outside the pool";
        const auto [at, added] = byContent.emplace(std::make_pair(bitmap->GetRuntimeClass(), bitmap->GetChecksum()), picture);
        EXPECT_EQ(at->second, picture) << "two equal key pictures are two objects";
    }
    ASSERT_GT(pool.GetSize(), 0);
    EXPECT_TRUE(pool.GetAt(0)->IsBlank());
    EXPECT_EQ(pool.GetAt(0)->GetPoolIndex(), 0);

    // Two keys' own pictures, rendered one by one, are one object.
    CPanel_Button* first = panel->GetItem(0)->GetOrCreateKey(0);
    CPanel_Button* second = panel->GetItem(1)->GetOrCreateKey(0);
    first->SetOwnPicture(1, Cue(root));
    second->SetOwnPicture(1, Cue(root));
    ASSERT_NE(first->GetOwnPicture(1), nullptr);
    EXPECT_EQ(first->GetOwnPicture(1), second->GetOwnPicture(1));

    // The built-in arrows by name.
    CAsset_ButtonBitmap* left = root.GetNamedPicture(".LEFT", eeLcdPicture_64x32);
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(root.GetNamedPicture(".left", eeLcdPicture_64x32), left);
    EXPECT_FALSE(left->IsBlank());
    EXPECT_GT(GetPicturePoolStatistics().hits, 0u);

    EXPECT_EQ(run.Stop(), kExitClean);
}

}  // namespace

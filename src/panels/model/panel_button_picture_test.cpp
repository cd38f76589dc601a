/*
 * Checks which picture a panel key shows on its LCD and where an edit of that picture ends up.
 * Tests make a panel, give a key a function or an attached component, then compare the picture
 * from GetKeyPicture by object identity, by the texts drawn on it or by its lit pixels. The
 * sources tried are the key's own picture, the panel's default for the function, a signal's
 * pictures and a picture generated by the key. Generated pictures are cached in the key, so a test
 * that changes the key's state drops them before it asks again.
 */
#include "panels/model/panel_button.h"

#include <gtest/gtest.h>

#include <functional>

#include "panels/lcd_test_support.h"
#include "panels/model/panel_test_support.h"
#include "panels/runtime/panel_runtime_test_support.h"

namespace panel_button_picture_test {

using lcd_test::RecordingLcdServices;

class KeyPictureTest : public panel_test::PanelFixture
{
protected:
    // Compares whole entries, so the prefix before the colon has to match as well as the words
    // after it.
    static bool Has(const CMatrix_Component* picture, const std::string& text)
    {
        // Held in a local so that both iterators below come from the same container.
        const auto texts = RecordingLcdServices::Texts(picture);
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    RecordingLcdServices m_Lcd;
};

// The default is compared by identity before and after an empty picture replaces it. A blank key
// does not skip an empty default, unlike a key with a function, which shows its default only when
// that has content.
TEST_F(KeyPictureTest, ABlankKeyShowsThePanelsFirstDefaultPictureEvenWhenEmpty)
{
    CPanel* panel = MakePanel(1, "Desk", 1, 1);
    CPanel_Button* key = Key(panel, 0);
    EXPECT_EQ(key->GetKeyPicture(nullptr, 0, 0), panel->GetPicture(0));
    CAsset_LcdButtonBitmap* empty = CAsset_LcdButtonBitmap::Create(Commissioner(), 0);
    panel->SetPicture(0, empty);
    EXPECT_EQ(key->GetKeyPicture(nullptr, 0, 0), empty);
}

TEST_F(KeyPictureTest, AFunctionKeyWithoutPicturesGeneratesBarsAndItsNameAndCachesThem)
{
    CPanel* panel = MakePanel(1, "Desk", 1, 1);
    CPanel_Button* key = Key(panel, 0);
    key->SetFunction(eeKey_Enable);
    auto* small = dynamic_cast<CAsset_ButtonBitmap*>(key->GetKeyPicture(nullptr, 0, 0));
    ASSERT_NE(small, nullptr);
    EXPECT_TRUE(Has(small, "-1/14:Enable"));
    const LcdPixelBuffer& pixels = *small->GetPixels(false);
    // 36 lit pixels are as many as one full row of the 36x24 picture holds, here near the top and
    // again near the bottom.
    EXPECT_EQ(lcd_test::LitInRows(pixels, 0, 1), 36);
    EXPECT_EQ(lcd_test::LitInRows(pixels, 22, 23), 36);
    EXPECT_EQ(key->GetKeyPicture(nullptr, 0, 0), small) << "cached";
    auto* large = key->GetKeyPicture(nullptr, 1, 0);
    EXPECT_TRUE(Has(large, "-1/18:Enable"));

    // A non-empty default picture of the function wins and drops the generated ones.
    CAsset_LcdButtonBitmap* fallback = CAsset_LcdButtonBitmap::Create(Commissioner(), 0);
    // Lit rows make the default count as non-empty; without them the generated picture would stay
    // in use.
    CAsset_LcdButtonBitmap::FillRows(*fallback->GetPixels(true), 3, 4);
    // Default pictures are indexed by the distance of the function from eeKey_Blank, which is why
    // the blank key above uses index 0.
    panel->SetPicture(eeKey_Enable - eeKey_Blank, fallback);
    EXPECT_EQ(key->GetKeyPicture(nullptr, 0, 0), fallback);
    // The large generated picture is gone too, although only the small size was asked for after
    // the default was set.
    EXPECT_EQ(key->GetGeneratedPicture(1), nullptr);
}

// The selector chooses the text: 1, 3 and 7 add one colour letter each, 15 reads the same as 7,
// and 5 has no name of its own and shows a question mark.
TEST_F(KeyPictureTest, TallyAssignmentKeysNameTheirTallies)
{
    CPanel* panel = MakePanel(1, "Desk", 1, 1);
    panel_runtime_test::CFakeGpi gpo(Commissioner(), "Tally");
    CPanel_Button* key = Key(panel, 0);
    key->SetFunction(eeKey_AssignTallyToGpo);
    key->SetAttachedComponent(&gpo);
    const struct
    {
        int32_t selector;
        const char* text;
    } cases[] = {{1, "R-Tally"}, {3, "R + G"}, {7, "R + G + Y"}, {15, "R + G + Y"}, {5, "?-Tally"}};
    for (const auto& c : cases)
    {
        key->SetSelector(c.selector);
        // Without the drop the cached picture of the previous selector could be returned.
        key->DropGeneratedPictures();
        EXPECT_TRUE(Has(key->GetKeyPicture(nullptr, 0, 0), std::string("18/1:") + c.text)) << c.selector;
    }
    // A key without its component shows a placeholder text. This also detaches gpo, a local that
    // is destroyed before the fixture is.
    key->SetAttachedComponent(nullptr);
    key->DropGeneratedPictures();
    EXPECT_TRUE(Has(key->GetKeyPicture(nullptr, 0, 0), "-1/8:GP-O?"));
}

TEST_F(KeyPictureTest, StorageKeysShowTheirFolderAndMode)
{
    CPanel* panel = MakePanel(1, "Desk", 1, 1);
    panel_runtime_test::CFakeFolder folder(Commissioner());
    CPanel_Button* key = Key(panel, 0);
    key->SetFunction(eeKey_StorageGroups);
    key->SetAttachedComponent(&folder);
    // The mode text depends on the size: this parameter value, 0x3800, gives the short form on the
    // small picture and the spaced form on the large one.
    key->SetParameter(0x0800 | 0x3000);
    CMatrix_Component* small = key->GetKeyPicture(nullptr, 0, 0);
    EXPECT_TRUE(Has(small, "18/1:Rec.Play"));
    EXPECT_TRUE(Has(small, "-1/8:Folder"));
    EXPECT_TRUE(Has(key->GetKeyPicture(nullptr, 1, 0), "26/1:Rec. + Play"));
    key->SetAttachedComponent(nullptr);
    key->DropGeneratedPictures();
    EXPECT_TRUE(Has(key->GetKeyPicture(nullptr, 0, 0), "-1/8:???"));
}

TEST_F(KeyPictureTest, SignalKeysShowTheirSignalsStatePictures)
{
    CPanel* panel = MakePanel(1, "Desk", 1, 3);
    CmSignal* source = MakeSource("Cam 1");
    CmSignal* target = MakeTarget("Mon 1");
    CPanel_Button* sourceKey = Key(panel, 0);
    sourceKey->AttachComponent(source, CPanel_Button::eeAttach_PreferSource);
    CPanel_Button* targetKey = Key(panel, 1);
    targetKey->AttachComponent(target, CPanel_Button::eeAttach_PreferTarget);
    EXPECT_EQ(sourceKey->GetKeyPicture(nullptr, 0, 0), source->GetSourceKeyBitmap(0));
    EXPECT_EQ(targetKey->GetKeyPicture(nullptr, 1, 0), target->GetTargetKeyBitmap(1));
    // A last argument of 1 selects the lock picture, which comes from the target's state and not
    // from the signal itself.
    EXPECT_EQ(targetKey->GetKeyPicture(nullptr, 0, 1), target->GetState()->RenderLockKeyBitmap(0, false));

    // The key's own picture comes first; an editor's drop goes to the signal's own picture.
    CAsset_LcdButtonBitmap* own = CAsset_LcdButtonBitmap::Create(Commissioner(), 1);
    targetKey->SetOwnPicture(1, own);
    EXPECT_EQ(targetKey->GetKeyPicture(nullptr, 1, 0), own);
    targetKey->SetOwnPicture(1, nullptr);
    CAsset_LcdButtonBitmap* dropped = CAsset_LcdButtonBitmap::Create(Commissioner(), 0);
    // The dropped picture has size 0, so it lands in the target's user picture 0.
    EXPECT_TRUE(targetKey->DropPicture(dropped));
    EXPECT_EQ(target->GetUserTargetPicture(0), dropped);
    EXPECT_TRUE(targetKey->HasEditablePicture(nullptr));
    // A key with this function has no picture to edit, so the drop is refused.
    Key(panel, 2)->SetFunction(eeKey_Mimic);
    EXPECT_FALSE(Key(panel, 2)->HasEditablePicture(nullptr));
    EXPECT_FALSE(Key(panel, 2)->DropPicture(dropped));
    target->SetUserTargetPicture(0, nullptr);
}

}  // namespace panel_button_picture_test

namespace panel_button_picture_test {

TEST_F(KeyPictureTest, ASharedPictureEditChangesTheSlotBehindTheOwnPictureAndDropsTheOwnOne)
{
    CPanel* panel = MakePanel(1, "Desk", 1, 2);
    CmSignal* target = MakeTarget("Mon 2");
    CPanel_Button* key = Key(panel, 0);
    key->AttachComponent(target, CPanel_Button::eeAttach_PreferTarget);
    CPanel_Button* take = Key(panel, 1);
    take->SetFunction(eeKey_Take);
    LcdPixelBuffer drawn;
    // Size 1 is the large picture, the same index that the edits and lookups below use.
    drawn.Initialise(1);
    drawn.pixels[3][4] = 1;
    const struct
    {
        const char* what;
        CPanel_Button* key;
        // A callable and not a stored pointer, because the slot's content changes with each edit
        // and has to be looked up again.
        std::function<CMatrix_Component*()> shared;
    } cases[] = {
        {"signal key: the signal's own target picture", key, [&] { return target->GetUserTargetPicture(1); }},
        {"take key: the panel's default of the function", take, [&] { return panel->GetPicture(eeKey_Take - eeKey_Blank); }},
    };
    for (const auto& c : cases)
    {
        CAsset_LcdButtonBitmap* own = CAsset_LcdButtonBitmap::Create(Commissioner(), 1);
        // A different pixel from the drawn one, so the check of pixel 3/4 below cannot pass on the
        // old own picture.
        own->GetPixels(true)->pixels[9][9] = 1;
        own->Normalize();
        c.key->SetOwnPicture(1, own);
        EXPECT_TRUE(c.key->HasDefaultPicture(nullptr, 1)) << c.what;
        // While an own picture exists it is the one offered for editing, even though the shared
        // one behind it is reported as present.
        EXPECT_EQ(c.key->GetEditablePicture(nullptr, 1), c.key->GetOwnPicture(1)) << c.what;
        ASSERT_TRUE(c.key->ApplyPictureEdit({1, &drawn, false, true})) << c.what;
        EXPECT_EQ(c.key->GetOwnPicture(1), nullptr) << c.what;
        auto* shared = DynamicDowncast<CAsset_ButtonBitmap>(c.shared());
        ASSERT_NE(shared, nullptr) << c.what;
        EXPECT_EQ(shared->GetPixels(false)->pixels[3][4], 1) << c.what;
        EXPECT_EQ(c.key->GetDefaultPicture(nullptr, 1), shared) << c.what;
        // Cleared: the shared slot is emptied.
        ASSERT_TRUE(c.key->ApplyPictureEdit({1, nullptr, true, true})) << c.what;
        EXPECT_EQ(c.shared(), nullptr) << c.what;
    }
    // A generic key has only its own member: nothing behind it.
    take->SetFunction(eeKey_Generic);
    EXPECT_FALSE(take->HasDefaultPicture(nullptr, 1));
    EXPECT_EQ(take->GetDefaultPicture(nullptr, 1), nullptr);
}

}  // namespace panel_button_picture_test

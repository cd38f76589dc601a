/*
 * Checks the picture and image map rules on real items and files, without a window. The fixture
 * builds a data root in a temporary folder with one file inside its pictures folder, and puts
 * another file in a second folder outside it. The tests cover loading without side effects, stores
 * that count as a change only when a value differs, and the way a chosen file is shortened, copied
 * and named. The change count of an item serves as the witness: it has to move exactly when a
 * store returns true.
 */
#include "ui/panel_editor/properties/item_picture_rules.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/test_support.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "panels/model/content_items.h"
#include "panels/model/page_items.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_test_support.h"
#include "timing/gpi.h"

namespace item_picture_rules_test {

using namespace item_picture;

class ItemPictureTest : public panel_test::PanelFixture
{
protected:
    // The initialisers run in the order of the members below: both folders exist before m_Env
    // takes the path of m_Home, and the variable is set before the panel is made.
    ItemPictureTest()
        : m_Env("MORVANTIS_HOME", m_Home.Path().string()), m_Page(MakePanel(1, "Desk", 1, 0)->GetPage(0))
    {
        std::filesystem::create_directories(m_Home.Path() / "Resources" / "Pictures" / "maps");
        Write(m_Home.Path() / "Resources" / "Pictures" / "maps" / "Hall.png", "inside");
        Write(m_Outside.Path() / "Desk.ImageMap", "outside");
    }
    static void Write(const std::filesystem::path& path, const std::string& text)
    {
        // The temporary stream is closed at the end of the statement, so a later Read or copy sees
        // the complete file.
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string Read(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        // Stream buffer iterators keep white space and line breaks. A file that cannot be opened
        // gives an empty string, so a missing copy fails the comparison.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    test_support::TempFolder m_Home;
    test_support::TempFolder m_Outside;
    test_support::ScopedEnv m_Env;
    CPanel_Page* m_Page;
};

TEST_F(ItemPictureTest, LoadingShowsTheItemAndWritesNothing)
{
    auto* image = new CPanelPageItem_Image(m_Page, {10, 10, 90, 90}, eePageItem_Image);  // the page owns it
    image->SetPicture("cams/Cam 1.png\nCam 1.png");
    image->SetZOrder(-1);
    // 3 is "Uniform to Fill", a stretched mode, which is why dpiShown has to come out false.
    image->SetStretchMode(3);
    image->SetBorderThickness(2);
    image->SetFrameColor(0x0000FF);
    // The alpha 0x80 is 128, and 128 * 100 / 255 is 50.2, shown as 50 percent.
    image->SetBackgroundColor(0x80112233);
    const uint32_t changes = image->GetChangeCount();
    const SImageState state = Load(*image);
    EXPECT_EQ(state.file, "cams/Cam 1.png") << "up to the first line break";
    EXPECT_EQ(state.zOrder, -1);
    EXPECT_EQ(state.stretchMode, 3);
    EXPECT_FALSE(state.dpiShown) << "a stretched picture has no dpi adjustment";
    EXPECT_EQ(state.borderThickness, 2);
    EXPECT_EQ(state.foreground, 0x0000FFu);
    EXPECT_EQ(state.background, 0x80112233u);
    EXPECT_EQ(state.percent, 50);
    EXPECT_EQ(image->GetChangeCount(), changes);
}

TEST_F(ItemPictureTest, EachStoreWritesOnlyAChangeAndMarksTheItem)
{
    auto* image = new CPanelPageItem_Image(m_Page, {10, 10, 90, 90}, eePageItem_Image);
    CGadget gadget;
    auto* parameter = new CGadget_Parameter(&gadget, 1, "Gain");
    auto* gpi = new CGpi(Commissioner());
    m_Root.GetGpis().AddTail(gpi);
    // An alpha of 0xFF is already 100 percent, which makes the "opacity 100" case below a store
    // without a change.
    image->SetBackgroundColor(0xFF00FF00);
    using Store = bool (*)(CPanelPageItem_Image&);
    // The cases share one image and run in order, each starting from what the earlier ones left.
    // "z-order -1 again" is unchanged only because the case before it stored -1, so moving or
    // removing a case can alter the result expected of a later one.
    const struct
    {
        const char* what;
        Store store;
        bool changed;
    } cases[] = {
        {"z-order -1", [](CPanelPageItem_Image& i) { return StoreZOrder(i, -1); }, true},
        {"z-order -1 again", [](CPanelPageItem_Image& i) { return StoreZOrder(i, -1); }, false},
        {"stretch Fill", [](CPanelPageItem_Image& i) { return StoreStretchMode(i, 1); }, true},
        {"stretch 5", [](CPanelPageItem_Image& i) { return StoreStretchMode(i, 5); }, false},
        {"border 5", [](CPanelPageItem_Image& i) { return StoreBorderThickness(i, 5); }, true},
        {"border 6", [](CPanelPageItem_Image& i) { return StoreBorderThickness(i, 6); }, false},
        {"dpi on", [](CPanelPageItem_Image& i) { return StoreDpiAdjustment(i, true); }, true},
        {"dpi on again", [](CPanelPageItem_Image& i) { return StoreDpiAdjustment(i, true); }, false},
        {"opacity 100", [](CPanelPageItem_Image& i) { return StoreOpacity(i, 100); }, false},
        {"opacity 25", [](CPanelPageItem_Image& i) { return StoreOpacity(i, 25); }, true},
        {"colours", [](CPanelPageItem_Image& i) { return StoreColors(i, 0x0000FF, 0xFF345678, 25); }, true},
        {"colours again", [](CPanelPageItem_Image& i) { return StoreColors(i, 0x0000FF, 0x00345678, 25); }, false},
    };
    for (const auto& c : cases)
    {
        // Taken anew for each case, so that only this store can move the count. The refused
        // values, stretch 5 and border 6, must leave it alone as well.
        const uint32_t changes = image->GetChangeCount();
        EXPECT_EQ(c.store(*image), c.changed) << c.what;
        EXPECT_EQ(image->GetChangeCount() != changes, c.changed) << c.what;
    }
    EXPECT_EQ(image->GetZOrder(), -1);
    EXPECT_EQ(image->GetStretchMode(), 1);
    EXPECT_EQ(image->GetBorderThickness(), 5);
    EXPECT_TRUE(image->GetDpiAdjustment());
    EXPECT_EQ(image->GetFrameColor(), 0x0000FFu);
    // 25 * 255 / 100 is 63.75, cut to 63 or 0x3F. The two colour cases pass the alphas 0xFF and
    // 0x00 and still end in the same fill, because the passed alpha is replaced by the opacity.
    EXPECT_EQ(image->GetBackgroundColor(), (uint32_t{63} << 24) | 0x345678) << "the opacity as alpha";

    EXPECT_TRUE(StoreParameter(*image, parameter));
    EXPECT_EQ(image->GetAttachment(), parameter);
    EXPECT_FALSE(StoreParameter(*image, parameter));
    // The item holds a parameter at this point, so replacing it with none is a change and returns
    // true.
    EXPECT_TRUE(StoreParameter(*image, gpi)) << "a GPI is no parameter: none stored";
    EXPECT_EQ(image->GetAttachment(), nullptr);
}

TEST_F(ItemPictureTest, AChosenFileIsShortenedInsideThePicturesFolderAndCopiedForThePanels)
{
    auto* image = new CPanelPageItem_Image(m_Page, {10, 10, 90, 90}, eePageItem_Image);
    auto* map = new CPanelPageItem_Map(m_Page, {100, 10, 190, 90}, eePageItem_Map);
    const std::filesystem::path inside = m_Home.Path() / "Resources" / "Pictures" / "maps" / "Hall.png";
    // The folder compares without case.
    std::string upper = inside.generic_string();
    const size_t at = upper.find("/Resources/Pictures/");
    ASSERT_NE(at, std::string::npos);
    // 20 is the length of "/Resources/Pictures/", and the replacement is equally long. SourceText
    // compares only text, so the respelled path need not exist on disk.
    upper.replace(at, 20, "/RESOURCES/pictures/");
    // The last case has a folder named Pictures that is not below the data root, so its path must
    // stay whole.
    const struct
    {
        std::filesystem::path chosen;
        std::string text;
    } sources[] = {
        {inside, "maps/Hall.png"},
        {upper, "maps/Hall.png"},
        {m_Outside.Path() / "Desk.ImageMap", (m_Outside.Path() / "Desk.ImageMap").generic_string()},
        {"/elsewhere/Pictures/x.png", "/elsewhere/Pictures/x.png"},
    };
    for (const auto& c : sources)
        EXPECT_EQ(SourceText(c.chosen), c.text) << c.chosen;

    // The file lies in the subfolder maps, but the copy and the item's text use the bare name:
    // "maps/Hall.png" becomes "Hall.png".
    EXPECT_TRUE(StorePictureFile(*image, inside));
    EXPECT_EQ(image->GetPicture(), "Hall.png") << "the item holds only the file name";
    EXPECT_EQ(Read(PanelResourcePath("Hall.png")), "inside");
    EXPECT_FALSE(StorePictureFile(*image, inside)) << "the same name again changes nothing";
    // No file Gone.png was ever written, so the copy fails while the item still takes the new
    // name.
    EXPECT_TRUE(StorePictureFile(*image, m_Outside.Path() / "Gone.png")) << "a failed copy still names the file";
    EXPECT_EQ(image->GetPicture(), "Gone.png");
    EXPECT_FALSE(std::filesystem::exists(PanelResourcePath("Gone.png")));

    EXPECT_TRUE(StoreMapFile(*map, m_Outside.Path() / "Desk.ImageMap"));
    // A file from outside keeps its full path on the first line, and the copied file's name
    // follows on the second.
    EXPECT_EQ(map->GetMapText(), (m_Outside.Path() / "Desk.ImageMap").generic_string() + "\nDesk.ImageMap");
    EXPECT_EQ(Read(PanelResourcePath("Desk.ImageMap")), "outside");
    EXPECT_EQ(LoadMapFile(*map), (m_Outside.Path() / "Desk.ImageMap").generic_string());
    // The path is inside the pictures folder but the file does not exist. It is shortened all the
    // same, and the missing second line shows that nothing was copied.
    EXPECT_TRUE(StoreMapFile(*map, m_Home.Path() / "Resources" / "Pictures" / "Lost.ImageMap"));
    EXPECT_EQ(map->GetMapText(), "Lost.ImageMap") << "a failed copy keeps the shortened path, no line break";
}

}  // namespace item_picture_rules_test

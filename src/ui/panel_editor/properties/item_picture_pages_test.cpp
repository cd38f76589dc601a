/*
 * Runs the picture and image map property pages with real widgets against items on a test page.
 * The fixture redirects MORVANTIS_HOME to a temporary folder, registers the pages and opens the
 * shared property box. A test then puts an item in the box through Show, acts on the page's
 * controls as a user would, and reads the result back from the item. Change counts taken before
 * and after tell a load or a cancelled dialog from a real store. File dialogs are answered by a
 * runner installed beforehand.
 */
#include "ui/panel_editor/properties/item_picture_pages.h"

#include <gtest/gtest.h>

#include <QTest>

#include <fstream>

#include "app/editor/editor_test_support.h"
#include "app/editor/file_dialog.h"
#include "core/test_support.h"
#include "panels/model/content_items.h"
#include "panels/model/page_items.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_test_support.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/panel_editor/properties/property_page_test_support.h"
#include "ui/panel_editor/properties/item_picture_rules.h"

namespace item_picture_pages_test {

class ItemPicturePagesTest : public panel_test::PanelFixture
{
protected:
    // m_Env reads the path of m_Home, so m_Home has to be declared before it; the variable is then
    // set before the body opens any page.
    ItemPicturePagesTest() : m_Env("MORVANTIS_HOME", m_Home.Path().string())
    {
        editor_test::App();
        RegisterObjectPropertyPages();
        m_Page = MakePanel(1, "Desk", 1, 0)->GetPage(0);
        m_Box = CDialog_ObjectProperties::Get(true);
    }
    ~ItemPicturePagesTest() override
    {
        // The runner is static and would outlive this test, answering the dialogs of the next one
        // with this test's file.
        CFileDialog_ExtentionAware::SetRunner(nullptr);
        CDialog_ObjectProperties::Destroy();
        editor_test::Drain();
    }
    template <class Page>
    Page* Show(CPanelPage_Item* item)
    {
        return property_page_test::ShowPage<Page>(*m_Box, item);
    }
    /// The next file dialog confirms `file`.
    static void Choose(const std::filesystem::path& file)
    {
        CFileDialog_ExtentionAware::SetRunner([file](QFileDialog& dialog) {
            dialog.selectFile(QString::fromStdString(file.string()));
            return true;
        });
    }

    test_support::TempFolder m_Home;
    test_support::TempFolder m_Outside;
    test_support::ScopedEnv m_Env;
    CPanel_Page* m_Page = nullptr;
    CDialog_ObjectProperties* m_Box = nullptr;
};

TEST_F(ItemPicturePagesTest, ThePicturePageShowsTheItemAndItsListsStoreWhatIsChosen)
{
    auto* image = new CPanelPageItem_Image(m_Page, {10, 10, 90, 90}, eePageItem_Image);  // the page owns it
    image->SetPicture("Cam 1.png");
    image->SetZOrder(1);
    image->SetDpiAdjustment(true);
    // The top byte 0x40 is 64, and 64 * 100 / 255 gives the 25 percent expected from both opacity
    // controls below.
    image->SetBackgroundColor(0x40FFFFFF);
    const uint32_t changes = image->GetChangeCount();
    auto* page = Show<CDialog_ObjectProperty_PI_Image>(image);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(image->GetChangeCount(), changes) << "loading writes nothing";
    EXPECT_EQ(page->File()->text(), "Cam 1.png");
    EXPECT_EQ(page->ZOrder()->currentText(), "1");
    EXPECT_EQ(page->Opacity()->value(), 25);
    EXPECT_EQ(page->Slider()->value(), 25);
    EXPECT_TRUE(page->DpiAdjustment()->isVisible());

    // "Fill" hides "dpi adjustment"; back to "None" it shows again with its stored state.
    Q_EMIT page->StretchMode()->activated(1);
    // QComboBox raises activated only for a user's choice, so the test emits it itself; setting
    // the index in code would not reach a handler connected to it.
    EXPECT_EQ(image->GetStretchMode(), 1);
    EXPECT_FALSE(page->DpiAdjustment()->isVisible());
    Q_EMIT page->StretchMode()->activated(0);
    EXPECT_TRUE(page->DpiAdjustment()->isVisible());
    EXPECT_TRUE(page->DpiAdjustment()->isChecked());
    // The click lands 8 pixels from the left edge, on the box or its text; the default centre of a
    // wide check box can miss both and do nothing.
    QTest::mouseClick(page->DpiAdjustment(), Qt::LeftButton, {}, QPoint(8, page->DpiAdjustment()->height() / 2));
    EXPECT_FALSE(image->GetDpiAdjustment());
    Q_EMIT page->ZOrder()->activated(0);
    // Entry 0 stands for -1, so storing the index in place of the entry's value would fail here.
    EXPECT_EQ(image->GetZOrder(), -1) << "the entry's text";
    Q_EMIT page->BorderThickness()->activated(4);
    EXPECT_EQ(image->GetBorderThickness(), 4);
    page->Slider()->setValue(60);
    // 60 * 255 / 100 is 153, or 0x99, so the fill becomes 0x99FFFFFF: the slider replaces the
    // alpha and leaves the colour.
    EXPECT_EQ(image->GetBackgroundColor(), (uint32_t{60 * 255 / 100} << 24) | 0xFFFFFF);
    EXPECT_EQ(page->Opacity()->value(), 60);
    // The first colour goes to the frame and the second to the fill. Neither carries an alpha, so
    // the fill has to get 0x99 from the opacity of 60 still set.
    page->Colors()->SetColors({0x0000FF, 0x00FF00});
    Q_EMIT page->Colors()->ColorChosen();
    EXPECT_EQ(image->GetFrameColor(), 0x0000FFu);
    EXPECT_EQ(image->GetBackgroundColor(), (uint32_t{60 * 255 / 100} << 24) | 0x00FF00) << "with the opacity";
    snapshot_test::Save(*m_Box, "CDialog_ObjectProperty_PI_Image-edited");

    // "..." copies the chosen picture for the panels; Cancel changes nothing.
    const std::filesystem::path chosen = m_Outside.Path() / "Studio.png";
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // page copies the file.
    std::ofstream(chosen, std::ios::binary) << "png";
    Choose(chosen);
    QTest::mouseClick(page->Browse(), Qt::LeftButton);
    EXPECT_EQ(image->GetPicture(), "Studio.png");
    EXPECT_EQ(page->File()->text(), "Studio.png");
    EXPECT_TRUE(std::filesystem::exists(item_picture::PanelResourcePath("Studio.png")));
    // Returning false stands for a cancelled dialog.
    CFileDialog_ExtentionAware::SetRunner([](QFileDialog&) { return false; });
    const uint32_t before = image->GetChangeCount();
    QTest::mouseClick(page->Browse(), Qt::LeftButton);
    EXPECT_EQ(image->GetChangeCount(), before);
    EXPECT_EQ(image->GetPicture(), "Studio.png");
}

TEST_F(ItemPicturePagesTest, TheImageMapPageShowsTheMapsPathAndTakesAChosenFile)
{
    auto* map = new CPanelPageItem_Map(m_Page, {10, 10, 90, 90}, eePageItem_Map);
    // The first line is the source path and the second the name of the panels' copy; only the
    // first belongs in the file field.
    map->SetMapText("old/Desk.ImageMap\nDesk.ImageMap");
    const uint32_t changes = map->GetChangeCount();
    auto* page = Show<CDialog_ObjectProperty_PI_Map>(map);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(map->GetChangeCount(), changes);
    EXPECT_EQ(page->File()->text(), "old/Desk.ImageMap") << "up to the line break";
    EXPECT_TRUE(page->File()->isReadOnly());
    const std::filesystem::path chosen = m_Outside.Path() / "Hall.ImageMap";
    std::ofstream(chosen, std::ios::binary) << "<map/>";
    Choose(chosen);
    QTest::mouseClick(page->Browse(), Qt::LeftButton);
    // The file lies outside the pictures folder, so its full path is kept, and the second line
    // appears because the copy succeeded.
    EXPECT_EQ(map->GetMapText(), chosen.generic_string() + "\nHall.ImageMap");
    EXPECT_EQ(page->File()->text().toStdString(), chosen.generic_string());
    EXPECT_NE(map->GetChangeCount(), changes);
    snapshot_test::Save(*m_Box, "CDialog_ObjectProperty_PI_Map-chosen");
}

}  // namespace item_picture_pages_test

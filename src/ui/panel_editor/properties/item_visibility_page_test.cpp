/*
 * Checks the group visibility option first through its rules alone and then through the page in
 * the property box. The first test runs the four combinations of old and new value on one item.
 * The second shows two items in turn on the same page and clicks, to prove that a click writes the
 * item being shown and leaves the other alone. Change counts reveal writes that the value itself
 * would not show.
 */
#include "ui/panel_editor/properties/item_visibility_page.h"

#include <gtest/gtest.h>

#include <QTest>

#include "app/editor/editor_test_support.h"
#include "panels/model/page_item.h"
#include "panels/model/page_items.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_test_support.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/panel_editor/properties/item_visibility_rules.h"

namespace item_visibility_page_test {

class ItemVisibilityTest : public panel_test::PanelFixture
{
protected:
    ItemVisibilityTest() : m_Page(MakePanel(1, "Desk", 1, 0)->GetPage(0)) {}
    ~ItemVisibilityTest() override
    {
        // The property box is shared between tests, so it is destroyed here and does not carry an
        // item of this page into the next test.
        CDialog_ObjectProperties::Destroy();
        editor_test::Drain();
    }
    CPanel_Page* m_Page;
};

TEST_F(ItemVisibilityTest, TheOptionIsStoredOnlyWhenItChanges)
{
    auto* item = new CPanelPage_Item(m_Page, {10, 10, 60, 60}, eePageItem_SimpleFrame);  // the page owns it
    const struct
    {
        bool before;
        bool stored;
        bool changed;
    } cases[] = {{false, false, false}, {false, true, true}, {true, true, false}, {true, false, true}};
    for (const auto& c : cases)
    {
        // The starting value is set before the count is read, so only Store can account for a
        // difference.
        item->SetVisibleInGroup(c.before);
        EXPECT_EQ(item_visibility::Load(*item), c.before);
        const uint32_t changes = item->GetChangeCount();
        EXPECT_EQ(item_visibility::Store(*item, c.stored), c.changed) << c.before << c.stored;
        EXPECT_EQ(item->IsVisibleInGroup(), c.stored);
        EXPECT_EQ(item->GetChangeCount() != changes, c.changed) << c.before << c.stored;
    }
}

TEST_F(ItemVisibilityTest, ThePageShowsTheOptionAndAClickWritesTheEditedItemOnly)
{
    // Qt needs its application object before the first widget is created.
    editor_test::App();
    RegisterObjectPropertyPages();
    auto* text = new CPanelPageItem_Text(m_Page, {10, 10, 200, 40}, eePageItem_Text);
    auto* other = new CPanelPage_Item(m_Page, {10, 60, 60, 100}, eePageItem_SimpleFrame);
    text->SetVisibleInGroup(true);
    // The two items start with opposite values, so a page that kept showing the first one would be
    // caught after the switch.
    other->SetVisibleInGroup(false);
    CDialog_ObjectProperties* box = CDialog_ObjectProperties::Get(true);
    box->SetObject(nullptr, text);
    auto* page = dynamic_cast<CDialog_ObjectProperty_PI_Visibility*>(
        box->GetPage(CDialog_ObjectProperty_PI_Visibility::kClassName));
    ASSERT_NE(page, nullptr);
    page->UpdatePage();
    const uint32_t changes = text->GetChangeCount();
    EXPECT_TRUE(page->VisibleInGroup()->isChecked());
    EXPECT_EQ(text->GetChangeCount(), changes) << "loading writes nothing";
    // Aimed near the left edge, where the box is drawn; the middle of a wide check box may not
    // react to a click.
    QTest::mouseClick(page->VisibleInGroup(), Qt::LeftButton, {}, QPoint(8, page->VisibleInGroup()->height() / 2));
    EXPECT_FALSE(text->IsVisibleInGroup());
    EXPECT_NE(text->GetChangeCount(), changes);
    EXPECT_FALSE(other->IsVisibleInGroup());

    // The page object stays the same and only the edited item changes, so the click handler has to
    // look the item up at the time of the click.
    box->SetObject(nullptr, other);
    page->UpdatePage();
    EXPECT_FALSE(page->VisibleInGroup()->isChecked());
    QTest::mouseClick(page->VisibleInGroup(), Qt::LeftButton, {}, QPoint(8, page->VisibleInGroup()->height() / 2));
    EXPECT_TRUE(other->IsVisibleInGroup());
    EXPECT_FALSE(text->IsVisibleInGroup());
    snapshot_test::Save(*box, "CDialog_ObjectProperty_PI_Visibility-frame");
}

}  // namespace item_visibility_page_test

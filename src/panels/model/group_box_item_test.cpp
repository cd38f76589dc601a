// Group boxes: free layout names, which keys a layout shows per page, the panel's section slots,
// the record with its older forms and the export.
#include "panels/model/group_box_item.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/express.h"
#include "model/archive_round_trip_test_support.h"
#include "panels/model/page_items.h"
#include "panels/model/panel_test_support.h"

namespace {

using panel_test::PanelFixture;

// A row gives how many layouts of the same base exist before the tested call and the name that
// call must return. With existingSuffixes 2 the box already has "A" and "A 1", so the next name is
// "A 2".
struct SLayoutName
{
    const char* base;
    int existingSuffixes;  // "<base>" and "<base> 1" .. "<base> n-1" exist; 0 none
    const char* made;      // null: nothing made
};

class GroupBoxLayoutNameTest : public ::testing::TestWithParam<SLayoutName>
{
};

TEST_P(GroupBoxLayoutNameTest, AddLayoutTakesTheFirstFreeName)
{
    const SLayoutName& c = GetParam();
    CPanelPageItem_GroupBox box;
    // The bare base is made outside the loop because it carries no number. With 0 neither this
    // step nor the loop runs, and the tested call meets an empty box.
    if (c.existingSuffixes > 0)
    {
        ASSERT_NE(box.AddLayout(c.base), nullptr);
    }
    // Each call must land on exactly the next suffix, so a gap or a repeat fails here and not in
    // the tested call. For 998 the loop ends with "A 997", the last suffix allowed by
    // kMaxLayoutSuffix.
    for (int n = 1; n < c.existingSuffixes; ++n)
        ASSERT_EQ(box.AddLayout(c.base)->GetName(), std::string(c.base) + " " + std::to_string(n));
    const size_t before = box.GetLayouts().size();
    CPanelPageItem_GroupBox_Layout* made = box.AddLayout(c.base);
    // When every name is taken the call has to return null and also leave the list as it was,
    // hence the size comparison.
    if (!c.made)
    {
        EXPECT_EQ(made, nullptr);
        EXPECT_EQ(box.GetLayouts().size(), before);
        return;
    }
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetName(), c.made);
    EXPECT_EQ(box.FindLayout(c.made), made);
}

// The last two rows sit on either side of the limit. 997 existing layouts are "Cams" and "Cams 1"
// to "Cams 996", which leaves "Cams 997" free; 998 use that one up too.
INSTANTIATE_TEST_SUITE_P(Names, GroupBoxLayoutNameTest,
                         ::testing::Values(SLayoutName{"A", 0, "A"}, SLayoutName{"A", 1, "A 1"},
                                           SLayoutName{"A", 2, "A 2"}, SLayoutName{"Cams", 997, "Cams 997"},
                                           SLayoutName{"A", 998, nullptr}));

TEST(GroupBoxTest, ThePromptCleansTheNameAndMakesTheLayoutCurrent)
{
    CPanelPageItem_GroupBox box;
    // The brackets go, the outer blanks are trimmed and the three inner blanks become one, which
    // gives "Cam Row".
    CPanelPageItem_GroupBox_Layout* layout = box.AddLayoutFromPrompt("  <Cam>   Row  ");
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->GetName(), "Cam Row");
    EXPECT_EQ(box.GetLayout(), layout);
    // These two are added after "Cam Row", so the order of creation differs from the sorted order
    // expected below.
    box.AddLayout("Alpha");
    box.AddLayout("Beta");
    std::vector<std::string> sorted;
    for (const auto* each : box.GetSortedLayouts())
        sorted.push_back(each->GetName());
    EXPECT_EQ(sorted, (std::vector<std::string>{"Alpha", "Beta", "Cam Row"}));
}

// Every test starts with one section box on page -1, which therefore holds section number 1. The
// constructor given a page puts the box on it: no AddItem follows, yet the panel copy test finds
// it among that page's items.
class GroupBoxPanelTest : public PanelFixture
{
protected:
    GroupBoxPanelTest()
    {
        m_Panel = MakePanel(3, "Desk", 3, 4);
        m_Box = new CPanelPageItem_GroupBox(m_Panel->GetPage(-1), {40, 40, 600, 200}, eePageItem_VirtualPages);
    }
    CPanel_Item* Slot(int n) { return m_Panel->GetItem(n); }

    CPanel* m_Panel = nullptr;
    CPanelPageItem_GroupBox* m_Box = nullptr;
};

// Slot 0 is in Cams, slot 1 in VTRs and slot 2 in neither. A page with a layout shows that
// layout's slots alone, so slot 2 is hidden on page 0. Page 2 has no usage and shows slot 2 only.
TEST_F(GroupBoxPanelTest, APageShowsTheKeysOfItsLayoutOrTheKeysOfNoLayout)
{
    CPanelPageItem_GroupBox_Layout* cams = m_Box->AddLayout("Cams");
    CPanelPageItem_GroupBox_Layout* vtrs = m_Box->AddLayout("VTRs");
    cams->Add(Slot(0));
    vtrs->Add(Slot(1));
    m_Box->SetLayoutForPage(m_Panel->GetPage(0), cams);
    m_Box->SetLayoutForPage(m_Panel->GetPage(1), vtrs);

    struct SCase
    {
        int page;  // 2 has no usage
        int slot;  // 2 is in no layout
        bool shown;
    };
    for (const SCase& c : {SCase{0, 0, true}, SCase{0, 1, false}, SCase{0, 2, false}, SCase{1, 0, false},
                           SCase{1, 1, true}, SCase{2, 0, false}, SCase{2, 1, false}, SCase{2, 2, true}})
        EXPECT_EQ(m_Box->IsSlotInLayoutOnPage(m_Panel->GetPage(c.page), Slot(c.slot)), c.shown)
            << "page " << c.page << " slot " << c.slot;

    // The editor's current layout, then none: only the keys of no layout.
    m_Box->SetLayout(vtrs);
    EXPECT_TRUE(m_Box->IsKeyInCurrentLayout(Slot(1)));
    EXPECT_FALSE(m_Box->IsKeyInCurrentLayout(Slot(2)));
    // Moving first takes the slot out of every layout, so slot 0 leaves Cams as it enters VTRs and
    // does not end up in both.
    m_Box->MoveKeyToCurrentLayout(Slot(0));
    EXPECT_FALSE(cams->Holds(Slot(0)));
    EXPECT_TRUE(vtrs->Holds(Slot(0)));

    // The box owns its layouts, so removing one destroys it. The current layout and the usage of
    // page 1 both pointed to it and must be null afterwards, or they would dangle.
    EXPECT_TRUE(m_Box->RemoveLayout("VTRs"));
    EXPECT_EQ(m_Box->GetLayout(), nullptr);
    EXPECT_EQ(m_Box->GetLayoutForPage(m_Panel->GetPage(1)), nullptr) << "the usage that showed it is empty";
    EXPECT_TRUE(m_Box->IsSlotInLayoutOnPage(m_Panel->GetPage(1), Slot(1))) << "in no layout now";
    EXPECT_FALSE(m_Box->RemoveLayout("VTRs"));
}

// A section's number is its index in the panel's list plus one. Removing number 2 must leave a
// null entry at index 1 and not close the gap, because the third box would otherwise become number
// 2.
TEST_F(GroupBoxPanelTest, SectionSlotsKeepTheirNumbersWhenOneIsRemoved)
{
    CPanel_Page* common = m_Panel->GetPage(-1);
    // The order of construction matters: each section box takes its number when it is made, and
    // the fixture's box already has 1.
    auto* second = new CPanelPageItem_GroupBox(common, {40, 300, 600, 400}, eePageItem_SubSection);
    auto* third = new CPanelPageItem_GroupBox(common, {40, 500, 600, 600}, eePageItem_VirtualPages);
    auto* frame = new CPanelPageItem_GroupBox(common, {0, 0, 30, 30}, eePageItem_GroupElements);
    EXPECT_EQ(m_Box->GetSectionNumber(), 1);
    EXPECT_EQ(second->GetSectionNumber(), 2);
    EXPECT_EQ(third->GetSectionNumber(), 3);
    EXPECT_EQ(frame->GetSectionNumber(), 0) << "a group-elements box is no section";

    common->RemoveItem(second);
    delete second;
    auto& sections = m_Panel->GetSections();
    ASSERT_EQ(sections.GetSize(), 3);
    EXPECT_EQ(sections.GetAt(1), nullptr);
    EXPECT_EQ(sections.GetAt(2), third);
    EXPECT_EQ(third->GetSectionNumber(), 3);

    auto* next = new CPanelPageItem_GroupBox(common, {40, 300, 600, 400}, eePageItem_SubSection);
    EXPECT_EQ(next->GetSectionNumber(), 2) << "the empty slot is taken again";
    // Frames get their number only in UpdateLayout, which is why this one still had 0 above. They
    // are counted apart from the sections, so 1 can occur here although m_Box has it too.
    m_Panel->UpdateLayout(false);
    EXPECT_EQ(frame->GetSectionNumber(), 1) << "group-elements boxes are numbered per page";
}

TEST_F(GroupBoxPanelTest, ARecordOfVersionOneWithTheOldKindLoadsAsVirtualPages)
{
    CPanelPageItem_GroupBox writer;
    writer.SetItemKind(32820);
    writer.SetRect({40, 40, 400, 150});
    // The base record of version 3 stored command numbers: 32820 stays as it is.
    const std::string bytes = archive_test::Build([&](CxArchive& ar) {
        // The first byte is the format of the base record and the uint8_t 1 further down that of
        // the box's own part. In format 1 that part is just the name and the section number, with
        // no layouts.
        ar << uint8_t{3};
        ar << int32_t{32820} << int32_t{40} << int32_t{40} << int32_t{400} << int32_t{150};
        ar << uint32_t{0} << uint32_t{0};
        ar << uint8_t{1} << std::string("  Main   Cams ") << int32_t{2};
    });
    auto* loaded = new CPanelPageItem_GroupBox;
    archive_test::Load(bytes, [&](CxArchive& ar) { loaded->Serialize(ar); });
    // In a box record the old number 32820 stands for virtual pages and must be turned into 32901
    // on loading. The key function table uses the same number for "Control".
    EXPECT_EQ(loaded->GetItemKind(), eePageItem_VirtualPages);
    // Loading tidies the stored name as well: outer blanks are trimmed and inner runs collapsed.
    EXPECT_EQ(loaded->GetName(), "Main Cams");
    EXPECT_TRUE(loaded->GetLayouts().empty());
    // Reading the record gives the box a number but no panel. It enters the section list only when
    // it is put on a page, here at index 1, since index 0 belongs to the fixture's box.
    m_Panel->GetPage(-1)->AddItem(loaded);
    EXPECT_EQ(m_Panel->GetSections().GetAt(1), loaded) << "number 2 takes the second slot";
}

TEST_F(GroupBoxPanelTest, LayoutsAndUsagesRoundTripAndTheExportIsKindAndRectangle)
{
    CPanelPageItem_GroupBox_Layout* cams = m_Box->AddLayout("Cams");
    cams->Add(Slot(0));
    cams->Add(Slot(3));
    // A layout without keys has to survive the round trip too, which the count of two checks.
    m_Box->AddLayout("Empty");
    m_Box->SetLayoutForPage(m_Panel->GetPage(1), cams);
    m_Box->SetName("Rows");
    // The same setup serves writing and reading, so references to slots and pages resolve to the
    // objects of m_Panel and can be compared with Slot(n) directly.
    const archive_test::ArchiveSetup setup{Commissioner(), nullptr, {}};
    const std::string bytes = archive_test::Build([&](CxArchive& ar) { m_Box->Serialize(ar); }, setup);
    CPanelPageItem_GroupBox loaded;
    archive_test::Load(bytes, [&](CxArchive& ar) { loaded.Serialize(ar); }, setup);
    EXPECT_EQ(loaded.GetName(), "Rows");
    EXPECT_EQ(loaded.GetSectionNumber(), 1);
    ASSERT_EQ(loaded.GetLayouts().size(), 2u);
    CPanelPageItem_GroupBox_Layout* again = loaded.FindLayout("Cams");
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->Holds(Slot(0)));
    EXPECT_TRUE(again->Holds(Slot(3)));
    EXPECT_FALSE(again->Holds(Slot(1)));
    // Comparing with the reloaded layout, not with cams, shows that the usage was tied to the new
    // box's layout.
    EXPECT_EQ(loaded.GetLayoutForPage(m_Panel->GetPage(1)), again) << "the usage names the box's own layout";

    CExpress tree;
    auto* root = new CExpressNode(&tree, 0x1000, 0u);
    loaded.BuildExpressForContext(root, nullptr);
    ASSERT_EQ(root->GetChildren().size(), 1u);
    const auto* node = dynamic_cast<const CExpressNode*>(root->GetChildren().front().get());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetTag(), 0x100F);
    ASSERT_EQ(node->GetChildren().size(), 2u);
    EXPECT_EQ(node->GetChildren()[0]->GetTag(), 0x2101);
    // The kind is written as four bytes, lowest first: 0x85, 0x80, 0, 0 is 0x8085, which is 32901.
    EXPECT_EQ(node->GetChildren()[0]->GetPayload(), (std::vector<uint8_t>{0x85, 0x80, 0, 0}));
    EXPECT_EQ(node->GetChildren()[1]->GetTag(), 0x2012);
}

// The copied layouts must refer to the slots and pages of the new panel. A layout that still held
// the slots of the source would tie the two panels together, so both sides are checked.
TEST_F(GroupBoxPanelTest, APanelCopyTakesTheLayoutsOntoItsOwnSlotsAndPages)
{
    CPanelPageItem_GroupBox_Layout* cams = m_Box->AddLayout("Cams");
    cams->Add(Slot(2));
    m_Box->SetLayoutForPage(m_Panel->GetPage(2), cams);
    m_Panel->UpdateLayout(false);
    CPanel copy(Commissioner(), *m_Panel);
    const auto& items = copy.GetPage(-1)->GetItems();
    ASSERT_EQ(items.GetSize(), 1);
    const auto* box = DynamicDowncast<CPanelPageItem_GroupBox>(items.GetAt(0));
    ASSERT_NE(box, nullptr);
    CPanelPageItem_GroupBox_Layout* copied = box->FindLayout("Cams");
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, cams);
    EXPECT_TRUE(copied->Holds(copy.GetItem(2)));
    EXPECT_FALSE(copied->Holds(Slot(2)));
    EXPECT_EQ(box->GetLayoutForPage(copy.GetPage(2)), copied);
    // The section list of the copy must name the copied box, at the same index as in the source.
    EXPECT_EQ(copy.GetSections().GetAt(0), box);
}

TEST(GroupBoxToolTest, TheToolsMakeGroupBoxes)
{
    for (int32_t kind : {eePageItem_VirtualPages, eePageItem_GroupElements, eePageItem_SubSection,
                         eePageItem_GroupFrame})
    {
        // With a null page nothing else takes the item, so the unique_ptr owns it.
        std::unique_ptr<CPanelPage_Item> item(CreatePageItemForTool(nullptr, {0, 0, 100, 100}, kind));
        ASSERT_NE(DynamicDowncast<CPanelPageItem_GroupBox>(item.get()), nullptr) << kind;
        EXPECT_TRUE(item->IsGroupBox());
    }
}

}  // namespace

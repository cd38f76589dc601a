// Dynamic buttons: whole cells, the grid, the list of connectable sources (current source first),
// paging with wrap-around, the arrows and the export.
#include "panels/model/dynamic_buttons_item.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/express.h"
#include "model/archive_round_trip_test_support.h"
#include "model/signal.h"
#include "model/signal_state.h"
#include "panels/model/page_items.h"
#include "panels/model/panel_test_support.h"

namespace {

using panel_test::PanelFixture;

TEST(DynamicButtonsTest, TheItemKeepsWholeCells)
{
    struct SCase
    {
        SPanelRect asked;
        SPanelRect kept;
    };
    // Width 150 gives 168 / 48 = 3 cells, so 152 and a right edge of 162; height 90 gives 110 / 40
    // = 2 cells, so 84 and a bottom edge of 104. The last case is too small for a single cell and
    // keeps just the margins.
    for (const SCase& c : {SCase{{0, 0, 100, 50}, {0, 0, 104, 44}}, SCase{{10, 20, 160, 110}, {10, 20, 162, 104}},
                           SCase{{0, 0, 20, 10}, {0, 0, 8, 4}}})
    {
        CPanelPageItem_DynamicButtons item;
        item.SetItemRect(c.asked);
        EXPECT_EQ(item.GetRect(), c.kept) << c.asked.right << " x " << c.asked.bottom;
    }
    EXPECT_EQ(CPanelPageItem_DynamicButtons::Columns({0, 0, 104, 44}), 2) << "one column of sources and the arrows";
    EXPECT_EQ(CPanelPageItem_DynamicButtons::Rows({0, 0, 104, 44}), 1);
    // (84 + 8) / 40 = 2, where the division drops the remainder.
    EXPECT_EQ(CPanelPageItem_DynamicButtons::Rows({0, 0, 104, 84}), 2);
}

class DynamicButtonsPanelTest : public PanelFixture
{
protected:
    // The width of 152 gives three columns, two for sources and one for the arrow, so five sources
    // need three pages.
    DynamicButtonsPanelTest()
    {
        m_Target = MakeTarget("Mon");
        for (int i = 0; i < 5; ++i)
            m_Sources.push_back(MakeSource("Cam " + std::to_string(i)));
        m_Item = new CPanelPageItem_DynamicButtons(MakePanel(1, "Desk")->GetPage(0), {0, 0, 152, 44},
                                                   eePageItem_DynamicButtons);
    }
    /// The sources of the entry cells, and "<" / ">" for the arrows.
    std::vector<std::string> Shown(CmSignal* target)
    {
        std::vector<std::string> out;
        // The reference is taken before Preview runs but shows its results, since Preview fills
        // the same object for this viewer.
        const SDynamicButtonData& data = m_Item->WindowData(&m_Window);
        for (const SDynamicButtonCell& cell : m_Item->Preview(&m_Window, target))
            out.push_back(cell.kind == SDynamicButtonCell::eeEntry  ? data.entries[cell.entry].source->GetName()
                          : cell.kind == SDynamicButtonCell::eeNext ? ">"
                                                                    : "<");
        return out;
    }
    void PressNext()
    {
        // Needs a preceding Shown call that placed the arrow; before that the rectangle is empty
        // and the click hits nothing. The press takes effect in the following Shown.
        const SPanelRect next = m_Item->WindowData(&m_Window).next;
        EXPECT_EQ(m_Item->HitTest(&m_Window, next.left + 1, next.top + 1, false, true), nullptr);
    }

    CmSignal* m_Target = nullptr;
    std::vector<CmSignal*> m_Sources;
    CPanelPageItem_DynamicButtons* m_Item = nullptr;
    // Only its address matters: it is the key under which the item keeps this viewer's list.
    int m_Window = 0;
};

TEST_F(DynamicButtonsPanelTest, TheCurrentSourceComesFirstAndPagingWrapsToTheStart)
{
    // The source must be set before the first Shown, because the list is not built again while the
    // target stays the same.
    m_Target->GetState()->SetSource(nullptr, m_Sources[3]);
    ASSERT_EQ(m_Item->GetRect(), (SPanelRect{0, 0, 152, 44}));
    EXPECT_EQ(Shown(m_Target), (std::vector<std::string>{"Cam 3", "Cam 0", ">"}));
    PressNext();
    EXPECT_EQ(Shown(m_Target), (std::vector<std::string>{"Cam 1", "Cam 2", ">"}));
    PressNext();
    // This page starts at entry 4, the last one. The second source cell is left out, but the arrow
    // is still shown because it depends on the total count and not on the page.
    EXPECT_EQ(Shown(m_Target), (std::vector<std::string>{"Cam 4", ">"}));
    PressNext();
    EXPECT_EQ(Shown(m_Target), (std::vector<std::string>{"Cam 3", "Cam 0", ">"})) << "past the last page";

    // A click on a button gives its source; without the select flag nothing.
    const SPanelRect button = m_Item->WindowData(&m_Window).entries[1].rect;
    // entries[1] is "Cam 0", as the current source "Cam 3" has taken the first place.
    EXPECT_EQ(m_Item->HitTest(&m_Window, button.left + 2, button.top + 2, true, true), m_Sources[0]);
    EXPECT_EQ(m_Item->HitTest(&m_Window, button.left + 2, button.top + 2, true, false), nullptr);
}

TEST_F(DynamicButtonsPanelTest, NoTargetOrNoConnectableSourceShowsNothing)
{
    // A new list already has a null target, so Rebuild returns at once and the entries stay empty.
    // With no entries there is no arrow either.
    EXPECT_TRUE(Shown(nullptr).empty());
    CmSignal* lonely = MakeSignal("Elsewhere");  // on no layer: takes no source
    EXPECT_TRUE(Shown(lonely).empty());
    EXPECT_TRUE(m_Item->WindowData(&m_Window).entries.empty());
}

TEST_F(DynamicButtonsPanelTest, SeveralRowsShowBothArrowsWhenThePageIsFull)
{
    m_Item->SetItemRect({0, 0, 104, 84});  // two rows of one source
    // The cells come row by row: two rows with one source each hold 2 of the 5, so the last column
    // shows Previous in the first row and Next in the second.
    EXPECT_EQ(Shown(m_Target), (std::vector<std::string>{"Cam 0", "<", "Cam 1", ">"}));
    // Dropping the viewer's data makes the next preview start from a new list on its first page.
    m_Item->DetachViewer(&m_Window);
    // Four columns leave three for sources, so 3 x 3 = 9 places hold all five and the arrow column
    // stays empty.
    m_Item->SetItemRect({0, 0, 200, 124});  // three rows of three: all five fit
    EXPECT_EQ(Shown(m_Target), (std::vector<std::string>{"Cam 0", "Cam 1", "Cam 2", "Cam 3", "Cam 4"}));
}

TEST(DynamicButtonsTest, TheRecordIsTheBaseAndAVersionAndTheExportIsTheBaseUnderItsOwnTag)
{
    CPanelPageItem_DynamicButtons item;
    item.SetItemKind(eePageItem_DynamicButtons);
    // The size is already one of whole cells (48 x 2 + 8 by 40 + 4), so it is kept as given.
    item.SetItemRect({0, 0, 104, 44});
    const std::string bytes = archive_test::Build([&](CxArchive& ar) { item.Serialize(ar); });
    CPanelPageItem_DynamicButtons loaded;
    archive_test::Load(bytes, [&](CxArchive& ar) { loaded.Serialize(ar); });
    EXPECT_EQ(loaded.GetRect(), item.GetRect());

    CExpress tree;
    auto* root = new CExpressNode(&tree, 0x1000, 0u);
    loaded.BuildExpressForContext(root, nullptr);
    // ASSERT is needed here because the next line takes the first child without a bounds check.
    ASSERT_EQ(root->GetChildren().size(), 1u);
    const auto* node = dynamic_cast<const CExpressNode*>(root->GetChildren()[0].get());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetTag(), 0x100A);
    std::vector<uint16_t> tags;
    for (const auto& child : node->GetChildren())
        tags.push_back(child->GetTag());
    EXPECT_EQ(tags, (std::vector<uint16_t>{0x2101, 0x2012, 0x2111, 0x2112}));
}

}  // namespace

// The alarms item: its grid, drops and removal in the editor, the record with its older forms
// and the export of the cell assignment.
#include "panels/model/alarms_item.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/express.h"
#include "model/archive_round_trip_test_support.h"
#include "model/view_information.h"
#include "modules/alarm.h"
#include "panels/model/panel.h"
#include "panels/model/panel_page.h"
#include "panels/model/panel_test_support.h"
#include "timing/gpi.h"

namespace {

using panel_test::PanelFixture;

// Supplies a panel whose page 0 takes the items, and helpers that enter new modules and GPIs in
// the root's lists.
class AlarmsItemTest : public PanelFixture
{
protected:
    // The panel must exist before MakeItem is called, which takes its first page.
    AlarmsItemTest() { m_Panel = MakePanel(3, "Alarm Desk", 1, 0); }
    CModule_Alarm* MakeAlarm(const std::string& name)
    {
        auto* alarm = new CModule_Alarm(Commissioner());
        alarm->SetName(name);
        m_Root.GetModules().AddTail(alarm);
        return alarm;
    }
    CGpi* MakeGpi()
    {
        auto* gpi = new CGpi(Commissioner());
        m_Root.GetGpis().AddTail(gpi);
        return gpi;
    }
    CPanelPageItem_Alarms* MakeItem(const SPanelRect& rect)
    {
        return new CPanelPageItem_Alarms(m_Panel->GetPage(0), rect, eePageItem_AlarmManagement);
    }
    archive_test::ArchiveSetup Archive() { return {Commissioner(), nullptr, {}}; }

    CPanel* m_Panel = nullptr;
};

// Compares the column count and the set of existing cells for item sizes around the limits.
TEST_F(AlarmsItemTest, CellsExistOnlyWhereTheyFitBelowTheTitle)
{
    struct SCase
    {
        SPanelRect rect;
        int32_t columns;
        std::vector<int32_t> cells;  // the cells that exist
    };
    // The first two differ in height only: at 80 the second row would end at 24 + 72 - 1 = 95 and
    // is missing, at 96 it fits. The third is the second moved by 10, 20, which must not matter.
    // Width 79 leaves 71 / 72 = 0 columns, width 80 exactly one, and height 60 just holds the
    // first row, which ends at 59.
    const SCase cases[] = {
        {{0, 0, 152, 80}, 2, {0, 1}},
        {{0, 0, 152, 96}, 2, {0, 1, 2, 3}},
        {{10, 20, 162, 116}, 2, {0, 1, 2, 3}},
        {{0, 0, 79, 96}, 0, {}},
        {{0, 0, 80, 60}, 1, {0}},
    };
    for (const SCase& c : cases)
    {
        CPanelPageItem_Alarms* item = MakeItem(c.rect);
        EXPECT_EQ(CPanelPageItem_Alarms::Columns(c.rect), c.columns);
        std::vector<int32_t> exist;
        SPanelRect cell;
        // Eight indexes go past the largest grid of the table, which has four cells, so surplus
        // cells would be noticed.
        for (int32_t i = 0; i < 8; ++i)
            if (item->GetCellRect(i, cell))
                exist.push_back(i);
        EXPECT_EQ(exist, c.cells) << c.rect.right << " x " << c.rect.bottom;
    }
    CPanelPageItem_Alarms* item = MakeItem({0, 0, 152, 96});
    SPanelRect cell;
    ASSERT_TRUE(item->GetCellRect(3, cell));
    EXPECT_EQ(cell, (SPanelRect{77, 61, 147, 95}));
    // The left and top edges belong to the cell, so its first pixel is a hit.
    EXPECT_EQ(item->CellAt(77, 61), 3);
    // Cell 2 holds x from 5 to 74 and cell 3 begins at 77, so 76 lies in neither.
    EXPECT_EQ(item->CellAt(76, 61), -1) << "the pixel between two cells";
    EXPECT_EQ(item->CellAt(10, 10), -1) << "the title";
}

// Follows one drag through highlight, drop, preview and export.
TEST_F(AlarmsItemTest, ThreeModulesDroppedOnCellOneFillOneToThreeAndExportOnlyThose)
{
    // (224 - 8) / 72 = 3 columns and 132 / 36 = 3 rows; the last row ends at 131, so all nine
    // cells exist.
    CPanelPageItem_Alarms* item = MakeItem({0, 0, 224, 132});  // three columns, three rows
    CModule_Alarm* door = MakeAlarm("Door");
    CModule_Alarm* fire = MakeAlarm("Fire");
    auto* stack = new CModule_AlarmStack(Commissioner());
    stack->SetName("Stack");
    m_Root.GetModules().AddTail(stack);
    auto* gpi = MakeGpi();
    // The GPI stands between the modules on purpose: it must be skipped without using up a cell.
    const std::vector<CMatrix_Component*> dragged{door, gpi, fire, stack};

    SPanelRect one;
    ASSERT_TRUE(item->GetCellRect(1, one));
    EXPECT_EQ(item->OnDragOver(dragged, one.left + 2, one.top + 2), CPanelPageItem_Alarms::kDropLink);
    EXPECT_EQ(item->GetDragStart(), 1);
    std::vector<SAlarmCellPaint> cells = item->PreviewCells();
    // Nine and not ten, because no mouse move has set a hovered cell that would be added at the
    // end.
    ASSERT_EQ(cells.size(), 9u);
    EXPECT_EQ(cells[0].style, SAlarmCellPaint::eeEmpty);
    for (int i : {1, 2, 3})
        EXPECT_EQ(cells[static_cast<size_t>(i)].style, SAlarmCellPaint::eeDragged) << i;
    EXPECT_EQ(cells[4].style, SAlarmCellPaint::eeEmpty);

    EXPECT_EQ(item->OnDrop(dragged, one.left + 2, one.top + 2), 0);
    // Filling cells 1 to 3 grows the array to four slots, with slot 0 empty.
    ASSERT_EQ(item->GetCells().GetSize(), 4);
    EXPECT_EQ(item->GetCellModule(0), nullptr);
    EXPECT_EQ(item->GetCellModule(1), door);
    EXPECT_EQ(item->GetCellModule(2), fire);
    EXPECT_EQ(item->GetCellModule(3), stack);
    cells = item->PreviewCells();
    // The drop has ended the drag range, otherwise the cell would still be drawn as dragged.
    EXPECT_EQ(cells[1].style, SAlarmCellPaint::eeModule);
    EXPECT_EQ(cells[1].kind, "Alarm");
    EXPECT_EQ(cells[1].name, door->GetShortName());
    EXPECT_EQ(cells[3].kind, "Alarm Stack");

    CExpress tree;
    auto* root = new CExpressNode(&tree, 0x1000, 0u);
    item->ExportExpress(root);
    // A cast to a reference throws on a wrong type, so an unexpected node fails the test here.
    const auto& node = dynamic_cast<const CExpressNode&>(*root->GetChildren().at(0));
    EXPECT_EQ(node.GetTag(), 0x100D);
    std::vector<uint16_t> tags;
    for (const auto& child : node.GetChildren())
        tags.push_back(child->GetTag());
    // The first four tags come from BeginItemNode, the last five from the item itself. The checks
    // below rely on this order: index 4 is the column count and index 8 the list of cells.
    EXPECT_EQ(tags, (std::vector<uint16_t>{0x2101, 0x2012, 0x2111, 0x2112, 0x2161, 0x4013, 0x4016, 0x4017, 0x2164}));
    // The 32-bit value is laid out with its lowest byte first.
    EXPECT_EQ(node.GetChildren()[4]->GetPayload(), (std::vector<uint8_t>{3, 0, 0, 0})) << "three columns";
    const auto& list = dynamic_cast<const CExpressNode&>(*node.GetChildren()[8]);
    std::vector<uint32_t> values;
    for (const auto& child : list.GetChildren())
    {
        const auto& cell = dynamic_cast<const CExpressNode&>(*child);
        values.push_back(cell.GetPayload().size() > 6 ? cell.GetPayload()[6] : 0);  // after the subtree size
        ASSERT_EQ(cell.GetChildren().size(), 1u);
        EXPECT_EQ(cell.GetChildren()[0]->GetTag(), 0x2163);
    }
    EXPECT_EQ(values.size(), 3u) << "a value node for each of cells 1, 2 and 3";
    // The modules were registered with the item's node and show up at the root, in cell order and
    // without the GPI.
    EXPECT_EQ(root->GetReferencedComponents(),
              (std::vector<const CMatrix_Component*>{door, fire, stack}));
}

TEST_F(AlarmsItemTest, OtherComponentsAreNoDropAndTheRemoveGlyphEmptiesACell)
{
    CPanelPageItem_Alarms* item = MakeItem({0, 0, 152, 96});
    CGpi* gpi = MakeGpi();
    // The point 10, 30 lies in cell 0, so the 0 is due to the component and not to the place.
    EXPECT_EQ(item->OnDragOver({gpi}, 10, 30), 0);
    EXPECT_EQ(item->GetDragStart(), -1) << "nothing highlighted";
    item->OnDrop({gpi}, 10, 30);
    // Not even an empty slot may be left behind.
    EXPECT_TRUE(item->GetCells().IsEmpty());

    CModule_Alarm* door = MakeAlarm("Door");
    item->SetCellModule(1, door);
    SPanelRect cell;
    ASSERT_TRUE(item->GetCellRect(1, cell));
    // Twenty pixels down is below the glyph's area, which ends at 17, so this is a plain hover.
    item->OnMouseMove(cell.left + 1, cell.top + 20);
    EXPECT_EQ(item->GetHoveredCell(), 1);
    const std::vector<SAlarmCellPaint> cells = item->PreviewCells();
    // The grid of 2 x 2 cells and the hovered copy.
    ASSERT_EQ(cells.size(), 5u) << "the hovered cell again at the end";
    EXPECT_TRUE(cells.back().hovered);
    EXPECT_EQ(cells.back().glyph, (SPanelRect{cell.right - 16, cell.top, cell.right, cell.top + 16}));

    // Cell 1 is 77, 25, 147, 59, so its glyph area begins at x = 147 - 17 = 130; this press at 127
    // misses it.
    item->OnMouseDown(cell.right - 20, cell.top + 5);  // left of the glyph's square
    EXPECT_EQ(item->GetCellModule(1), door);
    // x = 130 is the first column of the enlarged area; the drawn square begins at 131.
    item->OnMouseDown(cell.right - 17, cell.top);  // the glyph, enlarged by a pixel
    EXPECT_EQ(item->GetCellModule(1), nullptr);
    EXPECT_EQ(item->GetCells().GetSize(), 2) << "the slot stays, empty";
    item->OnMouseLeave();
    EXPECT_EQ(item->GetHoveredCell(), -1);
}

// Covers the present record, a handmade record of format 5, and CopyFrom.
TEST_F(AlarmsItemTest, TheRecordRoundTripsAndOlderVersionsKeepTheirDefaults)
{
    CPanelPageItem_Alarms* item = MakeItem({0, 0, 152, 96});
    CModule_Alarm* door = MakeAlarm("Door");
    // Three separate GPIs, so that references read in a wrong order would be noticed.
    CGpi* activation = MakeGpi();
    CGpi* inProcess = MakeGpi();
    CGpi* viewing = MakeGpi();
    CPanel* other = MakePanel(8, "Other");
    auto* filter = new CMatrix_ViewInformation(m_Layer, 1, 1);
    m_Root.GetViews().AddTail(filter);
    item->SetCellModule(2, door);
    item->SetProcessing(other, activation, inProcess);
    item->SetViewing(m_Panel, viewing, filter);
    // The two false values differ from the defaults, so they can only come from the record.
    item->SetOptions(false, false, true);

    const std::string bytes = archive_test::Build([&](CxArchive& ar) { item->Serialize(ar); }, Archive());
    CPanelPageItem_Alarms loaded;
    archive_test::Load(bytes, [&](CxArchive& ar) { loaded.Serialize(ar); }, Archive());
    // Binding cell 2 made three slots, and the two empty ones before it are stored as well.
    ASSERT_EQ(loaded.GetCells().GetSize(), 3);
    // The loaded pointers are compared by address: a reference leads back to the existing object
    // and not to a copy.
    EXPECT_EQ(loaded.GetCellModule(2), door);
    EXPECT_EQ(loaded.GetProcessingPanel(), other);
    EXPECT_EQ(loaded.GetProcessingActivation(), activation);
    EXPECT_EQ(loaded.GetInProcess(), inProcess);
    EXPECT_EQ(loaded.GetViewingPanel(), m_Panel);
    EXPECT_EQ(loaded.GetViewingActivation(), viewing);
    EXPECT_EQ(loaded.GetViewingFilter(), filter);
    EXPECT_FALSE(loaded.IsEnlargeWhenActive());
    EXPECT_FALSE(loaded.IsProcessOnLeftClick());
    EXPECT_TRUE(loaded.IsShowUserInformation());

    // Version 5: cells, processing, the in-process GPI and the flags; no viewing references.
    CPanelPageItem_Alarms five;
    // All options start as true, so the two zero bytes at the end of the record must really be
    // read.
    five.SetOptions(true, true, true);
    const std::string old = archive_test::Build(
        [&](CxArchive& ar) {
            // The item's record begins with the base class's part, which a plain base item writes
            // here.
            CPanelPage_Item base;
            base.SetItemKind(eePageItem_AlarmManagement);
            base.Serialize(ar);
            ar << uint8_t{5};
            // The cells as the array stores them: a count, then one object for each slot.
            ar.WriteCount(1);
            ar.WriteObject(door);
            CComponentPointer<CPanel> panel{&base, eeComponentPointer_Refer};
            CComponentPointer<CGpi> gpi{&base, eeComponentPointer_Refer};
            panel = other;
            gpi = activation;
            ar.SerializePointer(panel);
            ar.SerializePointer(gpi);
            // With no viewing references in format 5, the in-process GPI follows the processing
            // activation directly. A reader expecting them would take this reference for the
            // viewing panel and lose its place.
            gpi = inProcess;
            ar.SerializePointer(gpi);
            ar << uint8_t{0} << uint8_t{0} << uint8_t{1};
        },
        Archive());
    archive_test::Load(old, [&](CxArchive& ar) { five.Serialize(ar); }, Archive());
    EXPECT_EQ(five.GetCellModule(0), door);
    EXPECT_EQ(five.GetProcessingPanel(), other);
    EXPECT_EQ(five.GetInProcess(), inProcess);
    // Not in the record, so the pointer keeps its initial null.
    EXPECT_EQ(five.GetViewingPanel(), nullptr);
    EXPECT_EQ(five.GetViewingFilter(), nullptr);
    EXPECT_FALSE(five.IsEnlargeWhenActive());
    EXPECT_FALSE(five.IsProcessOnLeftClick());
    EXPECT_TRUE(five.IsShowUserInformation());

    // The copy takes the references, the flags and every slot.
    auto* copy = MakeItem({0, 0, 10, 10});
    // The cast selects the overload for the base type, the one this class overrides.
    copy->CopyFrom(static_cast<const CPanelPage_Item&>(*item));
    // The slots are copied whatever the grid: this item was made 10 x 10, too small for a single
    // cell.
    EXPECT_EQ(copy->GetCells().GetSize(), 3);
    EXPECT_EQ(copy->GetCellModule(2), door);
    EXPECT_EQ(copy->GetViewingFilter(), filter);
    EXPECT_FALSE(copy->IsEnlargeWhenActive());
}

}  // namespace

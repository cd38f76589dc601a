/*
 * Checks the list rows against a small matrix built in memory, comparing cell texts, column slots
 * and model state with expected values. The base fixture makes signals, devices, a group and a
 * port; the drop fixture adds three target signals and a GPI. A test first selects a tab, since
 * the rows are empty until then, and then sorts, searches, clears or drops. Several tests run
 * their steps on one matrix in sequence, so later expectations build on earlier edits.
 */
#include "ui/views/pseudo_device_list_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/example_studio.h"
#include "timing/gpi.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/pseudo_device.h"
#include "model/signal.h"
#include "model/signal_port.h"

namespace pseudo_device_list_rows_test {

using Rows = CPseudoDeviceListRows;

/// "Cam" is a source and a target; "VTR" and "Mon" a source and a target only. Device 1 "Cam"
/// (neither kind, slot 0), device 2 "VTR" (source device, slot 1, key in slot 2), device 3 in
/// a group hidden from Global, device 4 without a main signal; one port with a target only.
class PseudoDeviceListRowsTest : public ::testing::Test
{
protected:
    PseudoDeviceListRowsTest()
    {
        // The active matrix is static state shared by all devices, so it is set before the first
        // device is made and reset in the destructor. Otherwise it would point to a destroyed
        // matrix after the test.
        CMatrix_PseudoDevice::SetActiveMatrix(&m_Root);
        CmLayer* video = example_studio::AddLayer(m_Root, "Video", 4);
        // The last two arguments are the target and the source index on the layer; -1 leaves that
        // side out. "Cam" gets both, which later gives device 1 two rows.
        m_Cam = Signal("Cam", video, 0, 0);
        m_Vtr = Signal("VTR", video, -1, 1);
        m_Key = Signal("Key", video, -1, 2);
        m_Mon = Signal("Mon", video, 1, -1);
        m_Group = new CMatrix_PseudoDevice_Group(&m_Root.GetCommissioner());
        m_Group->SetName("Studio");
        // Bit 5 shows slot 5, which no device of the group fills, so the column can come from the
        // mask alone.
        m_Group->SetColumnMask(uint64_t{1} << 5);
        m_Root.GetPseudoDeviceGroups().Add(m_Group);

        m_Both = Device(1);
        m_Both->SetMainSignal(m_Cam, 0);
        m_VtrDevice = Device(2);
        // The first signal placed in an empty device becomes its main signal, so "VTR" is the
        // trigger and "Key" an ordinary slot entry.
        m_VtrDevice->SetSourceSlot(m_Vtr, 1);
        m_VtrDevice->SetSourceSlot(m_Key, 2);
        m_Grouped = Device(3);
        // "Mon" comes first and is the trigger; "Cam" in slot 4 then gives the group tab a column
        // that its mask doesn't name.
        m_Grouped->SetTargetSlot(m_Mon, 3);
        m_Grouped->SetTargetSlot(m_Cam, 4);
        m_Grouped->SetGroup(m_Group);
        // Never listed, but it counts in the device list, so the next device a drop makes gets
        // number 5.
        Device(4);

        m_Port = new CmSignal_Port(&m_Root.GetCommissioner());
        // Leaves the source side free, for the tests of missing signals and of clearing an empty
        // cell.
        m_Port->SetListenSignal(m_Mon);
        m_Root.GetSignalPorts().AddTail(m_Port);
    }
    ~PseudoDeviceListRowsTest() override { CMatrix_PseudoDevice::SetActiveMatrix(nullptr); }

    CmSignal* Signal(const char* name, CmLayer* layer, int target, int source)
    {
        CmSignal* signal = example_studio::AddSignal(m_Root, name);
        // A negative index skips the call, so the signal stays without that side.
        if (target >= 0)
            EXPECT_TRUE(signal->SetTargetLayer(layer, target));
        if (source >= 0)
            EXPECT_TRUE(signal->SetSourceIndex(layer, source));
        return signal;
    }
    CMatrix_PseudoDevice* Device(int number)
    {
        auto* device = new CMatrix_PseudoDevice(&m_Root.GetCommissioner());
        device->SetNumber(number);
        // Added at the end, so the list order is the order of creation.
        m_Root.GetPseudoDevices().AddTail(device);
        return device;
    }
    std::vector<std::string> Column(int column) const
    {
        // Reads the rows in their present order, so one comparison checks both the content and the
        // sort.
        std::vector<std::string> texts;
        for (const Rows::SRow& row : m_Rows.Rows())
            texts.push_back(m_Rows.CellText(row, column));
        return texts;
    }
    int ColumnOfSlot(int slot) const
    {
        // Slot columns follow the display order, not the slot numbers, so tests look a column up
        // instead of adding 4 to the slot. The answer holds for the selected tab; a slot not shown
        // gives -1.
        for (int column = 0; column < m_Rows.ColumnCount(); ++column)
            if (m_Rows.SlotOfColumn(column) == slot)
                return column;
        return -1;
    }

    // Declared before m_Rows and so destroyed after it; the rows hold plain pointers to its
    // devices and ports.
    CMatrix m_Root;
    CmSignal* m_Cam = nullptr;
    CmSignal* m_Vtr = nullptr;
    CmSignal* m_Key = nullptr;
    CmSignal* m_Mon = nullptr;
    CMatrix_PseudoDevice_Group* m_Group = nullptr;
    CMatrix_PseudoDevice* m_Both = nullptr;
    CMatrix_PseudoDevice* m_VtrDevice = nullptr;
    CMatrix_PseudoDevice* m_Grouped = nullptr;
    CmSignal_Port* m_Port = nullptr;
    Rows m_Rows;
};

TEST_F(PseudoDeviceListRowsTest, TabsChooseDevicesAndPorts)
{
    // The position in this list is the tab number, so "Studio" is tab 2.
    EXPECT_EQ(Rows::TabTexts(m_Root), (std::vector<std::string>{"Global", "Ports", "Studio"}));
    struct SCase
    {
        int tab;
        std::vector<std::string> directions;
        std::vector<std::string> numbers;
    };
    // Ascending by trigger name; ties put the target row first. Device 4 (no main signal) and
    // the hidden group's device 3 stay out of "Global".
    const SCase cases[] = {
        {Rows::kGlobalTab, {"Target", "Source", "Source"}, {"1", "1", "2"}},
        {2, {"Target"}, {"3"}},
        {Rows::kPortsTab, {"", }, {"Mon"}},
        {7, {"Target", "Source", "Source"}, {"1", "1", "2"}},  // no such group: "Global"
    };
    // Columns 0 and 1 mean direction and number on a device tab, but the blank column and the
    // target signal on "Ports", hence the texts "" and "Mon" there.
    for (const SCase& c : cases)
    {
        m_Rows.SelectTab(m_Root, c.tab);
        EXPECT_EQ(Column(0), c.directions) << c.tab;
        EXPECT_EQ(Column(1), c.numbers) << c.tab;
    }
    // The flag has no effect on rows already filled, so the tab is selected again. Device 3 has a
    // target-only trigger and adds one row: 3 + 1 = 4.
    m_Group->SetHiddenFromGlobal(false);
    m_Rows.SelectTab(m_Root, Rows::kGlobalTab);
    EXPECT_EQ(m_Rows.Rows().size(), 4u);
}

TEST_F(PseudoDeviceListRowsTest, ColumnsFollowTheTabAndShowTheSlotSignals)
{
    m_Rows.SelectTab(m_Root, Rows::kGlobalTab);
    // "Global" has no mask, so each slot has a column.
    EXPECT_EQ(m_Rows.ColumnCount(), Rows::kFirstSlotColumn + CMatrix_PseudoDevice::kOrderCount);
    EXPECT_EQ(m_Rows.Heading(Rows::kTriggerColumn), "Trigger");
    const int keyColumn = ColumnOfSlot(2);
    ASSERT_GE(keyColumn, Rows::kFirstSlotColumn);
    EXPECT_EQ(m_Rows.Heading(keyColumn), CMatrix_PseudoDevice::GetSlotName(2).value());
    // The first two rows are both device 1, which has nothing in slot 2.
    EXPECT_EQ(Column(keyColumn), (std::vector<std::string>{"", "", "Key"}));

    // The group shows its masked slot 5 and the slot 4 its device fills, nothing else.
    m_Rows.SelectTab(m_Root, 2);
    std::vector<int> slots;
    for (int column = Rows::kFirstSlotColumn; column < m_Rows.ColumnCount(); ++column)
        slots.push_back(m_Rows.SlotOfColumn(column));
    // Sorted because the columns come in display order, while the test is about which slots are
    // there. Slot 3 holds the main signal and is expected to add no column.
    std::sort(slots.begin(), slots.end());
    EXPECT_EQ(slots, (std::vector<int>{4, 5}));
    EXPECT_EQ(m_Rows.CellText(m_Rows.Rows()[0], ColumnOfSlot(4)), "Cam");

    m_Rows.SelectTab(m_Root, Rows::kPortsTab);
    EXPECT_EQ(m_Rows.ColumnCount(), 5);
    EXPECT_EQ(m_Rows.Heading(Rows::kPortTargetGpoColumn), "Target GPO");
    // Column 4 is the first slot column of a device tab but the source GPO here, so it must not
    // give a slot.
    EXPECT_EQ(m_Rows.SlotOfColumn(Rows::kFirstSlotColumn), -1);
}

TEST_F(PseudoDeviceListRowsTest, SortKeysOrderTheRows)
{
    m_Rows.SelectTab(m_Root, Rows::kGlobalTab);
    struct SCase
    {
        int column;
        bool ascending;
        std::vector<std::string> numbers;
        std::vector<std::string> directions;
    };
    // Looked up while "Global" is shown; the sorts below don't change the columns.
    const int vtrSlot = ColumnOfSlot(1);
    const SCase cases[] = {
        {Rows::kNumberColumn, false, {"2", "1", "1"}, {"Source", "Target", "Source"}},
        {Rows::kTriggerColumn, false, {"2", "1", "1"}, {"Source", "Target", "Source"}},
        {Rows::kDirectionColumn, true, {"1", "1", "2"}, {"Target", "Source", "Source"}},
        {Rows::kDirectionColumn, false, {"2", "1", "1"}, {"Source", "Source", "Target"}},
        {vtrSlot, true, {"2", "1", "1"}, {"Source", "Target", "Source"}},  // main slot first
    };
    // The cases run one after another on the same rows, so ties depend on the case before. Number
    // descending starts from 1 target, 1 source, 2 and gives 2, 1 target, 1 source: the tied pair
    // isn't reversed.
    for (const SCase& c : cases)
    {
        m_Rows.Sort(c.column, c.ascending);
        EXPECT_EQ(Column(Rows::kNumberColumn), c.numbers) << c.column << c.ascending;
        EXPECT_EQ(Column(Rows::kDirectionColumn), c.directions) << c.column << c.ascending;
    }
    // A click on the key's column flips it; the key survives a refill.
    m_Rows.Sort(Rows::kNumberColumn, true);
    m_Rows.ClickColumn(Rows::kNumberColumn);
    EXPECT_EQ(m_Rows.GetSortKey(), Rows::kDescending | Rows::kNumberColumn);
    // Fill collects the rows anew in list order, with device 1 first. Device 2 in front shows that
    // the stored key was applied again.
    m_Rows.Fill(m_Root);
    EXPECT_EQ(Column(Rows::kNumberColumn).front(), "2");
    // A group tab keeps its own key.
    m_Rows.SelectTab(m_Root, 2);
    // The list's own key is descending at this point, so a plain 1 has to come from the group.
    EXPECT_EQ(m_Rows.GetSortKey(), 1u);
    m_Rows.ClickColumn(Rows::kTriggerColumn);
    EXPECT_EQ(m_Group->GetSortKey(), Rows::kTriggerColumn);
}

TEST_F(PseudoDeviceListRowsTest, PortsSortMissingSignalsFirst)
{
    // A second port with both sides set, so each column has two rows to compare.
    auto* full = new CmSignal_Port(&m_Root.GetCommissioner());
    full->SetListenSignal(m_Cam);
    full->SetTalkSignal(m_Vtr);
    m_Root.GetSignalPorts().AddTail(full);
    m_Rows.SelectTab(m_Root, Rows::kPortsTab);
    // The row without a source stays on top in both directions; a plain reversal would put it
    // last.
    for (bool ascending : {true, false})
    {
        m_Rows.Sort(Rows::kPortSourceColumn, ascending);
        EXPECT_EQ(Column(Rows::kPortSourceColumn), (std::vector<std::string>{"", "VTR"})) << ascending;
    }
    // Both ports have a target, so here the direction does take effect: "Mon" before "Cam".
    m_Rows.Sort(Rows::kPortTargetColumn, false);
    EXPECT_EQ(Column(Rows::kPortTargetColumn), (std::vector<std::string>{"Mon", "Cam"}));
}

TEST_F(PseudoDeviceListRowsTest, FindWalksFromTheStartWithoutWrapping)
{
    m_Rows.SelectTab(m_Root, Rows::kGlobalTab);
    struct SCase
    {
        const char* text;
        int start;
        bool down;
        bool wholeWord;
        bool matchCase;
        int row;  // -1: none
        int column;
    };
    // The default key gives the rows device 1 target, device 1 source and device 2, so "Cam" is
    // the trigger of rows 0 and 1 and "VTR" that of row 2.
    const int keyColumn = ColumnOfSlot(2);
    const SCase cases[] = {
        {"key", -1, true, false, false, 2, keyColumn},
        {"KEY", -1, true, false, true, -1, -1},
        {"ca", -1, true, true, false, -1, -1},
        {"cam", -1, true, true, false, 0, Rows::kTriggerColumn},
        {"cam", 0, true, false, false, 1, Rows::kTriggerColumn},
        {"cam", 3, false, false, false, 1, Rows::kTriggerColumn},
        {"vtr", 2, true, false, false, -1, -1},  // the last row: nothing below
        {"1", -1, true, false, false, -1, -1},   // the number column is not searched
    };
    // The start row is left out: "cam" from 0 going down hits row 1, and from 3 going up it passes
    // row 2 and hits row 1. "ca" as a whole word misses "Cam".
    for (const SCase& c : cases)
    {
        CSignalListRows::SFindOptions options;
        options.down = c.down;
        options.wholeWord = c.wholeWord;
        options.matchCase = c.matchCase;
        const auto cell = m_Rows.FindNext(c.text, c.start, options);
        // No hit is written as -1, so hits and misses share one table.
        EXPECT_EQ(cell ? cell->row : -1, c.row) << c.text << " " << c.start;
        EXPECT_EQ(cell ? cell->column : -1, c.column) << c.text << " " << c.start;
    }
}

TEST_F(PseudoDeviceListRowsTest, ClearingCellsEditsTheDeviceAndThePort)
{
    // One GPI serves both the device and the port, and each reference is cleared on its own.
    auto* gpi = new CGpi(&m_Root.GetCommissioner());
    m_Root.GetGpis().AddTail(gpi);
    m_VtrDevice->SetTrigger(gpi);
    m_Port->SetListenGpo(gpi);
    m_Rows.SelectTab(m_Root, Rows::kGlobalTab);
    // A copy of the row stays usable through the clears, because they change the device and don't
    // rebuild the rows.
    const Rows::SRow vtr = m_Rows.Rows()[2];
    ASSERT_EQ(vtr.device, m_VtrDevice);
    // The trigger column has no slot, so the main signal can't be cleared this way.
    EXPECT_FALSE(m_Rows.ClearCell(vtr, Rows::kTriggerColumn));
    EXPECT_FALSE(m_Rows.ClearCell(vtr, ColumnOfSlot(5)));  // already empty
    EXPECT_TRUE(m_Rows.ClearCell(vtr, ColumnOfSlot(2)));
    EXPECT_EQ(m_VtrDevice->GetSignalAt(2), nullptr);
    // Clearing slot 2 must leave the main signal in place.
    EXPECT_EQ(m_VtrDevice->GetMainSignal(), m_Vtr);
    // The two clear methods divide the columns between them; each refuses those of the other.
    EXPECT_FALSE(m_Rows.ClearDependency(vtr, Rows::kTriggerColumn));
    EXPECT_TRUE(m_Rows.ClearDependency(vtr, Rows::kDependencyColumn));
    EXPECT_EQ(m_VtrDevice->GetTrigger(), nullptr);

    m_Rows.SelectTab(m_Root, Rows::kPortsTab);
    const Rows::SRow port = m_Rows.Rows()[0];
    EXPECT_EQ(m_Rows.CellText(port, Rows::kPortTargetGpoColumn), gpi->GetDisplayName());
    // The port has no source GPO, so there is nothing to clear and the result is false.
    EXPECT_FALSE(m_Rows.ClearDependency(port, Rows::kPortSourceGpoColumn));
    EXPECT_TRUE(m_Rows.ClearDependency(port, Rows::kPortTargetGpoColumn));
    EXPECT_EQ(m_Port->GetListenGpo(), nullptr);
    // The source side was never set; the target side, cleared next, was.
    EXPECT_FALSE(m_Rows.ClearCell(port, Rows::kPortSourceColumn));
    EXPECT_TRUE(m_Rows.ClearCell(port, Rows::kPortTargetColumn));
    EXPECT_EQ(m_Port->GetListenSignal(), nullptr);
}

TEST_F(PseudoDeviceListRowsTest, BindingAppliesWhenTheSideIsFreeOrThisDevice)
{
    m_Rows.SelectTab(m_Root, Rows::kGlobalTab);
    const Rows::SRow vtr = m_Rows.Rows()[2];
    // Nothing is bound to "VTR" yet, so binding is offered but not checked.
    EXPECT_TRUE(Rows::BindState(vtr).enabled);
    EXPECT_FALSE(Rows::BindState(vtr).checked);
    // Makes device 2 the source device of its main signal, which turns the check on.
    m_VtrDevice->ToggleSignalDevice();
    EXPECT_TRUE(Rows::BindState(vtr).enabled);
    EXPECT_TRUE(Rows::BindState(vtr).checked);
    // Another device now holds the source side, so the row may not bind.
    m_Vtr->SetSourceDevice(m_Both);
    EXPECT_FALSE(Rows::BindState(vtr).enabled);
    // A port row has no device and gets the default state, with both flags false.
    EXPECT_FALSE(Rows::BindState(Rows::SRow{nullptr, false, m_Port}).enabled);
}

/// Three target-only signals on a second layer, ready to be dragged with side mark 1.
class PseudoDeviceDropTest : public PseudoDeviceListRowsTest
{
protected:
    PseudoDeviceDropTest()
    {
        CmLayer* audio = example_studio::AddLayer(m_Root, "Audio", 4);
        // The size is read before the signal is added, so the three signals get the target indexes
        // 0, 1 and 2.
        for (const char* name : {"T1", "T2", "T3"})
            m_Targets.push_back(Signal(name, audio, static_cast<int>(m_Targets.size()), -1));
        m_Gpi = new CGpi(&m_Root.GetCommissioner());
        m_Root.GetGpis().AddTail(m_Gpi);
    }
    std::vector<Rows::SDragged> AsTargets() const
    {
        std::vector<Rows::SDragged> dragged;
        // Mark 1 is the target side, which these signals have.
        for (CmSignal* signal : m_Targets)
            dragged.push_back({signal, 1});
        return dragged;
    }
    /// The devices after the fixture's four.
    std::vector<CMatrix_PseudoDevice*> NewDevices()
    {
        std::vector<CMatrix_PseudoDevice*> made;
        // Tells new devices by number, since drops number upwards from the list count of four.
        // They come back in the order they were made.
        for (CMatrix_Component* element : m_Root.GetPseudoDevices())
            if (auto* device = dynamic_cast<CMatrix_PseudoDevice*>(element); device && device->GetNumber() > 4)
                made.push_back(device);
        return made;
    }
    std::vector<CmSignal*> m_Targets;
    CGpi* m_Gpi = nullptr;
};

TEST_F(PseudoDeviceDropTest, EffectsFollowWhatIsDraggedTheColumnAndTheKeys)
{
    m_Rows.SelectTab(m_Root, Rows::kGlobalTab);
    const std::vector<Rows::SDragged> targets = AsTargets();
    // A GPI carries no side mark. It enters with effect 0 and still gets a link over the columns
    // that take one.
    const std::vector<Rows::SDragged> gpi = {{m_Gpi, 0}};
    const std::vector<Rows::SDragged> unmarked = {{m_Targets[0], 0}};
    const std::vector<Rows::SDragged> device = {{m_Both, 1}};
    EXPECT_EQ(Rows::EnterEffect(targets, false), Rows::kEffectLink);
    // The same kind of signal as above, so the missing side mark alone makes the difference.
    EXPECT_EQ(Rows::EnterEffect(unmarked, false), 0u);
    EXPECT_EQ(Rows::EnterEffect({}, false), 0u);
    EXPECT_EQ(Rows::EnterEffect(gpi, false), 0u);
    EXPECT_EQ(Rows::EnterEffect(device, true), Rows::kEffectMove);
    // Signals don't come from the tab strip, so no move is offered for them.
    EXPECT_EQ(Rows::EnterEffect(targets, true), 0u);

    // Looked up on "Global", the tab the device cases use.
    const int slotColumn = ColumnOfSlot(0);
    struct Case
    {
        bool ports;
        const std::vector<Rows::SDragged>* dragged;
        int column;
        bool ctrl, shift;
        uint32_t effect;
    };
    // Over the number column Ctrl is ignored and the entered link comes back, while over a slot
    // column the same keys give a copy.
    const Case cases[] = {
        {false, &targets, slotColumn, false, false, Rows::kEffectLink},
        {false, &targets, slotColumn, true, false, Rows::kEffectCopy},
        {false, &targets, slotColumn, true, true, Rows::kEffectCopy | Rows::kEffectRepeat},
        {false, &targets, Rows::kNumberColumn, true, false, Rows::kEffectLink},  // the entered effect
        {false, &gpi, Rows::kDependencyColumn, false, false, Rows::kEffectLink},
        {false, &targets, Rows::kDependencyColumn, false, false, 0},
        {true, &gpi, Rows::kPortTargetGpoColumn, false, false, Rows::kEffectLink},
        {true, &targets, Rows::kPortSourceGpoColumn, false, false, 0},
        {true, &targets, Rows::kPortTargetColumn, true, true, Rows::kEffectCopy | Rows::kEffectRepeat},
    };
    for (const Case& c : cases)
    {
        // The tab is selected for each case because the mode decides what a column number means.
        m_Rows.SelectTab(m_Root, c.ports ? Rows::kPortsTab : Rows::kGlobalTab);
        const uint32_t entered = Rows::EnterEffect(*c.dragged, false);
        EXPECT_EQ(m_Rows.OverEffect(entered, *c.dragged, c.column, c.ctrl, c.shift), c.effect)
            << c.ports << " " << c.column << " " << c.ctrl << c.shift;
    }
}

TEST_F(PseudoDeviceDropTest, CtrlMakesOneDeviceCtrlShiftOnePerSignalAndALandlessDropMakesNone)
{
    m_Rows.SelectTab(m_Root, Rows::kGlobalTab);
    const int column = ColumnOfSlot(1);

    // Ctrl: one new device, the first signal its main signal, the others in the next columns.
    Rows::SDropResult result = m_Rows.Drop(m_Root, AsTargets(), 0, column, Rows::kEffectCopy, {});
    // Row 0 was named in the drop, but Ctrl makes a new device all the same, and the three signals
    // go to three successive columns.
    EXPECT_EQ(result.placed, 3u);
    EXPECT_TRUE(result.refill);
    std::vector<CMatrix_PseudoDevice*> made = NewDevices();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(result.created, made[0]);
    // Four devices were in the list, so the new one gets 4 + 1.
    EXPECT_EQ(made[0]->GetNumber(), 5);
    EXPECT_EQ(made[0]->GetMainSignal(), m_Targets[0]);
    EXPECT_EQ(made[0]->GetMainSlot(), 1);
    // The slot is asked for by column, because the neighbour in display order needn't be the next
    // slot number.
    EXPECT_EQ(made[0]->GetTargetAt(m_Rows.SlotOfColumn(column + 1)), m_Targets[1]);
    EXPECT_EQ(made[0]->GetTargetAt(m_Rows.SlotOfColumn(column + 2)), m_Targets[2]);

    // Ctrl+Shift: a device per signal.
    m_Rows.Fill(m_Root);
    result = m_Rows.Drop(m_Root, AsTargets(), -1, column, Rows::kEffectCopy | Rows::kEffectRepeat, {});
    EXPECT_EQ(result.placed, 3u);
    made = NewDevices();
    // One device from the first drop and three from this one; made[0] is the older, so the
    // comparison below starts at i + 1.
    ASSERT_EQ(made.size(), 4u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(made[i + 1]->GetMainSignal(), m_Targets[i]) << i;
    // The count is read anew for each device, so the numbers run 6, 7, 8.
    EXPECT_EQ(made[3]->GetNumber(), 8);

    // Nothing lands: no device. Columns 0..2, a GPI on a slot column, an empty drag.
    const int before = m_Root.GetPseudoDevices().GetCount();
    const std::vector<Rows::SDragged> gpi = {{m_Gpi, 0}};
    struct Case
    {
        const std::vector<Rows::SDragged> dragged;
        int column;
    };
    const Case nothing[] = {{AsTargets(), Rows::kTriggerColumn}, {AsTargets(), -1}, {gpi, column}, {{}, column},
                            {AsTargets(), Rows::kDependencyColumn}};
    // Each case fails for its own reason: a fixed column, no column, an item without a side, no
    // items, and signals over a column that takes a GPI. The unchanged count shows that no empty
    // device is left behind.
    for (const Case& c : nothing)
    {
        result = m_Rows.Drop(m_Root, c.dragged, -1, c.column, Rows::kEffectCopy, {});
        EXPECT_EQ(result.placed, 0u) << c.column;
        EXPECT_EQ(result.created, nullptr) << c.column;
        EXPECT_EQ(m_Root.GetPseudoDevices().GetCount(), before) << c.column;
    }
}

TEST_F(PseudoDeviceDropTest, ARowDropFillsItsDeviceInDisplayOrderAndAltPlacesOneItem)
{
    m_Rows.SelectTab(m_Root, Rows::kGlobalTab);
    const Rows::SRow vtr = m_Rows.Rows()[2];
    ASSERT_EQ(vtr.device, m_VtrDevice);
    // The header shows slot 7 right after slot 5.
    std::vector<int> order;
    // Starts from the columns' own order; just slot 7 is moved.
    for (int column = 0; column < m_Rows.ColumnCount(); ++column)
        order.push_back(column);
    const int five = ColumnOfSlot(5);
    const int seven = ColumnOfSlot(7);
    // Slot 7 is taken out before the place of slot 5 is searched, since the erase shifts the
    // positions behind it.
    order.erase(std::find(order.begin(), order.end(), seven));
    order.insert(std::find(order.begin(), order.end(), five) + 1, seven);
    std::vector<Rows::SDragged> dragged = {{m_Targets[0], 1}, {m_Targets[1], 2}};
    Rows::SDropResult result = m_Rows.Drop(m_Root, dragged, 2, five, Rows::kEffectLink, order);
    EXPECT_EQ(result.placed, 2u);
    // An existing device was filled, so its row is refreshed and no refill is asked for.
    EXPECT_FALSE(result.refill);
    EXPECT_EQ(result.refreshRows, std::vector<int>{2});
    EXPECT_EQ(m_VtrDevice->GetTargetAt(5), m_Targets[0]);
    EXPECT_EQ(m_VtrDevice->GetSourceAt(7), m_Targets[1]);  // side mark 2: the source side
    // Slot 6 stays empty: the second item followed the header's order and not the slot numbers.
    EXPECT_EQ(m_VtrDevice->GetSignalAt(6), nullptr);

    // Alt: only the first item.
    dragged = {{m_Targets[2], 1}, {m_Targets[1], 1}};
    // Two items are dragged, so the empty slot 10 shows that the second was left out.
    result = m_Rows.Drop(m_Root, dragged, 2, ColumnOfSlot(9), Rows::kEffectLink | Rows::kEffectSingleStep, {});
    EXPECT_EQ(result.placed, 1u);
    EXPECT_EQ(m_VtrDevice->GetTargetAt(9), m_Targets[2]);
    EXPECT_EQ(m_VtrDevice->GetSignalAt(10), nullptr);

    // Column 3 takes a GPI as the dependency.
    result = m_Rows.Drop(m_Root, {{m_Gpi, 0}}, 2, Rows::kDependencyColumn, Rows::kEffectLink, {});
    // A GPI has no side mark; over the dependency column none is needed.
    EXPECT_EQ(result.placed, 1u);
    EXPECT_EQ(m_VtrDevice->GetTrigger(), m_Gpi);
}

TEST_F(PseudoDeviceDropTest, PortDropsMakeAPortOfATargetAndASourceAndSkipSignalsThatHaveOne)
{
    m_Rows.SelectTab(m_Root, Rows::kPortsTab);
    const int before = m_Root.GetSignalPorts().GetCount();
    Rows::SDropResult result =
        m_Rows.Drop(m_Root, {{m_Targets[0], 1}, {m_Vtr, 2}}, -1, Rows::kPortTargetColumn, Rows::kEffectLink, {});
    // The target makes the port and the source completes it, so two items land and the count grows
    // by one.
    EXPECT_EQ(result.placed, 2u);
    EXPECT_TRUE(result.refill);
    ASSERT_EQ(m_Root.GetSignalPorts().GetCount(), before + 1);
    // New ports are added at the end of the list.
    auto* made = dynamic_cast<CmSignal_Port*>(m_Root.GetSignalPorts().GetTail());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetListenSignal(), m_Targets[0]);
    EXPECT_EQ(made->GetTalkSignal(), m_Vtr);

    // "Mon" already is a port's target: nothing; a GPI on the port row's column 3 its target GPO.
    m_Rows.Fill(m_Root);
    result = m_Rows.Drop(m_Root, {{m_Mon, 1}}, -1, Rows::kPortTargetColumn, Rows::kEffectLink, {});
    // A signal gets no second port on the same side, so the item is skipped.
    EXPECT_EQ(result.placed, 0u);
    EXPECT_EQ(m_Root.GetSignalPorts().GetCount(), before + 1);
    // The new port is in the list too and the rows are sorted, so the row is searched by its port.
    int monRow = -1;
    for (size_t row = 0; row < m_Rows.Rows().size(); ++row)
        if (m_Rows.Rows()[row].port == m_Port)
            monRow = static_cast<int>(row);
    ASSERT_GE(monRow, 0);
    result = m_Rows.Drop(m_Root, {{m_Gpi, 0}}, monRow, Rows::kPortTargetGpoColumn, Rows::kEffectLink, {});
    EXPECT_EQ(result.placed, 1u);
    EXPECT_EQ(m_Port->GetListenGpo(), m_Gpi);
    // The row's own port was changed and none was made, so this row alone is reported.
    EXPECT_EQ(result.refreshRows, std::vector<int>{monRow});
    // A move (from the tab strip) does nothing on the ports tab.
    EXPECT_EQ(m_Rows.Drop(m_Root, {{m_Targets[1], 1}}, -1, 1, Rows::kEffectMove, {}).placed, 0u);
}

TEST_F(PseudoDeviceDropTest, AMoveFromTheTabStripRegroupsAndASignalWithAPortIsMarked)
{
    m_Rows.SelectTab(m_Root, 2);
    const Rows::SRow grouped = m_Rows.Rows()[0];
    ASSERT_EQ(grouped.device, m_Grouped);
    // The row shows the target side, so the port that has "Mon" as its target counts.
    EXPECT_TRUE(m_Rows.CellSignalHasPort(grouped, Rows::kTriggerColumn));  // main signal "Mon": a port's target
    EXPECT_FALSE(m_Rows.CellSignalHasPort(grouped, ColumnOfSlot(4)));       // "Cam": no port yet
    auto* camPort = new CmSignal_Port(&m_Root.GetCommissioner());
    m_Root.GetSignalPorts().AddTail(camPort);
    camPort->SetTalkSignal(m_Cam);
    // This port has "Cam" as its source, which doesn't count for a target row; setting the target
    // side next changes the answer.
    EXPECT_FALSE(m_Rows.CellSignalHasPort(grouped, ColumnOfSlot(4)));  // a port on the source side only
    camPort->SetListenSignal(m_Cam);
    EXPECT_TRUE(m_Rows.CellSignalHasPort(grouped, ColumnOfSlot(4)));
    // Row and column are both -1: a move uses neither, just the group of the selected tab.
    EXPECT_EQ(m_Rows.Drop(m_Root, {{m_VtrDevice, 2}}, -1, -1, Rows::kEffectMove, {}).placed, 1u);
    EXPECT_EQ(m_VtrDevice->GetGroup(), m_Group);
    m_Rows.SelectTab(m_Root, Rows::kGlobalTab);
    // "Global" has no group, so the same move takes the device out of "Studio" and asks for a
    // refill.
    EXPECT_TRUE(m_Rows.Drop(m_Root, {{m_VtrDevice, 2}}, -1, -1, Rows::kEffectMove, {}).refill);
    EXPECT_EQ(m_VtrDevice->GetGroup(), nullptr);
}

}  // namespace pseudo_device_list_rows_test

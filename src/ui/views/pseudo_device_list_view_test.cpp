/*
 * Drives the pseudo device list through its window and checks both the rows shown and the
 * configuration behind them. The fixture builds a studio on disk, opens it as a document and adds
 * two devices, a group and a port; each test then opens the list by command and acts through the
 * table, the tabs, the menus or the drop entry points. Expected row counts and numbers follow from
 * those few objects, so a change to the fixture shifts them. The drag list, the drag loop, the
 * print dialog runner and the active matrix live outside the fixture, so whatever sets them also
 * clears or restores them.
 */
#include "ui/views/pseudo_device_list_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QIcon>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTabBar>
#include <QPrinter>
#include <QTableView>

#include <memory>
#include <string>

#include "app/editor/editor_document.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/floating_wnd.h"
#include "app/editor/frame_family.h"
#include "app/example_studio.h"
#include "document/document_test_support.h"
#include "model/matrix.h"
#include "model/model_services.h"
#include "model/pseudo_device.h"
#include "model/signal.h"
#include "model/signal_port.h"
#include "ui/controls/component_drag.h"
#include "ui/controls/dialog_bar.h"
#include "document/drag_components.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/controls/view_printing.h"

namespace pseudo_device_list_view_test {

// The command id that OpenList sends to the editor document to open the list window.
constexpr uint32_t kPseudoDeviceWindow = 23740;

/// The example studio with two devices (one of them in group "Studio A") and one port.
class PseudoDeviceListViewTest : public ::testing::Test
{
protected:
    // The document's options point at the "data" folder into which the body builds the studio, so
    // the build has to come before OnOpenDocument. Devices, group and port are added straight to
    // the matrix before a test opens the list, so its first fill already contains them.
    PseudoDeviceListViewTest() : m_Document(document_test::OptionsFor(m_Folder.Path() / "data"))
    {
        editor_test::App();
        RegisterEditorFrames();
        GetDocumentTemplates().Create();
        RegisterPseudoDeviceListView();
        example_studio::SOptions options;
        options.signalsPerLayer = 4;
        // The layers, the panel and the connections only: the tests build the objects they show.
        options.studioObjects = false;
        example_studio::SResult made;
        std::string error;
        EXPECT_TRUE(example_studio::BuildExampleStudio(m_Folder.Path() / "data", options, made, error)) << error;
        SetDocumentServices(document_test::QuietServices());
        InstallModelServices();
        EXPECT_TRUE(m_Document.OnOpenDocument(made.configuration));
        CMatrix_PseudoDevice::SetActiveMatrix(&m_Document.GetMatrix());  // as the start-up does
        CMatrix& root = m_Document.GetMatrix();
        std::vector<CmSignal*> sources, targets;
        // Splits the signals by IsSource alone: one that is both source and target lands in
        // sources. The fixture takes three sources (two for the source device, one for the port)
        // and two targets (one for the target device, one for the port).
        for (CMatrix_Component* element : root.GetSignals())
            if (auto* signal = dynamic_cast<CmSignal*>(element))
                (signal->IsSource() ? sources : targets).push_back(signal);
        EXPECT_GE(sources.size(), 3u);
        EXPECT_GE(targets.size(), 2u);
        auto* group = new CMatrix_PseudoDevice_Group(&root.GetCommissioner());
        group->SetName("Studio A");
        // 0x7 sets the three lowest bits, and the first test expects three slot columns on this
        // group's tab.
        group->SetColumnMask(0x7);
        root.GetPseudoDeviceGroups().Add(group);
        m_Source = AddDevice(1);
        m_Source->SetSourceSlot(sources[0], 0);
        // Slots 0 and 1 are filled and slot 2 stays free: the menu test clears slot 1, and the
        // drop test places a signal in slot 2.
        m_Source->SetSourceSlot(sources[1], 1);
        m_Target = AddDevice(2);
        m_Target->SetTargetSlot(targets[0], 0);
        m_Target->SetGroup(group);
        m_Port = new CmSignal_Port(&root.GetCommissioner());
        m_Port->SetListenSignal(targets[1]);
        m_Port->SetTalkSignal(sources[2]);
        root.GetSignalPorts().AddTail(m_Port);
        // Kept so that the menu test can compare the text of the slot 1 cell with this signal's
        // name before clearing the slot.
        m_SecondSource = sources[1];
    }
    // Frames go first, and the drain lets pending events finish while the matrix still exists,
    // because the views list its objects. The active matrix pointer is reset before the document
    // closes so that it does not outlive the matrix.
    ~PseudoDeviceListViewTest() override
    {
        GetEditorDocument().DestroyAllFrames();
        editor_test::Drain();
        CMatrix_PseudoDevice::SetActiveMatrix(nullptr);
        m_Document.OnCloseDocument();
    }
    // Appends a device without group or signals to the matrix; callers fill the slots afterwards.
    // The fixture keeps only plain pointers to devices and never deletes them itself.
    CMatrix_PseudoDevice* AddDevice(int number)
    {
        auto* device = new CMatrix_PseudoDevice(&m_Document.GetMatrix().GetCommissioner());
        device->SetNumber(number);
        m_Document.GetMatrix().GetPseudoDevices().AddTail(device);
        return device;
    }
    // Opens the window by command as the editor does, then picks the first view of the document
    // that is a pseudo device list. Without one it records a failure and returns null, so callers
    // assert on the result before using it.
    CView_PseudoDeviceList* OpenList()
    {
        EXPECT_TRUE(GetEditorDocument().OnCommand(kPseudoDeviceWindow));
        for (CView* view : GetDocumentViews(&m_Document))
            if (auto* list = dynamic_cast<CView_PseudoDeviceList*>(view))
                return list;
        ADD_FAILURE() << "no pseudo device list";
        return nullptr;
    }
    // Looks an action up by the command id stored in its data and returns null when the menu lacks
    // it, which the port test uses to show that an entry is absent. An action without data reads
    // as 0, so the id must not be 0.
    static QAction* Find(QMenu& menu, uint32_t id)
    {
        for (QAction* action : menu.actions())
            if (action->data().toUInt() == id)
                return action;
        return nullptr;
    }
    static QTabBar* Tabs(CView_PseudoDeviceList& list)
    {
        auto* family = dynamic_cast<CFrame_Family*>(list.GetParentFrame());
        return family ? family->GetTopTabCtrl() : nullptr;
    }

    // Declared before m_Document because the document's initializer reads its path; members are
    // destroyed in reverse order, so the folder also outlasts the document.
    test_support::TempFolder m_Folder;
    CMatrix_Document m_Document;
    CMatrix_PseudoDevice* m_Source = nullptr;
    CMatrix_PseudoDevice* m_Target = nullptr;
    CmSignal_Port* m_Port = nullptr;
    CmSignal* m_SecondSource = nullptr;
};

// Walks through the three tabs and checks what each lists. The checks follow directly on
// setCurrentIndex without draining events, so the view has to refill while the tab change signal
// is being handled.
TEST_F(PseudoDeviceListViewTest, OpensWithTabsAndSnapshotsEachMode)
{
    CView_PseudoDeviceList* list = OpenList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetParentFrame()->windowTitle(), "Pseudo Devices");
    QTabBar* tabs = Tabs(*list);
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), "Global");
    EXPECT_EQ(tabs->tabText(1), "Ports");
    EXPECT_EQ(tabs->tabText(2), "Studio A");
    // Group "Studio A" is hidden from Global: only the source device there.
    ASSERT_EQ(list->Rows().Rows().size(), 1u);
    EXPECT_EQ(list->Table()->model()->data(list->Table()->model()->index(0, 0)).toString(), "Source");
    // A fixed frame size keeps the saved snapshots comparable between runs.
    list->GetParentFrame()->resize(720, 220);
    snapshot_test::Save(*list->GetParentFrame(), "pseudo_device_list_global");

    tabs->setCurrentIndex(2);  // the user picks the group's tab
    ASSERT_EQ(list->Rows().Rows().size(), 1u);
    EXPECT_EQ(list->Rows().Rows()[0].device, m_Target);
    // Three slot columns follow the fixed ones because the group's mask 0x7 has three bits set.
    EXPECT_EQ(list->Table()->model()->columnCount(), CPseudoDeviceListRows::kFirstSlotColumn + 3);

    tabs->setCurrentIndex(1);
    ASSERT_TRUE(list->Rows().IsPortMode());
    ASSERT_EQ(list->Rows().Rows().size(), 1u);
    EXPECT_EQ(list->Table()->model()->headerData(3, Qt::Horizontal).toString(), "Target GPO");
    snapshot_test::Save(*list->GetParentFrame(), "pseudo_device_list_ports");
}

// Runs clear, bind and remove in turn on the source device, the only row on "Global". The order
// matters: clearing slot 1 leaves slot 0 filled, so the device still has a main signal to bind to,
// and removal comes last because it empties the list.
TEST_F(PseudoDeviceListViewTest, MenuCommandsEditTheConfiguration)
{
    CView_PseudoDeviceList* list = OpenList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->BuildContextMenu(-1, 0), nullptr);
    list->Table()->selectRow(0);
    int slotColumn = -1;
    // Asks the rows which column shows slot 1 instead of assuming a position; -1 remains if none
    // does, and the assertion below stops the test.
    for (int column = 0; column < list->Rows().ColumnCount(); ++column)
        if (list->Rows().SlotOfColumn(column) == 1)
            slotColumn = column;
    ASSERT_GE(slotColumn, 0);
    // The caller owns the menu that BuildContextMenu returns, hence the unique_ptr.
    std::unique_ptr<QMenu> field(list->BuildContextMenu(0, slotColumn));
    EXPECT_EQ(field->title(), "Field Selection");
    QAction* clear = Find(*field, pseudo_device_list_command::kClearSignal);
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(list->Table()->model()->data(list->Table()->model()->index(0, slotColumn)).toString(),
              QString::fromStdString(m_SecondSource->GetName()));
    // Building the fixture may already have marked the document, so the flag is reset to make the
    // later IsModified check depend on the clear command alone.
    m_Document.SetModifiedFlag(false);
    clear->trigger();
    EXPECT_EQ(m_Source->GetSignalAt(1), nullptr);
    EXPECT_TRUE(list->Table()->model()->data(list->Table()->model()->index(0, slotColumn)).toString().isEmpty());
    EXPECT_TRUE(m_Document.IsModified());

    // Bind makes the device its main signal's source-side device.
    std::unique_ptr<QMenu> row(list->BuildContextMenu(0, 0));
    QAction* bind = Find(*row, pseudo_device_list_command::kBind);
    ASSERT_NE(bind, nullptr);
    EXPECT_TRUE(bind->isEnabled());
    EXPECT_FALSE(bind->isChecked());
    // The trigger cell must have no picture before binding; otherwise the check after the trigger
    // would prove nothing.
    const QModelIndex trigger = list->Table()->model()->index(0, CPseudoDeviceListRows::kTriggerColumn);
    EXPECT_FALSE(list->Table()->model()->data(trigger, Qt::DecorationRole).isValid());
    bind->trigger();
    EXPECT_EQ(m_Source->GetMainSignal()->GetSourceDevice(), m_Source);
    // The bound device's trigger cell carries the binding's picture.
    EXPECT_FALSE(list->Table()->model()->data(list->Table()->model()->index(0, CPseudoDeviceListRows::kTriggerColumn),
                                              Qt::DecorationRole).value<QIcon>().isNull());

    // Remove through the frame's command routing: the device leaves the list and is parked.
    list->Table()->selectRow(0);
    // The removed device is only marked as delete pending, not freed at once, so the pointer can
    // still be queried after the command.
    CMatrix_PseudoDevice* doomed = m_Source;
    ASSERT_TRUE(list->GetParentFrame()->OnCommand(pseudo_device_list_command::kRemove));
    CMatrix& root = m_Document.GetMatrix();
    EXPECT_FALSE(root.GetPseudoDevices().Contains(doomed));
    EXPECT_TRUE(doomed->IsDeletePending());
    EXPECT_TRUE(list->Rows().Rows().empty());
    // Two devices minus the removed one leaves the target device, which "Global" does not list
    // because of its group.
    EXPECT_EQ(root.GetPseudoDevices().GetCount(), 1);
}

// Searches the port row by its talk signal's name, then removes the port through the menu. The
// first hit moves the current column to the source column, and the second search continues from
// there, so the same name is not found again.
TEST_F(PseudoDeviceListViewTest, RemovingAPortAndFindingACell)
{
    CView_PseudoDeviceList* list = OpenList();
    ASSERT_NE(list, nullptr);
    Tabs(*list)->setCurrentIndex(1);
    CSignalListRows::SFindOptions options;
    EXPECT_TRUE(list->FindText(m_Port->GetTalkSignal()->GetName(), options));
    EXPECT_EQ(list->GetCurrentColumn(), CPseudoDeviceListRows::kPortSourceColumn);
    EXPECT_FALSE(list->FindText(m_Port->GetTalkSignal()->GetName(), options));  // no wrap
    std::unique_ptr<QMenu> menu(list->BuildContextMenu(0, CPseudoDeviceListRows::kPortTargetGpoColumn));
    EXPECT_EQ(menu->title(), "GPO Selected");
    EXPECT_EQ(Find(*menu, pseudo_device_list_command::kBind), nullptr);
    Find(*menu, pseudo_device_list_command::kRemove)->trigger();
    EXPECT_EQ(m_Document.GetMatrix().GetSignalPorts().GetCount(), 0);
    EXPECT_TRUE(list->Rows().Rows().empty());
}

// Moves devices between groups by dragging rows onto the tab strip, with a replaced drag loop in
// place of real mouse handling. Tab 2 puts a device into the group, tab 1 leaves its group alone,
// and tab 0 takes it out.
TEST_F(PseudoDeviceListViewTest, DevicesDraggedOntoATabJoinItsGroupAndLeaveItOnGlobal)
{
    CView_PseudoDeviceList* list = OpenList();
    ASSERT_NE(list, nullptr);
    list->GetParentFrame()->resize(720, 220);
    // The strip needs its final layout before tabRect can give usable drop points.
    editor_test::Drain();
    auto* tabs = dynamic_cast<CControl_DropEnabledTabCtrl*>(Tabs(*list));
    ASSERT_NE(tabs, nullptr);
    CMatrix_PseudoDevice_Group* group = m_Target->GetGroup();
    ASSERT_NE(group, nullptr);

    // Drags the selected rows out of the list and lets them go over tab `tab` of the strip;
    // returns what the drag carried and the effect the strip showed.
    std::vector<std::pair<CMatrix_Component*, uint32_t>> carried;
    const auto dragOntoTab = [&](int tab) {
        carried.clear();
        uint32_t shown = 0;
        const QPoint over = tabs->tabRect(tab).center();
        // The replacement loop runs inside BeginDrag, when the drag list is already filled. It
        // records the entries, then calls enter, over and drop on the strip in the order of a real
        // drag. The mime data is null because the components travel in the drag list.
        const ComponentDragLoop previous = SetComponentDragLoop([&](QWidget*, uint32_t) {
            DragPosition position = GetFirstDragPosition();
            while (CDragComponent* entry = GetNextDragComponent(position))
            {
                carried.emplace_back(entry->GetComponent(), entry->GetFlags());
                // Each entry's data pointer names the list view that started the drag.
                EXPECT_EQ(entry->GetData(), static_cast<void*>(list));
            }
            tabs->OnDragEnter(nullptr, {}, over);
            shown = tabs->OnDragOver(nullptr, {}, over);
            return tabs->OnDrop(nullptr, shown, over) ? shown : 0u;
        });
        list->BeginDrag();
        // The replacement captures locals of this lambda by reference, so the previous loop must
        // be back before it returns.
        SetComponentDragLoop(previous);
        return shown;
    };

    // The source device from "Global" onto the group's tab: it joins the group, the strip
    // shows that tab, and the group lists both devices.
    list->Table()->selectRow(0);
    ASSERT_EQ(list->Rows().Rows()[0].device, m_Source);
    EXPECT_EQ(dragOntoTab(2), CPseudoDeviceListRows::kEffectMove);
    ASSERT_EQ(carried.size(), 1u);
    EXPECT_EQ(carried[0].first, m_Source);
    EXPECT_EQ(carried[0].second, 2u);  // a source row
    EXPECT_EQ(m_Source->GetGroup(), group);
    EXPECT_EQ(tabs->currentIndex(), 2);
    EXPECT_EQ(list->Rows().Rows().size(), 2u);
    EXPECT_TRUE(m_Document.IsModified());

    // The group's target device onto "Ports": nothing changes; onto "Global": it leaves the
    // group and is listed there with the other one.
    int targetRow = -1;
    // Now that the group lists two devices, the target's row depends on the sort order and is
    // looked up rather than assumed.
    for (size_t row = 0; row < list->Rows().Rows().size(); ++row)
        if (list->Rows().Rows()[row].device == m_Target)
            targetRow = static_cast<int>(row);
    ASSERT_GE(targetRow, 0);
    list->Table()->selectRow(targetRow);
    dragOntoTab(1);
    ASSERT_EQ(carried.size(), 1u);
    EXPECT_EQ(carried[0].second, 1u);  // a target row
    EXPECT_EQ(m_Target->GetGroup(), group);
    EXPECT_TRUE(list->Rows().IsPortMode());

    // The drop on "Ports" also switched the strip to that tab, so the group's tab is chosen again
    // and the row looked up afresh before the next drag.
    tabs->setCurrentIndex(2);
    for (size_t row = 0; row < list->Rows().Rows().size(); ++row)
        if (list->Rows().Rows()[row].device == m_Target)
            list->Table()->selectRow(static_cast<int>(row));
    EXPECT_EQ(dragOntoTab(0), CPseudoDeviceListRows::kEffectMove);
    EXPECT_EQ(m_Target->GetGroup(), nullptr);
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(list->Rows().Rows().size(), 1u);  // the source device stays in the hidden group
    EXPECT_EQ(list->Rows().Rows()[0].device, m_Target);

    // Signals are not taken by the strip; a port row carries nothing out.
    ClearDragComponents();
    AddDragComponent(m_Port->GetTalkSignal(), 2);
    // An effect of 0 means the strip refuses the drag.
    EXPECT_EQ(tabs->OnDragEnter(nullptr, {}, tabs->tabRect(2).center()), 0u);
    tabs->OnDragLeave();
    ClearDragComponents();
    EXPECT_TRUE(CPseudoDeviceListRows::DragItems({{nullptr, false, m_Port}}).empty());
}

/// The centre of a table cell in the view's coordinates.
QPoint CellCentre(CView_PseudoDeviceList& list, int row, int column)
{
    // visualRect is relative to the table's viewport while DropAt expects view coordinates, so the
    // point is mapped. The cell must be laid out and visible, as an empty rectangle would give a
    // meaningless centre.
    const QRect cell = list.Table()->visualRect(list.Table()->model()->index(row, column));
    return list.Table()->viewport()->mapTo(&list, cell.center());
}

// Covers dropping signals to create a device, dropping one into an existing device, a refused
// drop, and printing. The printed page is checked for a signal placed by the first drop, so the
// steps build on each other.
TEST_F(PseudoDeviceListViewTest, DroppedSignalsFillDevicesThePortSideIsOrangeAndTheListPrints)
{
    CView_PseudoDeviceList* list = OpenList();
    ASSERT_NE(list, nullptr);
    list->GetParentFrame()->resize(720, 220);
    editor_test::Drain();
    CMatrix& root = m_Document.GetMatrix();
    std::vector<CmSignal*> freeTargets;
    // Picks pure targets that have neither a port nor a target device, so the first drop does not
    // take signals away from the fixture's objects.
    for (CMatrix_Component* element : root.GetSignals())
        if (auto* signal = dynamic_cast<CmSignal*>(element);
            signal && signal->IsTarget() && !signal->IsSource() && !signal->GetFirstPort() && !signal->GetTargetDevice())
            freeTargets.push_back(signal);
    ASSERT_GE(freeTargets.size(), 3u);
    freeTargets.resize(3);
    const int slotColumn = CPseudoDeviceListRows::kFirstSlotColumn;

    // Ctrl onto a slot column: one new device with the three signals, listed after the refill.
    ClearDragComponents();
    // The second argument is the side mark: 1 for a target, as here, and 2 for a source, as in the
    // port drop further down.
    for (CmSignal* signal : freeTargets)
        AddDragComponent(signal, 1);
    EXPECT_TRUE(list->DropAt(CPseudoDeviceListRows::kEffectCopy, CellCentre(*list, 0, slotColumn)));
    EXPECT_TRUE(m_Document.IsModified());
    ASSERT_EQ(list->Rows().Rows().size(), 2u);
    CMatrix_PseudoDevice* made = nullptr;
    for (const CPseudoDeviceListRows::SRow& row : list->Rows().Rows())
        made = row.device != m_Source ? row.device : made;
    ASSERT_NE(made, nullptr);
    // The fixture uses numbers 1 and 2, so the new device gets 3, even though device 2 is not
    // listed on this tab.
    EXPECT_EQ(made->GetNumber(), 3);
    EXPECT_EQ(made->GetMainSignal(), freeTargets[0]);

    // The port's source dropped into the source device's row: its cell turns orange.
    int sourceRow = -1;
    for (size_t row = 0; row < list->Rows().Rows().size(); ++row)
        if (list->Rows().Rows()[row].device == m_Source)
            sourceRow = static_cast<int>(row);
    ASSERT_GE(sourceRow, 0);
    // The drag list still holds the three targets from the first drop; without clearing it they
    // would be dropped again.
    ClearDragComponents();
    AddDragComponent(m_Port->GetTalkSignal(), 2);
    const int slot2Column = slotColumn + 2;
    ASSERT_EQ(list->Rows().SlotOfColumn(slot2Column), 2);
    EXPECT_TRUE(list->DropAt(CPseudoDeviceListRows::kEffectLink, CellCentre(*list, sourceRow, slot2Column)));
    EXPECT_EQ(m_Source->GetSourceAt(2), m_Port->GetTalkSignal());
    const QVariant background =
        list->Table()->model()->data(list->Table()->model()->index(sourceRow, slot2Column), Qt::BackgroundRole);
    EXPECT_EQ(background.value<QColor>(), QColor(252, 179, 87));
    // A drop on the number column places nothing and makes no device.
    const int devices = root.GetPseudoDevices().GetCount();
    // The drag list still holds the port's source here, so the refusal is due to the column and
    // not to an empty drag.
    EXPECT_FALSE(list->DropAt(CPseudoDeviceListRows::kEffectCopy,
                              CellCentre(*list, 0, CPseudoDeviceListRows::kNumberColumn)));
    EXPECT_EQ(root.GetPseudoDevices().GetCount(), devices);
    ClearDragComponents();
    snapshot_test::Save(*list->GetParentFrame(), "pseudo_device_list_after_drops");

    // "Drucken..." prints the rows as shown.
    test_support::TempFolder folder("pseudo-print");
    const std::string file = (folder.Path() / "devices.pdf").string();
    // Takes the place of the print dialog: it directs the printer to a PDF file and returns true,
    // as an accepted dialog would.
    view_printing::SetDialogRunner([&](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(file));
        return true;
    });
    EXPECT_TRUE(list->GetParentFrame()->OnCommand(pseudo_device_list_command::kPrint));
    // The runner captures the local file name by reference, so it must not stay installed after
    // the test.
    view_printing::SetDialogRunner(nullptr);
    const snapshot_test::SPdfFacts facts = snapshot_test::ReadPdf(file);
    EXPECT_EQ(facts.pages, 1);
    // "Direction" shows that the header was printed, and the signal's name that the rows were.
    EXPECT_NE(facts.text.find("Direction"), std::string::npos) << facts.text;
    EXPECT_NE(facts.text.find(freeTargets[0]->GetName()), std::string::npos) << facts.text;
}

}  // namespace pseudo_device_list_view_test

// The editor's own start-up on the example studio: each list window opens through its command
// and shows the example, is snapshotted, and the signal list exports the tag file and imports it
// again through its context menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTableWidget>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "app/app_test_support.h"
#include "app/editor/editor_document.h"
#include "app/editor/editor_shell.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/file_dialog.h"
#include "app/editor/floating_wnd.h"
#include "app/editor/frame_family.h"
#include "app/example_studio.h"
#include "core/test_support.h"
#include "document/document_test_support.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "model/family.h"
#include "model/matrix.h"
#include "model/meta_object.h"
#include "model/monitor_wall.h"
#include "model/model_services.h"
#include "model/pseudo_device.h"
#include "model/sheet.h"
#include "model/signal.h"
#include "modules/tag_modifier.h"
#include "platform/file_util.h"
#include "platform/text_encoding.h"
#include "ui/controls/component_drag.h"
#include "ui/controls/dialog_bar.h"
#include "ui/controls/snapshot_test_support.h"
#include "timing/gpi.h"
#include "ui/controls/find_dialog.h"
#include "ui/views/gpi_edit_view.h"
#include "ui/views/gpi_list_view.h"
#include "ui/views/gpi_state_view.h"
#include "ui/views/meta_view.h"
#include "ui/views/monitor_lists_view.h"
#include "ui/views/monitor_wall_view.h"
#include "ui/views/table_test_support.h"
#include "ui/views/signal_list_view.h"
#include "ui/views/module_tree_view.h"
#include "ui/views/pseudo_device_list_view.h"
#include "ui/views/sheet_list_view.h"
#include "ui/views/signal_list_view.h"
#include "ui/views/target_source_list_view.h"
#include "ui/views/view_list_view.h"

namespace editor_list_windows_test {

// Builds the example studio in a temporary folder, opens it as a document and hands it to the
// tests, which open list windows by command number as the menus would. From there a test drives
// the real widgets and then checks both what they show and what changed in the model. Rows a test
// needs beyond the example are put into the model before the window that lists them opens. Several
// settings reach beyond one fixture, namely the active matrix, the document services and the
// dialog runners, so set-up and tear-down keep a fixed order.
class EditorListWindowsTest : public ::testing::Test
{
protected:
    // The order matters: the Qt application comes before any window, the example before the
    // document that reads its configuration path, and the services before the document is made.
    // Failures are reported with EXPECT because the ASSERT macros return from the function, which
    // a constructor does not allow. A failed build therefore doesn't stop here, and the first
    // message is the one to read.
    EditorListWindowsTest() : m_Shell(SStartupOptions{})
    {
        editor_test::App();
        m_Editor = CreateQtEditor(m_Shell);
        m_Editor->CreateDocumentTemplates();
        example_studio::SResult made;
        std::string error;
        example_studio::SOptions options;
        // The tag checks look for "Video In 04" and "Video In 05", so lowering this number can
        // take away rows that the tests name.
        options.signalsPerLayer = 6;
        EXPECT_TRUE(example_studio::BuildExampleStudio(m_Folder.Path(), options, made, error)) << error;
        SetDocumentServices(document_test::QuietServices());
        InstallModelServices();
        m_Document = std::make_unique<CMatrix_Document>(document_test::OptionsFor(m_Folder.Path()));
        EXPECT_TRUE(m_Document->OnOpenDocument(made.configuration));
        CMatrix_PseudoDevice::SetActiveMatrix(&m_Document->GetMatrix());
    }
    // Undoes the set-up from the outside in: windows go while the document they show still exists,
    // the active matrix is cleared before the document that owns it closes, and the editor goes
    // last. Swapping these steps would leave views or the static pointer referring to a matrix
    // that is gone.
    ~EditorListWindowsTest() override
    {
        // The runner is static and outlives the test that set it. Clearing it here also covers a
        // test that an ASSERT ended early, since the destructor still runs then.
        CFileDialog_ExtentionAware::SetRunner(nullptr);
        GetEditorDocument().DestroyAllFrames();
        editor_test::Drain();
        CMatrix_PseudoDevice::SetActiveMatrix(nullptr);
        m_Document->OnCloseDocument();
        m_Editor->CloseWindows();
        m_Editor.reset();
    }
    /// Runs the window command; the newest view of class T (and registered class `viewClass`,
    /// when given) it made.
    template <class T>
    T* OpenByCommand(uint32_t command, const char* viewClass = nullptr)
    {
        EXPECT_TRUE(GetEditorDocument().OnCommand(command)) << command;
        editor_test::Drain();
        T* found = nullptr;
        // There is no break on a match, so the last fitting view wins; that is the newest one as
        // long as the views are listed in the order they were made. The registered class name is
        // needed where the C++ type is too wide, as with plain CView or the one class that serves
        // both the wall list and the display list.
        for (CView* view : GetDocumentViews(m_Document.get()))
            if (auto* typed = dynamic_cast<T*>(view); typed && (!viewClass || view->IsKindOf(viewClass)))
                found = typed;
        // ASSERT can't be used in a function that returns a value, so a missing view is reported
        // here and returned as null. Callers have to check the pointer before they use it.
        EXPECT_NE(found, nullptr) << "command " << command;
        return found;
    }
    static void Snapshot(CView& view, const std::string& name)
    {
        // A fixed size keeps the pictures comparable between runs, and the drain lets the new
        // layout take effect before the frame is saved.
        view.GetParentFrame()->resize(760, 320);
        editor_test::Drain();
        snapshot_test::Save(*view.GetParentFrame(), name);
    }

    // Members are destroyed in reverse order, so the document goes first and the two temporary
    // folders last. The editor is created from m_Shell and therefore must stay declared after it.
    app_test::TempHome m_Home;
    test_support::TempFolder m_Folder;
    CApplicationShell m_Shell;
    std::unique_ptr<IEditorShell> m_Editor;
    std::unique_ptr<CMatrix_Document> m_Document;
};

TEST_F(EditorListWindowsTest, EveryListWindowOpensOnTheExampleAndTheTagFileGoesOutAndBackThroughTheMenu)
{
    CMatrix& root = m_Document->GetMatrix();
    // The sheet list is later expected to have exactly one row, so this must remain the only sheet
    // in the model.
    auto* sheet = new CSheet(&root.GetCommissioner());
    sheet->SetName("Studio Logic");
    root.GetSheets().AddTail(sheet);
    // The pool-managed target, which the example has none of.
    CmSignal* pooledTarget = new CmSignal(&root.GetCommissioner());
    pooledTarget->SetName("Pool Out A");
    root.GetOtherSignals().Add(pooledTarget);
    ASSERT_TRUE(pooledTarget->SetTargetLayer(example_studio::AddLayer(root, "Pool Outputs", 4), 0));
    // The example's own rows: its first camera, the meta gadgets of that camera's Video input and
    // its tally stack.
    CMatrix_PseudoDevice* device = nullptr;
    // The list holds the common base class, so the cast skips elements of other kinds as well as
    // null ones. The device is kept by pointer, which lets the later checks look for this very
    // object and not just for a matching name.
    for (CMatrix_Component* element : root.GetPseudoDevices())
        if (auto* each = dynamic_cast<CMatrix_PseudoDevice*>(element); each && each->GetName() == "Camera 1")
            device = each;
    ASSERT_NE(device, nullptr);
    CmSignal* source = device->GetMainSignal();
    ASSERT_NE(source, nullptr);
    ASSERT_NE(source->GetMeta(false), nullptr);
    CModule* module = nullptr;
    for (CMatrix_Component* element : root.GetModules())
        if (auto* each = dynamic_cast<CModule*>(element); each && each->GetName() == example_studio::kStackName)
            module = each;
    ASSERT_NE(module, nullptr);

    CView_SignalList* signals = OpenByCommand<CView_SignalList>(22771);
    ASSERT_NE(signals, nullptr);
    // A lower bound instead of an exact count: with 40 signals in the model at least 21 rows must
    // be listed.
    EXPECT_GT(signals->Rows().Rows().size(), static_cast<size_t>(root.GetSignals().GetCount()) / 2);
    // The example's tags show in the source tag column of their inputs.
    std::map<std::string, std::string> sourceTags;
    // Stays at -1 when no row matches, which the assertion before the scrolling catches; otherwise
    // it holds the first matching row.
    int tagged = -1;
    for (size_t i = 0; i < signals->Rows().Rows().size(); ++i)
    {
        const SSignalListRow& row = signals->Rows().Rows()[i];
        const std::string name = signals->Rows().CellText(row, 0);
        if (name != "Video In 04" && name != "Video In 05")
            continue;
        // Texts are appended because a name can occur in more than one row; it is enough that one
        // of them carries the tag. For a name that was not found, the map lookup below yields an
        // empty string, so the check fails with a message instead of throwing.
        sourceTags[name] += signals->Rows().CellText(row, 5);
        if (tagged < 0)
            tagged = static_cast<int>(i);
    }
    EXPECT_NE(sourceTags["Video In 04"].find("2160p"), std::string::npos) << sourceTags["Video In 04"];
    EXPECT_NE(sourceTags["Video In 05"].find("1080i"), std::string::npos) << sourceTags["Video In 05"];
    Snapshot(*signals, "program_signal_list");
    ASSERT_GE(tagged, 0);
    // The first tagged row is moved to the top so that the second picture shows the tags even if
    // the row lay below the visible part.
    signals->Table()->scrollTo(signals->Table()->model()->index(tagged, 0), QAbstractItemView::PositionAtTop);
    Snapshot(*signals, "program_signal_list_tags");

    // Export every row, rename a signal in the file, import it: the list shows the new name.
    const std::filesystem::path file = m_Folder.Path() / "tags.txt";
    // Stands in for the user in both the export and the import: it picks the file and returns true
    // to accept the dialog. The path is captured by value because the runner stays installed until
    // the fixture is torn down, after this function's locals are gone.
    CFileDialog_ExtentionAware::SetRunner([file](QFileDialog& dialog) {
        dialog.selectFile(QString::fromStdString(file.string()));
        return true;
    });
    ASSERT_TRUE(signals->GetParentFrame()->OnCommand(signal_list_command::kSelectAll));
    // Built after everything is selected, and kept for both the export and the import. The pointer
    // owns the menu although the list is its Qt parent, so it has to be released while the list
    // still exists, or the menu would be deleted twice.
    std::unique_ptr<QMenu> menu(signals->BuildContextMenu(0));
    ASSERT_NE(menu, nullptr);
    // Searches depth first, testing an entry before its submenu. It is a std::function because the
    // lambda calls itself and needs a name to capture. Entries without data read as 0 and so can't
    // match a nonzero command.
    const std::function<QAction*(QMenu&, uint32_t)> find = [&find](QMenu& in, uint32_t id) -> QAction* {
        for (QAction* each : in.actions())
        {
            if (each->data().toUInt() == id)
                return each;
            if (QAction* inner = each->menu() ? find(*each->menu(), id) : nullptr)
                return inner;
        }
        return nullptr;
    };
    const auto action = [&](uint32_t id) { return find(*menu, id); };
    ASSERT_NE(action(signal_list_command::kExportTags), nullptr);
    action(signal_list_command::kExportTags)->trigger();
    std::string bytes;
    // Both file calls give a result that is false on success, hence ASSERT_FALSE.
    ASSERT_FALSE(platform::ReadFileBytes(file, bytes, 1 << 20));
    std::string text = platform::Utf16LeBytesToUtf8(bytes);
    const size_t at = text.find("\tVideo Out 01\t");
    ASSERT_NE(at, std::string::npos) << text.substr(0, 400);
    // The length 14 is the 12 characters of "Video Out 01" plus the two tabs. Including the tabs
    // makes the match a whole field and leaves the columns intact, while the new name may be
    // longer. The text is turned back into UTF-16 before writing, the encoding the export used.
    text.replace(at, 14, "\tStudio Monitor\t");
    ASSERT_FALSE(platform::WriteFileAtomic(file, platform::Utf8ToUtf16LeBytes(text, true)));
    action(signal_list_command::kImportTags)->trigger();
    bool renamed = false;
    for (const SSignalListRow& row : signals->Rows().Rows())
        renamed |= signals->Rows().CellText(row, 0) == "Studio Monitor";
    EXPECT_TRUE(renamed);
    menu.reset();  // a child of the list, which the tab switch below replaces
    Snapshot(*signals, "program_signal_list_after_import");

    // The frame's second tab: the pool-managed targets.
    auto* frame = dynamic_cast<CFrame_Family*>(signals->GetParentFrame());
    ASSERT_NE(frame, nullptr);
    // This replaces the frame's view, so the signals pointer must not be used from here on; the
    // new view is fetched from the frame.
    frame->OnTabSelChange(1508, 1);
    editor_test::Drain();
    auto* pooled = dynamic_cast<CView_SignalTargetSourceList*>(frame->GetActiveView());
    ASSERT_NE(pooled, nullptr);
    // Comparing the whole vector also proves that no other signal is listed on this tab.
    ASSERT_EQ(pooled->Rows().Rows(), std::vector<CmSignal*>{pooledTarget});
    EXPECT_EQ(pooled->Table()->model()->index(0, 0).data().toString(), "Pool Out A");
    Snapshot(*pooled, "program_target_source_list");

    struct Window
    {
        uint32_t command;
        const char* viewClass;
        const char* title;
        const char* snapshot;
    };
    // A null title means that the window title is not checked. The class name selects the view,
    // since all four windows are fetched as plain CView.
    const Window windows[] = {{22784, "CView_ViewList", nullptr, "program_view_list"},
                              {23740, "CView_PseudoDeviceList", "Pseudo Devices", "program_pseudo_device_list"},
                              {23853, "CView_MetaTree", "Meta Gadgets", "program_meta_gadgets"},
                              {23851, "CView_ModuleTree", nullptr, "program_modules"}};
    // The casts pick the check that fits the view at hand; the view list matches none of them and
    // is only opened and pictured. The tree checks select their entry, so they come before the
    // snapshot.
    for (const Window& window : windows)
    {
        CView* view = OpenByCommand<CView>(window.command, window.viewClass);
        ASSERT_NE(view, nullptr) << window.viewClass;
        if (window.title)
            EXPECT_EQ(view->GetParentFrame()->windowTitle(), window.title);
        // The row added above is shown.
        if (auto* devices = dynamic_cast<CView_PseudoDeviceList*>(view))
        {
            bool listed = false;
            for (const auto& row : devices->Rows().Rows())
                listed |= row.device == device;
            EXPECT_TRUE(listed) << "the pseudo device is listed";
            EXPECT_GE(devices->Table()->model()->rowCount(), 1);
        }
        if (auto* metas = dynamic_cast<CView_MetaTree*>(view))
            EXPECT_TRUE(metas->SelectMeta(source->GetMeta(false))) << "the meta gadget is listed";
        if (auto* modules = dynamic_cast<CView_ModuleTree*>(view))
            EXPECT_TRUE(modules->SelectModule(module)) << "the module is listed";
        Snapshot(*view, window.snapshot);
    }
    CView_SheetList* sheets = OpenByCommand<CView_SheetList>(23763);
    ASSERT_NE(sheets, nullptr);
    ASSERT_EQ(sheets->Table()->rowCount(), 1);
    EXPECT_EQ(sheets->Table()->item(0, 1)->text(), "Studio Logic");
    Snapshot(*sheets, "program_sheet_list");
    sheets->Table()->selectRow(0);
    CView* editor = sheets->OpenSelected();
    ASSERT_NE(dynamic_cast<CView_SheetEdit*>(editor), nullptr);
    // An item put on the open sheet is drawn.
    editor->GetParentFrame()->resize(760, 320);
    editor_test::Drain();
    // Taken after the resize has settled, because images of different size also compare unequal. A
    // resize between the two pictures would let the test pass with nothing drawn.
    const QImage empty = editor->grab().toImage();
    auto* note = new CSheet_ItemText(&root.GetCommissioner());
    note->SetRect({500, 500, 9000, 1500});
    note->SetText("Camera 1 tally to the vision mixer");
    sheet->GetItems().AddTail(note);
    editor->update();
    editor_test::Drain();
    EXPECT_NE(editor->grab().toImage(), empty) << "the sheet's item is drawn";
    Snapshot(*editor, "program_sheet_edit");
}

TEST_F(EditorListWindowsTest, ListWindowsAssignFamiliesMakeViewsMoveDevicesAndShowParameterPaths)
{
    CMatrix& root = m_Document->GetMatrix();
    auto* cameras = new CmSignal_Family(&root.GetCommissioner(), "Cameras");
    root.GetFamilies().Add(cameras);
    std::vector<CmSignal*> sources;
    // Signals that are both source and target are left out. The order counts: sources[1] is used
    // below as the second camera's input and sources[2] feeds the added device, which is why at
    // least three are required.
    for (CMatrix_Component* element : root.GetSignals())
        if (auto* signal = dynamic_cast<CmSignal*>(element); signal && signal->IsSource() && !signal->IsTarget())
            sources.push_back(signal);
    ASSERT_GE(sources.size(), 3u);

    // The signal list's family submenu gives the selected signal its family.
    CView_SignalList* signals = OpenByCommand<CView_SignalList>(22771);
    ASSERT_NE(signals, nullptr);
    signals->Table()->selectRow(0);
    // Remembered before the menu acts, so the check follows the signal itself even if the list is
    // rebuilt or sorted anew. Table rows and entries of Rows() share the same index here.
    CmSignal* chosen = signals->Rows().Rows()[0].signal;
    {
        std::unique_ptr<QMenu> menu(signals->BuildContextMenu(0));
        QAction* family = nullptr;
        // The submenu is recognised by its German caption, so changing that text breaks this
        // search. A later entry that doesn't match keeps the one already found.
        for (QAction* each : menu->actions())
            if (each->menu() && each->text() == "Signal Familie zuordnen")
                for (QAction* inner : each->menu()->actions())
                    family = inner->text() == "Cameras" ? inner : family;
        ASSERT_NE(family, nullptr);
        family->trigger();
    }
    EXPECT_EQ(chosen->GetFamily(), cameras);

    // "&New View" in the views list makes a view through the view dialog.
    CView* views = OpenByCommand<CView>(22784, "CView_ViewList");
    ASSERT_NE(views, nullptr);
    // Answers the dialog with fixed fields and accepts it. Only an EXPECT stands between setting
    // and clearing this runner, because an ASSERT could return early and leave it installed for
    // the next test; the fixture does not clear this one.
    CDialog_ModifyView::SetRunner([](CDialog_ModifyView& dialog) {
        dialog.SetFields({"Gallery", "Second floor", 4, 2, false});
        return true;
    });
    const int viewCount = root.GetViews().GetCount();
    EXPECT_TRUE(views->GetParentFrame()->OnCommand(view_list_command::kNewView));
    CDialog_ModifyView::SetRunner(nullptr);
    ASSERT_EQ(root.GetViews().GetCount(), viewCount + 1);

    // A device dragged from "Global" onto its group's tab joins the group.
    auto* group = new CMatrix_PseudoDevice_Group(&root.GetCommissioner());
    group->SetName("Studio A");
    root.GetPseudoDeviceGroups().Add(group);
    // A third device beside the example's two cameras.
    auto* device = new CMatrix_PseudoDevice(&root.GetCommissioner());
    device->SetNumber(3);
    device->SetSourceSlot(sources[2], 0);
    root.GetPseudoDevices().AddTail(device);
    auto* devices = OpenByCommand<CView_PseudoDeviceList>(23740);
    ASSERT_NE(devices, nullptr);
    auto* tabs = dynamic_cast<CControl_DropEnabledTabCtrl*>(
        dynamic_cast<CFrame_Family*>(devices->GetParentFrame())->GetTopTabCtrl());
    ASSERT_NE(tabs, nullptr);
    const int groupTab = tabs->count() - 1;
    ASSERT_EQ(tabs->tabText(groupTab), "Studio A");
    // The drop point is computed from the tab's rectangle, so the layout must have settled first.
    devices->GetParentFrame()->resize(760, 320);
    editor_test::Drain();
    // The row is found by the device pointer, so the test does not depend on how the list is
    // sorted. Exactly one selected row is then required, so that the drag carries this device
    // alone.
    for (size_t row = 0; row < devices->Rows().Rows().size(); ++row)
        if (devices->Rows().Rows()[row].device == device)
            devices->Table()->selectRow(static_cast<int>(row));
    ASSERT_EQ(devices->Table()->selectionModel()->selectedRows().size(), 1);
    // Replaces the mouse-driven drag loop with the calls a drop would cause: enter, over, then
    // drop at the middle of the group's tab. The effect from OnDragOver is passed on to the drop
    // and returned if the drop is accepted, otherwise 0. The lambda refers to locals, so the
    // former loop is put back straight after BeginDrag.
    const ComponentDragLoop previous = SetComponentDragLoop([&](QWidget*, uint32_t) {
        const QPoint over = tabs->tabRect(groupTab).center();
        tabs->OnDragEnter(nullptr, {}, over);
        const uint32_t effect = tabs->OnDragOver(nullptr, {}, over);
        return tabs->OnDrop(nullptr, effect, over) ? effect : 0u;
    });
    devices->BeginDrag();
    SetComponentDragLoop(previous);
    EXPECT_EQ(device->GetGroup(), group);
    // The drop also brings the group's tab to the front, so the snapshot shows the device in its
    // new place.
    EXPECT_EQ(tabs->currentIndex(), groupTab);
    Snapshot(*devices, "program_pseudo_device_group_after_drop");

    // A gadget parameter's entry shows its path in the meta window's status bar: the example's
    // second camera (Video In 02) has its "Iris" and "Gain" in the system's own gadget tree.
    auto* tree = OpenByCommand<CView_MetaTree>(23853);
    ASSERT_NE(tree, nullptr);
    ASSERT_TRUE(tree->SelectMeta(sources[1]->GetMeta(false)));
    CView_MetaList* entries = nullptr;
    // Selecting in the tree fills a list view in the same frame. Comparing the parent frames makes
    // sure the list belongs to this tree and not to another window.
    for (CView* view : GetDocumentViews(m_Document.get()))
        if (auto* list = dynamic_cast<CView_MetaList*>(view); list && list->GetParentFrame() == tree->GetParentFrame())
            entries = list;
    ASSERT_NE(entries, nullptr);
    ASSERT_EQ(entries->Rows().Rows().size(), 2u);
    int gain = -1;
    for (size_t row = 0; row < entries->Rows().Rows().size(); ++row)
        if (auto* parameter = dynamic_cast<CGadget_Parameter*>(entries->Rows().Rows()[row]->GetObject());
            parameter && parameter->GetName() == "Gain")
            gain = static_cast<int>(row);
    ASSERT_GE(gain, 0) << "the camera's Gain is listed";
    entries->Table()->selectRow(gain);
    QLabel* pane = dynamic_cast<CFrame_Family*>(tree->GetParentFrame())->GetStatusPane(0);
    ASSERT_NE(pane, nullptr);
    // The bullets are multi-byte in UTF-8, so the expected text is decoded explicitly.
    EXPECT_EQ(pane->text(), QString::fromUtf8("Morvantis \u2022 Cameras \u2022 Camera 2 \u2022 Gain"));
    Snapshot(*tree, "program_meta_gadgets_parameter_path");
}

}  // namespace editor_list_windows_test

namespace editor_list_windows_test {

TEST_F(EditorListWindowsTest, TheGpiAndMonitorWindowsOpenThroughTheirCommandsOnTheExample)
{
    CMatrix& root = m_Document->GetMatrix();
    // Both tuples must deduce to the same type to form one list; the names may differ in length
    // because string literals become plain pointers here.
    for (auto [direction, number, name] : {std::tuple{CGpi::kInput, 1, "Cam 1 tally"}, std::tuple{CGpi::kOutput, 2, "On Air"}})
    {
        auto* gpi = new CGpi(&root.GetCommissioner());
        gpi->SetNumberAndDirection(number, direction);
        gpi->SetName(name);
        root.GetGpis().AddTail(gpi);
    }
    CView_GpiList* list = OpenByCommand<CView_GpiList>(22954, "CView_GpiList");
    ASSERT_NE(list, nullptr);
    auto* frame = dynamic_cast<CFrame_Family*>(list->GetParentFrame());
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(frame->OnCommand(57640));  // F3: the frame's find dialog, then the list's search
    ASSERT_NE(frame->GetFindDialog(), nullptr);
    // Lower case and only part of the name, so a hit on "Cam 1 tally" shows that the search
    // ignores case and accepts partial text.
    frame->GetFindDialog()->SetFindString("cam 1");
    frame->GetFindDialog()->RequestFindNext();
    ASSERT_EQ(list->SelectedGpis().size(), 1u);
    EXPECT_EQ(list->SelectedGpis().front()->GetName(), "Cam 1 tally");
    frame->GetFindDialog()->reject();
    editor_test::Drain();
    Snapshot(*list, "program_gpi_list");

    // Index 1 is the tab with the outputs: its first row is "On Air", although that GPI has number
    // 2.
    list->SelectTab(1);
    list->Table()->selectRow(0);
    list->EditSelected();  // the double-click
    editor_test::Drain();
    CView_GpiEdit* editor = nullptr;
    // The editor was opened from the list and not by a command, so it is looked up among the
    // document's views directly.
    for (CView* view : GetDocumentViews(m_Document.get()))
        if (auto* found = dynamic_cast<CView_GpiEdit*>(view))
            editor = found;
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor->GetGpi(), nullptr);
    EXPECT_EQ(editor->GetGpi()->GetName(), "On Air");
    Snapshot(*editor, "program_gpi_edit");

    CView_GPIs* states = OpenByCommand<CView_GPIs>(23735, "CView_GPIs");
    ASSERT_NE(states, nullptr);
    EXPECT_EQ(states->GetParentFrame()->windowTitle(), "GP-I/O States");
    Snapshot(*states, "program_gpi_states");

    // The example's wall "Gallery" and its four displays are rows of the two lists.
    const auto rowWith = table_test::RowWithText;
    CView_MonitorObjectList* walls = OpenByCommand<CView_MonitorObjectList>(22905, "CView_MonitorWallList");
    ASSERT_NE(walls, nullptr);
    const int gallery = rowWith(*walls->Table(), example_studio::kMonitorWallName);
    // Only an EXPECT, so the display list is still checked when the wall is missing; the ASSERT
    // before the row is selected stops a negative index.
    EXPECT_GE(gallery, 0) << "the example's wall is listed";
    Snapshot(*walls, "program_monitor_walls");
    CView_MonitorObjectList* displays = OpenByCommand<CView_MonitorObjectList>(23509, "CView_MonitorDisplayList");
    ASSERT_NE(displays, nullptr);
    EXPECT_EQ(displays->GetParentFrame()->windowTitle(), "Monitor Displays");
    // Display names count from 1, so the loop includes the upper bound: four monitors give
    // "Gallery 1" to "Gallery 4".
    for (int i = 1; i <= example_studio::kMonitorWallMonitors; ++i)
        EXPECT_GE(rowWith(*displays->Table(), QString("Gallery %1").arg(i)), 0) << i;
    Snapshot(*displays, "program_monitor_displays");

    // The wall opened from its row: the editor shows the example's monitors and displays.
    ASSERT_GE(gallery, 0);
    walls->Table()->selectRow(gallery);
    walls->OpenSelected();
    editor_test::Drain();
    CView_MonitorWallEdit* wallEditor = nullptr;
    for (CView* view : GetDocumentViews(m_Document.get()))
        if (auto* found = dynamic_cast<CView_MonitorWallEdit*>(view))
            wallEditor = found;
    ASSERT_NE(wallEditor, nullptr);
    ASSERT_NE(wallEditor->GetWall(), nullptr);
    EXPECT_EQ(wallEditor->GetWall()->GetName(), example_studio::kMonitorWallName);
    // Each monitor brings two items, itself and its display, so four monitors make eight.
    EXPECT_EQ(wallEditor->GetWall()->GetItems().GetSize(), 2 * example_studio::kMonitorWallMonitors);
    Snapshot(*wallEditor, "program_monitor_wall_edit");
}

}  // namespace editor_list_windows_test

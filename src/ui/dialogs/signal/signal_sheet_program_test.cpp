// The signal sheet in the running program: the start-up with the Qt editor on the example studio,
// the edit menu's "Neu anlegen: Signalpfad" (command 22773) running the wizard, the new signals
// saved with the configuration, and after a restart an outside SW-P-08 controller (the npm
// probel-swp-08 package) switching one of them on the simulated router.

#include "ui/dialogs/signal/signal_sheet.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWizard>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app_test_support.h"
#include "app/editor/editor_commands.h"
#include "app/editor/editor_shell.h"
#include "app/editor/main_frame.h"
#include "app/editor/editor_program_test_support.h"
#include "app/editor/editor_test_support.h"
#include "app/example_studio.h"
#include "app/startup.h"
#include "comm/configured_connections.h"
#include "core/test_support.h"
#include "document/document_test_support.h"
#include "document/matrix_document.h"
#include "drivers/routers/xswitch_dummy.h"
#include "model/family.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/pool_tags.h"
#include "model/view_information.h"
#include "ui/dialogs/objects/families_dialogs.h"
#include "ui/dialogs/objects/select_signals.h"
#include "ui/views/signal_list_view.h"
#include "ui/dialogs/signal/signal_sheet_test_support.h"

namespace signal_sheet_program_test {

using editor_test::PumpUntil;

/// The example studio in a data root of its own; the program's start-up on it, with the Qt
/// editor (Qt draws offscreen) or headless.
class SignalSheetProgramTest : public ::testing::Test
{
protected:
    SignalSheetProgramTest() { m_Options = app_test::FreePortExampleOptions(); }
    // Stops the program even when a failed ASSERT left the test early, and does so before the
    // members, the data root among them, are destroyed.
    ~SignalSheetProgramTest() override { Stop(); }

    // Reports problems with ADD_FAILURE and a result, because gtest's ASSERT macros work only in
    // functions returning void. Callers wrap the call in ASSERT_TRUE to end the test.
    bool Start(bool editor)
    {
        m_Shell = editor_test::MakeProgramShell(editor, &m_Status);
        const bool started = m_Shell->InitInstance();
        // A successful InitInstance is not enough: the tests also need a document, a loaded
        // configuration and, if asked for, the editor.
        if (!started || !m_Shell->Document() || !m_Shell->GetConfigurationLoadedMs() || (editor && !m_Shell->Editor()))
        {
            ADD_FAILURE() << "start-up " << started << ", document " << (m_Shell->Document() != nullptr) << ":\n"
                          << m_Status;
            return false;
        }
        return true;
    }
    /// The example written and the program started on it with the editor; questions are
    /// recorded and answered Yes (Yes/No) or with their default.
    bool StartOnTheExample()
    {
        std::string error;
        // The example has to be in the data root before Start, since the program loads its
        // configuration from there.
        if (!example_studio::BuildExampleStudio(m_Home.DataRoot(), m_Options, m_Example, error))
        {
            ADD_FAILURE() << error;
            return false;
        }
        if (!Start(true))
            return false;
        // Replaces the real message boxes, which would wait for a user. It is installed after
        // start-up, so m_Asked holds the questions asked from here on, and it belongs to this
        // editor: a restarted program does not have it.
        Editor().Ui().SetBoxRunner([this](const SUserMessage& message, QMessageBox&) {
            m_Asked.push_back(message.text);
            return message.buttons == EMessageButtons::YesNo ? EMessageAnswer::Yes : message.defaultAnswer;
        });
        return true;
    }
    // Gives the exit code, which the tests compare with kExitClean. They also call it in the
    // middle of a test to end one run before the next.
    int Stop() { return editor_test::StopProgram(m_Shell); }
    // The cast needs a program started with the editor; after Start(false) this must not be
    // called.
    CEditorShell& Editor() { return static_cast<CEditorShell&>(*m_Shell->Editor()); }
    CMatrix_Document& Document() { return *m_Shell->Document(); }
    CMatrix& Root() { return Document().GetMatrix(); }
    // Searches the current document on each call, so it gives the right object after a restart
    // too.
    CmSignal* Named(const std::string& name) { return document_test::SignalNamed(Root(), name); }
    // Returns the first layer of that name, passing over empty slots, or null when there is none.
    CmLayer* Layer(const std::string& name)
    {
        for (int j = 0; j < Root().GetLayerCount(); ++j)
            if (auto* layer = static_cast<CmLayer*>(Root().GetLayerAt(j)); layer && layer->GetName() == name)
                return layer;
        return nullptr;
    }

    // Declared before m_Shell and so destroyed after it: the data root outlives the program using
    // it.
    editor_test::ScopedProgramHome m_Home;
    // The same options build the example and later give the controller its port, so both sides
    // meet on one number.
    example_studio::SOptions m_Options;
    example_studio::SResult m_Example;
    std::unique_ptr<CApplicationShell> m_Shell;
    // Handed to the shell by address; its text is printed when the start-up fails.
    std::string m_Status;
    // The texts of the messages shown since the box runner was installed, in order.
    std::vector<std::string> m_Asked;
};

TEST_F(SignalSheetProgramTest, TheWizardsStudioLinesSurviveARestartAndAnSwp08ControllerSwitchesThem)
{
    // Model indices below count from 0, while signal names and the controller count from 1: output
    // 7 is target 6 and source 3 is source 2.
    ASSERT_TRUE(StartOnTheExample());
    CmLayer* video = Layer(example_studio::kVideoLayerName);
    CmLayer* swp08 = Layer(example_studio::kSwp08LayerName);
    ASSERT_TRUE(video && swp08);
    // Video outputs 6 to 8 make room for the studio lines (the signal list's delete).
    for (const char* name : {"Video Out 06", "Video Out 07", "Video Out 08"})
    {
        CmSignal* out = Named(name);
        ASSERT_NE(out, nullptr) << name;
        // Frees outputs 6 to 8, which are the layer indices 5 to 7 expected for the new signals
        // below.
        Document().DeleteSignal(out, false, false, nullptr);
    }

    // Counted after the deletions, so the difference seen later comes from the wizard alone.
    const int before = Root().GetSignals().GetCount();
    const int videoRow = video->GetIndex();
    // Prepared before the menu entry is triggered: the wizard is modal, so trigger() comes back
    // after it has closed, and the sheet has to be operated from this callback meanwhile.
    signal_sheet_test::WhenOpen([videoRow](CPropertySheet_Signal& sheet) {
        using signal_sheet_test::Child;
        EXPECT_TRUE(sheet.IsWizard());
        // The range in braces stands for three signals, Studio1, Studio2 and Studio3.
        Child<QLineEdit>(sheet, "Description")->setText("Studio{1-3}");
        // Output 6 is the place of the first signal; the other two follow on outputs 7 and 8.
        signal_sheet_test::PickTarget(sheet, videoRow, "6");
        sheet.ShowPage("36x24 Images");
        // Both image pages come from the same factory, so the caption is given to say on which of
        // them the box is looked up.
        Child<QCheckBox>(sheet, "InputsShow", "36x24 Images")->setChecked(true);
        signal_sheet_test::SnapshotPages(sheet, "program_signal_wizard");
        // Goes back to this page in case taking the snapshots left the wizard on another step, so
        // that Finish is judged and pressed here.
        sheet.ShowPage("36x24 Images");
        auto* wizard = dynamic_cast<QWizard*>(&sheet.Dialog());
        ASSERT_NE(wizard, nullptr);
        EXPECT_TRUE(wizard->button(QWizard::FinishButton)->isEnabled());
        wizard->button(QWizard::FinishButton)->click();
    });
    // The edit menu's entry, through the main frame's command route.
    QAction* entry = nullptr;
    // The entry is found by its command number, and its visible text is checked separately, so a
    // changed text fails with a clear message instead of a missing entry.
    for (QAction* popup : Editor().MainFrame()->menuBar()->actions())
        if (QMenu* menu = popup->menu())
            for (QAction* action : menu->actions())
                if (action->data().toUInt() == editor_command::kNewSignals)
                    entry = action;
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text().toStdString(), "Neu anlegen: &Signalpfad");
    // A disabled action ignores trigger(), in which case the wizard would not open at all.
    ASSERT_TRUE(entry->isEnabled());
    entry->trigger();
    ASSERT_EQ(Root().GetSignals().GetCount(), before + 3);
    // For k = 1 this expects Studio2 at layer index 6, which is output 7, with a picture showing
    // the number 2.
    for (int k = 0; k < 3; ++k)
    {
        CmSignal* studio = Named("Studio" + std::to_string(k + 1));
        ASSERT_NE(studio, nullptr) << k;
        EXPECT_EQ(studio->GetLayer(), video);
        EXPECT_EQ(studio->GetLayerIndex(), 5 + k);
        EXPECT_TRUE(signal_sheet_test::IsNumberPicture(Root(), studio->GetUserTargetPicture(0), std::to_string(k + 1)))
            << k;
    }
    EXPECT_TRUE(Document().IsModified());

    // Studio2 on output 7 of the SW-P-08 layer (what a drop on that layer's target header does),
    // then the configuration saved where it was loaded from.
    auto* swp08View = dynamic_cast<CMatrix_ViewInformation*>(swp08->BuildViewInformation());
    ASSERT_NE(swp08View, nullptr);
    // Index 6 is output 7, the same number Studio2 has on the video layer, so one signal now sits
    // at that place on both layers.
    ASSERT_TRUE(swp08View->SetTarget(6, Named("Studio2")));
    ASSERT_TRUE(Document().OnSaveDocument(Document().GetPathName()));
    // Saving clears the modified state, which leaves nothing to ask about when the program stops.
    EXPECT_FALSE(Document().IsModified());
    ASSERT_EQ(Stop(), kExitClean);
    // The message after the macro is evaluated just on failure, so front() is not called on an
    // empty list.
    EXPECT_TRUE(m_Asked.empty()) << m_Asked.front();

    // The restarted program: the studio lines as saved, the SW-P-08 layer's output 7 on Studio2.
    ASSERT_TRUE(Start(false));
    // Looked up anew, because the pointers from before belong to the program that has been
    // stopped.
    video = Layer(example_studio::kVideoLayerName);
    swp08 = Layer(example_studio::kSwp08LayerName);
    CmSignal* studio2 = Named("Studio2");
    ASSERT_TRUE(video && swp08 && studio2);
    EXPECT_EQ(video->GetTarget(6), studio2);
    EXPECT_EQ(swp08->GetTarget(6), studio2);
    EXPECT_TRUE(signal_sheet_test::IsNumberPicture(Root(), studio2->GetUserTargetPicture(0), "2"));
    CSerial_XSwitch_Dummy* router = nullptr;
    // The connection comes up some time after the start, so the condition is tried repeatedly
    // while events are processed. Each pass finds the router again and sets it to null if it is
    // missing; it counts as ready once its layer 0 is Video and it is online.
    ASSERT_TRUE(PumpUntil([&] {
        std::shared_ptr<CConnection> connection = CConnection::FindConnection(example_studio::DummyConnectionName());
        router = connection ? dynamic_cast<CSerial_XSwitch_Dummy*>(connection->GetItem()) : nullptr;
        return router && router->GetLayer(0) == video && router->IsItemOnline();
    })) << "the simulated router did not come up on Video";

    // Destination 7 <- source 3 (1-based, as the package counts): Studio2 <- Video In 03.
    int status = 0;
    // The controller is a separate process that reaches the program through its SW-P-08 port, so
    // the request takes the same way as one from outside equipment.
    const std::string output = test_support::RunProgram(
        {"/bin/bash", test_support::SourceDir() + "/tests/interop/run-node.sh", "swp08_client.js",
         std::to_string(m_Options.swp08Port), "connect", "7", "3"},
        status);
    // The status is in the form of wait(), so a normal exit is checked before the exit code is
    // read; a client ended by a signal counts as failed.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    // The last two numbers are destination and source counted from 0: 7 becomes 6 and 3 becomes 2.
    EXPECT_NE(output.find("\"connected\":[4,0,0,6,2]"), std::string::npos) << output;
    // Looks at what was requested from the router, before the model is checked for the result.
    EXPECT_EQ(router->GetTargetEntry(0, 6)->GetRequestedSource(), 2);
    // The signal's source follows with a delay, so this waits for it. Source index 2 is the third
    // video input.
    EXPECT_TRUE(PumpUntil([&] { return studio2->GetSource() == video->GetSource(2); })) << "Studio2 not switched";
    EXPECT_EQ(Stop(), kExitClean);
}

// The running program's properties sheet, opened as a signal's properties: text typed on the
// 36x24 page makes the signal's output picture, Clear and OK remove it again, Cancel keeps what
// was changed on the pages out; the signal list's "Tags bearbeiten" on three selected signals
// gives them exactly the checked tag.
TEST_F(SignalSheetProgramTest, PropertiesAndTheSignalListsTagEditorEditTheLoadedSignals)
{
    // The steps build on one another: the picture made in the first sheet has to survive the
    // cancelled one and is removed by a later one.
    ASSERT_TRUE(StartOnTheExample());
    using signal_sheet_test::Child;
    using signal_sheet_test::Press;
    CmSignal* in = Named("Video In 01");
    ASSERT_NE(in, nullptr);
    // Makes sure there is no picture yet, so that the one found later must come from the sheet.
    ASSERT_EQ(in->GetUserSourcePicture(0), nullptr);

    signal_sheet_test::WhenOpen([](CPropertySheet_Signal& sheet) {
        EXPECT_FALSE(sheet.IsWizard());
        sheet.ShowPage("36x24 Images");
        if (auto* line = Child<QLineEdit>(sheet, "OutputsLine1", "36x24 Images"))
            QTest::keyClicks(line, "CAM");
        signal_sheet_test::SnapshotPages(sheet, "program_signal_properties");
        Press(sheet, "OK");
    });
    // Returns after the sheet has closed, true for OK and false for Cancel, so the signal can be
    // checked at once.
    ASSERT_TRUE(in->ShowProperties());
    ASSERT_NE(in->GetUserSourcePicture(0), nullptr) << "the typed text made the picture";

    signal_sheet_test::WhenOpen([](CPropertySheet_Signal& sheet) {
        sheet.ShowPage("Information");
        Child<QLineEdit>(sheet, "Location")->setText("Rack 9");
        Press(sheet, "Cancel");
    });
    EXPECT_FALSE(in->ShowProperties());
    // The typed location reached the model at most, and the model was dropped with the cancelled
    // sheet.
    EXPECT_EQ(in->GetLocation(), "");
    EXPECT_NE(in->GetUserSourcePicture(0), nullptr);

    // The Information page's "Modify": the families list, whose chosen family becomes the signal's.
    auto* cameras = new CmSignal_Family(&Root().GetCommissioner());
    cameras->SetName("Cameras");
    cameras->SetShort("CAM");
    // Added before the sheet opens, so that the families list has it to offer.
    Root().GetFamilies().Add(cameras);
    signal_sheet_test::WhenOpen([cameras](CPropertySheet_Signal& sheet) {
        sheet.ShowPage("Information");
        // The press opens a second modal dialog on top of the sheet, so its answer is passed along
        // with the press.
        signal_sheet_test::PressAndAnswer<CDialog_ModifyFamilies>(
            sheet, "ModifyFamilies", "Information", [cameras](CDialog_ModifyFamilies& families) {
                for (int row = 0; row < families.List()->topLevelItemCount(); ++row)
                    if (families.List()->topLevelItem(row)->text(0) == "Cameras")
                        families.SelectRow(row);
                EXPECT_EQ(families.Selected(), cameras);
                snapshot_test::Save(families, "program_signal_families_from_sheet");
                // The dialog is closed with reject, yet the sheet takes over the selected family,
                // as the combo box shows next.
                families.reject();
            });
        EXPECT_EQ(Child<QComboBox>(sheet, "Family")->currentText(), "Cameras");
        Press(sheet, "OK");
    });
    ASSERT_TRUE(in->ShowProperties());
    EXPECT_EQ(in->GetFamily(), cameras);

    signal_sheet_test::WhenOpen([](CPropertySheet_Signal& sheet) {
        sheet.ShowPage("36x24 Images");
        // Both the text and the picture are emptied, so that a blank picture is what OK stores.
        Child<QLineEdit>(sheet, "OutputsLine1", "36x24 Images")->clear();
        Press(sheet, "OutputsClear", "36x24 Images");
        Press(sheet, "OK");
    });
    ASSERT_TRUE(in->ShowProperties());
    EXPECT_EQ(in->GetUserSourcePicture(0), nullptr) << "a blank picture removes the stored one";

    // Sync: "Add" offers the configuration's targets in the signal selection dialog; the link is
    // made at once and stays after Cancel.
    CmSignal* followed = Named("Video Out 01");
    ASSERT_NE(followed, nullptr);
    CmSignal* out2 = Named("Video Out 02");
    signal_sheet_test::WhenOpen([](CPropertySheet_Signal& sheet) {
        sheet.ShowPage("Sync");
        // Queued before the button is pressed: the press opens a modal chooser and does not return
        // until that closes, so the timer has to fire inside the chooser's event loop.
        QTimer::singleShot(0, [] {
            auto* chooser = dynamic_cast<CDialog_SelectSignals*>(QApplication::activeModalWidget());
            ASSERT_NE(chooser, nullptr) << "no signal selection dialog";
            // The button may be missing or hidden; both count as not offered.
            EXPECT_EQ(chooser->NoSignalButton() ? chooser->NoSignalButton()->isVisible() : false, false);
            QTreeWidget* rows = chooser->List();
            for (int i = 0; i < rows->topLevelItemCount(); ++i)
            {
                EXPECT_NE(rows->topLevelItem(i)->text(0), "Video Out 02") << "the edited signal is not offered";
                EXPECT_NE(rows->topLevelItem(i)->text(0), "Video In 01") << "sources are not offered";
                if (rows->topLevelItem(i)->text(0) == "Video Out 01")
                    rows->topLevelItem(i)->setSelected(true);
            }
            snapshot_test::Save(*chooser, "program_signal_sync_chooser");
            chooser->SelectButton()->click();
        });
        Press(sheet, "FollowsAdd");
        // Reached once the chooser has closed, with the picked target already in the list.
        EXPECT_EQ(Child<QListWidget>(sheet, "Follows")->count(), 1);
        Press(sheet, "Cancel");
    });
    EXPECT_FALSE(out2->ShowProperties());
    // The link is there although the sheet was cancelled, and it is recorded on both signals.
    // IndexOf gives 0 or more for an entry that is contained.
    EXPECT_GE(out2->GetFollows().IndexOf(followed), 0);
    EXPECT_GE(followed->GetFollowedBy().IndexOf(out2), 0);

    // The signal list (its window command), three signals selected, its context command.
    CMatrix_PoolTagGroup* group = Root().GetOrCreateTagGroup("Formats", true);
    CMatrix_PoolTagGroupEntry* hd = Root().GetOrCreateTag(group, "HD", true);
    CMatrix_PoolTagGroupEntry* uhd = Root().GetOrCreateTag(group, "UHD", true);
    const std::vector<CmSignal*> chosen = {Named("Video In 01"), Named("Video In 02"), Named("Video In 03")};
    // Gives the first signal a different tag from the start, so the final check also shows that an
    // earlier tag is replaced and not kept beside the new one.
    chosen[0]->GetTagEntries().Add(hd);
    ASSERT_TRUE(Editor().MainFrame()->OnCmdMsg(22771));
    CView_SignalList* list = nullptr;
    // Waits until the view exists and has rows, because the selection below would find nothing in
    // an empty table.
    ASSERT_TRUE(PumpUntil([&] {
        for (CView* view : GetDocumentViews(&Document()))
            if (view->IsKindOf("CView_SignalList"))
                list = dynamic_cast<CView_SignalList*>(view);
        return list && list->Table()->model()->rowCount() > 0;
    })) << "the signal list did not open";
    QTableView* table = list->Table();
    table->clearSelection();
    // In this mode each selectRow adds its row. In the extended mode every call would replace the
    // selection before it, leaving one row.
    table->setSelectionMode(QAbstractItemView::MultiSelection);
    for (int row = 0; row < table->model()->rowCount(); ++row)
        for (int column = 0; column < table->model()->columnCount(); ++column)
        {
            const std::string text = table->model()->index(row, column).data().toString().toStdString();
            if (text == "Video In 01" || text == "Video In 02" || text == "Video In 03")
                table->selectRow(row);
        }
    // Reduced to distinct signals, so the count of three holds even if a signal appears in more
    // than one row.
    ASSERT_EQ(CSignalListRows::DistinctSignals(list->GetSelectedEntries()).size(), 3u);
    // A double click (and "Signalpfad Bearbeiten") opens the sheet of the first selected signal.
    const CmSignal* first = CSignalListRows::DistinctSignals(list->GetSelectedEntries()).front();
    // Stays null if no sheet opens, which makes the comparison below fail.
    const CmSignal* edited = nullptr;
    signal_sheet_test::WhenOpen([&](CPropertySheet_Signal& sheet) {
        edited = sheet.Signal();
        Press(sheet, "Cancel");
    });
    // The signal is emitted directly instead of sending mouse events. The current index is that of
    // the last row selected, yet the sheet is expected for the first selected signal.
    Q_EMIT table->doubleClicked(table->currentIndex());
    EXPECT_EQ(edited, first);
    // The tag editor does not register as the open signal sheet, so it is picked up as the active
    // modal widget and recognised by its object name. The timer fires in its event loop, as with
    // the chooser above.
    QTimer::singleShot(0, [uhd] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog && dialog->objectName() == "SignalTagEditor");
        auto* tree = dialog->findChild<QTreeWidget*>("AcceptedTags");
        ASSERT_NE(tree, nullptr);
        // The tree has two levels, groups and below them their tags, and the tag is found by its
        // display name in the first column.
        for (int g = 0; g < tree->topLevelItemCount(); ++g)
            for (int i = 0; i < tree->topLevelItem(g)->childCount(); ++i)
                if (QTreeWidgetItem* tag = tree->topLevelItem(g)->child(i); tag->text(0) == QString::fromStdString(uhd->GetDisplayName()))
                    tag->setCheckState(0, Qt::Checked);
        snapshot_test::Save(*dialog, "program_signal_tag_editor");
        dialog->findChild<QPushButton*>("OK")->click();
    });
    SCommandState state;
    // The state is asked before the command is run, as a menu does, so a command that is not
    // enabled for this selection fails here.
    ASSERT_TRUE(list->OnUpdateCommand(signal_list_command::kEditTags, state));
    ASSERT_TRUE(state.enabled);
    ASSERT_TRUE(list->OnCommand(signal_list_command::kEditTags));
    // The one entry is the warning of RunSignalTagEditor, answered Yes by the box runner; the
    // steps before it must not have asked anything.
    EXPECT_EQ(m_Asked.size(), 1u) << "the warning before the tags are set";
    for (CmSignal* signal : chosen)
    {
        // Exactly one tag is expected on each signal, so Video In 01 must have lost HD.
        ASSERT_EQ(signal->GetTagEntries().GetSize(), 1) << signal->GetName();
        EXPECT_EQ(signal->GetTagEntries().GetAt(0), uhd) << signal->GetName();
    }
    EXPECT_EQ(Stop(), kExitClean);
}

}  // namespace signal_sheet_program_test

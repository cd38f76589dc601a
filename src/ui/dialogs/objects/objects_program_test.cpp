// The object dialogs in the running program: the real start-up with the Qt editor on the example
// studio, each dialog opened through its command, and what it changes in the running
// configuration.

#include "app/startup.h"

#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTabBar>
#include <QTreeWidget>
#include <QListWidget>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/editor/editor_commands.h"
#include "app/editor/editor_shell.h"
#include "app/editor/editor_program_test_support.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/main_frame.h"
#include "app/example_studio.h"
#include "app/user_interface.h"
#include "comm/configured_connections.h"
#include "drivers/routers/xswitch_dummy.h"
#include "core/read_write_lock.h"
#include "engine/request_queue.h"
#include "document/matrix_document.h"
#include "model/family.h"
#include "model/matrix.h"
#include "model/pool_information.h"
#include "model/signal_pool.h"
#include "model/signal.h"
#include "model/pool_tags.h"
#include "model/security_tag.h"
#include "panels/model/panel.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/controls/picker_rules.h"
#include "ui/controls/picture_buttons.h"
#include "ui/dialogs/objects/families_dialogs.h"
#include "ui/dialogs/objects/find_group_rack_dialogs.h"
#include "ui/dialogs/objects/layer_dialogs.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/dialogs/objects/pool_order_page.h"
#include "ui/dialogs/objects/signal_pool_dialogs.h"
#include "ui/dialogs/objects/matrix_sheet.h"
#include "ui/dialogs/objects/rfid_tags_dialogs.h"
#include "ui/dialogs/objects/tag_groups_page.h"
#include "ui/dialogs/objects/text_dialogs.h"
#include "ui/views/signal_list_view.h"
#include "ui/views/target_source_list_rows.h"
#include "ui/views/target_source_list_view.h"
#include "ui/views/sheet_list_view.h"
#include "ui/views/view_list_view.h"
#include "model/sheet.h"
#include "ui/views/view_matrix.h"
#include "ui/views/view_matrix_header.h"
#include "app/editor/frame_family.h"
#include "model/pseudo_device.h"
#include "model/monitor_wall.h"
#include "model/view_information.h"
#include "model/matrix_basics.h"
#include <QCheckBox>
#include <QHeaderView>
#include <QTableView>
#include <QSpinBox>
#include <QTest>

namespace objects_program_test {

// Starts the whole program for each test and shuts it down afterwards. Dialogs are not answered by
// a person: the function given to SetSheetDialogRunner receives each opened dialog, works its
// controls and returns the result code. A runner has to be installed before the command or click
// that opens the dialog.
class ObjectsProgramTest : public ::testing::Test
{
protected:
    // A fatal failure inside the helper would by itself only leave the helper. The macro makes
    // SetUp return too, and the test framework then skips the test body but still runs TearDown.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(editor_test::StartOnTheExample(m_Home, m_Shell));
    }
    void TearDown() override
    {
        // The runners capture locals of the test body by reference, and those locals are gone by
        // now. Clearing the runner first keeps a dialog that opens during the exit from calling
        // into them.
        SetSheetDialogRunner(nullptr);
        // The shell may be missing when start-up failed, because TearDown also runs after a failed
        // SetUp.
        if (m_Shell)
        {
            EXPECT_EQ(m_Shell->ExitInstance(), kExitClean);
        }
        // Lets events still pending after the exit run while the shell object and its home exist;
        // both are destroyed with the fixture, after this function.
        editor_test::Drain();
    }
    // Usable only once SetUp has succeeded, as it dereferences the shell's editor. The cast is to
    // a reference, so an editor of another type throws std::bad_cast instead of giving null.
    CEditorShell& Editor() { return dynamic_cast<CEditorShell&>(*m_Shell->Editor()); }
    /// Chooses the main frame's menu entry of the command, as a user does; false when there is
    /// none or it is disabled.
    static bool ChooseMenuEntry(uint32_t command)
    {
        // The main frame may not be on screen yet, so events are pumped in slices of at most 5 ms
        // until it is visible or 20 seconds have passed. Running out of time is not reported here:
        // the search for the entry goes on regardless, and a missing entry makes the function
        // return false.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!(GetMainFrame() && GetMainFrame()->isVisible()) && std::chrono::steady_clock::now() < limit)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Triggering a disabled action does nothing in Qt, so the state is checked first.
        // Otherwise a disabled entry would look like a command that ran without effect.
        QAction* action = editor_test::FindMenuEntry(command);
        if (!action || !action->isEnabled())
            return false;
        action->trigger();
        editor_test::Drain();
        return true;
    }
    CMatrix& Root() { return m_Shell->Document()->GetMatrix(); }
    /// The first view of that class the running document shows.
    template <class T>
    T* FindView(const char* viewClass)
    {
        // Both tests are needed: the cast gives the caller a typed pointer, while the class name
        // tells apart views that share T. A caller can thus pass plain CView and choose by name
        // alone, as the views list test does. The result is null when no view matches.
        for (CView* view : GetDocumentViews(m_Shell->Document()))
            if (auto* typed = dynamic_cast<T*>(view); typed && view->IsKindOf(viewClass))
                return typed;
        return nullptr;
    }
    /// Runs `use` on the settings sheet the command opens, then cancels it.
    void OnSettingsSheet(const std::function<void(CPropertySheet_Matrix&)>& use)
    {
        // The timer has to be queued before the command, because the command returns only after
        // the modal sheet has closed. The zero timeout fires in the sheet's own event loop, when
        // SettingsSheet() already points to it. The flag proves that the callback got that far;
        // without it a sheet that never opened would pass unnoticed.
        bool reached = false;
        QTimer::singleShot(0, [&] {
            auto* sheet = dynamic_cast<CPropertySheet_Matrix*>(Editor().SettingsSheet());
            ASSERT_NE(sheet, nullptr);
            reached = true;
            // A failed ASSERT inside the callback returns from the callback only, so the reject
            // below still runs and the sheet's event loop ends instead of hanging the test.
            use(*sheet);
            sheet->reject();
        });
        EXPECT_TRUE(Editor().OnCommand(editor_command::kDocumentProperties));
        EXPECT_TRUE(reached);
    }

    // Members are destroyed in reverse order, so the shell goes before the home it was started in.
    // Swapping the two declarations would remove the home while the shell still exists.
    editor_test::ScopedProgramHome m_Home;
    std::unique_ptr<CApplicationShell> m_Shell;
};

TEST_F(ObjectsProgramTest, TheTagsPageOfTheSettingsSheetAddsATagToTheRunningConfigurationAndThePoolingPageShows)
{
    // The count is taken relative to what the example already holds, so the check below stays
    // valid when the example gains groups.
    const int groupsBefore = Root().GetPoolTagGroupList().GetCount();
    OnSettingsSheet([&](CPropertySheet_Matrix& sheet) {
        auto* page = dynamic_cast<CPropertyPage_PoolTags*>(sheet.ShowPage(EMatrixPage::TagGroups));
        ASSERT_NE(page, nullptr);
        // The order matters: the group comes first and the tag then has to land in it, which the
        // FindTag call on that group checks later. The first letter picks the button: 'O' of
        // "Outside Broadcast" clicks the group button, 'T' of "Truck 2" the tag button.
        for (const char* name : {"Outside Broadcast", "Truck 2"})
        {
            // A new runner is set for each round because each prompt gets its own text. The click
            // opens the prompt and returns after it is answered, so the runner must be in place
            // before the click.
            SetSheetDialogRunner([name](QDialog& dialog) {
                dynamic_cast<CDialog_EditString&>(dialog).Edit()->setText(name);
                return static_cast<int>(QDialog::Accepted);
            });
            (name[0] == 'O' ? page->AddGroupButton() : page->AddTagButton())->click();
        }
        snapshot_test::Save(sheet, "program_settings_tags_page");
        ASSERT_NE(sheet.ShowPage(EMatrixPage::PoolOrder), nullptr);
        snapshot_test::Save(sheet, "program_settings_pooling_page");
    });
    CMatrix_PoolTagGroup* group = Root().GetOrCreateTagGroup("Outside Broadcast", false);
    ASSERT_NE(group, nullptr) << "in the running configuration, Cancel undoes nothing";
    EXPECT_EQ(Root().GetPoolTagGroupList().GetCount(), groupsBefore + 1);
    CMatrix_PoolTagGroupEntry* tag = group->FindTag("Truck 2");
    ASSERT_NE(tag, nullptr);
    // The tag's bit, converted to its number, is the index into the by-bit table. Finding the same
    // pointer there shows that the list of groups and the table agree.
    EXPECT_EQ(Root().GetTagsByBit().GetAt(PoolTagBitNumber(tag->GetTagBit())), tag) << "the tables were rebuilt";
    EXPECT_TRUE(m_Shell->Document()->IsModified());
}

// The settings sheet's "Pooling" page on the example shows the UHD layer's pool order with its
// up-converter pool, offers the pool, and its "Manage Pools" lists the pool as a row.
TEST_F(ObjectsProgramTest, ThePoolingPageAndThePoolManagerShowTheExamplesUpConverterPool)
{
    // Guards the GetHead call below, which needs a list that is not empty. The single pool also
    // explains the counts of one used for the available pools and for the manager's rows.
    ASSERT_EQ(Root().GetSignalPools().GetCount(), 1);
    CMatrix_SignalPool* pool = Root().GetSignalPools().GetHead();
    ASSERT_EQ(pool->GetName(), example_studio::kUpConverterPoolName);
    // Counts how often the manager opened. The checks inside the runner would be skipped silently
    // if it never did, and the comparison with 1 at the end also catches a second opening.
    int managed = 0;
    OnSettingsSheet([&](CPropertySheet_Matrix& sheet) {
        auto* page = dynamic_cast<CPropertyPage_PoolInformation*>(sheet.ShowPage(EMatrixPage::PoolOrder));
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(page->Tabs()->count(), 1);
        EXPECT_EQ(page->Tabs()->tabText(0).toStdString(), example_studio::kUhdPoolOrderName);
        ASSERT_NE(page->Current(), nullptr);
        EXPECT_EQ(page->Current()->GetName(), example_studio::kUhdPoolOrderName);
        // The order may hold other entries besides the pool, so the texts are collected and
        // searched rather than compared as a whole. Collecting them also lets the failure message
        // print what was there.
        std::vector<std::string> rows;
        for (int i = 0; i < page->OrderList()->topLevelItemCount(); ++i)
            rows.push_back(page->OrderList()->topLevelItem(i)->text(0).toStdString());
        EXPECT_NE(std::find(rows.begin(), rows.end(), example_studio::kUpConverterPoolName), rows.end())
            << "the order holds the pool: " << ::testing::PrintToString(rows);
        ASSERT_EQ(page->AvailablePools()->count(), 1);
        EXPECT_EQ(page->AvailablePools()->item(0)->text().toStdString(), example_studio::kUpConverterPoolName);
        // Has to come before the click on "Manage Pools": the row chosen here is the pool that the
        // manager is expected to have preselected.
        page->AvailablePools()->setCurrentRow(0);
        sheet.resize(640, 420);
        snapshot_test::Save(sheet, "program_settings_pooling_page_example");

        SetSheetDialogRunner([&](QDialog& dialog) {
            auto* manager = dynamic_cast<CDialog_ManageSignalPool*>(&dialog);
            // Any other dialog is answered with Rejected, so it closes at once; the counter then
            // stays at 0 and the test fails on that.
            if (!manager)
                return int(QDialog::Rejected);
            ++managed;
            EXPECT_EQ(manager->m_Selected, pool) << "the chosen pool preselected";
            EXPECT_EQ(manager->List()->headerItem()->text(0), "Signal Pool");
            EXPECT_EQ(manager->List()->topLevelItemCount(), 1);
            if (QTreeWidgetItem* row = manager->List()->topLevelItem(0))
                EXPECT_EQ(row->text(0).toStdString(), example_studio::kUpConverterPoolName);
            EXPECT_TRUE(manager->ModifyButton()->isEnabled());
            manager->show();
            snapshot_test::Save(*manager, "program_signal_pools");
            return int(QDialog::Accepted);
        });
        // The button is found by its caption among the page's children. If the caption changed,
        // nothing would be clicked and the counter would show it.
        for (QPushButton* button : page->findChildren<QPushButton*>())
            if (button->text() == "Manage Pools")
                button->click();
    });
    EXPECT_EQ(managed, 1) << "\"Manage Pools\" opened the pool manager";
    EXPECT_EQ(Root().GetSignalPools().GetCount(), 1);
    // The manager was accepted without a change, so the pool must still have its full set of
    // converters.
    EXPECT_EQ(pool->GetMembers().GetSize(), example_studio::kUpConverters);
}

// A take of the HD feed onto a UHD output runs through an up-converter of the pool: the signal
// paths window's "Pool Managed Signals" tab then lists the two sides of the feed's pool handle,
// fed by the feed and by the converter. (Pool-handle signals exist only at run time: a route
// makes them, a load never reads them.)
TEST_F(ObjectsProgramTest, ThePoolManagedSignalsTabListsTheHandleATakeThroughThePoolMade)
{
    CmSignal* feed = Root().FindSignalByName(example_studio::kHdFeedName);
    CmSignal* output = Root().FindSignalByName(example_studio::UhdOutputName(1));
    CmSignal* converter = Root().FindSignalByName(example_studio::UpConverterName(1));
    ASSERT_TRUE(feed && output && converter);
    EXPECT_EQ(Root().GetOtherSignals().GetCount(), 0) << "no pool-handle signal before a route";
    // The example's simulated router carries the UHD layer: the take completes once it is up.
    ASSERT_TRUE(editor_test::PumpUntil([&] {
        // The shared pointer keeps the connection alive while the raw router pointer taken from it
        // is used. The lookup is repeated on each poll, since neither the connection nor its item
        // need exist yet at the first one.
        std::shared_ptr<CConnection> connection = CConnection::FindConnection(example_studio::DummyConnectionName());
        auto* router = connection ? dynamic_cast<CSerial_XSwitch_Dummy*>(connection->GetItem()) : nullptr;
        return router && router->GetLayer(2) == output->GetLayer() && router->IsItemOnline();
    })) << "the simulated router came up on the UHD layer";
    // The call only requests the take; its effect is not there when it returns. The wait below
    // therefore pumps until the sources show it.
    output->RequestConnect(nullptr, feed);
    ASSERT_TRUE(editor_test::PumpUntil([&] {
        // The engine's state is read under the read lock. The guard lives for one poll only, so
        // the engine can get the write lock between polls and complete the take that is being
        // waited for.
        CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockRead);
        // Both halves of the path are required: the output must lead back to the feed, and the
        // converter must have the feed upstream. The first alone would not show that this
        // converter carries the signal.
        return output->GetOriginSource(false) == feed && converter->GetUpstreamSourceResolved() == feed;
    })) << "the take through the up-converter";

    ASSERT_TRUE(GetMainFrame()->OnCmdMsg(22771));  // "Signal Paths" on the main bar
    editor_test::Drain();
    auto* signals = FindView<CView_SignalList>("CView_SignalList");
    ASSERT_NE(signals, nullptr);
    auto* frame = dynamic_cast<CFrame_Family*>(signals->GetParentFrame());
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(frame->GetTopTabCtrl(), nullptr);
    // Changing the index makes the tab control report the change, and the drain lets the frame
    // react. The active view is fetched only after that; taken earlier, it could still be the
    // signal list and the cast would give null.
    frame->GetTopTabCtrl()->setCurrentIndex(1);  // the user picks "Pool Managed Signals"
    editor_test::Drain();
    auto* pooled = dynamic_cast<CView_SignalTargetSourceList*>(frame->GetActiveView());
    ASSERT_NE(pooled, nullptr);
    // Maps the text of column 0, the row's own name, to that of column 2, its source. The map
    // makes the comparison independent of row order. Two rows with one name would merge into one
    // entry, which the separate row count of 2 below would reveal.
    std::map<std::string, std::string> fedBy;
    for (CmSignal* row : pooled->Rows().Rows())
        fedBy[CTargetSourceListRows::CellText(*row, 0)] = CTargetSourceListRows::CellText(*row, 2);
    // The handle's name joins feed, layer and pool short name with the integral sign, U+222B. For
    // a feed F, a layer L and a pool P it is F∫L∫P. The two sides add a suffix: F∫L∫P'i is fed by
    // the feed, and F∫L∫P'o by the converter.
    const std::string handle = std::string(example_studio::kHdFeedName) + "\u222B" + example_studio::kUhdLayerName +
                               "\u222B" + example_studio::kUpConverterPoolShortName;
    EXPECT_EQ(fedBy, (std::map<std::string, std::string>{{handle + "'i", example_studio::kHdFeedName},
                                                         {handle + "'o", example_studio::UpConverterName(1)}}));
    ASSERT_EQ(pooled->Table()->model()->rowCount(), 2);
    frame->resize(1000, 200);
    editor_test::Drain();
    snapshot_test::Save(*frame, "program_pool_managed_signals");
    frame->close();
    editor_test::Drain();
}

TEST_F(ObjectsProgramTest, AnRfidTagHeldToAReaderIsLearnedThroughTheCommandAndKnownWhenReadAgain)
{
    // The expected tag name follows from this value: its low five bytes, lowest first, each as two
    // digits. So 0x060504030201 becomes "01-02-03-04-05", and the sixth byte, 06, does not appear
    // in the name although it belongs to the id.
    constexpr uint64_t kTag = 0x060504030201ull;
    CPanel* studio = nullptr;
    for (CPanel* panel : GetPanels(Root()))
        if (panel->GetName() == example_studio::kPanelName)
            studio = panel;
    ASSERT_NE(studio, nullptr);
    // Collects the name that each opened tag editor proposes. Kept outside the runner, it shows at
    // the end that exactly one editor was opened, so reading the known tag again did not open
    // another.
    std::vector<std::string> editorNames;
    // The manager (run by the command) takes the reads of the panel drivers on its timer; the
    // tag editor it opens is answered with the example's panel and "Switch and Stay".
    SetSheetDialogRunner([&](QDialog& dialog) {
        // The runner is entered twice, one call inside the other: the manager's Accept click opens
        // the tag editor while the manager's own call is still running. The type of the dialog
        // therefore decides which part answers it.
        if (auto* editor = dynamic_cast<CDialog_ModifySecurityTag*>(&dialog))
        {
            editorNames.push_back(editor->NameEdit()->text().toStdString());
            EXPECT_EQ(editor->PanelBox()->itemText(0), "None");
            // findText gives -1 for a missing text, and index 0 is "None", so only a result above
            // 0 means that the panel is really offered.
            const int at = editor->PanelBox()->findText(QString::fromStdString(AccessPanelText(studio)));
            EXPECT_GT(at, 0);
            editor->PanelBox()->setCurrentIndex(at);
            editor->Modes()->button(2)->setChecked(true);
            editor->show();
            snapshot_test::Save(*editor, "program_modify_security_tag");
            // Clicking the real OK button sends the values through the dialog's own acceptance.
            // Returning Accepted directly would skip that and leave the tag without the chosen
            // panel and mode.
            editor->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            return editor->result();
        }
        auto* manager = dynamic_cast<CDialog_ManageRFIDTags*>(&dialog);
        if (!manager)
        {
            ADD_FAILURE() << "unexpected dialog " << dialog.windowTitle().toStdString();
            return int(QDialog::Rejected);
        }
        EXPECT_EQ(manager->windowTitle(), "Manage RFID-Tags");
        // The timer is checked for running at 100 ms, but the test calls OnTimer itself, so the
        // result of a tick is there at once and does not depend on timing.
        EXPECT_TRUE(manager->Timer().isActive());
        EXPECT_EQ(manager->Timer().interval(), 100);
        EXPECT_FALSE(manager->AcceptButton()->isEnabled());
        // A panel reports the tag: its driver asks for it, the next tick takes it.
        EXPECT_EQ(CSecurityTag::FindSecurityTag(kTag), nullptr) << "not known yet";
        // The lookup just above stands for the panel's read: asking for an unknown id returns null
        // and leaves that id for the next tick to pick up. Without that lookup the tick would have
        // nothing to offer.
        manager->OnTimer();
        EXPECT_TRUE(manager->AcceptButton()->isEnabled());
        // This click returns only after the nested tag editor has been answered, so the new row
        // and the disabled button can be checked straight away.
        manager->AcceptButton()->click();
        EXPECT_FALSE(manager->AcceptButton()->isEnabled());
        EXPECT_EQ(manager->List()->topLevelItemCount(), 1);
        manager->show();
        snapshot_test::Save(*manager, "program_manage_rfid_tags");
        // Read again: the panel driver finds it, the manager selects its row.
        manager->List()->clearSelection();
        // The selection was cleared before this lookup, so a selected row after the tick can come
        // only from the repeated read. The lookup again has to precede the tick.
        EXPECT_NE(CSecurityTag::FindSecurityTag(kTag), nullptr);
        manager->OnTimer();
        EXPECT_FALSE(manager->AcceptButton()->isEnabled()) << "a known tag is not offered again";
        EXPECT_NE(manager->Selected(), nullptr);
        // The manager is left by reject and the tag is still found afterwards, which shows that
        // Accept writes to the configuration at once and does not wait for the manager to close.
        manager->reject();
        return manager->result();
    });
    EXPECT_TRUE(ChooseMenuEntry(editor_command::kManageRfidTags));
    EXPECT_EQ(editorNames, std::vector<std::string>{"01-02-03-04-05"});
    const std::vector<CSecurityTag*> tags = SecurityTags(Root());
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0]->GetTagId(), kTag);
    EXPECT_EQ(tags[0]->GetName(), "01-02-03-04-05");
    EXPECT_EQ(tags[0]->GetAccessPanel(), studio);
    EXPECT_EQ(tags[0]->GetMode(), CSecurityTag::eeSwitchAndStay);
    EXPECT_TRUE(m_Shell->Document()->IsModified());

    // Deleted through the manager, the tag is gone from the running configuration.
    SetSheetDialogRunner([](QDialog& dialog) {
        auto* manager = dynamic_cast<CDialog_ManageRFIDTags*>(&dialog);
        // Leaves early when the list is not as expected, which avoids using a missing row. The tag
        // then stays in the configuration and the final check for an empty list fails.
        if (!manager || manager->List()->topLevelItemCount() != 1)
            return int(QDialog::Rejected);
        manager->List()->topLevelItem(0)->setSelected(true);
        EXPECT_TRUE(manager->DeleteButton()->isEnabled());
        manager->DeleteButton()->click();
        EXPECT_EQ(manager->List()->topLevelItemCount(), 0);
        manager->reject();
        return manager->result();
    });
    EXPECT_TRUE(ChooseMenuEntry(editor_command::kManageRfidTags));
    EXPECT_TRUE(SecurityTags(Root()).empty());
}

TEST(FamilyRules, OkNeedsANameAndAShortName)
{
    // Each case blanks out one of the two texts. A text of spaces counts as missing: "  " with
    // "CAM" is refused just as "Cameras" with "" is.
    struct SCase
    {
        const char* name;
        const char* shortName;
        bool ok;
    };
    for (const SCase& c : {SCase{"Cameras", "CAM", true}, SCase{"Cameras", "", false}, SCase{"  ", "CAM", false},
                           SCase{"Cameras", " ", false}})
        EXPECT_EQ(IsFamilyComplete(c.name, c.shortName), c.ok) << c.name << "/" << c.shortName;
}

TEST_F(ObjectsProgramTest, TheFamiliesCommandAddsEditsAndRemovesAFamilyOfTheRunningConfiguration)
{
    const int before = Root().GetFamilies().GetCount();
    // The loop assigns in its condition, so an element that is not a CmSignal sets the pointer
    // back to null. If none is found the pointer ends as null and the assertion stops the test.
    CmSignal* signal = nullptr;
    for (CMatrix_Component* element : Root().GetSignals())
        if ((signal = DynamicDowncast<CmSignal>(element)))
            break;
    ASSERT_NE(signal, nullptr);
    // The signal must not be a tie line, since a rebuilt list would then rightly contain it and
    // the check at the end could not tell a refresh from no refresh.
    ASSERT_FALSE(signal->IsTieLine());
    {
        // A stale tie-line list: the refresh after the dialog puts it right.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        Root().GetTieLineSignals().AddTail(signal);
    }
    // The box runner reads this flag by reference. Setting it to true between the two Remove
    // clicks changes the answer from No to Yes without installing another runner.
    bool yes = false;
    std::vector<std::string> asked;
    Editor().Ui().SetBoxRunner([&](const SUserMessage& message, QMessageBox&) {
        asked.push_back(message.text);
        return yes ? EMessageAnswer::Yes : EMessageAnswer::No;
    });
    // Kept outside the runner to look for the family after its removal. From then on the test uses
    // it only as an address to compare with and does not read through it.
    CmSignal_Family* made = nullptr;
    SetSheetDialogRunner([&](QDialog& dialog) {
        if (auto* editor = dynamic_cast<CDialog_ModifyFamily*>(&dialog))
        {
            // New and Edit both open this editor. An empty name marks a new family, which becomes
            // "Cameras"; the later Edit finds that name and turns it into "Studio Cameras".
            editor->NameEdit()->setText(editor->NameEdit()->text().isEmpty() ? "Cameras" : "Studio Cameras");
            editor->ShortEdit()->setText("");
            EXPECT_FALSE(editor->OkButton()->isEnabled()) << "no short name";
            editor->ShortEdit()->setText("CAMERA");
            EXPECT_EQ(editor->ShortEdit()->text(), "CAME") << "at most four characters";
            EXPECT_TRUE(editor->OkButton()->isEnabled());
            editor->show();
            snapshot_test::Save(*editor, "program_modify_family");
            editor->OkButton()->click();
            return editor->result();
        }
        auto* families = dynamic_cast<CDialog_ModifyFamilies*>(&dialog);
        if (!families)
            return int(QDialog::Rejected);
        EXPECT_EQ(families->windowTitle(), "Signal Path Families");
        // The dialog has not been shown yet, so isVisible() would be false for any button.
        // isVisibleTo asks whether the button would appear once its parent does.
        EXPECT_TRUE(families->RemoveButton()->isVisibleTo(families)) << "the command shows Remove";
        families->NewButton()->click();
        EXPECT_EQ(families->List()->topLevelItemCount(), before + 1);
        // The new family is appended and rows count from zero, so its row equals the former count:
        // with 3 families before, the list has 4 rows and the new one is row 3.
        families->SelectRow(before);
        made = families->Selected();
        if (!made)
            return int(QDialog::Rejected);
        {
            CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
            // Gives the family a user before it is removed, so that the test can see the removal
            // clear the signal's reference too. The engine reads signals from elsewhere, hence the
            // write lock.
            signal->SetFamily(made);
        }
        families->SelectRow(before);
        families->EditButton()->click();
        EXPECT_EQ(made->GetName(), "Studio Cameras");
        EXPECT_EQ(made->GetShort(), "CAME");
        families->show();
        snapshot_test::Save(*families, "program_signal_path_families");
        // Remove asks; No keeps it, Yes takes it from the configuration and its signals.
        families->SelectRow(before);
        families->RemoveButton()->click();
        EXPECT_EQ(families->List()->topLevelItemCount(), before + 1);
        yes = true;
        families->SelectRow(before);
        families->RemoveButton()->click();
        EXPECT_EQ(families->List()->topLevelItemCount(), before);
        families->reject();
        return families->result();
    });
    ASSERT_TRUE(ChooseMenuEntry(editor_command::kSignalFamilies));
    // TearDown resets the dialog runner but not the box runner, and this one refers to locals of
    // the test, so it has to be cleared here.
    Editor().Ui().SetBoxRunner(nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(asked, (std::vector<std::string>{"Delete the selected family?", "Delete the selected family?"}));
    EXPECT_EQ(Root().GetFamilies().GetCount(), before);
    EXPECT_EQ(Root().GetFamilies().IndexOf(made), -1);
    EXPECT_EQ(signal->GetFamily(), nullptr) << "the signal no longer names the removed family";
    EXPECT_FALSE(Root().GetTieLineSignals().Contains(signal)) << "the tie-line list was rebuilt after the dialog";
    EXPECT_TRUE(m_Shell->Document()->IsModified());
}

TEST_F(ObjectsProgramTest, EditInTheLayerDialogOpensThePoolEditorAndTakesThePoolOrderMadeThere)
{
    std::string chosenType;
    OnSettingsSheet([&](CPropertySheet_Matrix& sheet) {
        auto* layers = dynamic_cast<CPropertyPage_MatrixLayers*>(sheet.ShowPage(EMatrixPage::Layers));
        ASSERT_NE(layers, nullptr);
        layers->SelectRow(0);
        // Three dialogs run nested through this one runner: the layer dialog opens the pool
        // editor, whose add step opens the name prompt. Each inner call returns before the outer
        // one goes on.
        SetSheetDialogRunner([&](QDialog& dialog) {
            if (auto* name = dynamic_cast<CDialog_EditPoolInformation*>(&dialog))
            {
                name->Edit()->setText("Outside Broadcast");
                return int(QDialog::Accepted);
            }
            if (auto* editor = dynamic_cast<CPropertySheet_PoolEditor*>(&dialog))
            {
                // Opens the name prompt and returns once the branch above has answered it, so the
                // new pool order already exists when the editor is shown and accepted.
                editor->Page()->OnAdd();
                editor->show();
                snapshot_test::Save(*editor, "program_pool_editor");
                return int(QDialog::Accepted);
            }
            auto* layer = dynamic_cast<CDialog_ModifyLayers*>(&dialog);
            if (!layer)
                return int(QDialog::Rejected);
            EXPECT_EQ(layer->TypeList()->itemText(0), "<Edit...>");
            layer->show();
            snapshot_test::Save(*layer, "program_layer_properties");
            // Qt sends activated only when a user picks an entry, not when code sets the index, so
            // the signal is emitted by hand. The pool editor runs inside this emit, and the box's
            // text is read after it.
            Q_EMIT layer->TypeList()->activated(0);
            chosenType = layer->TypeList()->currentText().toStdString();
            // The layer dialog is rejected, yet the pool order is expected to exist afterwards: it
            // belongs to the configuration and not to the layer edit being cancelled.
            return int(QDialog::Rejected);
        });
        layers->EditButton()->click();
    });
    EXPECT_NE(Root().FindPoolInformation("Outside Broadcast", false), nullptr) << "made at once in the editor";
    EXPECT_EQ(chosenType, "Outside Broadcast");
}

TEST_F(ObjectsProgramTest, TheMatrixWindowsFindOpensTheSignalFindAndMarksAllTargetsFound)
{
    // The master matrix from the main bar's tool bar, made the active window.
    ASSERT_TRUE(GetMainFrame()->OnCmdMsg(23614));
    editor_test::Drain();
    auto* grid = FindView<CView_Matrix>("CView_Matrix");
    ASSERT_NE(grid, nullptr);
    auto* frame = dynamic_cast<CFrame_MatrixView*>(grid->GetParentFrame());
    ASSERT_NE(frame, nullptr);
    auto* targets = dynamic_cast<CView_MatrixHeader*>(frame->GetColumnHeader());
    ASSERT_NE(targets, nullptr);
    // The Find command goes through the main frame's menu, so the matrix window has to be the
    // active one for the command to reach it.
    GetMainFrame()->SetActiveFloatingWindow(true, frame);
    // The click lands half a cell width from the header's left edge and ten pixels above its
    // bottom: a width of 24 would give x = 12. It puts the user's focus on the targets before Find
    // is chosen.
    const int size = grid->GetGeometry().cellWidth;
    QTest::mouseClick(targets, Qt::LeftButton, {}, QPoint(size / 2, targets->height() - 10));

    // The targets whose names hold "audio out", as Mark All must find them.
    std::vector<int> audioOuts;
    // The expected hits are computed from the names themselves. Header positions without a signal
    // are skipped. The comparison here is case-sensitive and takes names that begin with "Audio
    // Out", while the dialog searches for "audio out", so the test also shows that the search
    // ignores case.
    CMatrix_Basics& edge = m_Shell->Document()->GetMasterView()->GetTargetEdge();
    for (int i = 0; i < edge.GetHeaderCount(); ++i)
        if (const CmSignal* signal = edge.GetSignalAt(i); signal && signal->GetName().find("Audio Out") == 0)
            audioOuts.push_back(i);
    // With a single match, Find Next and Mark All would select the same thing and the test could
    // not tell them apart.
    ASSERT_GE(audioOuts.size(), 2u);

    int rounds = 0;
    std::vector<int> foundFirst;
    SetSheetDialogRunner([&](QDialog& dialog) {
        auto* find = dynamic_cast<CDialog_FindSignal*>(&dialog);
        if (!find)
            return int(QDialog::Rejected);
        if (++rounds == 1)
        {
            EXPECT_EQ(find->windowTitle(), "Find");
            EXPECT_EQ(find->LabelBox()->itemText(0), "All");
            EXPECT_GT(find->LabelBox()->count(), 2);
            EXPECT_EQ(find->LabelBox()->currentData().toInt(), targets->GetLabelLevel()) << "the shown label level";
            find->TextEdit()->setText("audio out");
            find->LabelBox()->setCurrentIndex(0);
            EXPECT_EQ(find->LabelBox()->currentText(), "All");
            find->show();
            snapshot_test::Save(*find, "program_find_signal");
            find->FindNextButton()->click();
            return find->result();
        }
        // At the start of the second round the selection is still what Find Next left. It has to
        // be copied now, because Mark All replaces it.
        foundFirst = targets->GetSelection().Order();
        EXPECT_EQ(find->TextEdit()->text(), "audio out") << "opened again with the text searched";
        // Chooses the entry whose data is label level 0 instead of "All", so the search covers one
        // level and the headers are expected to switch to it.
        find->LabelBox()->setCurrentIndex(find->LabelBox()->findData(0));
        find->MarkAllButton()->click();
        return find->result();
    });
    ASSERT_TRUE(ChooseMenuEntry(editor_command::kEditFind));
    SetSheetDialogRunner(nullptr);
    EXPECT_EQ(rounds, 2) << "Find Next opens the dialog again, Mark All ends it";
    EXPECT_EQ(foundFirst, std::vector<int>{audioOuts.front()});
    // The selection is kept in its own order, so it is sorted before being compared with the
    // indices, which were gathered in ascending order.
    std::vector<int> marked = targets->GetSelection().Order();
    std::sort(marked.begin(), marked.end());
    EXPECT_EQ(marked, audioOuts) << "every target found by its name is selected";
    EXPECT_EQ(targets->GetLabelLevel(), 0) << "the headers show the level searched";
    frame->resize(640, 360);
    editor_test::Drain();
    snapshot_test::Save(*frame, "program_matrix_marked_all");
}

TEST(ObjectDialogRules, TheFindOffersAllAndTheNamedLabelLevels)
{
    // The position in this list is the label level. Levels without a name are left out but keep
    // their number, so a choice's place and its level differ: "Router" is choice 3 with level 5,
    // shown as "05 - Router".
    const std::vector<SFindLabelChoice> choices = FindLabelChoices({"Name", "", "Short", "", "", "Router"});
    ASSERT_EQ(choices.size(), 4u);
    EXPECT_EQ(choices[0].text, "All");
    EXPECT_EQ(choices[0].labelType, kFindAllLabels);
    EXPECT_EQ(choices[1].text, "00 - Name");
    EXPECT_EQ(choices[2].text, "02 - Short");
    EXPECT_EQ(choices[3].text, "05 - Router");
    EXPECT_EQ(choices[3].labelType, 5);
    struct SCase
    {
        int32_t labelType;
        int index;
    };
    // Translates a level back to its place among the choices: 2 gives 2 and 5 gives 3. Level 1 has
    // no name and level 31 is not in the list, so both fall back to 0, which is "All".
    for (const SCase& c : {SCase{kFindAllLabels, 0}, SCase{2, 2}, SCase{1, 0}, SCase{5, 3}, SCase{31, 0}})
        EXPECT_EQ(FindLabelChoiceIndex(choices, c.labelType), c.index) << c.labelType;
}

TEST(ObjectDialogRules, AGroupOffersNamedSlotsUpTo62InNaturalOrderAndOkRebuildsTheMask)
{
    // A slot can be without a column (no value) or have one with an empty name, as slot 2 does.
    // Both are left out of the rows.
    const auto names = [](int n) -> std::optional<std::string> {
        switch (n)
        {
        case 0: return "Audio 10";
        case 1: return "Audio 2";
        case 2: return std::string();
        case 5: return "video";
        case 62: return "Last";
        case 63: return "Never";
        default: return std::nullopt;
        }
    };
    // Bits 1, 62 and 63 are set. Slot 1 gives "Audio 2" and slot 62 gives "Last", both checked,
    // while slots 0 and 5 appear unchecked. Slot 63 has a name but gets no row, so rebuilding the
    // mask from the checked rows leaves bits 1 and 62.
    const uint64_t mask = (uint64_t{1} << 1) | (uint64_t{1} << 62) | (uint64_t{1} << 63);
    const std::vector<SGroupColumnRow> rows = GroupColumnRows(mask, names);
    std::vector<std::string> order;
    std::vector<bool> checked;
    for (const SGroupColumnRow& row : rows)
    {
        order.push_back(row.name);
        checked.push_back(row.checked);
    }
    // Natural order compares the digits as a number, so "Audio 2" precedes "Audio 10" although
    // plain text order would put them the other way round.
    EXPECT_EQ(order, (std::vector<std::string>{"Audio 2", "Audio 10", "Last", "video"}));
    EXPECT_EQ(checked, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(GroupColumnMask(rows), (uint64_t{1} << 1) | (uint64_t{1} << 62)) << "bit 63 is lost";
}

TEST(ObjectDialogRules, ARackNameHasAtMostTwelveCharacters)
{
    struct SCase
    {
        const char* name;
        bool ok;
    };
    // The limit counts characters and not bytes: the last case has twelve letters that take 24
    // bytes in UTF-8 and is still accepted. "Twelve chars" sits exactly at the limit, "Thirteen
    // char" is one over, and an empty name is allowed.
    for (const SCase& c : {SCase{"", true}, SCase{"Rack 1", true}, SCase{"Twelve chars", true}, SCase{"Thirteen char", false},
                           SCase{"\u00c4\u00d6\u00dc\u00e4\u00f6\u00fc\u00df\u00c4\u00d6\u00dc\u00e4\u00f6", true}})
        EXPECT_EQ(IsRackNameAcceptable(c.name), c.ok) << c.name;
}

TEST_F(ObjectsProgramTest, ThePseudoDeviceGroupDialogEditsAGroupsColumnsOnTheRunningConfiguration)
{
    // Run here on the running configuration as the pseudo-device groups page runs it for a
    // new group.
    CDialog_PseudoDeviceGroup dialog(&Root());
    dialog.m_Name = "Studio 1";
    dialog.m_ColumnMask = (uint64_t{1} << 0) | (uint64_t{1} << 63);
    SetSheetDialogRunner([](QDialog& shown) {
        auto* group = dynamic_cast<CDialog_PseudoDeviceGroup*>(&shown);
        if (!group)
            return int(QDialog::Rejected);
        EXPECT_EQ(group->windowTitle(), "Pseudo Device Group");
        EXPECT_EQ(group->NameEdit()->text(), "Studio 1");
        QTreeWidget* columns = group->Columns();
        EXPECT_GT(columns->topLevelItemCount(), 1);
        // The rows are sorted by name, so a row's position says nothing about its slot. The slot
        // number is kept in the item's user data and has to be read from there.
        for (int i = 0; i < columns->topLevelItemCount(); ++i)
        {
            EXPECT_NE(columns->topLevelItem(i)->data(0, Qt::UserRole).toInt(), 63);
            EXPECT_EQ(columns->topLevelItem(i)->checkState(0) == Qt::Checked,
                      columns->topLevelItem(i)->data(0, Qt::UserRole).toInt() == 0);
        }
        // Slot 1 shown too, slot 0 no longer.
        for (int i = 0; i < columns->topLevelItemCount(); ++i)
        {
            QTreeWidgetItem* item = columns->topLevelItem(i);
            const int slot = item->data(0, Qt::UserRole).toInt();
            // Swaps the check marks of slots 0 and 1 and leaves the others alone. Bit 63 was set
            // on entry but has no row, so the mask rebuilt at OK is bit 1 alone, the value 2.
            if (slot == 0 || slot == 1)
                item->setCheckState(0, slot == 1 ? Qt::Checked : Qt::Unchecked);
        }
        group->UsageEdit()->setText("Upstairs");
        group->HideBox()->setChecked(true);
        group->show();
        snapshot_test::Save(*group, "program_pseudo_device_group");
        group->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        return group->result();
    });
    ASSERT_EQ(dialog.DoModal(), int(QDialog::Accepted));
    SetSheetDialogRunner(nullptr);
    EXPECT_EQ(dialog.m_ColumnMask, uint64_t{1} << 1) << "rebuilt from the rows: slot 63 and the unchecked slot 0 gone";
    EXPECT_EQ(dialog.m_Usage, "Upstairs");
    EXPECT_TRUE(dialog.m_HideFromGlobal);

    // Cancel hands nothing back.
    CDialog_PseudoDeviceGroup cancelled(&Root());
    SetSheetDialogRunner([](QDialog& shown) {
        auto* group = dynamic_cast<CDialog_PseudoDeviceGroup*>(&shown);
        group->HideBox()->setChecked(true);
        group->reject();
        return group->result();
    });
    EXPECT_EQ(cancelled.DoModal(), int(QDialog::Rejected));
    SetSheetDialogRunner(nullptr);
    EXPECT_FALSE(cancelled.m_HideFromGlobal);
    // A new dialog starts with all 64 bits set. They are still set after Cancel, including bit 63,
    // which OK would have dropped, so nothing was copied back from the rows.
    EXPECT_EQ(cancelled.m_ColumnMask, ~uint64_t{0});
}

TEST_F(ObjectsProgramTest, TheRackNameDialogTakesTwelveCharactersAndRefusesMore)
{
    // Run here as the monitor-wall editor runs it on a rack title.
    std::vector<std::string> messages;
    Editor().Ui().SetBoxRunner([&](const SUserMessage& message, QMessageBox&) {
        messages.push_back(message.text);
        return EMessageAnswer::Ok;
    });
    CDialog_ModifyRackName dialog;
    // This name has 19 characters. It is set through the member and not typed, which is how a text
    // over the limit can get into the field at all.
    dialog.m_Name = "A name far too long";
    SetSheetDialogRunner([&](QDialog& shown) {
        auto* rack = dynamic_cast<CDialog_ModifyRackName*>(&shown);
        if (!rack)
            return int(QDialog::Rejected);
        EXPECT_EQ(rack->windowTitle(), "Rack Name");
        EXPECT_EQ(rack->Edit()->text(), "A name far too long") << "a longer name given is shown as it is";
        // OnOK is called directly because its return value tells whether the name was taken. The
        // refusal also shows the message that is compared at the end.
        EXPECT_FALSE(rack->OnOK()) << "and refused at OK";
        rack->Edit()->clear();
        // Real key events are sent, because the limit under test is the one on typing. Of the 14
        // characters in "Rack Left Side" the last two are dropped, which leaves "Rack Left Si".
        QTest::keyClicks(rack->Edit(), "Rack Left Side");
        EXPECT_EQ(rack->Edit()->text(), "Rack Left Si") << "typing stops at twelve characters";
        rack->show();
        snapshot_test::Save(*rack, "program_rack_name");
        rack->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        return rack->result();
    });
    EXPECT_EQ(dialog.DoModal(), int(QDialog::Accepted));
    SetSheetDialogRunner(nullptr);
    Editor().Ui().SetBoxRunner(nullptr);
    EXPECT_EQ(dialog.m_Name, "Rack Left Si");
    // One message in total: the first OK was refused with it, and the second, with twelve
    // characters, raised none.
    EXPECT_EQ(messages, std::vector<std::string>{"Please enter no more than 12 characters."});
}

TEST_F(ObjectsProgramTest, AFamilyEditedThroughTheCommandShowsInTheSignalListAndANewOnePreviewsItsText)
{
    // Two signals in two families before the signal list opens (so that it has no change of
    // its own pending when the family is edited).
    std::vector<CmSignal*> signals;
    for (CMatrix_Component* element : Root().GetSignals())
        if (auto* signal = DynamicDowncast<CmSignal>(element); signal && signals.size() < 2)
            signals.push_back(signal);
    ASSERT_EQ(signals.size(), 2u);
    CmSignal* zuluSignal = signals[0];
    CmSignal* mikeSignal = signals[1];
    auto* zulu = new CmSignal_Family(&Root().GetCommissioner(), "Zulu");
    auto* mike = new CmSignal_Family(&Root().GetCommissioner(), "Mike");
    // The short names are chosen for their order: "MI" sorts before "ZU". Changing "ZU" to "AL"
    // later must reverse the two rows, which makes the update visible in the list.
    zulu->SetShort("ZU");
    mike->SetShort("MI");
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        Root().GetFamilies().Add(zulu);
        Root().GetFamilies().Add(mike);
        zuluSignal->SetFamily(zulu);
        mikeSignal->SetFamily(mike);
    }
    ASSERT_TRUE(GetMainFrame()->OnCmdMsg(22771));
    editor_test::Drain();
    auto* list = FindView<CView_SignalList>("CView_SignalList");
    ASSERT_NE(list, nullptr);
    // Sorted by the family column ("Signal Familie"): the short names order the rows.
    list->Table()->sortByColumn(8, Qt::AscendingOrder);
    // Fetches the rows anew on each call, because the list rebuilds them after a change and an
    // index kept from before would be stale. Gives -1 when the signal has no row.
    const auto firstRowOf = [&](const CmSignal* signal) {
        const std::vector<SSignalListRow>& rows = list->Rows().Rows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].signal == signal)
                return static_cast<int>(i);
        return -1;
    };
    ASSERT_LT(firstRowOf(mikeSignal), firstRowOf(zuluSignal));

    bool previewed = false;
    SetSheetDialogRunner([&](QDialog& dialog) {
        if (auto* editor = dynamic_cast<CDialog_ModifyFamily*>(&dialog))
        {
            // The empty name tells the New click from the Edit click. The new family is only
            // previewed and then rejected; the existing one gets a new short name and is accepted.
            if (editor->NameEdit()->text().isEmpty())
            {
                // A new family: black text on no background, the preview shows it so.
                EXPECT_NE(ColorTag(editor->Colors()->GetTextColor()), 0) << "the text has a colour";
                EXPECT_EQ(ColorTag(editor->Colors()->GetBkColor()), 0) << "no background colour";
                editor->NameEdit()->setText("Cameras");
                editor->show();
                editor_test::Drain();
                const QImage preview = editor->Colors()->grab().toImage();
                // Takes the colour area from the function that computes the button's parts, so the
                // sampled point follows the button's size. It lies halfway across the area and one
                // pixel below its top edge: an area from 10 to 50 is sampled at x = 30.
                const SScreenRect area = ColorButtonParts(editor->Colors()->width(), editor->Colors()->height(), true).colorArea;
                EXPECT_EQ(preview.pixelColor((area.left + area.right) / 2, area.top + 1), QColor(Qt::white))
                    << "an area without a background colour is white, not black";
                previewed = true;
                editor->reject();
                return editor->result();
            }
            editor->ShortEdit()->setText("AL");
            editor->OkButton()->click();
            return editor->result();
        }
        auto* families = dynamic_cast<CDialog_ModifyFamilies*>(&dialog);
        if (!families)
            return int(QDialog::Rejected);
        families->NewButton()->click();
        // The row is looked up after New was cancelled, so the family list is unchanged and the
        // family's index is its row in the dialog.
        families->SelectRow(Root().GetFamilies().IndexOf(zulu));
        families->EditButton()->click();
        families->reject();
        return families->result();
    });
    ASSERT_TRUE(ChooseMenuEntry(editor_command::kSignalFamilies));
    SetSheetDialogRunner(nullptr);
    EXPECT_TRUE(previewed);
    EXPECT_EQ(zulu->GetShort(), "AL");
    // The list heard of the change: it rebuilds and sorts the rows again after its short delay.
    EXPECT_TRUE(editor_test::PumpUntil([&] { return firstRowOf(zuluSignal) < firstRowOf(mikeSignal); }))
        << "the signal list shows the family's new short name";
}

TEST_F(ObjectsProgramTest, TheSheetAndViewDialogsMakeASheetAndAViewThroughTheirListsCommands)
{
    // "&New Sheet" of the logic sheets window (Ctrl+Shift+S): "Sheet" asks for name and usage.
    ASSERT_TRUE(GetMainFrame()->OnCmdMsg(23763));
    editor_test::Drain();
    auto* sheets = FindView<CView_SheetList>("CView_SheetList");
    ASSERT_NE(sheets, nullptr);
    const int sheetCount = Root().GetSheets().GetCount();
    // This dialog has a runner of its own that returns a bool, where true stands for OK. TearDown
    // does not reset it, so it is cleared right after the command.
    CDialog_ModifySheet::SetRunner([](CDialog_ModifySheet& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Sheet");
        dialog.SetTexts("Studio B Logic", "GPIs");
        dialog.show();
        snapshot_test::Save(dialog, "program_modify_sheet");
        return true;
    });
    EXPECT_TRUE(sheets->GetParentFrame()->OnCommand(sheet_command::kNewSheet));
    CDialog_ModifySheet::SetRunner(nullptr);
    ASSERT_EQ(Root().GetSheets().GetCount(), sheetCount + 1);
    // A new sheet is appended, so it is the last in the list; the count checked just before makes
    // sure that the tail is not an older sheet.
    auto* sheet = dynamic_cast<CSheet*>(Root().GetSheets().GetTail());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->GetName(), "Studio B Logic");
    EXPECT_EQ(sheet->GetUsage(), "GPIs");

    // "&New View" of the views list (the main bar's "Views"): "View" with name, comment and size.
    ASSERT_TRUE(GetMainFrame()->OnCmdMsg(22784));
    editor_test::Drain();
    // Searched as a plain CView, with the class name alone picking the view, because the test
    // needs nothing from it but its parent frame, which takes the command.
    auto* views = FindView<CView>("CView_ViewList");
    ASSERT_NE(views, nullptr);
    const int viewCount = Root().GetViews().GetCount();
    CDialog_ModifyView::SetRunner([](CDialog_ModifyView& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "View");
        EXPECT_EQ(dialog.Inputs()->maximum(), 999999);
        dialog.SetFields({"Gallery", "Second floor", 4, 2, false});
        dialog.show();
        snapshot_test::Save(dialog, "program_modify_view");
        return true;
    });
    EXPECT_TRUE(views->GetParentFrame()->OnCommand(view_list_command::kNewView));
    CDialog_ModifyView::SetRunner(nullptr);
    EXPECT_EQ(Root().GetViews().GetCount(), viewCount + 1);
    EXPECT_TRUE(m_Shell->Document()->IsModified());
}

}  // namespace objects_program_test

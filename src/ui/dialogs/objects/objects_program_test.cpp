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
#include <QTreeWidget>
#include <QListWidget>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/editor/editor_commands.h"
#include "app/editor/editor_shell.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/main_frame.h"
#include "app/example_studio.h"
#include "app/user_interface.h"
#include "core/read_write_lock.h"
#include "engine/request_queue.h"
#include "document/matrix_document.h"
#include "model/family.h"
#include "model/matrix.h"
#include "model/pool_information.h"
#include "model/signal.h"
#include "model/pool_tags.h"
#include "model/security_tag.h"
#include "panels/model/panel.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/objects/families_dialogs.h"
#include "ui/dialogs/objects/layer_dialogs.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/dialogs/objects/pool_order_page.h"
#include "ui/dialogs/objects/signal_pool_dialogs.h"
#include "ui/dialogs/objects/matrix_sheet.h"
#include "ui/dialogs/objects/rfid_tags_dialogs.h"
#include "ui/dialogs/objects/tag_groups_page.h"
#include "ui/dialogs/objects/text_dialogs.h"

namespace objects_program_test {

class ObjectsProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        editor_test::App();
        example_studio::SResult made;
        std::string error;
        ASSERT_TRUE(example_studio::BuildExampleStudio(m_Home.Home(), app_test::FreePortExampleOptions(), made, error))
            << error;
        SStartupOptions options;
        options.arguments = {"morvantis", "-NoMonitor"};
        options.createEditor = &CreateQtEditor;
        m_Shell = std::make_unique<CApplicationShell>(std::move(options));
        ASSERT_TRUE(m_Shell->InitInstance());
        ASSERT_NE(m_Shell->Editor(), nullptr) << "the editor came up";
        ASSERT_NE(m_Shell->Document(), nullptr) << "the example configuration is open";
    }
    void TearDown() override
    {
        SetSheetDialogRunner(nullptr);
        if (m_Shell)
        {
            EXPECT_EQ(m_Shell->ExitInstance(), kExitClean);
        }
        editor_test::Drain();
    }
    CEditorShell& Editor() { return dynamic_cast<CEditorShell&>(*m_Shell->Editor()); }
    /// Chooses the main frame's menu entry of the command, as a user does; false when there is
    /// none or it is disabled.
    static bool ChooseMenuEntry(uint32_t command)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!(GetMainFrame() && GetMainFrame()->isVisible()) && std::chrono::steady_clock::now() < limit)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!GetMainFrame())
            return false;
        for (QAction* popup : GetMainFrame()->menuBar()->actions())
            if (QMenu* menu = popup->menu())
                for (QAction* action : menu->actions())
                    if (action->data().toUInt() == command)
                    {
                        if (!action->isEnabled())
                            return false;
                        action->trigger();
                        editor_test::Drain();
                        return true;
                    }
        return false;
    }
    CMatrix& Root() { return m_Shell->Document()->GetMatrix(); }
    /// Runs `use` on the settings sheet the command opens, then cancels it.
    void OnSettingsSheet(const std::function<void(CPropertySheet_Matrix&)>& use)
    {
        bool reached = false;
        QTimer::singleShot(0, [&] {
            auto* sheet = dynamic_cast<CPropertySheet_Matrix*>(Editor().SettingsSheet());
            ASSERT_NE(sheet, nullptr);
            reached = true;
            use(*sheet);
            sheet->reject();
        });
        EXPECT_TRUE(Editor().OnCommand(editor_command::kDocumentProperties));
        EXPECT_TRUE(reached);
    }

    app_test::TempHome m_Home;
    // A display is named (Qt draws offscreen all the same), so the start-up brings the editor.
    test_support::ScopedEnv m_Display{"DISPLAY", ":99"};
    app_test::ScopedFreeListenerPorts m_Ports;
    std::unique_ptr<CApplicationShell> m_Shell;
};

TEST_F(ObjectsProgramTest, TheTagsPageOfTheSettingsSheetAddsATagToTheRunningConfigurationAndThePoolingPageShows)
{
    const int groupsBefore = Root().GetPoolTagGroupList().GetCount();
    OnSettingsSheet([&](CPropertySheet_Matrix& sheet) {
        auto* page = dynamic_cast<CPropertyPage_PoolTags*>(sheet.ShowPage(EMatrixPage::TagGroups));
        ASSERT_NE(page, nullptr);
        for (const char* name : {"Outside Broadcast", "Truck 2"})
        {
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
    EXPECT_EQ(Root().GetTagsByBit().GetAt(PoolTagBitNumber(tag->GetTagBit())), tag) << "the tables were rebuilt";
    EXPECT_TRUE(m_Shell->Document()->IsModified());
}

TEST_F(ObjectsProgramTest, AnRfidTagHeldToAReaderIsLearnedThroughTheCommandAndKnownWhenReadAgain)
{
    constexpr uint64_t kTag = 0x060504030201ull;
    CPanel* studio = nullptr;
    for (CPanel* panel : GetPanels(Root()))
        if (panel->GetName() == example_studio::kPanelName)
            studio = panel;
    ASSERT_NE(studio, nullptr);
    std::vector<std::string> editorNames;
    // The manager (run by the command) takes the reads of the panel drivers on its timer; the
    // tag editor it opens is answered with the example's panel and "Switch and Stay".
    SetSheetDialogRunner([&](QDialog& dialog) {
        if (auto* editor = dynamic_cast<CDialog_ModifySecurityTag*>(&dialog))
        {
            editorNames.push_back(editor->NameEdit()->text().toStdString());
            EXPECT_EQ(editor->PanelBox()->itemText(0), "None");
            const int at = editor->PanelBox()->findText(QString::fromStdString(AccessPanelText(studio)));
            EXPECT_GT(at, 0);
            editor->PanelBox()->setCurrentIndex(at);
            editor->Modes()->button(2)->setChecked(true);
            editor->show();
            snapshot_test::Save(*editor, "program_modify_security_tag");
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
        EXPECT_TRUE(manager->Timer().isActive());
        EXPECT_EQ(manager->Timer().interval(), 100);
        EXPECT_FALSE(manager->AcceptButton()->isEnabled());
        // A panel reports the tag: its driver asks for it, the next tick takes it.
        EXPECT_EQ(CSecurityTag::FindSecurityTag(kTag), nullptr) << "not known yet";
        manager->OnTimer();
        EXPECT_TRUE(manager->AcceptButton()->isEnabled());
        manager->AcceptButton()->click();
        EXPECT_FALSE(manager->AcceptButton()->isEnabled());
        EXPECT_EQ(manager->List()->topLevelItemCount(), 1);
        manager->show();
        snapshot_test::Save(*manager, "program_manage_rfid_tags");
        // Read again: the panel driver finds it, the manager selects its row.
        manager->List()->clearSelection();
        EXPECT_NE(CSecurityTag::FindSecurityTag(kTag), nullptr);
        manager->OnTimer();
        EXPECT_FALSE(manager->AcceptButton()->isEnabled()) << "a known tag is not offered again";
        EXPECT_NE(manager->Selected(), nullptr);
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
    CmSignal* signal = nullptr;
    for (CMatrix_Component* element : Root().GetSignals())
        if ((signal = DynamicDowncast<CmSignal>(element)))
            break;
    ASSERT_NE(signal, nullptr);
    bool yes = false;
    std::vector<std::string> asked;
    Editor().Ui().SetBoxRunner([&](const SUserMessage& message, QMessageBox&) {
        asked.push_back(message.text);
        return yes ? EMessageAnswer::Yes : EMessageAnswer::No;
    });
    CmSignal_Family* made = nullptr;
    SetSheetDialogRunner([&](QDialog& dialog) {
        if (auto* editor = dynamic_cast<CDialog_ModifyFamily*>(&dialog))
        {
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
        EXPECT_TRUE(families->RemoveButton()->isVisibleTo(families)) << "the command shows Remove";
        families->NewButton()->click();
        EXPECT_EQ(families->List()->topLevelItemCount(), before + 1);
        families->SelectRow(before);
        made = families->Selected();
        if (!made)
            return int(QDialog::Rejected);
        {
            CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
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
    Editor().Ui().SetBoxRunner(nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(asked, (std::vector<std::string>{"Delete the selected family?", "Delete the selected family?"}));
    EXPECT_EQ(Root().GetFamilies().GetCount(), before);
    EXPECT_EQ(Root().GetFamilies().IndexOf(made), -1);
    EXPECT_EQ(signal->GetFamily(), nullptr) << "the signal no longer names the removed family";
    EXPECT_TRUE(m_Shell->Document()->IsModified());
}

TEST_F(ObjectsProgramTest, EditInTheLayerDialogOpensThePoolEditorAndTakesThePoolOrderMadeThere)
{
    std::string chosenType;
    OnSettingsSheet([&](CPropertySheet_Matrix& sheet) {
        auto* layers = dynamic_cast<CPropertyPage_MatrixLayers*>(sheet.ShowPage(EMatrixPage::Layers));
        ASSERT_NE(layers, nullptr);
        layers->SelectRow(0);
        SetSheetDialogRunner([&](QDialog& dialog) {
            if (auto* name = dynamic_cast<CDialog_EditPoolInformation*>(&dialog))
            {
                name->Edit()->setText("Outside Broadcast");
                return int(QDialog::Accepted);
            }
            if (auto* editor = dynamic_cast<CPropertySheet_PoolEditor*>(&dialog))
            {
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
            Q_EMIT layer->TypeList()->activated(0);
            chosenType = layer->TypeList()->currentText().toStdString();
            return int(QDialog::Rejected);
        });
        layers->EditButton()->click();
    });
    EXPECT_NE(Root().FindPoolInformation("Outside Broadcast", false), nullptr) << "made at once in the editor";
    EXPECT_EQ(chosenType, "Outside Broadcast");
}

}  // namespace objects_program_test

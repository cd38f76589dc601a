// The real start-up with the editor, in this process on Qt's offscreen platform, on the example
// studio: what the main frame shows once the configuration is open, and the edit menu's
// "Neu anlegen: Monitorwand" with the wall editor it leads to.
#include "app/startup.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "app/app_test_support.h"
#include "app/editor/about_box.h"
#include "app/editor/document_templates.h"
#include "app/editor/editor_commands.h"
#include "app/editor/editor_document.h"
#include "app/editor/editor_shell.h"
#include "app/editor/editor_program_test_support.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/file_dialog.h"
#include "app/editor/frame_family.h"
#include "app/editor/main_frame.h"
#include "app/example_studio.h"
#include "document/matrix_document.h"
#include "model/monitor_wall.h"
#include "ui/controls/dialog_bar.h"
#include "ui/controls/server_status_strip.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/new_monitor_wall_dialog.h"
#include "ui/dialogs/objects/matrix_sheet.h"

namespace editor_startup_test {

class EditorStartupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(editor_test::StartOnTheExample(m_Home, m_Shell));
        PumpUntil([] { return GetMainFrame() && GetMainFrame()->isVisible(); });
    }
    void TearDown() override
    {
        CDialog_NewMonitorWall::SetRunner({});
        if (m_Shell)
            m_Shell->ExitInstance();
        editor_test::Drain();
    }
    /// Runs the user-interface thread's queue until `done` (what the loop would do meanwhile).
    static void PumpUntil(const std::function<bool()>& done)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < limit)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    editor_test::ScopedProgramHome m_Home;
    std::unique_ptr<CApplicationShell> m_Shell;
};

TEST_F(EditorStartupTest, TheMainFrameShowsTheServerStripAndTheOverlayFiguresOfTheRunningProgram)
{
    CMainFrame* main = GetMainFrame();
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(main->isVisible());

    // The strip over the menu bar's right end names this server's open configuration.
    CWnd_ServerStatus* strip = CWnd_ServerStatus::Get();
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->parentWidget(), main);
    EXPECT_TRUE(strip->IsTimerActive());
    PumpUntil([&] { return strip->isVisible() && !strip->GetShownStrip().configurationText.empty(); });
    strip->OnTimer();  // the 500 ms placement
    editor_test::Drain();
    EXPECT_TRUE(strip->isVisible());
    EXPECT_EQ(strip->geometry().right(), main->width() - 1) << "at the right end";
    EXPECT_EQ(strip->geometry().top(), 1);
    EXPECT_LT(strip->height(), main->menuBar()->sizeHint().height());
    EXPECT_EQ(strip->GetShownStrip().configurationText, "Example Studio");
    ASSERT_FALSE(strip->GetShownStrip().entries.empty()) << "this server's own light";
    snapshot_test::Save(*strip, "startup_server_status_strip");

    // The status information window shows the program's figures through its command.
    auto* editor = dynamic_cast<CEditorShell*>(m_Shell->Editor());
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(editor->OnCommand(editor_command::kStatusInformation));
    CWnd_StatusInformation* status = editor->StatusWindow();
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->isVisible());
    status->Refresh();
    const std::string text = status->GetText().toStdString();
    for (const char* figure : {"Write: ", "Read: ", "QPF: "})
        EXPECT_NE(text.find(figure), std::string::npos) << figure << " in\n" << text;
    snapshot_test::Save(*status, "startup_status_information");
}

TEST_F(EditorStartupTest, NewMonitorWallFromTheEditMenuOpensItsEditorWithAPaletteOfPictures)
{
    CMatrix_Document& document = *m_Shell->Document();
    CMatrix& root = document.GetMatrix();
    const int walls = root.GetMonitorWalls().GetCount();
    int32_t proposed = -1;
    CDialog_NewMonitorWall::SetRunner([&](CDialog_NewMonitorWall& dialog) {
        proposed = dialog.GetResult().number;
        dialog.SetValues(proposed, "Regie 2");
        dialog.show();
        editor_test::Drain();
        snapshot_test::Save(dialog, "startup_new_monitor_wall_dialog");
        return true;
    });
    // The edit menu's entry, as a user chooses it.
    QAction* entry = nullptr;
    for (QAction* popup : GetMainFrame()->menuBar()->actions())
        if (QMenu* menu = popup->menu())
            for (QAction* action : menu->actions())
                if (action->data().toUInt() == editor_command::kNewMonitorWall)
                    entry = action;
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text().toStdString(), "Neu anlegen: Monitor&wand");
    ASSERT_TRUE(entry->isEnabled());
    entry->trigger();
    editor_test::Drain();
    ASSERT_EQ(root.GetMonitorWalls().GetCount(), walls + 1);
    auto* wall = DynamicDowncast<CMonitorWall>(root.GetMonitorWalls().GetTail());
    ASSERT_NE(wall, nullptr);
    EXPECT_GE(proposed, 1);
    EXPECT_EQ(wall->GetNumber(), proposed);
    EXPECT_EQ(wall->GetName(), "Regie 2");
    EXPECT_TRUE(document.IsModified());

    // The wall's editor frame brings its "Tools" palette: buttons with pictures and commands.
    const CDocTemplate* wallEditor = nullptr;
    for (size_t order = 0; order < 64 && !wallEditor; ++order)
        if (const CDocTemplate* t = GetDocumentTemplates().Get(order); t && std::string(t->frameClass) == "CFrame_MonitorWallEdit")
            wallEditor = t;
    ASSERT_NE(wallEditor, nullptr);
    CView* view = GetEditorDocument().OpenEditorFrame(document, *wallEditor, wall);
    ASSERT_NE(view, nullptr);
    auto* frame = dynamic_cast<CFrame_Family*>(view->GetParentFrame());
    ASSERT_NE(frame, nullptr);
    ASSERT_FALSE(frame->GetPalettes().empty());
    CPaletteBar* palette = frame->GetPalettes().front();
    editor_test::Drain();
    EXPECT_TRUE(palette->isVisible());
    ASSERT_GT(palette->GetButtonCount(), 0);
    EXPECT_EQ(palette->GetColumns(), 3);
    for (int i = 0; i < palette->GetButtonCount(); ++i)
    {
        QToolButton* button = palette->GetButton(i);
        EXPECT_FALSE(button->icon().isNull()) << "button " << i << " has a picture";
        EXPECT_NE(button->objectName().toUInt(), 0u) << "button " << i << " carries its tool's command";
    }
    snapshot_test::Save(*palette, "startup_wall_tools_palette");
}

// The settings box and "Konfiguration senden..." through their commands on the running example.
TEST_F(EditorStartupTest, TheSettingsBoxAppliesItsLimitsAndTheExampleIsSentAsAnArchive)
{
    auto* editor = dynamic_cast<CEditorShell*>(m_Shell->Editor());
    ASSERT_NE(editor, nullptr);
    QTimer::singleShot(0, [&] {
        QDialog* sheet = editor->SettingsSheet();
        ASSERT_NE(sheet, nullptr);
        snapshot_test::Save(*sheet, "startup_system_settings");
        // The limits are on the sheet's logging page; a missing field fails without leaving it open.
        EXPECT_NE(dynamic_cast<CPropertySheet_Matrix&>(*sheet).ShowPage(EMatrixPage::Logging), nullptr);
        auto* days = sheet->findChild<QSpinBox*>("retention0");
        EXPECT_NE(days, nullptr);
        if (days)
            days->setValue(45);
        sheet->accept();
    });
    EXPECT_TRUE(editor->OnCommand(editor_command::kDocumentProperties));
    EXPECT_EQ(m_Shell->App().GetLogRetentionDays(), 45) << "in force at once";

    // Without a mail program on the search path the archive is saved where the user says.
    const test_support::ScopedEnv noMailProgram("PATH", "/nonexistent");
    std::string proposed;
    CFileDialog_ExtentionAware::SetRunner([&](QFileDialog& dialog) {
        proposed = dialog.selectedFiles().value(0).toStdString();
        return true;
    });
    editor->OnCommand(editor_command::kSendConfiguration);
    CFileDialog_ExtentionAware::SetRunner(nullptr);
    EXPECT_EQ(std::filesystem::path(proposed).filename(), "Example Studio.zip");
    EXPECT_EQ(std::filesystem::path(proposed).parent_path().filename(), "Exports");
    EXPECT_TRUE(std::filesystem::is_regular_file(editor->LastExport()));
}

// "Speichern" writes the example under its own file (its backup kept, a modified one counting
// its revision up); "Speichern unter..." moves the configuration to the new name, which the
// recent-file list then leads with; a cancelled name saves nothing.
TEST_F(EditorStartupTest, SaveWritesTheConfigurationAndSaveAsMovesItToTheNameGiven)
{
    auto* editor = dynamic_cast<CEditorShell*>(m_Shell->Editor());
    ASSERT_NE(editor, nullptr);
    CMatrix_Document* document = GetMatrixDocument();
    ASSERT_NE(document, nullptr);
    const std::filesystem::path original = document->GetPathName();
    ASSERT_TRUE(std::filesystem::is_regular_file(original));
    std::filesystem::path backup = original;
    backup.replace_extension(".bak");
    std::filesystem::remove(backup);
    const uint32_t revision = document->GetRevision();

    document->SetModifiedFlag(true);
    int asked = 0;
    CFileDialog_ExtentionAware::SetRunner([&](QFileDialog&) { return ++asked, false; });
    EXPECT_TRUE(editor->SaveConfiguration(false));
    EXPECT_EQ(asked, 0) << "a configuration with a writable file is saved without a question";
    EXPECT_TRUE(std::filesystem::is_regular_file(backup));
    EXPECT_EQ(document->GetRevision(), revision + 1);
    EXPECT_FALSE(document->IsModified());

    const std::filesystem::path copy = original.parent_path() / "Studio Copy.zez";
    EXPECT_FALSE(editor->SaveConfiguration(true)) << "cancelled";
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_EQ(document->GetPathName(), original);

    CFileDialog_ExtentionAware::SetRunner([&](QFileDialog& dialog) {
        dialog.selectFile(QString::fromStdString(copy.string()));
        return true;
    });
    EXPECT_TRUE(editor->OnCommand(editor_command::kFileSaveAs));
    CFileDialog_ExtentionAware::SetRunner(nullptr);
    EXPECT_TRUE(std::filesystem::is_regular_file(copy));
    EXPECT_EQ(document->GetPathName(), copy);
    EXPECT_EQ(document->GetTitle(), "Studio Copy.zez");
    ASSERT_FALSE(m_Shell->App().GetRecentFiles().Entries().empty());
    EXPECT_EQ(m_Shell->App().GetRecentFiles().Entries().front(), copy.string());

    // The copy is a configuration file like the original (the running program's state between
    // the two saves may differ, so only the file's opening is compared).
    const auto opening = [](const std::filesystem::path& path) {
        std::string bytes(16, '\0');
        std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return bytes;
    };
    EXPECT_GT(std::filesystem::file_size(copy), std::filesystem::file_size(original) / 2);
    EXPECT_EQ(opening(copy), opening(original));
}

}  // namespace editor_startup_test

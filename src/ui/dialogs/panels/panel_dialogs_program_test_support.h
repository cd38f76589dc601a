#pragma once

// Test-only: the program on the example with Studio A open in the panel editor, for the program
// tests of the panel dialogs.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/editor/editor_commands.h"
#include "app/editor/editor_document.h"
#include "app/editor/editor_program_test_support.h"
#include "app/editor/editor_shell.h"
#include "app/editor/floating_wnd.h"
#include "app/example_studio.h"
#include "document/document_test_support.h"
#include "document/matrix_document.h"
#include "model/matrix.h"
#include "model/model_services.h"
#include "panels/model/panel.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/dialogs/panels/panel_properties_dialog.h"
#include "ui/panel_editor/panel_layout_dialog.h"
#include "ui/panel_editor/panel_view.h"

namespace panel_dialogs_program_test {

inline CPanel* FindPanel(CMatrix& root, const std::string& name)
{
    for (CPanel* panel : GetPanels(root))
        if (panel->GetName() == name)
            return panel;
    return nullptr;
}

/// Answers "New Panel"'s two dialogs as a user does: `fill` edits the properties dialog, which
/// is shown and saved as the snapshot `propertiesShot`; the layout dialog takes a screen of
/// 1024 x 768 with a grid of 4 x 2 keys (saved as `layoutShot` when one is named). `shown` lists
/// the dialogs in the order they came. The runner stays until SetSheetDialogRunner(nullptr).
inline void AnswerNewPanelDialogs(std::function<void(CDialog_PanelProperties&)> fill, std::string propertiesShot,
                                  std::vector<std::string>& shown, std::string layoutShot = {})
{
    SetSheetDialogRunner([fill, propertiesShot, layoutShot, &shown](QDialog& dialog) {
        if (auto* properties = dynamic_cast<CDialog_PanelProperties*>(&dialog))
        {
            shown.push_back("properties");
            fill(*properties);
            properties->resize(properties->sizeHint());
            properties->show();
            snapshot_test::Save(*properties, propertiesShot);
            properties->accept();
            return properties->result();
        }
        if (auto* layout = dynamic_cast<CDialog_PanelLayout*>(&dialog))
        {
            shown.push_back("layout");
            layout->show();
            QTest::mouseClick(layout->Radio(1935), Qt::LeftButton);  // a screen of 1024 x 768
            layout->ColumnsSpin()->setValue(4);
            layout->RowsSpin()->setValue(2);
            if (!layoutShot.empty())
                snapshot_test::Save(*layout, layoutShot);
            layout->accept();
            return layout->result();
        }
        return static_cast<int>(QDialog::Rejected);
    });
}

/// The program on the example with Studio A open in the panel editor (from the panel menu, as
/// the main frame routes it); Save() writes the configuration, ends the program and reads the
/// file back on its own.
class PanelDialogsProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(editor_test::StartOnTheExample(m_Home, m_Shell));
        editor_test::AgreeToEveryBox(*m_Shell, m_Asked);
        CFloatingWnd::SetDefaultFrameRect(QRect(0, 0, 1100, 420));
        m_Document = m_Shell->Document();
        m_Panel = FindPanel(m_Document->GetMatrix(), example_studio::kPanelName);
        ASSERT_NE(m_Panel, nullptr);
        const std::vector<CPanel*> panels = GetPanels(m_Document->GetMatrix());
        const auto index =
            static_cast<uint32_t>(std::find(panels.begin(), panels.end(), m_Panel) - panels.begin());
        ASSERT_TRUE(GetEditorDocument().OnCommand(editor_command::kMenuModePanels));
        ASSERT_TRUE(GetEditorDocument().OnCommand(editor_command::kMenuItemFirst + index));
        m_View = editor_test::NewestView<CView_Panel>(m_Document);
        ASSERT_NE(m_View, nullptr);
        m_View->GetParentFrame()->show();
        editor_test::Drain();
    }
    void TearDown() override
    {
        SetSheetDialogRunner(nullptr);
        while (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        CFloatingWnd::SetDefaultFrameRect(std::nullopt);
        if (m_Shell)
            static_cast<CEditorShell&>(*m_Shell->Editor()).Ui().SetBoxRunner(nullptr);
        editor_test::StopProgram(m_Shell);
    }
    /// Saves, ends the program and calls `check` with Studio A as the saved file holds it.
    void SaveAndReload(const std::function<void(CPanel& again)>& check)
    {
        SaveAndReloadAll([&](CMatrix& root) {
            if (CPanel* again = FindPanel(root, example_studio::kPanelName))
                check(*again);
            else
                ADD_FAILURE() << "Studio A is in the saved file";
        });
    }
    /// Saves, ends the program and calls `check` with the configuration the saved file holds.
    void SaveAndReloadAll(const std::function<void(CMatrix& root)>& check)
    {
        const std::filesystem::path file = m_Document->GetPathName();
        EXPECT_TRUE(static_cast<CEditorShell&>(*m_Shell->Editor()).SaveConfiguration(false));
        static_cast<CEditorShell&>(*m_Shell->Editor()).Ui().SetBoxRunner(nullptr);
        EXPECT_EQ(editor_test::StopProgram(m_Shell), kExitClean);
        const CMatrix_DocumentServices previous = SetDocumentServices(document_test::QuietServices());
        InstallModelServices();
        {
            CMatrix_Document reloaded(document_test::OptionsFor(m_Home.DataRoot()));
            EXPECT_TRUE(reloaded.OnOpenDocument(file.string()));
            check(reloaded.GetMatrix());
            reloaded.OnCloseDocument();
        }
        SetDocumentServices(previous);
    }

    editor_test::ScopedProgramHome m_Home;
    std::unique_ptr<CApplicationShell> m_Shell;
    std::vector<std::string> m_Asked;
    CMatrix_Document* m_Document = nullptr;
    CPanel* m_Panel = nullptr;
    CView_Panel* m_View = nullptr;
};

}  // namespace panel_dialogs_program_test

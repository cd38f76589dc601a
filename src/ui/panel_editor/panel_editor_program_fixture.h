// Test-only: the real program started on the example studio with the editor on Qt's offscreen
// platform (every message box agreed to, frames at a fixed size), and taken down again with no
// pop-up, drag or dialog runner left behind.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include <memory>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/editor/editor_program_test_support.h"
#include "app/editor/editor_shell.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/floating_wnd.h"
#include "app/startup.h"
#include "document/drag_components.h"
#include "ui/dialogs/objects/matrix_list_pages.h"

namespace panel_editor_program {

class ProgramOnTheExampleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(editor_test::StartOnTheExample(m_Home, m_Shell));
        editor_test::AgreeToEveryBox(*m_Shell, m_Asked);
        CFloatingWnd::SetDefaultFrameRect(QRect(0, 0, 1100, 420));
    }
    void TearDown() override
    {
        ClearDragComponents();
        // No pop-up outlives its test (an open one would swallow the next test's clicks).
        while (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        SetSheetDialogRunner(nullptr);
        CFloatingWnd::SetDefaultFrameRect(std::nullopt);
        if (m_Shell)
        {
            Editor().Ui().SetBoxRunner(nullptr);
            m_Shell->ExitInstance();
        }
        editor_test::Drain();
    }
    CEditorShell& Editor() { return static_cast<CEditorShell&>(*m_Shell->Editor()); }

    editor_test::ScopedProgramHome m_Home;
    std::unique_ptr<CApplicationShell> m_Shell;
    std::vector<std::string> m_Asked;
};

}  // namespace panel_editor_program

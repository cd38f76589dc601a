#pragma once

// Test-only helpers of the tests that run the real start-up with the Qt editor in the test
// process: a data root, runtime folder, display and free listener ports of their own, the
// program's shell on them, and the example studio started with the editor.

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QWindow>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_test_support.h"
#include "app/editor/editor_shell.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/main_frame.h"
#include "app/example_studio.h"
#include "app/startup.h"
#include "core/test_support.h"
#include "document/matrix_document.h"
#include "ui/views/view.h"

namespace editor_test {

/// While it lives: a private data root and runtime folder, a display named (the start-up makes
/// the editor where one is; Qt draws offscreen all the same) and free listener ports; the test
/// program's QApplication made.
class ScopedProgramHome
{
public:
    ScopedProgramHome() { App(); }
    ScopedProgramHome(const ScopedProgramHome&) = delete;
    ScopedProgramHome& operator=(const ScopedProgramHome&) = delete;

    /// Where the program keeps its configuration and settings (MORVANTIS_HOME).
    std::filesystem::path DataRoot() const { return m_Home.Home(); }

private:
    app_test::TempHome m_Home;
    test_support::ScopedEnv m_Display{"DISPLAY", ":99"};
    app_test::ScopedFreeListenerPorts m_Ports;
};

/// The program's shell without the monitor, with the Qt editor or (`editor` false) headless;
/// its status lines are appended to `status` where one is given. Not started yet.
inline std::unique_ptr<CApplicationShell> MakeProgramShell(bool editor = true, std::string* status = nullptr)
{
    SStartupOptions startup;
    startup.arguments = {"morvantis", "-NoMonitor"};
    if (editor)
        startup.createEditor = &CreateQtEditor;
    else
        startup.arguments.push_back("-Headless");
    if (status)
        startup.statusOutput = [status](std::string_view line) { status->append(line).append("\n"); };
    return std::make_unique<CApplicationShell>(std::move(startup));
}

/// The example studio (on free ports) written into `home` and the program started on it with
/// the editor, in `shell`; fatal failures where either fails or the editor or the configuration
/// is missing (callers: ASSERT_NO_FATAL_FAILURE).
inline void StartOnTheExample(const ScopedProgramHome& home, std::unique_ptr<CApplicationShell>& shell)
{
    example_studio::SResult made;
    std::string error;
    ASSERT_TRUE(example_studio::BuildExampleStudio(home.DataRoot(), app_test::FreePortExampleOptions(), made, error))
        << error;
    shell = MakeProgramShell();
    ASSERT_TRUE(shell->InitInstance());
    ASSERT_NE(shell->Editor(), nullptr) << "the editor came up";
    ASSERT_NE(shell->Document(), nullptr) << "the example configuration is open";
    // The tool bar shows a moment after start-up and takes the activation (and so the focus):
    // a test starts once it is up, so that this does not end an edit or close a pop-up midway.
    CMainFrame* bar = static_cast<CEditorShell&>(*shell->Editor()).MainFrame();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(PumpUntil([bar] { return bar->isVisible() && bar->windowHandle() && bar->windowHandle()->isActive(); }))
        << "the tool bar came up";
}

/// The main frame's menu entry of `command` (in any of its menus), or null.
inline QAction* FindMenuEntry(uint32_t command)
{
    if (!GetMainFrame())
        return nullptr;
    for (QAction* popup : GetMainFrame()->menuBar()->actions())
        if (QMenu* menu = popup->menu())
            for (QAction* action : menu->actions())
                if (action->data().toUInt() == command)
                    return action;
    return nullptr;
}

/// The shut-down of `shell` (once; none when there is no shell); its exit code.
inline int StopProgram(std::unique_ptr<CApplicationShell>& shell)
{
    if (!shell)
        return kExitClean;
    const int code = shell->ExitInstance();
    shell.reset();
    return code;
}

/// Saves the configuration of the program in `shell`, stops it and starts it again headless on
/// the saved file; fatal failures where a step fails (callers: ASSERT_NO_FATAL_FAILURE).
inline void SaveAndRestartHeadless(std::unique_ptr<CApplicationShell>& shell)
{
    ASSERT_NE(shell->Document(), nullptr);
    ASSERT_TRUE(shell->Document()->OnSaveDocument(shell->Document()->GetPathName()));
    ASSERT_EQ(StopProgram(shell), kExitClean);
    shell = MakeProgramShell(false);
    ASSERT_TRUE(shell->InitInstance());
    ASSERT_NE(shell->Document(), nullptr);
}

/// Answers every message box of the editor in `shell` with Yes, as a user who agrees, and
/// appends its text to `asked` (which outlives the answers or the runner's reset).
inline void AgreeToEveryBox(CApplicationShell& shell, std::vector<std::string>& asked)
{
    static_cast<CEditorShell&>(*shell.Editor()).Ui().SetBoxRunner([&asked](const SUserMessage& message, QMessageBox&) {
        asked.push_back(message.text);
        return EMessageAnswer::Yes;
    });
}

/// The view of class `TView` opened last on `document`; null when there is none.
template <class TView>
TView* NewestView(const CMatrix_Document* document)
{
    TView* found = nullptr;
    for (CView* view : GetDocumentViews(document))
        if (auto* typed = dynamic_cast<TView*>(view))
            found = typed;
    return found;
}

}  // namespace editor_test

// The close and instance dialogs in the running program: the real start-up with the Qt editor on
// the example studio, a second instance waiting for the first, and the close of a live server.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <memory>

#include "app/editor/editor_program_test_support.h"
#include "app/editor/editor_shell.h"
#include "app/editor/main_frame.h"
#include "app/example_studio.h"
#include "app/instance_control.h"
#include "app/startup.h"
#include "platform/paths.h"
#include "ui/controls/snapshot_test_support.h"
#include "ui/dialogs/app/life_cycle_dialogs.h"

namespace life_cycle_program_test {

using editor_test::PumpUntil;

/// Calls `act` with the first modal dialog of class `TDialog` once it is shown (polled from the
/// event loop the dialog runs); `seen` tells whether it came.
template <class TDialog, class Act>
void WhenShown(Act act, bool& seen)
{
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act, &seen] {
        auto* dialog = dynamic_cast<TDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        seen = true;
        act(*dialog);
    });
    poll->start(20);
}

TEST(LifeCycleProgram, ASecondInstanceWaitsForTheFirstAndStartsWhenItsLockComesFree)
{
    editor_test::ScopedProgramHome home;
    example_studio::SResult made;
    std::string error;
    ASSERT_TRUE(example_studio::BuildExampleStudio(home.DataRoot(), app_test::FreePortExampleOptions(), made, error))
        << error;
    // The first instance: its lock in the program's runtime folder.
    ASSERT_FALSE(platform::EnsureRuntimeDir());
    CxLockFile first(platform::RuntimeDir() / kInstanceLockName);
    ASSERT_TRUE(first.TryLock(0));

    bool seen = false;
    QString countdown;
    WhenShown<CDialog_InstanceRunning>(
        [&](CDialog_InstanceRunning& dialog) {
            countdown = dialog.CountdownText();
            snapshot_test::Save(dialog, "program-instance-running");
            first.Release();  // the first instance ends
        },
        seen);
    std::unique_ptr<CApplicationShell> shell = editor_test::MakeProgramShell();
    ASSERT_TRUE(shell->InitInstance()) << "started once the lock came free";
    EXPECT_TRUE(seen);
    EXPECT_TRUE(countdown.startsWith("Application will close in ")) << countdown.toStdString();
    ASSERT_NE(shell->App().GetInstanceControl(), nullptr);
    EXPECT_TRUE(shell->App().GetInstanceControl()->HoldsInstanceLock());
    EXPECT_NE(shell->Document(), nullptr) << "the example configuration is open";
    // And now it is the first: a further lock is refused.
    CxLockFile third(platform::RuntimeDir() / kInstanceLockName);
    EXPECT_FALSE(third.TryLock(0));
    EXPECT_EQ(editor_test::StopProgram(shell), kExitClean);
}

TEST(LifeCycleProgram, TheLiveServerClosesOnlyAfterTheWaitAndCancelKeepsItRunning)
{
    editor_test::ScopedProgramHome home;
    std::unique_ptr<CApplicationShell> shell;
    ASSERT_NO_FATAL_FAILURE(editor_test::StartOnTheExample(home, shell));
    shell->App().SetLiveServer(true);
    CMainFrame* main = static_cast<CEditorShell&>(*shell->Editor()).MainFrame();
    ASSERT_NE(main, nullptr);

    bool seen = false;
    bool okWasEnabled = true;
    WhenShown<CDialog_LiveConfigurationClose>(
        [&](CDialog_LiveConfigurationClose& dialog) {
            okWasEnabled = dialog.OkButton()->isEnabled();
            snapshot_test::Save(dialog, "program-live-configuration-close");
            dialog.findChild<QPushButton*>("cancel")->click();
        },
        seen);
    EXPECT_FALSE(main->close());
    EXPECT_TRUE(seen);
    EXPECT_FALSE(okWasEnabled);
    EXPECT_TRUE(main->isVisible());
    EXPECT_NE(shell->Document(), nullptr);

    // Ten seconds later (the dialog's own timer ticks, run here at once) OK closes it.
    seen = false;
    WhenShown<CDialog_LiveConfigurationClose>(
        [&](CDialog_LiveConfigurationClose& dialog) {
            dialog.OkButton()->click();
            okWasEnabled = dialog.OkButton()->isEnabled();
            EXPECT_TRUE(dialog.isVisible()) << "not before the wait";
            for (int tick = 0; tick < 100; ++tick)
                dialog.OnTimer();
            dialog.OkButton()->click();
        },
        seen);
    shell->Document()->SetModifiedFlag(false);
    EXPECT_TRUE(main->close());
    EXPECT_TRUE(seen);
    EXPECT_FALSE(okWasEnabled);
    EXPECT_FALSE(main->isVisible());
    EXPECT_EQ(editor_test::StopProgram(shell), kExitClean);
}

TEST(LifeCycleProgram, ALogOffWhileTheConfigurationRunsIsRefusedWithTheWarning)
{
    editor_test::ScopedProgramHome home;
    std::unique_ptr<CApplicationShell> shell;
    ASSERT_NO_FATAL_FAILURE(editor_test::StartOnTheExample(home, shell));
    CMainFrame* main = static_cast<CEditorShell&>(*shell->Editor()).MainFrame();
    ASSERT_NE(main, nullptr);
    bool seen = false;
    QString countdown;
    WhenShown<CDialog_ShutdownWhileRunning>(
        [&](CDialog_ShutdownWhileRunning& dialog) {
            countdown = dialog.CountdownText();
            snapshot_test::Save(dialog, "program-shutdown-while-running");
            dialog.findChild<QPushButton*>("cancel")->click();
        },
        seen);
    EXPECT_FALSE(main->OnQueryEndSession());
    EXPECT_TRUE(PumpUntil([&] { return seen; })) << "the warning came up";
    EXPECT_EQ(countdown, "This message will close in 10 seconds...");
    EXPECT_NE(shell->Document(), nullptr) << "the configuration keeps running";
    EXPECT_EQ(editor_test::StopProgram(shell), kExitClean);
}

}  // namespace life_cycle_program_test

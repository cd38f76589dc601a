// The close and instance dialogs in the running program: the real start-up with the Qt editor on
// the example studio, a second instance waiting for the first, the close of a live server and
// the configuration's close ("Schließen") from the file menu.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/editor/editor_program_test_support.h"
#include "app/editor/editor_document.h"
#include "app/editor/editor_shell.h"
#include "app/editor/file_dialog.h"
#include "app/editor/floating_wnd.h"
#include "app/editor/main_frame.h"
#include "app/example_studio.h"
#include "app/instance_control.h"
#include "app/startup.h"
#include "comm/communication_service.h"
#include "engine/daily_log.h"
#include "interconnect/configuration_bid.h"
#include "platform/paths.h"
#include "ui/controls/snapshot_test_support.h"
#include "timing/timeline_timer.h"
#include "ui/dialogs/app/life_cycle_dialogs.h"
#include "ui/dialogs/modules/module_sheet.h"
#include "ui/dialogs/objects/matrix_sheet.h"
#include "ui/views/module_tree_view.h"

namespace life_cycle_program_test {

using editor_test::PumpUntil;

/// Calls `act` with the first modal dialog of class `TDialog` once it is shown (polled from the
/// event loop the dialog runs); `seen` tells whether it came. The poll ends itself after it; a
/// caller that expects no dialog deletes it.
template <class TDialog, class Act>
QTimer* WhenShown(Act act, bool& seen)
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
    return poll;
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

// --- the configuration's close ("Schließen", 57602) ------------------------------------------------------

/// The menu entry of `command` as a user sees it when the menu opens: enabled or not.
bool IsEnabledInMenu(uint32_t command)
{
    QAction* action = editor_test::FindMenuEntry(command);
    if (!action)
        return false;
    if (auto* menu = qobject_cast<QMenu*>(action->parent()))
        Q_EMIT menu->aboutToShow();
    return action->isEnabled();
}

/// Chooses the entry of `command` in the main frame's menu, as a user does, and runs the loop
/// until what it started is done (a question it asks is answered by the test's poll); false
/// when the entry is missing or disabled.
bool Choose(uint32_t command)
{
    if (!IsEnabledInMenu(command))
        return false;
    editor_test::FindMenuEntry(command)->trigger();
    // The close runs from the loop once the menu is done; its questions run their own loops.
    editor_test::Drain();
    return true;
}

/// The program on the example studio, for the configuration's close.
class ConfigurationCloseProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(editor_test::StartOnTheExample(m_Home, m_Shell));
        m_Main = static_cast<CEditorShell&>(*m_Shell->Editor()).MainFrame();
        ASSERT_NE(m_Main, nullptr);
        m_Path = m_Shell->Document()->GetPathName();
        ASSERT_FALSE(m_Path.empty());
    }
    void TearDown() override
    {
        for (const QPointer<QTimer>& poll : m_Polls)
            delete poll.data();
        CFileDialog_ExtentionAware::SetRunner(nullptr);
        if (m_Shell && m_Shell->Editor())
            static_cast<CEditorShell&>(*m_Shell->Editor()).Ui().SetBoxRunner(nullptr);
        EXPECT_EQ(editor_test::StopProgram(m_Shell), kExitClean);
    }

    /// "Öffnen..." of the configuration's file, chosen from the menu; whether it opened.
    bool OpenAgain()
    {
        const std::filesystem::path path = m_Path;
        CFileDialog_ExtentionAware::SetRunner([path](QFileDialog& dialog) {
            dialog.selectFile(QString::fromStdString(path.string()));
            return true;
        });
        const bool chosen = Choose(editor_command::kFileOpen);
        CFileDialog_ExtentionAware::SetRunner(nullptr);
        return chosen && GetMatrixDocument() == m_Shell->Document();
    }

    /// Answers the next modal dialog, which must be a close question of class `TDialog`, with OK
    /// (`ok`) or Cancel; `m_Seen` tells whether one came.
    template <class TDialog>
    void AnswerClose(bool ok, const char* snapshot = nullptr)
    {
        m_Seen = false;
        m_Polls.emplace_back(WhenShown<QDialog>(
            [ok, snapshot](QDialog& dialog) {
                if (!dynamic_cast<TDialog*>(&dialog))
                {
                    ADD_FAILURE() << "another dialog came: " << dialog.windowTitle().toStdString();
                    dialog.reject();
                    return;
                }
                if (snapshot)
                    snapshot_test::Save(dialog, snapshot);
                dialog.findChild<QPushButton*>(ok ? "ok" : "cancel")->click();
            },
            m_Seen));
    }

    /// The text of today's daily log.
    static std::string DailyLog()
    {
        std::ifstream in(GetDailyLog().GetFilePath(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    editor_test::ScopedProgramHome m_Home;
    std::unique_ptr<CApplicationShell> m_Shell;
    CMainFrame* m_Main = nullptr;
    std::filesystem::path m_Path;
    bool m_Seen = false;
    std::vector<QPointer<QTimer>> m_Polls;  // polls still waiting for their dialog
};

// Cancel keeps the configuration as it was; OK closes it with its windows and live work, and
// "Öffnen..." opens the file again. An editor frame that refuses (the module tree with its sheet
// open) stops the close before any question.
TEST_F(ConfigurationCloseProgram, CancelKeepsItOkClosesItAndItOpensAgain)
{
    CMatrix_Document* document = m_Shell->Document();
    const std::string title = document->GetTitle();
    const int signals = document->GetMatrix().GetSignals().GetCount();
    EXPECT_TRUE(IsEnabledInMenu(editor_command::kFileClose));
    EXPECT_FALSE(IsEnabledInMenu(editor_command::kFileNew));
    EXPECT_FALSE(IsEnabledInMenu(editor_command::kFileOpen));
    // A list window and the module tree with a module sheet open.
    ASSERT_TRUE(m_Main->OnCmdMsg(22771));
    ASSERT_TRUE(m_Main->OnCmdMsg(23851));
    auto* tree = editor_test::NewestView<CView_ModuleTree>(document);
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(tree->OpenSheet(nullptr), nullptr);
    const size_t frames = GetEditorFrames().size();
    ASSERT_GE(frames, 2u);
    std::vector<std::string> asked;
    editor_test::AgreeToEveryBox(*m_Shell, asked);

    // The frame refuses: its message, no close question.
    AnswerClose<CDialog_ConfigurationClose>(false);
    ASSERT_TRUE(Choose(editor_command::kFileClose));
    EXPECT_TRUE(editor_test::PumpUntil([&] { return !asked.empty(); })) << "the module tree says why";
    EXPECT_FALSE(m_Seen) << "asked although a frame refused";
    delete m_Polls.back().data();
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(GetMatrixDocument(), document);
    tree->GetOpenSheet()->close();
    editor_test::Drain();
    ASSERT_EQ(tree->GetOpenSheet(), nullptr);
    editor_test::PumpUntil([] { return QApplication::activeModalWidget() == nullptr; });

    // Cancel: nothing changes, the bid is not reset.
    const uint64_t bidBefore = GetConfigurationBid().GetBidTime();
    AnswerClose<CDialog_ConfigurationClose>(false, "program-configuration-close");
    ASSERT_TRUE(Choose(editor_command::kFileClose));
    ASSERT_TRUE(editor_test::PumpUntil([this] { return m_Seen; }));
    editor_test::Drain();
    EXPECT_EQ(GetMatrixDocument(), document);
    EXPECT_FALSE(document->IsModified());
    EXPECT_EQ(document->GetTitle(), title);
    EXPECT_EQ(GetEditorFrames().size(), frames);
    EXPECT_EQ(GetConfigurationBid().GetBidTime(), bidBefore);
    EXPECT_EQ(CSerial_Admin::GetCurrentConfiguration(), document);

    // OK: closed, its windows gone (the communication setup too), the live components let go of it.
    auto& editor = static_cast<CEditorShell&>(*m_Shell->Editor());
    ASSERT_TRUE(m_Main->OnCmdMsg(editor_command::kCommunicationSetup));
    ASSERT_NE(editor.CommunicationSetup(), nullptr);
    AnswerClose<CDialog_ConfigurationClose>(true);
    ASSERT_TRUE(Choose(editor_command::kFileClose));
    ASSERT_TRUE(editor_test::PumpUntil([] { return GetMatrixDocument() == nullptr; }));
    EXPECT_TRUE(m_Seen);
    EXPECT_EQ(asked.size(), 1u) << "an unmodified configuration is not offered for saving";
    EXPECT_TRUE(GetEditorFrames().empty());
    EXPECT_EQ(editor.CommunicationSetup(), nullptr);
    EXPECT_EQ(CSerial_Admin::GetCurrentConfiguration(), nullptr);
    EXPECT_EQ(GetEventTimerThreadCount(), 0);
    EXPECT_GT(GetConfigurationBid().GetBidTime(), bidBefore) << "offers activated before the close are refused";
    EXPECT_TRUE(document->GetTitle().empty());
    const std::string log = DailyLog();
    const size_t closedAt = log.rfind("Config File Closed");
    EXPECT_NE(closedAt, std::string::npos) << log;
    EXPECT_FALSE(IsEnabledInMenu(editor_command::kFileClose));
    EXPECT_TRUE(IsEnabledInMenu(editor_command::kFileNew));
    EXPECT_TRUE(IsEnabledInMenu(editor_command::kFileOpen));

    // "Neu" works again: its wizard comes (given up here, which leaves no configuration).
    bool wizard = false;
    m_Polls.emplace_back(WhenShown<CPropertySheet_Matrix>([](CPropertySheet_Matrix& sheet) { sheet.reject(); }, wizard));
    ASSERT_TRUE(Choose(editor_command::kFileNew));
    ASSERT_TRUE(editor_test::PumpUntil([&] { return wizard; }));
    editor_test::Drain();
    EXPECT_EQ(GetMatrixDocument(), nullptr);

    // "Öffnen..." of the file: the configuration runs again.
    ASSERT_TRUE(OpenAgain());
    EXPECT_EQ(document->GetTitle(), title);
    EXPECT_EQ(document->GetMatrix().GetSignals().GetCount(), signals);
    EXPECT_EQ(CSerial_Admin::GetCurrentConfiguration(), document);
    EXPECT_EQ(GetEventTimerThreadCount(), 1);
    EXPECT_NE(DailyLog().find("Loaded \"", closedAt), std::string::npos);
    EXPECT_TRUE(IsEnabledInMenu(editor_command::kFileClose));
    EXPECT_FALSE(IsEnabledInMenu(editor_command::kFileOpen));
}

// A modified configuration is offered for saving after OK: Cancel keeps it open and modified, No
// closes it unsaved, Yes saves it first (a saved modified configuration counts its revision up).
TEST_F(ConfigurationCloseProgram, AModifiedConfigurationAsksToSaveItFirst)
{
    CMatrix_Document* document = m_Shell->Document();
    const uint32_t revision = document->GetRevision();
    auto& editor = static_cast<CEditorShell&>(*m_Shell->Editor());
    struct SCase
    {
        EMessageAnswer answer;
        bool closed;
        uint32_t revisionAfter;  // as opened again
    };
    const SCase cases[] = {{EMessageAnswer::Cancel, false, 0},
                           {EMessageAnswer::No, true, revision},
                           {EMessageAnswer::Yes, true, revision + 1}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(GetMessageAnswerName(c.answer));
        if (GetMatrixDocument() == nullptr)
            ASSERT_TRUE(OpenAgain());
        document->SetModifiedFlag(true);
        std::vector<std::string> asked;
        editor.Ui().SetBoxRunner([&asked, &c](const SUserMessage& message, QMessageBox&) {
            asked.push_back(message.text);
            return c.answer;
        });
        AnswerClose<CDialog_ConfigurationClose>(true);
        ASSERT_TRUE(Choose(editor_command::kFileClose));
        ASSERT_TRUE(editor_test::PumpUntil([&] { return !asked.empty(); }));
        editor_test::Drain();
        EXPECT_TRUE(m_Seen);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0], "\xC3\x84nderungen in \"" + m_Path.filename().string() + "\" speichern?");
        EXPECT_EQ(GetMatrixDocument() == nullptr, c.closed);
        if (!c.closed)
        {
            EXPECT_TRUE(document->IsModified());
            continue;
        }
        ASSERT_TRUE(OpenAgain());
        EXPECT_EQ(document->GetRevision(), c.revisionAfter);
        EXPECT_FALSE(document->IsModified());
    }
}

// On a live server the close shows the live question: OK only after its ten seconds.
TEST_F(ConfigurationCloseProgram, OnALiveServerTheLiveQuestionIsTheOneShown)
{
    m_Shell->App().SetLiveServer(true);
    bool okWasEnabled = true;
    m_Seen = false;
    m_Polls.emplace_back(WhenShown<QDialog>(
        [&](QDialog& shown) {
            auto* dialog = dynamic_cast<CDialog_LiveConfigurationClose*>(&shown);
            if (!dialog)
            {
                ADD_FAILURE() << "not the live question: " << shown.windowTitle().toStdString();
                shown.reject();
                return;
            }
            dialog->OkButton()->click();
            okWasEnabled = dialog->OkButton()->isEnabled();
            EXPECT_TRUE(dialog->isVisible()) << "not before the wait";
            for (int tick = 0; tick < 100; ++tick)
                dialog->OnTimer();
            dialog->OkButton()->click();
        },
        m_Seen));
    ASSERT_TRUE(Choose(editor_command::kFileClose));
    ASSERT_TRUE(editor_test::PumpUntil([] { return GetMatrixDocument() == nullptr; }));
    EXPECT_TRUE(m_Seen);
    EXPECT_FALSE(okWasEnabled);
    EXPECT_EQ(CSerial_Admin::GetCurrentConfiguration(), nullptr);
    EXPECT_TRUE(m_Main->isVisible()) << "only the configuration closed";
}

}  // namespace life_cycle_program_test

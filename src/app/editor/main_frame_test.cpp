/*
 * Checks the editor's drop-down menu models and its main frame without a person at the screen. The
 * model tests compare plain data; the frame tests share a fixture that builds a user interface, an
 * application and a main frame. Message boxes and close dialogs both end in the fixture's Answer
 * method, which records the question and replies from a fixed answer or a queue. A test sets the
 * answers, triggers something such as close(), then reads the recorded questions back. Main frame,
 * editor document and recent-file source are reached through globals, so what is installed for a
 * test must be removed after it.
 */
#include "app/editor/main_frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QMenuBar>
#include <QScreen>
#include <QToolButton>

#include "app/application.h"
#include "app/editor/editor_document.h"
#include "app/editor/editor_test_support.h"
#include "app/editor/qt_user_interface.h"
#include "core/test_support.h"
#include "document/matrix_document.h"
#include "ui/dialogs/app/life_cycle_dialogs.h"

namespace main_frame_test {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

/// The model's entries as (sub-menu title or "", text).
std::vector<std::pair<std::string, std::string>> Flatten(const SMenuModel& model)
{
    // Sub-menu entries come before the top menu's own, the same order in which FillMenu adds them.
    std::vector<std::pair<std::string, std::string>> out;
    for (const SMenuModelGroup& g : model.groups)
        for (const SMenuModelItem& i : g.items)
            out.emplace_back(g.title, i.text);
    for (const SMenuModelItem& i : model.items)
        out.emplace_back("", i.text);
    return out;
}

TEST(PanelMenuModel, NaturalOrderGroupsFirstCaseBlindGroups)
{
    // The stored order is mixed on purpose, since commands follow it while the display follows the
    // names: Panel 10 is first here and gets 30000, yet it is listed last.
    const std::vector<SPanelMenuEntry> panels = {
        {10, "Panel 10", ""},   {9, "Panel 9", ""},       {3, "Desk B", "Studio"},
        {4, "Desk A", "STUDIO"}, {5, "", ""},             {6, "Gallery", "Control 2"},
        {7, "R&D", "Control 10"}};
    const SMenuModel model = BuildPanelMenuModel(panels);
    ASSERT_EQ(model.groups.size(), 3u);
    // Natural order compares digit runs as numbers, so 2 comes before 10; a plain text comparison
    // would put "Control 10" first.
    EXPECT_EQ(model.groups[0].title, "Control 2");
    EXPECT_EQ(model.groups[1].title, "Control 10");
    EXPECT_EQ(model.groups[2].title, "Studio");  // STUDIO joins the sub-menu made first
    // Within a group the name decides, not the number: Desk A (4) precedes Desk B (3). The
    // nameless panel 5 sorts before the named ones but keeps its number and dash.
    EXPECT_THAT(Flatten(model),
                ElementsAre(std::pair<std::string, std::string>{"Control 2", "0006 - Gallery"},
                            std::pair<std::string, std::string>{"Control 10", "0007 - R&&D"},
                            std::pair<std::string, std::string>{"Studio", "0004 - Desk A"},
                            std::pair<std::string, std::string>{"Studio", "0003 - Desk B"},
                            std::pair<std::string, std::string>{"", "0005 - "},
                            std::pair<std::string, std::string>{"", "0009 - Panel 9"},
                            std::pair<std::string, std::string>{"", "0010 - Panel 10"}));
    // Commands count the stored order.
    EXPECT_EQ(model.items[1].command, 30001u);  // Panel 9 is the second entry
    // Desk A is the fourth stored panel, index 3, hence 30003, although it is shown first in its
    // group.
    EXPECT_EQ(model.groups[2].items[0].command, 30003u);
}

TEST(PanelMenuModel, ViewsByNameAndNoneGivesNothing)
{
    EXPECT_TRUE(BuildViewMenuModel({}).IsEmpty());
    EXPECT_TRUE(BuildPanelMenuModel({}).IsEmpty());
    const SMenuModel model = BuildViewMenuModel({"Video 10", "Audio & Video", "Video 9"});
    EXPECT_THAT(Flatten(model), ElementsAre(std::pair<std::string, std::string>{"", "Audio && Video"},
                                            std::pair<std::string, std::string>{"", "Video 9"},
                                            std::pair<std::string, std::string>{"", "Video 10"}));
    // "Audio & Video" is shown first but stored second, so its command is 30000 + 1.
    EXPECT_EQ(model.items[0].command, 30001u);
}

class MainFrameTest : public ::testing::Test
{
protected:
    // The comma operator calls editor_test::App() first, drops its result and passes m_App on to
    // the main frame's constructor.
    MainFrameTest() : m_Main((editor_test::App(), m_App))
    {
        // With a runner set, RunBox returns the runner's answer instead of calling exec(), so no
        // modal loop blocks the test.
        m_Ui.SetBoxRunner([this](const SUserMessage& message, QMessageBox&) { return Answer(message); });
        // The close questions are dialogs of their own: recorded as questions with their caption
        // and text, and answered in the same turn.
        m_Main.SetDialogRunner([this](QDialog& dialog) {
            // Only title and text are filled in; the other fields keep their defaults. This lets
            // close dialogs and message boxes share m_Questions.
            SUserMessage asked;
            asked.title = dialog.windowTitle().toStdString();
            if (auto* text = dialog.findChild<QLabel*>("text"))
                asked.text = text->text().toStdString();
            // Label and button are found by object name. A dialog without an "ok" button is
            // recorded as not enabled.
            auto* ok = dialog.findChild<QPushButton*>("ok");
            m_CloseOkEnabled.push_back(ok && ok->isEnabled());
            m_LiveClose.push_back(dynamic_cast<CDialog_LiveConfigurationClose*>(&dialog) != nullptr);
            // Anything but Ok refuses the close, so the default m_Answer of Cancel keeps the frame
            // open.
            return Answer(asked) == EMessageAnswer::Ok;
        });
        m_App.SetUserInterface(&m_Ui);
        // EXPECT rather than ASSERT, because the fatal form contains a return statement that does
        // not compile in a constructor.
        EXPECT_TRUE(m_Main.Create(true));
        SetMainFrame(&m_Main);
        m_Main.SetCommandTargets(&GetEditorDocument(), nullptr);
    }
    // This body runs before the members are destroyed, so the frames go and the global pointers
    // are cleared while m_Main and m_Ui still exist.
    ~MainFrameTest() override
    {
        GetEditorDocument().DestroyAllFrames();
        SetMainFrame(nullptr);
        m_App.SetUserInterface(nullptr);
    }

    // The order of these three matters: m_Main is constructed from m_App, and destruction in
    // reverse order lets m_Ui outlive the application that was given its address.
    CQtUserInterface m_Ui;
    CApplication m_App;
    CMainFrame m_Main;
    /// The next questions get `answers` in turn (Cancel once they run out), each recorded.
    void AnswerInTurn(std::vector<EMessageAnswer> answers)
    {
        // A further call replaces what is left of the previous queue, so leftover answers do not
        // leak into the next case.
        m_Turns = std::move(answers);
        m_InTurn = true;
    }
    // Records the question before choosing the answer, so a question nobody expected still shows
    // up in the count. Queue {Ok, Yes}: the first question gets Ok, the second Yes, a third
    // Cancel.
    EMessageAnswer Answer(const SUserMessage& message)
    {
        m_Questions.push_back(message);
        // Once AnswerInTurn was called, m_Answer is ignored for the rest of the test, even with an
        // empty queue.
        if (!m_InTurn)
            return m_Answer;
        if (m_Turns.empty())
            return EMessageAnswer::Cancel;
        const EMessageAnswer answer = m_Turns.front();
        m_Turns.erase(m_Turns.begin());
        return answer;
    }

    // Boxes and close dialogs together, in the order they were asked.
    std::vector<SUserMessage> m_Questions;
    EMessageAnswer m_Answer = EMessageAnswer::Cancel;
    std::vector<EMessageAnswer> m_Turns;
    bool m_InTurn = false;
    // This list and m_LiveClose grow by one per close dialog but not for message boxes, so their
    // indices match m_Questions only while no box was asked in between.
    std::vector<bool> m_CloseOkEnabled;
    std::vector<bool> m_LiveClose;
};

TEST_F(MainFrameTest, BarAcrossTheScreenTopShownByItsTimer)
{
    EXPECT_FALSE(m_Main.isVisible());
    EXPECT_TRUE(m_Main.IsShowTimerActive());
    EXPECT_EQ(m_Main.ShowTimerInterval(), 100);
    EXPECT_TRUE(m_Main.IsHousekeepingTimerActive());
    // Called directly instead of waiting for the timer to fire.
    m_Main.OnShowTimer();
    EXPECT_TRUE(m_Main.isVisible());
    EXPECT_FALSE(m_Main.IsShowTimerActive());  // once
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(m_Main.GetBarHeight(), m_Main.menuBar()->sizeHint().height() + 37);
    // The screen's own origin is used because a primary screen need not start at 0,0 on a desktop
    // with several screens.
    EXPECT_EQ(m_Main.geometry(), QRect(screen.x(), screen.y(), screen.width(), m_Main.GetBarHeight()));
    EXPECT_TRUE(m_Main.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(m_Main.windowFlags() & Qt::FramelessWindowHint);
}

TEST_F(MainFrameTest, ToolBarHasItsThirtyEightEntriesWithToolTips)
{
    const QList<QAction*> actions = m_Main.GetToolBar()->actions();
    ASSERT_EQ(actions.size(), 38);
    // Actions and table entries run in parallel, separators included: an entry with command 0 must
    // be a separator, and the others carry their command in the action's data.
    const auto& entries = GetMainToolBar();
    for (int i = 0; i < actions.size(); ++i)
    {
        EXPECT_EQ(actions[i]->isSeparator(), entries[static_cast<size_t>(i)].command == 0) << i;
        if (!actions[i]->isSeparator())
        {
            EXPECT_EQ(actions[i]->toolTip().toStdString(), entries[static_cast<size_t>(i)].toolTip);
            EXPECT_EQ(actions[i]->data().toUInt(), entries[static_cast<size_t>(i)].command);
        }
    }
    EXPECT_EQ(actions[0]->toolTip(), "New");
    EXPECT_EQ(actions[37]->toolTip(), "Normal Matrix View");
    // These two buttons have a separate arrow part for their menu; the button checked after them
    // keeps Qt's default mode.
    for (const uint32_t dropDown : {22772u, 22784u})
        EXPECT_EQ(m_Main.GetToolButton(dropDown)->popupMode(), QToolButton::MenuButtonPopup);
    EXPECT_EQ(m_Main.GetToolButton(57600)->popupMode(), QToolButton::DelayedPopup);
}

TEST_F(MainFrameTest, DropDownsShowNothingWithoutAConfigurationOrEntries)
{
    QMenu menu;
    EXPECT_FALSE(m_Main.BuildPanelsMenu(menu));
    editor_test::ScopedDocument document;
    EXPECT_FALSE(m_Main.BuildViewsMenu(menu));  // no views
    EXPECT_FALSE(m_Main.BuildPanelsMenu(menu));
    // A builder that returns false must leave the menu as it was.
    EXPECT_TRUE(menu.actions().isEmpty());

    m_Main.SetPanelSource([](CMatrix_Document&) {
        return std::vector<SPanelMenuEntry>{{2, "Desk", "Studio"}, {1, "Rack", ""}};
    });
    ASSERT_TRUE(m_Main.BuildPanelsMenu(menu));
    EXPECT_EQ(GetEditorDocument().GetMenuMode(), 1);  // 29991 went first
    // Desk sits inside the Studio sub-menu and Rack has no group, so the top level holds two
    // entries. Rack is stored second and therefore carries 30001.
    ASSERT_EQ(menu.actions().size(), 2);
    EXPECT_EQ(menu.actions()[0]->text(), "Studio");
    ASSERT_NE(menu.actions()[0]->menu(), nullptr);
    EXPECT_EQ(menu.actions()[1]->text(), "0001 - Rack");
    menu.actions()[1]->trigger();  // its command resets the mode
    EXPECT_EQ(GetEditorDocument().GetMenuMode(), 0);
}

TEST_F(MainFrameTest, LogOffIsRefusedWhileAConfigurationIsLoaded)
{
    int notices = 0;
    m_App.SetMessageHandler(EUiMessage::ShutdownWhileRunning, [&](uint64_t, int64_t) { ++notices; });
    EXPECT_TRUE(m_Main.OnQueryEndSession());
    {
        editor_test::ScopedDocument document;
        EXPECT_FALSE(m_Main.OnQueryEndSession());
        // Runs the waiting events, so that a posted notice has arrived before the count is
        // checked.
        QCoreApplication::processEvents();
        EXPECT_EQ(notices, 1);
    }
    // The scoped document ended with the block above, so nothing is loaded and the session may end
    // again.
    EXPECT_TRUE(m_Main.OnQueryEndSession());
}

TEST_F(MainFrameTest, CloseAsksFirstAndTheLiveServerWithAConfigurationGetsTheWaitingClose)
{
    // Shown first, so that the final check that the window is hidden proves the close did it.
    m_Main.OnShowTimer();
    m_App.SetLiveServer(true);
    {
        editor_test::ScopedDocument document;
        // QWidget::close() returns false when the close event was not accepted.
        EXPECT_FALSE(m_Main.close());  // answered Cancel
        ASSERT_EQ(m_Questions.size(), 1u);
        EXPECT_THAT(m_Questions[0].text, HasSubstr("- LIVE - configuration"));
        EXPECT_TRUE(m_LiveClose[0]);
        EXPECT_FALSE(m_CloseOkEnabled[0]) << "OK waits ten seconds";
    }
    // Live but nothing loaded: the plain application close.
    EXPECT_FALSE(m_Main.close());
    ASSERT_EQ(m_Questions.size(), 2u);
    EXPECT_EQ(m_Questions[1].title, "Attention!");
    EXPECT_THAT(m_Questions[1].text, HasSubstr("close the application?"));
    EXPECT_FALSE(m_LiveClose[1]);
    EXPECT_TRUE(m_CloseOkEnabled[1]);
    // From here on the same question is answered with Ok, and the close goes through.
    m_Answer = EMessageAnswer::Ok;
    EXPECT_TRUE(m_Main.close());
    EXPECT_FALSE(m_Main.isVisible());
}

// The configuration's close question ("Schließen"): the live one on a live server, else the
// configuration's own; with nobody to ask the configuration stays and the application may go.
TEST_F(MainFrameTest, TheConfigurationCloseAsksItsOwnQuestionAndStaysWhenNobodyCanAnswer)
{
    editor_test::ScopedDocument document;
    m_Answer = EMessageAnswer::Ok;
    for (const bool live : {false, true})
    {
        SCOPED_TRACE(live);
        m_App.SetLiveServer(live);
        // All three records are cleared per round, so index 0 below is this round's dialog.
        m_Questions.clear();
        m_LiveClose.clear();
        m_CloseOkEnabled.clear();
        // True asks about the configuration, false about the application. The live dialog's OK
        // button is still disabled here, yet the answer counts, because the dialog runner replies
        // without pressing it.
        EXPECT_TRUE(m_Main.ConfirmClose(true));
        ASSERT_EQ(m_Questions.size(), 1u);
        EXPECT_EQ(m_Questions[0].title, "Attention!");
        EXPECT_THAT(m_Questions[0].text, HasSubstr(live ? "close the running - LIVE - configuration?"
                                                        : "close the running configuration?"));
        EXPECT_EQ(m_LiveClose[0], live);
        EXPECT_EQ(m_CloseOkEnabled[0], !live);
    }
    m_Questions.clear();
    m_App.SetLiveServer(false);
    // Starts capturing before the interface is removed, so both trace lines below are caught.
    test_support::TraceCapture trace;
    m_App.SetUserInterface(nullptr);
    // Without an interface the two cases differ: the configuration stays, while the application
    // may close.
    EXPECT_FALSE(m_Main.ConfirmClose(true));
    EXPECT_TRUE(m_Main.ConfirmClose(false));
    m_App.SetUserInterface(&m_Ui);
    EXPECT_TRUE(m_Questions.empty()) << "nobody was there to ask";
    const std::string text = trace.Text();
    EXPECT_THAT(text, HasSubstr("Close of the configuration cancelled: nobody to confirm it"));
    EXPECT_THAT(text, HasSubstr("Close of the application confirmed: nobody to confirm it"));
}

/// Answers "Speichern" as the editor shell would: saved, or (`fails`) still modified.
class CSaveTarget final : public ICommandTarget
{
public:
    // Returns false for other commands to report them as not handled here.
    bool OnCommand(uint32_t id) override
    {
        if (id != editor_command::kFileSave)
            return false;
        ++saves;
        // The modified flag is how the outcome shows: a failed save leaves it set, a good one
        // clears it.
        if (CMatrix_Document* document = GetMatrixDocument())
            document->SetModifiedFlag(fails);
        // True even when the save failed, since the command itself was handled.
        return true;
    }
    int saves = 0;
    bool fails = false;
};

// After "Close Morvantis?" a modified configuration asks whether to save it: Cancel and a save
// that did not happen keep the program running; Yes with a save closes it.
TEST_F(MainFrameTest, AModifiedConfigurationAsksToBeSavedBeforeTheProgramCloses)
{
    m_Main.OnShowTimer();
    CSaveTarget saver;
    // Puts the saver in the second place, which the fixture had left null.
    m_Main.SetCommandTargets(&GetEditorDocument(), &saver);
    editor_test::ScopedDocument document;
    document.Get().SetModifiedFlag(true);
    struct SCase
    {
        std::vector<EMessageAnswer> answers;
        bool fails;
        int saves;
        bool closed;
    };
    // The closing case must stay last. The first three leave the document modified, which the next
    // one relies on; the successful save clears the flag. Second case traced: Ok to the close, Yes
    // to the save, one save that fails, so the frame stays open.
    const SCase cases[] = {
        {{EMessageAnswer::Ok, EMessageAnswer::Cancel}, false, 0, false},
        {{EMessageAnswer::Ok, EMessageAnswer::Yes}, true, 1, false},
        {{EMessageAnswer::Cancel}, false, 0, false},  // "Close Morvantis?" refused: no second question
        {{EMessageAnswer::Ok, EMessageAnswer::Yes}, false, 1, true},
    };
    for (const SCase& c : cases)
    {
        AnswerInTurn(c.answers);
        saver.saves = 0;
        saver.fails = c.fails;
        m_Questions.clear();
        EXPECT_EQ(m_Main.close(), c.closed);
        EXPECT_EQ(saver.saves, c.saves);
        // As many questions as answers means that no answer was left over and no extra question
        // was asked.
        ASSERT_EQ(m_Questions.size(), c.answers.size());
        if (c.answers.size() == 2)
        {
            EXPECT_THAT(m_Questions[1].text, HasSubstr("speichern?"));
            EXPECT_EQ(m_Questions[1].buttons, EMessageButtons::YesNoCancel);
        }
    }
}

TEST_F(MainFrameTest, AnsweringNoToTheSaveQuestionClosesWithoutASave)
{
    m_Main.OnShowTimer();
    CSaveTarget saver;
    m_Main.SetCommandTargets(&GetEditorDocument(), &saver);
    editor_test::ScopedDocument document;
    document.Get().SetModifiedFlag(true);
    // No discards the changes: the document is still modified, yet the close goes through with no
    // save command sent.
    AnswerInTurn({EMessageAnswer::Ok, EMessageAnswer::No});
    EXPECT_TRUE(m_Main.close());
    EXPECT_EQ(m_Questions.size(), 2u);
    EXPECT_EQ(saver.saves, 0);
}

TEST_F(MainFrameTest, CommandsGoToTheActiveFrameFirst)
{
    editor_test::ScopedTestViews views;
    editor_test::ScopedDocument document;
    CView* view = GetEditorDocument().OpenEditorFrame(document.Get(), *GetDocumentTemplates().Get(8));
    CFloatingWnd* frame = view->GetParentFrame();
    // Makes the editor frame the active one, which puts it first in line for commands.
    m_Main.SetActiveFloatingWindow(true, frame);
    EXPECT_TRUE(m_Main.OnCmdMsg(57636));  // find: the frame's
    EXPECT_NE(frame->GetFindDialog(), nullptr);
    EXPECT_TRUE(m_Main.UpdateCommand(57636).enabled);
    // With no active frame the command falls through to the fixture's targets, and none of them
    // handles it.
    m_Main.SetActiveFloatingWindow(false, frame);
    EXPECT_FALSE(m_Main.OnCmdMsg(57636));  // nobody else finds
}

}  // namespace main_frame_test

namespace main_frame_test {

TEST_F(MainFrameTest, FileMenuListsTheRecentFiles)
{
    std::vector<std::string> files = {"/c/A&B.zez", "/c/Studio.zez"};
    // The list is captured by reference, so clearing it below changes what the source returns
    // next.
    SetRecentFileSource([&] { return files; });
    QMenu* file = m_Main.GetDefaultMenu()->Menus()[0];
    // Invokes the signal by name, which refreshes the list without popping the menu up.
    QMetaObject::invokeMethod(file, "aboutToShow");
    std::vector<std::string> texts;
    for (QAction* action : file->actions())
        if (action->data().toUInt() >= 57616 && action->data().toUInt() <= 57631)
            texts.push_back(action->text().toStdString() + "=" + std::to_string(action->data().toUInt()));
    // The leading "&1" makes the digit a shortcut key, while the ampersand in the path is doubled
    // to show as text. Commands count up from 57616.
    EXPECT_THAT(texts, ElementsAre("&1 /c/A&&B.zez=57616", "&2 /c/Studio.zez=57617"));
    files.clear();
    QMetaObject::invokeMethod(file, "aboutToShow");
    texts.clear();
    for (QAction* action : file->actions())
        if (action->data().toUInt() >= 57616 && action->data().toUInt() <= 57631)
            texts.push_back(action->isEnabled() ? "enabled" : "disabled");
    // An empty list must replace the two old entries with a single disabled one.
    EXPECT_THAT(texts, ElementsAre("disabled"));
    // The source refers to the local list, so it has to be removed before that list goes out of
    // scope.
    SetRecentFileSource(nullptr);
}

}  // namespace main_frame_test

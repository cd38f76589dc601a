/*
 * Runs the Qt user interface against real event processing, with message boxes replaced by a
 * runner that records text and icon and returns a preset answer. The first tests cover posting
 * from other threads, questions asked on and off the user-interface thread, and the icon choice.
 * The second fixture puts an application on the same interface with a clock that moves only when
 * told to, so limits of 5 s and 100 ms can be tested to the millisecond. Work posted to the
 * interface runs only while a test pumps events, so each test posts first, then pumps, then
 * checks.
 */
#include "app/editor/qt_user_interface.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "app/application.h"
#include "app/editor/editor_test_support.h"
#include "core/precise_clock.h"

namespace qt_user_interface_test {

using ::testing::HasSubstr;

/// Processes events until `done` or 10 s of real time.
template <class Pred>
bool PumpUntil(Pred done)
{
    // Measured on the steady clock, so the limit also runs out in tests that hold the fake clock
    // still.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tested before any event is processed: if it already holds, nothing is
    // pumped.
    while (!done())
    {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

class QtUserInterfaceTest : public ::testing::Test
{
protected:
    QtUserInterfaceTest()
    {
        editor_test::App();
        // The runner gets the finished box but does not show it, so no test waits for a click. It
        // reads `m_Answer` at each call, so a test can change the answer between two boxes.
        m_Ui.SetBoxRunner([this](const SUserMessage& message, QMessageBox& box) {
            m_Boxes.push_back(message.text);
            m_Icons.push_back(box.icon());
            return m_Answer;
        });
    }

    CQtUserInterface m_Ui;
    std::vector<std::string> m_Boxes;
    std::vector<QMessageBox::Icon> m_Icons;
    EMessageAnswer m_Answer = EMessageAnswer::Ok;
};

// Eight threads post at once; every call runs on the user-interface thread, in posting order.
TEST_F(QtUserInterfaceTest, PostsOfEightThreadsRunInPostingOrder)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    std::mutex ticketLock;
    int nextTicket = 0;
    std::vector<int> ran;
    bool wrongThread = false;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i)
            {
                // Taking the ticket and posting must stay under one lock. Otherwise a thread with
                // ticket 5 could be overtaken by the one with ticket 6 before it posts, and the
                // order check would fail for no reason.
                std::lock_guard lock(ticketLock);  // the ticket order is the posting order
                const int ticket = nextTicket++;
                // `ticket` is copied because it ends with the loop pass, long before the call
                // runs; the captured references outlive the calls, which are pumped below.
                m_Ui.Post([&, ticket] {
                    wrongThread |= !m_Ui.IsUserInterfaceThread();
                    ran.push_back(ticket);
                });
            }
        });
    // The joins block this thread without pumping, so `Post` must return without waiting for its
    // call to run.
    for (std::thread& poster : posters)
        poster.join();
    // 8 threads with 2000 posts each make 16000 calls; on a time-out the number that did run is
    // printed.
    ASSERT_TRUE(PumpUntil([&] { return ran.size() == kThreads * kPerThread; })) << ran.size();
    EXPECT_FALSE(wrongThread);
    for (size_t i = 0; i < ran.size(); ++i)
        ASSERT_EQ(ran[i], static_cast<int>(i));
}

TEST_F(QtUserInterfaceTest, QuestionFromAnotherThreadAnswersItsDefaultAtOnce)
{
    SUserMessage question{"Morvantis", "Start again?", EMessageButtons::YesNo, EMessageIcon::Question,
                          EMessageAnswer::Yes};
    // Differs from the Yes given above, so the check shows which of the two an unattended question
    // returns.
    question.unattendedAnswer = EMessageAnswer::No;
    SUserAnswer answer;
    std::thread asker([&] { answer = m_Ui.Ask(question); });
    asker.join();  // returned without anybody answering
    EXPECT_EQ(answer.answer, EMessageAnswer::No);
    EXPECT_FALSE(answer.byPerson);
    // The box for the unattended question comes up only now, when this thread pumps; its text
    // tells the person what was answered.
    ASSERT_TRUE(PumpUntil([&] { return !m_Boxes.empty(); }));
    EXPECT_THAT(m_Boxes[0], HasSubstr("Start again?"));
    EXPECT_THAT(m_Boxes[0], HasSubstr("Answered No by default"));

    // On the user-interface thread a person answers.
    m_Answer = EMessageAnswer::Yes;
    const SUserAnswer own = m_Ui.Ask(question);
    EXPECT_EQ(own.answer, EMessageAnswer::Yes);
    EXPECT_TRUE(own.byPerson);
}

TEST(QtUserInterfaceIcons, BoxesWithoutIconGetTheExclamationIconByKind)
{
    struct Case
    {
        EMessageButtons buttons;
        EMessageIcon icon;
        QMessageBox::Icon expected;
    };
    const Case cases[] = {
        {EMessageButtons::Ok, EMessageIcon::None, QMessageBox::Warning},
        {EMessageButtons::OkCancel, EMessageIcon::None, QMessageBox::Warning},
        {EMessageButtons::YesNo, EMessageIcon::None, QMessageBox::Warning},
        {EMessageButtons::YesNoCancel, EMessageIcon::None, QMessageBox::Warning},
        {EMessageButtons::AbortRetryIgnore, EMessageIcon::None, QMessageBox::NoIcon},
        {EMessageButtons::RetryCancel, EMessageIcon::None, QMessageBox::NoIcon},
        {EMessageButtons::YesNo, EMessageIcon::Question, QMessageBox::Question},
        {EMessageButtons::Ok, EMessageIcon::Error, QMessageBox::Critical},
    };
    for (const Case& c : cases)
    {
        SUserMessage message;
        message.buttons = c.buttons;
        message.icon = c.icon;
        EXPECT_EQ(CQtUserInterface::IconFor(message), c.expected) << static_cast<int>(c.buttons);
    }
}

/// The application on the Qt user interface, on a fake clock.
class QtMessageTimelineTest : public QtUserInterfaceTest
{
protected:
    QtMessageTimelineTest()
    {
        m_App.SetUserInterface(&m_Ui);
        m_App.SetStringLoader([](uint32_t id) { return "string " + std::to_string(id); });
    }
    // Detaches the interface while both objects are alive; `m_App` is destroyed before the base
    // fixture's `m_Ui`.
    ~QtMessageTimelineTest() override { m_App.SetUserInterface(nullptr); }

    void PostUserMessage(uint64_t id, int64_t qualifier)
    {
        m_App.PostThreadMessage(EUiMessage::UserMessage, id, qualifier);
        // Waits for the queue to run empty rather than for a box, since a suppressed repeat shows
        // none.
        PumpUntil([&] { return m_Ui.PendingCalls() == 0; });
    }

    ScopedFakeClock m_Clock;
    CApplication m_App;
};

TEST_F(QtMessageTimelineTest, SameUserMessageWithinFiveSecondsShowsOneBox)
{
    PostUserMessage(620, 0);
    ASSERT_EQ(m_Boxes.size(), 1u);
    EXPECT_EQ(m_Boxes[0], "string 620");
    m_Clock.Advance(4999);
    PostUserMessage(620, 0);
    EXPECT_EQ(m_Boxes.size(), 1u);  // a repeat within 5 s
    PostUserMessage(620, 1);
    EXPECT_EQ(m_Boxes.size(), 2u);  // another qualifier
    // The box for qualifier 1 came at 4999 ms, so its 5 s end at 9999; this step moves the clock
    // to 10000.
    m_Clock.Advance(5001);
    PostUserMessage(620, 1);
    EXPECT_EQ(m_Boxes.size(), 3u);  // the deadline has passed
}

TEST_F(QtMessageTimelineTest, ReloadRetriesEveryHundredMillisecondsElevenTimesAtMost)
{
    int tries = 0;
    CApplication::SDocumentHooks hooks;
    hooks.openDocumentFile = [&](const std::string& path) {
        EXPECT_EQ(path, "Studio.zez");
        ++tries;
        return false;
    };
    m_App.SetDocumentHooks(hooks);
    m_App.SetReloadPath("Studio.zez");
    // The 10 is the number of retries after the first try, which gives 11 tries in all.
    m_App.PostThreadMessage(EUiMessage::Reload, 10, 0);
    ASSERT_TRUE(PumpUntil([&] { return tries == 1; }));
    for (int expected = 2; expected <= 11; ++expected)
    {
        // Stops 1 ms short of the interval and pumps, so a retry that came too early would be
        // counted before the last millisecond is added.
        m_Clock.Advance(99);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_EQ(tries, expected - 1) << "a retry before 100 ms";
        m_Clock.Advance(1);
        ASSERT_TRUE(PumpUntil([&] { return tries == expected; })) << tries;
    }
    m_Clock.Advance(1000);
    // The fake clock has passed ten more intervals; 100 ms of real time then give a twelfth try
    // the chance to show itself.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    PumpUntil([&] { return std::chrono::steady_clock::now() > until; });
    EXPECT_EQ(tries, 11);
}

TEST_F(QtMessageTimelineTest, ReloadWithoutRetriesTriesOnce)
{
    int tries = 0;
    CApplication::SDocumentHooks hooks;
    hooks.openDocumentFile = [&](const std::string&) { return ++tries, false; };
    m_App.SetDocumentHooks(hooks);
    m_App.SetReloadPath("Studio.zez");
    m_App.PostThreadMessage(EUiMessage::Reload, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return tries == 1; }));
    m_Clock.Advance(500);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    PumpUntil([&] { return std::chrono::steady_clock::now() > until; });
    EXPECT_EQ(tries, 1);
}

}  // namespace qt_user_interface_test

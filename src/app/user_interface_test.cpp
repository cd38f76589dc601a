/*
 * Exercises the message names, the headless dispatcher and the application's use of a user
 * interface. The view-update tests involve two queues: the application keeps its own pending
 * calls, and an update put there also posts a message to the user interface. OnIdle can run a call
 * ahead of its message, so the counts from RunPending are of messages and not of updates. The last
 * tests swap the dispatcher for a recording user interface, with a fake clock where time matters.
 */
#include "app/user_interface.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "app/application.h"
#include "core/precise_clock.h"

namespace user_interface_test {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(UiMessages, NamesRoundTrip)
{
    EXPECT_STREQ(GetUiMessageName(EUiMessage::UpdateAllViews), "ZEZ:UpdateAllViews");
    EXPECT_STREQ(GetUiMessageName(EUiMessage::TrayIcon), "ZEZ::TrayIcon");
    EXPECT_STREQ(GetUiMessageName(EUiMessage::ConnectDecoupled), "ZEZ:ConnectDecoupled");
    // Searching by name returns the first match, so this also fails if two messages share a name.
    for (int i = 0; i < static_cast<int>(EUiMessage::Count); ++i)
    {
        const auto message = static_cast<EUiMessage>(i);
        EXPECT_EQ(FindUiMessage(GetUiMessageName(message)), message) << i;
    }
    EXPECT_FALSE(FindUiMessage("ZEZ:updateallviews").has_value());  // names are exact
    EXPECT_FALSE(FindUiMessage("").has_value());
}

// --- the headless dispatcher ----------------------------------------------------------------------

TEST(HeadlessDispatcher, RunsPostsInOrderAndReturnsTheQuitCode)
{
    CHeadlessDispatcher ui;
    std::vector<int> order;
    ui.Post([&] { order.push_back(1); });
    ui.Post([&] {
        order.push_back(2);
        ui.Post([&] { order.push_back(4); });  // posted while running: after those already queued
    });
    ui.Post([&] { order.push_back(3); });
    // The queue is 1, 2, 3, quit, 99 when Run starts, and call 2 adds 4 behind 99. Run stops right
    // after the quit call, so 99 and 4 are still queued for RunPending.
    ui.Quit(5);
    ui.Post([&] { order.push_back(99); });  // after the quit: not run by this Run

    EXPECT_EQ(ui.Run(), 5);
    EXPECT_THAT(order, ElementsAre(1, 2, 3));
    EXPECT_EQ(ui.RunPending(), 2u);  // the call after the quit, then the one posted by 2
    EXPECT_THAT(order, ElementsAre(1, 2, 3, 99, 4));
}

TEST(HeadlessDispatcher, IdleHandlerRunsWhenNothingWaits)
{
    CHeadlessDispatcher ui;
    std::vector<int32_t> idleCounts;
    ui.SetIdleHandler([&](int32_t count) {
        idleCounts.push_back(count);
        // The handler then returns false, yet Run does not sleep: the quit is already queued when
        // it checks for calls. Without it Run would wait for ever.
        if (count == 2)
            ui.Quit();
        return count < 2;  // wants more until the third round
    });
    ui.Post([] {});
    ui.Run();
    EXPECT_THAT(idleCounts, ElementsAre(0, 1, 2));
}

TEST(HeadlessDispatcher, QuestionsGetTheirDefaultAndAreWrittenOut)
{
    CHeadlessDispatcher ui;
    std::vector<std::string> lines;
    ui.SetMessageOutput([&](std::string_view line) { lines.emplace_back(line); });

    const SUserAnswer answer = ui.Ask({"Title", "Proceed?", EMessageButtons::YesNo, EMessageIcon::Question,
                                       EMessageAnswer::No});
    EXPECT_EQ(answer.answer, EMessageAnswer::No);
    EXPECT_FALSE(answer.byPerson);
    ui.ShowMessage({"Note", "Done.", EMessageButtons::Ok, EMessageIcon::Information, EMessageAnswer::Ok});
    EXPECT_THAT(lines, ElementsAre("Title: Proceed? [answered No by default]", "Note: Done."));
}

TEST(HeadlessDispatcher, KnowsItsThread)
{
    CHeadlessDispatcher ui;
    EXPECT_TRUE(ui.IsUserInterfaceThread());
    std::thread([&] { EXPECT_FALSE(ui.IsUserInterfaceThread()); }).join();
}

// --- the application's UI queue ---------------------------------------------------------------------

TEST(UiCallQueue, ConcurrentPostsDrainInOrderOnTheUserInterfaceThread)
{
    constexpr int kProducers = 4;
    // Must not exceed 100000, the step between producers' hints, or the hints of two producers
    // would overlap.
    constexpr int kPostsEach = 400;

    CApplication app;
    CHeadlessDispatcher ui;
    ui.SetIdleHandler([&](int32_t count) { return app.OnIdle(count); });  // the idle path runs calls too
    app.SetUserInterface(&ui);

    std::vector<int32_t> seen;  // touched on the user-interface thread only
    std::atomic<bool> offThread{false};
    CApplication::SDocumentHooks hooks;
    hooks.updateAllDocuments = [&](int32_t hint, CObject*) {
        if (!ui.IsUserInterfaceThread())
            offThread = true;
        seen.push_back(hint);
    };
    app.SetDocumentHooks(hooks);

    std::thread uiThread([&] { ui.Run(); });
    // Run binds the dispatcher to its thread; wait until it has.
    std::promise<void> bound;
    // Run stores its thread id before it takes a call, so once this one has run the check in the
    // hook compares with the right thread.
    ui.Post([&] { bound.set_value(); });
    bound.get_future().wait();

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&app, p] {
            for (int i = 0; i < kPostsEach; ++i)
                app.PostUpdateAllViews(p * 100000 + i, nullptr);
        });
    // The producers must finish before Quit is posted, since Run would leave calls queued behind
    // the quit unrun.
    for (std::thread& t : producers)
        t.join();
    ui.Quit();
    // After the join no other thread touches `seen`, so it can be read without a lock.
    uiThread.join();

    EXPECT_FALSE(offThread);
    ASSERT_EQ(seen.size(), static_cast<size_t>(kProducers * kPostsEach));
    std::map<int, int> next;
    for (int32_t hint : seen)
    {
        // Hint 200399 is post 399 of producer 2. Posts of different producers may interleave, but
        // each producer's numbers must come up as 0, 1, 2 and so on without a gap; a new map entry
        // starts at 0.
        const int producer = hint / 100000;
        EXPECT_EQ(hint % 100000, next[producer]++) << "producer " << producer;
    }
    EXPECT_EQ(app.PendingUiCalls(), 0u);
}

TEST(UiCallQueue, PostWithoutDocumentsRunsACallThatUpdatesNothing)
{
    CApplication app;
    CHeadlessDispatcher ui;
    app.SetUserInterface(&ui);
    app.PostUpdateAllViews(static_cast<int32_t>(EViewUpdateHint::PeriodicState), nullptr);
    EXPECT_EQ(app.PendingUiCalls(), 1u);
    EXPECT_EQ(ui.RunPending(), 1u);
    EXPECT_EQ(app.PendingUiCalls(), 0u);
}

/// An application on a headless dispatcher whose document hook records the hints it runs.
struct SRecordedUpdates
{
    SRecordedUpdates()
    {
        app.SetUserInterface(&ui);
        CApplication::SDocumentHooks hooks;
        // The hook keeps a pointer to this object, so an instance must not be copied or moved
        // while its application is in use.
        hooks.updateAllDocuments = [this](int32_t hint, CObject*) { seen.push_back(hint); };
        app.SetDocumentHooks(hooks);
    }
    CApplication app;
    CHeadlessDispatcher ui;
    std::vector<int32_t> seen;
};

TEST(UiCallQueue, CallRunEarlyByIdleLeavesTheLaterMessageEmpty)
{
    SRecordedUpdates queue;
    queue.app.PostUpdateAllViews(25, nullptr);
    queue.app.PostUpdateAllViews(52, nullptr);
    EXPECT_TRUE(queue.app.OnIdle(0));   // runs 25; 52 still waits
    EXPECT_FALSE(queue.app.OnIdle(1));  // runs 52
    EXPECT_EQ(queue.ui.RunPending(), 2u);  // both messages find the queue empty
    EXPECT_THAT(queue.seen, ElementsAre(25, 52));
}

// A configuration closed: the updates queued for it never run; updates queued after still do.
TEST(UiCallQueue, DiscardedUpdatesNeverRunAndLaterOnesDo)
{
    SRecordedUpdates queue;
    queue.app.PostUpdateAllViews(1, nullptr);
    queue.app.PostUpdateAllViews(2, nullptr);
    // Empties the application's queue only; the messages already posted stay with the dispatcher
    // and still count in RunPending.
    queue.app.DiscardPendingViewUpdates();
    EXPECT_EQ(queue.app.PendingUiCalls(), 0u);
    queue.app.PostUpdateAllViews(3, nullptr);
    EXPECT_EQ(queue.ui.RunPending(), 3u);  // the two earlier messages find nothing to run
    EXPECT_THAT(queue.seen, ElementsAre(3));
}

// --- thread messages -----------------------------------------------------------------------------------

/// Runs posted calls when told to; records messages shown.
class RecordingUi final : public IUserInterface
{
public:
    void Post(std::function<void()> call) override
    {
        {
            std::lock_guard lock(m_Mutex);
            m_Calls.push_back(std::move(call));
        }
        m_Posted.notify_all();
    }
    SUserAnswer Ask(const SUserMessage& message) override
    {
        m_Shown.push_back(message.text);
        return {message.defaultAnswer, false};
    }
    void ShowMessage(const SUserMessage& message) override { m_Shown.push_back(message.text); }
    bool IsUserInterfaceThread() const override { return true; }

    size_t RunPending()
    {
        // Takes the whole queue at once and runs it without the mutex, so a call may post again;
        // what it posts waits for the next RunPending.
        std::deque<std::function<void()>> calls;
        {
            std::lock_guard lock(m_Mutex);
            calls.swap(m_Calls);
        }
        for (auto& call : calls)
            call();
        return calls.size();
    }
    /// Waits (bounded) until a call was posted.
    bool WaitForPost()
    {
        std::unique_lock lock(m_Mutex);
        // A post made before the wait satisfies the condition at once, so one that arrives early
        // is not missed.
        return m_Posted.wait_for(lock, std::chrono::seconds(5), [this] { return !m_Calls.empty(); });
    }

    // Written and read without the mutex, so a test should show and inspect messages on one
    // thread.
    std::vector<std::string> m_Shown;

private:
    std::mutex m_Mutex;
    std::condition_variable m_Posted;
    std::deque<std::function<void()>> m_Calls;
};

TEST(ThreadMessages, UserMessageRepeatWithinFiveSecondsIsDropped)
{
    ScopedFakeClock clock;
    CApplication app;
    RecordingUi ui;
    app.SetUserInterface(&ui);
    CApplication::SDocumentHooks hooks;
    hooks.loadString = [](uint32_t id) { return "text " + std::to_string(id); };
    app.SetDocumentHooks(hooks);

    app.PostThreadMessage(EUiMessage::UserMessage, 612, 0);
    app.PostThreadMessage(EUiMessage::UserMessage, 612, 0);  // same pair: dropped
    app.PostThreadMessage(EUiMessage::UserMessage, 612, 1);  // other qualifier: shown
    // Three posts, two texts: both shown entries read the same because the text depends on the id
    // alone, not on the qualifier.
    ui.RunPending();
    EXPECT_THAT(ui.m_Shown, ElementsAre("text 612", "text 612"));

    // One millisecond past the repeat time, so the pair 612 and 1 last shown is accepted again.
    clock.Advance(CApplication::kUserMessageRepeatMs + 1);
    app.PostThreadMessage(EUiMessage::UserMessage, 612, 1);
    ui.RunPending();
    EXPECT_EQ(ui.m_Shown.size(), 3u);
}

TEST(ThreadMessages, ReloadRetriesThroughTheTimerQueue)
{
    ScopedFakeClock clock;
    CApplication app;
    RecordingUi ui;
    app.SetUserInterface(&ui);
    std::vector<std::pair<std::string, uint64_t>> opens;
    CApplication::SDocumentHooks hooks;
    hooks.openDocumentFile = [&](const std::string& path) {
        // The stamp is read inside the hook because it is back at 0 once the open is over.
        opens.emplace_back(path, app.GetCurrentReloadStamp());
        return false;
    };
    app.SetDocumentHooks(hooks);
    app.SetReloadPath("/configs/a.zez");
    app.SetPendingReload(77, "partner");

    // The first parameter is the number of retries left: 1 allows the one further open below.
    app.PostThreadMessage(EUiMessage::Reload, 1, 0);
    ui.RunPending();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0], std::make_pair(std::string("/configs/a.zez"), uint64_t{77}));
    EXPECT_EQ(app.GetCurrentReloadStamp(), 0u);  // cleared after the open

    clock.Advance(CApplication::kReloadRetryMs);
    // The retry reaches the user interface as a new post some time after the clock moves, so
    // running the queue straight away could find it empty.
    ASSERT_TRUE(ui.WaitForPost());
    ui.RunPending();
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[1].second, 0u);  // the pending stamp was used up by the first try
    EXPECT_EQ(app.GetTimerQueue().Pending(), 0u);  // retries left 0: no further try
}

TEST(ThreadMessages, FrameMessagesGoToTheirHandlers)
{
    CApplication app;
    RecordingUi ui;
    app.SetUserInterface(&ui);
    std::vector<std::pair<uint64_t, int64_t>> calls;
    app.SetMessageHandler(EUiMessage::UpdateSwitched, [&](uint64_t w, int64_t l) { calls.emplace_back(w, l); });

    app.PostUpdateSwitched();
    app.PostThreadMessage(EUiMessage::UpdateGpis, 1, 2);  // no handler: nothing happens
    // Both posts run as calls, though only UpdateSwitched has a handler, so the count is 2 and one
    // pair is recorded.
    EXPECT_EQ(ui.RunPending(), 2u);
    EXPECT_THAT(calls, ElementsAre(std::make_pair(uint64_t{0}, int64_t{0})));
}

}  // namespace

#include "comm/communication_service.h"

#include <asio/post.hpp>
#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_test_support.h"
#include "comm/admin_item.h"
#include "comm/comm_test_support.h"
#include "comm/connection_attributes.h"
#include "comm/dummy_transport.h"
#include "comm/item_lifecycle.h"
#include "comm/tcp_listener.h"
#include "core/precise_clock.h"
#include "core/test_support.h"
#include "platform/settings_store.h"
#include "platform/thread.h"

namespace communication_service_test {

class ProbeItem : public CSerial_AdminItem
{
public:
    void Initialize() override {}
    void OnTimer(uint32_t elapsedMs) override
    {
        if (inside.exchange(true))
            overlapped = true;
        timers.push_back(elapsedMs);
        inside = false;
    }
    void OnControlEvent(uint32_t kind, uint32_t identifier, uint32_t value) override
    {
        events.push_back({kind, identifier, value});
        calls.push_back("event " + std::to_string(identifier));
    }
    void OnTargetChanged(CmSignal* signal) override
    {
        calls.push_back("target " + std::to_string(reinterpret_cast<uintptr_t>(signal)));
    }
    void OnDocumentAttached() override { ++attached; }
    void OnDocumentModified() override { ++modified; }
    void OnDocumentDetached() override { ++detached; }

    std::atomic<bool> inside{false};
    std::atomic<bool> overlapped{false};
    std::vector<uint32_t> timers;
    std::vector<std::array<uint32_t, 3>> events;
    std::vector<std::string> calls;  // control events and target changes, in order
    int attached = 0;
    int modified = 0;
    int detached = 0;
};

using comm_test::DrainItems;

class CommunicationServiceTest : public ::testing::Test
{
protected:
    void SetUp() override { CSerial_Admin::ResetForTesting(); }
    void TearDown() override { DrainItems(); }

    /// The service started with one I/O thread and a listener (on a free port) whose accept is
    /// in flight.
    static bool StartWithAListenerAccepting(const std::string& name)
    {
        SSerial_AdminOptions options;
        options.ioThreads = 1;
        options.startPortB = false;
        CSerial_Admin::Start(options);
        auto* listener = new CSerial_SocketServer(0);
        if (!CSerial_Admin::ItemActivate(listener, name))
            return false;
        for (int n = 0; n < 5000 && listener->GetPendingWriteCount() == 0; ++n)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(listener->GetPendingWriteCount(), 1u) << "no accept in flight";
        return listener->GetPendingWriteCount() == 1;
    }

    /// Keeps the one I/O thread of completion port A busy from Hold until Release.
    class HeldIoThread
    {
    public:
        ~HeldIoThread() { Release(); }
        bool Hold()
        {
            asio::post(CSerial_Admin::GetCompletionPort(1), [this] {
                std::unique_lock<std::mutex> hold(m_Lock);
                m_bBusy = true;
                m_Wake.notify_all();
                m_Wake.wait(hold, [this] { return m_bRelease; });
            });
            std::unique_lock<std::mutex> hold(m_Lock);
            return m_Wake.wait_for(hold, std::chrono::seconds(10), [this] { return m_bBusy; });
        }
        void Release()
        {
            {
                std::lock_guard<std::mutex> hold(m_Lock);
                m_bRelease = true;
            }
            m_Wake.notify_all();
        }

    private:
        std::mutex m_Lock;
        std::condition_variable m_Wake;
        bool m_bBusy = false;
        bool m_bRelease = false;
    };

    ProbeItem* MakeActiveItem(const std::string& name)
    {
        auto* item = new ProbeItem;
        EXPECT_TRUE(CSerial_Admin::ItemActivate(item, name));
        CSerial_Admin::RestartSupervisor(0);
        EXPECT_TRUE(item->IsActive());
        return item;
    }
};

// A connection's start can make an item (a listener) just as the stop begins: it is activated
// only after the stop's terminations, and is terminated and deleted then too, instead of being
// left running on the I/O context the stop takes away (the next start would wait for it).
TEST_F(CommunicationServiceTest, AnItemActivatedWhileTheStopTerminatesIsTerminatedToo)
{
    class DeletionFlag : public ProbeItem
    {
    public:
        explicit DeletionFlag(std::atomic<bool>& deleted) : m_Deleted(deleted) {}
        ~DeletionFlag() override { m_Deleted = true; }

    private:
        std::atomic<bool>& m_Deleted;
    };
    class StartsAnotherOnTermination : public ProbeItem
    {
    public:
        explicit StartsAnotherOnTermination(CSerial_AdminItem* next) : m_Next(next) {}
        void OnTerminate() override
        {
            EXPECT_TRUE(CSerial_Admin::ItemActivate(m_Next, "late listener"));
            ProbeItem::OnTerminate();
        }

    private:
        CSerial_AdminItem* m_Next;
    };
    SSerial_AdminOptions options;
    options.ioThreads = 1;
    options.startPortB = false;
    CSerial_Admin::Start(options);  // with its "Timer" thread
    std::atomic<bool> lateDeleted{false};
    auto* late = new DeletionFlag(lateDeleted);
    auto* first = new StartsAnotherOnTermination(late);
    ASSERT_TRUE(CSerial_Admin::ItemActivate(first, "first"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!first->IsActive() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(first->IsActive());

    CSerial_Admin::Stop();
    EXPECT_TRUE(lateDeleted) << "the late item was left behind";
    EXPECT_TRUE(CSerial_Admin::GetItems().empty());
    EXPECT_FALSE(CSerial_Admin::HasLifecycleWork());
    EXPECT_EQ(CSerial_Admin::GetStateListCount(CSerial_AdminItem::eLifecycle_PendingActivation), 0u);
}

TEST_F(CommunicationServiceTest, IoThreadNamesFollowTheirIdentity)
{
    EXPECT_EQ(CSerial_Admin::GetIoThreadName(801000), "IO-A-0");
    EXPECT_EQ(CSerial_Admin::GetIoThreadName(801015), "IO-A-15");
    EXPECT_EQ(CSerial_Admin::GetIoThreadName(802003), "IO-B-3");
    EXPECT_EQ(CSerial_Admin::GetIoThreadName(800999), "IO-X-Invalid");
}

TEST_F(CommunicationServiceTest, EachItemAndItsTransportRunOnOneIoThreadOfItsOwn)
{
    // Three I/O threads, each with a context of its own: items take them in turn, a transport
    // takes its item's, and every delivery of an item runs on the one thread of that context, so
    // a completion never wakes the port's other threads.
    SSerial_AdminOptions options;
    options.ioThreads = 3;
    options.startPortB = false;
    options.startTimerThread = false;
    CSerial_Admin::Start(options);
    std::vector<ProbeItem*> items;
    for (int n = 0; n < 4; ++n)
        items.push_back(MakeActiveItem("item " + std::to_string(n)));
    for (ProbeItem* item : items)
        item->AttachConnection(std::make_shared<CSerial_ConnectionDummy>("dummy"));
    EXPECT_NE(&items[0]->GetIoContext(), &items[1]->GetIoContext());
    EXPECT_NE(&items[1]->GetIoContext(), &items[2]->GetIoContext());
    EXPECT_NE(&items[0]->GetIoContext(), &items[2]->GetIoContext());
    EXPECT_EQ(&items[3]->GetIoContext(), &items[0]->GetIoContext()) << "a fourth item takes the first again";
    for (ProbeItem* item : items)
        EXPECT_EQ(item->GetTransport()->GetIoContext(), &item->GetIoContext());

    constexpr int kDeliveries = 50;
    std::mutex lock;
    std::condition_variable done;
    std::vector<std::vector<std::thread::id>> threads(items.size());
    int delivered = 0;
    for (int d = 0; d < kDeliveries; ++d)
        for (size_t i = 0; i < items.size(); ++i)
            CSerial_Admin::PostCompletion(*items[i], true, [&, i] {
                std::lock_guard<std::mutex> hold(lock);
                threads[i].push_back(std::this_thread::get_id());
                ++delivered;
                done.notify_all();
            });
    {
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_TRUE(done.wait_for(hold, std::chrono::seconds(30),
                                  [&] { return delivered == kDeliveries * static_cast<int>(items.size()); }));
    }
    for (size_t i = 0; i < items.size(); ++i)
        for (const std::thread::id& id : threads[i])
            EXPECT_EQ(id, threads[i][0]) << "item " << i;
    EXPECT_NE(threads[0][0], threads[1][0]);
    EXPECT_NE(threads[1][0], threads[2][0]);
    EXPECT_EQ(threads[3][0], threads[0][0]);
    CSerial_Admin::Stop();
}

TEST_F(CommunicationServiceTest, IoThreadCountIsCutToSixteenAndZeroGivesNone)
{
    for (const auto& [asked, expected] : std::vector<std::pair<int32_t, size_t>>{{40, 16}, {0, 0}, {-1, 0}, {2, 2}})
    {
        SSerial_AdminOptions options;
        options.ioThreads = asked;
        options.startTimerThread = false;
        CSerial_Admin::Start(options);
        EXPECT_EQ(CSerial_Admin::GetIoThreadCount(1), expected) << asked;
        EXPECT_EQ(CSerial_Admin::GetIoThreadCount(2), expected) << asked;
        CSerial_Admin::Stop();
        EXPECT_EQ(CSerial_Admin::GetIoThreadCount(1), 0u);
    }
}

// "IoThreads" 0 or 0xFFFFFFFF used to shut the listeners without a word, "Inbound Item Limit" 0
// to reject every connection: stored values are clamped to their ranges and named.
TEST_F(CommunicationServiceTest, StoredNumbersThatWouldSilenceTheProgramAreClampedAndNamed)
{
    test_support::TempFolder folder("comm-numbers");
    platform::SettingsStore store(folder.Path() / "settings.txt");
    platform::SettingsStore* previous = CSerial_Admin::GetSettingsStore();
    CSerial_Admin::SetSettingsStore(&store);
    const std::string section = SettingsSectionPath("Settings");
    struct SCase
    {
        const char* name;
        std::optional<uint32_t> stored;
        uint32_t used;
        std::string problem;
    };
    const std::vector<SCase> cases = {
        {"IoThreads", std::nullopt, 8, ""},
        {"IoThreads", 4, 4, ""},
        {"IoThreads", 0, 1, "setting \"IoThreads\" 0 is outside 1..16; 1 is used"},
        {"IoThreads", 0xFFFFFFFFu, 1, "setting \"IoThreads\" -1 is outside 1..16; 1 is used"},
        {"IoThreads", 40, 16, "setting \"IoThreads\" 40 is outside 1..16; 16 is used"},
        {"Inbound Item Limit", std::nullopt, 256, ""},
        {"Inbound Item Limit", 300, 300, ""},
        {"Inbound Item Limit", 0, 1, "setting \"Inbound Item Limit\" 0 is outside 1..65535; 1 is used"},
        {"Inbound Item Limit", 0xFFFFFFFFu, 65535,
         "setting \"Inbound Item Limit\" 4294967295 is outside 1..65535; 65535 is used"},
        {"Waiting Request Limit", std::nullopt, 256, ""},
        {"Waiting Request Limit", 0, 1, "setting \"Waiting Request Limit\" 0 is outside 1..65535; 1 is used"},
        {"Waiting Request Limit", 100000, 65535,
         "setting \"Waiting Request Limit\" 100000 is outside 1..65535; 65535 is used"},
    };
    const CSerial_SocketServer listener;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " " + (c.stored ? std::to_string(*c.stored) : "missing"));
        store.DeleteKey(section);
        if (c.stored)
        {
            ASSERT_FALSE(store.SetDword(section, c.name, *c.stored));
        }
        const std::string name = c.name;
        const uint32_t used = name == "IoThreads"               ? static_cast<uint32_t>(CSerial_Admin::ReadOptions().ioThreads)
                              : name == "Waiting Request Limit" ? CSerial_Admin::ReadOptions().waitingRequestLimit
                                                                : listener.GetInboundItemLimit();
        EXPECT_EQ(used, c.used);
        const std::vector<std::string> problems = CSerial_Admin::CheckNumberSettings();
        EXPECT_EQ(problems, c.problem.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.problem});
    }
    CSerial_Admin::SetSettingsStore(previous);
}

// Deliveries of one item posted from two threads run on two I/O threads one at a time, each
// sender's in its order, and never overlap the item's ticks.
TEST_F(CommunicationServiceTest, ConcurrentDeliveriesOfOneItemAreSerialAndOrdered)
{
    SSerial_AdminOptions options;
    options.ioThreads = 2;
    options.startTimerThread = false;
    options.startPortB = false;
    CSerial_Admin::Start(options);
    ProbeItem* item = MakeActiveItem("probe");

    constexpr int kPerSender = 400;
    std::vector<std::pair<int, int>> delivered;  // (sender, sequence), under the item lock
    std::vector<std::string> threadNames;
    std::mutex doneLock;
    std::condition_variable doneWake;
    int done = 0;
    auto send = [&](int sender) {
        for (int n = 0; n < kPerSender; ++n)
            CSerial_Admin::PostCompletion(*item, n % 3 == 0, [&, sender, n] {
                if (item->inside.exchange(true))
                    item->overlapped = true;
                delivered.emplace_back(sender, n);
                if (threadNames.size() < 64)
                    threadNames.push_back(platform::CurrentThreadName());
                item->inside = false;
                std::lock_guard<std::mutex> hold(doneLock);
                ++done;
                doneWake.notify_all();
            });
    };
    std::thread a(send, 0);
    std::thread b(send, 1);
    std::atomic<bool> ticking{true};
    std::thread timer([&] {
        while (ticking)
            CSerial_Admin::TickItems(1);
    });
    a.join();
    b.join();
    {
        std::unique_lock<std::mutex> hold(doneLock);
        ASSERT_TRUE(doneWake.wait_for(hold, std::chrono::seconds(30), [&] { return done == 2 * kPerSender; }));
    }
    ticking = false;
    timer.join();

    EXPECT_FALSE(item->overlapped.load());
    int next[2] = {0, 0};
    for (const auto& [sender, sequence] : delivered)
        EXPECT_EQ(sequence, next[sender]++) << "sender " << sender;
    EXPECT_EQ(next[0], kPerSender);
    EXPECT_EQ(next[1], kPerSender);
    for (const std::string& name : threadNames)
        EXPECT_EQ(name.rfind("IO-A-", 0), 0u) << name;
    EXPECT_EQ(item->GetPendingWriteCount(), 0u);
    CSerial_Admin::Stop();
}

// A busy item is skipped; its time goes to its next tick, and from 10 ms on its tick gate is held.
TEST_F(CommunicationServiceTest, SkippedTicksAccumulateIntoTheNextTick)
{
    ProbeItem* item = MakeActiveItem("busy");
    item->timers.clear();

    std::mutex lock;
    std::condition_variable wake;
    bool held = false;
    bool release = false;
    std::thread holder([&] {
        item->GetItemLock().LockWrite();
        {
            std::unique_lock<std::mutex> hold(lock);
            held = true;
            wake.notify_all();
            wake.wait(hold, [&] { return release; });
        }
        item->GetItemLock().UnlockWrite();
    });
    {
        std::unique_lock<std::mutex> hold(lock);
        wake.wait(hold, [&] { return held; });
    }
    for (int n = 0; n < 5; ++n)
        CSerial_Admin::RestartSupervisor(2);
    EXPECT_TRUE(item->timers.empty());
    EXPECT_EQ(item->GetSkippedMs(), 10u);
    EXPECT_EQ(CSerial_Admin::GetStarvedCount(), 1u);
    EXPECT_EQ(CSerial_Admin::GetHeldGateCount(), 1u);
    {
        std::lock_guard<std::mutex> hold(lock);
        release = true;
    }
    wake.notify_all();
    holder.join();

    CSerial_Admin::RestartSupervisor(2);
    ASSERT_EQ(item->timers.size(), 1u);
    EXPECT_EQ(item->timers[0], 12u);  // five skipped passes and this one
    EXPECT_EQ(item->GetSkippedMs(), 0u);
    EXPECT_EQ(CSerial_Admin::GetHeldGateCount(), 0u);
}

// What a ticked item tells its test: its passes, and whether it was deleted. It lives outside
// the item, since Stop deletes the item.
struct TickRecord
{
    std::mutex lock;
    std::condition_variable wake;
    int ticks = 0;
    bool deleted = false;
};

// An item counting its passes into a TickRecord.
struct TickCountingItem : ProbeItem
{
    explicit TickCountingItem(TickRecord& record) : record(record) {}
    ~TickCountingItem() override
    {
        std::lock_guard<std::mutex> hold(record.lock);
        record.deleted = true;
    }
    void OnTimer(uint32_t) override
    {
        std::lock_guard<std::mutex> hold(record.lock);
        ++record.ticks;
        record.wake.notify_all();
    }
    TickRecord& record;
};

// With its own "Timer" thread the service ticks items, and Stop carries their termination out.
TEST_F(CommunicationServiceTest, TimerThreadTicksItemsAndStopDeletesThem)
{
    TickRecord record;
    SSerial_AdminOptions options;
    options.ioThreads = 1;
    CSerial_Admin::Start(options);
    EXPECT_TRUE(CSerial_Admin::IsTimerRunning());
    CSerial_Admin::ItemActivate(new TickCountingItem(record), "timed");
    {
        std::unique_lock<std::mutex> hold(record.lock);
        EXPECT_TRUE(record.wake.wait_for(hold, std::chrono::seconds(10), [&] { return record.ticks >= 3; }));
    }
    EXPECT_TRUE(CSerial_Admin::PauseTimer());
    CSerial_Admin::ResumeTimer();
    CSerial_Admin::Stop();
    EXPECT_FALSE(CSerial_Admin::IsTimerRunning());
    std::lock_guard<std::mutex> hold(record.lock);
    EXPECT_TRUE(record.deleted);
}

// Posted work wakes the "Timer" thread and runs there between its passes; work posted without
// pause (here a call that posts itself again) never keeps the passes from coming.
TEST_F(CommunicationServiceTest, PostedWorkRunsOnTheTimerThreadWithoutStarvingItsPasses)
{
    TickRecord record;
    SSerial_AdminOptions options;
    options.ioThreads = 1;
    CSerial_Admin::Start(options);
    CSerial_Admin::ItemActivate(new TickCountingItem(record), "counted");

    static std::atomic<bool> s_Repost;
    static std::atomic<int> s_Runs;
    static std::atomic<int> s_RunsElsewhere;
    s_Repost = true;
    s_Runs = 0;
    s_RunsElsewhere = 0;
    struct Busy
    {
        static void Post()
        {
            CSerial_Admin::GetCommunicationWorkQueue().Post([] {
                char name[16] = {};
                pthread_getname_np(pthread_self(), name, sizeof(name));
                if (std::string(name) != "Timer")
                    ++s_RunsElsewhere;
                ++s_Runs;
                if (s_Repost)
                    Post();
            });
        }
    };
    Busy::Post();
    {
        std::unique_lock<std::mutex> hold(record.lock);
        const int before = record.ticks;
        EXPECT_TRUE(record.wake.wait_for(hold, std::chrono::seconds(20), [&] { return record.ticks >= before + 5 && s_Runs >= 100; }))
            << record.ticks - before << " passes, " << s_Runs << " calls";
    }
    s_Repost = false;
    CSerial_Admin::Stop();
    EXPECT_EQ(s_RunsElsewhere.load(), 0);
}

// A listener detached by the stop still has its accept in flight until the I/O thread runs the
// aborted completion; only then may it be deleted. Stop keeps the I/O threads until that is
// done: stopped first, the completion never ran, the listener stayed detached for ever and
// every item detached after it waited behind it (the next start of the service supervised no
// connection). Here the one I/O thread is held busy until the listener has left the list.
TEST_F(CommunicationServiceTest, StopLetsADetachedListenersAcceptEndBeforeTheIoThreadsStop)
{
    ASSERT_TRUE(StartWithAListenerAccepting("Listener: stopped"));
    HeldIoThread io;
    ASSERT_TRUE(io.Hold());

    std::thread stopper([] { CSerial_Admin::Stop(); });
    for (int n = 0; n < 10000 && !CSerial_Admin::GetItems().empty(); ++n)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(CSerial_Admin::GetItems().empty()) << "the listener was not detached";
    // Time for a stop that does not wait to reach the I/O threads' end.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    io.Release();
    stopper.join();
    EXPECT_FALSE(CSerial_Admin::HasLifecycleWork()) << "an item was left detached";
}

// When even that wait runs out (the I/O thread is held for longer than the stop waits for the
// terminations), the aborted accept never completes: the stopped context is not run again. The
// stop then deletes the listener all the same, so that the next start supervises connections.
TEST_F(CommunicationServiceTest, StopDeletesAListenerWhoseAcceptCanNoLongerComplete)
{
    ASSERT_TRUE(StartWithAListenerAccepting("Listener: held"));
    HeldIoThread io;
    ASSERT_TRUE(io.Hold());
    std::thread stopper([] { CSerial_Admin::Stop(); });
    // The stop waits 10 s for the terminations, then up to 5 s for the I/O thread to end.
    std::this_thread::sleep_for(std::chrono::seconds(12));
    io.Release();
    stopper.join();
    EXPECT_FALSE(CSerial_Admin::HasLifecycleWork()) << "the listener was left detached";
    EXPECT_EQ(CSerial_Admin::GetStateListCount(CSerial_AdminItem::eLifecycle_Detached), 0u);
}

// The "Timer" thread watches the panel layouts folder of the data root: a new layout file is
// rescanned once the folder's 1000 ms countdown has run out.
TEST_F(CommunicationServiceTest, ANewFileInThePanelLayoutsFolderIsRescannedASecondLater)
{
    test_support::TempFolder home("mv-comm-folders");
    app_test::ScopedEnv dataRoot("MORVANTIS_HOME", home.Path().string());
    const std::filesystem::path layouts = home.Path() / "Firmware" / "Panel Layouts";
    std::filesystem::create_directories(layouts);
    std::filesystem::create_directories(home.Path() / "Resources" / "tqzPanel");
    static std::atomic<int> s_Rescans{0};
    s_Rescans = 0;
    CSerial_Admin::SHooks hooks = CSerial_Admin::GetHooks();
    const CSerial_Admin::SHooks previous = hooks;
    hooks.rescanPanelLayouts = [] { ++s_Rescans; };
    CSerial_Admin::SetHooks(hooks);
    {
        ScopedFakeClock clock;
        SSerial_AdminOptions options;
        options.ioThreads = 1;
        CSerial_Admin::Start(options);
        std::ofstream(layouts / "Panel.layout.yaml") << "manufacturer: test\n";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (s_Rescans == 0 && std::chrono::steady_clock::now() < deadline)
        {
            clock.Advance(100);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        CSerial_Admin::Stop();
    }
    CSerial_Admin::SetHooks(previous);
    EXPECT_EQ(s_Rescans, 1);
}

TEST_F(CommunicationServiceTest, WorkQueueRunsOneCallPerTickInOrder)
{
    int marker = 0;
    CMatrix_Document* document = reinterpret_cast<CMatrix_Document*>(&marker);  // compared only
    CSerial_Admin::OnConfigurationLoaded(document);
    ProbeItem* item = MakeActiveItem("events");
    for (uint32_t n = 1; n <= 10; ++n)
        CSerial_Admin::PostControlEvent(1, n, n * 10);
    for (int tick = 1; tick <= 10; ++tick)
    {
        CSerial_Admin::RestartSupervisor(2);
        ASSERT_EQ(item->events.size(), static_cast<size_t>(tick));
        EXPECT_EQ(item->events.back()[1], static_cast<uint32_t>(tick));
    }
    CSerial_Admin::OnConfigurationClosed(document);
    CSerial_Admin::PostControlEvent(1, 99, 0);
    CSerial_Admin::RestartSupervisor(2);
    EXPECT_EQ(item->events.size(), 10u);  // no configuration: the event does nothing
}

// Target changes posted back to back are one call: each target once, in the order of its first
// posting. Any other post closes the batch, so the order of every call stays the posting order.
TEST_F(CommunicationServiceTest, TargetChangesPostedTogetherAreOneCallInPostingOrder)
{
    int marker = 0;
    CSerial_Admin::OnConfigurationLoaded(reinterpret_cast<CMatrix_Document*>(&marker));
    ProbeItem* item = MakeActiveItem("targets");
    const auto target = [](uintptr_t n) { return reinterpret_cast<CmSignal*>(n); };  // compared only
    CxCallQueue& queue = CSerial_Admin::GetCommunicationWorkQueue();
    CSerial_Admin::PostTargetChanged(target(1));
    CSerial_Admin::PostTargetChanged(target(2));
    CSerial_Admin::PostTargetChanged(target(1));
    CSerial_Admin::PostControlEvent(1, 5, 0);
    CSerial_Admin::PostTargetChanged(target(3));
    EXPECT_EQ(queue.GetCount(), 3u);

    CSerial_Admin::RestartSupervisor(2);
    EXPECT_EQ(item->calls, (std::vector<std::string>{"target 1", "target 2"}));
    CSerial_Admin::RestartSupervisor(2);
    EXPECT_EQ(item->calls.back(), "event 5");
    CSerial_Admin::PostTargetChanged(target(4));  // joins the waiting batch of 3
    CSerial_Admin::RestartSupervisor(2);
    EXPECT_EQ(item->calls, (std::vector<std::string>{"target 1", "target 2", "event 5", "target 3", "target 4"}));

    // A taken batch is closed: a later change is a call of its own, even of a target it held.
    CSerial_Admin::PostTargetChanged(target(4));
    EXPECT_EQ(queue.GetCount(), 1u);
    CSerial_Admin::RestartSupervisor(2);
    EXPECT_EQ(item->calls.back(), "target 4");
    EXPECT_EQ(item->calls.size(), 6u);
    CSerial_Admin::OnConfigurationClosed(reinterpret_cast<CMatrix_Document*>(&marker));
}

TEST_F(CommunicationServiceTest, ItemsFollowLoadStoreAndCloseOnTheirTicks)
{
    ScopedFakeClock clock;
    ProbeItem* item = MakeActiveItem("doc");
    int marker = 0;
    CMatrix_Document* document = reinterpret_cast<CMatrix_Document*>(&marker);  // compared only
    CSerial_Admin::RestartSupervisor(2);
    EXPECT_EQ(item->attached, 0);

    CSerial_Admin::OnConfigurationLoaded(document);
    CSerial_Admin::RestartSupervisor(2);
    EXPECT_EQ(item->attached, 1);
    EXPECT_TRUE(CSerial_Admin::IsItemRunning(item));

    CSerial_Admin::OnConfigurationStored(document);
    CSerial_Admin::OnConfigurationStored(document);  // same clock reading: still a new stamp
    CSerial_Admin::RestartSupervisor(2);
    EXPECT_EQ(item->modified, 1);
    clock.Advance(5);
    CSerial_Admin::OnConfigurationStored(document);
    CSerial_Admin::RestartSupervisor(2);
    EXPECT_EQ(item->modified, 2);

    CSerial_Admin::OnConfigurationClosed(document);
    CSerial_Admin::RestartSupervisor(2);
    EXPECT_EQ(item->detached, 1);
    EXPECT_FALSE(CSerial_Admin::IsItemRunning(item));
}

TEST_F(CommunicationServiceTest, AReloadBetweenTwoTicksMovesTheItemToTheNewRoot)
{
    ProbeItem* item = MakeActiveItem("reload");
    int marker = 0;
    int firstRoot = 0;
    int secondRoot = 0;
    CMatrix_Document* document = reinterpret_cast<CMatrix_Document*>(&marker);  // compared only
    CMatrix* first = reinterpret_cast<CMatrix*>(&firstRoot);
    CMatrix* second = reinterpret_cast<CMatrix*>(&secondRoot);
    CSerial_Admin::OnConfigurationLoaded(document, first);
    CSerial_Admin::RestartSupervisor(2);
    ASSERT_EQ(item->attached, 1);
    EXPECT_EQ(item->GetDocumentMatrix(), first);

    // Closed and loaded again before the item's next tick: same document, another root.
    CSerial_Admin::OnConfigurationClosed(document);
    CSerial_Admin::OnConfigurationLoaded(document, second);
    CSerial_Admin::RestartSupervisor(2);
    EXPECT_EQ(item->detached, 1);
    EXPECT_EQ(item->attached, 2);
    EXPECT_EQ(item->GetDocumentMatrix(), second);
    CSerial_Admin::RestartSupervisor(2);
    EXPECT_EQ(item->attached, 2) << "attached once per load";
    CSerial_Admin::OnConfigurationClosed(document);
    CSerial_Admin::RestartSupervisor(2);
}

TEST_F(CommunicationServiceTest, InterconnectDispatchReachesRegisteredInterfacesAndFreesTheBlock)
{
    struct RecordingDispatch : CInterface_Dispatch
    {
        std::atomic<int> refs{1};
        std::vector<std::vector<uint8_t>> got;
        void AddRef() override { ++refs; }
        void Release() override { --refs; }
        void Dispatch(uint32_t, const uint8_t* data, size_t length) override { got.emplace_back(data, data + length); }
    } dispatch;
    struct Link : CSerial_AdminItem
    {
        explicit Link(CInterface_Dispatch* d) : d(d) {}
        void Initialize() override { CSerial_Admin::RegisterInterfaces(this); }
        CInterface_Dispatch* QueryDispatchInterface() override
        {
            d->AddRef();
            return d;
        }
        CInterface_Dispatch* d;
    };
    int marker = 0;
    CSerial_Admin::OnConfigurationLoaded(reinterpret_cast<CMatrix_Document*>(&marker));
    auto* link = new Link(&dispatch);
    CSerial_Admin::RegisterInterfaces(link);
    CSerial_Admin::RegisterInterfaces(link);  // a repeat is not listed twice
    EXPECT_EQ(CSerial_Admin::GetDispatchInterfaceCount(), 1u);
    EXPECT_EQ(dispatch.refs.load(), 2);

    const uint8_t bytes[] = {1, 2, 3};
    CSerial_Admin::PostInterconnectDispatch(412, bytes, sizeof(bytes));
    CSerial_Admin::PostInterconnectDispatch(7, nullptr, 99);  // no data: length 0, no crash
    CSerial_Admin::RestartSupervisor(2);
    CSerial_Admin::RestartSupervisor(2);
    ASSERT_EQ(dispatch.got.size(), 2u);
    EXPECT_EQ(dispatch.got[0], std::vector<uint8_t>({1, 2, 3}));
    EXPECT_TRUE(dispatch.got[1].empty());

    CSerial_Admin::UnregisterInterfaces(link);
    EXPECT_EQ(CSerial_Admin::GetDispatchInterfaceCount(), 0u);
    EXPECT_EQ(dispatch.refs.load(), 1);
    // Deleted here, while the dispatch it hands out still stands.
    CSerial_Admin::ItemTerminate(link);
    comm_test::DrainItems();
}

}  // namespace

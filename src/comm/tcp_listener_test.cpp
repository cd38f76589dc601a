#include "comm/tcp_listener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "comm/comm_test_support.h"
#include "comm/communication_service.h"
#include "comm/configured_connections.h"
#include "comm/connection_attributes.h"
#include "comm/item_lifecycle.h"
#include "comm/system_listeners.h"
#include "core/precise_clock.h"
#include "core/test_support.h"

namespace tcp_listener_test {

using comm_test::CTestDriver;

constexpr uint32_t kLoopback = 0x7F000001;

// --- choosing the connection (no sockets) ------------------------------------------------------

struct CandidateCase
{
    const char* label;
    std::vector<std::string> portTexts;
    uint32_t peer;
    std::optional<size_t> expected;
};

class HandOverCandidateTest : public ::testing::TestWithParam<CandidateCase>
{
};

TEST_P(HandOverCandidateTest, PicksTheConnectionThatNamesThePeer)
{
    EXPECT_EQ(SelectHandOverCandidate(GetParam().portTexts, GetParam().peer), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandOverCandidateTest,
    ::testing::Values(
        CandidateCase{"namedPeerFirst", {":8000 (TCP) for 10.0.0.7", ":8000 (TCP)"}, 0x0A000007, 0},
        CandidateCase{"otherPeerToUnnamed", {":8000 (TCP) for 10.0.0.7", ":8000 (TCP)"}, 0x0A000008, 1},
        CandidateCase{"laterNamedWins", {":8000 (TCP) for 10.0.0.7", ":8000 (TCP) FOR 10.0.0.7"}, 0x0A000007, 1},
        CandidateCase{"firstUnnamedWins", {":8000", ":8000 (TCP)"}, 0x0A000007, 0},
        CandidateCase{"restrictedElsewhere", {":8000 (TCP) for 10.0.0.7"}, 0x0A000008, std::nullopt},
        CandidateCase{"badAddressTakesNothing", {":8000 (TCP) for 10.0.0"}, 0, std::nullopt},
        CandidateCase{"none", {}, 0x0A000007, std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

// --- a listener on a free loopback port --------------------------------------------------------

class TcpListenerTest : public comm_test::SettingsFixture
{
protected:
    TcpListenerTest() : m_Driver("CSerial_XSwitch_Dummy")
    {
        SSerial_AdminOptions options;
        options.ioThreads = 2;
        options.startTimerThread = false;
        options.startPortB = false;
        CSerial_Admin::Start(options);
        CTestDriver::OnInitialize() = [this](CTestDriver* item) {
            std::lock_guard lock(m_Lock);
            m_Made.push_back(item);
            m_Changed.notify_all();
        };
        m_Listener = new CSerial_SocketServer(0);
        m_Port = m_Listener->GetPort();
    }

    ~TcpListenerTest() override
    {
        CTestDriver::OnInitialize() = nullptr;
        Drain();  // activates what is pending, so that it is in the item list
        for (CSerial_AdminItem* item : CSerial_Admin::GetItems())
            CSerial_Admin::ItemTerminate(item);
        CSerial_Admin::ItemTerminate(m_Listener);
        Drain();
        CSerial_Admin::Stop();
        CSerial_Admin::ResetForTesting();
    }

    // Runs lifecycle steps until nothing is left to do. Deleting an item waits for its I/O,
    // which the I/O threads finish on their own, so this polls (at most 10 s).
    static void Drain()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (CSerial_Admin::StepLifecycle(10))
                continue;
            if (!CSerial_Admin::HasLifecycleWork())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "lifecycle work left";
    }

    // Runs lifecycle steps until `done` holds (at most 10 s); whether it held. An activation
    // step may find the item list busy with a delivery, so this polls.
    static bool StepUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            CSerial_Admin::StepLifecycle(10);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    std::shared_ptr<CConnection> Connection(const std::string& keyName, const std::string& portSuffix)
    {
        Store().SetString(ConnectionKeyPath(keyName), "Port", ":" + std::to_string(m_Port) + portSuffix);
        auto connection = CConnection::Initialize_Entry(keyName);
        EXPECT_FALSE(connection->Start());  // registered on the listener, no item yet
        EXPECT_EQ(connection->GetItem(), m_Listener);
        return connection;
    }

    void Activate()
    {
        ASSERT_TRUE(CSerial_Admin::ItemActivate(m_Listener, "Listener: Test"));
        Drain();
        ASSERT_TRUE(m_Listener->IsActive());
    }

    /// A connection to the listener, from `from` (any loopback address).
    asio::ip::tcp::socket Dial(const char* from = nullptr)
    {
        asio::ip::tcp::socket socket(m_Client);
        if (from)
        {
            socket.open(asio::ip::tcp::v4());
            socket.bind({asio::ip::make_address_v4(from), 0});
        }
        socket.connect({asio::ip::address_v4::loopback(), m_Port});
        return socket;
    }

    // Waits (at most 10 s) until `count` items were made for accepted sockets.
    bool WaitForItems(size_t count)
    {
        std::unique_lock lock(m_Lock);
        return m_Changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_Made.size() >= count; });
    }

    // The item made for one peer of an "any" connection, once it is active; null on a timeout.
    CTestDriver* ActiveItemFor(asio::ip::tcp::socket& client)
    {
        Connection("X-Switch-Dummy any", " (TCP)");
        Activate();
        client = Dial();
        if (!WaitForItems(1))
            return nullptr;
        CTestDriver* item = m_Made[0];
        return StepUntil([&] { return item->IsActive(); }) ? item : nullptr;
    }

    // One tick of an item, under its lock as the "Timer" thread gives it.
    static void Tick(CSerial_AdminItem* item)
    {
        CxLockGuard hold(&item->GetItemLock(), CxLockGuard::eLockWrite);
        item->OnTimer(10);
    }

    // Waits (at most 10 s) until the close of the item's peer has reached the item's socket.
    static bool PeerCloseArrived(CTestDriver* item)
    {
        int fd = -1;
        {
            CxLockGuard settled(&item->GetItemLock(), CxLockGuard::eLockRead);
            fd = item->GetTransport() ? item->GetTransport()->GetHandle() : -1;
        }
        pollfd wanted{fd, POLLRDHUP, 0};
        return fd >= 0 && ::poll(&wanted, 1, 10000) == 1 && (wanted.revents & (POLLRDHUP | POLLHUP)) != 0;
    }

    // Waits (at most 10 s) until the trace holds `text` `times` times.
    static bool TraceShows(test_support::TraceCapture& trace, const std::string& text, size_t times = 1)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (test_support::CountOccurrences(trace.Text(), text) < times)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // "Inbound connect from 127.000.000.001 to 127.000.000.001 port <n>" of the trace.
    std::string InboundTrace() const
    {
        return "Inbound connect from 127.000.000.001 to 127.000.000.001 port " + std::to_string(m_Port);
    }
    // The trace's lines of items that started (the bare inbound connect, nothing said after it).
    size_t StartedLines(test_support::TraceCapture& trace) const
    {
        const std::string text = trace.Text();
        return test_support::CountOccurrences(text, InboundTrace()) -
               test_support::CountOccurrences(text, InboundTrace() + " ");
    }

    // True when the listener closed the socket (the read ends).
    static bool ClosedByPeer(asio::ip::tcp::socket& socket)
    {
        char byte = 0;
        std::error_code ec;
        asio::read(socket, asio::buffer(&byte, 1), ec);
        return ec == asio::error::eof || ec == asio::error::connection_reset;
    }

    comm_test::ScopedTestDriverClass m_Driver;
    CSerial_SocketServer* m_Listener = nullptr;
    uint16_t m_Port = 0;
    asio::io_context m_Client;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<CTestDriver*> m_Made;
};

TEST_F(TcpListenerTest, HandsTheSocketToTheConnectionNamingThePeer)
{
    auto unnamed = Connection("X-Switch-Dummy any", " (TCP)");
    auto named = Connection("X-Switch-Dummy loopback", " (TCP) for 127.0.0.1");
    EXPECT_EQ(CSerial_Admin::GetListener(m_Port), m_Listener);  // both share one listener
    Activate();

    asio::ip::tcp::socket client = Dial();
    ASSERT_TRUE(WaitForItems(1));
    CTestDriver* item = m_Made[0];
    // The item is announced from Initialize, while the listener still sets it up under its lock.
    CxLockGuard settled(&item->GetItemLock(), CxLockGuard::eLockRead);
    EXPECT_EQ(item->GetConnection(), named);
    EXPECT_EQ(item->GetProtocol(), named->GetProtocol());
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ":%05u-Client", static_cast<unsigned>(m_Port));
    EXPECT_EQ(item->GetPortText(), std::string("127.000.000.001") + suffix);
    EXPECT_EQ(item->GetSettingsKey(), named->GetRegistryKey() + "\\Inbound");
    EXPECT_GE(item->settingsLoaded, 1);
    ASSERT_NE(item->GetTransport(), nullptr);
    // The socket is opened (greeting and reading) only once the item is listed.
    EXPECT_FALSE(item->GetTransport()->IsOpen());
    settled.Unlock();
    ASSERT_TRUE(StepUntil([&] { return item->IsActive(); }));
    EXPECT_TRUE(item->GetTransport()->IsOpen());

    // The same peer again: another new item.
    asio::ip::tcp::socket second = Dial();
    ASSERT_TRUE(WaitForItems(2));
    EXPECT_NE(m_Made[1], item);
    EXPECT_EQ(m_Made[1]->GetConnection(), named);
}

// The items of one connection share one settings key whatever peers come and go (a key per peer
// grew without end); the per-peer keys of earlier builds go at the first connect.
TEST_F(TcpListenerTest, AcceptedItemsOfAConnectionShareOneSettingsKey)
{
    auto connection = Connection("X-Switch-Dummy any", " (TCP)");
    const std::string key = connection->GetRegistryKey();
    Store().SetString(key + "\\Inbound: 010.000.000.001", "Old", "x");
    Store().SetString(key + "\\Inbound: 010.000.000.002", "Old", "y");
    Activate();

    std::vector<asio::ip::tcp::socket> clients;
    const char* peers[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    for (size_t i = 0; i < std::size(peers); ++i)
    {
        clients.push_back(Dial(peers[i]));
        ASSERT_TRUE(WaitForItems(i + 1));
        CTestDriver* item = m_Made[i];
        CxLockGuard settled(&item->GetItemLock(), CxLockGuard::eLockRead);
        EXPECT_EQ(item->GetSettingsKey(), key + "\\Inbound");
    }
    // The accepts note the peer through the communication work queue.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Store().GetString(key + "\\Inbound", "Last Peer", "") != "127.000.000.003" &&
           std::chrono::steady_clock::now() < deadline)
    {
        if (!CSerial_Admin::RunOneQueuedCall(CSerial_Admin::GetCommunicationWorkQueue()))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(Store().GetString(key + "\\Inbound", "Last Peer", ""), "127.000.000.003");
    EXPECT_EQ(Store().SubkeyNames(key), std::vector<std::string>{"Inbound"});
}

TEST_F(TcpListenerTest, SocketForAConnectionRestrictedToAnotherPeerIsClosedAndTraced)
{
    Connection("X-Switch-Dummy remote", " (TCP) for 10.9.9.9");
    Activate();
    test_support::TraceCapture trace;
    asio::ip::tcp::socket client = Dial();
    EXPECT_TRUE(ClosedByPeer(client));
    EXPECT_THAT(trace.Text(), ::testing::HasSubstr("Rejected inbound connect from 127.000.000.001"));
    std::lock_guard lock(m_Lock);
    EXPECT_TRUE(m_Made.empty());
}

// At the cap the item that has received nothing for longest makes room: idle peers never lock
// a new one out, and a peer that talks keeps its item. The newcomer waits for the room: the
// listener never holds more items than its cap.
TEST_F(TcpListenerTest, AtTheCapTheLongestIdleItemMakesRoom)
{
    ScopedFakeClock clock;
    Store().SetDword("Settings", "Inbound Item Limit", 2);
    Connection("X-Switch-Dummy any", " (TCP)");
    Activate();
    asio::ip::tcp::socket talking = Dial();
    ASSERT_TRUE(WaitForItems(1));
    asio::ip::tcp::socket idle = Dial();
    ASSERT_TRUE(WaitForItems(2));
    ASSERT_TRUE(StepUntil([&] { return m_Made[0]->IsActive() && m_Made[1]->IsActive(); }));
    clock.Advance(1000);
    asio::write(talking, asio::buffer("x", 1));
    ASSERT_TRUE(StepUntil([&] { return m_Made[0]->GetLastReceiveTime() > m_Made[1]->GetLastReceiveTime(); }));

    test_support::TraceCapture trace;
    asio::ip::tcp::socket newcomer = Dial();
    ASSERT_TRUE(StepUntil([&] { return m_Made[1]->IsIdleCloseRequested(); }));
    EXPECT_FALSE(m_Made[0]->IsIdleCloseRequested()) << "the peer that talked is asked to go";
    EXPECT_EQ(m_Listener->CountInboundItems(), 2u) << "past the cap";
    for (CTestDriver* item : {m_Made[0], m_Made[1]})
        Tick(item);
    EXPECT_TRUE(m_Made[1]->IsTerminating());
    EXPECT_FALSE(m_Made[0]->IsTerminating()) << "the peer that talked lost its item";
    Tick(m_Listener);  // the newcomer still waits: the idle item is on its way out
    {
        std::lock_guard lock(m_Lock);
        EXPECT_EQ(m_Made.size(), 2u) << "an item past the cap";
    }
    Drain();
    EXPECT_TRUE(ClosedByPeer(idle));
    EXPECT_THAT(trace.Text(), ::testing::HasSubstr("the longest idle of a full listener; closed for a new peer"));
    Tick(m_Listener);  // the room is free
    ASSERT_TRUE(WaitForItems(3)) << "the new peer was locked out";
    EXPECT_EQ(m_Listener->CountInboundItems(), 2u);
}

// An inbound item that has received nothing for the idle time is closed; bytes restart the count.
TEST_F(TcpListenerTest, AnInboundItemSilentForTheIdleTimeIsClosed)
{
    ScopedFakeClock clock;
    Store().SetDword("Settings", "Inbound Idle Timeout (s)", 60);
    asio::ip::tcp::socket client(m_Client);
    CTestDriver* item = ActiveItemFor(client);
    ASSERT_NE(item, nullptr);
    clock.Advance(59000);
    const uint64_t before = item->GetLastReceiveTime();
    asio::write(client, asio::buffer("x", 1));
    ASSERT_TRUE(StepUntil([&] { return item->GetLastReceiveTime() > before; }));
    clock.Advance(59000);
    Tick(item);
    EXPECT_FALSE(item->IsTerminating()) << "closed although it sent 59 s ago";
    test_support::TraceCapture trace;
    clock.Advance(1001);  // past the 60 s
    Tick(item);
    EXPECT_TRUE(item->IsTerminating());
    EXPECT_THAT(trace.Text(), ::testing::HasSubstr("nothing received for 60 s; connection closed"));
    Drain();
    EXPECT_TRUE(ClosedByPeer(client));
}

// Without the setting no inbound item is closed for being quiet: a controller that only listens
// for updates keeps its connection.
TEST_F(TcpListenerTest, WithoutAnIdleTimeoutAQuietPeerKeepsItsItem)
{
    ScopedFakeClock clock;
    asio::ip::tcp::socket client(m_Client);
    CTestDriver* item = ActiveItemFor(client);
    ASSERT_NE(item, nullptr);
    clock.Advance(24ull * 3600 * 1000);
    Tick(item);
    EXPECT_FALSE(item->IsTerminating());
}

// Refused sockets from one address make one daily-log line a minute: the first at once, the
// rest counted into one line when the minute is over.
TEST_F(TcpListenerTest, RefusalsFromOneAddressAreLoggedOnceAMinuteWithTheirCount)
{
    ScopedFakeClock clock;
    Connection("X-Switch-Dummy remote", " (TCP) for 10.9.9.9");
    Activate();
    test_support::TraceCapture trace;
    for (int i = 0; i < 30; ++i)
    {
        asio::ip::tcp::socket client = Dial();
        ASSERT_TRUE(ClosedByPeer(client));
    }
    clock.Advance(59000);
    Tick(m_Listener);
    std::string text = trace.Text();
    size_t lines = 0;
    for (size_t at = 0; (at = text.find("Rejected inbound connect from 127.000.000.001", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 1u) << text;
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("more since the last line")));
    clock.Advance(1001);  // the minute is over
    Tick(m_Listener);
    EXPECT_THAT(trace.Text(), ::testing::HasSubstr("-Client - Rejected Inbound Connect, 29 more since the last line"));
}

// A peer that connects and closes in a loop, each close arriving just after the accept (the
// order a slow listener sees). Once its address has closed one at once, each new socket is
// looked at once more on the listener's tick before it gets an item; each item made is found
// closed when it is listed and ends counted with the sockets closed before the accept. The
// burst says one line at once and one with the count; no item starts or says "Inbound
// Connect". A peer that stays is logged and served as ever.
TEST_F(TcpListenerTest, ItemsWhosePeerClosedBeforeTheyStartedAreCountedAsClosedAtOnce)
{
    constexpr size_t kCycles = 20;
    const std::string lookedAgain = "looked at again on the next tick";
    ScopedFakeClock clock;
    Connection("X-Switch-Dummy any", " (TCP)");
    Activate();
    test_support::TraceCapture trace;
    const auto secondLook = [&](size_t times) {
        ASSERT_TRUE(TraceShows(trace, lookedAgain, times));
        {
            std::lock_guard lock(m_Lock);
            EXPECT_EQ(m_Made.size(), times) << "an item before the second look";
        }
        Tick(m_Listener);
    };
    for (size_t i = 0; i < kCycles; ++i)
    {
        asio::ip::tcp::socket client = Dial();
        if (i > 0)
            secondLook(i);  // still open then
        ASSERT_TRUE(WaitForItems(i + 1));
        CTestDriver* item = m_Made[i];
        client.close();  // accepted open; closed before the item is listed
        ASSERT_TRUE(PeerCloseArrived(item)) << i;
        ASSERT_TRUE(StepUntil([&] { return item->IsTerminating(); })) << i;
        EXPECT_FALSE(item->GetTransport()->IsOpen()) << "started although its peer had gone";
        Drain();
    }
    EXPECT_EQ(m_Listener->CountInboundItems(), 0u);
    clock.Advance(CRefusalLog::kIntervalMs + 1);
    Tick(m_Listener);
    ASSERT_TRUE(TraceShows(trace, std::string(CSerial_SocketServer::kClosedAtOnceText) + ", " +
                                      std::to_string(kCycles - 1) + " more since the last line"));
    EXPECT_EQ(test_support::CountOccurrences(trace.Text(), InboundTrace() + " closed by the peer at once"), 1u)
        << trace.Text();
    EXPECT_EQ(StartedLines(trace), 0u) << "an inbound connect logged";

    // A minute later the address is not counted any more: a peer that stays is served at once.
    asio::ip::tcp::socket stays = Dial();
    ASSERT_TRUE(WaitForItems(kCycles + 1));
    CTestDriver* served = m_Made[kCycles];
    ASSERT_TRUE(StepUntil([&] { return served->IsActive(); }));
    EXPECT_TRUE(served->GetTransport()->IsOpen());
    EXPECT_FALSE(served->IsTerminating());
    EXPECT_EQ(StartedLines(trace), 1u) << trace.Text();
    EXPECT_EQ(test_support::CountOccurrences(trace.Text(), lookedAgain), kCycles - 1);
}

// Items made for sockets whose peers closed them at once, not listed yet, do not let a
// newcomer past the cap: it waits, with accepting paused, until they have ended.
TEST_F(TcpListenerTest, ItemsNotStartedYetKeepANewcomerWaitingAtTheCap)
{
    Store().SetDword("Settings", "Inbound Item Limit", 2);
    Connection("X-Switch-Dummy any", " (TCP)");
    Activate();
    test_support::TraceCapture trace;
    std::vector<asio::ip::tcp::socket> churners;
    for (size_t i = 0; i < 2; ++i)
    {
        churners.push_back(Dial());
        ASSERT_TRUE(WaitForItems(i + 1));
    }
    for (asio::ip::tcp::socket& churner : churners)
        churner.close();
    asio::ip::tcp::socket newcomer = Dial();
    ASSERT_TRUE(TraceShows(trace, "waits for room (item limit 2)")) << "past the cap";
    {
        std::lock_guard lock(m_Lock);
        EXPECT_EQ(m_Made.size(), 2u);
    }
    for (size_t i = 0; i < 2; ++i)
        ASSERT_TRUE(PeerCloseArrived(m_Made[i]));
    Drain();  // listed, found closed, ended
    EXPECT_EQ(m_Listener->CountInboundItems(), 0u);
    Tick(m_Listener);
    ASSERT_TRUE(WaitForItems(3)) << "the newcomer was locked out";
    EXPECT_EQ(m_Listener->CountInboundItems(), 1u);
    EXPECT_TRUE(StepUntil([&] { return m_Made[2]->IsActive() && m_Made[2]->GetTransport()->IsOpen(); }));
}

// The cap counts the items that still live: short connections that came and went (the peer
// reads the greeting and closes; the item is deleted before the next one comes) do not use it
// up. They stayed counted for good when the count only learnt of an item by seeing it listed.
TEST_F(TcpListenerTest, TheCapCountsLiveItemsOnly)
{
    Store().SetDword("Settings", "Inbound Item Limit", 2);
    Connection("X-Switch-Dummy any", " (TCP)");
    Activate();
    const size_t listed = CSerial_Admin::GetItems().size();  // the listener
    for (size_t i = 1; i <= 5; ++i)
    {
        {
            asio::ip::tcp::socket client = Dial();
            ASSERT_TRUE(WaitForItems(i)) << "connection " << i << " was refused";
            ASSERT_TRUE(StepUntil([&] { return CSerial_Admin::GetItems().size() == listed + 1; }));
        }  // the peer closes: the item ends and is deleted
        ASSERT_TRUE(StepUntil([&] { return CSerial_Admin::GetItems().size() == listed; })) << i;
    }
    asio::ip::tcp::socket kept = Dial();
    ASSERT_TRUE(WaitForItems(6)) << "a new connection was refused";
    EXPECT_TRUE(StepUntil([&] { return m_Listener->CountInboundItems() == 1; }));
}

TEST_F(TcpListenerTest, RemovingTheLastConnectionTerminatesTheListener)
{
    auto connection = Connection("X-Switch-Dummy any", " (TCP)");
    m_Listener->AddConnection(connection);  // again: still one entry
    EXPECT_EQ(m_Listener->GetConnections().size(), 1u);
    Activate();
    connection->Shutdown();
    EXPECT_EQ(connection->GetItem(), nullptr);
    EXPECT_TRUE(m_Listener->IsTerminating());
    Drain();
    m_Listener = nullptr;  // deleted by the lifecycle
}

}  // namespace

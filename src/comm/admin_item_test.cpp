#include "comm/admin_item.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <termios.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/bulk_gate.h"
#include "comm/communication_service.h"
#include "comm/item_lifecycle.h"
#include "comm/transport_test_support.h"

namespace admin_item_test {

/// A transport that opens and closes when told and records reconnects.
class FakeTransport : public CSerial_Connection
{
public:
    FakeTransport() : CSerial_Connection("fake") {}
    bool IsOpen() const override { return open; }
    void Reconnect(bool wasOpen) override { reconnects.push_back(wasOpen); }
    void Close() override { ++closes; }

    bool open = false;
    std::vector<bool> reconnects;
    int closes = 0;
};

class DriverItem : public CSerial_AdminItem
{
public:
    void Initialize() override {}
    void OnTick(uint32_t elapsedMs) override { ticks.push_back(elapsedMs); }
    void RequestRestart(const char* reason) override { restarts.emplace_back(reason); }
    std::vector<uint32_t> ticks;
    std::vector<std::string> restarts;
};

class AdminItemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CSerial_Admin::ResetForTesting();
        item.SetPortText("10.0.0.5:2000 (TCP)");
        transport = std::make_shared<FakeTransport>();
        item.AttachConnection(transport);
    }
    void TearDown() override { CSerial_Admin::ResetForTesting(); }

    DriverItem item;
    std::shared_ptr<FakeTransport> transport;
};

TEST_F(AdminItemTest, LostTcpLinkIsReconnectedEveryRetryTimer)
{
    item.SetRetryParameters(CSerial_AdminItem::kTcpReconnect, 1000, 10, 30000);
    transport->open = true;
    item.OnTimer(2);
    EXPECT_EQ(item.ticks, std::vector<uint32_t>({2}));
    transport->open = false;
    item.OnTimer(500);
    EXPECT_TRUE(transport->reconnects.empty());
    item.OnTimer(500);
    item.OnTimer(999);
    item.OnTimer(1);
    EXPECT_EQ(transport->reconnects, std::vector<bool>({true, false}));  // was-open only first
    EXPECT_TRUE(item.IsRetrying());
}

TEST_F(AdminItemTest, LimitedRetriesStopAfterTheLimit)
{
    item.SetRetryParameters(CSerial_AdminItem::kTcpReconnect | CSerial_AdminItem::kTcpRetryLimited, 100, 2, 30000);
    for (int n = 0; n < 10; ++n)
        item.OnTimer(100);
    EXPECT_EQ(transport->reconnects.size(), 2u);
    EXPECT_FALSE(item.IsRetrying());
}

TEST_F(AdminItemTest, SetupTimeoutThenReceiveTimeout)
{
    item.SetRetryParameters(CSerial_AdminItem::kTcpSupervise, 1000, 10, 5000);
    transport->open = true;
    item.OnTimer(29999);
    EXPECT_EQ(item.GetTimeoutCountdown(), 1);
    item.OnDataReceived();  // the receive time-out applies from now on
    EXPECT_TRUE(item.HasSeenData());
    EXPECT_EQ(item.GetTimeoutCountdown(), 5000);
    item.OnTimer(4000);
    item.OnDataReceived();
    item.OnTimer(4000);
    EXPECT_EQ(item.GetTimeoutCountdown(), 1000);
    item.OnTimer(1000);
    EXPECT_EQ(item.GetTimeoutCountdown(), 0);  // ran out: the item asked for its restart
}

TEST_F(AdminItemTest, CommunicationStateIsReportedOncePerChange)
{
    struct Case
    {
        bool valid;
        bool changed;
        bool online;
    };
    const Case cases[] = {{false, true, false}, {false, false, false}, {true, true, true}, {true, false, true}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(item.ReportCommState(c.valid), c.changed);
        EXPECT_EQ(item.IsItemOnline(), c.online);
        EXPECT_EQ(item.HasCommProblem(), !c.online);
    }
}

TEST_F(AdminItemTest, TransmitQueueTellsWhenItWasEmpty)
{
    auto message = std::make_shared<CQueued_Message>();
    message->bytes = {1, 2};
    EXPECT_TRUE(item.QueueTransmit(message));
    EXPECT_FALSE(item.QueueTransmit(std::make_shared<CQueued_Message>()));
    EXPECT_FALSE(item.QueueTransmit(nullptr));
    EXPECT_EQ(item.GetTransmitCount(), 2u);
    CQueued_MessagePtr taken;
    ASSERT_TRUE(item.DequeueTransmit(taken));
    EXPECT_EQ(taken, message);
    item.ClearTransmitQueue();
    EXPECT_FALSE(item.PeekTransmit(taken));
}

TEST_F(AdminItemTest, TerminateClosesTheTransportAndMissingTransportRefusesWrites)
{
    item.OnTerminate();
    EXPECT_EQ(transport->closes, 1);
    DriverItem bare;
    const uint8_t byte = 0x55;
    EXPECT_FALSE(bare.Write(&byte, 1));
    EXPECT_EQ(bare.GetConnectionHandle(), -1);
    EXPECT_TRUE(bare.IsRetrying());
    bare.ReportError(1008, 0);    // ignored codes
    bare.ReportError(1008, 997);
    bare.SendBreak();             // no transport: nothing happens
}

TEST_F(AdminItemTest, PostedRestartRunsFromTheWorkQueueWhileTheItemLives)
{
    CxCallQueue& queue = CSerial_Admin::GetCommunicationWorkQueue();
    item.PostRestart("protocol");
    EXPECT_TRUE(item.restarts.empty()) << "not inside the caller";
    auto gone = std::make_unique<DriverItem>();
    gone->PostRestart("protocol");
    gone.reset();  // deleted before the queue runs: its call does nothing
    while (CSerial_Admin::RunOneQueuedCall(queue))
    {
    }
    EXPECT_EQ(item.restarts, std::vector<std::string>{"protocol"});
}

// New port settings reach the open line at once (they were kept only for the next open).
TEST(AdminItemSerialLine, PortSettingsApplyToTheOpenLine)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    transport_test::SocatPair pair;
    ASSERT_TRUE(pair.Ready()) << "socat gave no pty names";
    transport_test::IoThread io;
    std::shared_ptr<CSerial_Connection> transport = CreateConnection(pair.Device(0));
    ASSERT_TRUE(transport);
    transport->UseIoContext(io.Context());
    DriverItem item;
    item.SetPortText(pair.Device(0));
    item.AttachConnection(transport);
    transport->Open("9600,N,8,1");
    ASSERT_TRUE(transport->IsOpen());

    item.ApplyPortSettings("38400,N,8,2");
    termios tio{};
    ASSERT_EQ(tcgetattr(transport->GetHandle(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), B38400);
    EXPECT_TRUE(tio.c_cflag & CSTOPB);
    EXPECT_EQ(item.GetPortSettingsText(), "38400,N,8,2");

    item.ApplyPortSettings("not a line setting");  // kept as it was
    ASSERT_EQ(tcgetattr(transport->GetHandle(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), B38400);
    EXPECT_EQ(item.GetPortSettingsText(), "38400,N,8,2");
}

TEST(BulkGate, NestedGatesChainPerThreadAndCountOnTheItem)
{
    DriverItem item;  // no transport: closing only changes the count
    EXPECT_EQ(CSerial_BulkGate::GetCurrent(), nullptr);
    {
        CSerial_BulkGate outer(&item);
        EXPECT_EQ(item.GetBulkDepth(), 1);
        {
            CSerial_BulkGate inner(&item);
            EXPECT_EQ(item.GetBulkDepth(), 2);
            EXPECT_EQ(CSerial_BulkGate::GetCurrent(), &inner);
            EXPECT_EQ(inner.GetPrevious(), &outer);
        }
        EXPECT_EQ(item.GetBulkDepth(), 1);
        EXPECT_EQ(CSerial_BulkGate::GetCurrent(), &outer);
        CSerial_BulkGate none(nullptr);  // guards nothing
    }
    EXPECT_EQ(item.GetBulkDepth(), 0);
    EXPECT_EQ(CSerial_BulkGate::GetCurrent(), nullptr);
    item.CloseBulkGate();  // unbalanced: stays at 0
    EXPECT_EQ(item.GetBulkDepth(), 0);
}

/// An open transport that stages bulk writes as every transport does (its writes are issued to
/// an io_context nobody runs: only the staging is looked at).
class StagingTransport : public CSerial_Connection
{
public:
    StagingTransport() : CSerial_Connection("staging") {}
    void Open(const std::string&) override
    {
        ExchangeHandle(42);
        SetOpen(true);
    }
};

// A thread writing while another thread's bulk gate closes (the "Requests" thread beside a
// receive that answered in bulk): the write is never left staged behind the closed gate, where it
// would wait for the next received block.
TEST(BulkGate, ConcurrentWritesBesideAGateAreNeverLeftStaged)
{
    asio::io_context context;  // never run: the writes' completions do not matter here
    DriverItem item;
    auto transport = std::make_shared<StagingTransport>();
    transport->UseIoContext(context);
    item.AttachConnection(transport);
    transport->Open("");
    constexpr int kTrials = 20000;
    std::atomic<int> go{0};
    std::atomic<int> written{0};
    std::thread writer([&] {
        const uint8_t byte = 'b';
        for (int trial = 1; trial <= kTrials; ++trial)
        {
            while (go.load() < trial)
                std::this_thread::yield();
            item.Write(&byte, 1);
            written = trial;
        }
    });
    int leftStaged = 0;
    for (int trial = 1; trial <= kTrials; ++trial)
    {
        {
            CSerial_BulkGate gate(&item);
            go = trial;  // the write races the close
        }
        while (written.load() < trial)
            std::this_thread::yield();
        if (transport->GetStagedLength() != 0)
        {
            ++leftStaged;
            transport->FlushBulk();
        }
    }
    writer.join();
    EXPECT_EQ(leftStaged, 0) << "writes waited behind a closed gate";
    item.OnTerminate();  // the transport lets go of the writes posted to the context
}

}  // namespace

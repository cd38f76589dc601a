#include "comm/admin_item.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <termios.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "comm/bulk_gate.h"
#include "comm/communication_service.h"
#include "comm/item_lifecycle.h"
#include "comm/transport_test_support.h"
#include "core/test_support.h"
#include "engine/waiting_requests.h"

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

// The drivers build their trace lines only when the connection's "Trace" is on and a trace
// output is open to take them.
TEST_F(AdminItemTest, TraceIsOnWithTheSettingAndAnOpenOutput)
{
    StopTraceFile();
    item.SetTrace(true);
    EXPECT_FALSE(item.IsTraceOn()) << "no output open";
    {
        test_support::TraceCapture capture;
        EXPECT_TRUE(item.IsTraceOn());
        item.SetTrace(false);
        EXPECT_FALSE(item.IsTraceOn()) << "the setting off";
        item.SetTrace(true);
    }
    EXPECT_FALSE(item.IsTraceOn()) << "the output closed";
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

// --- input held while its requests wait ------------------------------------------------------

/// A transport whose reads are only counted; received bytes are handed in by the test the way a
/// finished read hands them over.
class CountingTransport : public CSerial_Connection
{
public:
    CountingTransport() : CSerial_Connection("counting") {}
    void Read() override { ++reads; }
    void Receive(const std::string& text)
    {
        DeliverReceived(reinterpret_cast<const uint8_t*>(text.data()), text.size(), nullptr);
    }
    int reads = 0;
};

/// Every line it completes stands for one posted request (a take), which waits until the test
/// lets it go. It parses whole blocks or byte by byte.
class LineDriver : public CSerial_AdminItem
{
public:
    explicit LineDriver(bool blocks) : m_bBlocks(blocks) {}
    void Initialize() override {}
    size_t ReceiveBlock(const uint8_t* data, size_t length) override
    {
        if (!m_bBlocks)
            return 0;
        for (size_t i = 0; i < length; ++i)
        {
            if (IsInputHeld())
                return i;
            ReceiveByte(data[i]);
        }
        return length;
    }
    void ReceiveByte(uint8_t byte) override
    {
        if (byte != '\r')
        {
            line += static_cast<char>(byte);
            return;
        }
        lines.push_back(std::exchange(line, {}));
        requests.push_back(CWaitingRequests::ClaimForThisThread());
    }
    /// Lets go of the oldest waiting requests, as their execution does.
    void Execute(size_t count)
    {
        for (size_t i = 0; i < count && !requests.empty(); ++i)
            requests.erase(requests.begin());
    }

    std::string line;
    std::vector<std::string> lines;
    std::vector<CWaitingRequests::CClaim> requests;

private:
    bool m_bBlocks;
};

// Three requests may wait. A block of five takes: the first three are parsed, the rest is kept
// and no further read is issued; when the requests have drained to half the limit, the kept bytes
// are parsed on the item's strand in their order and reading goes on. Once more full, and the
// limit is traced only the first time.
TEST(AdminItemInputHold, InputWaitsWhileItsRequestsFillTheLimit)
{
    for (const bool blocks : {true, false})
    {
        SCOPED_TRACE(blocks ? "a block parser" : "a byte parser");
        CSerial_Admin::ResetForTesting();
        CWaitingRequests::SetLimit(3);
        test_support::TraceCapture trace;
        asio::io_context io;
        auto transport = std::make_shared<CountingTransport>();
        transport->UseIoContext(io);
        LineDriver item(blocks);
        item.SetDisplayName("Flooder");
        item.AttachConnection(transport);
        const auto receive = [&](const std::string& text) {
            const CWaitingRequests::CProducerScope producer(item.GetWaitingRequests().get());
            transport->Receive(text);
            item.StartRead();  // what the transport asks for after every read
        };

        receive("a\rb\rc\rd\re\r");
        EXPECT_EQ(item.lines, (std::vector<std::string>{"a", "b", "c"}));
        EXPECT_EQ(item.GetWaitingRequests()->GetCount(), 3u);
        EXPECT_TRUE(item.IsInputHeld());
        EXPECT_EQ(item.GetHeldInputLength(), 4u);
        EXPECT_EQ(transport->reads, 0) << "no read while the input is held";

        item.Execute(1);
        io.poll();
        EXPECT_EQ(item.lines.size(), 3u) << "two of three still wait: more than half";
        item.Execute(1);
        io.restart();
        io.poll();
        EXPECT_EQ(item.lines, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
        EXPECT_EQ(item.GetHeldInputLength(), 0u);
        EXPECT_TRUE(item.IsInputHeld()) << "d and e filled it again";
        EXPECT_EQ(transport->reads, 0);

        item.Execute(2);
        io.restart();
        io.poll();
        EXPECT_FALSE(item.IsInputHeld());
        EXPECT_EQ(transport->reads, 1) << "reading goes on";
        receive("f\rg\rh\r");
        EXPECT_EQ(item.lines.back(), "g");
        EXPECT_EQ(item.GetHeldInputLength(), 2u);

        item.Execute(3);
        io.restart();
        io.poll();
        EXPECT_EQ(item.lines.back(), "h");
        const std::string text = trace.Text();
        size_t said = 0;
        for (size_t at = 0; (at = text.find("\"Waiting Request Limit\"", at)) != std::string::npos; ++at)
            ++said;
        EXPECT_EQ(said, 1u) << text;
        EXPECT_NE(text.find("Flooder: 3 requests of this connection wait in the engine"), std::string::npos) << text;
        item.Execute(item.requests.size());
        CWaitingRequests::SetLimit(CWaitingRequests::kDefaultLimit);
    }
    CSerial_Admin::ResetForTesting();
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

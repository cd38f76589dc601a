// The Sony editor-port tally: the source-select list, the keep-alive and supervision, breaks
// before messages while not connected, the query cycle's timelines, tally tables of both sizes,
// the four layers both ways, labels both ways with the write-back; and over a pty pair.

#include "drivers/displays/sony_tally.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "comm/protocol_table.h"
#include "drivers/displays/gpio_driver_test_support.h"
#include "drivers/routers/layer_binding_codec.h"
#include "model/layer.h"
#include "model/signal.h"

namespace sony_tally_test {

using gpio_driver_test::Bytes;
using gpio_driver_test::CDriverFixture;
using gpio_driver_test::Settings;
constexpr int32_t I = CGpi::kInput;

/// A driver that keeps its crosspoint reports.
class Driver : public CSerial_Tally_Sony
{
public:
    // Records the report and does not call the base class, so what the tests compare is what the
    // driver decoded, 0-based. The ticket is destroyed on return. The append takes no lock of its
    // own, so reports must not arrive from two threads at once; the concurrent test feeds bytes
    // from one thread only.
    void ReportCrosspoint(int target, int source, int layer, int, std::unique_ptr<CxTicket>, bool) override
    {
        reports.push_back({target, source, layer});
    }
    struct SReport
    {
        int target, source, layer;
        // Lets a whole vector of reports be compared in one expectation, which checks their order
        // and count as well as their values.
        bool operator==(const SReport&) const = default;
    };
    std::vector<SReport> reports;
};

// An empty entry marks the break, so code that indexes into captured writes must check the size
// first, as the filters below do with size() >= 3.
const Bytes kBreak;  // a serial break as the capture records it
const Bytes kHeartbeat = {0x02, 0xFF, 0x80};
const Bytes kStart = {0x02, 0x00, 0x00};
// Source n of the red table lands on GPI 1000 + n, so source 120 is GPI 1120. Green and yellow get
// no base here, and a colour without a base is ignored.
const Settings kRed = {{"Map Red-Tally Signal", "#1000"}};

/// A message: its length, then the bytes.
Bytes Message(const Bytes& body)
{
    // The length byte does not count itself: the body 30 C1 00 05 goes out as 04 30 C1 00 05.
    Bytes message = {static_cast<uint8_t>(body.size())};
    message.insert(message.end(), body.begin(), body.end());
    return message;
}

// Drives the driver by hand: bytes go in through Feed, time passes only through OnTick, and what
// was written is read back with Take. Take also empties the capture, so a test calls it to discard
// traffic it does not want to see in its next check.
class SonyTallyTest : public CDriverFixture
{
protected:
    // Brings the driver to the connected state with one keep-alive, then discards the connection
    // start that this sends. Tests that use it therefore see messages without breaks and begin
    // with an empty capture.
    Driver& Connected(const Settings& settings = kRed)
    {
        Driver& driver = Make<Driver>(settings);
        Feed(driver, {0x84});
        EXPECT_TRUE(driver.IsConnected());
        m_Transport->Take();
        return driver;
    }
    // Takes the body without its length byte. Run() comes before the return so that callers can
    // check GPI levels straight away.
    void Send(Driver& driver, const Bytes& body)
    {
        m_Clock.Advance(1);
        Feed(driver, Message(body));
        Run();
    }
    /// The bodies of the messages written (without their length bytes) whose first byte is
    /// `first`, over `ticks` ticks of 100 ms.
    std::vector<Bytes> Sent(Driver& driver, int ticks, uint8_t first, uint8_t second)
    {
        std::vector<Bytes> bodies;
        for (int i = 0; i < ticks; ++i)
        {
            driver.OnTick(100);
            // Without this the 5 s supervision would run out after 50 ticks and the queries would
            // stop; the longest run here is 400 ticks, or 40 s.
            Feed(driver, {0x84});  // keeps the supervision
            // The size check comes first because breaks are captured as empty entries and 0x30 as
            // a single byte. Dropping the length byte shifts the indexes: in the output query 04
            // 20 51 24 01 the number is body[3].
            for (const Bytes& write : m_Transport->Take())
                if (write.size() >= 3 && write[1] == first && write[2] == second)
                    bodies.emplace_back(write.begin() + 1, write.end());
        }
        return bodies;
    }
};

TEST_F(SonyTallyTest, TheSourceSelectListAndWhatItAccepts)
{
    const auto& list = CSerial_Tally_Sony::SourceSelectAddresses();
    // The list is 57 effect addresses with 23 entries each, 57 x 23 = 1311, followed by four
    // entries for address 0x29: 1315 in all. The checks at multiples of 23 pin the start of a
    // block, so an entry added to or lost from an earlier block shows up here.
    ASSERT_EQ(list.size(), 1315u);
    EXPECT_EQ(list[0].effect, 0x00);
    EXPECT_EQ(list[0].command, '@');
    EXPECT_EQ(list[22].command, 'U');
    EXPECT_EQ(list[23].effect, 0x01);
    EXPECT_EQ(list[6 * 23].effect, 0x30);
    EXPECT_EQ(list[55 * 23].effect, 0x14);
    EXPECT_EQ(list[56 * 23].effect, 0x15);
    EXPECT_EQ(list[1311].effect, 0x29);
    EXPECT_EQ(list[1311].command, 1);
    EXPECT_EQ(list[1314].command, 4);
    struct SCase
    {
        uint8_t effect, command;
        bool accepted;
    };
    // Responses carry bit 7 in the command, so it has to be ignored for the lookup: 'A' | 0x80 is
    // 0xC1 and matches 'A', and 0x84 matches command 4 of address 0x29. That address takes only
    // its own four commands, which is why 'A' is refused there.
    for (const SCase& c : {SCase{0x30, 'A' | 0x80, true}, SCase{0x60, 'U', true}, SCase{0x29, 3, true},
                           SCase{0x29, 0x84, true}, SCase{0x29, 'A', false}, SCase{0x06, 'A', false},
                           SCase{0x61, '@', false}, SCase{0x14, 'U', true}, SCase{0x00, 'X', false},
                           SCase{0x24, 'A', false}})
        EXPECT_EQ(CSerial_Tally_Sony::IsSourceSelectAccepted(c.effect, c.command), c.accepted)
            << std::hex << int(c.effect) << " " << int(c.command);
}

TEST_F(SonyTallyTest, KeepAlivesConnectAndBreaksGoBeforeMessagesUntilThen)
{
    Driver& driver = Make<Driver>(kRed);
    driver.OnSerial_Attach();
    EXPECT_EQ(m_Transport->Take(), (std::vector<Bytes>{kBreak, {0x30}})) << "the attach: a break and 0x30";
    // One millisecond short of kHeartbeatMs, so the next tick of 1 ms pins the exact moment the
    // heartbeat falls due.
    driver.OnTick(999);
    EXPECT_TRUE(m_Transport->Take().empty());
    driver.OnTick(1);
    EXPECT_EQ(m_Transport->Take(), (std::vector<Bytes>{kBreak, {0x30}, kHeartbeat})) << "heartbeat, not connected";
    EXPECT_FALSE(driver.HasCommProblem()) << "supervision is idle before the first keep-alive";

    Feed(driver, {0x84});
    EXPECT_TRUE(driver.IsConnected());
    EXPECT_TRUE(driver.IsItemOnline());
    // The missing break shows that the driver already counts as connected when it sends the start;
    // sent before that, the message would follow a break and 0x30.
    EXPECT_EQ(m_Transport->Take(), (std::vector<Bytes>{kStart})) << "the connection start, without a break";
    Feed(driver, {0x84});
    EXPECT_TRUE(m_Transport->Take().empty()) << "only the first keep-alive starts";

    // 5 s after the keep-alive the link is lost; a complete message holds it for 8 s.
    driver.OnTick(4999);
    EXPECT_TRUE(driver.IsConnected());
    // A complete message sets the supervision to 8000 ms and does not add to what is left. At this
    // point 1 ms remains of the keep-alive's 5000, so adding would keep the link up through the
    // 7999 + 1 ms that follow.
    Feed(driver, Message({0x00, 0x00, 0x00}));
    driver.OnTick(7999);
    EXPECT_TRUE(driver.IsConnected());
    driver.OnTick(1);
    EXPECT_FALSE(driver.IsConnected());
    EXPECT_TRUE(driver.HasCommProblem());
    m_Transport->Take();
    // A full heartbeat period, so at least one message is due and writes.front() exists.
    driver.OnTick(1000);
    std::vector<Bytes> writes = m_Transport->Take();
    EXPECT_EQ(writes.front(), kBreak) << "not connected again: breaks";
    for (const Bytes& write : writes)
        EXPECT_NE(write, (Bytes{0x03, 0x24, 0x11, 0xFF})) << "no queries while not connected";

    // The keep-alive returns: the tally request goes out again 100 ms later.
    Feed(driver, {0x84});
    // Discards the connection start sent by the returning keep-alive, so that writes[0] below is
    // the first message of the next tick.
    m_Transport->Take();
    driver.OnTick(100);
    writes = m_Transport->Take();
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[0], (Bytes{0x03, 0x24, 0x11, 0xFF}));
    EXPECT_EQ(writes[1], (Bytes{0x03, 0x24, 0x10, 0x00}));
}

TEST_F(SonyTallyTest, FramingDropsStrayBytesAndStalledMessages)
{
    Driver& driver = Connected();
    // A stray bit-7 byte between messages is dropped; a message of length 4 is a source select.
    Feed(driver, {0x90, 0xC4});
    // Had 0x90 been taken as a length it would have swallowed this message as part of 144 bytes.
    // The single report proves that the frame starts at the 04.
    Feed(driver, Message({0x30, 0xC1, 0x00, 0x05}));
    EXPECT_EQ(driver.reports.size(), 1u);
    // A message that stalls for 100 ms is dropped; the next one is read.
    Feed(driver, {0x04, 0x30, 0xC1});
    driver.OnTick(100);
    Feed(driver, Message({0x31, 0xC1, 0x00, 0x07}));
    ASSERT_EQ(driver.reports.size(), 2u);
    // The reported target keeps the command byte as received, bit 7 included: 0x31 x 256 + 0xC1 =
    // 0x31C1. The source 7 becomes 6.
    EXPECT_EQ(driver.reports[1], (Driver::SReport{0x31C1, 6, 0}));
    // Inside a message 0x84 is data.
    Feed(driver, Message({0x29, 0x84, 0x00, 0x08}));
    ASSERT_EQ(driver.reports.size(), 3u);
    EXPECT_EQ(driver.reports[2], (Driver::SReport{0x2984, 7, 0}));
}

TEST_F(SonyTallyTest, TheQueryCycle)
{
    Driver& driver = Connected();
    driver.OnDocumentAttached();  // restarts the cycle: labels at the next tick
    driver.OnTick(100);
    const std::vector<Bytes> first = m_Transport->Take();
    // One tick starts every part of the cycle, and the order is fixed: both tally requests, then
    // one output, one source select and one label query. The heartbeat is not due yet.
    ASSERT_EQ(first.size(), 5u);
    EXPECT_EQ(first[0], (Bytes{0x03, 0x24, 0x11, 0xFF}));
    EXPECT_EQ(first[1], (Bytes{0x03, 0x24, 0x10, 0x00}));
    EXPECT_EQ(first[2], (Bytes{0x04, 0x20, 0x51, 0x24, 0x01})) << "output query 1";
    EXPECT_EQ(first[3], (Bytes{0x02, 0x00, '@'})) << "the first source select query";
    EXPECT_EQ(first[4], (Bytes{0x04, 0x20, 0x70, 0x10, 0x01})) << "label query 1";

    // Output queries: A every 100 ms, B from 1500 ms on, one counter.
    driver.OnDocumentAttached();
    m_Transport->Take();
    std::vector<int> numbers;
    for (const Bytes& body : Sent(driver, 400, 0x20, 0x51))
        numbers.push_back(body[3]);
    ASSERT_GE(numbers.size(), 20u);
    const std::vector<int> start(numbers.begin(), numbers.begin() + 18);
    // Ticks 1 to 14 carry one query each. At tick 15, 1500 ms, B joins and draws from the same
    // counter, so that tick sends 15 and 16 and the next one 17 and 18.
    EXPECT_EQ(start, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}))
        << "14 of A, then A and B in the same tick";
    // A stops after sending 49; B then counts from 1 and stops after 301.
    const auto at49 = std::find(numbers.begin(), numbers.end(), 49);
    ASSERT_NE(at49, numbers.end());
    // A sends 49 at tick 32 and the counter starts again, so B, which runs later in that tick,
    // already sends 1.
    EXPECT_EQ(*(at49 + 1), 1);
    // 301 is 0x12D, so its low byte 0x2D, or 45, is on the wire.
    EXPECT_EQ(numbers.back(), 301 & 0xFF) << "the number goes out as one byte";
    // 14 from A alone, the 35 numbers 15 to 49 shared by A and B, then B's own 301.
    EXPECT_EQ(numbers.size(), 14u + 35u + 301u);

    // Source selects: each entry once, then nothing; labels 1..310, the long form above 128.
    driver.OnDocumentAttached();
    m_Transport->Take();
    size_t selects = 0;
    std::vector<Bytes> labels;
    // At one source select per tick the list needs 1315 ticks. The 85 left over would show a query
    // sent twice if the cycle did not stop at its end.
    for (int i = 0; i < 1400; ++i)
    {
        driver.OnTick(100);
        Feed(driver, {0x84});
        for (const Bytes& write : m_Transport->Take())
        {
            // Three other messages could be mistaken for a source select. The heartbeat has 0xFF
            // as its first body byte, the connection start is 00 00, and longer queries fail the
            // size check. Address 0 therefore needs the second branch, which tells its entries
            // from the start by their nonzero command.
            if (write.size() == 3 && write[0] == 2 && write[1] != 0xFF && write[1] != 0x00)
                ++selects;
            else if (write.size() == 3 && write[0] == 2 && write[1] == 0x00 && write[2] != 0x00)
                ++selects;  // effect address 0
            if (write.size() >= 3 && write[1] == 0x20 && write[2] == 0x70)
                labels.emplace_back(write.begin() + 1, write.end());
        }
    }
    EXPECT_EQ(selects, 1315u);
    ASSERT_EQ(labels.size(), 310u);
    EXPECT_EQ(labels[127], (Bytes{0x20, 0x70, 0x10, 128}));
    // Number 129 is the first in the long form: 0x50 replaces 0x10 and the number takes two bytes.
    // The last one, 310, is 0x0136.
    EXPECT_EQ(labels[128], (Bytes{0x20, 0x70, 0x50, 0x00, 129}));
    EXPECT_EQ(labels[309], (Bytes{0x20, 0x70, 0x50, 0x01, 0x36}));
    EXPECT_FALSE(driver.IsLabelSweepOn());
}

TEST_F(SonyTallyTest, TallyTablesOfBothSizes)
{
    struct SCase
    {
        const char* name;
        Bytes body;
        std::vector<uint32_t> on;   // sources
        std::vector<uint32_t> off;
    };
    // A set bit k in the mask means that a data byte for sources 8k to 8k + 7 is present, and the
    // data bytes follow from the highest set bit down. With mask 0x0003 and data 02 01, the 02
    // belongs to bit 1 and gives source 8 + 1 = 9, and the 01 belongs to bit 0 and gives source 0.
    // Within a byte the lowest bit is the lowest source. Commands 0x91 and 0xD1 differ in the mask
    // size, two or four bytes.
    const SCase cases[] = {
        {"2-byte mask, only its top bit: one byte for sources 120..127", {0x24, 0x91, 0xFF, 0x80, 0x00, 0x81},
         {120, 127}, {121, 119, 128}},
        {"4-byte mask, only its top bit: sources 248..255", {0x24, 0xD1, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x03},
         {248, 249}, {250, 247}},
        {"mask bits 0 and 1: sources 0..7 then 8..15 (lowest bit first)", {0x24, 0x91, 0xFF, 0x00, 0x03, 0x02, 0x01},
         {9, 0}, {8, 1}},
        {"a present byte past the data counts as 0", {0x24, 0x91, 0xFF, 0x00, 0x03, 0x02}, {9}, {0}},
        {"green has no base: ignored", {0x24, 0x92, 0xFF, 0x80, 0x00, 0xFF}, {}, {121}},
    };
    uint32_t base = 1000;
    for (const SCase& c : cases)
    {
        // A level set by one case would otherwise still stand in the next one and could satisfy or
        // spoil its checks.
        base += 1000;  // each case on GPIs of its own
        Driver& driver = Connected({{"Map Red-Tally Signal", "#" + std::to_string(base)}});
        Send(driver, c.body);
        for (uint32_t n : c.on)
            EXPECT_TRUE(Level(I, base + n)) << c.name << ": " << n;
        for (uint32_t n : c.off)
            EXPECT_FALSE(Level(I, base + n)) << c.name << ": " << n;
    }
    // A byte that goes absent switches its sources off; only changed bits are requested.
    Driver& driver = Connected();
    Send(driver, {0x24, 0x91, 0xFF, 0x80, 0x01, 0x01, 0x01});
    EXPECT_TRUE(Level(I, 1120) && Level(I, 1000));
    // The mask now has bit 0 only, so the single data byte is for sources 0 to 7. Sources 120 to
    // 127 are not mentioned and count as 0.
    Send(driver, {0x24, 0x91, 0xFF, 0x00, 0x01, 0x01});
    EXPECT_FALSE(Level(I, 1120));
    EXPECT_TRUE(Level(I, 1000));
    // Numbers of 65536 and above are skipped.
    Driver& high = Connected({{"Map Yellow-Tally Signal", "#65530"}});
    // 0xFF switches on sources 0 to 7, which would be GPIs 65530 to 65537; the last two are beyond
    // the range.
    Send(high, {0x24, 0x93, 0xFF, 0x00, 0x01, 0xFF});
    EXPECT_TRUE(Level(I, 65530));
    EXPECT_TRUE(Level(I, 65535)) << "the sources up to 65535 are written, the rest skipped";
}

TEST_F(SonyTallyTest, ResponsesAreReportedOnTheirLayers)
{
    Driver& driver = Connected();
    Send(driver, {0x30, 0xC1, 0x80, 0x05});                    // source select, bit 15 cleared
    Send(driver, {0x20, 0xD1, 0x24, 0x00, 0x03, 0x00, 0x09});  // output 3 = source 9
    Send(driver, {0x20, 0xD1, 0x11, 0x80, 0x00, 0x02, 0x00, 0x05, 0x00, 0x07});  // button 2: video 5, key 7
    Send(driver, {0x06, 0xC1, 0x00, 0x05});                    // not an effect address of the list
    Send(driver, {0x29, 0x05, 0x00, 0x05});                    // 0x29 takes 1..4 only
    // A main table response gives two reports, the key on layer 2 before the video on layer 3. The
    // 0x06 and 0x05 messages leave no trace.
    EXPECT_EQ(driver.reports, (std::vector<Driver::SReport>{{0x30C1, 4, 0}, {2, 8, 1}, {1, 6, 2}, {1, 4, 3}}));
    // Both halves are stored 0-based: video 5 as 4 in the upper half, key 7 as 6 in the lower.
    EXPECT_EQ(driver.GetMainTable(1), (4u << 16) | 6u);
}

TEST_F(SonyTallyTest, CrosspointRequestsSendTheirSetMessages)
{
    Driver& driver = Connected();
    struct SCase
    {
        const char* name;
        int target, source, layer;
        std::vector<Bytes> writes;
    };
    // A main table message always carries both sources, so a change of one has to fill in the
    // other from the stored entry. An entry never reported is 0 and goes out as 1. The layer 3
    // case follows a key request for the same button yet still sends key 1: a request does not
    // alter the stored entry, only the switcher's response does.
    const SCase before[] = {
        {"layer 0: effect address, command with bit 7", 0x3041, 4, 0, {{0x04, 0x30, 0xC1, 0x00, 0x05}}},
        {"layer 1: output and source", 2, 8, 1, {{0x06, 0x20, 0xD1, 0x24, 0x03, 0x00, 0x09}}},
        {"layer 2 before any main table: video 1", 1, 6, 2,
         {{0x0A, 0x20, 0xD1, 0x11, 0x80, 0x00, 0x02, 0x00, 0x01, 0x00, 0x07}}},
        {"layer 3 before any main table: key 1", 1, 6, 3,
         {{0x0A, 0x20, 0xD1, 0x11, 0x80, 0x00, 0x02, 0x00, 0x07, 0x00, 0x01}}},
        {"any other layer: accepted, nothing sent", 1, 6, 4, {}},
    };
    for (const SCase& c : before)
    {
        EXPECT_TRUE(driver.SetCrosspoint(c.target, c.source, c.layer)) << c.name;
        EXPECT_EQ(m_Transport->Take(), c.writes) << c.name;
    }
    // This response fills the entry for button 2. The two cases after it both build on it, so the
    // second still sends key 7 and not the 10 just requested.
    Send(driver, {0x20, 0xD1, 0x11, 0x80, 0x00, 0x02, 0x00, 0x05, 0x00, 0x07});  // video 5, key 7
    const SCase after[] = {
        {"a key change keeps the stored video", 1, 9, 2,
         {{0x0A, 0x20, 0xD1, 0x11, 0x80, 0x00, 0x02, 0x00, 0x05, 0x00, 0x0A}}},
        {"a video change keeps the stored key", 1, 9, 3,
         {{0x0A, 0x20, 0xD1, 0x11, 0x80, 0x00, 0x02, 0x00, 0x0A, 0x00, 0x07}}},
    };
    for (const SCase& c : after)
    {
        EXPECT_TRUE(driver.SetCrosspoint(c.target, c.source, c.layer)) << c.name;
        EXPECT_EQ(m_Transport->Take(), c.writes) << c.name;
    }
    Driver& offline = Make<Driver>(kRed);
    offline.SetCrosspoint(2, 8, 1);
    EXPECT_EQ(m_Transport->Take(), (std::vector<Bytes>{kBreak, {0x30}, {0x06, 0x20, 0xD1, 0x24, 0x03, 0x00, 0x09}}))
        << "not connected: a break and 0x30 first";
}

TEST_F(SonyTallyTest, ConcurrentRequestsResponsesAndTicks)
{
    // Requests come without the item lock; bytes and ticks under it. A break, 0x30 and the
    // message always go out together, and every message is whole.
    Driver& driver = Make<Driver>(kRed);
    std::atomic<bool> done{false};
    std::thread requests([&] {
        // Layers 2 and 3 in turn over eight buttons, the same eight that the responses rewrite, so
        // reads and writes of the main table entries collide.
        for (int i = 0; i < 2000; ++i)
            driver.SetCrosspoint(i % 8, i % 50, 2 + i % 2);
        done = true;
    });
    std::thread bytes([&] {
        for (int i = 0; !done; ++i)
        {
            CxLockGuard hold(&driver.GetItemLock(), CxLockGuard::eLockWrite);
            Feed(driver, Message({0x20, 0xD1, 0x11, 0x80, 0x00, static_cast<uint8_t>(1 + i % 8), 0x00,
                                  static_cast<uint8_t>(1 + i % 30), 0x00, 0x02}));
            // Reconnects now and then, so that messages with and without a break are both likely
            // to occur while requests are being sent.
            if (i % 7 == 0)
                Feed(driver, {0x84});
        }
    });
    std::thread ticks([&] {
        while (!done)
        {
            {
                CxLockGuard hold(&driver.GetItemLock(), CxLockGuard::eLockWrite);
                driver.OnTick(1000);  // also loses the link now and then: breaks again
            }
            // Called outside the item lock on purpose, as the work queue would. It only raises the
            // flag, so no target object is needed.
            driver.OnTargetChanged(nullptr);
        }
    });
    // This thread has to be joined first in spirit only: it ends by itself and sets done, which
    // lets the other two loops finish.
    requests.join();
    bytes.join();
    ticks.join();
    const std::vector<Bytes> writes = m_Transport->Take();
    size_t messages = 0;
    for (size_t i = 0; i < writes.size(); ++i)
    {
        if (writes[i].empty())
        {
            // A break must be followed by two more entries, and the check has to stop the test
            // before they are indexed.
            ASSERT_LT(i + 2, writes.size());
            EXPECT_EQ(writes[i + 1], (Bytes{0x30}));
            EXPECT_EQ(writes[i + 2].size(), size_t{writes[i + 2][0]} + 1u);
            // Together with the loop's own step this skips the whole group of break, 0x30 and
            // message, which counts as one message.
            i += 2;
        }
        else
            EXPECT_EQ(writes[i].size(), size_t{writes[i][0]} + 1u);
        ++messages;
    }
    // Each of the 2000 requests sends exactly one message; heartbeats and other traffic from the
    // ticks come on top.
    EXPECT_GE(messages, 2000u);
}

// --- labels --------------------------------------------------------------------------------------------

class SonyTallyLabelTest : public SonyTallyTest
{
protected:
    void SetUp() override
    {
        SonyTallyTest::SetUp();
        m_Layer = new CmLayer(Commissioner());
        m_Layer->SetName("Video");
        m_Layer->SetTargetCount(8);
        m_Layer->SetSourceCount(3);
        m_Layer->ResizeSlots();
        Root().SetLayerCount(1);
        Root().GetLayers().SetAt(0, m_Layer);
        NumberLayers(Root());
        for (int n = 0; n < 3; ++n)
        {
            auto* signal = new CmSignal(Commissioner());
            signal->SetName("Src " + std::to_string(n + 1));
            Root().GetSignals().Add(signal);
            ASSERT_TRUE(signal->SetSourceIndex(m_Layer, n));
            m_Sources.push_back(signal);
        }
    }
    // Binds the layer through the settings, as a stored configuration would, and checks that the
    // binding took. Without it the label check would have no sources to compare with.
    Driver& Bound()
    {
        Driver& driver = Connected({{layer_binding::AssociatedName(0, 0), m_Layer->GetRsn().Format()}});
        EXPECT_EQ(driver.GetLayer(0), m_Layer);
        return driver;
    }
    /// The label sets written over `ms` of ticks.
    std::vector<Bytes> LabelSets(Driver& driver, uint32_t ms)
    {
        std::vector<Bytes> sets;
        for (uint32_t t = 0; t < ms; t += 100)
        {
            driver.OnTick(100);
            Feed(driver, {0x84});
            // 0xF0 is the label set and 0x70 the label query, so the filter leaves out the queries
            // of a running sweep.
            for (const Bytes& write : m_Transport->Take())
                if (write.size() >= 3 && write[1] == 0x20 && write[2] == 0xF0)
                    sets.emplace_back(write.begin() + 1, write.end());
        }
        return sets;
    }

    CmLayer* m_Layer = nullptr;
    std::vector<CmSignal*> m_Sources;
};

TEST_F(SonyTallyLabelTest, TheSystemsLabelsAreWrittenAndKept)
{
    Root().NextChangeStamp();
    m_Sources[1]->SetLabel(1, "Camera Two");
    Driver& driver = Bound();
    std::vector<Bytes> sets = LabelSets(driver, 5000);
    // The check falls due on the last of the 50 ticks and sends one message per source. A source
    // without a label of its own goes out under its name, as "Src 1" does.
    ASSERT_EQ(sets.size(), 3u) << "the first check after 5 s";
    EXPECT_EQ(sets[0], (Bytes{0x20, 0xF0, 0x10, 0x01, 'S', 'r', 'c', ' ', '1'}));
    EXPECT_EQ(sets[1], (Bytes{0x20, 0xF0, 0x10, 0x02, 'C', 'a', 'm', 'e', 'r', 'a', ' ', 'T', 'w', 'o'}));
    EXPECT_EQ(driver.GetStoredLabel(1), "Camera Two");
    EXPECT_TRUE(LabelSets(driver, 3000).empty()) << "nothing changed";

    // The switcher reports another label: the system's is written back 500 ms later.
    Send(driver, {0x20, 0xF0, 0x10, 0x02, 'X', '\r'});
    // The carriage return is stored as '~', so control characters never reach the stored label.
    EXPECT_EQ(driver.GetStoredLabel(1), "X~");
    sets = LabelSets(driver, 500);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0][3], 0x02);

    // A label longer than 16 bytes goes out cut; its echo does not start another round.
    m_Sources[2]->SetLabel(1, "A very long label text");
    driver.OnTargetChanged(m_Sources[2]);
    sets = LabelSets(driver, 200);
    ASSERT_EQ(sets.size(), 1u) << "a target change checks within 100 ms";
    const std::string sent(sets[0].begin() + 4, sets[0].end());
    EXPECT_EQ(sent, "A very long labe");
    // The comparison has to use the cut text. Set against the full 22 characters, this 16-byte
    // echo would differ at every check and the label would be sent again without end.
    Send(driver, {0x20, 0xF0, 0x10, 0x03, 'A', ' ', 'v', 'e', 'r', 'y', ' ', 'l', 'o', 'n', 'g', ' ', 'l', 'a', 'b',
                  'e'});
    EXPECT_TRUE(LabelSets(driver, 2000).empty()) << "the echo of the cut label matches";
}

TEST_F(SonyTallyLabelTest, LabelIndexesAndTheLongForm)
{
    Driver& driver = Bound();
    struct SCase
    {
        const char* name;
        Bytes body;
        size_t index;
        std::string stored;
    };
    // The cases run in order on one driver. Number 513 is checked against slot 0, which must still
    // hold the "A" of the first case, so an index that wrapped round at 512 would show. The two
    // forms have limits of their own, 200 for the short and 512 for the long.
    const SCase cases[] = {
        {"short form, index 1", {0x20, 0xF0, 0x10, 0x01, 'A'}, 0, "A"},
        {"short form, index 200", {0x20, 0xF0, 0x10, 200, 'B'}, 199, "B"},
        {"short form, index 201: ignored", {0x20, 0xF0, 0x10, 201, 'C'}, 200, ""},
        {"long form, index 300", {0x20, 0xF0, 0x50, 0x01, 0x2C, 'D', '\n'}, 299, "D~"},
        {"long form, index 512", {0x20, 0xF0, 0x50, 0x02, 0x00, 'E'}, 511, "E"},
        {"long form, index 513: ignored", {0x20, 0xF0, 0x50, 0x02, 0x01, 'F'}, 0, "A"},
        {"ANSI text", {0x20, 0xF0, 0x10, 0x05, 0xE9}, 4, "\xC3\xA9"},
    };
    for (const SCase& c : cases)
    {
        Send(driver, c.body);
        EXPECT_EQ(driver.GetStoredLabel(c.index), c.stored) << c.name;
    }
    // A label set above index 128 takes the long form.
    CmLayer* layer = m_Layer;
    // Source index 149 needs room in the layer, so the count is raised and the slots resized
    // before the signal is placed.
    layer->SetSourceCount(200);
    layer->ResizeSlots();
    auto* signal = new CmSignal(Commissioner());
    signal->SetName("High");
    Root().GetSignals().Add(signal);
    ASSERT_TRUE(signal->SetSourceIndex(layer, 149));
    Root().NextChangeStamp();
    std::vector<Bytes> sets = LabelSets(driver, 5000);
    const Bytes expected = {0x20, 0xF0, 0x50, 0x00, 150, 'H', 'i', 'g', 'h'};
    // Searched for and not compared by position, since the labels of the first three sources
    // differ from the stored ones and are sent too.
    EXPECT_NE(std::find(sets.begin(), sets.end(), expected), sets.end());
}

TEST(SonyTallyRegistry, TheRowMakesTheDriver)
{
    const SSerialProtocolInfo* row = FindProtocol("Tally-Sony-DVS");
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->title, "Mixer - Sony DVS-9000");
    EXPECT_STREQ(row->defaultSettings, "38400,O,8,1");
    std::unique_ptr<CSerial_AdminItem> item(CreateDriver(*row));
    auto* sony = dynamic_cast<CSerial_Tally_Sony*>(item.get());
    ASSERT_NE(sony, nullptr);
    EXPECT_EQ(sony->GetLayerCount(), 4);
}

// --- over a pty pair ---------------------------------------------------------------------------------

using SonyTallyPtyTest = gpio_driver_test::CPtyDriverFixture;

TEST_F(SonyTallyPtyTest, AKeepAliveAndATallyTableOverTheLine)
{
    CSerial_Tally_Sony& driver = OnPty<CSerial_Tally_Sony>(kRed, "38400,O,8,1");
    {
        // The port's I/O thread is running here, so the test has to take the item lock that the
        // driver expects around this call.
        CxLockGuard hold(&driver.GetItemLock(), CxLockGuard::eLockWrite);
        driver.OnDocumentAttached();  // the query cycle starts
    }
    Send({0x84});
    ASSERT_TRUE(WaitUntil([&] { return driver.IsConnected(); }));
    Bytes received;
    // A read can return part of a message, or bytes sent before the connection, so the start is
    // looked for in everything gathered so far, over at most ten reads.
    for (int i = 0; i < 10 && std::search(received.begin(), received.end(), kStart.begin(), kStart.end()) ==
                                  received.end();
         ++i)
    {
        const Bytes some = Read(3);
        received.insert(received.end(), some.begin(), some.end());
    }
    EXPECT_NE(std::search(received.begin(), received.end(), kStart.begin(), kStart.end()), received.end())
        << "the connection start arrives";
    Send(Message({0x24, 0x91, 0xFF, 0x80, 0x00, 0x04}));
    // Data 04 is bit 2 of the byte for sources 120 to 127, so source 122 and GPI 1122. The change
    // arrives from another thread, hence the wait.
    EXPECT_TRUE(WaitUntil([&] { return Level(I, 1122); }));
    Tick(driver, 100);
    const Bytes sent = Read(8);
    ASSERT_GE(sent.size(), 8u);
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 8), (Bytes{0x03, 0x24, 0x11, 0xFF, 0x03, 0x24, 0x10, 0x00}))
        << "the tally requests first";
}

}  // namespace sony_tally_test

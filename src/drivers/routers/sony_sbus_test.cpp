// Sony S-Bus: frames byte for byte, flow control, memory image and crosspoints, takes, tallies
// and labels, on a recording transport and a fake clock.
#include "drivers/routers/sony_sbus.h"

#include <gtest/gtest.h>

#include "comm/protocol_table.h"
#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"
#include "model/signal.h"
#include "timing/gpi_test_support.h"

namespace sony_sbus_test {

using SBus = router_driver_test::Recording<CSerial_XSwitch_Sony_sBus>;
using Bytes = std::vector<uint8_t>;
using router_driver_test::SReport;
using EType = CSerial_XSwitch_Sony_sBus::EType;

const Bytes kAck{0x00, 0x06, 0x00, 0x00, 0x24, 0x09, 0x00, 0x00};
const Bytes kKeepAlive{0x00, 0x07, 0x00, 0x01, 0x20, 0x09, 0x00, 0x00, 0x00};
const Bytes kAttached{0x00, 0x06, 0x00, 0x00, 0x26, 0x09, 0x00, 0x00};

Bytes Frame(EType type, const Bytes& payload = {}) { return CSerial_XSwitch_Sony_sBus::EncodeFrame(type, payload); }
Bytes QueueEmpty() { return Frame(EType::QueueEmpty); }
/// A master's S-Bus message of the code to address 1: address, 0x80 | code, sender, data.
Bytes Master(uint8_t code, const Bytes& data)
{
    Bytes payload{0x01, static_cast<uint8_t>(0x80 | code), 0x05};
    payload.insert(payload.end(), data.begin(), data.end());
    return Frame(EType::Message, payload);
}
/// Code 4: write `bytes` at `start` of the lower bank.
Bytes ImageWrite(uint16_t start, const Bytes& bytes)
{
    Bytes data{static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start)};
    data.insert(data.end(), bytes.begin(), bytes.end());
    return Master(4, data);
}

TEST(SonySbusRegistration, RowMakesTheDriver)
{
    const SSerialProtocolInfo* row = FindProtocol("Sony-S-Bus");
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->defaultSettings, "76800,N,8,1");
    EXPECT_EQ(row->GetDevices(), (std::vector<std::pair<std::string, std::string>>{{"Sony", "S-Bus Protocol via ROT16"}}));
    std::unique_ptr<CSerial_AdminItem> item(CreateDriver(*row));
    ASSERT_NE(dynamic_cast<CSerial_XSwitch_Sony_sBus*>(item.get()), nullptr);
}

TEST(SonySbusFrames, EncodedAndReadBack)
{
    EXPECT_EQ(Frame(EType::Acknowledge), kAck);
    EXPECT_EQ(Frame(EType::KeepAlive, {0}), kKeepAlive);
    using EEvent = SbusFrameReader::EEvent;
    struct SCase
    {
        const char* what;
        Bytes bytes;
        std::vector<EEvent> events;  // other than NeedMore
    };
    Bytes two = kAck;
    two.insert(two.end(), kKeepAlive.begin(), kKeepAlive.end());
    Bytes shortThenAck{0x00, 0x03, 0, 0, 0x24, 9, 0, 0};
    shortThenAck.insert(shortThenAck.end(), kAck.begin(), kAck.end());
    const SCase cases[] = {
        {"two frames back to back", two, {EEvent::Frame, EEvent::Frame}},
        {"a length field below 6 is dropped, the next frame read", shortThenAck, {EEvent::Short, EEvent::Frame}},
        {"an incomplete frame", {0x00, 0x0D, 0x00, 0x07, 0x00, 0x09, 0x00, 0x00, 0x01}, {}},
    };
    for (const SCase& c : cases)
    {
        SbusFrameReader reader;
        std::vector<EEvent> events;
        for (const uint8_t b : c.bytes)
            if (const EEvent e = reader.Push(b); e != EEvent::NeedMore)
                events.push_back(e);
        EXPECT_EQ(events, c.events) << c.what;
    }
    // A large announced frame grows the buffer.
    SbusFrameReader reader;
    const Bytes big = Frame(EType::Message, Bytes(6000, 0x11));
    EEvent last = EEvent::NeedMore;
    for (const uint8_t b : big)
        last = reader.Push(b);
    EXPECT_EQ(last, EEvent::Frame);
    EXPECT_EQ(reader.Frame().size(), big.size());
}

TEST(SonySbusFrames, TraceFormAndBlockMarks)
{
    EXPECT_EQ(CSerial_XSwitch_Sony_sBus::FormatFrameBytes(
                  Bytes{0x00, 0x0D, 0x00, 0x07, 0x00, 0x09, 0x00, 0x00, 0x01, 0x01, 0x09, 0xFF, 0x04}, 100),
              "00,0d,00,07-00-09,00,00 01,01,09 ff,04");
    EXPECT_EQ(CSerial_XSwitch_Sony_sBus::FormatFrameBytes(Bytes{1, 2, 3}, 2), "01,02,...");
    // A write of [start, end) marks the blocks it touches.
    const std::tuple<uint32_t, uint32_t, std::vector<int>> cases[] = {
        {0x1810, 0x1820, {2}},
        {0x1810, 0x1821, {2, 3}},
        {0x17C0, 0x17C1, {0}},
        {0x1700, 0x17C0, {}},
        {0x5800, 0x5801, {10}},
    };
    for (const auto& [start, end, blocks] : cases)
    {
        std::vector<int> marked;
        for (int b = 0; b < CSerial_XSwitch_Sony_sBus::kTallyBlocks; ++b)
            if (CSerial_XSwitch_Sony_sBus::BlockTouched(CSerial_XSwitch_Sony_sBus::TallyBlockOffset(b), start, end))
                marked.push_back(b);
        EXPECT_EQ(marked, blocks) << std::hex << start << ".." << end;
    }
}

class SonySbusTest : public router_driver_test::DriverFixture<SBus>
{
protected:
    SBus& Make(const router_driver_test::Settings& settings = {})
    {
        layer = MakeLayer("A", 8);
        for (int i = 0; i < 8; ++i)
        {
            targets.push_back(MakeTarget("T" + std::to_string(i), layer));
            sources.push_back(MakeSource("S" + std::to_string(i), layer));
        }
        AttachDriver("Vision", {layer}, settings).LoadDriverSettings();
        return *driver;
    }
    /// Brings the link up: a first frame from the switcher, its acknowledgement taken.
    void Online()
    {
        driver->Feed(Frame(EType::PrimaryStop));
        ASSERT_EQ(transport->Take(), (std::vector<Bytes>{kAck}));
    }
    /// The frames written for one "Queue Empty" (the acknowledgement last, dropped).
    std::vector<Bytes> Drain()
    {
        driver->Feed(QueueEmpty());
        std::vector<Bytes> writes = transport->Take();
        EXPECT_FALSE(writes.empty());
        if (!writes.empty())
        {
            EXPECT_EQ(writes.back(), kAck);
            writes.pop_back();
        }
        return writes;
    }
    CmLayer* layer = nullptr;
    std::vector<CmSignal*> targets;
    std::vector<CmSignal*> sources;
};

TEST_F(SonySbusTest, TakeWaitsForQueueEmpty)
{
    Make();
    EXPECT_FALSE(driver->SetCrosspoint(3, 299, 0)) << "no frame heard yet";
    Online();
    EXPECT_TRUE(driver->SetCrosspoint(3, 299, 0));
    EXPECT_TRUE(transport->Take().empty()) << "queued until the switcher is ready";
    EXPECT_EQ(driver->GetLabelHold(), 2000u);
    EXPECT_EQ(Drain(), (std::vector<Bytes>{{0x00, 0x0D, 0x00, 0x07, 0x00, 0x09, 0x00, 0x00, 0x01, 0x01, 0x09, 0xFF, 0x04,
                                            0x01, 0x2C}}));
    EXPECT_TRUE(Drain().empty());
    const std::tuple<int, int, bool> cases[] = {{1022, 1022, true}, {1023, 0, false}, {0, 1023, false}, {-1, 0, false}};
    for (const auto& [target, source, taken] : cases)
        EXPECT_EQ(driver->SetCrosspoint(target, source, 0), taken) << target << "/" << source;
}

TEST_F(SonySbusTest, LinkFramesKeepAliveAndSilence)
{
    Make();
    // Nothing for 5 s, then a keep-alive 2 s after the last frame sent.
    driver->OnTick(4999);
    EXPECT_TRUE(transport->Take().empty());
    driver->OnTick(1);
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{kKeepAlive}));
    driver->Feed(Frame(EType::PrimaryStart));
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{kAck, kAttached}));
    driver->Feed(Frame(EType::Acknowledge));
    driver->Feed(Frame(EType::NotAcknowledge));
    EXPECT_TRUE(transport->Take().empty());
    driver->Feed(Frame(static_cast<EType>(0x55)));
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{kAck}));
    driver->OnTick(1999);
    EXPECT_TRUE(transport->Take().empty());
    driver->OnTick(1);
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{kKeepAlive}));
    EXPECT_TRUE(driver->IsItemOnline());
    // 10 s without a frame: a problem, and takes are refused until the next frame.
    for (int i = 0; i < 5; ++i)
        driver->OnTick(2000);
    EXPECT_TRUE(driver->HasCommProblem());
    EXPECT_FALSE(driver->SetCrosspoint(1, 1, 0));
    driver->Feed(Frame(EType::Acknowledge));
    EXPECT_TRUE(driver->IsItemOnline());
    EXPECT_TRUE(driver->SetCrosspoint(1, 1, 0));
}

TEST_F(SonySbusTest, MemoryRepliesInPiecesOfAtMost128)
{
    Make();
    Online();
    struct SCase
    {
        uint16_t start;
        uint16_t count;
        std::vector<std::pair<uint8_t, size_t>> pieces;  // marker, image bytes
    };
    const SCase cases[] = {
        {0x2000, 300, {{0x44, 128}, {0x44, 128}, {0x04, 44}}},
        {0x3F80, 300, {{0x04, 128}}},
        {0x4000, 10, {}},
        {0x1FFF, 1, {{0x04, 1}}},
    };
    for (const SCase& c : cases)
    {
        driver->Feed(Master(3, {static_cast<uint8_t>(c.start >> 8), static_cast<uint8_t>(c.start),
                                static_cast<uint8_t>(c.count >> 8), static_cast<uint8_t>(c.count)}));
        EXPECT_EQ(transport->Take(), (std::vector<Bytes>{kAck})) << c.start;
        uint32_t at = c.start;
        for (const auto& [marker, size] : c.pieces)
        {
            const std::vector<Bytes> sent = Drain();
            ASSERT_EQ(sent.size(), 1u) << c.start;
            const Bytes& frame = sent[0];
            ASSERT_EQ(frame.size(), 8 + 5 + size) << c.start;
            EXPECT_EQ(frame[8 + 1], marker) << c.start;
            EXPECT_EQ(frame[8 + 3] << 8 | frame[8 + 4], static_cast<int>(at)) << c.start;
            at += static_cast<uint32_t>(size);
        }
        EXPECT_TRUE(Drain().empty()) << c.start;
    }
    // The image's byte 0x1FFF starts as 101.
    driver->Feed(Master(3, {0x1F, 0xFF, 0x00, 0x01}));
    transport->Take();
    EXPECT_EQ(Drain()[0].back(), 101);
}

TEST_F(SonySbusTest, ImageWritesAndSwitchingResultsReportCrosspoints)
{
    Make();
    Online();
    driver->Feed(ImageWrite(0x2002, {0x00, 0x05}));
    driver->Feed(ImageWrite(0x2002, {0x00, 0x05}));  // unchanged
    driver->Feed(ImageWrite(0x2004, {0x03, 0xFF}));  // 1023: beyond the reported range
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{1, 4, 0, 0}}));
    // A reload clears the shadow: the next write reports every connected target again.
    driver->LoadDriverSettings();
    driver->Feed(ImageWrite(0x2000, {0x00, 0x02}));
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{0, 1, 0, 0}, {1, 4, 0, 0}}));
    // Bytes past the bank end are dropped; a write from 0x4000 on is ignored.
    driver->Feed(ImageWrite(0x3FFF, {0x77, 0x88}));
    EXPECT_EQ(driver->GetImageByte(0x3FFF), 0x77);
    EXPECT_EQ(driver->GetImageByte(0x4000), 0x00);
    driver->Feed(ImageWrite(0x4001, {0x99}));
    EXPECT_EQ(driver->GetImageByte(0x4001), 0x00);
    // Switching result: 03 0A 12 34 is target 265, source 563 on levels 0 and 1; a wire source of
    // 0 is not reported.
    driver->Feed(Master(9, {0x03, 0x0A, 0x12, 0x34, 0x01, 0x02, 0x00, 0x00, 0x01}));
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{265, 563, 0, 0}, {265, 563, 1, 0}}));
    // Slave messages are not acted on.
    driver->Feed(Frame(EType::Message, {0x01, 0x04, 0x05, 0x20, 0x06, 0x00, 0x07}));
    EXPECT_TRUE(driver->TakeReports().empty());
}

TEST_F(SonySbusTest, AutoResponseIdentifierTakesTheSendersAddress)
{
    Make({{"Auto Response Identifier", "true"}});
    Online();
    EXPECT_EQ(driver->GetAddress(), 1);
    driver->Feed(Master(1, {}));
    EXPECT_EQ(driver->GetAddress(), 5);
}

TEST_F(SonySbusTest, LabelsFollowUnitMaskAndKnownLabels)
{
    struct SCase
    {
        const char* mask;
        std::vector<uint8_t> units;  // of the frames for target 1, in order
    };
    const SCase cases[] = {{"#-1", {1, 2}}, {"#2", {2}}, {"#1", {1}}};
    for (const SCase& c : cases)
    {
        targets.clear();
        sources.clear();
        Make({{"Unit Mask", c.mask}});
        EXPECT_EQ(driver->GetUnitMask(), std::stoi(c.mask + 1));
        targets[0]->SetName("Camera One Long");
        Online();
        driver->OnTargetChanged(targets[0]);
        driver->OnTick(10000);  // hold over (and the first source scan)
        transport->Take();
        std::vector<uint8_t> units;
        for (int i = 0; i < 40; ++i)
            for (const Bytes& frame : Drain())
                if (frame[8 + 8] == 1 && frame[8 + 10] == 1)  // target label of number 1
                {
                    units.push_back(frame[8]);
                    EXPECT_EQ(frame.size(), 8u + 27u);
                    EXPECT_EQ(frame[8 + 1], frame[8] == 1 ? 0x0C : 0x8C);
                    EXPECT_EQ(std::string(frame.begin() + 8 + 11, frame.begin() + 8 + 19), "Camera O") << "cut to 8";
                }
        EXPECT_EQ(units, c.units) << c.mask;
    }
}

TEST_F(SonySbusTest, SourceScanAndLabelReports)
{
    Make({{"Unit Mask", "#1"}});
    Online();
    driver->OnTick(9999);
    transport->Take();
    EXPECT_TRUE(Drain().empty()) << "labels held for 10 s";
    // The switcher already shows "S1" for source 2: that label is dropped at send time.
    // byte 3 = 1B, byte 8 = 0 (source), bytes 9-10 the number, then the text
    driver->Feed(Master(12, {0x1B, 0xFF, 0x02, 0x01, 0x01, 0x00, 0x00, 0x02, 'S', '1', 0x00}));
    transport->Take();
    driver->OnTick(10);  // the scan, and the 10 ms hold of the report
    transport->Take();
    std::vector<int> numbers;
    for (int i = 0; i < 30; ++i)
        for (const Bytes& frame : Drain())
            if (frame[8 + 8] == 0)
                numbers.push_back(frame[8 + 10]);
    EXPECT_EQ(numbers, (std::vector<int>{1, 3, 4, 5, 6, 7, 8}));
    // A rename reaches the next scan, 200 ms on.
    sources[4]->SetName("Renamed");
    driver->OnTick(200);
    transport->Take();
    const std::vector<Bytes> sent = Drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::string(sent[0].begin() + 8 + 11, sent[0].begin() + 8 + 18), "Renamed");
    // Label reset (code 6, 02 3F): the known source labels are forgotten.
    driver->Feed(Master(6, {0x00, 0x02, 0x3F}));
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{kAck}));
}

// Tallies need the GPI code: the GPI fixture's document, with the driver attached to it.
class SonySbusTallyTest : public gpi_test::CGpiFixture
{
};

TEST_F(SonySbusTallyTest, BlockUnpacksIntoGpiChanges)
{
    SBus driver(&Root());
    driver.SetDisplayName("Vision");
    driver.GetSettings().SetAttribute("Map G1 Signal", "#100");
    driver.GetSettings().SetAttribute("Map R2 Signal", "#200");
    driver.LoadDriverSettings();
    EXPECT_EQ(driver.GetTallyMap(1), 100);
    EXPECT_EQ(driver.GetTallyMap(2), 200);
    CSerial_AdminAccess::Configuration(driver) = &Document();
    m_Clock.Advance(1);
    // Block 0 (0x17C0): map 01 00 .. 00, then 03: group 1 byte 0 = 03, point 0 green and red on.
    Bytes block(16, 0);
    block[0] = 0x01;
    block.push_back(0x03);
    driver.Feed(ImageWrite(0x17C0, block));
    Run();
    EXPECT_EQ(driver.GetGroupByte(0, 0), 0x03);
    EXPECT_TRUE(Level(CGpi::kInput, 100));
    // Block 1 (group 2): byte 1 present (map bit 1) = 0x08: point 5 red on -> GPI 205.
    Bytes second(16, 0);
    second[0] = 0x02;
    second.push_back(0x08);
    m_Clock.Advance(1);
    driver.Feed(ImageWrite(0x17E0, second));
    Run();
    EXPECT_EQ(driver.GetGroupByte(1, 1), 0x08);
    EXPECT_TRUE(Level(CGpi::kInput, 205));
    EXPECT_EQ(driver.GetLabelHold(), 2000u);
    // Green off again.
    block[16] = 0x02;
    m_Clock.Advance(1);
    driver.Feed(ImageWrite(0x17C0, block));
    Run();
    EXPECT_FALSE(Level(CGpi::kInput, 100));
}

}  // namespace sony_sbus_test

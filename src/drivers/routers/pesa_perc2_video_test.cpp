// PESA PERC2 direct video: registration and frame reads, notifications and status answers with
// the target offset, both connect forms, refusals and the out-of-step stream.
#include "drivers/routers/pesa_perc2_video.h"

#include <gtest/gtest.h>

#include <functional>

#include "comm/perc2_message.h"
#include "core/test_support.h"
#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"

namespace pesa_perc2_video_test {

using Video = router_driver_test::Recording<CSerial_XSwitch_Pesa_Perc2PhysicalVideo>;
using router_driver_test::Bytes;
using router_driver_test::SReport;
using Reports = std::vector<SReport>;
using EOpcode = CSerial_XSwitch_Pesa_Perc2PhysicalVideo::EOpcode;

Bytes Message(EOpcode opcode, const Bytes& payload) { return perc2::Encode(static_cast<uint32_t>(opcode), payload); }

// Packs each value as a 32-bit field, the layout of a Notification. Leaving out the last value
// therefore makes a well-framed message with too short a payload.
Bytes U32s(std::initializer_list<uint32_t> values)
{
    Bytes bytes;
    for (const uint32_t v : values)
        perc2::AppendU32(bytes, v);
    return bytes;
}

/// A status answer: a byte, the count, the first target number and the source numbers.
Bytes Sources(uint16_t first, std::initializer_list<uint16_t> sources)
{
    // The leading byte shifts the 16-bit count to offset 1 and the first target number to offset
    // 3.
    Bytes payload{0};
    perc2::AppendU16(payload, static_cast<uint16_t>(sources.size()));
    perc2::AppendU16(payload, first);
    for (const uint16_t s : sources)
        perc2::AppendU16(payload, s);
    return Message(EOpcode::Sources, payload);
}

class PesaVideoTest : public router_driver_test::DriverFixture<Video>
{
protected:
    void Make(const router_driver_test::Settings& settings)
    {
        CmLayer* layer = MakeLayer("V", 8);
        // The settings are read here, so each test body starts with its own offset, strobe and
        // sync bytes in force.
        AttachDriver("PESA", {layer}, settings).LoadSettings();
    }
};

TEST_F(PesaVideoTest, ConnectedRegistersAndReadsTheFrame)
{
    // Count code 0 stands for 512 targets, which the expected request shows: strobe 3, then 0x0200
    // targets, starting at router number 1.
    Make({{"Target Count", "#0"}, {"Strobe", "#3"}});
    driver->OnConnected();
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{Message(EOpcode::Register, {0x04, 0x08, 0x40, 0x00}),
                                                      Message(EOpcode::RequestSources, {3, 0x02, 0x00, 0x00, 0x01})}));
    // An attach repeats only the crosspoint request; the registration belongs to the connection
    // and is not sent a second time.
    driver->OnDocumentAttached();
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{Message(EOpcode::RequestSources, {3, 0x02, 0x00, 0x00, 0x01})}));
    struct Case
    {
        const char* code;
        int32_t targets;
    };
    // Code 7 checks the fallback: any code past 2 gives this video form the same 2400 targets as
    // code 2.
    for (const Case& c : {Case{"#1", 1536}, Case{"#2", 2400}, Case{"#7", 2400}})
    {
        driver->GetSettings().SetAttribute("Target Count", c.code);
        driver->LoadSettings();
        EXPECT_EQ(driver->GetTargetCount(), c.targets) << c.code;
    }
    // The defaults are stored, the offset only when given.
    Make({});
    std::string value;
    EXPECT_TRUE(driver->GetSettingText("Target Count", value));
    EXPECT_EQ(value, "#2");
    EXPECT_TRUE(driver->GetSettingText("Use Sync Command", value));
    EXPECT_FALSE(driver->GetSettingText("Target Offset", value));
}

TEST_F(PesaVideoTest, NotificationsAndAnswersWithTheOffset)
{
    // With offset 100, router target n becomes position n - 1 + 100, so number 6 is reported as
    // 105. Sources only lose their base of 1, so number 4 becomes 3.
    Make({{"Target Offset", "#100"}});
    struct Case
    {
        const char* what;
        Bytes bytes;
        Reports reports;
    };
    // The cases share one driver and run in order, because the cache left by one decides what the
    // next reports. The repeated notification is silent for that reason, and source 9 on target 12
    // must still be reported after the two unusable sources before it. The answer with count 9
    // carries only source 7 for target 20, giving position 119 and source 6.
    const Case cases[] = {
        {"notification for target number 6", Message(EOpcode::Notification, U32s({4, 6, 0x04000000})), {{105, 3, 0}}},
        {"the same again", Message(EOpcode::Notification, U32s({4, 6, 0x04000000})), {}},
        {"another kind", Message(EOpcode::Notification, U32s({5, 6, 0x02000000})), {}},
        {"three sources from target number 10", Sources(10, {1, 2, 3}), {{109, 0, 0}, {110, 1, 0}, {111, 2, 0}}},
        {"source number 0 reports nothing", Sources(12, {0}), {}},
        {"nor a source past the table", Sources(12, {4801}), {}},
        {"then a real source is reported", Sources(12, {9}), {{111, 8, 0}}},
        {"target number 0 and targets past the table", Sources(0, {5}), {}},
        {"a count past the payload takes what is there", Message(EOpcode::Sources, {0, 0, 9, 0, 20, 0, 7}), {{119, 6, 0}}},
        {"a short notification", Message(EOpcode::Notification, U32s({4, 6})), {}},
        {"a NAK", Message(EOpcode::Nak, {}), {}},
    };
    driver->SetTrace(true);
    test_support::TraceCapture trace;
    for (const Case& c : cases)
    {
        driver->Feed(c.bytes);
        EXPECT_EQ(driver->TakeReports(), c.reports) << c.what;
    }
    EXPECT_TRUE(driver->IsItemOnline());
    // The trace counts the router's target from 0 without the offset: number 12 appears as 0011,
    // although its reports use position 111.
    EXPECT_NE(trace.Text().find("T:0011, source number 0 reports nothing"), std::string::npos);
}

TEST_F(PesaVideoTest, ConnectFormsAndRefusals)
{
    Make({{"Target Offset", "#100"}, {"Strobe", "#2"}, {"Sync", "#5"}});
    ASSERT_TRUE(driver->SetCrosspoint(105, 9, 0));
    std::vector<Bytes> writes = transport->Take();
    ASSERT_EQ(writes.size(), 2u);
    // Position 105 goes out as 105 - 100 + 1 = 6 and source 9 as 10. The fields are four FF bytes,
    // a 16-bit count of 1, strobe 2, sync 5, target and source: 12 bytes behind the 8-byte header.
    EXPECT_EQ(writes[0], Message(EOpcode::SyncConnect, {0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 2, 5, 0, 6, 0, 10}));
    EXPECT_EQ(writes[0].size(), 20u);
    EXPECT_EQ(writes[1], Message(EOpcode::RequestSources, {2, 0, 1, 0, 6}));

    driver->GetSettings().SetAttribute("Use Sync Command", "false");
    driver->LoadSettings();
    ASSERT_TRUE(driver->SetCrosspoint(105, 9, 0));
    writes = transport->Take();
    ASSERT_EQ(writes.size(), 2u);
    // The plain form differs by the missing sync byte, hence 19 bytes instead of 20.
    EXPECT_EQ(writes[0], Message(EOpcode::PlainConnect, {0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 2, 0, 6, 0, 10}));
    EXPECT_EQ(writes[0].size(), 19u);

    struct Case
    {
        int target, source, layer;
    };
    // Targets outside 100..2499 (the offset and 2400 targets), other layers, impossible sources.
    for (const Case& c : {Case{99, 0, 0}, Case{2500, 0, 0}, Case{100, 0, 1}, Case{100, -1, 0}, Case{100, 0xFFFF, 0}})
        EXPECT_FALSE(driver->SetCrosspoint(c.target, c.source, c.layer)) << c.target << " " << c.source << " " << c.layer;
    // Position 2499 is router number 2400, the last one. Finding exactly two messages afterwards
    // also proves that the refused takes before it wrote nothing.
    EXPECT_TRUE(driver->SetCrosspoint(2499, 0, 0));
    EXPECT_EQ(transport->Take().size(), 2u);
}

TEST_F(PesaVideoTest, LengthPastTheBufferClosesTheConnection)
{
    Make({});
    // Only a header is fed: command 227 and length 0x4001. The length alone must trigger the
    // refusal, before any payload arrives.
    driver->Feed(Bytes{0, 0, 0, 227, 0, 0, 0x40, 0x01});  // 16385 bytes of payload
    driver->Feed(Sources(1, {4}));
    EXPECT_TRUE(driver->TakeReports().empty()) << "out of step until the new connection";
    EXPECT_TRUE(driver->restarts.empty()) << "the restart is posted, not made from the parser";
    // Runs the posted work by hand, since the restart happens only when this queue is drained.
    std::function<void()> call;
    while (CSerial_Admin::GetCommunicationWorkQueue().Take(call))
        call();
    EXPECT_EQ(driver->restarts, (std::vector<std::string>{"protocol"}));
    // The next connection starts in step.
    driver->OnConnected();
    driver->Feed(Sources(1, {4}));
    EXPECT_EQ(driver->TakeReports(), (Reports{{0, 3, 0}}));
    // A message as long as the buffer allows still completes.
    Bytes payload(CSerial_XSwitch_Pesa_Perc2PhysicalVideo::kBufferSize - perc2::kHeaderLength, 0);
    // Header and payload together fill the 16384 bytes exactly, the largest message that must
    // still be accepted. The next answer uses source 5, because source 4 is already cached and
    // would report nothing.
    driver->Feed(Message(EOpcode::Nak, payload));
    driver->Feed(Sources(1, {5}));
    EXPECT_EQ(driver->TakeReports(), (Reports{{0, 4, 0}}));
}

TEST_F(PesaVideoTest, ClosedTransportIsLostCommunication)
{
    Make({});
    // Brings the item online first, so that the problem seen after the disconnect comes from the
    // disconnect.
    driver->Feed(Sources(1, {4}));
    EXPECT_TRUE(driver->IsItemOnline());
    driver->OnDisconnected();
    EXPECT_TRUE(driver->HasCommProblem());
}

TEST_F(PesaVideoTest, RunningAgainRegistersAndForgets)
{
    Make({});
    // Puts source 4 for target 1 into the cache; the same answer at the end is reported again only
    // if the cache was forgotten in between.
    driver->Feed(Sources(1, {4}));
    driver->TakeReports();
    driver->OnTick(10);
    transport->Take();
    // Taking the configuration away for one tick makes the item stop running, and restoring it
    // makes it run again. The connection stays up throughout, so only the registration is
    // expected, without a crosspoint request.
    CSerial_AdminAccess::Configuration(*driver) = nullptr;
    driver->OnTick(10);
    CSerial_AdminAccess::Configuration(*driver) = Document();
    driver->OnTick(10);
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{Message(EOpcode::Register, {0x04, 0x08, 0x40, 0x00})}));
    driver->Feed(Sources(1, {4}));
    EXPECT_EQ(driver->TakeReports(), (Reports{{0, 3, 0}}));
}

TEST_F(PesaVideoTest, DestroyedWithTakesPending)
{
    Make({});
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(driver->SetCrosspoint(i, i, 0));
    // Twenty takes with two messages each, the connect and the source request. Emptying the
    // transport here lets the last check see only what destruction writes.
    EXPECT_EQ(transport->Take().size(), 40u);
    driver.reset();
    EXPECT_EQ(transport->Take().size(), 0u) << "nothing is written on destruction";
}

}  // namespace pesa_perc2_video_test

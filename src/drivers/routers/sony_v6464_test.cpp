// Sony routing switcher: takes and polls byte for byte, one message in flight, status replies,
// late status after a take, the reply time-out, on a recording transport and a fake clock.
#include "drivers/routers/sony_v6464.h"

#include <gtest/gtest.h>

#include "comm/protocol_table.h"
#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"

namespace sony_v6464_test {

using V6464 = router_driver_test::Recording<CSerial_XSwitch_Sony_V6464>;
using Bytes = std::vector<uint8_t>;
using router_driver_test::SReport;

const Bytes kFirstPoll{0x02, 0x0C, 0x31, 0x01, 0x01, 0x62, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x3B};
const Bytes kAck{0x04};
const Bytes kNak{0x05};

Bytes Reply(const Bytes& data) { return CSerial_XSwitch_Sony_V6464::Encode(data); }

TEST(SonyV6464Registration, RowMakesTheDriver)
{
    const SSerialProtocolInfo* row = FindProtocol("X-Switch-Sony-V6464");
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->defaultSettings, "38400,E,8,1");
    EXPECT_EQ(row->GetDevices().size(), 3u);
    EXPECT_EQ(row->GetDevices()[0], (std::pair<std::string, std::string>{"Sony", "DVS-V6464M - Digital Video Routing Switcher"}));
    std::unique_ptr<CSerial_AdminItem> item(CreateDriver(*row));
    ASSERT_NE(dynamic_cast<CSerial_XSwitch_Sony_V6464*>(item.get()), nullptr);
}

class SonyV6464Test : public router_driver_test::DriverFixture<V6464>
{
protected:
    V6464& Make()
    {
        layer = MakeLayer("A", 32);
        for (int i = 0; i < 32; ++i)
        {
            MakeTarget("T" + std::to_string(i), layer);
            MakeSource("S" + std::to_string(i), layer);
        }
        AttachDriver("Router", {layer}, {}).LoadSettings();
        return *driver;
    }
    /// Hears a byte so that the link counts as heard, with nothing in flight.
    void Heard()
    {
        driver->Feed(kNak);
        transport->Take();
    }
    CmLayer* layer = nullptr;
};

TEST_F(SonyV6464Test, TakesByteForByte)
{
    Make();
    Heard();
    struct SCase
    {
        int target, source;
        Bytes frame;
    };
    const SCase cases[] = {
        {4, 3, {0x02, 0x05, 0x31, 0x01, 0x01, 0x20, 0x45, 0x63}},
        {15, 15, Reply({0x20, 0x00})},
        {2, 16, Reply({0x22, 0x11, 0x03})},
        {254, 0, Reply({0x22, 0x01, 0xFF})},
    };
    for (const SCase& c : cases)
    {
        EXPECT_TRUE(driver->SetCrosspoint(c.target, c.source, 0));
        EXPECT_EQ(transport->Take(), std::vector<Bytes>{c.frame}) << c.target << "/" << c.source;
        driver->Feed(kNak);  // refused: not repeated
        EXPECT_FALSE(driver->IsInFlight());
    }
    const std::pair<int, int> refused[] = {{255, 0}, {0, 255}, {-1, 0}};
    for (const auto& [target, source] : refused)
        EXPECT_FALSE(driver->SetCrosspoint(target, source, 0)) << target << "/" << source;
    EXPECT_TRUE(transport->Take().empty());
}

TEST_F(SonyV6464Test, OneMessageInFlightAndTheLateStatusOfATake)
{
    Make();
    Heard();
    ASSERT_TRUE(driver->SetCrosspoint(4, 3, 0));
    ASSERT_TRUE(driver->SetCrosspoint(6, 20, 0));
    EXPECT_EQ(transport->Take().size(), 1u) << "the second waits";
    driver->Feed(kAck);
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{4, 3, 0, 0}})) << "the ACK confirms the take";
    EXPECT_EQ(transport->Take(), std::vector<Bytes>{Reply({0x22, 0x15, 0x07})});
    driver->Feed(kAck);
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{6, 20, 0, 0}}));
    EXPECT_FALSE(driver->IsInFlight());
    // 100 ms later each target is asked again, one request at a time.
    driver->OnTick(99);
    EXPECT_TRUE(transport->Take().empty());
    driver->OnTick(1);
    EXPECT_EQ(transport->Take(), std::vector<Bytes>{Reply({0x62, 0x05})});
    driver->Feed(Reply({0x72, 0x04, 0x05}));  // unchanged: not reported again
    EXPECT_TRUE(driver->TakeReports().empty());
    driver->OnTick(1);
    EXPECT_EQ(transport->Take(), std::vector<Bytes>{Reply({0x62, 0x07})});
    driver->Feed(Reply({0x72, 0x16, 0x07, 0x00, 0x09, 0x02, 0x09}));  // a changed pair, a 0 pair skipped
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{6, 21, 0, 0}, {8, 1, 0, 0}}));
}

TEST_F(SonyV6464Test, PollsStatusRepliesAndTheReplyTimeout)
{
    Make();
    driver->OnDocumentAttached();
    std::vector<Bytes> sent = transport->Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), 1u + 1u + 3u + 1u + 32u + 1u) << "destinations 1 to 32";
    // CP-Request-Low, mask 01, byte 21: destination 0 from source 0, destination 1 from source 1.
    driver->Feed(Reply({0x71, 0x01, 0x21}));
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{0, 0, 0, 0}, {1, 1, 0, 0}}));
    driver->Feed(Reply({0x71, 0x01, 0x21}));
    EXPECT_TRUE(driver->TakeReports().empty()) << "known sources";
    // A bad checksum is dropped; nothing is in flight, so the idle poll follows 2 s on.
    Bytes bad = Reply({0x71, 0x01, 0x33});
    bad.back() ^= 1;
    driver->Feed(bad);
    EXPECT_TRUE(driver->TakeReports().empty());
    driver->OnTick(1999);
    EXPECT_TRUE(transport->Take().empty());
    driver->OnTick(1);
    EXPECT_EQ(transport->Take(), std::vector<Bytes>{kFirstPoll});
    // No answer within 2 s: every source forgotten, the link reported lost, takes dropped while
    // something is in flight.
    driver->OnTick(1999);
    ASSERT_TRUE(driver->SetCrosspoint(1, 1, 0)) << "queued behind the poll";
    driver->OnTick(1);
    EXPECT_TRUE(driver->HasCommProblem());
    EXPECT_EQ(driver->GetKnownSource(0), CSerial_XSwitch_Sony_V6464::kNone);
    EXPECT_EQ(transport->Take().size(), 0u);
    driver->OnTick(1);
    EXPECT_EQ(transport->Take().size(), 1u) << "the queued take";
    EXPECT_FALSE(driver->SetCrosspoint(2, 2, 0)) << "in flight and the link silent: dropped";
    // After the time-out polls start again at destination 1 and walk on by 8; destinations 1 to
    // 255 take 32 polls.
    driver->Feed(kAck);
    driver->OnTick(100);
    EXPECT_EQ(transport->Take(), std::vector<Bytes>{Reply({0x62, 0x02})}) << "the take's late status";
    driver->Feed(Reply({0x74}));
    for (int poll = 0; poll < 32; ++poll)
    {
        driver->OnTick(2000);
        sent = transport->Take();
        ASSERT_EQ(sent.size(), 1u) << poll;
        driver->Feed(Reply({0x74}));
    }
    EXPECT_EQ(sent[0], Reply({0x62, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF})) << "the last poll: 249 to 255";
    driver->OnTick(2000);
    sent = transport->Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], kFirstPoll);
}

}  // namespace sony_v6464_test

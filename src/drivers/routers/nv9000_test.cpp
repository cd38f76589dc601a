#include "drivers/routers/nv9000.h"

#include <gtest/gtest.h>

#include "comm/protocol_table.h"
#include "core/test_support.h"
#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"

namespace nv9000_test {

using NV = router_driver_test::Recording<CSerial_XSwitch_NV9000>;
using SReport = router_driver_test::SReport;
using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint32_t>;

Bytes Packet(uint32_t type, const Words& body, uint32_t sequence = 7)
{
    Bytes out;
    for (const uint32_t word : Words{14, sequence, static_cast<uint32_t>(16 + 4 * body.size()), type})
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(word >> shift));
    for (const uint32_t word : body)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(word >> shift));
    return out;
}
/// The words of a packet, header included.
Words WordsOf(const Bytes& packet)
{
    Words words;
    for (size_t i = 0; i + 4 <= packet.size(); i += 4)
        words.push_back((uint32_t{packet[i]} << 24) | (uint32_t{packet[i + 1]} << 16) | (uint32_t{packet[i + 2]} << 8) | packet[i + 3]);
    return words;
}

TEST(Nv9000StatusTexts, CodesOutsideTheTableReadUnknownError)
{
    EXPECT_STREQ(CSerial_XSwitch_NV9000::StatusText(13), "Destination Protected");
    EXPECT_STREQ(CSerial_XSwitch_NV9000::StatusText(39), "Cannot go active");
    EXPECT_STREQ(CSerial_XSwitch_NV9000::StatusText(31), "Unknown error");
    EXPECT_STREQ(CSerial_XSwitch_NV9000::StatusText(0xFFFFFFFF), "Unknown error");
}

class Nv9000Test : public router_driver_test::DriverFixture<NV>
{
protected:
    Nv9000Test()
    {
        AttachDriver("NV", {MakeLayer("V", 8), MakeLayer("A", 8)}, {});
        driver->LoadSettings();
    }
    std::vector<Words> Sent()
    {
        std::vector<Words> packets;
        for (const Bytes& write : transport->Take())
            packets.push_back(WordsOf(write));
        return packets;
    }
};

TEST_F(Nv9000Test, OneTakePerDestination)
{
    driver->BeginSalvo();
    EXPECT_TRUE(driver->SetCrosspoint(5, 1, 0));
    EXPECT_TRUE(driver->SetCrosspoint(5, 2, 0));  // the second source wins
    EXPECT_TRUE(driver->SetCrosspoint(5, 3, 1));
    EXPECT_TRUE(driver->SetCrosspoint(6, 4, 1));
    EXPECT_EQ(Sent(), std::vector<Words>{}) << "nothing before ExecuteSalvo";
    driver->ExecuteSalvo();
    const std::vector<Words> sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (Words{14, sent[0][1], (4 * 2 + 7) * 4, 0x3000, 0x1122, 5, 2, 0, 2, 0, 1, 1, 3, 1, 1}));
    EXPECT_EQ(sent[1], (Words{14, sent[0][1] + 1, (4 * 1 + 7) * 4, 0x3000, 0x1122, 6, 1, 1, 4, 1, 1}));
    EXPECT_TRUE(driver->GetPendingSalvo().empty());
}

TEST_F(Nv9000Test, StatusPacketsReportEqualLevelsOnBoundLayers)
{
    struct SCase
    {
        const char* what;
        Bytes packet;
        std::vector<SReport> reports;
    };
    const SCase cases[] = {
        {"0x80003006", Packet(0x80003006, {0, 2, 3, 1, 9, 1, 0, 4, 0, 5, 1, 0}), {{3, 9, 1}}},
        {"0x300B", Packet(0x300B, {2, 0, 7, 0, 2, 0, 0, 0, 0, 8, 5, 8, 5, 0, 0}), {{7, 2, 0}}},
        {"a count past the packet's entries", Packet(0x300B, {1000, 0, 1, 1, 2, 1, 0, 0}), {{1, 2, 1}}},
    };
    for (const SCase& c : cases)
    {
        driver->Feed(c.packet);
        EXPECT_EQ(driver->TakeReports(), c.reports) << c.what;
    }
}

// A list answer subscribes its kind-3 numbers; 1,200 numbers go as 500, 500 and 200 pairs of
// each kind.
TEST_F(Nv9000Test, ListAnswersSubscribeTheirPortNumbers)
{
    Words body = {0, 4};
    for (uint32_t n = 0; n < 4; ++n)
        for (const uint32_t word : Words{n % 2 ? 2u : 3u, n + 100, 0x41424344, 0x45464748})
            body.push_back(word);
    driver->Feed(Packet(0x80003012, body));
    std::vector<Words> answer = Sent();
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer[0], (Words{14, answer[0][1], 20 + 16, 0x3017, 2, 100, 0, 102, 0}));
    EXPECT_EQ(answer[1], (Words{14, answer[0][1] + 1, 20 + 16, 0x3004, 2, 0, 100, 0, 102}));

    std::vector<uint32_t> numbers;
    for (uint32_t n = 0; n < 1200; ++n)
        numbers.push_back(n + 100);
    driver->Subscribe(numbers);
    const std::vector<Words> sent = Sent();
    ASSERT_EQ(sent.size(), 6u);
    const size_t counts[] = {500, 500, 200};
    for (size_t i = 0; i < 6; ++i)
    {
        const bool a = i < 3;
        EXPECT_EQ(sent[i][3], a ? 0x3017u : 0x3004u);
        EXPECT_EQ(sent[i][4], counts[i % 3]);
        EXPECT_EQ(sent[i][2], 20 + 8 * counts[i % 3]);
        EXPECT_EQ(sent[i][a ? 5 : 6], 100 + 500 * (i % 3)) << "the first number of the packet";
        EXPECT_EQ(sent[i][a ? 6 : 5], 0u);
    }
    driver->Feed(Packet(0x80003012, {0, 1, 2, 9, 0, 0}));
    EXPECT_EQ(Sent(), std::vector<Words>{}) << "no kind-3 entries, nothing sent";
}

TEST_F(Nv9000Test, ALengthWordOutOfRangeRestartsTheConnection)
{
    test_support::TraceCapture trace;
    driver->Feed(Packet(0x80000000, {7, 13}));
    Bytes bad = Packet(0x80000000, {7, 0});
    bad[10] = 0x40;  // length 0x4000
    bad[11] = 0x00;
    driver->Feed(Bytes(bad.begin(), bad.begin() + 16));
    EXPECT_NE(trace.Text().find("packet length 16384 out of 16..8192, the connection is closed to resync"), std::string::npos);
    driver->Feed(Packet(0x300B, {1, 0, 2, 1, 3, 1, 0, 0}));
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{2, 3, 1}})) << "the next packet frames again";
}

TEST_F(Nv9000Test, RegistersAsAReflectTarget)
{
    EXPECT_EQ(driver->GetReflectIdentifier(), "nVision NV");
    EXPECT_TRUE(driver->IsReflectAttached());
    std::string stored;
    EXPECT_TRUE(driver->GetSettingText("Reflect Identifier", stored));
    EXPECT_EQ(stored, "nVision NV");
    driver->GetSettings().SetAttribute("Reflect Identifier", "Routers\nNV9000");
    driver->LoadSettings();
    EXPECT_EQ(driver->GetReflectPath(), "Routers\nNV9000");
}

}  // namespace nv9000_test

// Studer ARMI, plain and framed: messages and frames byte for byte, reports, the sweep over the
// layer's targets and the unanswered interrogation, on elapsed-time ticks.
#include "drivers/routers/studer_armi.h"

#include <gtest/gtest.h>

#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"

namespace studer_armi_test {

using Plain = router_driver_test::Recording<CSerial_XSwitch_Studer_ARMI>;
using Framed = router_driver_test::Recording<CSerial_XSwitch_Studer_FramedARMI>;
using router_driver_test::Bytes;
using router_driver_test::SReport;
using Reports = std::vector<SReport>;

// Shared by the plain and the framed driver. The base class depends on Driver, which is why its
// members are reached through this->; a bare MakeLayer would not be looked up there.
template <class Driver>
class ArmiFixture : public router_driver_test::DriverFixture<Driver>
{
protected:
    /// A layer of eight targets with signals at 0, 3 and 7 only.
    void Make()
    {
        CmLayer* layer = this->MakeLayer("A", 8);
        // The gaps matter: the sweep tests expect interrogations for 0, 3 and 7 alone, so a signal
        // added here changes their expected lists.
        for (const int i : {0, 3, 7})
            EXPECT_TRUE(this->MakeSignal("T" + std::to_string(i))->SetTargetLayer(layer, i));
        for (int i = 0; i < 8; ++i)
            this->MakeSource("S" + std::to_string(i), layer);
        this->AttachDriver("Studer", {layer}, {}).LoadSettings();
    }
};
using ArmiTest = ArmiFixture<Plain>;
using FramedArmiTest = ArmiFixture<Framed>;

TEST_F(ArmiTest, TakesByteForByte)
{
    Make();
    struct Case
    {
        int target, source;
        Bytes sent;
    };
    // Numbers travel high byte first: 4095 is 0x0FFF, hence 0F FF. Source 4095 is the disconnect,
    // which changes the first byte to 0x91 and sends FF FF, while 4096 and negative numbers are
    // refused. An empty list of bytes stands for a refusal.
    const Case cases[] = {
        {5, 7, {0x90, 0x00, 0x05, 0x00, 0x07}},
        {4095, 4094, {0x90, 0x0F, 0xFF, 0x0F, 0xFE}},
        {5, 4095, {0x91, 0x00, 0x05, 0xFF, 0xFF}},
        {5, 4096, {}},
        {4096, 1, {}},
        {-1, 1, {}},
        {1, -1, {}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(driver->SetCrosspoint(c.target, c.source, 0), !c.sent.empty()) << c.target << " " << c.source;
        EXPECT_EQ(transport->Take(), c.sent.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{c.sent});
    }
}

TEST_F(ArmiTest, ReceivedMessagesReportChanges)
{
    Make();
    struct Case
    {
        const char* what;
        Bytes bytes;
        Reports reports;
    };
    // The cases share one driver and build on each other: the second expects no report only
    // because the first already stored source 7 for target 5. 0x10 0x00 is 4096, the first number
    // past the range, tried once as target and once as source.
    const Case cases[] = {
        {"connect", {0x90, 0x00, 0x05, 0x00, 0x07}, {{5, 7, 0}}},
        {"the same again", {0x90, 0x00, 0x05, 0x00, 0x07}, {}},
        {"a disconnect is source 4095", {0x91, 0x00, 0x05, 0x12, 0x34}, {{5, 4095, 0}}},
        {"an interrogation answer", {0xA0, 0x00, 0x03, 0x00, 0x02}, {{3, 2, 0}}},
        {"bytes outside a message", {0x41, 0x00, 0x90, 0x00, 0x01, 0x00, 0x02}, {{1, 2, 0}}},
        {"a target past 4095 changes nothing", {0x90, 0x10, 0x00, 0x00, 0x01}, {}},
        {"a source past 4095 is kept, not reported", {0x90, 0x00, 0x06, 0x10, 0x00}, {}},
    };
    for (const Case& c : cases)
    {
        driver->Feed(c.bytes);
        EXPECT_EQ(driver->TakeReports(), c.reports) << c.what;
    }
    EXPECT_TRUE(driver->IsItemOnline());
    // A take forgets the target: the router's confirmation is reported again.
    ASSERT_TRUE(driver->SetCrosspoint(3, 2, 0));
    // Target 3 already showed source 2 in the interrogation case above, so without the take these
    // bytes would be no change and no report.
    driver->Feed(Bytes{0x90, 0x00, 0x03, 0x00, 0x02});
    EXPECT_EQ(driver->TakeReports(), (Reports{{3, 2, 0}}));
}

TEST_F(ArmiTest, HalfAMessageIsDroppedWhenTheReceiveTimerRunsOut)
{
    Make();
    driver->Feed(Bytes{0x90, 0x00, 0x05, 0x00, 0x07});
    driver->TakeReports();
    driver->Feed(Bytes{0x90, 0x00});
    // Were the two bytes kept, the next message would be read as 90 00 90 00 01, target 144 from
    // source 1, with 00 04 left over.
    driver->OnTick(100);
    driver->Feed(Bytes{0x90, 0x00, 0x01, 0x00, 0x04});
    EXPECT_EQ(driver->TakeReports(), (Reports{{1, 4, 0}}));
}

TEST_F(ArmiTest, SweepsTheLayersTargetsThenOnePerPeriod)
{
    Make();
    // The router answers every interrogation with source 1.
    auto step = [&](uint32_t ms) {
        // One step is a tick plus the router's answers to it; the targets are rebuilt from two
        // bytes, 00 07 giving 0 * 256 + 7.
        driver->OnTick(ms);
        std::vector<int> asked;
        for (const Bytes& write : transport->Take())
        {
            EXPECT_EQ(write.size(), 5u);
            EXPECT_EQ(write[0], 0xA0);
            asked.push_back(write[1] * 256 + write[2]);
            driver->Feed(Bytes{0x90, write[1], write[2], 0x00, 0x01});
        }
        return asked;
    };
    std::vector<int> asked;
    // The 10 ms ticks together stay far below another poll period, so what they ask belongs to the
    // sweep. Six steps yield four interrogations, the last wrapping from 7 to target 0.
    for (int i = 0; i < 6; ++i)
        for (const int t : step(i == 0 ? 1000 : 10))
            asked.push_back(t);
    EXPECT_EQ(asked, (std::vector<int>{0, 3, 7, 0}));
    EXPECT_FALSE(driver->IsSweeping());
    EXPECT_EQ(step(1000).size(), 0u) << "after the sweep: one interrogation per poll period";
    asked.clear();
    for (int i = 0; i < 3; ++i)
        for (const int t : step(2000))
            asked.push_back(t);
    EXPECT_EQ(asked, (std::vector<int>{3, 7, 0}));
}

TEST_F(ArmiTest, UnansweredInterrogations)
{
    Make();
    driver->OnTick(1000);
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{{0xA0, 0x00, 0x00, 0xFF, 0xFF}}));
    driver->Feed(Bytes{0x90, 0x00, 0x00, 0x00, 0x01});
    driver->OnTick(10);
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{{0xA0, 0x00, 0x03, 0xFF, 0xFF}}));
    // Target 3 stays unanswered: back to target 0 without a sweep.
    driver->OnTick(1990);
    // The 10 ms tick before and these 1990 ms make 2000 ms. Only target 3 was missed, which ends
    // the sweep but leaves the item online.
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{{0xA0, 0x00, 0x00, 0xFF, 0xFF}}));
    EXPECT_FALSE(driver->IsSweeping());
    EXPECT_TRUE(driver->IsItemOnline());
    // Target 0 stays unanswered: lost, sources forgotten, a new sweep.
    driver->OnTick(2000);
    EXPECT_TRUE(driver->HasCommProblem());
    EXPECT_TRUE(driver->IsSweeping());
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{{0xA0, 0x00, 0x00, 0xFF, 0xFF}}));
    // Removes the earlier report of target 0 from source 1, so that the same route below can only
    // be reported because it was forgotten.
    driver->TakeReports();
    driver->Feed(Bytes{0x90, 0x00, 0x00, 0x00, 0x01});
    EXPECT_EQ(driver->TakeReports(), (Reports{{0, 1, 0}})) << "reported again after the loss";
}

TEST_F(ArmiTest, DestroyedWithTakesPending)
{
    Make();
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(driver->SetCrosspoint(i, i, 0));
    EXPECT_EQ(transport->Take().size(), 20u);
    driver.reset();
    EXPECT_EQ(transport->Take().size(), 0u) << "nothing is written on destruction";
}

TEST_F(FramedArmiTest, FramesByteForByte)
{
    Make();
    struct Case
    {
        int target, source;
        Bytes sent;
    };
    // The checksum is the two's complement of the message sum: in hexadecimal, 90 + 05 + 07 is 9C,
    // giving 64. It is taken before escaping, where 02 becomes 10 22 and 03 becomes 10 23, so the
    // second case sums to 95 and ends in 6B.
    const Case cases[] = {
        {5, 7, {0x02, 0x90, 0x00, 0x05, 0x00, 0x07, 0x64, 0x03}},
        {2, 3, {0x02, 0x90, 0x00, 0x10, 0x22, 0x00, 0x10, 0x23, 0x6B, 0x03}},
        {5, 4095, {0x02, 0x91, 0x00, 0x05, 0xFF, 0xFF, 0x6C, 0x03}},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(driver->SetCrosspoint(c.target, c.source, 0));
        EXPECT_EQ(transport->Take(), std::vector<Bytes>{c.sent}) << c.target << " " << c.source;
    }
    // Every message byte escaped; the checksum 0xB0 goes plain.
    EXPECT_EQ(driver->Encode({0x10, 0x10, 0x10, 0x10, 0x10}),
              (Bytes{0x02, 0x10, 0x30, 0x10, 0x30, 0x10, 0x30, 0x10, 0x30, 0x10, 0x30, 0xB0, 0x03}));
}

TEST_F(FramedArmiTest, ReceivedFrames)
{
    Make();
    struct Case
    {
        const char* what;
        Bytes bytes;
        Reports reports;
    };
    // A raw 05, 06 or 15 inside a frame is skipped and left out of the sum, so the case with
    // ignored control bytes counts as 90 00 01 00 02, which is 93 and needs 6D. A 05 that belongs
    // to the message must therefore arrive as 10 25.
    const Case cases[] = {
        {"a frame", {0x02, 0x90, 0x00, 0x04, 0x00, 0x07, 0x65, 0x03}, {{4, 7, 0}}},
        {"a raw 05 is ignored: the sum fails", {0x02, 0x90, 0x00, 0x05, 0x00, 0x07, 0x64, 0x03}, {}},
        {"an escaped 05", {0x02, 0x90, 0x00, 0x10, 0x25, 0x00, 0x07, 0x64, 0x03}, {{5, 7, 0}}},
        {"escaped bytes", {0x02, 0x90, 0x00, 0x10, 0x22, 0x00, 0x10, 0x23, 0x6B, 0x03}, {{2, 3, 0}}},
        {"ignored control bytes inside", {0x02, 0x90, 0x05, 0x00, 0x06, 0x01, 0x00, 0x10, 0x22, 0x15, 0x6D, 0x03}, {{1, 2, 0}}},
        {"a checksum off by one", {0x02, 0x90, 0x00, 0x04, 0x00, 0x09, 0x64, 0x03}, {}},
        {"bytes outside a frame", {0x90, 0x00, 0x04, 0x00, 0x07, 0x65, 0x03}, {}},
        {"a start byte restarts the frame", {0x02, 0x90, 0x02, 0x90, 0x00, 0x04, 0x00, 0x08, 0x64, 0x03}, {{4, 8, 0}}},
    };
    for (const Case& c : cases)
    {
        driver->Feed(c.bytes);
        EXPECT_EQ(driver->TakeReports(), c.reports) << c.what;
    }
}

TEST_F(FramedArmiTest, ABadChecksumLeavesTheAnswerAwaited)
{
    Make();
    driver->OnTick(1000);
    transport->Take();
    // The message sums to 91, so 6F would be right; the frame with 70 must not count as an answer.
    driver->Feed(Bytes{0x02, 0x90, 0x00, 0x00, 0x00, 0x01, 0x70, 0x03});  // sum off by one
    driver->OnTick(10);
    EXPECT_EQ(transport->Take(), std::vector<Bytes>{}) << "still awaiting the answer of target 0";
    driver->Feed(Bytes{0x02, 0x90, 0x00, 0x00, 0x00, 0x01, 0x6F, 0x03});
    driver->OnTick(10);
    EXPECT_EQ(transport->Take(), std::vector<Bytes>{driver->Encode({0xA0, 0x00, 0x03, 0xFF, 0xFF})});
}

}  // namespace studer_armi_test

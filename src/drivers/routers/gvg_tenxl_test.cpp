// GVG TEN-XL ASCII: frames, the reply reader, takes and polls on a fake clock.
#include "drivers/routers/gvg_tenxl.h"

#include <gtest/gtest.h>

#include <thread>

#include "comm/protocol_table.h"
#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"

namespace gvg_tenxl_test {

using TenXl = router_driver_test::Recording<CSerial_XSwitch_GVG_TenXL_ASCII>;
using Bytes = std::vector<uint8_t>;
using router_driver_test::SReport;

// The item is made from the table row rather than by its class, so this also proves that the
// driver class is registered. It has one layer, although SetCrosspoint accepts layer 1 as well.
TEST(TenXlRegistration, RowMakesTheDriver)
{
    const SSerialProtocolInfo* row = FindProtocol("X-Switch-GVG-TenXL-ASCII");
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->defaultSettings, "38400,N,8,1");
    EXPECT_EQ(row->GetDevices(), (std::vector<std::pair<std::string, std::string>>{
                                     {"Grass Valley Group", "GVG (TEN-XL ASCII)"}, {"Evertz", "GVG (TEN-XL ASCII)"}}));
    std::unique_ptr<CSerial_AdminItem> item(CreateDriver(*row));
    auto* driver = dynamic_cast<CSerial_XSwitch_GVG_TenXL_ASCII*>(item.get());
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->GetLayerCount(), 1);
}

TEST(TenXlFrames, QueriesAndTakesByteForByte)
{
    struct SCase
    {
        int output, source;  // source -1: a query
        Bytes bytes;
    };
    // Output 12 is 0x0C and goes out as the characters '0' and 'C' (0x30 0x43); source 10 is the
    // single digit 'A', sent twice (0x41 0x41). A query has the ENQ byte 0x05 in place of the
    // source pair.
    const SCase cases[] = {
        {12, 10, {0x02, 0x30, 0x43, 0x41, 0x41}},
        {0, 0, {0x02, 0x30, 0x30, 0x30, 0x30}},
        {255, 15, {0x02, 0x46, 0x46, 0x46, 0x46}},
        {3, -1, {0x02, 0x30, 0x33, 0x05}},
        {255, -1, {0x02, 0x46, 0x46, 0x05}},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(c.source < 0 ? CSerial_XSwitch_GVG_TenXL_ASCII::EncodeQuery(c.output)
                               : CSerial_XSwitch_GVG_TenXL_ASCII::EncodeTake(c.output, c.source),
                  c.bytes)
            << c.output << "/" << c.source;
}

TEST(TenXlFrames, HexDigitsReadByValueInEitherCase)
{
    // 'G' directly follows the last hex letter, so it has to give nullopt and not 16. The space
    // and the STX byte stand for line noise and framing.
    const std::pair<char, std::optional<int>> cases[] = {
        {'0', 0}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 10}, {'f', 15}, {'G', std::nullopt}, {' ', std::nullopt}, {'\x02', std::nullopt}};
    for (const auto& [c, value] : cases)
        EXPECT_EQ(CSerial_XSwitch_GVG_TenXL_ASCII::HexValue(static_cast<uint8_t>(c)), value) << c;
}

TEST(TenXlFrames, ReaderCompletesThreeBytesAndDropsAPartAfterAGap)
{
    // The gap is measured from the previous byte, not from the first one: 1000 to 1100 is 100 ms
    // and 1100 to 1150 is 50 ms, so the three bytes form one reply although they span 150 ms.
    TenXlReplyReader reader;
    EXPECT_FALSE(reader.Push('5', 1000));
    EXPECT_FALSE(reader.Push('x', 1100));  // exactly 100 ms: still one reply
    auto reply = reader.Push('y', 1150);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[0], '5');
    EXPECT_FALSE(reader.Push('7', 1160));
    // From 1160 to 1261 is 101 ms. The late byte is not lost with the old part but becomes the
    // first byte of a new reply, hence the count of 1 and the completion at '0'.
    EXPECT_FALSE(reader.Push('8', 1261));  // 101 ms: the '7' is dropped
    EXPECT_EQ(reader.GetCount(), 1u);
    EXPECT_FALSE(reader.Push('9', 1262));
    EXPECT_TRUE(reader.Push('0', 1263));
}

class TenXlTest : public router_driver_test::DriverFixture<TenXl>
{
protected:
    // The driver returned here is not running yet; the first OnTick of a test does that and sends
    // the query of output 0. The number of targets decides where the poll cursor wraps: with 8 it
    // returns to 0 after output 7.
    TenXl& Make(int targets = 8)
    {
        layer = MakeLayer("V", targets);
        for (int i = 0; i < targets; ++i)
            MakeTarget("T" + std::to_string(i), layer);
        AttachDriver("TenXL", {layer}, {}).LoadSettings();
        return *driver;
    }
    /// The writes since the last call.
    std::vector<Bytes> Sent() { return transport->Take(); }
    static Bytes Query(int output) { return CSerial_XSwitch_GVG_TenXL_ASCII::EncodeQuery(output); }

    // Counts over the whole trace text so far, so a caller has to compare the value before and
    // after a step.
    size_t Refusals()
    {
        const std::string text = m_Trace.Text();
        size_t count = 0;
        for (size_t at = text.find("does not start with a hex digit, refused"); at != std::string::npos;
             at = text.find("does not start with a hex digit, refused", at + 1))
            ++count;
        return count;
    }

    CmLayer* layer = nullptr;
};

TEST_F(TenXlTest, ReplyReportsItsOutputOnceAndRefusesAReplyWithoutAHexDigit)
{
    Make();
    driver->OnTick(1);  // becomes running: a pass from output 0
    EXPECT_EQ(Sent(), (std::vector<Bytes>{Query(0)}));
    driver->Feed("2zz");
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{0, 2, 0, 0}}));
    driver->OnTick(1);
    ASSERT_EQ(Sent(), (std::vector<Bytes>{Query(1)}));
    struct SStep
    {
        const char* reply;
        std::vector<SReport> reports;
    };
    // Each reply answers the query of the cursor output; the table walks outputs 1 to 5.
    const SStep steps[] = {
        {"5ab", {{1, 5, 0, 0}}},
        {"c..", {{2, 12, 0, 0}}},   // lower case by value
        {"G12", {}},                 // refused: no hex digit
        {" 12", {}},                 // refused
        {"A00", {{5, 10, 0, 0}}},
    };
    for (const SStep& step : steps)
    {
        const size_t refusals = Refusals();
        driver->Feed(step.reply);
        EXPECT_EQ(driver->TakeReports(), step.reports) << step.reply;
        // A step without expected reports must add exactly one refusal line, and an accepted reply
        // must add none.
        EXPECT_EQ(Refusals(), refusals + (step.reports.empty() ? 1 : 0)) << step.reply;
        // This tick sends the next query. It happens after a refused reply too, so a bad answer
        // does not hold the cursor: five steps from output 1 lead to output 6.
        driver->OnTick(1);
        Sent();
    }
    // Output 1 again (the same reply): nothing new. Run the pass round to output 1.
    EXPECT_EQ(driver->GetPollCursor(), 6);
    driver->Feed("000");  // 6
    driver->OnTick(1);
    driver->Feed("000");  // 7
    EXPECT_FALSE(driver->IsPollPassRunning()) << "the cursor wrapped to 0";
    driver->TakeReports();
    Sent();
    driver->OnTick(1);
    EXPECT_TRUE(Sent().empty()) << "between passes the reply timer paces the polling";
    // With the tick before it this makes 1 + 999 = 1000 ms since the last reply, when the timer
    // asks a single output.
    driver->OnTick(999);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{Query(0)}));
    // Source 2 was already reported for output 0 at the start of the test, so the same answer must
    // stay silent.
    driver->Feed("2zz");
    EXPECT_TRUE(driver->TakeReports().empty()) << "output 0 unchanged";
}

TEST_F(TenXlTest, TakeWaitsForTheOutstandingQueryAndRepeatsTheLayerZeroSource)
{
    Make();
    driver->OnTick(1);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{Query(0)}));
    EXPECT_TRUE(driver->SetCrosspoint(4, 9, 0));
    // The source 3 given here is ignored: output 4 was just requested from source 9 on layer 0,
    // and that is what the second take must carry.
    EXPECT_TRUE(driver->SetCrosspoint(4, 3, 1)) << "layer 1: the layer-0 source again";
    EXPECT_TRUE(Sent().empty()) << "a query is outstanding";
    // Each reply releases one queued message. This one answers the query of output 0 and lets the
    // first take go; the reply to that take lets the second go.
    driver->Feed("0..");
    EXPECT_EQ(Sent(), (std::vector<Bytes>{CSerial_XSwitch_GVG_TenXL_ASCII::EncodeTake(4, 9)}));
    driver->Feed("9..");
    EXPECT_EQ(Sent(), (std::vector<Bytes>{CSerial_XSwitch_GVG_TenXL_ASCII::EncodeTake(4, 9)}));
    driver->Feed("9..");
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{0, 0, 0, 0}, {4, 9, 0, 0}}))
        << "the second answer repeats a known source";
}

TEST_F(TenXlTest, TakesOutsideTheRangesAreRefused)
{
    Make();
    // The limits are those of the protocol and not of the document: output 255 is accepted
    // although Make() created 8 targets. Each refused row breaks just one limit.
    const std::tuple<int, int, int, bool> cases[] = {
        {0, 0, 0, true}, {255, 15, 1, true}, {256, 0, 0, false}, {-1, 0, 0, false},
        {0, 16, 0, false}, {0, -1, 0, false}, {0, 0, 2, false},
    };
    for (const auto& [target, source, level, accepted] : cases)
        EXPECT_EQ(driver->SetCrosspoint(target, source, level), accepted) << target << "/" << source << "/" << level;
}

TEST_F(TenXlTest, LostReplyForgetsTheStatesAndStartsAPass)
{
    Make();
    driver->OnTick(1);
    Sent();
    driver->Feed("3..");
    EXPECT_EQ(driver->TakeReports().size(), 1u);
    driver->OnTick(1);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{Query(1)}));
    // 1 + 998 = 999 ms since the reply, one short of the timeout; the next tick of 1 ms reaches
    // it.
    driver->OnTick(998);
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(driver->IsItemOnline());
    driver->OnTick(1);  // 1000 ms after the last reply
    EXPECT_TRUE(driver->HasCommProblem());
    EXPECT_EQ(Sent(), (std::vector<Bytes>{Query(2)})) << "the cursor moved past the lost output";
    EXPECT_TRUE(driver->IsPollPassRunning());
}

TEST_F(TenXlTest, OutputTwoFiftyFiveIsPolledAndTheFirstAfterAttachIsOutputOne)
{
    Make(256);
    driver->OnTick(1);  // running: output 0 asked
    driver->Feed("1..");
    Sent();
    // Attaching starts a new pass but leaves the cursor where the reply to output 0 had moved it.
    driver->OnDocumentAttached();
    EXPECT_EQ(driver->GetPollCursor(), 1);
    // Answer the pass through to the end: output 255 comes, then 0 ends the pass.
    std::vector<int> polled;
    // The bound of 260 lies just above the 255 outputs expected, so a pass that does not end fails
    // the test instead of hanging it.
    for (int i = 0; i < 260 && driver->IsPollPassRunning(); ++i)
    {
        driver->OnTick(1);
        for (const Bytes& write : Sent())
            polled.push_back(*CSerial_XSwitch_GVG_TenXL_ASCII::HexValue(write[1]) * 16 +
                             *CSerial_XSwitch_GVG_TenXL_ASCII::HexValue(write[2]));
        driver->Feed("1..");
    }
    // Outputs 1 to 255 are asked once each. Output 0 is missing because the pass ends when the
    // cursor wraps to it.
    ASSERT_EQ(polled.size(), 255u);
    EXPECT_EQ(polled.front(), 1);
    EXPECT_EQ(polled.back(), 255);
    // The pass ended at output 0, which the reply timer asks next.
    driver->OnTick(1000);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{Query(0)}));
}

TEST_F(TenXlTest, ConcurrentTakesAndRepliesThenDestroyedWithTakesPending)
{
    Make();
    driver->OnTick(1);
    // Takes come from a second thread without the item lock, as from the "Requests" thread, while
    // the main thread feeds replies. Since i % 8 and i % 2 share their parity, even outputs use
    // layer 0 and odd ones layer 1.
    std::thread takes([&] {
        for (int i = 0; i < 200; ++i)
            driver->SetCrosspoint(i % 8, i % 16, i % 2);
    });
    for (int i = 0; i < 200; ++i)
        driver->Feed("1..");
    // The thread uses the driver, so it has to end before the driver is destroyed below.
    takes.join();
    EXPECT_GT(driver->GetTransmitCount() + Sent().size(), 0u);
    driver.reset();  // queued takes go with it
}

}  // namespace gvg_tenxl_test

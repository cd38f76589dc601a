// Kalypso: source codes, the wake-up until acknowledged, switches and the closed transport.
#include "drivers/routers/kalypso.h"

#include <gtest/gtest.h>

#include "comm/transport_test_support.h"
#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"

namespace kalypso_test {

using Kalypso = router_driver_test::Recording<CSerial_XSwitch_Kalypso>;
using Bytes = std::vector<uint8_t>;
using Writes = std::vector<Bytes>;

TEST(KalypsoCodes, SourceCodes)
{
    struct Case
    {
        int source;
        std::optional<uint8_t> code;
    };
    // The cases sit on both sides of each change of rule: 47 is the last code equal to n, 48 the
    // first shifted by 36 (49 + 36 = 0x55), 91 the last of those, and 92 the first taken from the
    // table.
    for (const Case& c : std::vector<Case>{{0, 0x01}, {47, 0x30}, {48, 0x55}, {91, 0x80}, {92, '1'}, {127, 'T'},
                                           {128, std::nullopt}, {-1, std::nullopt}})
        EXPECT_EQ(CSerial_XSwitch_Kalypso::SourceCode(c.source), c.code) << c.source;
}

class KalypsoTest : public router_driver_test::DriverFixture<Kalypso>
{
protected:
    // Tests must read capture and not the fixture's own transport, since the driver is attached to
    // capture last.
    void Make()
    {
        CmLayer* layer = MakeLayer("V", 8);
        AttachDriver("Kalypso", {layer}, {}).LoadSettings();
        // A transport that keeps the breaks (as empty writes).
        capture = std::make_shared<transport_test::CaptureTransport>();
        driver->AttachConnection(capture);
        capture->Open("");
    }
    std::shared_ptr<transport_test::CaptureTransport> capture;
};

TEST_F(KalypsoTest, WakesEverySecondUntilAcknowledged)
{
    Make();
    // 999 ms and then 1 ms add up to the wake-up interval, so the first break must come on the
    // second tick and not before.
    driver->OnTick(999);
    EXPECT_EQ(capture->Take(), Writes{});
    driver->OnTick(1);
    EXPECT_EQ(capture->Take(), (Writes{{}, {'0'}})) << "a break, then \"0\"";
    driver->OnTick(1000);
    EXPECT_EQ(capture->Take(), (Writes{{}, {'0'}}));
    // 0x84 inside a message does not acknowledge.
    driver->Feed(Bytes{0x02, 0x84, 0x00});
    // 0x02 announces two bytes, so 0x84 is the first of them and 0x00 completes the message. The
    // 0x84 fed next stands at the start of a message and does count.
    EXPECT_FALSE(driver->IsAcknowledged());
    EXPECT_FALSE(driver->IsItemOnline());
    driver->Feed(Bytes{0x84});
    EXPECT_TRUE(driver->IsAcknowledged());
    EXPECT_TRUE(driver->IsItemOnline());
    // Each tick is longer than the 10 s idle wait, so the timer runs out both times and the
    // acknowledged state alone keeps the line quiet.
    driver->OnTick(20000);
    driver->OnTick(20000);
    EXPECT_EQ(capture->Take(), Writes{}) << "no wake-up once acknowledged";
}

TEST_F(KalypsoTest, SwitchAndRefusals)
{
    Make();
    struct Case
    {
        int target, source;
        Writes written;
    };
    // 155 and 127 are the highest target and source accepted, 156 and 128 the first refused. An
    // empty list of writes marks a refusal.
    const std::vector<Case> cases = {
        {0, 0, {{0x03, 0x00, 0xC0, 0x01}}},
        {155, 127, {{0x03, 155, 0xC0, 'T'}}},
        {7, 48, {{0x03, 7, 0xC0, 0x55}}},
        {156, 0, {}},
        {-1, 0, {}},
        {0, 128, {}},
    };
    for (const Case& c : cases)
    {
        // The expected result follows from the writes: a switch is accepted exactly when bytes are
        // expected, and a refused one must leave the line untouched.
        EXPECT_EQ(driver->SetCrosspoint(c.target, c.source, 0), !c.written.empty()) << c.target << " " << c.source;
        EXPECT_EQ(capture->Take(), c.written) << c.target << " " << c.source;
    }
}

TEST_F(KalypsoTest, ClosedTransportIsAProblemAndWakesAgain)
{
    Make();
    driver->Feed(Bytes{0x84});
    ASSERT_TRUE(driver->IsItemOnline());
    driver->OnDisconnected();
    EXPECT_TRUE(driver->HasCommProblem());
    EXPECT_FALSE(driver->IsAcknowledged());
    // A full interval after the close is enough for a wake-up, because the acknowledgement is
    // gone; had it been kept, this tick would write nothing.
    driver->OnTick(1000);
    EXPECT_EQ(capture->Take(), (Writes{{}, {'0'}}));
}

}  // namespace kalypso_test

// Thomson MPK aux-panel simulator: frames after breaks (reported and in the stream), address
// assignment, announcement, key presses held for 20 polls, lamps to crosspoints and the bus
// watchdog, on a recording transport.
#include "drivers/routers/thomson_mpk.h"

#include <gtest/gtest.h>

#include "comm/protocol_table.h"
#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"

namespace thomson_mpk_test {

using MPK = router_driver_test::Recording<CSerial_XSwitch_Thomson_MPK>;
using Driver = CSerial_XSwitch_Thomson_MPK;
using Bytes = std::vector<uint8_t>;
using router_driver_test::SReport;

const Bytes kEnd{0x04};

/// A frame of the switcher: address, N, payload, checksum (all bytes sum to 0).
Bytes Message(uint8_t address, const Bytes& payload)
{
    Bytes frame{address, static_cast<uint8_t>(payload.size() + 1)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    uint8_t sum = 0;
    for (const uint8_t b : frame)
        sum = static_cast<uint8_t>(sum + b);
    frame.push_back(static_cast<uint8_t>(-sum));
    return frame;
}
Bytes Assign(uint32_t identifier, uint8_t address)
{
    return Message(0xFF, {0x00, static_cast<uint8_t>(identifier >> 24), static_cast<uint8_t>(identifier >> 16),
                          static_cast<uint8_t>(identifier >> 8), static_cast<uint8_t>(identifier), address});
}
Bytes Lamps(uint8_t address, const std::vector<std::pair<uint8_t, uint8_t>>& lamps)
{
    Bytes payload{0x22, static_cast<uint8_t>(lamps.size())};
    for (const auto& [lamp, state] : lamps)
    {
        payload.push_back(lamp);
        payload.push_back(state);
    }
    return Message(address, payload);
}
Bytes KeyDown(uint8_t address, uint8_t key) { return Driver::Answer(address, Bytes{0x11, 0x01, key, 0x01}); }
Bytes KeyUp(uint8_t address, uint8_t key) { return Driver::Answer(address, Bytes{0x11, 0x01, key, 0x00}); }

TEST(ThomsonMpkRegistration, RowMakesTheDriver)
{
    const SSerialProtocolInfo* row = FindProtocol("X-Switch-Thomson-MPK");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->GetDevices(), (std::vector<std::pair<std::string, std::string>>{
                                     {"Thomson", "DD10 - MPK AUX-Panel Simulator"},
                                     {"Thomson", "DD20 - MPK AUX-Panel Simulator"},
                                     {"Thomson", "DD30 - MPK AUX-Panel Simulator"}}));
    std::unique_ptr<CSerial_AdminItem> item(CreateDriver(*row));
    ASSERT_NE(dynamic_cast<CSerial_XSwitch_Thomson_MPK*>(item.get()), nullptr);
}

TEST(ThomsonMpkWire, AnswersSumToZeroWithoutTheStartByte)
{
    EXPECT_EQ(Driver::Answer(0x21, Bytes{0x05}), (Bytes{0x02, 0x21, 0x02, 0x05, 0xD8}));
    EXPECT_EQ(KeyDown(0x10, 27), (Bytes{0x02, 0x10, 0x05, 0x11, 0x01, 0x1B, 0x01, 0xBD}));
}

class ThomsonMpkTest : public router_driver_test::DriverFixture<MPK>
{
protected:
    MPK& Make()
    {
        layer = MakeLayer("Aux", Driver::kSlots);
        for (int i = 0; i < Driver::kSlots; ++i)
        {
            MakeTarget("Aux " + std::to_string(i + 1), layer);
            MakeSource("Key " + std::to_string(i + 1), layer);
        }
        AttachDriver("DD30", {layer}, {{"MPK Identifier 2", "#4660"}});  // 0x1234
        driver->OnSerial_Attach();
        driver->OnDocumentAttached();
        return *driver;
    }
    /// A frame after a reported break; what the driver wrote.
    std::vector<Bytes> AfterBreak(const Bytes& frame)
    {
        driver->OnBreakReceived();
        driver->Feed(frame);
        return transport->Take();
    }
    std::vector<Bytes> Poll(uint8_t address) { return AfterBreak({address, 0xFF}); }
    /// Panel 1 (identifier 0x1234) on address 0x10, announced and ready; the hold-off passed.
    void Ready()
    {
        EXPECT_EQ(AfterBreak(Assign(0x1234, 0x10)), (std::vector<Bytes>{kEnd}));
        EXPECT_EQ(Poll(0x10), (std::vector<Bytes>{Driver::Answer(0x10, Bytes{0x05})}));
        EXPECT_EQ(Poll(0x10), (std::vector<Bytes>{Driver::Answer(0x10, Bytes{0x03})}));
        driver->OnTick(Driver::kFirstHoldOffMs);
    }

    CmLayer* layer = nullptr;
};

TEST_F(ThomsonMpkTest, AssignmentAnnouncementAndBreaks)
{
    Make();
    // No frame before a break; an identifier of none of ours is not answered.
    driver->Feed(Bytes{0x10, 0xFF});
    EXPECT_TRUE(transport->Take().empty());
    EXPECT_TRUE(AfterBreak(Assign(0x9999, 0x10)).empty());
    EXPECT_EQ(AfterBreak(Assign(0x1234, 0x10)), (std::vector<Bytes>{kEnd}));
    EXPECT_EQ(driver->GetBusAddress(1), 0x10);
    // The break as FE 00 in the stream; two polls back to back are both answered.
    driver->Feed(Bytes{0xFE, 0x00, 0x10, 0xFF, 0x10, 0xFF});
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{Driver::Answer(0x10, Bytes{0x05}), Driver::Answer(0x10, Bytes{0x03})}));
    EXPECT_FALSE(driver->IsItemOnline());
    driver->OnTick(Driver::kFirstHoldOffMs);
    EXPECT_EQ(Poll(0x10), (std::vector<Bytes>{kEnd}));
    EXPECT_TRUE(driver->IsItemOnline()) << "polls of a ready panel";
    // FE followed by anything but 00 drops the FE: FE 41 stores 41 (here an unknown address).
    driver->OnBreakReceived();
    driver->Feed(Bytes{0xFE, 0x41, 0xFF});
    EXPECT_TRUE(transport->Take().empty());
    // A bad checksum drops the frame; the next poll goes on.
    Bytes bad = Lamps(0x10, {{3, 1}, {25, 1}});
    bad.back() ^= 1;
    EXPECT_TRUE(AfterBreak(bad).empty());
    EXPECT_EQ(Poll(0x10), (std::vector<Bytes>{kEnd}));
    EXPECT_TRUE(driver->TakeReports().empty());
}

TEST_F(ThomsonMpkTest, KeysAreHeldTwentyPollsAndLampsConfirm)
{
    Make();
    Ready();
    // Panel 1 shows bus 2 with source 7: target 8.
    EXPECT_EQ(AfterBreak(Lamps(0x10, {{7, 1}, {26, 1}, {3, 0}})), (std::vector<Bytes>{kEnd}));
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{8, 7, 0, 0}}));
    EXPECT_EQ(driver->GetSelectedBus(1), 2);
    // Target 9 (panel 1, bus 3) from source 4: the bus key 27 first, released at the 21st poll.
    EXPECT_TRUE(driver->SetCrosspoint(9, 4, 0));
    EXPECT_EQ(Poll(0x10), (std::vector<Bytes>{KeyDown(0x10, 27), kEnd}));
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(Poll(0x10), (std::vector<Bytes>{kEnd})) << i;
    EXPECT_EQ(Poll(0x10), (std::vector<Bytes>{KeyUp(0x10, 27), kEnd}));
    // The lamps show bus 3: the source key follows.
    AfterBreak(Lamps(0x10, {{7, 1}, {27, 1}}));
    EXPECT_EQ(driver->GetSelectedBus(1), 3);
    EXPECT_EQ(Poll(0x10), (std::vector<Bytes>{KeyDown(0x10, 4), kEnd}));
    for (int i = 0; i < 20; ++i)
        Poll(0x10);
    EXPECT_EQ(Poll(0x10), (std::vector<Bytes>{KeyUp(0x10, 4), kEnd}));
    driver->TakeReports();
    AfterBreak(Lamps(0x10, {{4, 1}, {27, 1}}));
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{9, 4, 0, 0}}));
    // Keyed once: nothing more is pressed.
    EXPECT_EQ(Poll(0x10), (std::vector<Bytes>{kEnd}));
    EXPECT_FALSE(driver->SetCrosspoint(24, 1, 0));
    EXPECT_FALSE(driver->SetCrosspoint(1, 24, 0));
}

TEST_F(ThomsonMpkTest, SilentBusForgetsTheAddresses)
{
    Make();
    Ready();
    Poll(0x10);
    EXPECT_TRUE(driver->IsItemOnline());
    driver->OnTick(Driver::kWatchdogMs - 1);
    EXPECT_TRUE(driver->IsItemOnline());
    driver->OnTick(1);
    EXPECT_TRUE(driver->HasCommProblem());
    EXPECT_EQ(driver->GetBusAddress(1), Driver::kNoAddress);
    EXPECT_TRUE(Poll(0x10).empty());
    // Assigned again, the panel announces itself anew.
    AfterBreak(Assign(0x1234, 0x11));
    EXPECT_EQ(Poll(0x11), (std::vector<Bytes>{Driver::Answer(0x11, Bytes{0x05})}));
}

}  // namespace thomson_mpk_test

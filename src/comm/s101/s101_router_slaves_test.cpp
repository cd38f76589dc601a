// The bus slaves that act as routers: the MX2 crosspoint device and the MPK gateway.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/s101/s101_mpk.h"
#include "comm/s101/s101_mx2.h"
#include "comm/s101/s101_test_support.h"
#include "engine/queued_gpis.h"
#include "model/layer.h"
#include "model/signal.h"

namespace s101_router_slaves_test {

using s101_test::Bytes;
using s101_test::MessagesIn;

// The version is a parameter because the gateway driver writes longer registrations from 259 on.
Bytes Identification(uint8_t address, uint16_t type, uint16_t version)
{
    Bytes m = {address, 0x81, 0x00, 0xFF, 0xFF};
    s101::PutU16(m, type);
    s101::PutU16(m, version);
    for (char c : std::string("Box"))
        m.push_back(static_cast<uint8_t>(c));
    return m;
}

// Common base of the MX2 and MPK tests: a configuration whose layer 0 has 32 targets and 48
// sources, with helpers that put a driver on the bus and collect the commands it writes.
class RouterSlavesTest : public s101_test::S101Fixture
{
protected:
    void SetUp() override
    {
        s101_test::S101Fixture::SetUp();
        MakeMaster(0);
        AttachConfiguration();
        m_AnswerKnownPolls = true;
        Root().SetLayerCount(1);
        m_Layer = new CmLayer(Commissioner());
        m_Layer->SetTargetCount(32);
        m_Layer->SetSourceCount(48);
        m_Layer->ResizeSlots();
        Root().GetLayers().SetAt(0, m_Layer);
    }
    CmSignal* Target(int slot)
    {
        auto* signal = new CmSignal(Commissioner());
        signal->SetName("T" + std::to_string(slot));
        EXPECT_TRUE(signal->SetTargetLayer(m_Layer, slot));
        Root().GetSignals().Add(signal);
        return signal;
    }
    CmSignal* Source(int slot)
    {
        auto* signal = new CmSignal(Commissioner());
        signal->SetName("S" + std::to_string(slot));
        EXPECT_TRUE(signal->SetSourceIndex(m_Layer, slot));
        Root().GetSignals().Add(signal);
        return signal;
    }
    // Brings a driver to a settled state. The identification creates the slave, and the layer
    // setting is written before the hold-off has run so that the driver binds to it. What
    // Reinitialize makes it write is dropped. A layer of -1 leaves the driver unbound.
    template <class Driver>
    Driver& Make(uint8_t address, uint16_t type, uint16_t version, int32_t layer)
    {
        Deliver(Identification(address, type, version));
        Deliver({address, 0x80, 1, 2, 3, 4, 5, address, 0x39, 0x30});
        auto* driver = dynamic_cast<Driver*>(m_Master->GetSlave(address));
        EXPECT_NE(driver, nullptr);
        if (driver)
        {
            driver->SetSettingInt("Layer-00", layer);
            Run(300, nullptr);  // the hold-off: bound to the configuration afterwards
            driver->Reinitialize();
            Run(200, nullptr);  // past an MX2's state request
            TakeWritten();
        }
        return *driver;
    }
    /// The device-type commands (a 10 .. a 7F) written in `ms` of ticks.
    std::vector<Bytes> Commands(uint32_t ms, uint32_t step = 10)
    {
        // Output of earlier ticks is dropped first, so an empty result means silence during the
        // given time.
        TakeWritten();
        Run(ms, nullptr, {}, step);
        std::vector<Bytes> commands;
        for (Bytes& m : MessagesIn(TakeWritten()))
            if (m.size() > 1 && m[1] >= 0x10 && m[1] < 0x80)
                commands.push_back(std::move(m));
        return commands;
    }

    CmLayer* m_Layer = nullptr;
};

// --- MX2 ---------------------------------------------------------------------------------------

TEST_F(RouterSlavesTest, Mx2SwitchesBreakBeforeMake)
{
    // For sources 1 to 8, source n is bit n - 1 of the target's register: 0x10 is source 5, 0x40
    // source 7. As target 3 still carries 5, the driver clears the register, waits for the report
    // of 0 and then for the switch delay before it sets the new bit. The request lasts until the
    // device reports the new source.
    auto& mx2 = Make<CSerial_S101_Slave_MX2>(5, CSerial_S101_Slave_MX2::kDeviceType, 1, 0);
    ASSERT_EQ(mx2.GetBoundLayer(), m_Layer);
    // Target 3 carries source 5 (bit 4 of register 3).
    Deliver({5, 0x91, 0x00, 0x03, 0x10});
    EXPECT_EQ(mx2.GetCurrentSource(3), 5);
    CmSignal* target = Target(3);
    CmSignal* source = Source(7);
    ASSERT_TRUE(mx2.GetRouterInterface()->Connect(target, source));
    EXPECT_EQ(Commands(30), (std::vector<Bytes>{{5, 0x11, 0xCC, 0x03, 0x00}})) << "off first";
    EXPECT_TRUE(Commands(300).empty()) << "held until the device reports";
    Deliver({5, 0x91, 0x00, 0x03, 0x00});
    EXPECT_EQ(mx2.GetCurrentSource(3), 0);
    EXPECT_TRUE(Commands(150).empty()) << "the switch delay runs";
    EXPECT_EQ(Commands(400), (std::vector<Bytes>{{5, 0x11, 0xCC, 0x03, 0x40}})) << "then bit 6 for source 7";
    Deliver({5, 0x91, 0x00, 0x03, 0x40});
    Run(20, nullptr);
    EXPECT_EQ(mx2.GetCurrentSource(3), 7);
    EXPECT_EQ(mx2.GetRequestedSource(3), -1) << "done";
}

TEST_F(RouterSlavesTest, Mx2TakesASourceAwayFromAnotherTargetOfItsGroup)
{
    auto& mx2 = Make<CSerial_S101_Slave_MX2>(5, CSerial_S101_Slave_MX2::kDeviceType, 1, 0);
    Deliver({5, 0x91, 0x00, 0x01, 0x02});  // target 1 carries source 2
    // Source 2 feeds one target of a group at a time, so target 1 has to let go. Its request of 0
    // means switch off, unlike -1, which means no request.
    mx2.ShowCrosspoint(4, 2);
    EXPECT_EQ(mx2.GetRequestedSource(1), 0);
    EXPECT_EQ(Commands(30), (std::vector<Bytes>{{5, 0x11, 0xCC, 0x01, 0x00}}));
    // Target 25 asks for the same source, yet target 4 keeps its request.
    mx2.ShowCrosspoint(25, 2);
    EXPECT_EQ(mx2.GetRequestedSource(4), 2) << "the second group is apart";
    mx2.ShowCrosspoint(26, 1);
    mx2.ShowCrosspoint(3, 25);
    EXPECT_EQ(mx2.GetRequestedSource(3), -1) << "out of range";
}

TEST_F(RouterSlavesTest, Mx2StateReportsBecomeInboundConnectsOnlyWithALayer)
{
    // Without a layer Connect refuses, but the reports below still update the driver's own record
    // of the crosspoints.
    auto& unbound = Make<CSerial_S101_Slave_MX2>(6, CSerial_S101_Slave_MX2::kDeviceType, 1, -1);
    EXPECT_EQ(unbound.GetBoundLayer(), nullptr);
    EXPECT_FALSE(unbound.GetRouterInterface()->Connect(Target(0), Source(1)));
    Bytes state = {6, 0x93, 0x00};
    state.resize(3 + 256 + 10, 0);  // longer than the image: the rest is ignored
    // The image follows three header bytes, with 26 registers for each eight sources. Register 26
    // + 5 is thus target 5 in the second eight, and its bit 0 is source 8 + 1 = 9.
    state[3 + 2] = 0x01;       // target 2: source 1
    state[3 + 26 + 5] = 0x01;  // target 5: source 9
    state[3 + 7] = 0x03;       // target 7: two sources, switched off
    Deliver(state);
    EXPECT_TRUE(unbound.HasStateReceived());
    EXPECT_EQ(unbound.GetCurrentSource(2), 1);
    EXPECT_EQ(unbound.GetCurrentSource(5), 9);
    EXPECT_EQ(unbound.GetCurrentSource(7), 0);
    EXPECT_EQ(unbound.GetRequestedSource(7), 0);
    Deliver({6, 0x91, 0x00, 0x04});  // a pair without its value: only whole pairs count
    EXPECT_EQ(unbound.GetCurrentSource(4), 0);
}

// --- MPK ---------------------------------------------------------------------------------------

class MpkTest : public RouterSlavesTest
{
protected:
    /// The gateway's report with its checksum byte appended.
    static Bytes Report(Bytes body)
    {
        // The sum skips the address and the command byte, and the checksum brings it to 0 modulo
        // 256. For 9 B0 FF 03 02 the sum is 0x104, kept as 0x04, and 0xFC is appended.
        uint8_t sum = 0;
        for (size_t i = 2; i < body.size(); ++i)
            sum = static_cast<uint8_t>(sum + body[i]);
        body.push_back(static_cast<uint8_t>(0x100 - sum));
        return body;
    }
    // Each FF 04 report gives a slot its poll number, which is the third byte of that unit's later
    // frames in both directions.
    CSerial_S101_Slave_MPK& MakeGateway(uint16_t version, int32_t layer = 0)
    {
        auto& mpk = Make<CSerial_S101_Slave_MPK>(9, CSerial_S101_Slave_MPK::kDeviceType, version, layer);
        // Slot 0 (RED, 1579008) takes poll number 0x21, slot 3 (panel 1, 113) 0x31, slot 4 (panel 2) 0x32.
        Deliver(Report({9, 0xB0, 0xFF, 0x04, 0x00, 0x21, 0x00}));
        Deliver(Report({9, 0xB0, 0xFF, 0x04, 0x00, 0x31, 0x03}));
        Deliver(Report({9, 0xB0, 0xFF, 0x04, 0x00, 0x32, 0x04}));
        return mpk;
    }
};

TEST_F(MpkTest, RegistrationsCarryTheKindFromVersion259)
{
    for (const uint16_t version : {258, 259})
    {
        SCOPED_TRACE(version);
        auto& mpk = MakeGateway(version);
        EXPECT_EQ(mpk.GetDevice(3).identifier, 113u);
        EXPECT_TRUE(mpk.GetTally(0).active);
        EXPECT_TRUE(mpk.GetPanel(0).active);
        // All seven slots register again, though only three of them have been given a poll number.
        mpk.Reinitialize();
        std::vector<Bytes> registrations;
        for (Bytes& m : Commands(200))
            if (m[0] == 9 && m[1] == 0x10)
                registrations.push_back(m);
        ASSERT_EQ(registrations.size(), 7u) << "three tally units and four panels";
        // Identifier 1579008 is 0x181800, sent high byte first as 00 18 18 00. The extra last byte
        // is 0 for a tally unit and 1 for a panel.
        EXPECT_EQ(registrations[0], version >= 259 ? Bytes({9, 0x10, 0, 0x00, 0x18, 0x18, 0x00, 0})
                                                   : Bytes({9, 0x10, 0, 0x00, 0x18, 0x18, 0x00}));
        EXPECT_EQ(registrations[6], version >= 259 ? Bytes({9, 0x10, 6, 0x00, 0x00, 0x00, 116, 1})
                                                   : Bytes({9, 0x10, 6, 0x00, 0x00, 0x00, 116}));
        // The next version needs a new master, since this one already has a slave at address 9.
        m_Master.reset();
        MakeMaster(0);
        AttachConfiguration();
    }
}

TEST_F(MpkTest, TallyInputsBecomeGpiChanges)
{
    MakeGateway(258);
    MakeGpi(0, 217, "Red 217");
    Deliver(Report({9, 0xB0, 0x21, 0x00, 0x44, 0x02, 0x01, 0x01}));
    RunQueues();
    EXPECT_EQ(Document().LookupGpiState(0, 217)->IsSet(), 1) << "RED base 201 + 8 x 2 + bit 0";
    Deliver(Report({9, 0xB0, 0x21, 0x00, 0x44, 0x0F, 0x05, 0x00}));  // count past byte 16: cut
    // The bytes from 0x21 on add up to 0x68, so the matching checksum would be 0x98. If it were
    // used, this report would clear GPI 217.
    Deliver({9, 0xB0, 0x21, 0x00, 0x44, 0x02, 0x01, 0x00, 0x00});    // bad checksum: not used
    RunQueues();
    EXPECT_EQ(Document().LookupGpiState(0, 217)->IsSet(), 1);
}

TEST_F(MpkTest, APanelSelectionIsReportedOnceUntilTheEngineShowsAnother)
{
    // Buttons count from 24 and each panel has six targets: button 26 is target 2 on panel 1 and 6
    // + 2 = 8 on panel 2. The wire number here is 8 above the source: 0x28 is 40, source 32.
    auto& mpk = MakeGateway(259);
    const Bytes selection = Report({9, 0xB0, 0x31, 0x00, 0x22, 0x02, 26, 0x00, 0x28});
    Deliver(selection);
    EXPECT_EQ(mpk.GetCachedSource(2), 32) << "button 26 of panel 1 is target 2; 0x28 is source 32";
    Deliver(Report({9, 0xB0, 0x32, 0x00, 0x22, 0x02, 26, 0x00, 0x28}));
    EXPECT_EQ(mpk.GetCachedSource(8), 32) << "panel 2: target 8";
    // The engine's choice empties the cache instead of storing 30, so the same selection counts as
    // new afterwards.
    mpk.ShowCrosspoint(2, 30);
    EXPECT_EQ(mpk.GetCachedSource(2), -1);
    EXPECT_EQ(mpk.GetQueuedFrameCount(), 1u);
    Deliver(selection);
    EXPECT_EQ(mpk.GetCachedSource(2), 32) << "reported again";
}

TEST_F(MpkTest, FramesWaitForTheConfirmationOrItsTimeOut)
{
    auto& mpk = MakeGateway(259);
    // Both calls queue a frame, but one at a time may await its confirmation. After 730 ms the
    // second is still held; by 830 ms the 800 ms wait has run out.
    mpk.ShowCrosspoint(0, 30);
    mpk.ShowCrosspoint(1, 3);
    std::vector<Bytes> sent = Commands(30);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Bytes{9, 0x20, 0x31, 0x11, 0x02, 24, 0x01, 38, 0x01})) << "source 30 goes out as 38";
    EXPECT_TRUE(Commands(700).empty());
    EXPECT_EQ(Commands(100).size(), 1u) << "800 ms without a confirmation";
    Deliver(Report({9, 0xB0, 0xFF, 0x03, 0x02}));
    EXPECT_EQ(mpk.GetConfirmationWait(), 0u);
    mpk.ShowCrosspoint(2, 4);
    EXPECT_EQ(Commands(30).size(), 1u) << "confirmed: the next one leaves at once";
}

TEST_F(MpkTest, OlderGatewaysGetButtonPolls)
{
    MakeGateway(258);
    bool polled = false;
    // A poll names one button from 24 to 29 and has 0x01 where a crosspoint frame has 0x02.
    for (const Bytes& m : Commands(2500))
        polled |= m.size() == 7 && m[1] == 0x20 && m[3] == 0x11 && m[4] == 0x01 && m[5] >= 24 && m[5] < 30;
    EXPECT_TRUE(polled);
}

TEST_F(MpkTest, LampsFollowTheirGpos)
{
    auto& mpk = MakeGateway(259);
    // GPO 210 is 9 past the base 201, so byte 1, bit 1, value 0x02. Byte 0 goes out as 0x01 | 0x80
    // = 0x81.
    for (const uint32_t gpo : {201u, 210u})  // byte 0 bit 0; byte 1 bit 1 (208 is bit 7, always on)
    {
        m_Clock.Advance(1);
        ASSERT_TRUE(QueueGpiChange(nullptr, 1, gpo, 1, "test", 0));
    }
    RunQueues();
    std::vector<Bytes> lamps;
    // Each round ends with a confirmation, without which the next frame would be held. Four rounds
    // for two bytes also show that no third lamp frame follows.
    for (int i = 0; i < 4; ++i)
    {
        for (Bytes& m : Commands(30))
            if (m[1] == 0x20 && m[3] == 0x42)
                lamps.push_back(m);
        Deliver(Report({9, 0xB0, 0xFF, 0x03, 0x02}));
    }
    ASSERT_EQ(lamps.size(), 2u) << "both changed bytes, one a tick";
    EXPECT_EQ(lamps[0], (Bytes{9, 0x20, 0x21, 0x42, 0x00, 0x81}));
    EXPECT_EQ(lamps[1], (Bytes{9, 0x20, 0x21, 0x42, 0x01, 0x02}));
    (void)mpk;
}

}  // namespace s101_router_slaves_test

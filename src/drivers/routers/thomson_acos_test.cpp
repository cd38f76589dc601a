// Thomson ACOS: frames and bus addressing byte for byte, the keep-alive and synchronisation,
// bus reports, label comparison and label reports, red tallies into GPIs, refused takes, on a
// recording transport and a fake clock.
#include "drivers/routers/thomson_acos.h"

#include <gtest/gtest.h>

#include "comm/protocol_table.h"
#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"
#include "model/signal.h"
#include "timing/gpi.h"
#include "timing/gpi_test_support.h"

namespace thomson_acos_test {

using ACOS = router_driver_test::Recording<CSerial_XSwitch_Thomson_ACOS>;
using Driver = CSerial_XSwitch_Thomson_ACOS;
using Bytes = std::vector<uint8_t>;
using router_driver_test::SReport;

const Bytes kAck{0x06};
const Bytes kNak{0x15};
Bytes Frame(const Bytes& payload) { return Driver::Frame(payload); }

TEST(AcosRegistration, RowMakesTheDriver)
{
    const SSerialProtocolInfo* row = FindProtocol("X-Switch-Thomson-DD35");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->GetDevices(), (std::vector<std::pair<std::string, std::string>>{
                                     {"Thomson", "DD-35 - X-Switch using ACOS"},
                                     {"Thomson", "DD-Xten - X-Switch using ACOS"},
                                     {"Thomson", "Kayak - X-Switch using ACOS"},
                                     {"Thomson", "Kayenne - X-Switch using ACOS"}}));
    std::unique_ptr<CSerial_AdminItem> item(CreateDriver(*row));
    ASSERT_NE(dynamic_cast<CSerial_XSwitch_Thomson_ACOS*>(item.get()), nullptr);
}

TEST(AcosWire, FramesAndBusAddresses)
{
    // Checksum: the payload's sum 0x1A, so E6.
    EXPECT_EQ(Frame({0x01, 0x01, 0x10, 0x05, 0x03}), (Bytes{0x02, 0x05, 0x01, 0x01, 0x10, 0x05, 0x03, 0xE6}));
    EXPECT_EQ(Frame({0x00, 0x00}), (Bytes{0x02, 0x02, 0x00, 0x00, 0x00}));
    struct
    {
        int target;
        std::optional<std::pair<int, int>> bus;
    } const cases[] = {
        {0, {{0, 0}}},        {23, {{1, 3}}},      {159, {{7, 19}}},          {160, {{16, 0}}},
        {165, {{16, 5}}},     {416, {{17, 0}}},    {Driver::kTargetLimit - 1, {{255, 255}}},
        {Driver::kTargetLimit, std::nullopt},      {-1, std::nullopt},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Driver::BusOf(c.target), c.bus) << c.target;
        if (c.bus)
        {
            EXPECT_EQ(Driver::TargetOf(c.bus->first, c.bus->second), c.target) << c.target;
        }
    }
}

class AcosTest : public router_driver_test::DriverFixture<ACOS>
{
protected:
    ACOS& Make(const router_driver_test::Settings& settings = {})
    {
        layer = MakeLayer("Aux", 8);
        for (int i = 0; i < 8; ++i)
        {
            targets.push_back(MakeTarget("Aux " + std::to_string(i + 1), layer));
            sources.push_back(MakeSource("Cam" + std::to_string(i + 1), layer));
        }
        AttachDriver("Kayak", {layer}, settings);
        driver->OnSerial_Attach();
        driver->OnDocumentAttached();
        return *driver;
    }
    /// The first keep-alive answered and the synchronisation sent: every payload written.
    std::vector<Bytes> Online()
    {
        driver->OnTick(Driver::kFirstPollMs);
        EXPECT_EQ(transport->Take(), (std::vector<Bytes>{Frame({0x00, 0x00})}));
        driver->Feed(kAck);
        return Drain();
    }
    /// Ticks of 1 ms until nothing more is written, each write answered.
    std::vector<Bytes> Drain()
    {
        std::vector<Bytes> payloads;
        for (int i = 0; i < 400; ++i)
        {
            driver->OnTick(1);
            const std::vector<Bytes> sent = transport->Take();
            if (sent.empty())
                break;
            for (const Bytes& frame : sent)
                payloads.emplace_back(frame.begin() + 2, frame.end() - 1);
            driver->Feed(kAck);
        }
        return payloads;
    }

    CmLayer* layer = nullptr;
    std::vector<CmSignal*> targets;
    std::vector<CmSignal*> sources;
};

TEST_F(AcosTest, SynchronisationAsksTheBusesInOrder)
{
    Make({{"Enable Labels", "False"}});
    const std::vector<Bytes> sent = Online();
    EXPECT_TRUE(driver->IsItemOnline());
    EXPECT_TRUE(driver->IsSynchronised());
    ASSERT_EQ(sent.size(), 4u + 96u + 2u);
    EXPECT_EQ(sent[0], (Bytes{0x02, 0x03, 0x00, 0xFF, 0x00, 0x01}));
    EXPECT_EQ(sent[3], (Bytes{0x02, 0x01, 0x00, 0xFF, 0x01}));
    EXPECT_EQ(sent[4], (Bytes{0x01, 0x03, 0x00, 0x00, 0x01}));
    EXPECT_EQ(sent[11], (Bytes{0x01, 0x03, 0x00, 0x07, 0x01}));
    EXPECT_EQ(sent[12], (Bytes{0x01, 0x03, 0x01, 0x00, 0x01}));
    EXPECT_EQ(sent[36], (Bytes{0x01, 0x03, 0x10, 0x00, 0x01}));
    EXPECT_EQ(sent[99], (Bytes{0x01, 0x03, 0x10, 0x3F, 0x01}));
    EXPECT_EQ(sent[100], (Bytes{0x03, 0x03, 0x00, 0x00, 0x01}));
    EXPECT_EQ(sent[101], (Bytes{0x03, 0x01, 0x00, 0x00}));
    // The switcher asks for it again.
    driver->Feed(Frame({0x00, 0x01}));
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{kAck}));
    EXPECT_EQ(Drain().size(), 102u);
}

TEST_F(AcosTest, KeepAliveUnansweredLosesTheLinkAndTheQueue)
{
    Make({{"Enable Labels", "False"}});
    driver->OnTick(Driver::kFirstPollMs);
    driver->Feed(kAck);
    transport->Take();
    driver->OnTick(1);  // the synchronisation: one written, 101 queued, none answered
    EXPECT_EQ(transport->Take().size(), 1u);
    EXPECT_EQ(driver->GetTransmitCount(), 101u);
    driver->OnTick(Driver::kAnsweredPollMs - 2);  // 5 s after the keep-alive's answer
    EXPECT_TRUE(transport->Take().empty()) << "waits for the answer";
    driver->OnTick(1);
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{Frame({0x00, 0x00})}));
    EXPECT_TRUE(driver->HasCommProblem());
    EXPECT_EQ(driver->GetTransmitCount(), 0u);
    EXPECT_FALSE(driver->IsSynchronised());
    // 2 s after a keep-alive without its ACK: lost again; with it, synchronised afresh.
    driver->OnTick(Driver::kPollMs);
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{Frame({0x00, 0x00})}));
    driver->Feed(kAck);
    EXPECT_TRUE(driver->IsItemOnline());
    EXPECT_EQ(Drain().size(), 102u);
}

TEST_F(AcosTest, ReportsTakesAndRefusals)
{
    Make({{"Enable Labels", "False"}});
    Online();
    // Bus 1 index 3 shows source byte 6: target 23 from source 5; bus 16 index 5 is target 165
    // (past the layer, still reported: the base ignores it); target 1024 and source 0 are not.
    driver->Feed(Frame({0x01, 0x02, 0x01, 0x03, 0x06}));
    driver->Feed(Frame({0x01, 0x02, 0x10, 0x05, 0x02}));
    driver->Feed(Frame({0x01, 0x02, 0x13, 0x60, 0x02}));  // 160 + 3 * 256 + 96 = 1024
    driver->Feed(Frame({0x01, 0x02, 0x00, 0x01, 0x00}));
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{23, 5, 0, 0}, {165, 1, 0, 0}}));
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>(4, kAck)));
    // A bad checksum is refused and not read.
    Bytes bad = Frame({0x01, 0x02, 0x00, 0x02, 0x03});
    bad.back() ^= 1;
    driver->Feed(bad);
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{kNak}));
    EXPECT_TRUE(driver->TakeReports().empty());
    // Takes: source + 1 on the wire; sources above 254 and targets past the buses refused.
    EXPECT_TRUE(driver->SetCrosspoint(165, 2, 0));
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{Frame({0x01, 0x01, 0x10, 0x05, 0x03})}));
    EXPECT_TRUE(driver->SetCrosspoint(0, 254, 0));
    EXPECT_FALSE(driver->SetCrosspoint(0, 255, 0));
    EXPECT_FALSE(driver->SetCrosspoint(Driver::kTargetLimit, 1, 0));
    EXPECT_FALSE(driver->SetCrosspoint(-1, 1, 0));
}

TEST_F(AcosTest, LabelsAreComparedWithSentAndReportedLabels)
{
    Make({{"Label", "#0"}});  // the names, 8 characters
    EXPECT_EQ(driver->GetLabelChars(), 8u);
    Online();
    // The switcher already shows "Cam2" for source 2; a report in 4-character form is ignored.
    driver->Feed(Frame({0x02, 0x02, 0x01, 0x01, 0x02, 'C', 'a', 'm', '2', 0x00, 0x00, 0x00, 0x00}));
    driver->Feed(Frame({0x02, 0x02, 0x00, 0x01, 0x03, 'C', 'a', 'm', '3'}));
    transport->Take();
    driver->OnTick(Driver::kSyncLabelMs);
    std::vector<Bytes> sent = Drain();
    ASSERT_EQ(sent.size(), 1u);
    Bytes expected{0x02, 0x04, 0x00, 0x07};
    for (int j : {1, 3, 4, 5, 6, 7, 8})
    {
        expected.push_back(static_cast<uint8_t>(j));
        const std::string text = "Cam" + std::to_string(j) + "    ";
        expected.insert(expected.end(), text.begin(), text.end());
    }
    EXPECT_EQ(sent[0], expected);
    // Nothing changed: nothing sent; a rename of one source sends that one only.
    driver->OnTick(Driver::kLabelMs);
    EXPECT_TRUE(Drain().empty());
    sources[4]->SetName("Replay");
    driver->OnTargetChanged(targets[0]);
    driver->OnTick(Driver::kChangedLabelMs);
    sent = Drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Bytes{0x02, 0x04, 0x00, 0x01, 0x05, 'R', 'e', 'p', 'l', 'a', 'y', ' ', ' '}));
}

TEST_F(AcosTest, FourCharacterLabelsGoThirtyTwoAMessage)
{
    layer = MakeLayer("Aux", 40);
    for (int i = 0; i < 40; ++i)
        sources.push_back(MakeSource("Source " + std::to_string(i + 1), layer));
    AttachDriver("Kayak", {layer}, {});
    driver->OnSerial_Attach();
    driver->OnDocumentAttached();
    EXPECT_EQ(driver->GetLabelChars(), 4u);  // label 3 by default
    for (int i = 0; i < 40; ++i)
        sources[static_cast<size_t>(i)]->SetLabel(3, "L" + std::to_string(i + 1));
    Online();
    driver->OnTick(Driver::kSyncLabelMs);
    const std::vector<Bytes> sent = Drain();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0][3], 32);
    EXPECT_EQ(sent[0].size(), 4u + 32u * 5u);
    EXPECT_EQ(sent[1][3], 8);
    EXPECT_EQ(Bytes(sent[1].begin() + 4, sent[1].begin() + 9), (Bytes{33, 'L', '3', '3', ' '}));
}

// Tallies need the GPI code: the GPI fixture's document, with the driver attached to it.
class AcosTallyTest : public gpi_test::CGpiFixture
{
};

TEST_F(AcosTallyTest, RedTalliesBecomeGpiInputs)
{
    ACOS driver(&Root());
    driver.SetDisplayName("Kayak");
    driver.GetSettings().SetAttribute("Map R1 Signal", "#100");
    CSerial_AdminAccess::Configuration(driver) = &Document();
    driver.OnSerial_Attach();
    struct
    {
        Bytes tallies;
        std::vector<std::pair<uint32_t, bool>> levels;
    } const steps[] = {
        {{0x01}, {{100, true}, {102, false}}},
        {{0x05}, {{100, true}, {102, true}}},
        {{0x04, 0x80}, {{100, false}, {102, true}, {115, true}}},
    };
    for (const auto& step : steps)
    {
        m_Clock.Advance(1);
        Bytes payload{0x03, 0x02, 0x00, 0x00, 0x00};
        payload.insert(payload.end(), step.tallies.begin(), step.tallies.end());
        for (const uint8_t byte : Driver::Frame(payload))
            driver.ReceiveByte(byte);
        Run();
        for (const auto& [number, on] : step.levels)
            EXPECT_EQ(Level(CGpi::kInput, number), on) << number;
    }
    // A tally message whose three bytes are not all zero is not read.
    m_Clock.Advance(1);
    for (const uint8_t byte : Driver::Frame(Bytes{0x03, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00}))
        driver.ReceiveByte(byte);
    Run();
    EXPECT_TRUE(Level(CGpi::kInput, 102));
}

}  // namespace thomson_acos_test

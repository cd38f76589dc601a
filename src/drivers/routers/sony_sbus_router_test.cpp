// Sony S-Bus router: the roles of the 8 levels, switching results both ways, crosspoint pages,
// declined takes, labels to the units and tallies, on a recording transport and a fake clock.
#include "drivers/routers/sony_sbus_router.h"

#include <gtest/gtest.h>

#include "comm/protocol_table.h"
#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"
#include "model/signal.h"
#include "timing/gpi_test_support.h"

namespace sony_sbus_router_test {

using Router = router_driver_test::Recording<CSerial_XSwitch_Sony_sBus_Router>;
using Bytes = std::vector<uint8_t>;
using router_driver_test::SReport;
using EType = CSerial_XSwitch_Sony_sBus::EType;

const Bytes kAck{0x00, 0x06, 0x00, 0x00, 0x24, 0x09, 0x00, 0x00};

Bytes Frame(EType type, const Bytes& payload = {}) { return CSerial_XSwitch_Sony_sBus::EncodeFrame(type, payload); }
/// A master's S-Bus message of the code to address 1: address, 0x80 | code, sender 9, data.
Bytes Master(uint8_t code, const Bytes& data)
{
    Bytes payload{0x01, static_cast<uint8_t>(0x80 | code), 0x09};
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
/// The S-Bus message of a frame written by the driver.
Bytes MessageOf(const Bytes& frame) { return Bytes(frame.begin() + 8, frame.end()); }

TEST(SonySbusRouterRegistration, RowMakesTheDriverWithEightLevels)
{
    const SSerialProtocolInfo* row = FindProtocol("Sony-S-Bus-Router");
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->defaultSettings, "38400,E,8,1");
    EXPECT_EQ(row->flags, 0x84000000u);
    EXPECT_EQ(row->maxCount, 8);
    EXPECT_EQ(row->GetDevices(),
              (std::vector<std::pair<std::string, std::string>>{{"Sony", "S-Bus Protocol via ROT16 (Routers)"}}));
    std::unique_ptr<CSerial_AdminItem> item(CreateDriver(*row));
    auto* router = dynamic_cast<CSerial_XSwitch_Sony_sBus_Router*>(item.get());
    ASSERT_NE(router, nullptr);
    EXPECT_EQ(router->GetLayerCount(), 8);
    EXPECT_NE(router->GetLayerTable(7), nullptr);
    EXPECT_EQ(router->GetLayerTable(8), nullptr);
    EXPECT_EQ(router->GetLayerTable(-1), nullptr);
}

class SonySbusRouterTest : public router_driver_test::DriverFixture<Router>
{
protected:
    /// Levels 0 and 1 bound to layers A and B (8 targets and sources placed, 16 slots); level 0 local when
    /// asked.
    Router& Make(bool level0Local, router_driver_test::Settings settings = {})
    {
        for (const char* name : {"A", "B"})
        {
            CmLayer* layer = MakeLayer(name, 16);
            layers.push_back(layer);
            for (int i = 0; i < 8; ++i)
            {
                targets[name].push_back(MakeTarget(std::string(name) + "T" + std::to_string(i), layer));
                sources[name].push_back(MakeSource(std::string(name) + "S" + std::to_string(i), layer));
            }
        }
        settings["Layer-00/Local"] = level0Local ? "true" : "false";
        AttachDriver("Router", layers, settings).LoadDriverSettings();
        driver->Feed(Frame(EType::PrimaryStop));
        EXPECT_EQ(transport->Take(), (std::vector<Bytes>{kAck}));
        return *driver;
    }
    /// The frames written for one "Queue Empty" (the acknowledgement last, dropped).
    std::vector<Bytes> Drain()
    {
        driver->Feed(Frame(EType::QueueEmpty));
        std::vector<Bytes> writes = transport->Take();
        EXPECT_FALSE(writes.empty());
        if (!writes.empty())
            writes.pop_back();
        return writes;
    }
    std::vector<CmLayer*> layers;
    std::map<std::string, std::vector<CmSignal*>> targets;
    std::map<std::string, std::vector<CmSignal*>> sources;
};

TEST_F(SonySbusRouterTest, CrosspointMessagesReportOnTheLevelsOfTheirRole)
{
    struct SCase
    {
        const char* what;
        bool level0Local;
        Bytes frame;
        std::vector<SReport> reports;
    };
    // 01 89 09 | 01 05 00 03: level mask 1, destination 5, source 3 (wire, 1-based).
    const Bytes result{0x00, 0x0D, 0x00, 0x07, 0x00, 0x09, 0x00, 0x00, 0x01, 0x89, 0x09, 0x01, 0x05, 0x00, 0x03};
    const SCase cases[] = {
        {"a switching result on a remote level", false, result, {{4, 2, 0, 0}}},
        {"a switching result on a local level is another router's", true, result, {}},
        {"a crosspoint request on a local level", true, Master(1, {0x01, 0x05, 0x00, 0x03}), {{4, 2, 0, 0}}},
        {"a crosspoint request on a remote level is not ours", false, Master(1, {0x01, 0x05, 0x00, 0x03}), {}},
        {"mask 3 with level 0 local: the result reports on level 1 only", true,
         Master(9, {0x03, 0x02, 0x00, 0x04}), {{1, 3, 1, 0}}},
        {"12-bit numbers; a wire source of 0 is none", false,
         Master(9, {0x02, 0x0A, 0x12, 0x34, 0x02, 0x02, 0x00, 0x00}), {{265, 563, 1, 0}}},
        {"a slave's message is not acted on", false, Frame(EType::Message, {0x01, 0x09, 0x09, 0x01, 0x05, 0x00, 0x03}),
         {}},
    };
    for (const SCase& c : cases)
    {
        layers.clear();
        targets.clear();
        sources.clear();
        Make(c.level0Local);
        driver->Feed(c.frame);
        EXPECT_EQ(transport->Take(), (std::vector<Bytes>{kAck})) << c.what;
        EXPECT_EQ(driver->TakeReports(), c.reports) << c.what;
    }
}

TEST_F(SonySbusRouterTest, ShortLengthResyncsAndTakesAreDeclined)
{
    Make(false);
    // A length field of 3: the header is dropped, the following frame read whole.
    Bytes bytes{0x00, 0x03, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00};
    const Bytes result = Master(9, {0x01, 0x05, 0x00, 0x03});
    bytes.insert(bytes.end(), result.begin(), result.end());
    driver->Feed(bytes);
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{4, 2, 0, 0}}));
    for (const auto& [target, source, layer] : std::vector<std::tuple<int, int, int>>{{0, 0, 0}, {4, 2, 1}, {7, 7, 7}})
        EXPECT_FALSE(driver->SetCrosspoint(target, source, layer));
    transport->Take();
    EXPECT_TRUE(Drain().empty()) << "nothing queued by a declined take";
    // The link is never reported lost.
    for (int i = 0; i < 10; ++i)
        driver->OnTick(2000);
    EXPECT_FALSE(driver->HasCommProblem());
}

TEST_F(SonySbusRouterTest, PageOfBankZeroReportsOnItsRemoteLevel)
{
    Make(true);
    // Page 1 (0x2400) entry 3 = source 6; page 0 (0x2000) belongs to local level 0.
    driver->Feed(ImageWrite(0x2406, {0x00, 0x06}));
    driver->Feed(ImageWrite(0x2006, {0x00, 0x06}));
    driver->Feed(ImageWrite(0x2406, {0x00, 0x06}));  // unchanged
    driver->Feed(ImageWrite(0x2408, {0x10, 0x01}));  // source 4096: beyond the reported range
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{3, 5, 1, 0}}));
    // A write across pages 1 and 2 looks at both; level 2 is unbound, its report goes nowhere.
    driver->Feed(ImageWrite(0x27FE, {0x00, 0x02, 0x00, 0x03}));
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{511, 1, 1, 0}, {0, 2, 2, 0}}));
}

TEST_F(SonySbusRouterTest, LocalTargetChangeIsAnnouncedAsSwitchingResult)
{
    Make(true);
    router_driver_test::SetModelSource(targets["A"][4], sources["A"][2]);
    router_driver_test::SetModelSource(targets["B"][4], sources["B"][2]);
    driver->OnTargetChanged(targets["A"][4]);
    driver->OnTargetChanged(targets["B"][4]);  // level 1 is remote: nothing
    transport->Take();
    const std::vector<Bytes> sent = Drain();
    ASSERT_EQ(sent.size(), 1u);
    // peer 1, 09, own station 9, mask 1, target 5, 00, source 3
    EXPECT_EQ(sent[0], (Bytes{0x00, 0x0D, 0x00, 0x07, 0x00, 0x09, 0x00, 0x00, 0x01, 0x09, 0x09, 0x01, 0x05, 0x00, 0x03}));
    EXPECT_TRUE(Drain().empty());
    // A target without source announces source 0.
    driver->OnTargetChanged(targets["A"][6]);
    transport->Take();
    const std::vector<Bytes> none = Drain();
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(MessageOf(none[0]), (Bytes{0x01, 0x09, 0x09, 0x01, 0x07, 0x00, 0x00}));
}

TEST_F(SonySbusRouterTest, LabelsToUnitTwoOnlyAndAgainAfterTheReset)
{
    Make(false, {{"Unit Mask", "#2"}});
    targets["A"][0]->SetName("Camera");
    driver->OnTargetChanged(targets["A"][0]);
    driver->OnTick(10000);  // hold over, and the first source scan
    driver->OnTick(1);      // the change queue, made now, refreshes every label of layer 0
    transport->Take();
    std::vector<Bytes> labels;
    for (int i = 0; i < 40; ++i)
        for (const Bytes& frame : Drain())
            labels.push_back(MessageOf(frame));
    ASSERT_EQ(labels.size(), 16u) << "eight targets, eight sources, each once";
    for (const Bytes& label : labels)
    {
        ASSERT_EQ(label.size(), 27u);
        EXPECT_EQ(label[0], 2);
        EXPECT_EQ(label[1], 0x8C);
    }
    EXPECT_EQ(std::string(labels[0].begin() + 11, labels[0].begin() + 17), "Camera") << "target 1 first";
    EXPECT_EQ(labels[0][8], 1);
    // The bus shows every source label now: a rescan after a rename of the origin queues it,
    // and the frame is dropped at send time when the bus already shows it.
    sources["A"][3]->SetName("AS3x");
    driver->Feed(Master(12, {0x1B, 0xFF, 0x04, 0x01, 0x01, 0x00, 0x00, 0x04, 'A', 'S', '3', 'x', 0x00}));
    driver->OnTick(200);
    transport->Take();
    EXPECT_TRUE(Drain().empty()) << "the bus already shows \"AS3x\"";
    // "?" (code 6 of 7 bytes, bytes 5-6 02 3F) forgets what the bus shows: a queued source label
    // goes again.
    sources["A"][3]->SetName("AS3");
    driver->Feed(Master(12, {0x1B, 0xFF, 0x04, 0x01, 0x01, 0x00, 0x00, 0x04, 'A', 'S', '3', 0x00}));
    driver->Feed(Master(6, {0x00, 0x00, 0x02, 0x3F}));
    transport->Take();
    driver->OnTick(200);
    transport->Take();
    const std::vector<Bytes> again = Drain();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(MessageOf(again[0])[10], 4);
}

TEST_F(SonySbusRouterTest, FedSourceCarriesItsOriginsLabel)
{
    // A tie-line fed on B, a source on A: its layer-0 label is that of what feeds it.
    Make(false, {{"Unit Mask", "#1"}});
    CmSignal* tie = MakeTieLine("Tie", layers[1], layers[0]);
    sources["B"][5]->SetName("Studio 5");
    router_driver_test::SetModelSource(tie, sources["B"][5]);
    driver->OnTick(10000);
    transport->Take();
    for (int i = 0; i < 20; ++i)
        Drain();
    sources["B"][5]->SetName("Studio 6");
    driver->OnTargetChanged(sources["B"][5]);
    transport->Take();
    const std::vector<Bytes> sent = Drain();
    ASSERT_EQ(sent.size(), 1u);
    const Bytes label = MessageOf(sent[0]);
    EXPECT_EQ(label[8], 0) << "a source label";
    EXPECT_EQ(label[10], 9) << "the tie-line is source 9 of layer A";
    EXPECT_EQ(std::string(label.begin() + 11, label.begin() + 19), "Studio 6");
}

TEST_F(SonySbusRouterTest, ChangeQueueRefreshesFedSourcesInOnePass)
{
    Make(false, {{"Unit Mask", "#1"}});
    CmSignal* tie = MakeTieLine("Tie", layers[1], layers[0]);
    router_driver_test::SetModelSource(tie, sources["B"][5]);
    driver->OnTick(10000);  // the keep-alive; the first source scan
    driver->OnTick(1);      // the change queue, made now: every label of layer 0
    transport->Take();
    for (int i = 0; i < 40; ++i)
        Drain();
    // Renames reach the tick through the change queue, before the next scan: the feeder's new
    // name goes out as the tie-line's source label; a source fed by nothing waits for the scan.
    sources["B"][5]->SetName("Studio 7");
    sources["A"][2]->SetName("Camera 3");
    driver->OnTick(1);
    transport->Take();
    std::map<int, std::string> labels;  // number -> text
    for (int i = 0; i < 5; ++i)
        for (const Bytes& frame : Drain())
        {
            const Bytes label = MessageOf(frame);
            EXPECT_EQ(label[8], 0) << "source labels only";
            labels[label[10]] = std::string(label.begin() + 11, std::find(label.begin() + 11, label.begin() + 19, 0));
        }
    EXPECT_EQ(labels, (std::map<int, std::string>{{9, "Studio 7"}}));
    driver->OnTick(200);
    transport->Take();
    const std::vector<Bytes> scanned = Drain();
    ASSERT_EQ(scanned.size(), 1u);
    EXPECT_EQ(MessageOf(scanned[0])[10], 3);
    EXPECT_TRUE(Drain().empty());
}

// Tallies need the GPI code: the GPI fixture's document, with the driver attached to it.
class SonySbusRouterTallyTest : public gpi_test::CGpiFixture
{
};

TEST_F(SonySbusRouterTallyTest, GreenTallyFiveOfGroupOneSetsGpi105)
{
    Router driver(&Root());
    driver.SetDisplayName("Router");
    driver.GetSettings().SetAttribute("Map G2 Signal", "#100");
    driver.LoadDriverSettings();
    CSerial_AdminAccess::Configuration(driver) = &Document();
    m_Clock.Advance(1);
    // Area 1 (0x17E0): map 02 00 .. 00: tally byte 1 present = 0x04, tally 5 green.
    Bytes area(16, 0);
    area[0] = 0x02;
    area.push_back(0x04);
    driver.Feed(ImageWrite(0x17E0, area));
    Run();
    EXPECT_TRUE(Level(CGpi::kInput, 105));
    EXPECT_FALSE(Level(CGpi::kInput, 104));
}

}  // namespace sony_sbus_router_test

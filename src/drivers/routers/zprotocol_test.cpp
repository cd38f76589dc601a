/*
 * Runs the router driver in both of its roles against a model of five small layers, feeding it
 * wire lines and ticks and comparing what it sends and reports. Each test attaches through Make,
 * which also sends an identification line, so tests take that line before checking anything else.
 * Sent and TakeReports hand over what has gathered since their last call, so each expectation
 * covers just the step before it and the order of statements matters. Reports hold zero-based
 * positions as target, source, layer, while the lines hold the same numbers plus one.
 */
#include "drivers/routers/zprotocol.h"

#include <gtest/gtest.h>

#include "comm/protocol_table.h"
#include "core/precise_clock.h"
#include "drivers/routers/router_driver_test_support.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/signal.h"
#include "model/signal_state.h"

namespace zprotocol_test {

using Z = router_driver_test::Recording<CSerial_XSwitch_ZProtocol>;
using SReport = router_driver_test::SReport;
using Texts = std::vector<std::string>;

using router_driver_test::SetModelSource;

class ZRouterTest : public router_driver_test::DriverFixture<Z>
{
protected:
    ZRouterTest()
    {
        // The size 6 and the three signals differ on purpose of the checks: ZCC answers 006 006
        // from the layer size, while ZCS and ZCD list just the numbers 001 to 003.
        for (int l = 0; l < 5; ++l)
        {
            const std::string name = "L" + std::to_string(l);
            CmLayer* layer = MakeLayer(name, 6);
            layers.push_back(layer);
            for (int i = 0; i < 3; ++i)
            {
                // These names double as labels where none is set: the third source of layer 0 is
                // answered as "L0S2" padded with blanks.
                targets[layer].push_back(MakeTarget(name + "T" + std::to_string(i), layer));
                sources[layer].push_back(MakeSource(name + "S" + std::to_string(i), layer));
            }
        }
    }
    // The role is taken from the Local flag during OnDocumentAttached, so the settings have to be
    // attached before that call. All five layers are made Local, not just layer 0 which decides
    // the role, because the router tests expect switches on every level.
    Z& Make(bool routerRole, const router_driver_test::Settings& extra = {})
    {
        router_driver_test::Settings settings = extra;
        if (routerRole)
            for (int l = 0; l < 5; ++l)
                settings["Layer-0" + std::to_string(l) + "/Local"] = "true";
        AttachDriver("Z", layers, settings);
        driver->OnDocumentAttached();
        return *driver;
    }
    Texts Sent() { return transport->TakeLines(); }

    std::vector<CmLayer*> layers;
    std::map<CmLayer*, std::vector<CmSignal*>> targets;
    std::map<CmLayer*, std::vector<CmSignal*>> sources;
};

TEST_F(ZRouterTest, ControllerPollsSwitchesAndReportsChanges)
{
    Make(false);
    EXPECT_FALSE(driver->IsRouterRole());
    EXPECT_EQ(Sent(), (Texts{"ZZ"}));
    // 999 ms and then 1 ms meet kFirstPollMs exactly, which pins the first poll to 1000 ms and not
    // a tick earlier.
    driver->OnTick(999);
    EXPECT_EQ(Sent(), Texts{});
    driver->OnTick(1);
    EXPECT_EQ(Sent(), (Texts{"ZA"}));
    driver->Feed("ZX\r");
    EXPECT_EQ(Sent(), (Texts{"ZW9999"}));
    EXPECT_TRUE(driver->IsItemOnline());
    const std::pair<const char*, std::vector<SReport>> lines[] = {
        {"ZR0050021\r", {{4, 1, 0}}},
        {"ZR0050021\r", {}},
        {"ZR0050033\r", {{4, 2, 2}}},
        {"ZR9990011\r", {}},  // destination 999
        {"ZR0010016\r", {}},  // level 6
        {"ZR00ZR0010011\r", {{0, 0, 0}}},  // "Z" restarts the line
    };
    for (const auto& [line, reports] : lines)
    {
        driver->Feed(line);
        EXPECT_EQ(driver->TakeReports(), reports) << line;
    }
    // Source 2 is already known for destination 5 on level 1, and a repeated line was dropped in
    // the table above. The report expected after this take shows that a take makes the next status
    // count as new.
    EXPECT_TRUE(driver->SetCrosspoint(4, 1, 0));
    EXPECT_EQ(Sent(), (Texts{"ZS0050021"}));
    driver->Feed("ZR0050021\r");
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{4, 1, 0}})) << "a take's confirmation counts again";
    // Position 999 would become wire number 1000, which does not fit three digits; nothing may be
    // sent for it.
    EXPECT_FALSE(driver->SetCrosspoint(999, 1, 0));
    EXPECT_EQ(Sent(), Texts{});
    // No line arrives from here on, so 10000 + 1000 ms reach kCommTimeoutMs. The "ZA" sent in
    // between does not count as a sign of life.
    driver->OnTick(10000);
    EXPECT_EQ(Sent(), (Texts{"ZA"}));
    driver->OnTick(1000);
    EXPECT_TRUE(driver->HasCommProblem()) << "11 s without a line";
}

// The full status request goes out when the link opens with a document, as well as at the
// attachment: a configuration loaded before the link opened wrote its "ZZ" into a closed port.
TEST_F(ZRouterTest, ControllerAsksForTheFullStatusWhenTheLinkOpens)
{
    for (const bool routerRole : {false, true})
    {
        SCOPED_TRACE(routerRole ? "router role" : "controller");
        Make(routerRole);
        EXPECT_EQ(Sent(), (Texts{routerRole ? "ZX" : "ZZ"}));
        driver->OnConnected();
        driver->OnConnected();  // a reconnect
        EXPECT_EQ(Sent(), routerRole ? Texts{} : (Texts{"ZZ", "ZZ"})) << "the router role identifies at attachment";
    }

    // Without a document there is no status to ask for.
    CSerial_XSwitch_ZProtocol bare;
    // The transport is opened so that an empty result means the driver wrote nothing, not that the
    // port was closed.
    auto capture = std::make_shared<router_driver_test::CaptureTransport>();
    bare.AttachConnection(capture);
    capture->Open("");
    bare.OnConnected();
    EXPECT_EQ(capture->TakeLines(), Texts{});
}

TEST_F(ZRouterTest, RouterRoleReportsSwitchesOnItsLevels)
{
    Make(true);
    EXPECT_TRUE(driver->IsRouterRole());
    EXPECT_EQ(Sent(), (Texts{"ZX"}));
    EXPECT_FALSE(driver->SetCrosspoint(1, 1, 0)) << "a Local layer is not switched";
    // The answer "ZY" depends on the command letter, not on its numbers: destination 999 and level
    // 6 are acknowledged but report nothing. "Zs" at level 1 reaches levels 1 to 5, "ZS" just the
    // level named.
    const std::pair<const char*, std::vector<SReport>> lines[] = {
        {"Zs0050021\r", {{4, 1, 0}, {4, 1, 1}, {4, 1, 2}, {4, 1, 3}, {4, 1, 4}}},
        {"ZS0030013\r", {{2, 0, 2}}},
        {"ZS9990013\r", {}},
        {"ZS0030016\r", {}},
    };
    for (const auto& [line, reports] : lines)
    {
        driver->Feed(line);
        EXPECT_EQ(driver->TakeReports(), reports) << line;
        EXPECT_EQ(Sent(), (Texts{"ZY"})) << line;
    }
    driver->Feed("ZQ\r");
    EXPECT_EQ(Sent(), (Texts{"ZN"}));
}

TEST_F(ZRouterTest, RouterRoleAnswersFromTheModel)
{
    SetModelSource(targets[layers[0]][1], sources[layers[0]][2]);
    SetModelSource(targets[layers[2]][0], sources[layers[2]][1]);
    // The label is trimmed before it is cut, so the eight characters sent are "Camera O" and not
    // two blanks and "Camera".
    sources[layers[0]][0]->SetLabel(1, "  Camera One Wide  ");
    sources[layers[0]][1]->SetLabel(1, "C2");
    Make(true);
    Sent();
    struct SCase
    {
        const char* line;
        Texts sent;
    };
    // Targets without a source are left out of a status answer, which is why "ZW0011" brings the
    // acknowledgement alone.
    const SCase cases[] = {
        {"ZW9999\r", {"ZY", "ZR0020031", "ZR0010023"}},
        {"ZW0021\r", {"ZY", "ZR0020031"}},
        {"ZW0011\r", {"ZY"}},
        {"ZTS1\r", {"ZY", "ZTS1001Camera O", "ZTS1002C2      ", "ZTS1003L0S2    "}},
        {"ZTD3\r", {"ZY", "ZY", "ZTD3001L2T0    ", "ZTD3002L2T1    ", "ZTD3003L2T2    "}},
        {"ZZ\r", {"ZY", "ZX"}},
        {"ZCC\r", {"ZY", "ZCC0060061", "ZCC0060062", "ZCC0060063", "ZCC0060064", "ZCC0060065"}},
        {"ZCI\r",
         {"ZY", "ZCS1001,002,003", "ZCS2001,002,003", "ZCS3001,002,003", "ZCS4001,002,003", "ZCS5001,002,003",
          "ZCD1001,002,003", "ZCD2001,002,003", "ZCD3001,002,003", "ZCD4001,002,003", "ZCD5001,002,003", "ZCL12345"}},
    };
    for (const SCase& c : cases)
    {
        driver->Feed(c.line);
        EXPECT_EQ(Sent(), c.sent) << c.line;
    }
    // The model is changed first, since the callback receives just the target and the line has to
    // carry its new source: target 2, source 0, layer 1 give 003 001 2.
    SetModelSource(targets[layers[1]][2], sources[layers[1]][0]);
    driver->OnTargetChanged(targets[layers[1]][2]);
    EXPECT_EQ(Sent(), (Texts{"ZR0030012"}));
}

TEST_F(ZRouterTest, LongLabelsWhenAllowed)
{
    sources[layers[0]][0]->SetLabel(1, "Camera One Wide");
    Make(true, {{"Allow Long Labels", "true"}});
    Sent();
    driver->Feed("ZTS1\r");
    const Texts sent = Sent();
    // The first line is the acknowledgement, so the label under test is the second one.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[1], "ZTS1001Camera One Wide");
}

}  // namespace zprotocol_test

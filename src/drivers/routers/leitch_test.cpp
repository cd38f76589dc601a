/*
 * Plays the far end of the line against the Leitch driver: tests feed received text, advance the
 * tick clock by hand, and compare the texts sent and the crosspoints reported with expected lists.
 * Controller tests call Make and then BringOnline, because the driver sends its start requests one
 * per prompt and they would otherwise mix with the lines under test. Sent and TakeReports hand
 * over what has gathered since the last call, so each check sees only the newest step. The
 * emulation test skips the login and sets sources in the model instead, from which the driver
 * answers.
 */
#include "drivers/routers/leitch.h"

#include <gtest/gtest.h>

#include "comm/protocol_table.h"
#include "core/test_support.h"
#include "core/trace.h"
#include "drivers/routers/router_driver_test_support.h"
#include "model/layer.h"
#include "core/precise_clock.h"
#include "engine/ticket_connect.h"
#include "model/signal.h"
#include "model/signal_state.h"

namespace leitch_test {

using Leitch = router_driver_test::Recording<CSerial_XSwitch_Leitch>;
using SReport = router_driver_test::SReport;
using Texts = std::vector<std::string>;

// The first target refused: 65521, written FFF1 on the line.
constexpr int kTargetLimitForTest = CSerial_XSwitch_Leitch::kTargetLimit;

using router_driver_test::SetModelSource;

class LeitchTest : public router_driver_test::DriverFixture<Leitch>
{
protected:
    LeitchTest()
    {
        for (const char* name : {"L0", "L1", "L2"})
        {
            CmLayer* layer = MakeLayer(name, 8);
            layers.push_back(layer);
            for (int i = 0; i < 8; ++i)
            {
                // The index doubles as the position in the layer that the protocol lines carry:
                // targets[layers[1]][2] appears as "2" in "S:12,6".
                targets[layer].push_back(MakeTarget(std::string(name) + "T" + std::to_string(i), layer));
                sources[layer].push_back(MakeSource(std::string(name) + "S" + std::to_string(i), layer));
            }
        }
    }
    // The position in `bound` is the driver level, and a nullptr leaves that level unbound. The
    // settings must be loaded before OnConnected reads them.
    Leitch& Make(const std::vector<CmLayer*>& bound, const router_driver_test::Settings& extra = {})
    {
        AttachDriver("LT", bound, extra);
        driver->LoadSettings();
        driver->OnConnected();
        driver->OnDocumentAttached();
        return *driver;
    }
    Texts Sent() { return transport->TakeText(); }
    /// The controller through login and its start: online, queue empty.
    void BringOnline()
    {
        driver->Feed("login: ");
        driver->Feed("password: ");
        // Answering the password shortens the supervision time to kAfterPasswordMs, so this one
        // tick is enough to bring the query.
        driver->OnTick(100);  // "@ ?"
        driver->Feed("@ ?\r>>");  // "TERMINAL OFF" at the first prompt, a free line at the second
        driver->OnTick(10);  // online: the start requests
        // Each prompt releases one queued line. The prompt that releases nothing ends the loop and
        // leaves the line free, which the tests rely on. Three bound levels make five start lines,
        // within the limit of 8, which keeps a driver that never falls silent from hanging the
        // test.
        for (int i = 0; i < 8 && !Sent().empty(); ++i)
            driver->Feed(">");
        Sent();
        ASSERT_TRUE(driver->IsOnline());
    }

    std::vector<CmLayer*> layers;
    std::map<CmLayer*, std::vector<CmSignal*>> targets;
    std::map<CmLayer*, std::vector<CmSignal*>> sources;
};

TEST_F(LeitchTest, LoginAndStartPacedByPrompts)
{
    const uint32_t previousFlags = g_DebugFlags.load();  // put back for the tests after
    SetDebugFlags(1);  // the driver's own lines; the settings trace has its own rule for secrets
    test_support::TraceCapture trace;
    // Level 1 stays unbound, so the start must ask "@ S?0" and "@ S?2" but not "@ S?1".
    Make({layers[0], nullptr, layers[1]}, {{"User", "ops"}, {"Password", "s3cret"}, {"Trace", "true"}});
    driver->SetTrace(true);
    // Each step gives its description, the text fed (nullptr for none), the milliseconds ticked
    // and the lines expected. The login prompts arrive without a CR and in mixed case, so they
    // must be recognised before a line is complete.
    const router_driver_test::STimelineStep steps[] = {
        {"the login prompt is answered at once", "Welcome\r\nLOGIN: ", 0, {"ops\r"}},
        {"the password too", "Password: ", 0, {"s3cret\r"}},
        {"100 ms later the query", nullptr, 100, {"@ ?\r"}},
        {"the router echoes the query: terminal off, queued behind the prompt", "@ ?\r", 0, {}},
        {"the prompt frees the line for it", ">", 0, {"TERMINAL OFF\r"}},
        {"the next prompt leaves the line free", ">", 0, {}},
        {"online: the first request at once", nullptr, 10, {"@ B:C\r"}},
        {"one line per prompt", ">", 0, {"@ B:R\r"}},
        {"status of level 0", ">", 0, {"@ S?0\r"}},
        {"status of level 2", ">", 0, {"@ S?2\r"}},
        {"nothing left", ">", 0, {}},
    };
    router_driver_test::RunTimeline(*driver, steps, [&] { return Sent(); });
    EXPECT_TRUE(driver->IsOnline());
    const std::string text = trace.Text();
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << "the password is never traced" << text;
    // Finding the user name proves that the trace was recording; without it, the missing password
    // would prove nothing.
    EXPECT_NE(text.find("Leitch: ops"), std::string::npos);
    SetDebugFlags(previousFlags);
}

TEST_F(LeitchTest, SilenceQueriesAndReportsTheLossOnce)
{
    Make({layers[0]});
    BringOnline();
    // One tick of kSupervisionMs runs out the silence timer. This first query takes the free line,
    // and as no prompt is fed afterwards, the second one finds the line still taken and reports
    // the loss.
    driver->OnTick(2000);
    EXPECT_EQ(Sent(), (Texts{"@ ?\r"}));
    EXPECT_TRUE(driver->IsOnline()) << "the line was free: nothing lost yet";
    driver->OnTick(2000);
    EXPECT_EQ(Sent(), (Texts{"@ ?\r"}));
    EXPECT_FALSE(driver->IsOnline()) << "not even a prompt to the query";
    EXPECT_TRUE(driver->HasCommProblem());
}

TEST_F(LeitchTest, SalvosByNumberOfBoundLevels)
{
    struct SCase
    {
        const char* what;
        std::vector<int> bound;  // indices of `layers` bound to driver levels 0..
        std::vector<std::tuple<int, int, int>> takes;  // target, source, level
        Texts sent;
    };
    // Takes with the same target and source share one line: levels 0 and 2 for target 3 become
    // "02/3,5". Source 4096 is the default disconnect source and goes out as "X"; 0x1A and 0xB
    // show that numbers are written in hexadecimal.
    const SCase cases[] = {
        {"two bound levels: preset and execute", {0, 1, 2}, {{3, 5, 0}, {3, 5, 2}, {1, 4096, 1}},
         {"@ P:02/3,5\r", "@ P:1/1,X\r", "@ B:E\r"}},
        {"one bound level: immediate", {0}, {{3, 5, 0}, {0x1A, 0xB, 0}, {2, 4096, 0}},
         {"@ X:0/3,5\r", "@ X:0/1A,B\r", "@ X:0/2,X\r"}},
    };
    for (const SCase& c : cases)
    {
        std::vector<CmLayer*> bound;
        for (int i : c.bound)
            bound.push_back(layers[i]);
        Make(bound);
        BringOnline();
        driver->OnTick(1);  // the new configuration sets the take form
        for (int i = 0; i < 8 && !Sent().empty(); ++i)
            driver->Feed(">");
        Sent();
        driver->Feed(">");
        driver->BeginSalvo();
        for (const auto& [target, source, level] : c.takes)
            EXPECT_TRUE(driver->SetCrosspoint(target, source, level)) << c.what;
        // Both refusals lie just past the range: the target equals the limit, and level 16 follows
        // the last level, 15. Neither may leave a line in the expected texts.
        EXPECT_FALSE(driver->SetCrosspoint(kTargetLimitForTest, 1, 0));
        EXPECT_FALSE(driver->SetCrosspoint(1, 1, 16));
        driver->ExecuteSalvo();
        // Only the first line leaves at once, on the free line; the others need a prompt each, so
        // they are collected in sending order below.
        Texts sent = Sent();
        for (int i = 0; i < 8; ++i)
        {
            driver->Feed(">");
            for (const std::string& line : Sent())
                sent.push_back(line);
        }
        EXPECT_EQ(sent, c.sent) << c.what;
        EXPECT_TRUE(driver->GetSalvoList().empty());
    }
}

TEST_F(LeitchTest, StatusReports)
{
    Make({layers[0], layers[1]});
    BringOnline();
    struct SCase
    {
        const char* line;
        std::vector<SReport> reports;
    };
    // The first digit after "S:" is the level and the rest is the target, so "S:13,X" means level
    // 1, target 3. Reports list target, source, level. "XPOINT" names the source before the
    // target. The cases share one driver, so their order matters: the second is silent only
    // because the first stored the same source.
    const SCase cases[] = {
        {"S:03,5\r", {{3, 5, 0}}},
        {"S:03,5\r", {}},  // unchanged
        {"S:13,X\r", {{3, 4096, 1}}},
        {"S:02,FFFF\r", {{2, 4096, 0}}},
        {"S:0FFF1,1\r", {}},  // target 65521
        {"S:02,FFF1\r", {}},  // source 65521
        {"S:G2,1\r", {}},
        {"XPOINT 1: 4, 6\r", {{6, 4, 1}}},
        {"xpoint 1: 4, 6\r", {{6, 4, 1}}},  // not cached
    };
    for (const SCase& c : cases)
    {
        driver->Feed(c.line);
        EXPECT_EQ(driver->TakeReports(), c.reports) << c.line;
    }
    // A take of its own makes the confirmation count again.
    driver->SetCrosspoint(3, 5, 0);
    // Source 5 for target 3 on level 0 has been known since the first case, so without the take
    // above this line would report nothing.
    driver->Feed("S:03,5\r");
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{3, 5, 0}}));
}

TEST_F(LeitchTest, RouterEmulationAnswersAndPrompts)
{
    // Only targets 2 and 5 of the second layer get a source, so a status request for level 1 must
    // list exactly these two.
    SetModelSource(targets[layers[1]][2], sources[layers[1]][6]);
    SetModelSource(targets[layers[1]][5], sources[layers[1]][1]);
    Make({layers[0], layers[1]}, {{"Local", "true"}, {"User", "ops"}, {"Password", "s3cret"}});
    ASSERT_TRUE(driver->IsLocal());
    struct SCase
    {
        const char* received;
        Texts sent;
        std::vector<SReport> reports;
    };
    // "@ X?12" asks for one target, level 1 and position 2; position 3 has no source and gets only
    // the prompt. A take naming two levels gives two reports, and a preset is reported without
    // waiting for an execute. A take without levels reports nothing but is still prompted, since
    // the controller waits for ">" before its next line.
    const SCase cases[] = {
        {"login: ", {}, {}},  // a router gives nobody the password
        {"\r", {">"}, {}},
        {"@ S?1\r", {"S:12,6\r", "S:15,1\r", ">"}, {}},
        {"@ X?12\r", {"S:12,6\r", ">"}, {}},
        {"@ X?13\r", {">"}, {}},
        {"@ X:01/3,5\r", {">"}, {{3, 5, 0}, {3, 5, 1}}},
        {"@ P:1/4,X\r", {">"}, {{4, 4096, 1}}},
        {"@ X:/4,1\r", {">"}, {}},
    };
    for (const SCase& c : cases)
    {
        driver->Feed(c.received);
        EXPECT_EQ(Sent(), c.sent) << c.received;
        EXPECT_EQ(driver->TakeReports(), c.reports) << c.received;
    }
    // 5000 ms is beyond both the first and the regular supervision time, so a running timer would
    // show here.
    driver->OnTick(5000);
    EXPECT_EQ(Sent(), Texts{}) << "the emulation neither polls nor supervises";
    SetModelSource(targets[layers[0]][7], sources[layers[0]][2]);
    // Called directly in place of the "Timer" thread's queue. The status goes out without a
    // prompt, as it answers no received line.
    driver->OnTargetChanged(targets[layers[0]][7]);
    EXPECT_EQ(Sent(), (Texts{"S:07,2\r"}));
}

}  // namespace leitch_test

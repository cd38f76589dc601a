// A zone of three instances of the real program (build/.../morvantis, headless, through its
// real start-up), each on its own loopback address 127.0.0.2 to .4 and its own data root
// generated as the example studio, all sharing one free zone port and a zone key, knowing each
// other from "Zone Peers" only:
//
//   1. A starts with "-Activate", B without: B takes A's configuration through the bid.
//   2. C starts with "-Activate": its activation is the newest, A and B load C's file; C
//      loaded it first, so C heads the master chain.
//   3. A Quartz take on A (not the master) travels to C as an engine record (412) and switches
//      C's simulated router; A's own router does not switch.
//   4. A client proving a wrong zone key is refused by A's server.
//
// The instances' consoles on the zone port tell the test what they load (lines 201/205).
// Every wait is bounded; the whole run takes a few seconds.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "interconnect/zone_key.h"
#include "zone_process_test_support.h"

namespace zone_processes_test {

using namespace zone_process_test;
// The zone helpers' own wait, also where a unity batch brings the studio helpers' one.
using zone_process_test::WaitFor;
using namespace std::chrono_literals;

/// A Quartz take on `at` (level V, target 3, source 7), sent again until the router of
/// `executor` reports it (at most 10 times).
bool TakeUntilSwitched(const Instance& at, const Instance& executor)
{
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        // The Quartz listener starts from the supervisor's start queue after the console is up.
        std::optional<Client> quartz;
        if (!WaitFor(
                [&] {
                    quartz.emplace(Loopback(1), at.QuartzPort());
                    return quartz->IsConnected();
                },
                15s))
            return false;
        quartz->Send(".SV3,7\r");
        if (WaitFor([&] { return executor.RouterSwitched(); }, 1500ms))
            return true;
    }
    return false;
}

TEST(ZoneProcesses, ThreeInstancesTakeTheNewestActivationAndForwardTakesToTheirMaster)
{
    const std::string program = ProgramPath();
    ASSERT_TRUE(std::filesystem::exists(program)) << program << " (built with the tests)";
    const uint16_t zonePort = FreeZonePort();
    ASSERT_NE(zonePort, 0) << "no port free on 127.0.0.2 to .4";
    test_support::TempFolder folder("zone-processes");
    Instance a("zone-a", 2, folder.Path());
    Instance b("zone-b", 3, folder.Path());
    Instance c("zone-c", 4, folder.Path());
    for (Instance* instance : {&a, &b, &c})
    {
        std::string error;
        ASSERT_TRUE(instance->Prepare(zonePort, FreeTcpPort(), error)) << error;
    }
    auto describe = [&] { return a.Describe() + "\n" + b.Describe() + "\n" + c.Describe(); };

    // 1. A activates its configuration; B takes it.
    ASSERT_TRUE(a.Start(program, true));
    ASSERT_TRUE(a.WaitUntilServing()) << describe();
    ASSERT_TRUE(b.Start(program, false));
    ASSERT_TRUE(b.WaitUntilServing()) << describe();
    Client consoleB(b.Address(), zonePort);
    ASSERT_TRUE(consoleB.WaitForText("100; Morvantis Server, Version: ", 5s)) << describe();
    ASSERT_TRUE(consoleB.WaitForText("by zone-a] \"", 15s)) << consoleB.Received() << describe();
    EXPECT_NE(consoleB.Received().find("MultiServer.zez"), std::string::npos) << consoleB.Received();

    // 2. C activates later: the newest activation, loaded everywhere; C loaded it first.
    Client consoleA(a.Address(), zonePort);
    ASSERT_TRUE(consoleA.WaitForText("100; ", 5s)) << describe();
    ASSERT_TRUE(c.Start(program, true));
    ASSERT_TRUE(c.WaitUntilServing()) << describe();
    ASSERT_TRUE(consoleA.WaitForText("by zone-c] \"", 15s)) << consoleA.Received() << describe();
    ASSERT_TRUE(consoleB.WaitForText("by zone-c] \"", 15s)) << consoleB.Received() << describe();

    // 3. A take on A (Quartz level V, target 3, source 7) is executed by C, the master.
    EXPECT_TRUE(TakeUntilSwitched(a, c)) << describe();

    // 4. A client that cannot prove the zone key is refused.
    {
        Client intruder(a.Address(), zonePort);
        ASSERT_TRUE(intruder.WaitForText("100; ", 5s));
        intruder.Send("\nRequest Interconnect " + CZoneKey::NewNonce() + "\n");
        ASSERT_TRUE(intruder.WaitForText("102; Interconnect Enabled ", 5s)) << intruder.Received();
        intruder.Send("103; intruder " + CZoneKey("a wrong key").MakeProof("103", {"x", "y", "intruder"}) + "\n");
        EXPECT_TRUE(intruder.WaitForText("101; Disconnecting", 5s)) << intruder.Received();
        EXPECT_TRUE(intruder.WaitForClose(5s));
    }
    // The daily log is written by the "Reports" thread a moment later.
    EXPECT_TRUE(WaitFor(
        [&] { return a.DailyLog().find("Interconnect refused: the partner did not prove the zone key") != std::string::npos; },
        5s));
    EXPECT_FALSE(a.RouterSwitched()) << "only the master executes";

    for (Instance* instance : {&a, &b, &c})
        EXPECT_EQ(instance->Stop(), 0) << instance->Name() << "\n" << describe();
}

// Two instances converge: B takes A's configuration, asks A's server for its state (335, 305),
// and from then on A's change stream carries A's routing to B. A take on A (the master)
// switches A's router; B's link receives the newer state and B applies it as a synchronised
// connect, which B's daily log records with the link's " (SN)" origin.
TEST(ZoneProcesses, TwoInstancesConvergeOnTheMastersRouting)
{
    const std::string program = ProgramPath();
    ASSERT_TRUE(std::filesystem::exists(program)) << program << " (built with the tests)";
    const uint16_t zonePort = FreeZonePort();
    ASSERT_NE(zonePort, 0) << "no port free on 127.0.0.2 to .4";
    test_support::TempFolder folder("zone-sync");
    Instance a("zone-a", 2, folder.Path());
    Instance b("zone-b", 3, folder.Path());
    for (Instance* instance : {&a, &b})
    {
        std::string error;
        ASSERT_TRUE(instance->Prepare(zonePort, FreeTcpPort(), error)) << error;
    }
    auto describe = [&] { return a.Describe() + "\n" + b.Describe(); };

    ASSERT_TRUE(a.Start(program, true));
    ASSERT_TRUE(a.WaitUntilServing()) << describe();
    ASSERT_TRUE(b.Start(program, false));
    ASSERT_TRUE(b.WaitUntilServing()) << describe();
    Client consoleB(b.Address(), zonePort);
    ASSERT_TRUE(consoleB.WaitForText("100; Morvantis Server, Version: ", 15s)) << describe();
    ASSERT_TRUE(consoleB.WaitForText("by zone-a] \"", 30s)) << consoleB.Received() << describe();
    // The console (from 127.0.0.1, a console peer) switches on B's "Log Interconnect" flag.
    consoleB.Send("trace 18\r\n");
    ASSERT_TRUE(consoleB.WaitForText("Log Interconnect     = On", 15s)) << consoleB.Received();
    // Reports of the running program over the same connection.
    consoleB.Send("path S#99999\r\n");
    EXPECT_TRUE(consoleB.WaitForText("Source: 99999\r\n - Unknown\r\n\r\n", 15s)) << consoleB.Received();
    consoleB.Send("info ex T#99999\r\n");
    EXPECT_TRUE(consoleB.WaitForText("Target: 99999 - Unknown\r\n\r\n", 15s)) << consoleB.Received();
    consoleB.Send("depends\r\n");
    EXPECT_TRUE(consoleB.WaitForText("\r\n - Usage: depends <type | *> <name | *>\r\n\r\n", 15s)) << consoleB.Received();
    // "dump io reset" lists this console's own connection among the active items; the report
    // ends with the overview's last line and a blank line.
    const size_t dumpFrom = consoleB.Received().size();
    consoleB.Send("dump io reset\r\n");
    const auto dumped = [&] {
        const size_t last = consoleB.Received().find(" Pen.Timer: ", dumpFrom);
        return last != std::string::npos && consoleB.Received().find("\r\n\r\n", last) != std::string::npos;
    };
    EXPECT_TRUE(WaitFor([&] { return consoleB.Poll() && dumped(); }, 15s)) << consoleB.Received();
    {
        const std::string report = consoleB.Received().substr(dumpFrom);
        char ownName[48];
        std::snprintf(ownName, sizeof ownName, "127.000.000.001:%05u-Client", static_cast<unsigned>(zonePort));
        char ownLine[96];
        std::snprintf(ownLine, sizeof ownLine, "%-40.40s - W:", ownName);
        const size_t active = report.find("\r\nActive (");
        const size_t own = report.find(ownLine);
        EXPECT_TRUE(active != std::string::npos && own != std::string::npos && active < own &&
                    own < report.find("\r\nOverview:\r\n"))
            << ownLine << "\n" << report;
    }

    auto synced = [&] {
        const std::string log = b.DailyLog();
        for (size_t at = log.find("(SN)"); at != std::string::npos; at = log.find("(SN)", at + 1))
        {
            // The sync's report: its "(SN)" line and the tab-indented lines under it.
            size_t end = log.find('\n', at);
            while (end != std::string::npos && end + 1 < log.size() && log[end + 1] == '\t')
                end = log.find('\n', end + 1);
            const std::string entry = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (entry.find("Video Out 03") != std::string::npos && entry.find("Video In 07") != std::string::npos)
                return true;
        }
        return false;
    };
    // The link's comparison line (A's stamps were newer) and the executed sync are written by
    // two threads in either order: wait for both.
    auto compared = [&] { return b.DailyLog().find(" - Phy: ") != std::string::npos; };
    ASSERT_TRUE(TakeUntilSwitched(a, a)) << describe();
    EXPECT_TRUE(WaitFor([&] { return synced() && compared(); }, 30s))
        << "synced " << synced() << ", compared " << compared() << "\n" << describe();

    for (Instance* instance : {&a, &b})
        EXPECT_EQ(instance->Stop(), 0) << instance->Name() << "\n" << describe();
}

}  // namespace zone_processes_test

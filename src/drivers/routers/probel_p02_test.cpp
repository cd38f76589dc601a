/*
 * Drives the P02 driver from both ends: frames built by P02Frame are fed in through Receive, while
 * Sent returns what the driver wrote and TakeReports what it told the model. Both hand over only
 * what has gathered since the last call, so each check covers one step and an unread frame would
 * spoil the next one. Tests on the P02Test fixture call AddLayer before Make, because Make
 * attaches the driver to that layer. Most step tables are one continuous conversation, so their
 * rows depend on the rows before them. The last test runs takes, model changes and the parser
 * together.
 */
#include "drivers/routers/probel_p02.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "comm/communication_service.h"
#include "comm/link_group.h"
#include "comm/protocol_table.h"
#include "core/read_write_lock.h"
#include "drivers/routers/layer_binding_codec.h"
#include "drivers/routers/router_driver_test_support.h"
#include "engine/connect_test_fixture.h"
#include "model/layer.h"
#include "model/signal.h"
#include "model/signal_lock.h"

namespace probel_p02_test {

using Bytes = router_driver_test::Bytes;
using SReport = router_driver_test::SReport;
using P02Driver = router_driver_test::Recording<CSerial_XSwitch_probel_P02>;
using P02 = CSerial_XSwitch_probel_P02;
using Settings = router_driver_test::Settings;

/// The frame of a command and its data, checksum added.
Bytes P02Frame(uint8_t command, Bytes data)
{
    Bytes frame{0xFF, command};
    frame.insert(frame.end(), data.begin(), data.end());
    // The sum starts at index 1 because the start byte is outside the checksum. Command 3 with
    // data 0, 1, 1 sums to 5 and gives (256 - 5) AND 0x7F = 123; 5 + 123 = 128, so the low seven
    // bits of the whole message add up to zero. Wrapping at 256 does not change those bits.
    uint8_t sum = 0;
    for (size_t i = 1; i < frame.size(); ++i)
        sum = static_cast<uint8_t>(sum + frame[i]);
    frame.push_back(static_cast<uint8_t>((0x100 - sum) & 0x7F));
    return frame;
}

TEST(ProbelP02Registration, BothKeysMakeTheDriverWithOneLayer)
{
    for (const char* key : {"X-Switch-probel-P02", "X-Switch-MetaWave"})
    {
        const SSerialProtocolInfo* protocol = FindProtocol(key);
        ASSERT_NE(protocol, nullptr) << key;
        std::unique_ptr<CSerial_AdminItem> item(CreateDriver(*protocol));
        // The cast checks that the key leads to this very class and not just to some driver; the
        // assertion ends the test before a null pointer is used.
        auto* driver = dynamic_cast<CSerial_XSwitch_probel_P02*>(item.get());
        ASSERT_NE(driver, nullptr) << key;
        EXPECT_EQ(driver->GetLayerCount(), 1);
    }
    EXPECT_EQ(FindProtocol("X-Switch-MetaWave")->GetDevices(),
              (std::vector<std::pair<std::string, std::string>>{{"MetaWave", "pro-bel SW-P-02"}}));
}

/// A layer "L" of `count` targets and sources bound to layer 0 of the driver "P02".
class P02Test : public router_driver_test::DriverFixture<P02Driver>
{
protected:

    void AddLayer(int count, int sourceCount = -1)
    {
        // A sourceCount of -1 means as many sources as targets, and max() then picks count.
        // AddLayer(3, 2000) makes three targets and 2000 sources. Both counts are set before
        // ResizeSlots and before signals are placed in the layer.
        layer = MakeLayer("L", std::max(count, sourceCount));
        layer->SetTargetCount(count);
        layer->SetSourceCount(sourceCount < 0 ? count : sourceCount);
        layer->ResizeSlots();
        for (int i = 0; i < count; ++i)
            targets.push_back(MakeTarget("T" + std::to_string(i), layer));
        for (int i = 0; i < (sourceCount < 0 ? count : sourceCount); ++i)
            sources.push_back(MakeSource("S" + std::to_string(i), layer));
    }
    P02Driver& Make(const Settings& extra = {})
    {
        // OnDocumentAttached resets the poll and forgets the known sources, so each Make begins a
        // fresh conversation on the same layer, targets and sources. Tests that compare several
        // settings call it repeatedly.
        AttachDriver("P02", {layer}, extra).OnDocumentAttached();
        return *driver;
    }
    void Receive(uint8_t command, const Bytes& data) { driver->Feed(P02Frame(command, data)); }
    std::vector<Bytes> Sent() { return transport->Take(); }

    CmLayer* layer = nullptr;
    std::vector<CmSignal*> targets;
    std::vector<CmSignal*> sources;
};

TEST_F(P02Test, SettingsDefaultsAndThePlainKeyWinningOverTheLayerKey)
{
    AddLayer(2);
    // The two Local keys contradict each other on purpose: the layer key says true, the plain key
    // false, and the plain one has to win because it is read last.
    Make({{"Layer-00/Local", "true"}, {"Local", "false"}, {"Layer-00/Differentiate Connect", "true"}});
    EXPECT_FALSE(driver->IsLocal());
    EXPECT_EQ(driver->GetProtectDeviceIdentifier(), 98);
    EXPECT_EQ(driver->GetReflectIdentifier(), "probel P02");
    std::string stored;
    // Neither identifier was in the settings given to Make, so finding both here shows that
    // LoadSettings wrote its defaults back.
    EXPECT_TRUE(driver->GetSettingText("Reflect Identifier", stored));
    EXPECT_EQ(stored, "probel P02");
    int32_t device = 0;
    EXPECT_TRUE(driver->GetSettingInt("Protect Device Identifier", device));
    EXPECT_EQ(device, 98);
}

// The controller sweeps every destination back to back; afterwards one interrogate per 2 s of
// silence; an unanswered destination is skipped, an unanswered destination 0 is a lost link.
TEST_F(P02Test, ControllerSweepAndItsTimeouts)
{
    AddLayer(3);
    Make();
    struct SStep
    {
        const char* what;
        uint32_t tickMs;      // 0: receive `answer` instead
        Bytes answer;         // a tally
        std::vector<Bytes> sent;
    };
    // Each row continues from the state the previous row left. Tally data is multiplier,
    // destination, source, so {0x00, 0, 2} says that destination 0 has source 2. The 1999 ms and 1
    // ms rows add up to the 2000 ms of kControllerReplyMs and pin the limit to the millisecond.
    const SStep steps[] = {
        {"the sweep starts at destination 0", 1, {}, {P02Frame(1, {0x00, 0})}},
        {"no second interrogate while one is awaited", 1, {}, {}},
        {"answer for 0", 0, {0x00, 0, 2}, {}},
        {"next destination", 1, {}, {P02Frame(1, {0x00, 1})}},
        {"answer for 1", 0, {0x00, 1, 1}, {}},
        {"next destination", 1, {}, {P02Frame(1, {0x00, 2})}},
        {"answer for 2: the sweep wraps", 0, {0x00, 2, 0}, {}},
        {"the sweep is over: silence", 1999, {}, {}},
        {"2 s of silence: one interrogate", 1, {}, {P02Frame(1, {0x00, 0})}},
        {"no answer for 0 within 2 s: link lost, the sweep starts again", 2000, {}, {P02Frame(1, {0x00, 0})}},
    };
    for (const SStep& step : steps)
    {
        if (step.tickMs == 0)
            Receive(3, step.answer);
        else
            driver->OnTick(step.tickMs);
        EXPECT_EQ(Sent(), step.sent) << step.what;
    }
    EXPECT_FALSE(driver->IsItemOnline());
    EXPECT_TRUE(driver->IsSweepRunning());  // the poll was reset
    EXPECT_EQ(driver->GetKnownSource(0), -1);
    // Only the three tallies produced reports. The last number is 2 because the source came in a
    // tally; a connected message gives 0 there, as the next test shows.
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{0, 2, 0, 2}, {1, 1, 0, 2}, {2, 0, 0, 2}}));

    // A silent destination other than 0 is skipped.
    Receive(3, {0x00, 0, 2});
    // The reset poll was waiting for destination 0 again; its tally ends the wait and the sweep
    // moves on to 1.
    driver->OnTick(1);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{P02Frame(1, {0x00, 1})}));
    driver->OnTick(2000);  // no answer for 1
    EXPECT_TRUE(driver->IsItemOnline());
    // The poll has stepped past the silent destination 1 and the link stays online, unlike the
    // silence of destination 0 above, which reset everything.
    EXPECT_EQ(driver->GetPollTarget(), 2);
}

TEST_F(P02Test, TakesAreQueuedBehindAnAwaitedReplyAndLargeNumbersRefused)
{
    // The layer needs more than 1500 sources so that a take can carry a number beyond 1023, the
    // last one the standard form can hold.
    AddLayer(3, 2000);
    Make();
    driver->OnTick(1);  // interrogate 0 is awaited
    // Discards the interrogate, so that the check for an empty transport below sees only what the
    // takes wrote.
    Sent();
    EXPECT_TRUE(driver->SetCrosspoint(1, 1500, 0));
    EXPECT_TRUE(driver->SetCrosspoint(2, 5, 0));
    // 16384 needs fifteen bits, but the extended form carries two groups of seven and ends at
    // 16383. The take is refused outright and must not show up in the queue later.
    EXPECT_FALSE(driver->SetCrosspoint(2, 16384, 0));
    EXPECT_TRUE(Sent().empty());
    Receive(3, {0x00, 0, 0});  // the answer releases one message
    // 1500 is above 1023, so the connect uses extended command 66 with 1500 split into 11 and 92
    // (11 * 128 + 92). The second take stays queued: one answer releases one message.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{P02Frame(66, {0x00, 1, 1500 >> 7, 1500 & 0x7F})}));
    Receive(68, {0x00, 1, 1500 >> 7, 1500 & 0x7F, 0});  // the router confirms; the next leaves
    EXPECT_EQ(Sent(), (std::vector<Bytes>{P02Frame(2, {0x00, 2, 5})}));
    // The connect forgot the known source: the answer is reported although nothing changed.
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{0, 0, 0, 2}, {1, 1500, 0, 0}}));
    Receive(4, {0x00, 2, 5});
    Receive(3, {0x00, 2, 5});  // unchanged: no report
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{2, 5, 0, 0}}));
}

TEST_F(P02Test, ParkNumbersDualCardsAndDisconnect)
{
    AddLayer(4);
    CmSignal* park = MakeSignal("Park");
    ASSERT_TRUE(park->SetSourceIndex(layer, -2));
    layer->SetParkSignalIfUnset(park);
    struct SCase
    {
        const char* what;
        Settings settings;
        uint8_t command;
        Bytes data;
        std::vector<SReport> reports;
        bool offline;
    };
    // In the standard form 0x07 puts 7 in the source multiplier: 7 * 128 + 127 = 1023, and with
    // 0x7E it is 1022. The extended pair 0x7F, 0x7F is 127 * 128 + 127 = 16383. The second case
    // reports 1023 although the layer has four sources, so the number is passed on as received.
    const SCase cases[] = {
        {"1023 parks", {}, 3, {0x07, 1, 0x7F}, {{1, CSerial_XSwitch::kParkSource, 0, 2, true}}, false},
        {"Disconnect off: 1023 is a source", {{"Disconnect", "false"}}, 3, {0x07, 1, 0x7F}, {{1, 1023, 0, 2}}, false},
        {"16383 parks in the extended form", {}, 67, {0x00, 1, 0x7F, 0x7F, 0}, {{1, CSerial_XSwitch::kParkSource, 0, 2, true}},
         false},
        {"dual cards: 1023 means offline", {{"Dual Controller Cards", "true"}}, 3, {0x07, 1, 0x7F}, {}, true},
        {"dual cards: 1022 parks", {{"Dual Controller Cards", "true"}}, 4, {0x07, 1, 0x7E},
         {{1, CSerial_XSwitch::kParkSource, 0, 0, true}}, false},
    };
    for (const SCase& c : cases)
    {
        Make(c.settings);
        // The driver joins a link group because the offline case must also make it the standby of
        // that group. It leaves at the end of each round, before the next Make attaches a driver
        // again.
        CSerial_AdminItemLink::Join(driver.get(), "cards");
        Receive(c.command, c.data);
        EXPECT_EQ(driver->TakeReports(), c.reports) << c.what;
        EXPECT_EQ(driver->IsOffline(), c.offline) << c.what;
        if (c.offline)
        {
            EXPECT_EQ(driver->GetLinkGroup()->GetStandby(), driver.get()) << c.what;
        }
        CSerial_AdminItemLink::Leave(driver.get());
    }
}

TEST_F(P02Test, RouterRoleAnswersReportsAndAnnounces)
{
    AddLayer(4);
    // Gives target 2 a source in the model before the driver starts. Target 1 gets none, which is
    // what the "no source: no answer" row relies on.
    Report(targets[2], sources[3]);
    Make({{"Local", "true"}});
    struct SStep
    {
        const char* what;
        uint8_t command;
        Bytes data;
        std::vector<Bytes> sent;
        std::vector<SReport> reports;
    };
    const SStep steps[] = {
        // A destination's first published state goes out even when it is "no protect": new
        // entries start as protected and never published.
        {"interrogate: tally and the first protect state", 1, {0x00, 2},
         {P02Frame(3, {0x00, 2, 3}), P02Frame(104, {0x00, 2, 0x00, 98})}, {}},
        {"extended interrogate: extended tally", 65, {0x00, 2}, {P02Frame(67, {0x00, 2, 0x00, 3, 0})}, {}},
        {"no source: no answer", 1, {0x00, 1}, {}, {}},
        {"connect request", 2, {0x00, 1, 2}, {}, {{1, 2, 0, 0}}},
        {"the same again is confirmed at once", 2, {0x00, 1, 2}, {P02Frame(4, {0x00, 1, 2})}, {}},
        {"status request", 7, {0x00}, {P02Frame(9, {0x00})}, {}},
    };
    // The rows build on each other: the extended interrogate brings no protect message because the
    // first row already published that state, and the repeated connect is confirmed only because
    // the one before it took effect.
    for (const SStep& step : steps)
    {
        Receive(step.command, step.data);
        EXPECT_EQ(Sent(), step.sent) << step.what;
        EXPECT_EQ(driver->TakeReports(), step.reports) << step.what;
    }
    Report(targets[0], sources[1]);
    // Target 0 has not been published yet, so its first change sends the connected message and
    // also the "no protect" state; the second change repeats only the connected message.
    driver->OnTargetChanged(targets[0]);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{P02Frame(4, {0x00, 0, 1}), P02Frame(104, {0x00, 0, 0x00, 98})}));
    driver->OnTargetChanged(targets[0]);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{P02Frame(4, {0x00, 0, 1})}));  // the state is known now
    EXPECT_TRUE(driver->SetCrosspoint(3, 1, 0));  // a take of the engine is a notice too
    EXPECT_EQ(Sent(), (std::vector<Bytes>{P02Frame(4, {0x00, 3, 1})}));

    // With these options a repeated connect request is answered by a tally (3) instead of a
    // connected message (4), and a model change sends nothing at all.
    Make({{"Local", "true"}, {"Differentiate Connect", "true"}, {"Disable Spontaneous Connection Notifications", "true"}});
    Receive(2, {0x00, 1, 2});
    Receive(2, {0x00, 1, 2});
    EXPECT_EQ(Sent(), (std::vector<Bytes>{P02Frame(3, {0x00, 1, 2})}));
    driver->OnTargetChanged(targets[0]);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(P02Test, RouterProtectsBecomeLocksAndLocksArePublished)
{
    AddLayer(40);
    Report(targets[5], sources[1]);
    Make({{"Local", "true"}});
    const std::string holder = "probel P02";
    // The data is state, destination in two bytes, device in two bytes. State 1 from device 7
    // locks target 5 and state 0 from device 7 frees it. The message in between also carries state
    // 0, but names device 98, the driver's own identifier, so the lock has to survive it.
    Receive(96, {0x01, 0x00, 5, 0x00, 7});  // device 7 protects 5
    EXPECT_TRUE(targets[5]->IsLockedByName(holder));
    Receive(97, {0x00, 0x00, 5, 0x00, 98});  // our own device: ignored
    EXPECT_TRUE(targets[5]->IsLockedByName(holder));
    Receive(96, {0x00, 0x00, 5, 0x00, 7});
    EXPECT_FALSE(targets[5]->IsLockedByName(holder));

    // Dump blocks: 32 entries ask for the next block from the highest destination + 1.
    Bytes block{32};
    // Each entry takes four bytes after the count: the destination in two, then 0x10 and the
    // device 7, which must lock the target. The highest destination is 31, so the follow-up
    // request starts at 32.
    for (int i = 0; i < 32; ++i)
        block.insert(block.end(), {0x00, static_cast<uint8_t>(i), 0x10, 7});
    Receive(100, block);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{P02Frame(105, {32, 0x00, 32})}));
    EXPECT_TRUE(targets[31]->IsLockedByName(holder));
    Bytes shortBlock{1, 0x00, 33, 0x10, 7};
    // One entry is fewer than the 32 of a full block, so the dump ends without another request,
    // and its end becomes 33 + 1 = 34.
    Receive(100, shortBlock);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(driver->GetProtectDumpEnd(), 34);
    // A count of 127 is kDumpResetAll and no entries follow it; locks from the full block and from
    // the short one must all go.
    Receive(100, {127});  // every protect reset
    for (int i : {0, 31, 33})
        EXPECT_FALSE(targets[i]->IsLockedByName(holder)) << i;
    EXPECT_FALSE(driver->IsSweepRunning());

    // A lock by someone else on a target: protect connect, then interrogate (never published).
    targets[5]->LockByName(CmSignal_Lock::eeTargetLock, "Panel", false, false);
    driver->OnTargetChanged(targets[5]);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{P02Frame(4, {0x00, 5, 1}), P02Frame(102, {0x00, 5, 0x00, 98}), P02Frame(101, {0x00, 5})}));
    EXPECT_EQ(driver->GetProtectState(5), 1);
    // Releasing the lock publishes the opposite state, 104, and asks the router again with 101.
    // The first "no protect" of a target, seen in the router role test, comes without that
    // question.
    targets[5]->LockByName(CmSignal_Lock::eeUnlock, "Panel", false, false);
    driver->OnTargetChanged(targets[5]);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{P02Frame(4, {0x00, 5, 1}), P02Frame(104, {0x00, 5, 0x00, 98}), P02Frame(101, {0x00, 5})}));
}

// The router role asks for the protect dump once after a poll reset and again after each
// silence, not on every tick while no dump came.
TEST_F(P02Test, RouterRoleAsksForTheProtectDumpOnceAndAfterSilence)
{
    AddLayer(4);
    Make({{"Local", "true"}});
    // The request names a block of 32 entries starting at destination 0.
    const std::vector<Bytes> request{P02Frame(105, {32, 0x00, 0x00})};
    driver->OnTick(1);
    EXPECT_EQ(Sent(), request);
    for (int i = 0; i < 5; ++i)
    {
        Receive(7, {0x00});  // the controller talks: the wait ends each time
        driver->OnTick(1);
    }
    // The status requests are answered, so the transport is not empty here. Index 1 is the command
    // byte, and only command 105 would be wrong.
    for (const Bytes& frame : Sent())
        EXPECT_NE(frame[1], 105) << "asked again while the controller talks";
    driver->OnTick(10000);  // silence: the countdown is due
    EXPECT_EQ(Sent(), request);
}

TEST_F(P02Test, FramingDropsBadChecksumsAndTracesBrokenMessages)
{
    AddLayer(4);
    Make({{"Local", "true"}});
    driver->SetTrace(true);
    Bytes bad = P02Frame(2, {0x00, 1, 2});
    // Flipping bit 0 turns the checksum 123 into 122. Bit 7 stays clear, so the frame still looks
    // well formed and can fail only on its checksum.
    bad.back() ^= 0x01;
    driver->Feed(bad);
    driver->Feed(Bytes{0xFF, 0x02, 0x00});  // broken off by the next start byte
    driver->Feed(P02Frame(2, {0x00, 3, 1}));
    driver->Feed(Bytes{0x42, 0x43});  // outside a message
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{3, 1, 0, 0}}));
    EXPECT_NE(m_Trace.Text().find("probel SW-P-02: ~CAff,02,00 (2+0)"), std::string::npos);
}

}  // namespace probel_p02_test

namespace probel_p02_test {

// Takes ("Requests" thread), model changes ("Timer" thread's work queue) and the parser with
// the tick (item lock) at once, in the router role and the controller role.
TEST_F(P02Test, ConcurrentTakesAnnouncementsAndRepliesKeepMessagesWhole)
{
    AddLayer(8);
    // Target 2 has a source, so the interrogates and announcements for it below have something to
    // send in the router role.
    Report(targets[2], sources[3]);
    for (const bool local : {false, true})
    {
        Make({{"Local", local ? "true" : "false"}});
        std::atomic<bool> stop{false};
        std::thread requests([&] {
            for (int round = 0; round < 400; ++round)
                driver->SetCrosspoint(round % 8, (round * 3) % 8, 0);
            stop = true;
        });
        std::thread changes([&] {
            while (!stop)
                driver->OnTargetChanged(targets[2]);
        });
        std::vector<Bytes> written;
        // At least a few rounds, however fast the other threads finish.
        for (int round = 0; !stop || round < 20;)
        {
            // The parser and the tick expect the item lock to be held, as on their real threads.
            // The other two threads run without it, which leaves m_StateLock to keep their writes
            // apart.
            CxLockGuard hold(&driver->GetItemLock(), CxLockGuard::eLockWrite);
            Receive(3, {0x00, static_cast<uint8_t>(round++ % 8), 1});
            Receive(1, {0x00, 2});
            Receive(96, {0x01, 0x00, 2, 0x00, 7});
            driver->OnTick(1);
            for (Bytes& w : Sent())
                written.push_back(std::move(w));
        }
        // Both threads are joined before the first ASSERT: a failing one returns from the test,
        // and destroying a thread that is still joinable ends the process.
        requests.join();
        changes.join();
        ASSERT_FALSE(written.empty());
        for (const Bytes& w : written)
        {
            // The smallest message is start byte, command and checksum. The bytes after the start
            // byte have bit 7 clear, so a second 0xFF can only be another message written into
            // this one.
            ASSERT_GE(w.size(), 3u);
            EXPECT_EQ(w.front(), 0xFF);
            EXPECT_EQ(std::count(w.begin(), w.end(), 0xFF), 1) << "messages never interleave";
        }
    }
}

}  // namespace probel_p02_test

// The Quartz Native router driver against the Quartz router emulation, in one process, over a
// loopback TCP connection: the controller side ("X-Switch-QuartzNative", a TCP client) switches
// and interrogates the emulated router ("X-Switch-QuartzNative-Local", on a shared listener of a
// free port). The controller is bound to the layer "Router", the emulation plays the router of
// the layer "House", so whatever one side learns shows in the other's layer.
//
// The communication service runs with its I/O threads; the test is the "Timer" thread (its
// ticks carry the elapsed milliseconds of a fake clock) and the "Requests" thread (Manual mode).

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm_test_support.h"
#include "comm/communication_service.h"
#include "comm/configured_connections.h"
#include "comm/connection_attributes.h"
#include "comm/item_lifecycle.h"
#include "comm/tcp_listener.h"
#include "core/test_support.h"
#include "drivers/routers/quartz_emulation.h"
#include "drivers/routers/quartz_native.h"
#include "drivers/routers/router_interface.h"
#include "drivers/routers/router_loopback_test_support.h"
#include "engine/daily_log.h"
#include "engine/engine_test_support.h"
#include "engine/engine_hooks.h"
#include "engine/queued_connect.h"
#include "engine/request_queue.h"
#include "engine/request_sink.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/signal_lock.h"
#include "model/signal_state.h"

namespace quartz_loopback_test {

namespace fs = std::filesystem;

using router_loopback_test::kSlots;
constexpr const char* kNativeKey = "X-Switch-QuartzNative";
constexpr const char* kEmulationKey = "X-Switch-QuartzNative-Local";

class QuartzLoopbackTest : public router_loopback_test::LoopbackFixture
{
protected:
    void SetUp() override
    {
        StartPair("mv-quartz-loop");

        m_Listener = new CSerial_SocketServer(0);  // a free port
        const std::string port = std::to_string(m_Listener->GetPort());
        WriteConnection(kEmulationKey, ":" + port + " (TCP)", house);
        WriteConnection(kNativeKey, "127.0.0.1:" + port + " (TCP)", router);
        const std::string nativeKey = ConnectionKeyPath(kNativeKey);
        Store().SetString(nativeKey, "Salvo Enabled", "True");
        Store().SetDword(nativeKey, "Lock Sync", 3);

        emulationConnection = CConnection::Initialize_Entry(kEmulationKey);
        ASSERT_NE(emulationConnection, nullptr);
        EXPECT_FALSE(emulationConnection->Start());  // registered on the listener
        ASSERT_TRUE(CSerial_Admin::ItemActivate(m_Listener, "Listener: Quartz"));
        nativeConnection = CConnection::Initialize_Entry(kNativeKey);
        ASSERT_NE(nativeConnection, nullptr);
        ASSERT_TRUE(CSerial_Admin::ItemStart(nativeConnection));

        // Both items bound to their layers too: a change broadcast before an item is attached
        // (its first tick or completion) does not reach it.
        ASSERT_TRUE(Pump(
            [&] {
                return Native() && Native()->IsEstablished() && Native()->GetLayer(0) && Emulation() &&
                       Emulation()->GetLayer(0);
            },
            50))
            << "the controller did not reach the emulation";
    }

    void TearDown() override { StopPair(); }

    /// Online, established, its first sweep begun and nothing awaited: a command goes out at
    /// once. Until the sweep has begun, the controller is clear to send only because the next
    /// tick has not started it yet; that tick then writes ".IV1" and queues ".BI1", which the
    /// emulated router, knowing no crosspoint yet, leaves unanswered, so a command waits for the
    /// polls to release them.
    bool NativeIdle()
    {
        CSerial_XSwitch_Quartz_Native* native = Native();
        return native && native->IsItemOnline() && native->IsEstablished() && native->IsClearToSend() &&
               native->GetInterrogationPosition(0) != -2;
    }

    /// Pump, but the fake clock never runs ahead of the controller: a tick that found the item
    /// busy (its lock held by its I/O) leaves it that time for a later tick, so 0 ms ticks follow
    /// until it has been handed over.
    bool PumpInStep(const std::function<bool()>& done, uint32_t stepMs) { return PumpPaced(done, stepMs, false); }
    /// PumpInStep, and while the controller awaits an answer the clock runs at most ten times as
    /// fast as real time, so that an answer a loaded machine is slow to carry does not read as
    /// the connection time-out (10 s) that restarts the controller in the middle of a sweep.
    bool PumpWhileAnswered(const std::function<bool()>& done, uint32_t stepMs) { return PumpPaced(done, stepMs, true); }
    bool PumpPaced(const std::function<bool()>& done, uint32_t stepMs, bool paceAwaitedAnswers)
    {
        constexpr uint64_t kFakeMsPerRealMs = 10;
        auto last = std::chrono::steady_clock::now();
        uint64_t earned = 0;  // fake milliseconds the real time allows while an answer is awaited
        const auto nextStep = [&]() -> uint32_t {
            const auto now = std::chrono::steady_clock::now();
            const uint64_t realMs =
                static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
            last = now;
            CSerial_XSwitch_Quartz_Native* native = Native();
            if (!paceAwaitedAnswers || !native || native->IsClearToSend())
            {
                earned = 0;
                return stepMs;
            }
            earned += kFakeMsPerRealMs * realMs;
            const auto step = static_cast<uint32_t>(std::min<uint64_t>(stepMs, earned));
            earned -= step;
            return step;
        };
        return Pump(
            [&] {
                for (int spin = 0; spin < 5000; ++spin)
                {
                    CSerial_XSwitch_Quartz_Native* native = Native();
                    if (!native || native->GetSkippedMs() == 0)
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    CSerial_Admin::RestartSupervisor(0);
                }
                return done();
            },
            nextStep);
    }

    CSerial_XSwitch_Quartz_Native* Native()
    {
        return dynamic_cast<CSerial_XSwitch_Quartz_Native*>(nativeConnection->GetItem());
    }
    CSerial_XSwitch_Quartz_Native_Local* Emulation()
    {
        for (CSerial_AdminItem* item : CSerial_Admin::GetItems())
            if (auto* emulation = dynamic_cast<CSerial_XSwitch_Quartz_Native_Local*>(item); emulation && emulation->IsActive())
                return emulation;
        return nullptr;
    }

    /// The lines the emulation received so far, as its trace shows them.
    static std::vector<std::string> ReceivedByEmulation(const std::string& trace)
    {
        std::vector<std::string> lines;
        const std::string mark = " < Quartz (RE) (";
        for (size_t at = 0; (at = trace.find(mark, at)) != std::string::npos; ++at)
        {
            const size_t begin = trace.find("): ", at);
            if (begin == std::string::npos)
                break;
            const size_t end = trace.find_first_of("\v\r\n", begin + 3);
            lines.push_back(trace.substr(begin + 3, end == std::string::npos ? end : end - begin - 3));
        }
        return lines;
    }

    std::shared_ptr<CConnection> nativeConnection;
    std::shared_ptr<CConnection> emulationConnection;
    CSerial_SocketServer* m_Listener = nullptr;
};

// A take on the controller's layer travels as ".S" to the emulated router, which reports it into
// its own layer; the model's change comes back to the controller as ".U".
TEST_F(QuartzLoopbackTest, TakeReachesTheEmulatedRouterAndIsConfirmed)
{
    ASSERT_TRUE(Pump([&] { return NativeIdle(); }, 100));
    test_support::TraceCapture trace;
    QueueConnectRequest(nullptr, routerTargets[2], routerSources[6], nullptr);
    ASSERT_TRUE(Pump([&] { return houseTargets[2]->GetSource() == houseSources[6]; }))
        << "the emulated router's layer did not take the crosspoint; it received "
        << ::testing::PrintToString(ReceivedByEmulation(trace.Text()));
    ASSERT_TRUE(Pump([&] { return Emulation() && Emulation()->GetAnnouncedSource(0, 2) == 6; }));
    EXPECT_EQ(Emulation()->GetCurrentSource(0, 2), 6);
    ASSERT_TRUE(Pump([&] { return routerTargets[2]->GetSource() == routerSources[6]; }))
        << "the controller's layer never heard the confirmation";
    EXPECT_EQ(Native()->GetStoredSource(0, 2), 6);
    const auto received = ReceivedByEmulation(trace.Text());
    EXPECT_NE(std::find(received.begin(), received.end(), ".SV3,7"), received.end()) << ::testing::PrintToString(received);
}

// A take made while the first sweep's interrogation goes unanswered (the emulated router knows
// no crosspoint yet) waits in the queue behind the sweep; the polls release the sweep's lines
// one by one, and then the take.
TEST_F(QuartzLoopbackTest, TakeDuringTheFirstSweepGoesOutOncePollsReleaseTheSweep)
{
    // No clock yet: the first tick that finds the controller clear to send begins the sweep.
    ASSERT_TRUE(Pump([&] {
        return Native() && Native()->GetInterrogationPosition(0) == 0 && !Native()->IsClearToSend();
    }));
    test_support::TraceCapture trace;
    QueueConnectRequest(nullptr, routerTargets[2], routerSources[6], nullptr);

    // The clock moves in 100 ms steps, but never takes the connection timer (10 s without a
    // line) near its end: a poll's answer slow to come stops the clock, not the item.
    const auto alive = [&]() -> uint32_t { return Native() && Native()->GetConnectionTimer() > 5000 ? 100 : 0; };
    ASSERT_TRUE(Pump([&] { return houseTargets[2]->GetSource() == houseSources[6]; }, alive))
        << "the emulated router's layer did not take the crosspoint; it received "
        << ::testing::PrintToString(ReceivedByEmulation(trace.Text()));
    ASSERT_TRUE(Pump([&] { return routerTargets[2]->GetSource() == routerSources[6]; }, alive))
        << "the controller's layer never heard the confirmation";
    const auto received = ReceivedByEmulation(trace.Text());
    EXPECT_NE(std::find(received.begin(), received.end(), ".SV3,7"), received.end()) << ::testing::PrintToString(received);
}

// A salvo of 20 crosspoints goes out as ".M" lines of 16 and 4 entries, one after the other.
TEST_F(QuartzLoopbackTest, SalvoIsSplitIntoMultiSwitchLines)
{
    ASSERT_TRUE(Pump([&] { return NativeIdle(); }, 100));
    test_support::TraceCapture trace;
    BeginSalvoAll();
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(OfferConnectToRouters(routerTargets[i], routerSources[(i + 1) % kSlots])) << i;
    ExecuteSalvoAll();
    std::string first = ".M", second = ".M";
    for (int i = 0; i < 20; ++i)
    {
        std::string& line = i < 16 ? first : second;
        if (line.size() > 2)
            line += ",";
        line += "V" + std::to_string(i + 1) + "," + std::to_string((i + 1) % kSlots + 1);
    }
    // The second line waits for an answer to the first (one command in flight): the next poll
    // releases it. Once a later poll is answered, the emulation has read both. The clock is paced
    // while a poll awaits its answer, so a slow answer does not read as the connection time-out
    // that restarts the controller between the two lines.
    ASSERT_TRUE(PumpWhileAnswered([&] { return Native() && Native()->GetTransmitCount() == 0 && NativeIdle(); }, 100));
    std::vector<std::string> salvo;
    for (const std::string& line : ReceivedByEmulation(trace.Text()))
        if (line.rfind(".M", 0) == 0)
            salvo.push_back(line);
    EXPECT_EQ(salvo, (std::vector<std::string>{first, second}));
}

// Once the emulated router knows its crosspoints, a newly attached configuration makes the
// controller interrogate every target; the answers fill its level table and its layer.
TEST_F(QuartzLoopbackTest, InterrogationSweepReportsTheEmulatedRouterBack)
{
    for (int i = 0; i < kSlots; ++i)
    {
        SetModelSource(houseTargets[i], houseSources[(i * 5 + 3) % kSlots]);
        CSerial_Admin::PostTargetChanged(houseTargets[i]);
    }
    ASSERT_TRUE(Pump([&] { return Emulation() && Emulation()->GetCurrentSource(0, kSlots - 1) >= 0; }));

    // The announcements (".U") reached the controller's layer too; clear it.
    const int lastSource = (kSlots * 5 - 2) % kSlots;
    ASSERT_TRUE(Pump([&] { return Native() && Native()->GetStoredSource(0, kSlots - 1) == lastSource; }));
    GetRequestQueueService().RunRequestsPass(EQueueWake::Event);
    for (CmSignal* target : routerTargets)
        SetModelSource(target, nullptr);

    // A configuration is attached anew.
    test_support::TraceCapture trace;
    Reload();
    // The sweep begins on a tick after the reload (a tick that re-establishes the link first
    // comes before it), then runs to its end; the router's unanswered protect interrogations
    // are released by polls, so the clock keeps moving.
    bool begun = false;
    ASSERT_TRUE(PumpWhileAnswered(
        [&] {
            const int32_t position = Native() ? Native()->GetInterrogationPosition(0) : -1;
            begun = begun || position >= 0;
            return begun && position == -1 && NativeIdle();
        },
        100))
        << (begun ? "the sweep stopped at " + std::to_string(Native() ? Native()->GetInterrogationPosition(0) : -2)
                  : std::string("no sweep began"));
    ASSERT_TRUE(PumpWhileAnswered([&] { return routerTargets[kSlots - 1]->GetSource() != nullptr; }, 100))
        << "the last answer was stored as " << Native()->GetStoredSource(0, kSlots - 1)
        << " but not reported into the layer";
    for (int i = 0; i < kSlots; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(Native()->GetStoredSource(0, i), (i * 5 + 3) % kSlots);
        EXPECT_EQ(routerTargets[i]->GetSource(), routerSources[(i * 5 + 3) % kSlots]);
    }
    const auto received = ReceivedByEmulation(trace.Text());
    for (const char* line : {".IV1", ".BI1", ".IV24", ".BI24"})
        EXPECT_NE(std::find(received.begin(), received.end(), line), received.end()) << line;
}

// "Lock Sync" 3: a lock on a target of the controller's layer goes out as a protect; a protect
// the router reports (from another device) becomes a lock held by the driver's reflect identifier.
TEST_F(QuartzLoopbackTest, ProtectsAndLocksFollowEachOther)
{
    SetModelSource(routerTargets[4], routerSources[1]);
    ASSERT_TRUE(Pump([&] { return NativeIdle(); }, 100));
    test_support::TraceCapture trace;
    ASSERT_TRUE(routerTargets[4]->LockByName(CmSignal_Lock::eeTargetLock, "Operator", false, false));
    CSerial_Admin::PostTargetChanged(routerTargets[4]);
    ASSERT_TRUE(Pump([&] { return Native() && Native()->GetProtectState(4) == 1; }, 10));
    ASSERT_TRUE(Pump([&] { return Native() && Native()->GetTransmitCount() == 0 && NativeIdle(); }, 100));
    const auto received = ReceivedByEmulation(trace.Text());
    EXPECT_NE(std::find(received.begin(), received.end(), ".BL5"), received.end()) << ::testing::PrintToString(received);
    EXPECT_EQ(Native()->GetProtectState(4), 1);

    // The emulation speaks no protects; the router's answer is handed to the controller's parser
    // as its I/O thread would (under the item lock).
    const std::string holder = Native()->GetReflectIdentifier();
    {
        CxLockGuard hold(&Native()->GetItemLock(), CxLockGuard::eLockWrite);
        Native()->HandleLine(".BA7,3");
    }
    EXPECT_TRUE(routerTargets[6]->IsLockedByName(holder));
    {
        CxLockGuard hold(&Native()->GetItemLock(), CxLockGuard::eLockWrite);
        Native()->HandleLine(".BA7,255");  // this system's own protect: ignored
        EXPECT_TRUE(routerTargets[6]->IsLockedByName(holder));
        Native()->HandleLine(".BA7,0");
    }
    EXPECT_FALSE(routerTargets[6]->IsLockedByName(holder));
}

// Lines keep the controller's item alive; 10 s without any restart it ("protocol"), and the new
// item reaches the emulation again.
TEST_F(QuartzLoopbackTest, SilenceRestartsTheControllerItem)
{
    // A restart shows in the connection's start time (an item's address may come back).
    CSerial_XSwitch_Quartz_Native* first = Native();
    const CxTime started = nativeConnection->GetLastStartTime();
    // Polls every 2 s are answered: 20 s of ticks leave the item running. A tick that sends a
    // poll (the poll timer starts again at 2 s) waits for its answer (every line received starts
    // the connection timer again at 10 s): the fake clock never runs ahead of the loopback's I/O,
    // whatever second the first poll falls in (that depends on how long the set-up took).
    // Nor does it run ahead of the item (PumpInStep), and the seconds start once the answer to
    // the sweep after the connect has started the polls.
    for (int i = 0; i < 20; ++i)
    {
        ASSERT_TRUE(Pump([&] { return first->GetPollTimer() != 0; })) << "no polls before second " << i;
        ASSERT_TRUE(PumpInStep([&] { return true; }, 1000));
        if (first->GetPollTimer() == 2000)
        {
            ASSERT_TRUE(Pump([&] { return first->GetConnectionTimer() == 10000; })) << "poll unanswered, second " << i;
        }
        ASSERT_EQ(nativeConnection->GetLastStartTime(), started) << "restarted in second " << i;
        ASSERT_GT(first->GetConnectionTimer(), 0u) << "second " << i;
    }

    // The new item may be allocated where the old one was, so the old one's deletion tells them
    // apart, not their addresses.
    const std::string deleted = "Deleted: " + first->GetPortText();
    test_support::TraceCapture trace;
    CSerial_Admin::RestartSupervisor(10000);  // 10 s pass and nothing arrives
    EXPECT_NE(trace.Text().find(" - Quartz: Connection Timeout"), std::string::npos);
    ASSERT_TRUE(Pump(
        [&] { return trace.Text().find(deleted) != std::string::npos && Native() && Native()->IsEstablished(); },
        100))
        << "no new item for the connection";
}

}  // namespace

// The link engine of the bus on a fake clock: polling, the address states, the bus modes of
// other masters and the transmit pacing, seen in what the master writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/s101/s101_bus_master.h"
#include "comm/s101/s101_test_support.h"
#include "core/test_support.h"
#include "engine/request_queue.h"

namespace s101_link_engine_test {

using s101_test::Bytes;
using s101_test::Frame;
using s101_test::MessagesIn;

/// The addresses of one poll cycle's tokens, when the bytes are one (address FF FD FD each).
std::optional<std::vector<int>> PollTokens(const Bytes& write)
{
    if (write.empty() || write.size() % 4 != 0)
        return std::nullopt;
    std::vector<int> tokens;
    for (size_t i = 0; i < write.size(); i += 4)
    {
        if (write[i] >= 240 || write[i + 1] != 0xFF || write[i + 2] != 0xFD || write[i + 3] != 0xFD)
            return std::nullopt;
        tokens.push_back(write[i]);
    }
    return tokens;
}

class S101LinkEngineTest : public s101_test::S101Fixture
{
protected:
    /// Ticks of `stepMs` until `cycles` poll cycles went out (at most `limitMs`); their tokens and
    /// the fake time of each.
    struct SCycle
    {
        uint32_t atMs;
        std::vector<int> tokens;
    };
    std::vector<SCycle> RunCycles(size_t cycles, uint32_t limitMs, uint32_t stepMs = 10)
    {
        std::vector<SCycle> seen;
        for (uint32_t t = 0; t < limitMs && seen.size() < cycles; t += stepMs)
        {
            m_Master->OnTimer(stepMs);
            for (const Bytes& write : m_Transport->Take())
                if (std::optional<std::vector<int>> tokens = PollTokens(write))
                    seen.push_back({m_Now + t + stepMs, *tokens});
        }
        return seen;
    }
    /// Advances by ticks of `stepMs` without looking at the writes.
    void Idle(uint32_t ms, uint32_t stepMs = 10)
    {
        for (uint32_t t = 0; t < ms; t += stepMs)
            m_Master->OnTimer(stepMs);
        m_Transport->Take();
        m_Now += ms;
    }
    void Answer(uint8_t address, uint8_t answer)
    {
        const Bytes bytes = {address, answer};
        m_Master->ReceiveBlock(bytes.data(), bytes.size());
    }
    uint32_t m_Now = 0;
};

TEST_F(S101LinkEngineTest, TheInitialSweepPollsEveryAddressTenTimesThenOneScanAddressPerCycle)
{
    MakeMaster(0);  // over TCP: no transmission time, 50 ms gaps
    const std::vector<SCycle> cycles = RunCycles(10 + 242, 60000);
    ASSERT_EQ(cycles.size(), 252u);
    std::vector<int> all(240);
    for (int a = 0; a < 240; ++a)
        all[static_cast<size_t>(a)] = a;
    for (size_t c = 0; c < 10; ++c)
        EXPECT_EQ(cycles[c].tokens, all) << "sweep cycle " << c;
    // Afterwards each silent address in turn, 0 to 239 and round again.
    for (size_t c = 10; c < cycles.size(); ++c)
        EXPECT_EQ(cycles[c].tokens, std::vector<int>{static_cast<int>((c - 10) % 240)}) << "cycle " << c;
}

TEST_F(S101LinkEngineTest, AnAnswerIsFollowedByAnIdentificationRequestThatIsRepeatedWhenItGoesUnanswered)
{
    MakeMaster(0);
    RunCycles(1, 1000);
    Answer(5, 0xFC);
    EXPECT_EQ(m_Master->GetLiveness(5), CSerial_S101::kLivenessAnswered);
    EXPECT_EQ(m_Master->GetAddressFlags(5), CSerial_S101::kFlagPresent);

    ASSERT_TRUE(Run(100, nullptr, [&] { return !MessagesIn(m_Written).empty(); }));
    const Bytes written = TakeWritten();
    const Bytes preamble(8, 0xFF);
    ASSERT_NE(std::search(written.begin(), written.end(), preamble.begin(), preamble.end()), written.end());
    EXPECT_EQ(MessagesIn(written), (std::vector<Bytes>{{5, 0x01, 0x00}}));
    const uint32_t timer = m_Master->GetIdentifyTimer(5);
    EXPECT_GE(timer, CSerial_S101::kIdentifyWaitMs);
    EXPECT_LT(timer, CSerial_S101::kIdentifyWaitMs + CSerial_S101::kIdentifyJitterMs);
    EXPECT_TRUE(m_Master->GetAddressFlags(5) & CSerial_S101::kFlagIdentified);

    // No identification: the flags go when the 50..99 ms timer runs out (it counts the ticks that
    // reach the address loop, not those the gap or a busy bus end first); the next answer asks again.
    Run(1000, nullptr);
    EXPECT_EQ(m_Master->GetAddressFlags(5), 0u) << "timer was " << timer;
    TakeWritten();
    Answer(5, 0xFC);
    EXPECT_TRUE(Run(200, nullptr, [&] { return !MessagesIn(m_Written).empty(); }));
    EXPECT_EQ(MessagesIn(TakeWritten()), (std::vector<Bytes>{{5, 0x01, 0x00}}));
}

TEST_F(S101LinkEngineTest, AServiceRequestIsAnsweredBeforeTheNextPollCycle)
{
    MakeMaster(0);
    RunCycles(1, 1000);
    Answer(9, 0xFB);
    // The identification request of the new address waits: the service frame goes first.
    m_Master->SetBusTimes(0, 0);
    Tick(2);
    EXPECT_EQ(MessagesIn(TakeWritten()), (std::vector<Bytes>{{9, 0x04}}));
    EXPECT_FALSE(m_Master->GetAddressFlags(9) & CSerial_S101::kFlagService);
}

TEST_F(S101LinkEngineTest, ASuspensionPausesPollingFor25SecondsThenTwoPausedCyclesThenNormal)
{
    MakeMaster(0);
    m_Master->SetTrace(true);
    RunCycles(12, 5000);
    test_support::TraceCapture trace;
    Deliver({0xFF, 0x81, 0x02});
    EXPECT_EQ(m_Master->GetPauseTime(), CSerial_S101::kSuspendPauseMs);
    EXPECT_EQ(m_Master->GetSilenceTimeout(), CSerial_S101::kSuspendSilenceMs);
    // A second suspension during the pause is not traced again.
    Idle(1000);
    Deliver({0xFF, 0x81, 0x02});
    m_Now = 0;
    const std::vector<SCycle> cycles = RunCycles(5, 40000);
    ASSERT_EQ(cycles.size(), 5u);
    EXPECT_GE(cycles[0].atMs, 25000u);
    EXPECT_LE(cycles[0].atMs, 25200u);
    EXPECT_GE(cycles[1].atMs - cycles[0].atMs, 2000u);
    EXPECT_LE(cycles[1].atMs - cycles[0].atMs, 2200u);
    EXPECT_GE(cycles[2].atMs - cycles[1].atMs, 2000u);
    EXPECT_LE(cycles[3].atMs - cycles[2].atMs, 100u) << "polling is continuous again";
    EXPECT_LE(cycles[4].atMs - cycles[3].atMs, 100u);
    const std::string text = trace.Text();
    const size_t first = text.find("Bus - Suspend");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("Bus - Suspend", first + 1), std::string::npos);
    // Answers during a pause keep an address alive for 3 cycles only.
    Deliver({0xFF, 0x81, 0x02});
    Answer(4, 0xFC);
    EXPECT_EQ(m_Master->GetLiveness(4), CSerial_S101::kLivenessPaused);
}

TEST_F(S101LinkEngineTest, PassiveModeStopsPollingAndSilenceReportsAndSendsQueuedFramesInOneBurst)
{
    MakeMaster(0);
    RunCycles(2, 2000);
    Deliver({0xFF, 0x81, 0x03});
    Run(100, nullptr);
    EXPECT_EQ(MessagesIn(TakeWritten()), (std::vector<Bytes>{{0xFF, 0x01}}));

    for (uint8_t n = 0; n < 3; ++n)
    {
        const Bytes m = {7, 0x20, n};
        m_Master->QueueFrame(m.data(), m.size(), true);
    }
    m_Master->SetBusTimes(0, 0);
    Tick(2);
    EXPECT_EQ(MessagesIn(TakeWritten()).size(), 3u) << "batch ends do not stop a passive burst";
    EXPECT_TRUE(RunCycles(1, 120000).empty());
    EXPECT_FALSE(m_Master->HasCommProblem());
}

TEST_F(S101LinkEngineTest, SilenceIsReportedAfterTenSecondsAndAnAnswerEndsIt)
{
    MakeMaster(0);
    Idle(9900);
    EXPECT_FALSE(m_Master->HasCommProblem());
    Idle(200);
    EXPECT_TRUE(m_Master->HasCommProblem());
    Answer(200, 0xFC);
    EXPECT_TRUE(m_Master->IsItemOnline());
}

TEST_F(S101LinkEngineTest, WithEveryAddressAliveNoScanTokenIsAppended)
{
    MakeMaster(0);
    RunCycles(10, 5000);
    for (int a = 0; a < 240; ++a)
        Answer(static_cast<uint8_t>(a), 0xFC);
    // Each present address is asked for its identification first (one a tick), then the cycle.
    const std::vector<SCycle> cycles = RunCycles(1, 60000);
    ASSERT_EQ(cycles.size(), 1u);
    EXPECT_EQ(cycles[0].tokens.size(), 240u);
}

TEST_F(S101LinkEngineTest, ADeviceThatFallsSilentIsRemovedAfter200Cycles)
{
    MakeMaster(0);
    s101_test::ScriptedDevice device;
    ASSERT_TRUE(Run(5000, &device, [&] { return m_Master->GetSlave(5) != nullptr; }));
    test_support::TraceCapture trace;
    const uint32_t liveness = m_Master->GetLiveness(5);
    ASSERT_GT(liveness, 190u);
    ASSERT_EQ(RunCycles(liveness - 1, 60000).size(), liveness - 1);
    EXPECT_NE(m_Master->GetSlave(5), nullptr);
    ASSERT_EQ(RunCycles(1, 1000).size(), 1u);
    EXPECT_EQ(m_Master->GetSlave(5), nullptr);
    EXPECT_EQ(m_Master->GetAddressFlags(5), 0u);
    EXPECT_NE(trace.Text().find("Bus-005 - Removed: 5"), std::string::npos);
}

TEST_F(S101LinkEngineTest, ARemovalAnnouncementDeletesTheDriverAtOnce)
{
    MakeMaster(0);
    s101_test::ScriptedDevice device;
    ASSERT_TRUE(Run(5000, &device, [&] { return m_Master->GetSlave(5) != nullptr; }));
    test_support::TraceCapture trace;
    Deliver({5, 0x81, 0x04});
    EXPECT_EQ(m_Master->GetSlave(5), nullptr);
    EXPECT_EQ(m_Master->GetLiveness(5), CSerial_S101::kLivenessRemoved);
    const std::string text = trace.Text();
    const size_t remove = text.find("Bus-005 - Remove");
    const size_t removed = text.find("Bus-005 - Removed: 5");
    EXPECT_NE(remove, std::string::npos);
    EXPECT_NE(removed, std::string::npos);
    EXPECT_NE(remove, removed) << "the announcement and the deletion are traced apart";
}

/// A zone whose change counter and map block a test sets.
class ZoneWithMap : public IZoneServices
{
public:
    bool IsLocalServerMaster() override { return true; }
    void MarkMonitorLaneBusy(EMonitorLane) override {}
    void MarkMonitorLaneIdle(EMonitorLane) override {}
    uint32_t GetZoneChangeCounter() override { return counter; }
    bool GetZoneMapBlock(std::vector<uint8_t>& block) override
    {
        block = {0x01, 0x01, 10, 0, 0, 7, 0x81};
        return true;
    }
    uint32_t counter = 0;
};

TEST_F(S101LinkEngineTest, AZoneChangeBroadcastsTheZoneMapOnce)
{
    ZoneWithMap zone;
    IZoneServices* previous = SetZoneServices(&zone);
    MakeMaster(0);
    Run(500, nullptr);
    EXPECT_TRUE(MessagesIn(TakeWritten()).empty()) << "no change, no map";
    zone.counter = 3;
    Run(500, nullptr);
    EXPECT_EQ(MessagesIn(TakeWritten()), (std::vector<Bytes>{{0xFF, 0x0F, 0x02, 0x01, 0x01, 10, 0, 0, 7, 0x81}}));
    EXPECT_EQ(m_Master->GetZoneMapStamp(), 3u);
    Run(500, nullptr);
    EXPECT_TRUE(MessagesIn(TakeWritten()).empty());
    SetZoneServices(previous);
}

}  // namespace s101_link_engine_test

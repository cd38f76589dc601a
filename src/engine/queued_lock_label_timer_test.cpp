/*
 * Runs lock, label and timer requests against a small configuration and checks the model, the log
 * and the messages to partners. Most tests call a builder or a signal command, let RunQueues
 * execute what was posted, and then look at the results. The tests of exact report text build a
 * request directly and call FormatReport without posting it. SetUp provides the shared layer,
 * target signal and panel, with the panel serving as the usual requester.
 */
#include "engine/queued_lock_label_timer.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "core/test_support.h"
#include "document/run_time_test_support.h"
#include "model/layer.h"
#include "model/signal_lock.h"

namespace queued_lock_label_timer_test {

using run_time_test::CRunTimeFixture;
using run_time_test::CTestTimer;
using test_support::Hex;
using test_support::U16;
using test_support::U32;

// Gives the requester a fixed type and display name, which reports show as "{Panel: Desk}".
class CPanelStandIn : public CMatrix_Component
{
public:
    using CMatrix_Component::CMatrix_Component;
    std::string GetTypeName() const override { return "Panel"; }
    std::string GetDisplayName() const override { return "Desk"; }
};

class QueuedLockLabelTimerTest : public CRunTimeFixture
{
protected:
    void SetUp() override
    {
        CRunTimeFixture::SetUp();
        Root().SetLayerCount(1);
        m_Layer = new CmLayer(Commissioner());
        m_Layer->SetName("Video");
        // The counts are set before ResizeSlots, and the signal below takes target 0 of these two.
        m_Layer->SetTargetCount(2);
        m_Layer->SetSourceCount(2);
        m_Layer->ResizeSlots();
        Root().GetLayers().SetAt(0, m_Layer);
        m_Target = new CmSignal(Commissioner());
        m_Target->SetName("Out 1");
        m_Target->SetTargetLayer(m_Layer, 0);
        Root().GetSignals().Add(m_Target);
        m_Panel = new CPanelStandIn(Commissioner());
        Root().GetModules().AddTail(m_Panel);
    }

    // Builds the expected stamp of a request that was given no time: dashes for the time, then the
    // sequence number padded to eight digits, so 42 gives "#00000042".
    std::string Stamp(const CQueued& request)
    {
        char text[32];
        std::snprintf(text, sizeof text, "@--:--:--.--- #%08d", request.GetSequenceNumber());
        return text;
    }

    CmLayer* m_Layer = nullptr;
    CmSignal* m_Target = nullptr;
    CMatrix_Component* m_Panel = nullptr;
};

TEST_F(QueuedLockLabelTimerTest, ASignalsLockGoesThroughTheRequestsQueue)
{
    // Starts from the signal's command instead of CQueued_Lock::Queue, so the way from the command
    // to the queue is covered too.
    m_Target->ExecuteCommand(m_Panel, "Master Lock", 0);
    EXPECT_FALSE(m_Target->IsLockedBy(m_Panel)) << "nothing happens before the request runs";
    RunQueues();
    EXPECT_TRUE(m_Target->IsLockedBy(m_Panel));
    EXPECT_NE(Log().find("  - " + m_Target->GetDescription() + ": Request Target Lock (Master Override)\r\n"),
              std::string::npos)
        << Log();
}

TEST_F(QueuedLockLabelTimerTest, LockReportsNameTheTypeAndTheMasterOverride)
{
    struct SCase
    {
        int32_t type;
        bool masterOverride;
        const char* detail;
    };
    const SCase cases[] = {
        {CmSignal_Lock::eeUnlock, true, ": Request Unlock (Master Override)\r\n"},
        {CmSignal_Lock::eeSignalPathLock, false, ": Request Signal Path Lock\r\n"},
        {CmSignal_Lock::eePseudoDeviceLock, false, ": Request Pseudo Device Lock\r\n"},
    };
    for (const SCase& c : cases)
    {
        // Lives on the stack and is neither posted nor executed; FormatReport needs only the
        // stored values.
        CQueued_Lock request(m_Panel, m_Target, c.type, c.masterOverride, false, false);
        EXPECT_EQ(request.FormatReport(),
                  Stamp(request) + " {Panel: Desk}\r\n  - " + m_Target->GetDescription() + c.detail);
    }
}

TEST_F(QueuedLockLabelTimerTest, LockTypesAndLabelIndicesOutOfRangeAreRefused)
{
    // Peeking takes no number, so an unchanged value at the end shows that no request was
    // constructed.
    const int32_t before = CQueued::PeekNextSequenceNumber();
    // The values sit just outside each range: 4 and -1 around lock types 0 to 3, then 32 and -1
    // around label indices 0 to 31.
    CQueued_Lock::Queue(m_Panel, m_Target, 4, false, false, false);
    CQueued_Lock::Queue(m_Panel, m_Target, -1, false, false, false);
    QueueModifyLabel(m_Panel, m_Target, 32, "x");
    QueueModifyLabel(m_Panel, m_Target, -1, "x");
    // With a null timer AcceptTimerCommand returns before it looks at the action.
    QueueTimerCommand(m_Panel, 6, nullptr);
    EXPECT_EQ(CQueued::PeekNextSequenceNumber(), before) << "no request was made";
}

TEST_F(QueuedLockLabelTimerTest, ALabelRequestTakesANewerTextOnlyAndReportsOnlyAChange)
{
    const uint64_t t = m_Clock.Now();
    QueueModifyLabelAt(m_Panel, m_Target, 2, "Camera 1", t + 10);
    RunQueues();
    EXPECT_EQ(m_Target->GetLabel(2, false), "Camera 1");
    const std::string line =
        "  - " + m_Target->GetDescription() + ": Set Label [2:" + m_Target->GetLabelTypeName(2) + "] = \"Camera 1\"\r\n";
    EXPECT_NE(Log().find(line), std::string::npos) << Log();

    // The label now carries t + 10. "Older" at t + 5 loses by its time; the request at t + 20 is
    // newer but brings the same text, so it counts as no change.
    QueueModifyLabelAt(m_Panel, m_Target, 2, "Older", t + 5);
    QueueModifyLabelAt(m_Panel, m_Target, 2, "Camera 1", t + 20);  // the same text
    RunQueues();
    EXPECT_EQ(m_Target->GetLabel(2, false), "Camera 1");
    EXPECT_EQ(Log().find("Older"), std::string::npos);
    // The first and the last match being the same means that the line occurs only once.
    EXPECT_EQ(Log().find(line), Log().rfind(line)) << "the unchanged label wrote no second report";
}

TEST_F(QueuedLockLabelTimerTest, ALabelFromADeviceNamesItsSource)
{
    // There is no requester here, so two blanks stand between the stamp and the bracket.
    CQueued_ModifyLabel request(nullptr, m_Target, 8, "ON AIR");
    request.SetOriginServer("TSL 1");
    EXPECT_EQ(request.FormatReport(), Stamp(request) + "  [forwarded from \\\\TSL 1]\r\n  - " +
                                          m_Target->GetDescription() + ": Set Label [8:Extern] = \"ON AIR\"\r\n");
}

TEST_F(QueuedLockLabelTimerTest, TimerCommandsRunEveryActionAndGoToActivePartnersOnce)
{
    auto* timer = new CTestTimer(Commissioner());
    Root().GetTimers().AddTail(timer);
    // Five behind the current time, so a command stamped from the computer's clock instead of the
    // timer's would fail the comparison.
    timer->clock = m_Clock.Now() - 5;
    m_Zone.active = true;
    for (int32_t action = 0; action <= 5; ++action)
        QueueTimerCommand(m_Panel, action, timer);
    RunQueues();
    const std::vector<std::pair<std::string, uint64_t>> expected = {
        {"Start", timer->clock}, {"Pause", timer->clock}, {"Stop", timer->clock},
        {"Reset", timer->clock}, {"Restart", timer->clock}};
    EXPECT_EQ(timer->commands, expected) << "action 0 does nothing";
    // One message for each action from 0 to 5: action 0 is sent as well, although it adds nothing
    // to timer->commands.
    ASSERT_EQ(m_Messages.size(), 6u);

    std::string head = U16(1);
    for (int i = 0; i < 16; ++i)
        head += static_cast<char>(0xA0 + i);
    const uint64_t time = timer->clock;
    // Message 3 belongs to action 3, hence U32(3) after the name. The 64-bit time is expected as
    // its low half followed by its high half.
    const std::string entry = head + U16(0x4409) + U16(0) + U32(static_cast<uint32_t>(time)) +
                              U32(static_cast<uint32_t>(time >> 32)) + test_support::Bytes("FF FE FF 04 48 00 4F 00 53 00 54 00") +
                              U32(3) + U32(static_cast<uint32_t>(m_Panel->GetRsn().GetValue())) +
                              U32(static_cast<uint32_t>(timer->GetRsn().GetValue())) + U16(0);
    EXPECT_EQ(Hex(std::string(m_Messages[3].second.begin(), m_Messages[3].second.end())), Hex(entry));
    EXPECT_NE(Log().find("  - " + timer->GetDescription() + ": Unknown\r\n"), std::string::npos) << Log();

    // Received from a partner: executed, not sent again.
    QueueForwardedTimerCommand(m_Panel, eeTimerAction_Stop, timer, time + 1, "PARTNER");
    RunQueues();
    EXPECT_EQ(m_Messages.size(), 6u);
    // The time + 1 sets this Stop apart from the earlier one, which carried `time`.
    EXPECT_EQ(timer->commands.back(), (std::pair<std::string, uint64_t>{"Stop", time + 1}));
    EXPECT_NE(Log().find("[forwarded from \\\\PARTNER]"), std::string::npos);
}

}  // namespace

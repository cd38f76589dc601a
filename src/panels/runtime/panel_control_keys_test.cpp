/*
 * Simulates taps, holds, encoder turns and fader moves on panel keys that control components, and
 * checks what those components were asked to do. A test builds a panel through the shared fixture,
 * binds keys to fakes or real model objects, sets the key's parameter bits and then sends gestures
 * through the panel's context. Results are read back from the fakes' call logs and values, the
 * recorded connect and disconnect requests, the queue or the captured trace text. Components that
 * live on a test's stack are detached from their keys at the end, because they are destroyed
 * before the fixture is torn down.
 */
#include "panels/runtime/panel_context.h"

#include <gtest/gtest.h>

#include "core/test_support.h"
#include "model/signal_lock.h"
#include "model/signal_port.h"
#include "panels/model/panel_test_support.h"
#include "panels/runtime/panel_runtime_test_support.h"
#include "timing/count_timer.h"

namespace panel_control_keys_test {

using panel_runtime_test::CFakeFolder;
using panel_runtime_test::CFakeGpi;
using panel_runtime_test::CFakeParameter;
using panel_runtime_test::CFakeTimer;
using panel_runtime_test::ContextFixture;

class ControlKeysTest : public ContextFixture
{
};

// Tapping slot 1 sets B and clears A and C, which share its group box. D lies outside the box, so
// it gets no command from that tap and simply toggles on its own.
TEST_F(ControlKeysTest, GpiKeysOfAGroupSwitchTheirGpiOnAndTheOthersOfThePageOffAndToggleAlone)
{
    CPanel* panel = MakePanel(4);
    CFakeGpi a(Commissioner(), "A"), b(Commissioner(), "B"), c(Commissioner(), "C"), d(Commissioner(), "D");
    // A group-elements box around slots 0..2 of the page; slot 3 outside it.
    panel->PeekPage(0)->AddItem(new CPanelTestItem(Commissioner(), eePageItem_GroupElements, {0, 0, 300, 60}, true));
    CFakeGpi* gpis[] = {&a, &b, &c, &d};
    for (int slot = 0; slot < 4; ++slot)
    {
        // Keys are 80 wide at a pitch of 100: slot 2 covers 200 to 280 and falls inside the box,
        // which ends at 300, while slot 3 starts at 300 and falls outside.
        panel->GetItem(slot)->SetRect({slot * 100, 0, slot * 100 + 80, 56});
        SetKey(panel, slot, eeKey_Control, gpis[slot]);
    }
    // The box and all rectangles are in place before the layout runs; the two asserts then confirm
    // the grouping, without which the command checks below would prove nothing.
    panel->UpdateLayout(false);
    ASSERT_NE(Key(panel, 0)->GetGroupElementsItem(), nullptr);
    ASSERT_EQ(Key(panel, 3)->GetGroupElementsItem(), nullptr);
    CPanel_Context* context = panel->GetContext();
    Tap(context, 1);
    EXPECT_EQ(b.commands, std::vector<std::string>({"set"}));
    EXPECT_EQ(a.commands, std::vector<std::string>({"clear"}));
    EXPECT_EQ(c.commands, std::vector<std::string>({"clear"}));
    EXPECT_TRUE(d.commands.empty());
    EXPECT_EQ(context->GetControlComponent(), &b);
    EXPECT_TRUE(m_Host.Posted(CPanel_Context::eeHint_Gpi, &b));
    Tap(context, 3);
    EXPECT_EQ(d.commands, std::vector<std::string>({"toggle"}));
    // The keys outlive the four local fakes, so each attachment is cleared before the fakes go out
    // of scope.
    for (int slot = 0; slot < 4; ++slot)
        Key(panel, slot)->SetAttachedComponent(nullptr);
}

// One tap gives a different result per target: Target(0) already carries the stored Source(0) and
// is disconnected, while Target(1) does not and is connected.
TEST_F(ControlKeysTest, AStoredConnectKeyTogglesTargetsItsSourceFeedsAndConnectsTheOthers)
{
    CPanel* panel = MakePanel(1);
    CmSignal_Connect connect(Commissioner(), CmSignal_Connect::kKindConnect);
    connect.AddSource(Source(0));
    connect.AddTarget(Target(0));
    connect.AddTarget(Target(1));
    Connect(Target(0), Source(0));
    Target(0)->SetDisconnectSource(Source(15));
    CPanel_Button* key = SetKey(panel, 0, eeKey_Control, &connect);
    key->SetParameter(1u << 11);
    CPanel_Context* context = panel->GetContext();
    Tap(context, 0);
    const auto disconnects = m_Sink.Of("disconnect");
    ASSERT_EQ(disconnects.size(), 1u);
    EXPECT_EQ(disconnects[0].target, Target(0));
    // The connection made during setup is not counted here, so the single entry is the one the tap
    // requested for Target(1).
    ASSERT_EQ(Connects().size(), 1u);
    EXPECT_EQ(Connects()[0].target, Target(1));
    EXPECT_EQ(Connects()[0].source, Source(0));
    key->SetAttachedComponent(nullptr);
}

TEST_F(ControlKeysTest, QueueKeysAddressTheUpstreamSourceAndThenTheQueuedEntries)
{
    CPanel* panel = MakePanel(2, 2);
    // Source(0) is both connected to the target and present in its queue, which gives the upstream
    // key an entry to remove.
    Connect(Target(0), Source(0));
    ASSERT_TRUE(Target(0)->EnqueueRequest(Source(0)));
    ASSERT_TRUE(Target(0)->EnqueueRequest(Source(1)));
    ASSERT_TRUE(Target(0)->EnqueueRequest(Source(2)));
    CPanel_Button* upstream = SetKey(panel, 0, eeKey_QueueControl, Target(0));
    upstream->SetParameter(1 | (1u << 10));  // n = 1: remove the upstream source's entry
    CPanel_Button* first = SetKey(panel, 1, eeKey_QueueControl, Target(0));
    first->SetParameter(2 | (1u << 9));  // n = 2: acknowledge the first queued entry
    CPanel_Context* context = panel->GetContext();
    Tap(context, 0);
    EXPECT_FALSE(Target(0)->IsRequestQueued(Source(0)));
    // With Source(0) gone the queue is Source(1), Source(2), so n = 2 on the next key means
    // Source(1).
    EXPECT_EQ(Target(0)->GetQueuedSource(0), Source(1));
    Tap(context, 1);
    EXPECT_EQ(Target(0)->GetAcknowledgedSource(), Source(1));
    // Nothing done (an entry that is not there): the page jump is cancelled.
    first->SetParameter(5 | (1u << 9));
    // Only two entries remain, so n = 5 matches none. The target page is set to prove that a key
    // that achieved nothing also leaves the page at 0.
    first->SetTargetPage(1);
    Tap(context, 1);
    EXPECT_EQ(context->GetScopePage(0), 0);
    EXPECT_EQ(Target(0)->GetAcknowledgedSource(), Source(1));
}

// A single mode bit fires even where the state seems not to call for it: 0x1 in state 1 still
// requests Start. With two bits the state decides: 0x3 gives Pause in state 1 and Start in state
// 2, and 0x5 in state 1 requests nothing.
TEST_F(ControlKeysTest, TimerKeysChooseTheirRequestByModeAndTheTimerState)
{
    CFakeTimer timer(Commissioner());
    const struct
    {
        uint32_t modes;  // parameter bits 28..31
        int32_t state;
        const char* expected;  // the action traced, or nullptr
    } cases[] = {
        {0x1, 1, "Start"},   {0x2, 0, "Pause"},    {0x4, 1, "Reset"},   {0x8, 2, "Restart"},
        {0x3, 1, "Pause"},   {0x3, 2, "Start"},    {0x6, 2, "Reset"},   {0xA, 2, "Restart"},
        {0x9, 0, "Start"},   {0x6, 3, nullptr},    {0x1 | 0x8, 3, "Start"}, {0x5, 1, nullptr},
        {0x0, 0, nullptr},
    };
    CPanel* panel = MakePanel(1);
    CPanel_Button* key = SetKey(panel, 0, eeKey_Timer, &timer);
    key->ClearFlagBits(eeKeyFlag_DisplayOnly);  // a new timer key only shows its timer
    CPanel_Context* context = panel->GetContext();
    for (const auto& c : cases)
    {
        // The mode mask moves into the top four bits of the low 32: 0xA becomes 0xA0000000, which
        // sets bits 29 and 31.
        key->SetParameter(uint64_t{c.modes} << 28);
        timer.state = c.state;
        // A new capture for each case keeps an earlier request out of the text; otherwise the
        // cases that expect no request would find the previous one.
        test_support::TraceCapture trace;
        Tap(context, 0);
        const std::string text = trace.Text();
        if (c.expected)
            EXPECT_NE(text.find(std::string("Timer-Request: ") + c.expected + ":"), std::string::npos)
                << c.modes << "/" << c.state << "\n" << text;
        else
            EXPECT_EQ(text.find("Timer-Request:"), std::string::npos) << c.modes << "/" << c.state;
    }
    key->SetAttachedComponent(nullptr);
}

// Uses a real CTimer instead of the fake, so the key has to derive running or stopped from the
// timer itself.
TEST_F(ControlKeysTest, ATimerKeyReadsTheRunStateOfTheConfigurationsCountTimer)
{
    CTimer timer(Commissioner());
    CPanel* panel = MakePanel(1);
    CPanel_Button* key = SetKey(panel, 0, eeKey_Timer, &timer);
    key->ClearFlagBits(eeKeyFlag_DisplayOnly);
    key->SetParameter(uint64_t{0x3} << 28);  // start a stopped timer, pause a running one
    CPanel_Context* context = panel->GetContext();
    // The capture lives only for one call, so each returned text covers exactly one tap.
    const auto tapped = [&] {
        test_support::TraceCapture trace;
        Tap(context, 0);
        return trace.Text();
    };
    EXPECT_NE(tapped().find("Timer-Request: Start:"), std::string::npos);
    // Starting the timer directly guarantees that the second tap meets a running timer, whatever
    // the first request led to.
    timer.Start(timer.GetClock());
    ASSERT_EQ(timer.GetState(), eeTimerState_Running);
    EXPECT_NE(tapped().find("Timer-Request: Pause:"), std::string::npos) << "the key took the timer for stopped";
    key->SetAttachedComponent(nullptr);
}

TEST_F(ControlKeysTest, StorageKeysOfMode3RecallOnATapAndStoreOnAHold)
{
    CFakeFolder folder(Commissioner());
    CPanel* panel = MakePanel(1);
    CPanel_Button* key = SetKey(panel, 0, eeKey_StorageGroups, &folder);
    // The mode sits in bits 14 and 15, so 0xC000 is both bits, or 3; the later values 0x4000 and
    // 0x8000 are modes 1 and 2.
    key->SetParameter(0xC000);  // mode 3, no recording
    CPanel_Context* context = panel->GetContext();
    Tap(context, 0);
    EXPECT_EQ(folder.calls, std::vector<std::string>({"recall 6"}));
    Press(context, 0);
    // The key is still down when the time advances, so the store has to come from the hold itself
    // and not from the release.
    Tick(context, 2000);
    EXPECT_EQ(folder.calls, std::vector<std::string>({"recall 6", "save"}));
    Release(context, 0);
    EXPECT_EQ(folder.calls.size(), 2u);  // the release after the hold recalls nothing

    key->SetParameter(0x4000);  // mode 1: recall
    Tap(context, 0);
    key->SetParameter(0x8000);  // mode 2: store
    Tap(context, 0);
    EXPECT_EQ(folder.calls, std::vector<std::string>({"recall 6", "save", "recall 6", "save"}));
    key->SetAttachedComponent(nullptr);
}

// The assignment key arms a mode in which a target key and then a source key name a crosspoint.
// Pressing it again before a crosspoint is chosen removes the existing assignment instead.
TEST_F(ControlKeysTest, AssignmentKeysAssignCrosspointsAndASecondPressRemovesTheAssignment)
{
    CFakeGpi gpo(Commissioner(), "GPO");
    CPanel* panel = MakePanel(8, 2);
    CPanel_Button* assign = SetKey(panel, 0, eeKey_AssignGpiToNode, &gpo);
    panel->GetItem(0)->SetInherit(true);  // the assignment key shows on the page it jumps to
    assign->SetSelector(3);
    assign->SetTargetPage(1);
    SetKey(panel, 1, eeKey_Target, Target(0), 1);
    SetKey(panel, 2, eeKey_Source, Source(4), 1);
    CPanel_Context* context = panel->GetContext();

    Tap(context, 0);
    EXPECT_EQ(context->GetScopePage(0), 1);
    Tap(context, 1);
    Tap(context, 2);  // completes: the crosspoint Out 1 / In 5 gets assignment 3, back to page 0
    EXPECT_EQ(context->GetScopePage(0), 0);
    // While the assignment is pending the source key only completes the crosspoint; it must not
    // also request a connection.
    EXPECT_TRUE(Connects().empty());
    auto items = gpo.LiveItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].target, Root().FindNode(Target(0), Source(4)));
    EXPECT_EQ(items[0].assignment, 3);

    // The first tap arms the mode again and the second, with no crosspoint picked in between,
    // clears the item created above.
    Tap(context, 0);
    Tap(context, 0);  // pressed again while it waits: the assignment goes, the mode ends
    EXPECT_TRUE(gpo.LiveItems().empty());
    Tap(context, 2);
    EXPECT_EQ(Connects().size(), 1u) << "no assignment pending: the source is selected";
    assign->SetAttachedComponent(nullptr);
}

TEST_F(ControlKeysTest, EncoderStepsClampToTheLimitsAndReportTheStepApplied)
{
    CFakeParameter parameter(Commissioner());
    parameter.value = 95;
    CPanel* panel = MakePanel(2);
    CPanel_Button* control = SetKey(panel, 0, eeKey_Control, &parameter);
    CFakeParameter mirror(Commissioner());
    // The command is triggered by the key's sync event and passes the relative step on to the
    // mirror, which makes the applied step observable.
    auto* sync = new CMatrix_ComponentCommand(control, &mirror);
    sync->SetTriggerEvent(CPanel_Button::kSyncEvent);
    sync->SetCommandText("Set Relative");
    control->GetCommandArray()->Add(sync);
    CPanel_Context* context = panel->GetContext();
    Tap(context, 0);  // the parameter becomes the control component
    ASSERT_EQ(context->GetControlComponent(), &parameter);

    mirror.value = 50;
    // Encoder 255 acts on the control component, hence the tap beforehand. From 95 a step of 10
    // stops at the limit of 100, so 5 is applied and the mirror goes from 50 to 55, not 60.
    context->OnEncoder(255, 10);
    EXPECT_EQ(parameter.value, 100);
    EXPECT_EQ(mirror.value, 55) << "the Sync command took the step actually applied (5)";
    context->OnEncoder(0, -200);  // slot 0 (+ offset 0): clamped at the minimum
    EXPECT_EQ(parameter.value, 0);
    context->OnEncoder(100, 1);  // numbers 64..254 do nothing
    EXPECT_EQ(parameter.value, 0);

    // With an enumeration a turn moves one entry, whatever its size: -3 takes 10 to 0, and +7
    // takes 0 to 10 and not to the last entry, 20.
    parameter.enumeration = {0, 10, 20};
    parameter.value = 10;
    context->OnEncoder(255, -3);
    EXPECT_EQ(parameter.value, 0);
    context->OnEncoder(255, 7);
    EXPECT_EQ(parameter.value, 10);

    // Faders: minimum + value x (maximum - minimum) / range, the product first.
    parameter.enumeration.clear();
    // The span of 4000000000 does not fit a signed 32-bit integer, and the product is larger
    // still. Position 1512 of 2016 is three quarters, so the result is -2000000000 + 3000000000 =
    // 1000000000; dividing 1512 by 2016 first in integers would give 0 and leave the minimum.
    parameter.minimum = -2000000000;
    parameter.maximum = 2000000000;
    context->OnFader(0, 1512, 2016);
    EXPECT_EQ(parameter.value, 1000000000);
    control->SetAttachedComponent(nullptr);
}

// A push-to-talk key on a crosspoint calls the target's station from the source's station:
// pressed, the target (the station's listen signal) is connected to the source (the caller's
// voice).
TEST_F(ControlKeysTest, APushToTalkKeyCallsTheTargetsStationFromTheSourcesStation)
{
    // Registers a port in the root's list with its listen signal as the target side and its talk
    // signal as the source side, so that a station can be found from either signal.
    auto station = [&](CmSignal* listen, CmSignal* talk) {
        auto* port = new CmSignal_Port(Commissioner());
        Root().GetSignalPorts().AddTail(port);
        port->SetListenSignal(listen);
        port->SetTalkSignal(talk);
        return port;
    };
    CmSignal_Port* called = station(Target(0), Source(0));
    station(Target(1), Source(1));
    CPanel* panel = MakePanel(2);
    // The crosspoint joins two stations: Target(0) is the first one's listen signal and Source(1)
    // is the second one's talk signal.
    CPanel_Button* key = SetKey(panel, 0, eeKey_PushToTalk, Root().FindOrCreateNode(Target(0), Source(1)));
    CPanel_Context* context = panel->GetContext();

    Press(context, 0);
    const std::vector<panel_runtime_test::SRequest> connects = Connects();
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].target, Target(0));
    EXPECT_EQ(connects[0].source, Source(1));
    // The request is made in the name of the called station, not the caller's, which is why only
    // that port is kept from the setup.
    EXPECT_EQ(connects[0].requester, called);
    Release(context, 0);
    EXPECT_EQ(called->GetActiveCount(), 1u) << "the request stays until the next press";
    key->SetAttachedComponent(nullptr);
}

}  // namespace panel_control_keys_test

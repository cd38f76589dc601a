/*
 * Drives whole presses and releases through a panel context and checks what comes out: key events,
 * connect requests, log lines, the selected target and the page shown. Time is moved by Tick, so
 * holds of 100 ms or two seconds need no waiting. Most routing tests tap a target key first,
 * because a source key sends its connect request for the selected target. Connection results are
 * fed back by calling OnConnectDone by hand.
 */
#include "panels/runtime/panel_context.h"

#include <gtest/gtest.h>

#include "panels/runtime/panel_runtime_test_support.h"

namespace panel_key_handler_test {

using panel_runtime_test::CEventRecorder;
using panel_runtime_test::CFakeGpi;
using panel_runtime_test::ContextFixture;

class KeyHandlerTest : public ContextFixture
{
protected:
    /// Slots 0..3 sources In 1..4, slots 4..7 targets Out 1..4.
    CPanel* MakeRoutingPanel(int32_t pages = 1)
    {
        // Ten slots, of which eight get keys on page 0; slots 8 and 9 stay free for the key a test
        // is about.
        CPanel* panel = MakePanel(10, pages);
        for (int i = 0; i < 4; ++i)
        {
            SetKey(panel, i, eeKey_Source, Source(i));
            SetKey(panel, 4 + i, eeKey_Target, Target(i));
        }
        return panel;
    }
};

TEST_F(KeyHandlerTest, HoldAndTapGiveTheirKeyEventsOnTheFakeClock)
{
    CPanel* panel = MakePanel(2);
    CEventRecorder* events = RecordEvents(SetKey(panel, 0, eeKey_Generic));
    CPanel_Context* context = panel->GetContext();

    // The codes come in firing order: 1 is the press and 0 the release, followed by 7 for a quick
    // or 6 for a late one. Codes 5 and 4 are sent by Tick while the key is down, after 100 ms and
    // after one second.
    const struct
    {
        uint32_t heldMs;
        std::vector<int32_t> expected;
    } cases[] = {
        {50, {1, 0, 7}},          // a tap
        {150, {1, 5, 0, 6}},      // held past 100 ms
        {1200, {1, 5, 4, 0, 6}},  // held past one second
    };
    for (const auto& c : cases)
    {
        // The recorder is shared by all cases, so it is emptied before each one.
        events->events.clear();
        Press(context, 0);
        EXPECT_TRUE(context->IsKeyHeld());
        Tick(context, c.heldMs);
        Release(context, 0);
        EXPECT_EQ(events->events, c.expected) << c.heldMs << " ms";
        EXPECT_FALSE(context->IsKeyHeld());
        EXPECT_EQ(context->GetLastReleasedKey(), Key(panel, 0));
    }
}

TEST_F(KeyHandlerTest, DisabledKeysAndEmptySlotsDoNothingButTheirBookkeeping)
{
    CPanel* panel = MakeRoutingPanel();
    CPanel_Button* disabled = Key(panel, 0);
    disabled->SetFlagBits(eeKeyFlag_DisabledInNormal);
    CEventRecorder* events = RecordEvents(disabled);
    CPanel_Context* context = panel->GetContext();
    // Selects a target first. Without one, a source key would send no request anyway, and the
    // empty list checked below would prove nothing.
    SetKey(panel, 4, eeKey_Target, Target(0));
    Tap(context, 4);

    EXPECT_EQ(Press(context, 0), nullptr);
    EXPECT_EQ(Release(context, 0), nullptr);
    EXPECT_TRUE(events->events.empty());
    EXPECT_TRUE(Connects().empty());
    EXPECT_EQ(context->GetLastReleasedKey(), disabled);  // its press was recorded for the slot
    ASSERT_GE(m_Sink.log.size(), 2u);
    EXPECT_NE(m_Sink.log[m_Sink.log.size() - 2].find("Pressed (disabled button)"), std::string::npos);
    EXPECT_NE(m_Sink.log.back().find("Release (disabled button)"), std::string::npos);
    EXPECT_TRUE(m_Host.Posted(CPanel_Context::eeHint_KeyHandled, disabled));

    // Beyond the panel and on a slot without key: nothing, and no log line.
    const size_t lines = m_Sink.log.size();
    // Slot 99 is turned away by OnKeyEvent itself. Slot 9 exists but shows no key, so it passes
    // through HandleKey without a log line.
    EXPECT_EQ(context->OnKeyEvent(99, 0, false, "x"), nullptr);
    EXPECT_EQ(Press(context, 9), nullptr);
    EXPECT_EQ(m_Sink.log.size(), lines);
}

TEST_F(KeyHandlerTest, SourceKeysActOnReleaseUnlessSwitchOnPressOrTheirFlagAsks)
{
    const struct
    {
        bool switchOnPress;
        bool flag57;
    } cases[] = {{false, false}, {true, false}, {false, true}};
    for (const auto& c : cases)
    {
        // A new panel for each case, so the flag and the selection of one case do not reach the
        // next.
        CPanel* panel = MakeRoutingPanel();
        panel->SetSwitchOnPress(c.switchOnPress);
        if (c.flag57)
            Key(panel, 1)->SetFlagBits(eeKeyFlag_ExecuteWhenPressed);
        CPanel_Context* context = panel->GetContext();
        Tap(context, 4);
        // Leaves only requests made by the source key, so the counts below start from zero.
        m_Sink.requests.clear();
        Press(context, 1);
        const bool onPress = c.switchOnPress || c.flag57;
        EXPECT_EQ(Connects().size(), onPress ? 1u : 0u) << c.switchOnPress << c.flag57;
        Release(context, 1);
        // Still exactly one request after the release: a key that acted on the press must not act
        // again.
        ASSERT_EQ(Connects().size(), 1u) << c.switchOnPress << c.flag57;
        EXPECT_EQ(Connects()[0].target, Target(0));
        EXPECT_EQ(Connects()[0].source, Source(1));
        EXPECT_EQ(Connects()[0].requester, context);
    }
}

TEST_F(KeyHandlerTest, AFailedTieLineTakeShowsTheTieLinesPageOnTheSameSourceOnly)
{
    CPanel* panel = MakeRoutingPanel(3);
    panel->PeekPage(2)->SetName("Tie-Lines");
    CPanel_Context* context = panel->GetContext();
    Tap(context, 4);
    Tap(context, 1);
    ASSERT_EQ(Connects().size(), 1u);
    // Reports the take as failed for want of a tie-line; the next source key reads this result and
    // uses it up.
    context->OnConnectDone(Target(0), Source(1), eeConnect_FailedTieline);
    Tap(context, 1);
    // The second tap on the same source opens the page instead of trying the connection again.
    EXPECT_EQ(Connects().size(), 1u);
    EXPECT_EQ(context->GetScopePage(0), 2);
    EXPECT_EQ(context->GetTarget(0), nullptr);  // the selection is put aside
    EXPECT_EQ(context->GetLastConnectResult(), 8);
    // Back from the tie-lines page: the selection comes back.
    context->GoBack(0, false);
    EXPECT_EQ(context->GetScopePage(0), 0);
    EXPECT_EQ(context->GetTarget(0), Target(0));

    // Another source after a failed take selects (and takes) normally.
    context->OnConnectDone(Target(0), Source(1), eeConnect_FailedTieline);
    // Source 2 differs from the one that failed, so the tap is a normal selection and sends the
    // second request.
    Tap(context, 2);
    EXPECT_EQ(context->GetScopePage(0), 0);
    ASSERT_EQ(Connects().size(), 2u);
    EXPECT_EQ(Connects()[1].source, Source(2));
    EXPECT_EQ(context->GetLastConnectResult(), 8);
}

TEST_F(KeyHandlerTest, MimicHoldFiresAtTwoSecondsAndTeachesTheNextKey)
{
    CPanel* panel = MakeRoutingPanel(2);
    CPanel_Button* mimic = SetKey(panel, 9, eeKey_Mimic);
    mimic->SetTargetPage(1);
    CPanel_Context* context = panel->GetContext();

    Press(context, 9);
    // 1990 ms is just short of the hold and the next 10 ms complete the 2000, which pins down the
    // limit from both sides.
    Tick(context, 1990);
    EXPECT_FALSE(context->IsMimicActive());
    Tick(context, 10);
    EXPECT_TRUE(context->IsMimicActive());
    EXPECT_EQ(context->GetScopePage(0), 1);  // the hold jumps to the Mimic key's page
    Release(context, 9);                      // its own release does nothing
    EXPECT_TRUE(context->IsMimicActive());

    // The next released key (on page 0 of the slot: inherited) is taught; the panel returns.
    Key(panel, 2, 1)->SetFunction(eeKey_Source);
    Key(panel, 2, 1)->SetAttachedComponent(Source(3));
    Tap(context, 2);
    EXPECT_FALSE(context->IsMimicActive());
    EXPECT_EQ(mimic->GetAttachedButton(), Key(panel, 2, 1));
    EXPECT_EQ(context->GetScopePage(0), 0);
    // The taught key is a source key, yet its own action was held back while it was being taught.
    EXPECT_TRUE(Connects().empty());

    // Now the Mimic key acts as the source key it mimics.
    Tap(context, 4);
    Tap(context, 9);
    ASSERT_EQ(Connects().size(), 1u);
    EXPECT_EQ(Connects()[0].source, Source(3));
}

TEST_F(KeyHandlerTest, MimicWithAnInactiveEnableGpiNeverStartsAndEscapeEndsIt)
{
    CPanel* panel = MakeRoutingPanel(2);
    SetKey(panel, 9, eeKey_Mimic);
    SetKey(panel, 8, eeKey_Escape);
    CFakeGpi enable(Commissioner(), "Mimic Enable", 0);
    panel->SetMimicEnable(&enable);
    CPanel_Context* context = panel->GetContext();
    Press(context, 9);
    // Well past the two seconds, so it is the inactive input and not the time that keeps the mode
    // from starting.
    Tick(context, 2500);
    EXPECT_FALSE(context->IsMimicActive());
    Release(context, 9);

    enable.level = true;
    Press(context, 9);
    Tick(context, 2010);
    ASSERT_TRUE(context->IsMimicActive());
    Release(context, 9);
    Tap(context, 8);
    EXPECT_FALSE(context->IsMimicActive());
    // Escape left the Mimic key without an attachment, so it was not taught the Escape key.
    EXPECT_EQ(Key(panel, 9)->GetAttachedButton(), nullptr);
    // The input is a local object; the panel must let go of its address before it is destroyed.
    panel->SetMimicEnable(nullptr);
}

TEST_F(KeyHandlerTest, ShiftReturnsWhenItsPageIsStillShownAndKeepsANewPage)
{
    CPanel* panel = MakePanel(4, 4);
    CPanel_Button* shift = SetKey(panel, 0, eeKey_Shift);
    shift->SetTargetPage(2);
    // Next sits on page 2, so it can be reached only while the Shift shows that page.
    SetKey(panel, 1, eeKey_Next, nullptr, 2);
    CPanel_Context* context = panel->GetContext();

    Press(context, 0);
    EXPECT_EQ(context->GetScopePage(0), 2);
    Release(context, 0);
    EXPECT_EQ(context->GetScopePage(0), 0);

    Press(context, 0);
    Tap(context, 1);  // Next while shifted: page 3
    EXPECT_EQ(context->GetScopePage(0), 3);
    // Page 3 is no longer the shift page 2, so the release cancels the shift instead of returning
    // to page 0.
    Release(context, 0);
    EXPECT_EQ(context->GetScopePage(0), 3);
}

TEST_F(KeyHandlerTest, PageJumpsOfTargetKeysAndMatchingPages)
{
    CPanel* panel = MakeRoutingPanel(3);
    CPanel_Button* target = Key(panel, 4);
    target->SetTargetPage(1);
    CPanel_Context* context = panel->GetContext();

    // A target key attached to a locked signal selects it but jumps nowhere.
    Target(0)->Lock(1, Source(9), false, false, false);
    // The key's own page is 1, but the lock cancels the jump and page 0 stays.
    Tap(context, 4);
    EXPECT_EQ(context->GetTarget(0), Target(0));
    EXPECT_EQ(context->GetScopePage(0), 0);

    // "Jump to matching page" without a current source: no jump at all.
    CPanel_Button* other = Key(panel, 5);
    other->SetTargetPage(1);
    other->SetFlagBits(eeKeyFlag_JumpToMatchingPage);
    // Target 1 has no source here, so even the key's own page 1 is not used.
    Tap(context, 5);
    EXPECT_EQ(context->GetScopePage(0), 0);

    // With a current source the first page showing its source key wins; else "Default Match".
    Connect(Target(2), Source(10));
    Key(panel, 6)->SetFlagBits(eeKeyFlag_JumpToMatchingPage);
    // Puts the source of target 2 on page 2, where the search is expected to find it.
    SetKey(panel, 3, eeKey_Source, Source(10), 2);
    Tap(context, 6);
    EXPECT_EQ(context->GetScopePage(0), 2);
    Connect(Target(3), Source(15));
    panel->PeekPage(1)->SetName("Default Match");
    // Page 2 is shown by now, so the key for slot 7 has to be set up there. Source 15 is on no
    // key, which leaves the "Default Match" page.
    Key(panel, 7, 2)->SetFunction(eeKey_Target);
    Key(panel, 7, 2)->SetAttachedComponent(Target(3));
    Key(panel, 7, 2)->SetFlagBits(eeKeyFlag_JumpToMatchingPage);
    Tap(context, 7);
    EXPECT_EQ(context->GetScopePage(0), 1);
}

TEST_F(KeyHandlerTest, AReleaseAfterThePageChangedUnderTheKeyDoesNothing)
{
    CPanel* panel = MakeRoutingPanel(2);
    CEventRecorder* events = RecordEvents(Key(panel, 4));
    // Page 1 gets a different key on the same slot, so the release no longer belongs to the key
    // that was pressed.
    SetKey(panel, 4, eeKey_Generic, nullptr, 1);
    CPanel_Context* context = panel->GetContext();
    Press(context, 4);
    context->SetScopePage(0, 1);
    Release(context, 4);
    // Only the press event arrived; the old key gets no release event and does not select its
    // target.
    EXPECT_EQ(events->events, std::vector<int32_t>({1}));
    EXPECT_EQ(context->GetTarget(0), nullptr);
}

TEST_F(KeyHandlerTest, MimicKeysMimickingEachOtherActAsMimickingNothing)
{
    CPanel* panel = MakeRoutingPanel();
    CPanel_Button* a = SetKey(panel, 8, eeKey_Mimic);
    CPanel_Button* b = SetKey(panel, 9, eeKey_Mimic);
    a->SetAttachedComponent(b);
    b->SetAttachedComponent(a);
    CPanel_Context* context = panel->GetContext();
    // With a target selected, any source found through the ring would show up as a connect
    // request.
    Tap(context, 4);
    EXPECT_EQ(Press(context, 8), a);
    EXPECT_EQ(Release(context, 8), a);
    // The direct attachment is still there; only following it to a component ends in null, so each
    // key keeps the function Mimic.
    EXPECT_EQ(context->GetAttachedButton(a), b);
    EXPECT_EQ(context->GetAttachedComponent(a), nullptr) << "a ring of keys resolves to nothing";
    EXPECT_EQ(a->GetEffectiveFunction(), eeKey_Mimic);
    EXPECT_TRUE(Connects().empty());
    a->SetAttachedComponent(nullptr);
    b->SetAttachedComponent(nullptr);
}

}  // namespace panel_key_handler_test

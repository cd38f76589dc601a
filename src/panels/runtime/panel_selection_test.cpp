/*
 * Drives key panels through short scripts of taps, presses and releases, then checks what the
 * context selects and which requests it sends. Each test builds a desk of thirteen slots, takes
 * the panel's context, sends it key events and reads the results from the context and its first
 * scope, or from the sink that records requests. The sink goes on collecting until it is cleared,
 * so an expected count includes requests from earlier steps of the same test unless a clear stands
 * between them.
 */
#include "panels/runtime/panel_context.h"

#include <gtest/gtest.h>

#include <sstream>

#include "model/view_information.h"
#include "panels/runtime/panel_collection.h"
#include "panels/runtime/panel_runtime_test_support.h"

namespace panel_selection_test {

using panel_runtime_test::ContextFixture;

/// Slots: 0..3 sources In 1..4, 4..7 targets Out 1..4, 8 TAKE, 9 ENABLE, 10 lock target,
/// 11 layer, 12 targets of source.
class SelectionTest : public ContextFixture
{
protected:
    // Sources and targets are always assigned; the two flags decide whether slots 8 and 9 hold a
    // key. Slots 10 to 12 are left without one, so a test can place its own lock, layer or
    // multi-target key there.
    CPanel* MakeDesk(bool take, bool enable)
    {
        CPanel* panel = MakePanel(13);
        for (int i = 0; i < 4; ++i)
        {
            SetKey(panel, i, eeKey_Source, Source(i));
            SetKey(panel, 4 + i, eeKey_Target, Target(i));
        }
        if (take)
            SetKey(panel, 8, eeKey_Take);
        if (enable)
            SetKey(panel, 9, eeKey_Enable);
        return panel;
    }
    /// Runs "t4 p9 r9 ..." (tap, press, release a slot).
    static void Run(CPanel_Context* context, const std::string& script, bool latching)
    {
        std::istringstream steps(script);
        std::string step;
        while (steps >> step)
        {
            // Everything after the first letter is the slot number, so "t12" means slot 12. A step
            // without a number makes std::stoi throw.
            const uint32_t slot = static_cast<uint32_t>(std::stoi(step.substr(1)));
            // The two negative tests let "t" do both halves: "p9" only presses, "r9" only
            // releases, and "t8" presses and then releases. This is how "p9 t8 r9" taps slot 8
            // while slot 9 is held down.
            if (step[0] != 'r')
                Press(context, slot, latching);
            if (step[0] != 'p')
                Release(context, slot, latching);
        }
    }
};

TEST_F(SelectionTest, TakeAndEnableKeysDecideWhenASourceIsTaken)
{
    const struct
    {
        bool take;
        bool enable;
        bool latching;
        const char* script;
        // Number of connect requests over the whole script, not just after its last step.
        size_t connects;
    } cases[] = {
        {false, false, false, "t4 t0", 1},             // immediate
        {true, false, false, "t4 t0", 0},              // armed by the TAKE key
        {true, false, false, "t4 t0 t8", 1},           // TAKE takes
        {true, false, false, "t4 t0 t8 t8", 1},        // and disarms
        {true, false, false, "t4 t0 t8 t1 t8", 2},     // a new source arms again
        {true, true, false, "t4 t0 t8", 0},            // takes need enabling
        {true, true, false, "t4 t0 p9 t8 r9", 1},      // ENABLE held
        {true, true, false, "t4 t0 t9 t8", 0},         // released ENABLE disables again
        {true, true, true, "t4 t0 t9 t8", 1},          // latching ENABLE
        {true, true, true, "t4 t0 t9 t8 t1 t8", 1},    // falls back after the take
        {true, true, true, "t4 t0 t9 t9 t8", 0},       // toggled off again
        {false, true, false, "t4 t0", 0},              // ENABLE without TAKE guards the take
        {false, true, false, "t4 p9 t0 r9", 1},
        {false, true, true, "t4 t9 t0 t1", 1},         // latching: one take per enabling
    };
    for (const auto& c : cases)
    {
        // Each case starts with an empty sink and a newly built panel, so an armed take or a
        // latched ENABLE cannot carry over from one row to the next.
        m_Sink.requests.clear();
        CPanel* panel = MakeDesk(c.take, c.enable);
        CPanel_Context* context = panel->GetContext();
        Run(context, c.script, c.latching);
        EXPECT_EQ(Connects().size(), c.connects) << c.script << " take " << c.take << " enable " << c.enable
                                                 << " latching " << c.latching;
        for (const auto& request : Connects())
        {
            EXPECT_EQ(request.target, Target(0));
            EXPECT_EQ(request.requester, context);
            EXPECT_EQ(request.a, -1);  // every layer
            EXPECT_EQ(request.b, -1);
        }
        // The panel leaves the root's collection before it is deleted, so the collection does not
        // keep a pointer to a freed panel.
        Root().GetPanels().Remove(panel);
        delete panel;
    }
}

TEST_F(SelectionTest, ATargetKeyAskingForDirectTakesTakesPastTheTakeKeyExceptInMultiMode)
{
    CPanel* panel = MakeDesk(true, false);
    // Only the key of Target(0) gets the flag; slot 5, used in the multi mode half, stays an
    // ordinary target key.
    Key(panel, 4)->SetFlagBits(eeKeyFlag_SuppressTakeForTarget);
    CPanel_Context* context = panel->GetContext();
    Run(context, "t4 t0", false);
    EXPECT_EQ(Connects().size(), 1u);
    // The take has already gone out, so nothing may be left waiting for the TAKE key.
    EXPECT_FALSE(context->IsTakeArmed(0));

    m_Sink.requests.clear();
    context->GetScope(0)->SetMulti(true);
    // In multi mode the flag on slot 4 no longer bypasses TAKE: "t1" only arms, and the requests
    // follow with "t8" below.
    Run(context, "t4 t5 t1", false);
    EXPECT_TRUE(Connects().empty());
    EXPECT_TRUE(context->IsTakeArmed(0));
    Run(context, "t8", false);
    ASSERT_EQ(Connects().size(), 2u);  // both selected targets
    EXPECT_EQ(Connects()[0].target, Target(0));
    EXPECT_EQ(Connects()[1].target, Target(1));
}

TEST_F(SelectionTest, LockKeysArmAndDisarmWithTheTakeKeyAndUnlockWhenAllAreLocked)
{
    CPanel* panel = MakeDesk(true, false);
    CPanel_Button* lock = SetKey(panel, 10, eeKey_LockTarget);
    lock->SetParameter(0x200);  // lock kind code 0 (kind 2), third lock parameter set
    CPanel_Context* context = panel->GetContext();
    Run(context, "t4 t10", false);
    EXPECT_TRUE(context->HasLockRequest(0));
    EXPECT_TRUE(context->IsTakeArmed(0));
    Run(context, "t10", false);  // the same kind again withdraws it
    EXPECT_FALSE(context->HasLockRequest(0));
    EXPECT_FALSE(context->IsTakeArmed(0));
    // The request was withdrawn above, so this tap raises it anew and TAKE sends it. Target(0) is
    // still selected from the first script.
    Run(context, "t10 t8", false);
    auto locks = m_Sink.Of("lock");
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_EQ(locks[0].target, Target(0));
    EXPECT_EQ(locks[0].a, 2);
    EXPECT_EQ(locks[0].requester, panel);
    EXPECT_FALSE(locks[0].p1);
    EXPECT_FALSE(locks[0].p2);
    EXPECT_TRUE(locks[0].p3);
    EXPECT_FALSE(context->HasLockRequest(0));

    // Without a TAKE key the lock goes at once; kind 0 when every target is locked by the panel.
    CPanel* direct = MakeDesk(false, false);
    SetKey(direct, 10, eeKey_LockTarget)->SetParameter(0);
    CPanel_Context* other = direct->GetContext();
    // Target(1) is locked by the very panel that asks, so "t5 t10" yields kind 0. Target(2) is not
    // locked, so "t6 t10" yields kind 2 from the same key with the same parameter.
    Target(1)->Lock(1, direct, false, false, false);
    // Drops the first desk's lock request, which would otherwise be counted below.
    m_Sink.requests.clear();
    Run(other, "t5 t10", false);
    locks = m_Sink.Of("lock");
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_EQ(locks[0].a, 0);
    Run(other, "t6 t10", false);
    ASSERT_EQ(m_Sink.Of("lock").size(), 2u);
    EXPECT_EQ(m_Sink.Of("lock")[1].a, 2);
}

TEST_F(SelectionTest, LayerKeysSelectLayersAndAOneShotKeyRestoresThemAfterOneTake)
{
    CPanel* panel = MakeDesk(false, false);
    CPanel_Button* layer = SetKey(panel, 11, eeKey_Layer);
    // The second value names the layer bits the key governs, the first their new state. With 0x1
    // and 0x3, bit 0 goes on, bit 1 goes off and the other bits stay on, which gives ~0x2.
    layer->SetLayers(0x1, 0x3);
    CPanel_Context* context = panel->GetContext();
    CPanel_Scope* scope = context->GetScope(0);

    Run(context, "t11", false);
    EXPECT_EQ(scope->LayerMask(), ~uint64_t{0x2});
    EXPECT_TRUE(context->IsLayerSelectionActive(scope, layer));
    Run(context, "t11", false);  // the active layer key again: all of its layers
    EXPECT_EQ(scope->LayerMask(), ~uint64_t{0});

    layer->SetFlagBits(eeKeyFlag_OneShot);
    Run(context, "t11 t4 t0", false);
    ASSERT_EQ(Connects().size(), 1u);
    // The request carries the low 32 bits of the layer mask: ~0x2 ends in 0xFFFFFFFD. With all
    // layers selected the same field reads -1, as after the next take.
    EXPECT_EQ(Connects()[0].a, static_cast<int32_t>(0xFFFFFFFD));
    EXPECT_EQ(scope->LayerMask(), ~uint64_t{0});  // back after the take
    Run(context, "t1", false);
    ASSERT_EQ(Connects().size(), 2u);
    EXPECT_EQ(Connects()[1].a, -1);
}

TEST_F(SelectionTest, TargetsOfASourceFollowTheViewAndCanBeOfferedAsCandidates)
{
    for (int i = 0; i < 3; ++i)
        Connect(Target(i), Source(0));
    CPanel* panel = MakeDesk(true, false);
    CPanel_Button* mode = SetKey(panel, 12, eeKey_MultiTargetFromSource);
    CPanel_Context* context = panel->GetContext();
    CPanel_Scope* scope = context->GetScope(0);

    // With slot 12 tapped first, the source key gathers the targets fed by Source(0), here the
    // three connected above.
    Run(context, "t12 t0", false);
    EXPECT_TRUE(scope->IsMulti());
    EXPECT_EQ(scope->GetTargetCount(), 3);
    EXPECT_TRUE(scope->IsTargetSelected(Target(2)));
    EXPECT_EQ(scope->GetCurrentSource(), Source(0));

    CMatrix_ViewInformation view(m_Layer, 0, 1);
    // The view holds Target(1) alone, so just that one of the three connected targets is selected.
    view.SetTarget(0, Target(1));
    mode->SetAttachedComponent(&view);
    Run(context, "t12 t0", false);
    EXPECT_EQ(scope->GetTargetCount(), 1);
    EXPECT_EQ(scope->GetTarget(), Target(1));

    // Without the view all three targets count again. With the parameter's top bit set they are
    // only offered: three candidates, none selected.
    mode->SetAttachedComponent(nullptr);
    mode->SetParameter(0x80000000u);
    Run(context, "t12 t0", false);
    EXPECT_EQ(scope->GetTargetCount(), 0);
    EXPECT_EQ(scope->GetTarget(), nullptr);
    EXPECT_EQ(scope->GetCandidateCount(), 3);
    mode->SetAttachedComponent(nullptr);
}

TEST_F(SelectionTest, InMultiModeTheSameTargetTwiceLeavesAndNoTargetEndsTheMode)
{
    CPanel* panel = MakeDesk(true, false);
    CPanel_Context* context = panel->GetContext();
    CPanel_Scope* scope = context->GetScope(0);
    scope->SetMulti(true);
    Run(context, "t4 t5 t6 t5", false);
    // Target(1) joins with the first "t5" and leaves with the second, so targets 0 and 2 remain.
    // The candidate count stays 3, because leaving the selection does not remove a candidate.
    EXPECT_EQ(scope->GetTargetCount(), 2);
    EXPECT_EQ(scope->GetTarget(), Target(0));
    EXPECT_EQ(scope->GetCandidateCount(), 3);
    Run(context, "t0 t8", false);
    ASSERT_EQ(Connects().size(), 2u);
    EXPECT_EQ(Connects()[1].target, Target(2));
    context->SelectTarget(scope, nullptr, nullptr, false);
    EXPECT_FALSE(scope->IsMulti());
    EXPECT_EQ(scope->GetCandidateCount(), 0);
}

TEST_F(SelectionTest, TargetChangesUpdateTheCurrentSourceAndAlarmPairsDeselect)
{
    CPanel* panel = MakeDesk(true, false);
    CPanel_Context* context = panel->GetContext();
    Run(context, "t4 t2", false);  // armed: In 3 pending
    // The connection is in place before the context is told of it, with the same target and source
    // in both calls.
    Connect(Target(0), Source(2));
    context->OnTargetChanged(Target(0), Source(2));
    EXPECT_EQ(context->GetSelectedSignal(0), Source(2));
    EXPECT_EQ(context->GetSource(0), nullptr);  // the pending source arrived
    std::vector<CmSignal*> route = context->GetScope(0)->GetRoute();
    ASSERT_EQ(route.size(), 2u);
    EXPECT_EQ(route[1], Source(2));

    // A changed target of the automation's control layer in "iAlarm.Targets" deselects it and
    // its partner in every scope and leaves both collections.
    m_Layer->SetAutomationEntryPoint(true);
    context->GetCollection("iAlarm.Targets")->AddMember(Target(0));
    context->GetCollection("iAlarm.Secondary")->AddMember(Target(3));
    const uint64_t before = context->GetChangeCount();
    // Target and source are the same as in the earlier call, so the different outcome comes from
    // the entry point layer and the collections. Target(3) leaves its collection as the partner,
    // although it is not the target reported here.
    context->OnTargetChanged(Target(0), Source(2));
    EXPECT_EQ(context->GetTarget(0), nullptr);
    EXPECT_EQ(context->GetSelectedSignal(0), nullptr);
    EXPECT_EQ(context->FindCollection("iAlarm.Targets")->GetMemberCount(), 0);
    EXPECT_EQ(context->FindCollection("iAlarm.Secondary")->GetMemberCount(), 0);
    EXPECT_GT(context->GetChangeCount(), before);
    m_Layer->SetAutomationEntryPoint(false);
}

}  // namespace panel_selection_test

/*
 * Drives a panel's context through key taps, ticks and direct calls, then checks the page, target,
 * connects and pictures that result. Time passes through Tick, so queued jumps and key updates
 * take effect there and not at the call that queued them. Several tests depend on the number of
 * ticks, because the goto filter opens again only in a tick that finds no queued jump. Pages are
 * counted from 0, and a panel starts on page 0.
 */
#include "panels/runtime/panel_context.h"

#include <gtest/gtest.h>

#include "panels/button_bitmap.h"
#include "panels/model/panel_pool.h"
#include "panels/runtime/panel_runtime_test_support.h"

namespace panel_pages_test {

using panel_runtime_test::CFakeGpi;
using panel_runtime_test::ContextFixture;

class PagesTest : public ContextFixture
{
};

TEST_F(PagesTest, TheIdleTimeReturnsEveryScopeToTheIdlePageAndKeysRestartIt)
{
    CPanel* panel = MakePanel(2, 3);
    panel->PeekPage(2)->SetName("Idle");
    // The idle time is in seconds, while Tick counts milliseconds.
    panel->SetIdleAfter(2);
    SetKey(panel, 0, eeKey_Generic);
    CPanel_Context* context = panel->GetContext();
    Tick(context, 1500);
    Tap(context, 0);  // restarts the idle time
    // By now 1500 + 1990 = 3490 ms have passed, well over the 2000 ms limit, but only 1990 since
    // the tap. The next 10 ms complete the 2000.
    Tick(context, 1990);
    EXPECT_EQ(context->GetScopePage(0), 0);
    Tick(context, 10);
    EXPECT_EQ(context->GetScopePage(0), 2);

    // An idle time of 0 never returns.
    CPanel* busy = MakePanel(1, 3, 2);
    // The page named "Idle" exists here too, so the idle time of 0 is what keeps the scope on page
    // 0.
    busy->PeekPage(2)->SetName("Idle");
    CPanel_Context* other = busy->GetContext();
    Tick(other, 60000, 1000);
    EXPECT_EQ(other->GetScopePage(0), 0);
}

TEST_F(PagesTest, QueuedGotosTakeOneJumpPerScopeUntilATickFindsTheQueueEmpty)
{
    CPanel* panel = MakePanel(1, 4);
    CPanel_Context* context = panel->GetContext();
    context->QueueGoto(2, 1);
    context->QueueGoto(3, 1);  // the scope already took a jump
    const int32_t revision = context->GetPageRevision();
    Tick(context, 10);
    EXPECT_EQ(context->GetScopePage(0), 2);
    // The dropped jump does not count: the revision rises by one for each jump carried out.
    EXPECT_EQ(context->GetPageRevision(), revision + 1);
    context->QueueGoto(3, 1);  // the filter is still narrowed
    // The previous tick ran a jump and therefore left the filter narrowed, so the request for page
    // 3 was dropped and not kept for later. This tick has nothing to run and opens the filter.
    Tick(context, 10);
    EXPECT_EQ(context->GetScopePage(0), 2);
    Tick(context, 10);  // that tick found the queue empty: open again
    context->QueueGoto(3, 1);
    Tick(context, 10);
    EXPECT_EQ(context->GetScopePage(0), 3);
    // The latest page comes first: the scope went from 0 to 2 and then to 3.
    EXPECT_EQ(context->GetScope(0)->m_arrPageStack, std::vector<int32_t>({2, 0}));
}

TEST_F(PagesTest, ControlKeysJumpByTheirAttachedStateAndOnlyTheFirstJumpOfAScopeQueues)
{
    CFakeGpi gpi(Commissioner(), "Tally");
    CPanel* panel = MakePanel(3, 4);
    // Two keys asking for a jump when their GPI is inactive as the page is entered.
    CPanel_Button* first = SetKey(panel, 0, eeKey_Control, &gpi);
    first->SetParameter(1u << 12);
    first->SetTargetPage(1);
    CPanel_Button* second = SetKey(panel, 1, eeKey_Control, &gpi);
    second->SetParameter(1u << 12);
    second->SetTargetPage(2);
    CPanel_Context* context = panel->GetContext();
    Tick(context, 10);
    // Both keys match and share scope 0; slot 0 comes first, so page 1 wins over page 2.
    EXPECT_EQ(context->GetScopePage(0), 1);

    // On page 3 a key that jumps to "this" page when its GPI turns active, told through the
    // panel's key-update queue.
    CPanel_Button* here = SetKey(panel, 2, eeKey_Control, &gpi, 3);
    here->SetParameter(1u << 15);
    // Finds no queued jump and so opens the filter that the jump to page 1 had narrowed; with it
    // closed, the later jump would be dropped.
    Tick(context, 10);
    panel->QueueButtonUpdate(here);
    Tick(context, 10);  // the first reading is a change to inactive: nothing to do
    EXPECT_EQ(context->GetScopePage(0), 1);
    gpi.level = true;
    panel->QueueButtonUpdate(here);
    Tick(context, 10);
    EXPECT_EQ(context->GetScopePage(0), 3);
}

TEST_F(PagesTest, EnteringAPageSelectsItsFirstTargetAndActsOnItsEntryControlKeysOnly)
{
    CPanel* panel = MakePanel(4, 2);
    for (int slot = 0; slot < 2; ++slot)
    {
        CPanel_Button* target = SetKey(panel, slot, eeKey_Target, Target(slot + 2), 1);
        // Clears selector bit 0, which would keep the key from being selected on entry.
        target->SetSelector(0);
    }
    CmNode* node = Root().FindOrCreateNode(Target(0), Source(5));
    CPanel_Button* control = SetKey(panel, 2, eeKey_Control, node, 1);
    control->SetFlagBits(eeKeyFlag_ActOnPageEntry);
    CPanel_Context* context = panel->GetContext();
    // The control key is on page 1, so nothing may be sent while page 0 is shown.
    EXPECT_TRUE(Connects().empty());
    context->SetScopePage(0, 1);
    // Slots 0 and 1 hold targets 2 and 3; the first in slot order is selected.
    EXPECT_EQ(context->GetTarget(0), Target(2));
    ASSERT_EQ(Connects().size(), 1u);
    EXPECT_EQ(Connects()[0].target, Target(0));
    EXPECT_EQ(Connects()[0].source, Source(5));

    // The periodic refreshes do not act again.
    Tick(context, 1000);
    // The page change was used up by the first refresh, so the count stays at one.
    EXPECT_EQ(Connects().size(), 1u);
}

TEST_F(PagesTest, TheFirstTwoLockKeysGiveTheLockAndUnlockPictures)
{
    CPanel* panel = MakePanel(3);
    CAsset_LcdButtonBitmap* pictures[2][2] = {};
    for (int k = 0; k < 2; ++k)
    {
        CPanel_Button* lock = SetKey(panel, k, eeKey_LockTarget);
        for (int size = 0; size < 2; ++size)
        {
            pictures[k][size] = CAsset_LcdButtonBitmap::Create(Commissioner(), size);
            pictures[k][size]->FillRows(*pictures[k][size]->GetPixels(true), static_cast<uint32_t>(k), k + 1u);
            lock->SetOwnPicture(size, pictures[k][size]);
        }
    }
    CPanel_Context* context = panel->GetContext();
    // Expected pictures are read back from the keys, so the check compares what the key holds with
    // what the context hands out, for both sizes.
    EXPECT_EQ(context->GetLockPicture(true, 0), Key(panel, 0)->GetOwnPicture(0));
    EXPECT_EQ(context->GetLockPicture(true, 1), Key(panel, 0)->GetOwnPicture(1));
    EXPECT_EQ(context->GetLockPicture(false, 0), Key(panel, 1)->GetOwnPicture(0));
    EXPECT_EQ(context->GetLockPicture(false, 1), Key(panel, 1)->GetOwnPicture(1));
}

TEST_F(PagesTest, ThePanelsOfAPoolFollowTargetsNamedPagesReturnsAndResets)
{
    auto* pool = new CPanel_Pool(Commissioner());
    Root().GetPanelPools().AddTail(pool);
    CPanel* first = MakePanel(2, 3, 1);
    CPanel* second = MakePanel(2, 3, 2);
    // Has the same page name but joins no pool, which shows that the name alone does not make a
    // panel follow.
    CPanel* outside = MakePanel(2, 3, 3);
    for (CPanel* panel : {first, second, outside})
        panel->PeekPage(2)->SetName("Cameras");
    first->SetPool(pool);
    second->SetPool(pool);
    // One tap does two things: it selects target 4 and moves to page 2, so both broadcasts are
    // covered.
    SetKey(first, 0, eeKey_Target, Target(4))->SetTargetPage(2);
    SetKey(first, 1, eeKey_Previous, nullptr, 2);
    CPanel_Context* a = first->GetContext();
    CPanel_Context* b = second->GetContext();
    CPanel_Context* c = outside->GetContext();

    Tap(a, 0);
    EXPECT_EQ(b->GetTarget(0), Target(4));
    EXPECT_EQ(b->GetScopePage(0), 2) << "the page of that name";
    EXPECT_EQ(c->GetTarget(0), nullptr);
    EXPECT_EQ(c->GetScopePage(0), 0);
    // The second panel returns by its own history, which the named jump had pushed page 0 onto.
    Tap(a, 1);  // back: the pool's panels go back too
    EXPECT_EQ(a->GetScopePage(0), 0);
    EXPECT_EQ(b->GetScopePage(0), 0);
    a->ResetScopes(true);
    // Target 4 had reached this panel through the pool, and the reset clears it the same way.
    EXPECT_EQ(b->GetTarget(0), nullptr);
    first->SetPool(nullptr);
    second->SetPool(nullptr);
}

}  // namespace panel_pages_test

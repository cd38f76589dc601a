/*
 * Checks how a panel context lives and reports change: its place in the global list, the change
 * count that readers poll, the refresh calls that move that count, and the scopes that sections of
 * a page get. Panels come from the fixture, and GetContext hands out the same context on repeated
 * calls. Most expectations compare a count read before an action with the one after it, so reading
 * it early enough is part of each check.
 */
#include "panels/runtime/panel_context.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/notification_queue.h"
#include "panels/button_bitmap.h"
#include "panels/model/panel_test_support.h"
#include "panels/runtime/panel_runtime_test_support.h"

namespace panel_context_test {

using panel_runtime_test::ContextFixture;

class PanelContextTest : public ContextFixture
{
};

TEST_F(PanelContextTest, LifeCycleListsTheContextAndTheFirstHasChangedReportsIt)
{
    CPanel* panel = MakePanel(4);
    CPanel_Context* context = panel->GetContext();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(panel->GetContext(), context);
    EXPECT_EQ(context->GetDisplayName(), "Panel 001: \"Desk 1\"");
    EXPECT_EQ(context->GetTypeName(), "PanelContext");
    EXPECT_EQ(context->GetLastConnectResult(), 8);
    EXPECT_EQ(context->GetParameterRevision(), -1);  // no flush met a component yet
    const auto all = CPanel_Context::GetAllContexts();
    EXPECT_NE(std::find(all.begin(), all.end(), context), all.end());

    // HasChanged compares the caller's number with the context's count and brings it up to date.
    // Starting from 0 the first call reports a change, and the second one does not.
    uint64_t seen = 0;
    EXPECT_TRUE(context->HasChanged(seen));
    EXPECT_FALSE(context->HasChanged(seen));
    context->BumpChangeCount();
    EXPECT_TRUE(context->HasChanged(seen));

    // A changed layout resets the key states and reports a change; deleting the panel's context
    // takes it off the list.
    panel->SetItemCount(5);
    EXPECT_TRUE(context->HasChanged(seen));
    CPanel_Context::DeleteAllContexts();
    EXPECT_EQ(panel->PeekContext(), nullptr);
    EXPECT_TRUE(CPanel_Context::GetAllContexts().empty());
}

TEST_F(PanelContextTest, RefreshAllAndRefreshOfOnePanelMoveOnlyTheirCounts)
{
    CPanel_Context* first = MakePanel(2, 1, 1)->GetContext();
    CPanel_Context* second = MakePanel(2, 1, 2)->GetContext();
    const uint64_t a = first->GetChangeCount();
    const uint64_t b = second->GetChangeCount();
    // A refresh aimed at one panel moves that panel's context by exactly one and leaves the other
    // alone; the refresh of all then adds one to both.
    CPanel_Context::RefreshContextsOfPanel(second->GetPanel());
    EXPECT_EQ(first->GetChangeCount(), a);
    EXPECT_EQ(second->GetChangeCount(), b + 1);
    CPanel_Context::RefreshAllContexts();
    EXPECT_EQ(first->GetChangeCount(), a + 1);
    EXPECT_EQ(second->GetChangeCount(), b + 2);
}

TEST_F(PanelContextTest, KeysReferringToAComponentDropTheirPicturesAndRefreshTheirPanelsContexts)
{
    CPanel* showing = MakePanel(3, 1, 1);
    CPanel* elsewhere = MakePanel(1, 1, 2);
    CPanel_Context* showingContext = showing->GetContext();
    CPanel_Context* elsewhereContext = elsewhere->GetContext();
    panel_runtime_test::CFakeGpi gpi(Commissioner(), "Studio");
    CPanel_Button* first = SetKey(showing, 0, eeKey_Control, &gpi);
    CPanel_Button* second = SetKey(showing, 2, eeKey_Control, &gpi);
    CPanel_Button* unrelated = SetKey(elsewhere, 0, eeKey_Control);
    for (CPanel_Button* key : {first, second, unrelated})
        for (int32_t size : {0, 1})
            key->SetGeneratedPicture(size, CAsset_LcdButtonBitmap::Create(Commissioner(), size));
    // Read after the keys and pictures are set up, so that only the refresh below can account for
    // a difference.
    const uint64_t showingCount = showingContext->GetChangeCount();
    const uint64_t elsewhereCount = elsewhereContext->GetChangeCount();

    std::vector<CPanel_Button*> keys = CPanel_Context::RefreshKeysReferringTo(&gpi);
    // The order of the returned keys is not part of the contract, so both lists are sorted before
    // they are compared.
    std::sort(keys.begin(), keys.end());
    std::vector<CPanel_Button*> expected = {first, second};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys, expected);
    for (CPanel_Button* key : {first, second})
        for (int32_t size : {0, 1})
            EXPECT_EQ(key->GetGeneratedPicture(size), nullptr) << "size " << size;
    EXPECT_NE(unrelated->GetGeneratedPicture(0), nullptr);
    // Two keys of this panel refer to the GPI, so the count is only required to rise, not to rise
    // by one.
    EXPECT_GT(showingContext->GetChangeCount(), showingCount);
    EXPECT_EQ(elsewhereContext->GetChangeCount(), elsewhereCount);
    EXPECT_TRUE(CPanel_Context::RefreshKeysReferringTo(nullptr).empty());
    // The GPI is a local of this test, so both keys let go of it before it is destroyed.
    first->SetAttachedComponent(nullptr);
    second->SetAttachedComponent(nullptr);
}

TEST_F(PanelContextTest, PageSectionsShareScopeZerosSelectionAndSubSectionsKeepTheirOwn)
{
    CPanel* panel = MakePanel(4, 3);
    // On the common page: a page section around slots 0..1, a sub-section around slots 2..3.
    CPanel_Page* common = panel->GetPage(-1);
    common->AddItem(new CPanelTestItem(Commissioner(), eePageItem_VirtualPages, {0, 0, 200, 60}, true));
    common->AddItem(new CPanelTestItem(Commissioner(), eePageItem_SubSection, {200, 0, 400, 60}, true));
    for (int slot = 0; slot < 4; ++slot)
    {
        // Slots are 80 wide and 100 apart: slots 0 and 1 cover 0..80 and 100..180 inside the page
        // section, slots 2 and 3 start at 200 and 300 inside the sub-section.
        panel->GetItem(slot)->SetRect({slot * 100, 0, slot * 100 + 80, 56});
        SetKey(panel, slot, eeKey_Target, Target(slot));
    }
    panel->UpdateLayout(false);
    // Scope 0 belongs to the panel itself, and the two section items add scopes 1 and 2.
    ASSERT_EQ(panel->GetScopeCount(), 3);
    CPanel_Context* context = panel->GetContext();
    ASSERT_EQ(context->GetScopeCount(), 3);
    EXPECT_EQ(context->GetScope(1), context->GetScopeRaw(0)) << "a page section follows scope 0";
    EXPECT_EQ(context->GetScope(2), context->GetScopeRaw(2)) << "a sub-section is its own";
    // An index out of range falls back to scope 0 here, while GetScopeRaw answers null.
    EXPECT_EQ(context->GetScope(9), context->GetScopeRaw(0));
    EXPECT_EQ(context->GetScopeRaw(9), nullptr);

    Tap(context, 0);  // section 1: the selection of scope 0
    EXPECT_EQ(context->GetTarget(0), Target(0));
    EXPECT_EQ(context->GetScopeRaw(1)->GetTarget(), Target(0));
    Tap(context, 2);  // the sub-section selects on its own
    EXPECT_EQ(context->GetTarget(2), Target(2));
    EXPECT_EQ(context->GetTarget(0), Target(0));

    // Each section keeps its own page.
    context->SetScopePage(1, 2);
    // Page numbers count from 0, so 2 is the third page, where slot 0 has no key. The sub-section
    // stays on its page and still finds the key of slot 2.
    EXPECT_EQ(context->GetScopePage(1), 2);
    EXPECT_EQ(context->GetScopePage(0), 0);
    EXPECT_EQ(context->GetScopeTargetOfItem(panel->GetItem(0)), nullptr) << "slot 0 shows page 3 now";
    EXPECT_EQ(context->GetScopeTargetOfItem(panel->GetItem(2)), Key(panel, 2));
}

}  // namespace panel_context_test

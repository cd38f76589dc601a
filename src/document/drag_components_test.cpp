/*
 * Tests the process-wide drag list through its public functions, with components that live in the
 * fixture and never enter a real window. Components are added, a lambda passed to DoDragComponents
 * plays the drag loop, and inside it DragOverComponents is called with made-up key states while
 * RecordingTarget notes what reaches the drop target. Because the list is shared by the whole
 * process, the fixture empties it after each test.
 */
#include "document/drag_components.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "model/matrix.h"
#include "model/family.h"
#include "model/signal.h"

namespace drag_components_test {
namespace {

/// A drop target that counts its refreshes and records the effects dropped on it.
struct RecordingTarget
{
    // Both callbacks capture this object, so it must outlive and not move under the targets it
    // hands out. Each call builds a fresh target, yet all of them count into the same two fields.
    SDragDropTarget Target()
    {
        return {[this] { ++refreshes; }, [this](uint32_t effect, int, int) { drops.push_back(effect); }};
    }
    int refreshes = 0;
    std::vector<uint32_t> drops;
};

class DragComponentsTest : public ::testing::Test
{
protected:
    // The list keeps plain pointers to the components below. This body runs before the members are
    // destroyed, so no entry is left pointing at a dead component, even when a test stops early at
    // a failed ASSERT.
    ~DragComponentsTest() override { ClearDragComponents(); }
    // Declared first because the components below are built with its commissioner; it is also
    // destroyed after them.
    CMatrix m_Root;
    CmSignal m_Cam{&m_Root.GetCommissioner()};
    CmSignal m_Mon{&m_Root.GetCommissioner()};
    CmSignal_Family m_Family{&m_Root.GetCommissioner(), "Cameras"};
};

TEST_F(DragComponentsTest, RepeatedAdditionsCombineTheirFlags)
{
    AddDragComponent(&m_Cam, 1);
    AddDragComponent(&m_Cam, 2);
    // A null component changes nothing: neither the count nor the flags of the entry already
    // listed, which stay 1 | 2 = 3.
    AddDragComponent(nullptr, 4);
    ASSERT_EQ(GetDragComponentCount(), 1);
    EXPECT_EQ(GetFirstDragComponent()->GetFlags(), 3u);
    AddDragComponent(&m_Family, 1, nullptr, 9);
    DragPosition position = GetFirstDragPosition();
    EXPECT_EQ(GetNextDragComponent(position)->GetComponent(), &m_Cam);
    CDragComponent* second = GetNextDragComponent(position);
    EXPECT_EQ(second->GetValue(), 9u);
    EXPECT_EQ(GetNextDragComponent(position), nullptr);
    EXPECT_TRUE(IsFirstDragComponentKindOf(CmSignal::GetThisClass()));
    EXPECT_FALSE(IsFirstDragComponentKindOf(CmSignal_Family::GetThisClass()));
}

TEST_F(DragComponentsTest, SideMarksTellTheTargetAndTheSourceSide)
{
    struct SCase
    {
        const char* name;
        std::vector<uint32_t> added;  // the marks the component is added with, in order
        uint32_t flags;
        bool target, source;
    };
    // The flags column is the bitwise OR of the added marks: 1 then 2 gives 3, and 2 then 0 stays
    // 2, so a later addition without a mark does not take a side away.
    const SCase cases[] = {
        {"no side", {0}, 0, false, false},
        {"a target row or the target header", {kDragSideTarget}, 1, true, false},
        {"a source row or the source header", {kDragSideSource}, 2, false, true},
        {"added from both sides", {kDragSideTarget, kDragSideSource}, 3, true, true},
        {"a source side, then none", {kDragSideSource, 0}, 2, false, true},
    };
    for (const SCase& c : cases)
    {
        // Without this the component would still be listed from the previous row and its marks
        // would mix in: the last row would end with 3 instead of 2.
        ClearDragComponents();
        for (uint32_t mark : c.added)
            AddDragComponent(&m_Cam, mark);
        ASSERT_EQ(GetDragComponentCount(), 1) << c.name;
        const CDragComponent* entry = GetFirstDragComponent();
        EXPECT_EQ(entry->GetFlags(), c.flags) << c.name;
        EXPECT_EQ(entry->IsTargetSide(), c.target) << c.name;
        EXPECT_EQ(entry->IsSourceSide(), c.source) << c.name;
    }
}

TEST_F(DragComponentsTest, AltDropsOncePerPressAndASingleDroppedComponentStays)
{
    AddDragComponent(&m_Cam, 1);
    RecordingTarget target;
    const uint32_t effect = DoDragComponents(3, [&](uint32_t allowed) {
        EXPECT_EQ(allowed, 3u);
        EXPECT_FALSE(DragOverComponents(target.Target(), 1, 0, 5, 5));
        EXPECT_TRUE(DragOverComponents(target.Target(), 1, kDragKeyAlt, 5, 5));
        EXPECT_FALSE(DragOverComponents(target.Target(), 1, kDragKeyAlt, 6, 5)) << "Alt still held";
        // A drop target takes the single dropped component away: it stays for the drag.
        RemoveDragComponent(GetFirstDragComponent());
        EXPECT_EQ(GetDragComponentCount(), 1);
        // A drag-over without Alt ends the press, so the next one with Alt drops again. It also
        // shows that the refused removal requested no feedback refresh.
        EXPECT_FALSE(DragOverComponents(target.Target(), 1, 0, 6, 5));
        EXPECT_TRUE(DragOverComponents(target.Target(), 1, kDragKeyAlt, 7, 5)) << "pressed again";
        return 1u;
    });
    EXPECT_EQ(effect, 1u);
    // Two presses, two drops: each records effect 1 with bit 25 added, and the drag-over with Alt
    // still held adds none.
    EXPECT_EQ(target.drops, (std::vector<uint32_t>{1 | kDragEffectAltDrop, 1 | kDragEffectAltDrop}));
    EXPECT_EQ(target.refreshes, 0);
    EXPECT_EQ(GetDragComponentCount(), 0);
}

TEST_F(DragComponentsTest, WithSeveralComponentsARemovalRefreshesTheTarget)
{
    AddDragComponent(&m_Cam, 1);
    AddDragComponent(&m_Mon, 1);
    RecordingTarget target;
    DoDragComponents(1, [&](uint32_t) {
        EXPECT_TRUE(DragOverComponents(target.Target(), 1, kDragKeyAlt, 0, 0));
        RemoveDragComponent(GetFirstDragComponent());
        EXPECT_EQ(GetDragComponentCount(), 1);
        // Alt is still down from the first drag-over, so this call shows that the refresh after a
        // removal does not wait for a new press.
        DragOverComponents(target.Target(), 1, kDragKeyAlt, 0, 0);
        EXPECT_EQ(target.refreshes, 1);
        DragOverComponents(target.Target(), 1, kDragKeyAlt, 0, 0);
        EXPECT_EQ(target.refreshes, 1) << "refreshed once per change";
        return 0u;
    });
    EXPECT_EQ(GetDragComponentCount(), 0);
}

TEST_F(DragComponentsTest, TheListIsEmptyAfterEveryDrag)
{
    // The lambda would return 1, so a result of 0 can only come from leaving before the drag is
    // run.
    EXPECT_EQ(DoDragComponents(1, [](uint32_t) -> uint32_t {
                  ADD_FAILURE() << "an empty list runs no drag";
                  return 1;
              }),
              0u);
    AddDragComponent(&m_Cam, 1);
    EXPECT_THROW(DoDragComponents(1, [](uint32_t) -> uint32_t { throw std::runtime_error("lost"); }),
                 std::runtime_error);
    EXPECT_EQ(GetDragComponentCount(), 0);
    // The list was emptied by the failed drag. Without a new entry the call below would take the
    // empty-list path and not test a missing drag function.
    AddDragComponent(&m_Cam, 1);
    EXPECT_EQ(DoDragComponents(1, nullptr), 0u);
    EXPECT_EQ(GetDragComponentCount(), 0);
}

}  // namespace
}  // namespace drag_components_test

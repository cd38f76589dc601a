/*
 * Checks slot alignment, growth by whole blocks and reuse of freed slots, on local allocators with
 * tiny blocks so that growth shows after a few calls.
 */
#include "core/block_allocator.h"

#include <cstdint>
#include <set>

#include <gtest/gtest.h>

namespace block_allocator_test {

struct alignas(16) Wide
{
    // Alignment pads these 24 bytes to 32, which rounding keeps: (32 + 15) / 16 * 16 = 32.
    char bytes[24];
};

TEST(BlockAllocator, SlotsAreAlignedDistinctAndGrowByWholeBlocks)
{
    CBlockAllocator<Wide, 3> allocator;
    static_assert(CBlockAllocator<Wide, 3>::kSlotSize == 32);
    EXPECT_EQ(allocator.Capacity(), 0u);

    std::set<void*> slots;
    for (int i = 0; i < 4; ++i) {
        void* slot = allocator.Allocate();
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(slot) % alignof(Wide), 0u);
        slots.insert(slot);
    }
    EXPECT_EQ(slots.size(), 4u);
    // Four slots at three per block need two blocks.
    EXPECT_EQ(allocator.Capacity(), 6u);
    for (void* slot : slots)
        allocator.Free(slot);
}

TEST(BlockAllocator, FreedSlotIsReusedBeforeGrowing)
{
    CBlockAllocator<int, 2> allocator;
    void* first = allocator.Allocate();
    void* second = allocator.Allocate();
    EXPECT_NE(first, second);
    allocator.Free(first);
    // The free list is last in, first out, so the slot just freed comes back.
    EXPECT_EQ(allocator.Allocate(), first);
    EXPECT_EQ(allocator.Capacity(), 2u);
    allocator.Free(first);
    allocator.Free(second);
}

} // namespace

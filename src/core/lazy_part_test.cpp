/*
 * Counts constructions and destructions of a probe type to show when CLazyPart makes its part, how
 * often, and when it frees it. The counters are declared outside the scope that holds the part, so
 * they can still be read once the owner is gone. The last test repeats a race of eight threads for
 * the first use.
 */
#include "core/lazy_part.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace lazy_part_test {

/// Counts how many parts were made and destroyed, through counters the test owns.
struct SCounted
{
    // Both counters must be valid here, but only the one for destruction is kept, so that one has
    // to outlive the object.
    SCounted(std::atomic<int>* made, std::atomic<int>* gone, int value) : m_pGone(gone), m_Value(value)
    {
        made->fetch_add(1);
    }
    ~SCounted() { m_pGone->fetch_add(1); }
    std::atomic<int>* m_pGone;
    int m_Value;
};

TEST(LazyPart, MadeOnFirstGetFromItsArgumentsAndFreedWithTheOwner)
{
    std::atomic<int> made{0};
    std::atomic<int> gone{0};
    {
        CLazyPart<SCounted> part;
        EXPECT_EQ(part.Find(), nullptr) << "a reader finds nothing before the first use";
        EXPECT_FALSE(part);
        SCounted& first = part.Get(&made, &gone, 7);
        EXPECT_EQ(first.m_Value, 7);
        // The part exists, so these arguments are ignored and the value stays 7.
        SCounted& again = part.Get(&made, &gone, 8);
        EXPECT_EQ(&again, &first) << "made once";
        EXPECT_EQ(again.m_Value, 7);
        EXPECT_EQ(part.Find(), &first);
        EXPECT_TRUE(part);
        EXPECT_EQ(made.load(), 1);
        EXPECT_EQ(gone.load(), 0);
    }
    EXPECT_EQ(gone.load(), 1);
}

TEST(LazyPart, NeverMadeMeansNothingToFree)
{
    std::atomic<int> made{0};
    std::atomic<int> gone{0};
    {
        CLazyPart<SCounted> part;
        EXPECT_EQ(part.Find(), nullptr);
    }
    EXPECT_EQ(made.load(), 0);
    EXPECT_EQ(gone.load(), 0);
}

TEST(LazyPartConcurrent, RacingFirstUsesShareOnePartAndTheLosersFreeTheirs)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round)
    {
        std::atomic<int> made{0};
        std::atomic<int> gone{0};
        std::vector<SCounted*> seen(kThreads, nullptr);
        {
            CLazyPart<SCounted> part;
            std::atomic<int> ready{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&, t] {
                    ready.fetch_add(1);
                    // Holds each thread until all eight are running; otherwise the first could
                    // publish its part before the others start, and nothing would race.
                    while (ready.load() < kThreads)
                        std::this_thread::yield();
                    // Each thread writes its own slot, so the vector needs no lock.
                    seen[static_cast<size_t>(t)] = &part.Get(&made, &gone, t);
                });
            // After the joins no Get is running and the losers have freed their copies: if three
            // threads made a part, two are gone.
            for (std::thread& thread : threads)
                thread.join();
            for (SCounted* part_seen : seen)
                ASSERT_EQ(part_seen, part.Find()) << "round " << round;
            // Every part made but the published one is gone already.
            ASSERT_EQ(gone.load(), made.load() - 1) << "round " << round;
        }
        ASSERT_EQ(gone.load(), made.load()) << "round " << round;
    }
}

}  // namespace lazy_part_test

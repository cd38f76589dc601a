// Damaged input: frames cut at every position and randomly mutated frames never crash, hang or
// leave the reader stuck; the good frame that follows is always read. Fixed seeds, so a failure
// repeats.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/test_support.h"
#include "ember/ember_reader.h"
#include "ember/ember_test_support.h"

namespace ember_damaged_input_test {

using ember_test::Encode;
using ember_test::RecordingReader;
using test_support::Hex;

const std::string& GoodFrame()
{
    static const std::string bytes = [] {
        CEmber_Frame frame;
        auto* node = new CGlow_Node(5, &frame);
        node->AddIdentifier("Good");
        node->AddIntegerValue(42);
        return Encode(frame);
    }();
    return bytes;
}

TEST(EmberDamagedInputTest, FrameCutAtEveryPosition)
{
    const std::string rich = Encode(*ember_test::MakeRichFrame());
    const std::string& good = GoodFrame();
    for (size_t cut = 0; cut < rich.size(); ++cut) {
        // Once while searching, once while reading directly after a taken frame.
        for (const std::string& before : {std::string(), good}) {
            RecordingReader reader;
            reader.Feed(before + rich.substr(0, cut) + good);
            const auto roots = reader.RootBytes();
            ASSERT_EQ(roots.size(), before.empty() ? 1u : 2u) << "cut at " << cut;
            for (const std::string& root : roots)
                EXPECT_EQ(Hex(root), Hex(good)) << "cut at " << cut;
            // Nothing is left over: the next frame is read at once.
            reader.Feed(good);
            EXPECT_EQ(reader.roots.size(), roots.size() + 1) << "cut at " << cut;
        }
    }
}

TEST(EmberDamagedInputTest, RandomMutations)
{
    const std::string rich = Encode(*ember_test::MakeRichFrame());
    const std::string& good = GoodFrame();
    std::mt19937 random(20240305);
    std::uniform_int_distribution<int> byteValue(0, 255);
    RecordingReader reader;  // one reader for the whole run: damage never accumulates
    for (int round = 0; round < 100'000; ++round) {
        std::string damaged = rich;
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) {
            const size_t at = random() % damaged.size();
            switch (random() % 4) {
            case 0: damaged[at] = static_cast<char>(byteValue(random)); break;
            case 1: damaged[at] = static_cast<char>(damaged[at] ^ (1 << (random() % 8))); break;
            case 2: damaged.erase(at, 1 + random() % 8); break;
            default: damaged.insert(at, 1, static_cast<char>(byteValue(random))); break;
            }
            if (damaged.empty())
                damaged = rich.substr(0, 1);
        }
        const size_t before = reader.roots.size();
        reader.Feed(damaged + good);
        ASSERT_GT(reader.roots.size(), before) << "round " << round;
        ASSERT_TRUE(Encode(*reader.roots.back()) == good) << "round " << round << ": " << Hex(damaged);
        reader.roots.clear();
        reader.errors.clear();
    }
}

}  // namespace

/*
 * Registers two seams of its own and checks that the registry follows their slots as they are
 * filled and cleared, and that a "not built" filler traces once and returns an empty value. The
 * registry is process-wide and may hold other seams of the test program, so the tests look up
 * their own names instead of comparing whole lists. Both tests work on the same two slots and set
 * them back to null at the end, so that each starts with empty ones.
 */
#include "core/seam_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "core/test_support.h"

namespace seam_registry_test_detail {

int (*g_NumberSlot)(int) = nullptr;
std::function<std::string(int)> g_TextSlot;

}  // namespace seam_registry_test_detail

MV_SEAM("seam registry test: number", seam_registry_test_detail::g_NumberSlot);
MV_SEAM("seam registry test: text", seam_registry_test_detail::g_TextSlot);

namespace {

using namespace seam_registry_test_detail;

// Compares line ends, not substrings: the first text the test looks for is also the start of the
// second one, "... subsystem (text)", so a plain search would count both lines.
int CountLinesEndingWith(const std::string& text, const std::string& end)
{
    int count = 0;
    size_t start = 0;
    while (start < text.size())
    {
        size_t stop = text.find('\n', start);
        if (stop == std::string::npos)
            stop = text.size();
        std::string line = text.substr(start, stop - start);
        // Drops the '\r' of a CRLF line end, which would otherwise spoil the comparison.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0)
            ++count;
        start = stop + 1;
    }
    return count;
}

bool Contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(SeamRegistry, NamesTheSeamsWhoseSlotIsEmpty)
{
    EXPECT_TRUE(Contains(seams::All(), "seam registry test: number"));
    EXPECT_TRUE(Contains(seams::Empty(), "seam registry test: number"));
    EXPECT_TRUE(Contains(seams::Empty(), "seam registry test: text"));

    g_NumberSlot = [](int n) { return n + 1; };
    g_TextSlot = [](int) { return std::string("x"); };
    EXPECT_FALSE(Contains(seams::Empty(), "seam registry test: number"));
    EXPECT_FALSE(Contains(seams::Empty(), "seam registry test: text"));
    g_NumberSlot = nullptr;
    g_TextSlot = nullptr;
    EXPECT_TRUE(Contains(seams::Empty(), "seam registry test: number"));
}

TEST(SeamRegistry, ANotBuiltSlotTracesOnceAndGivesTheEmptyAnswer)
{
    test_support::TraceCapture trace;
    seams::FillNotBuilt<"seam registry test subsystem">(g_NumberSlot);
    seams::FillNotBuilt<"seam registry test subsystem (text)">(g_TextSlot);
    EXPECT_FALSE(Contains(seams::Empty(), "seam registry test: number"));
    EXPECT_EQ(g_NumberSlot(41), 0);
    // The second call must give 0 again without adding a trace line.
    EXPECT_EQ(g_NumberSlot(7), 0);
    EXPECT_EQ(g_TextSlot(3), "");
    // Each text on a line of its own, once.
    const std::string text = trace.Text();
    EXPECT_EQ(CountLinesEndingWith(text, "Not built: seam registry test subsystem"), 1) << text;
    EXPECT_EQ(CountLinesEndingWith(text, "Not built: seam registry test subsystem (text)"), 1) << text;
    g_NumberSlot = nullptr;
    g_TextSlot = nullptr;
}

}  // namespace

/*
 * Lays out one full overlay with a made-up fixed-width font and compares chosen texts with
 * positions worked out by hand. The fixed width stands in for real font measuring, so the test
 * needs neither a window nor a font. The expected x values are written as column minus colon
 * shift, which shows both parts of the rule.
 */
#include "ui/controls/status_overlay_layout.h"

#include <gtest/gtest.h>

namespace status_overlay_layout_test {

TEST(StatusOverlayLayoutTest, ColumnsColonsAndLines)
{
    // Every character 5 pixels wide; "Pending:" is 40, so x1 = 56; quarters of 800 are 200.
    const auto width = [](const std::string& t) { return static_cast<int>(t.size()) * 5; };
    // Ten rows use every entry of the step table once. With h = 12 their tops are 18, 32, 48, 64,
    // 76, 88, 100, 112, 124 and 140.
    const OverlayLines left = {{"Write: 1 Bytes", " 2 Bytes/sec"}, {"Read: 3 Bytes", ""}, {"maxReq: 4", "maxRep: 5"},
                               {"oF: 1", "oW: 2"},                 {"oP: 3", ""},         {"oA: 4", ""},
                               {"oC: 5", ""},                      {"oA: 6", ""},         {"OL: 7", ""},
                               {"", "QPF: 1/10000000"}};
    // Eight rows go past index 6, where the extra 4 pixels come in, and show that the later row
    // keeps the offset.
    const OverlayLines right = {{"Events: 1 ms", ""}, {"b: 2", ""}, {"c: 3", ""}, {"d: 4", "I/O Tasks: 5"},
                                {"e: 5", ""},         {"f: 6", ""}, {"Requests: 7", ""}, {"h: 8", ""}};
    const std::vector<SOverlayText> texts = LayOutStatusOverlay(left, right, 800, 12, width);
    const auto find = [&texts](const std::string& t) {
        for (const SOverlayText& s : texts)
            if (s.text == t)
                return s;
        // A text that is not found fails here and yields an empty entry at (0, 0), so the loop
        // below goes on to the other cases.
        ADD_FAILURE() << t;
        return SOverlayText{};
    };
    struct Case
    {
        const char* text;
        int x, y;
    };
    const Case cases[] = {
        {"Write: 1 Bytes", 56 - 30, 18},   // first line at 30 - h, the colon at x1
        {" 2 Bytes/sec", 256, 18},         // no colon: starts at the column
        {"Read: 3 Bytes", 56 - 25, 32},    // +14
        {"maxReq: 4", 56 - 35, 48},        // +4 + h
        {"maxRep: 5", 256 - 35, 48},
        {"oF: 1", 56 - 15, 64},            // +4 + h
        {"oP: 3", 56 - 15, 76},            // +h
        {"OL: 7", 56 - 15, 124},
        {"QPF: 1/10000000", 256 - 20, 140},  // +4 + h
        {"Events: 1 ms", 456 - 35, 16},
        {"I/O Tasks: 5", 656 - 50, 52},
        {"Requests: 7", 456 - 45, 16 + 6 * 12 + 4},  // 4 more before the queue lengths
        {"h: 8", 456 - 10, 16 + 7 * 12 + 4},
    };
    for (const Case& c : cases)
    {
        const SOverlayText t = find(c.text);
        EXPECT_EQ(t.x, c.x) << c.text;
        EXPECT_EQ(t.y, c.y) << c.text;
    }
    // The left block has 13 texts that are not empty and the right block 9, which makes 22.
    EXPECT_EQ(texts.size(), 22u) << "empty texts left out";
}

}  // namespace status_overlay_layout_test

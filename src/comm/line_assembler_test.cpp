/*
 * Runs the line assembler over short streams for each framing option and compares the lines and
 * drops it reports. Each stream is fed in two pieces, cut at every position including both ends,
 * so a state lost between calls would show. A second test covers reading and clearing an
 * unfinished line.
 */
#include "comm/line_assembler.h"

#include <gtest/gtest.h>

namespace line_assembler_test {

using line_frame::Framing;
using line_frame::LineAssembler;

struct SCase
{
    const char* what;
    Framing framing;
    std::string stream;
    std::vector<std::string> lines;
    std::vector<std::pair<LineAssembler::Drop, std::size_t>> drops;
};

// Every framing, fed whole and split at every point, gives the same lines and drops.
TEST(LineAssembler, FramingsSplitsAndDrops)
{
    using Drop = LineAssembler::Drop;
    // In the first case restarting is off, so the inner "~" of "~B~C" is plain text. In the last
    // it is on: the Z after "CA" discards what came before and leaves "Z 1", while the second Z of
    // "ZZ" directly follows the start and is kept.
    const SCase cases[] = {
        {"start and end", {'~', '\\', 16}, "xx~A:1\\~B~C\\", {"~A:1", "~B~C"}, {{Drop::GarbageBeforeStart, 2}}},
        {"overlong dropped whole, its tail no line", {'~', '\\', 4}, "~ABCDE~F\\~G\\", {"~G"}, {{Drop::Overlong, 5}}},
        {"no start: every line between ends", {'\0', '\r', 8}, "S:01,2\r\rX\r", {"S:01,2", "", "X"}, {}},
        {"no start, overlong cut", {'\0', '\r', 3, true}, "ABCDEF\rGH\r", {"ABC", "GH"}, {}},
        {"a start inside a line restarts it", {'Z', '\r', 16, false, true}, "ZTS1001CAZ 1\rZZ\r", {"Z 1", "ZZ"}, {}},
    };
    for (const SCase& c : cases)
        for (std::size_t cut = 0; cut <= c.stream.size(); ++cut)
        {
            LineAssembler assembler(c.framing);
            std::vector<std::string> lines;
            std::vector<std::pair<Drop, std::size_t>> drops;
            const auto onLine = [&](std::string_view line) { lines.emplace_back(line); };
            const auto onDrop = [&](Drop drop, std::size_t count) { drops.emplace_back(drop, count); };
            assembler.Feed(std::string_view(c.stream).substr(0, cut), onLine, onDrop);
            assembler.Feed(std::string_view(c.stream).substr(cut), onLine, onDrop);
            EXPECT_EQ(lines, c.lines) << c.what << ", cut at " << cut;
            EXPECT_EQ(drops, c.drops) << c.what << ", cut at " << cut;
        }
}

TEST(LineAssembler, ThePartialLineCanBeReadAndCleared)
{
    LineAssembler assembler({'\0', '\r', 64});
    // A prompt has no end character, so it never becomes a Line result and can only be seen
    // through Line().
    for (const char c : std::string_view("login: "))
        EXPECT_EQ(assembler.Push(static_cast<uint8_t>(c)), LineAssembler::Result::NeedMore);
    EXPECT_EQ(assembler.Line(), "login: ");
    assembler.ClearPartial();
    EXPECT_EQ(assembler.Line(), "");
    // Had the prompt not been cleared, this line would read "login: ok".
    assembler.Feed("ok\r", [](std::string_view line) { EXPECT_EQ(line, "ok"); });
}

}  // namespace line_assembler_test

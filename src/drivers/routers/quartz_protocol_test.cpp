/*
 * Checks the protocol code against literal wire lines, so a change of format or range shows up as
 * a differing string or index. Level letters come first, then the line assembler, both parsers and
 * the formatters. Assembler tests go through FeedInto, which gathers finished lines and drops in a
 * Collected. Parser tests run tables of good and bad lines, and one test feeds formatted lines
 * back into the parsers. Wire numbers in the strings are one higher than the indices expected
 * beside them, except source 0, which stands for the disconnect source.
 */
#include "drivers/routers/quartz_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace quartz_protocol_test {

using namespace quartz;
using Kind = RouterMessage::Kind;
using CmdKind = ControllerCommand::Kind;

// Runs all 16 levels through both directions, then pins the two ends of the table and the values
// just outside it.
TEST(QuartzLevels, LettersMapBothWays)
{
    for (int level = 0; level < kLevelCount; ++level) {
        const std::optional<char> letter = LetterFromLevel(level);
        ASSERT_TRUE(letter);
        EXPECT_EQ(LevelFromLetter(*letter), level);
    }
    EXPECT_EQ(LetterFromLevel(0), 'V');
    EXPECT_EQ(LetterFromLevel(1), 'A');
    EXPECT_EQ(LetterFromLevel(15), 'O');
    EXPECT_FALSE(LetterFromLevel(16));
    EXPECT_FALSE(LetterFromLevel(-1));
    EXPECT_FALSE(LevelFromLetter('P'));
    EXPECT_FALSE(LevelFromLetter('v'));
    // The letter table is a string_view without its terminating zero, so a zero byte is not found
    // as a seventeenth letter.
    EXPECT_FALSE(LevelFromLetter('\0'));
    // 0x0005 has bits 0 and 2 set, hence "V" and "B"; 0x8001 has bits 0 and 15, hence "V" and "O".
    EXPECT_EQ(LettersFromMask(0x0005), "VB");
    EXPECT_EQ(LettersFromMask(0x8001), "VO");
    EXPECT_EQ(LettersFromMask(0), "");
    EXPECT_EQ(WireSource(10241, 10241), 0);
    EXPECT_EQ(WireSource(6, 10241), 7);
}

// --- line assembler ---------------------------------------------------------------------------

struct Collected
{
    // Copies, so that the later comparison does not depend on what the assembler does with its
    // buffer after the callback.
    std::vector<std::string> lines;
    // Reason and byte count of each drop, in the order reported.
    std::vector<std::pair<LineAssembler::Drop, std::size_t>> drops;
};

// Appends to out without clearing it, so several calls with the same assembler and Collected act
// like successive reads from one connection.
void FeedInto(LineAssembler& assembler, std::string_view bytes, Collected& out)
{
    assembler.Feed(
        bytes, [&](std::string_view line) { out.lines.emplace_back(line); },
        [&](LineAssembler::Drop drop, std::size_t count) { out.drops.emplace_back(drop, count); });
}

// Cuts the 18-byte stream into three reads at every pair of positions, 190 combinations in all.
// Equal cuts, and cuts at either end, also cover empty reads.
TEST(QuartzLineAssembler, LinesSurviveAnySplitOfTheReads)
{
    const std::string stream = ".UV3,5A3,5\r\n.P\r.A\r";
    for (std::size_t cut1 = 0; cut1 <= stream.size(); ++cut1) {
        for (std::size_t cut2 = cut1; cut2 <= stream.size(); ++cut2) {
            // A fresh assembler for each combination keeps a leftover partial line from one split
            // out of the next.
            LineAssembler assembler;
            Collected out;
            FeedInto(assembler, std::string_view(stream).substr(0, cut1), out);
            FeedInto(assembler, std::string_view(stream).substr(cut1, cut2 - cut1), out);
            FeedInto(assembler, std::string_view(stream).substr(cut2), out);
            ASSERT_EQ(out.lines, (std::vector<std::string>{".UV3,5A3,5", ".P", ".A"}))
                << "cuts " << cut1 << "," << cut2;
            EXPECT_TRUE(out.drops.empty());  // the line feed between lines is not garbage
        }
    }
}

TEST(QuartzLineAssembler, GarbageBeforeStartIsDroppedAndReportedOnce)
{
    LineAssembler assembler;
    Collected out;
    FeedInto(assembler, "xyz\x01\xff.P\rAB\r.E\r", out);
    EXPECT_EQ(out.lines, (std::vector<std::string>{".P", ".E"}));
    using Drop = LineAssembler::Drop;
    // The first 5 are "xyz" and the two non-text bytes, the 2 are "AB". The carriage return behind
    // "AB" is not counted.
    EXPECT_EQ(out.drops,
              (std::vector<std::pair<Drop, std::size_t>>{{Drop::GarbageBeforeStart, 5},
                                                         {Drop::GarbageBeforeStart, 2}}));
}

TEST(QuartzLineAssembler, OverlongLineIsDroppedWholeIncludingItsTail)
{
    // The limit counts the leading "." but not the carriage return, so ".1234567" just fits.
    LineAssembler assembler(8);
    Collected out;
    // exactly 8 bytes fit; the 9-byte line is dropped and its tail ".P" is not taken for a line
    FeedInto(assembler, ".1234567\r.12345678.P\r.E\r", out);
    EXPECT_EQ(out.lines, (std::vector<std::string>{".1234567", ".E"}));
    ASSERT_EQ(out.drops.size(), 1u);
    EXPECT_EQ(out.drops[0].first, LineAssembler::Drop::Overlong);
    // The reported 9 is the length at which the limit was broken, ".12345678"; the ".P" thrown
    // away after it is not added.
    EXPECT_EQ(out.drops[0].second, 9u);
}

// Without the reset the two feeds would join into ".UV1,2". After it, the "2" comes before any
// start character and yields no line.
TEST(QuartzLineAssembler, ResetForgetsPartialLine)
{
    LineAssembler assembler;
    Collected out;
    FeedInto(assembler, ".UV1,", out);
    assembler.Reset();
    FeedInto(assembler, "2\r.P\r", out);
    EXPECT_EQ(out.lines, (std::vector<std::string>{".P"}));
}

// Feeds 20000 bytes one at a time through Push and hands each finished line to both parsers, whose
// results are ignored: reaching the end is the test. The fixed seed keeps runs repeatable with the
// same library.
TEST(QuartzLineAssembler, RandomBytesNeverCrashAndLinesStayBounded)
{
    std::mt19937 random(7);
    // The distribution is over int because the standard does not allow uint8_t as its type; the
    // result is narrowed when the byte is built.
    std::uniform_int_distribution<int> byte(0, 255);
    LineAssembler assembler(64);
    for (int i = 0; i < 20000; ++i) {
        // Start and end characters are forced in at steps of 97 and 89, since purely random bytes
        // would form lines far less often. At i = 0 both conditions hold and "." wins, so the
        // stream opens with a start.
        const uint8_t b = static_cast<uint8_t>(i % 97 == 0 ? '.' : i % 89 == 0 ? '\r' : byte(random));
        if (assembler.Push(b) == LineAssembler::Result::Line) {
            ASSERT_LE(assembler.Line().size(), 64u);
            ASSERT_EQ(assembler.Line().front(), '.');
            (void)ParseRouterLine(assembler.Line());
            (void)ParseControllerLine(assembler.Line());
        }
    }
}

// --- router lines -----------------------------------------------------------------------------

struct RouterCase
{
    const char* line;
    Kind kind;
    // Expected entries as level, target index and source index, so "V3,5" appears as {0, 2, 4}.
    std::vector<Entry> entries;
    // Rows that expect nothing to be skipped leave this out.
    int skipped = 0;
};

// Covers how one bad entry affects its neighbours: it is counted and left out, and the good ones
// around it remain.
TEST(QuartzRouterParse, EntryLines)
{
    // In the last row the first "V" is followed by no digit and is skipped, the second likewise,
    // and the "," then ends the list: two skipped, none kept.
    const std::vector<RouterCase> cases = {
        {".UV3,5A3,5", Kind::Update, {{0, 2, 4}, {1, 2, 4}}},
        {".AV3,0", Kind::Answer, {{0, 2, 10241}}},          // source 0 = disconnect source
        {".AO10240,10242", Kind::Answer, {{15, 10239, 10241}}},
        {".A", Kind::EmptyAnswer, {}},
        {".AX", Kind::Answer, {}},                           // text but no entry
        {".UV0,5A3,5", Kind::Update, {{1, 2, 4}}, 1},        // target 0 skipped, rest parsed
        {".UV3A3,5", Kind::Update, {{1, 2, 4}}, 1},          // missing ","
        {".UV3,A4,6", Kind::Update, {{1, 3, 5}}, 1},         // missing source
        {".UV10241,1B2,2", Kind::Update, {{2, 1, 1}}, 1},    // target index 10240
        {".UV1,10243C1,1", Kind::Update, {{3, 0, 0}}, 1},    // source index 10242 too large
        {".UV99999999999999,1", Kind::Update, {}, 1},        // overlong number
        {".UV1,2,A1,2", Kind::Update, {{0, 0, 1}}},          // "," ends the list
        {".UVV,", Kind::Update, {}, 2},
    };
    for (const RouterCase& c : cases) {
        const RouterMessage m = ParseRouterLine(c.line);
        EXPECT_EQ(m.kind, c.kind) << c.line;
        EXPECT_EQ(m.entries, c.entries) << c.line;
        EXPECT_EQ(m.skippedEntries, c.skipped) << c.line;
    }
}

TEST(QuartzRouterParse, DisconnectSourceSettingWidensTheSourceRange)
{
    RouterParseOptions options;
    // The bound on source indices moves up with this setting. 15000 becomes index 14999, which the
    // default bound of 10241 would refuse; 20002 becomes 20001, one past the new bound, and is the
    // entry skipped.
    options.disconnectSource = 20000;
    const RouterMessage m = ParseRouterLine(".UV1,0V2,15000V3,20002", options);
    EXPECT_EQ(m.entries, (std::vector<Entry>{{0, 0, 20000}, {0, 1, 14999}}));
    EXPECT_EQ(m.skippedEntries, 1);
}

TEST(QuartzRouterParse, OtherMessagesAndRefusals)
{
    RouterMessage m = ParseRouterLine(".BA7,3");
    EXPECT_EQ(m.kind, Kind::ProtectState);
    EXPECT_EQ(m.targetIndex, 6);
    EXPECT_EQ(m.device, 3);
    // Device 0 is a valid state, meaning not protected, and must not be mistaken for a missing
    // device.
    m = ParseRouterLine(".BA7,0");
    EXPECT_EQ(m.kind, Kind::ProtectState);
    EXPECT_EQ(m.device, 0);
    m = ParseRouterLine(".$IC1");
    EXPECT_EQ(m.kind, Kind::ControllerState);
    EXPECT_TRUE(m.active);
    m = ParseRouterLine(".$IC0");
    EXPECT_EQ(m.kind, Kind::ControllerState);
    EXPECT_FALSE(m.active);
    EXPECT_EQ(ParseRouterLine(".P").kind, Kind::Ready);
    EXPECT_EQ(ParseRouterLine(".E").kind, Kind::Error);

    // Includes request lines such as ".BI7" and ".$TC", which ParseRouterLine does not accept as
    // router messages. ".BA10241,3" would be target index 10240, the first one outside the limit.
    for (const char* bad : {"", ".", "P", ".X", ".B", ".BI7", ".BA", ".BA7", ".BA7,", ".BA,3",
                            ".BA0,3", ".BA10241,3", ".$IC", ".$IC2", ".$TC", ".$I"}) {
        const RouterMessage r = ParseRouterLine(bad);
        EXPECT_EQ(r.kind, Kind::Refused) << bad;
        EXPECT_FALSE(r.refusal.empty()) << bad;
    }
}

// --- automation commands ----------------------------------------------------------------------

TEST(QuartzControllerParse, ValidCommands)
{
    ControllerCommand c = ParseControllerLine(".#01");
    EXPECT_EQ(c.kind, CmdKind::Poll);

    c = ParseControllerLine(".IVA5");
    EXPECT_EQ(c.kind, CmdKind::Interrogate);
    EXPECT_EQ(c.letters, "VA");
    // "V" is bit 0 and "A" is bit 1, together 0x0003.
    EXPECT_EQ(c.levelMask, 0x0003);
    EXPECT_EQ(c.targetIndex, 4);

    c = ParseControllerLine(".LB1,20");
    EXPECT_EQ(c.kind, CmdKind::List);
    EXPECT_EQ(c.levelMask, 0x0004);
    EXPECT_EQ(c.targetIndex, 0);
    EXPECT_EQ(c.count, 20);

    // 4096 is the highest target allowed by the default limit, and "-" leaves the count at -1.
    c = ParseControllerLine(".LVO4096,-");
    EXPECT_EQ(c.kind, CmdKind::List);
    EXPECT_EQ(c.levelMask, 0x8001);
    EXPECT_EQ(c.targetIndex, 4095);
    EXPECT_EQ(c.count, -1);

    c = ParseControllerLine(".SV3,7");
    EXPECT_EQ(c.kind, CmdKind::Set);
    EXPECT_EQ(c.levelMask, 0x0001);
    EXPECT_EQ(c.targetIndex, 2);
    EXPECT_EQ(c.sourceIndex, 6);
}

TEST(QuartzControllerParse, RefusedCommands)
{
    // In ".IP5" the "P" is no level letter, so no level is found. ".SV99999999999,1" has eleven
    // digits, reads as INT_MAX and fails the range check. ".UV1,1" is well formed but is a router
    // line, not a command.
    for (const char* bad :
         {"", ".", ".#", ".#02", ".I5", ".IV", ".IV0", ".IV4097", ".IP5", ".L1,2", ".LV1", ".LV1,",
          ".LV0,2", ".LV4097,-", ".LV1,4097", ".S3,7", ".SV3", ".SV3,", ".SV0,7", ".SV3,0",
          ".SV4097,1", ".SV1,4097", ".SV99999999999,1", ".X", ".UV1,1"}) {
        const ControllerCommand c = ParseControllerLine(bad);
        EXPECT_EQ(c.kind, CmdKind::Refused) << bad;
        EXPECT_FALSE(c.refusal.empty()) << bad;
    }
}

// --- formatting -------------------------------------------------------------------------------

TEST(QuartzFormat, CommandLines)
{
    EXPECT_EQ(FormatSet(0x0005, 2, 6), ".SVB3,7\r");
    EXPECT_EQ(FormatSet(0x0001, 0, kDefaultDisconnectSource), ".SV1,0\r");
    // The fourth argument replaces the default disconnect source, so index 99 is written as 0
    // instead of 100.
    EXPECT_EQ(FormatSet(0x0001, 0, 99, 99), ".SV1,0\r");
    EXPECT_EQ(FormatInterrogate(0, 0), ".IV1\r");
    EXPECT_EQ(FormatInterrogate(15, 10239), ".IO10240\r");
    EXPECT_EQ(FormatProtectInterrogate(0), ".BI1\r");
    EXPECT_EQ(FormatProtect(6), ".BL7\r");
    EXPECT_EQ(FormatUnprotect(6), ".BU7\r");
    // The target is an index and goes from 4 to 5, but the source is already a wire number and
    // stays 3.
    EXPECT_EQ(FormatInterrogateAnswer(0x0003, 4, 3), ".AVA5,3\r");
    EXPECT_EQ(FormatUpdate(2, 2, 7), ".UB3,7\r");
    EXPECT_EQ(FormatUpdate(0, 2, 0), ".UV3,0\r");
    const std::vector<WireEntry> list = {{0, 1, 3}, {1, 1, 4}, {0, 2, 9}};
    EXPECT_EQ(FormatListAnswer(list), ".AV1,3A1,4V2,9\r");

    // what cannot be written gives no line at all
    EXPECT_EQ(FormatSet(0, 2, 6), "");
    EXPECT_EQ(FormatSet(1, -1, 6), "");
    EXPECT_EQ(FormatSet(1, 2, -2), "");
    EXPECT_EQ(FormatInterrogate(16, 0), "");
    EXPECT_EQ(FormatInterrogate(0, -1), "");
    EXPECT_EQ(FormatProtect(-1), "");
    // The literal 0 selects the mask overload, since an integer conversion ranks above building a
    // string_view.
    EXPECT_EQ(FormatInterrogateAnswer(0, 4, 3), "");
    EXPECT_EQ(FormatUpdate(-1, 2, 7), "");
    EXPECT_EQ(FormatListAnswer({}), "");
}

TEST(QuartzFormat, FormattedLinesParseBack)
{
    const std::string set = FormatSet(0x8003, 9, 41);
    // The parsers expect lines without the carriage return that the formatters add, so the last
    // character is cut off.
    const ControllerCommand c = ParseControllerLine(std::string_view(set).substr(0, set.size() - 1));
    EXPECT_EQ(c.kind, CmdKind::Set);
    EXPECT_EQ(c.levelMask, 0x8003);
    EXPECT_EQ(c.targetIndex, 9);
    EXPECT_EQ(c.sourceIndex, 41);

    // The source argument 42 is a wire number and comes back as index 41, while target index 9
    // returns unchanged.
    const std::string update = FormatUpdate(4, 9, 42);
    const RouterMessage m = ParseRouterLine(std::string_view(update).substr(0, update.size() - 1));
    EXPECT_EQ(m.entries, (std::vector<Entry>{{4, 9, 41}}));
}

// Entry i is written as "V", i + 1, ",", i + 2, so the first is "V1,2". The entries stay so short
// that 16 of them remain well under the split length.
std::vector<SalvoEntry> ShortEntries(int count)
{
    std::vector<SalvoEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back(SalvoEntry{i, i + 1, 0x0001});
    return entries;
}

TEST(QuartzSalvo, TwentyShortEntriesSplitAtSixteen)
{
    // The first line has 96 characters before its carriage return, so the limit of 16 entries ends
    // it, not the length. The other four entries form the second line.
    const std::vector<std::string> lines = FormatSalvo(ShortEntries(20), true);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, 12), ".MV1,2,V2,3,");
    EXPECT_EQ(lines[0].substr(lines[0].size() - 7), "V16,17\r");
    EXPECT_EQ(lines[1], ".MV17,18,V18,19,V19,20,V20,21\r");

    const std::vector<std::string> single = FormatSalvo(ShortEntries(20), false);
    ASSERT_EQ(single.size(), 20u);
    EXPECT_EQ(single[0], ".SV1,2\r");
    EXPECT_EQ(single[19], ".SV20,21\r");
}

TEST(QuartzSalvo, ExactlySixteenGivesOneLineAndNoEmptyTail)
{
    const std::vector<std::string> lines = FormatSalvo(ShortEntries(16), true);
    ASSERT_EQ(lines.size(), 1u);
    // Sixteen commas inside the entries and fifteen between them make 31; a trailing separator
    // would make 32.
    EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), ','), 31);
    EXPECT_EQ(FormatSalvo(ShortEntries(17), true).back(), ".MV17,18\r");
}

TEST(QuartzSalvo, LongEntriesSplitOncePastTwoHundredCharacters)
{
    // each entry "VABCDEFGHIJKLMNO" + "1000x,2000x" = 27 characters, 28 with its separator
    std::vector<SalvoEntry> entries;
    // Wire numbers run from 10001 and 20001 and keep five digits throughout, so all entries are
    // equally long. None of the sources is the default disconnect source, which would shrink to
    // "0".
    for (int i = 0; i < 10; ++i)
        entries.push_back(SalvoEntry{10000 + i, 20000 + i, 0xFFFF});
    const std::vector<std::string> lines = FormatSalvo(entries, true);
    // ".M" + 27 + 6 * 28 = 197 after 7 entries, 225 after 8: the first line ends after 8
    ASSERT_EQ(lines.size(), 2u);
    // The prefix, the first entry, seven more with their separators and the carriage return make
    // 226.
    EXPECT_EQ(lines[0].size(), 2u + 27u + 7u * 28u + 1u);
    EXPECT_EQ(lines[1].substr(0, 2), ".M");
    for (const std::string& line : lines) {
        EXPECT_EQ(line.back(), '\r');
        // A line still open has at most 200 characters, and one more entry adds up to 28 with its
        // separator. The carriage return makes the allowance 29.
        EXPECT_LE(line.size(), kSalvoSplitLength + 29u);
    }
}

TEST(QuartzSalvo, SingleEntryAndUnwritableEntries)
{
    // one entry is sent as ".S" even with salvo enabled; unwritable entries are left out
    const std::vector<SalvoEntry> entries = {{2, 6, 0x0005}, {3, 4, 0}, {-1, 4, 1}};
    // The second entry has no level and the third a negative target, so one writable entry is
    // left, too few for ".M".
    EXPECT_EQ(FormatSalvo(entries, true), (std::vector<std::string>{".SVB3,7\r"}));
    EXPECT_TRUE(FormatSalvo({}, true).empty());
    const std::vector<SalvoEntry> disconnect = {{0, 10241, 1}, {1, 5, 2}};
    // A disconnect can travel in a salvo like any other crosspoint, with its source written as 0.
    EXPECT_EQ(FormatSalvo(disconnect, true), (std::vector<std::string>{".MV1,0,A2,6\r"}));
}

}  // namespace

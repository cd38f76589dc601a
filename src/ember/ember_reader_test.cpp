/*
 * Feeds octet streams, mostly written as hex, to a RecordingReader and checks the roots, the
 * errors and the state the reader is left in. Damaged frames are followed by kGood, which shows
 * that reading goes on after a failure. Received trees are mostly checked by encoding them again
 * and comparing the hex. The recorder takes roots unless takeRoots is false, and this decides
 * whether the reader stays in the stream or searches between frames. The trace test uses a fake
 * clock and changes the global debug flags, so it has to put them back.
 */
#include "ember/ember_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/precise_clock.h"
#include "core/test_support.h"
#include "core/trace.h"
#include "ember/ember_test_support.h"

namespace ember_reader_test {

using ember_test::Dump;
using ember_test::Encode;
using ember_test::RecordingReader;
using test_support::Bytes;
using test_support::Hex;

// After the lead octet 7F, the five octets 8F FF FE D9 5C give the number 0xFFFFACDC, which is the
// 4294946012 in the expected paths. Then come an indefinite outer length, SEQUENCE and an
// indefinite inner length.
const std::string kPattern = "7F 8F FF FE D9 5C 80 30 80 ";
// Outer and inner length are both indefinite, so the end is two zero octets for each.
const std::string kEnd = " 00 00 00 00";

/// A frame around the children's octets.
std::string Frame(const std::string& children)
{
    return kPattern + children + kEnd;
}

// Each copy ends in a space, so hex appended after it starts a new octet.
std::string Repeat(const std::string& hex, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += hex + " ";
    return out;
}

// Context tag 1 with outer length 7 holds a set of 5 octets, and in it APPLICATION 6 holds the
// Boolean octet FF. Both lengths are definite, so encoding the tree again gives the same octets.
const std::string kGood = Frame("A1 07 31 05 66 03 01 01 FF");

struct ReaderCase
{
    const char* name;
    std::string stream;  // hex
    // Expected error codes in order; empty means that nothing may be dropped.
    std::vector<int32_t> codes;
    // Text of the first error, path included; null leaves the text unchecked.
    const char* firstText = nullptr;
    // Roots expected from the whole stream. With kGood after a single damaged frame this is 1.
    size_t roots = 1;
};

TEST(EmberReaderTest, FramesAndFailuresFromAStream)
{
    // The damage is placed so that one check is hit. A set of length 2 ends after 66 03, inside
    // its child's header (106). The tag number 90 80 80 80 00 is 2^32, one over the range (103).
    // The value of 14 octets has room for 01 02 and the nine pattern octets, so the frame start is
    // found while the value is still being read (116). After a failure the rest of the damaged
    // frame, its closing zeros included, is skipped by the search until the pattern of kGood.
    const ReaderCase cases[] = {
        {"empty frame", Frame(""), {}},
        {"garbage before a frame", "00 11 7F 22 FF " + Frame(""), {}},
        {"stray 7F directly before the start", "7F " + Frame(""), {}},
        {"start pattern broken off", "7F 8F FF FE " + Frame(""), {}},
        {"primitive outer tag", Frame("43 03 02 01 00") + kGood, {108},
         "@A-4294946012/U-0: Primitive outer tag encountered"},
        {"universal outer tag", Frame("30 03 02 01 00") + kGood, {107},
         "@A-4294946012/U-0: Universal outer tag encountered"},
        {"zero where a tag starts in a definite container", Frame("A1 05 31 03 00 00 00") + kGood, {105},
         "@A-4294946012/C-1/U-0: Unexpected terminator"},
        {"zero where a tag starts outside any container", kGood + "00 00" + kGood, {105}, "@U-0: Unexpected terminator",
         2},
        {"three zeros and a non-zero octet", kPattern + "00 00 00 01" + kGood, {101},
         "@A-4294946012/U-0: Non-zero byte in terminator"},
        {"contents end inside a child's header", Frame("A1 06 31 02 66 03 01 01 FF") + kGood, {106},
         "@A-4294946012/C-1/A-6: Unexpected end of container"},
        {"boolean without octets", Frame("66 02 01 00") + kGood, {201}, "@A-4294946012/A-6: Invalid Boolean encoding"},
        {"integer of nine octets", Frame("63 0B 02 09 00 01 02 03 04 05 06 07 08") + kGood, {203},
         "@A-4294946012/A-3: Invalid Integer encoding"},
        {"real cut inside its exponent", Frame("69 03 09 01 81") + kGood, {1}, "@A-4294946012/A-9: EOF"},
        {"real with a zero mantissa", Frame("69 04 09 02 80 00") + kGood, {204},
         "@A-4294946012/A-9: Invalid Real encoding"},
        {"time of 32 octets", Frame("63 22 18 20 " + Repeat("30", 32)) + kGood, {208},
         "@A-4294946012/A-3: Invalid GeneralizedTime encoding"},
        {"repeated tag in a set", Frame("A1 0C 31 0A 66 03 01 01 FF 66 03 01 01 00") + kGood, {1001},
         "@A-4294946012/C-1/A-6: A node with the specified tag already exists in this container"},
        {"zero outer length", Frame("61 00") + kGood, {102}, "@A-4294946012/A-1: Zero outer length encountered"},
        {"eight tag octets", Frame("7F 81 81 81 81 81 81 81 01") + kGood, {103},
         "@A-4294946012/U-0: Number of tag octets out of bounds"},
        {"tag number over 32 bits", Frame("7F 90 80 80 80 00") + kGood, {103}},
        {"six length octets", Frame("61 85 00 00 00 00 05") + kGood, {104},
         "@A-4294946012/A-1: Number of length octets out of bounds"},
        {"inner type 0", Frame("61 03 00 01 00") + kGood, {109}, "@A-4294946012/A-1: Invalid BER type encountered"},
        {"inner type 31", Frame("61 04 1F 1F 01 00") + kGood, {109}},
        {"context inner tag", Frame("61 03 81 01 00") + kGood, {110},
         "@A-4294946012/A-1: Non-universal inner tag encountered"},
        {"indefinite primitive", Frame("61 03 02 80 00") + kGood, {111},
         "@A-4294946012/A-1: Indefinite length of a primitive element"},
        {"value over 1 MiB", Frame("64 08 04 84 00 10 00 01") + kGood, {112},
         "@A-4294946012/A-4: Value length out of bounds"},
        {"container over 16 MiB", Frame("A1 0A 30 84 01 00 00 01") + kGood, {113},
         "@A-4294946012/C-1: Frame length out of bounds"},
        {"nesting over 128", kPattern + Repeat("A1 80 30 80", 128) + kGood, {115}},
        {"frame start at a tag inside a frame", kPattern + "A1 80 30 80 " + kGood, {116}, "Frame start inside a frame"},
        {"frame start inside a value", kPattern + "64 10 04 0E 01 02 " + kGood, {116}},
        {"leaf outside a container", kGood + "61 03 01 01 FF" + kGood, {117}, "@A-1: Element outside a container", 2},
    };
    for (const ReaderCase& c : cases) {
        RecordingReader reader;
        reader.Feed(Bytes(c.stream));
        EXPECT_EQ(reader.ErrorCodes(), c.codes) << c.name;
        // Guards front() when no error came; the comparison of the codes has already reported that
        // case.
        if (c.firstText && !reader.errors.empty()) {
            EXPECT_EQ(reader.errors.front().second, c.firstText) << c.name;
        }
        EXPECT_EQ(reader.roots.size(), c.roots) << c.name;
        // The last root is the good frame at the end of the stream.
        if (!reader.roots.empty() && !c.codes.empty()) {
            EXPECT_EQ(Hex(Encode(*reader.roots.back())), Hex(Bytes(kGood))) << c.name;
        }
        // Whether or not the reader stayed in the stream, no container may be left open at the
        // end.
        EXPECT_TRUE(reader.IsSearching() || reader.GetDepth() == 0) << c.name;
    }
}

TEST(EmberReaderTest, BuildsTheTreeItWasSent)
{
    const auto frame = ember_test::MakeRichFrame();
    const std::string bytes = Encode(*frame);
    // The result must not depend on how the stream is cut: the steps are one whole frame, single
    // octets, and 7, which is less than the nine-octet start pattern.
    for (size_t step : {bytes.size(), size_t{1}, size_t{7}}) {
        RecordingReader reader;
        // Two frames back to back show that the second is read correctly right after the first.
        reader.Feed(bytes + bytes, step);
        ASSERT_EQ(reader.roots.size(), 2u) << step;
        EXPECT_TRUE(reader.errors.empty());
        for (const auto& root : reader.roots) {
            EXPECT_NE(dynamic_cast<CEmber_Frame*>(root.get()), nullptr);
            EXPECT_EQ(Dump(*root), Dump(*frame)) << step;
            EXPECT_EQ(Hex(Encode(*root)), Hex(bytes)) << step;
        }
    }
}

TEST(EmberReaderTest, ContainerKindsOfAReceivedTree)
{
    RecordingReader reader;
    // Tag 1 is a set holding an empty sequence, and tag 3 a sequence holding an empty set. Tag 5
    // has the inner tag 7F 28, APPLICATION 40 in long form, and tag 6 has 24, an octet string with
    // the constructed bit. The empty containers end on their length octet, and the last octet of
    // tag 1 also ends the set around the inner sequence.
    reader.Feed(Bytes(Frame("A1 06 31 04 A2 02 30 00  A3 06 30 04 A4 02 31 00  A5 03 7F 28 00  A6 02 24 00")));
    ASSERT_EQ(reader.roots.size(), 1u) << (reader.errors.empty() ? "" : reader.errors[0].second);
    const CEmber_Container& root = *reader.roots[0];
    const auto* set = dynamic_cast<const CEmber_Set*>(root.FindChild(kEmberClassContext, 1));
    ASSERT_NE(set, nullptr);
    // The reader creates a received set with its map switched on; the repeated tag case above
    // relies on duplicates being noticed.
    EXPECT_TRUE(set->IsMapInUse());
    EXPECT_NE(dynamic_cast<const CEmber_Sequence*>(root.FindChild(kEmberClassContext, 3)), nullptr);
    const CEmber_Node* app = root.FindChild(kEmberClassContext, 5);
    ASSERT_NE(app, nullptr);
    // The flag keeps APPLICATION 40 apart from the universal numbers.
    EXPECT_EQ(app->GetType(), static_cast<int32_t>(40 | kEmberApplicationTypeFlag));
    // A constructed octet string becomes a plain container that keeps its type, not a byte array
    // leaf.
    EXPECT_EQ(root.FindChild(kEmberClassContext, 6)->GetType(), eeEmberType_OctetString);  // constructed, kept
    // Containers read with indefinite lengths are held with definite ones.
    RecordingReader indefinite;
    // The four zeros end the set, and kEnd then ends the frame. The set's contents are 5 octets,
    // which gives 31 05 and the outer length 7 in the expected encoding.
    indefinite.Feed(Bytes(Frame("A1 80 31 80 66 03 01 01 FF 00 00 00 00")));
    ASSERT_EQ(indefinite.roots.size(), 1u);
    EXPECT_EQ(Hex(Encode(*indefinite.roots[0])), Hex(Bytes(Frame("A1 07 31 05 66 03 01 01 FF"))));
}

TEST(EmberReaderTest, IntegerWidthsAndEmptyValues)
{
    RecordingReader reader;
    // Four octets 80 00 00 00 are the smallest 32-bit number. The five octets FF 7F FF FF FF are
    // one less, -2147483649, and need the 64-bit leaf. The real and the string have length 0 and
    // complete without a value octet.
    reader.Feed(Bytes(Frame("63 06 02 04 80 00 00 00  64 07 02 05 FF 7F FF FF FF  65 02 09 00  66 02 0C 00")));
    ASSERT_EQ(reader.roots.size(), 1u);
    const CEmber_Container& root = *reader.roots[0];
    const auto* four = dynamic_cast<const CEmber_Leaf_Integer*>(root.FindChild(kEmberClassApplication, 3));
    const auto* five = dynamic_cast<const CEmber_Leaf_Long*>(root.FindChild(kEmberClassApplication, 4));
    ASSERT_TRUE(four && five);
    EXPECT_EQ(four->GetValue(), INT32_MIN);
    EXPECT_FALSE(four->IsLong());
    EXPECT_EQ(five->GetValue(), -(int64_t{1} << 31) - 1);
    EXPECT_TRUE(five->IsLong());
    const auto* real = dynamic_cast<const CEmber_Leaf_Real*>(root.FindChild(kEmberClassApplication, 5));
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(real->GetValue(), 0.0);
    const auto* text = dynamic_cast<const CEmber_Leaf_String*>(root.FindChild(kEmberClassApplication, 6));
    ASSERT_NE(text, nullptr);
    // An empty string value is kept as a leaf without text and is not an error.
    EXPECT_FALSE(text->HasText());
    // Text without its zero octet, and text ending at its first zero octet.
    RecordingReader strings;
    // E9 and 80 are single code page octets although the element type is UTF-8 string; they come
    // out as the UTF-8 octets of U+00E9 and U+20AC. The second value has four octets, but its text
    // stops before the first zero.
    strings.Feed(Bytes(Frame("61 04 0C 02 E9 80  62 06 0C 04 61 00 62 00")));
    ASSERT_EQ(strings.roots.size(), 1u);
    std::string a, b;
    EXPECT_TRUE(CEmber_Container::GetChildString(strings.roots[0].get(), 1, kEmberClassApplication, a));
    EXPECT_TRUE(CEmber_Container::GetChildString(strings.roots[0].get(), 2, kEmberClassApplication, b));
    EXPECT_EQ(a, "\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(b, "a");
}

TEST(EmberReaderTest, HeldRootIsSearchedPastAndReplaced)
{
    RecordingReader reader;
    // The root stays in the reader, so after the frame it goes back to searching.
    reader.takeRoots = false;
    reader.Feed(Bytes(Frame("")));
    EXPECT_EQ(reader.completions, 1);
    EXPECT_TRUE(reader.HasCompleteRoot());
    EXPECT_TRUE(reader.IsSearching());
    // Between frames the reader searches, so garbage is skipped, and the next frame replaces
    // the root that nobody took.
    reader.Feed(Bytes("61 03 01 01 FF" + kGood));
    EXPECT_TRUE(reader.errors.empty());
    auto root = reader.TakeRoot();
    ASSERT_TRUE(root);
    EXPECT_EQ(Hex(Encode(*root)), Hex(Bytes(kGood)));
    // Taking the root hands over ownership, so a second call finds none.
    EXPECT_EQ(reader.TakeRoot(), nullptr);
}

TEST(EmberReaderTest, ConsumerThatTakesRootsStaysInTheStream)
{
    RecordingReader reader;
    reader.Feed(Bytes(kGood));
    // The root was taken in the hook, so the reader expects another element directly and does not
    // look for the pattern.
    EXPECT_FALSE(reader.IsSearching());
    // Read directly: any container that completes at the top is handed over.
    reader.Feed(Bytes("A1 02 31 00" + kGood));
    // The set under tag 1 has no frame around it but is still a root of its own, between the two
    // good frames.
    ASSERT_EQ(reader.roots.size(), 3u);
    EXPECT_EQ(Hex(Encode(*reader.roots[1])), "A1 02 31 00");
    EXPECT_TRUE(reader.errors.empty());
}

TEST(EmberReaderTest, BoundsOfARootElement)
{
    {
        // 17 values of 1 MiB in an indefinite frame pass the frame bound.
        const std::string value = Bytes("64 84 00 10 00 06 04 84 00 10 00 00") + std::string(1 << 20, '\x55');
        // Each value is exactly 1 MiB, which the value bound accepts, with 12 header octets before
        // it. Sixteen of them and the nine pattern octets make 16,777,417, over the bound of
        // 16,777,216, so the failure comes near the end of the sixteenth and the rest is skipped.
        std::string stream = Bytes(kPattern);
        for (int i = 0; i < 17; ++i)
            stream += value;
        RecordingReader reader;
        reader.Feed(stream + Bytes(kGood));
        EXPECT_EQ(reader.ErrorCodes(), std::vector<int32_t>{eeEmber_FrameTooLong});
        ASSERT_EQ(reader.roots.size(), 1u);
        EXPECT_EQ(Hex(Encode(*reader.roots[0])), Hex(Bytes(kGood)));
    }
    {
        // Repeated tags are accepted directly in a frame, unlike in a set. At five octets each,
        // the leaves stay far below the octet bound, so the node bound is what is tested.
        const std::string leaf = Bytes("66 03 01 01 FF");
        std::string stream = Bytes(kPattern);
        for (size_t i = 0; i < kEmberMaxFrameNodes; ++i)
            stream += leaf;
        RecordingReader reader;
        reader.Feed(stream + Bytes(kEnd));  // the frame and its leaves: 200,001 nodes
        EXPECT_EQ(reader.ErrorCodes(), std::vector<int32_t>{eeEmber_TooManyNodes});
        // The same reader is used again, so the errors of the first stream must not count for the
        // second.
        reader.errors.clear();
        // One leaf less makes 199,999 leaves and the frame, 200,000 nodes in all.
        stream.resize(stream.size() - leaf.size());
        reader.Feed(stream + Bytes(kEnd));  // exactly at the bound
        EXPECT_TRUE(reader.errors.empty());
        ASSERT_EQ(reader.roots.size(), 1u);
        EXPECT_EQ(reader.roots[0]->GetChildList().size(), kEmberMaxFrameNodes - 1);
    }
}

TEST(EmberReaderTest, DroppedFramesAreTracedAtMostOnceASecond)
{
    // The fake clock moves only when told to, which makes the one-second limit exact.
    ScopedFakeClock clock;
    const uint32_t flags = g_DebugFlags.load();
    SetDebugFlags(kDefaultDebugFlags | kEmberDebugFlag);
    {
        test_support::TraceCapture trace;
        RecordingReader reader("Gadget-Client-1");
        // A Boolean with no octets fails in the leaf decoder, so each copy gives one drop.
        const std::string bad = Bytes(Frame("66 02 01 00"));
        reader.Feed(bad);
        reader.Feed(bad);
        // The drop at 999 ms is still inside the interval and is counted with the second one at 0
        // ms. The extra millisecond reaches 1000, so the fourth drop is traced and reports 2 more.
        clock.Advance(999);
        reader.Feed(bad);
        clock.Advance(1);
        reader.Feed(bad);
        EXPECT_EQ(reader.errors.size(), 4u);
        const std::string text = trace.Text();
        const std::string line = "Ember Gadget-Client-1: frame dropped (201) @A-4294946012/A-6: Invalid Boolean encoding";
        // The second trace line begins with the same text before its suffix, so this search counts
        // both.
        size_t count = 0;
        for (size_t pos = text.find(line); pos != std::string::npos; pos = text.find(line, pos + 1))
            ++count;
        EXPECT_EQ(count, 2u) << text;
        EXPECT_NE(text.find(line + "; 2 more dropped before"), std::string::npos) << text;
    }
    {
        // Without the flag nothing is traced.
        SetDebugFlags(kDefaultDebugFlags);
        // A new reader has traced nothing yet, so the interval cannot be what keeps it quiet; the
        // flag is.
        test_support::TraceCapture trace;
        RecordingReader reader;
        reader.Feed(Bytes(Frame("66 02 01 00")));
        EXPECT_EQ(reader.errors.size(), 1u);
        EXPECT_EQ(trace.Text().find("frame dropped"), std::string::npos);
    }
    // The flags are global and would otherwise carry over into later tests.
    SetDebugFlags(flags);
}

}  // namespace

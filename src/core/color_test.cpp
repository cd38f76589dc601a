#include "core/color.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/archive.h"

namespace color_test {

TEST(ColorTest, Tags)
{
    EXPECT_EQ(SetColorTag(0x00123456, 0xFF), 0xFF123456u);
    EXPECT_EQ(SetColorTag(0xAB123456, 0x00), 0x00123456u);
    EXPECT_EQ(ReplaceColorTag(0xFF123456, 0xFF), 0x00123456u);
    EXPECT_EQ(ReplaceColorTag(0x00123456, 0xFF), 0xFF123456u);
    EXPECT_EQ(ReplaceColorTag(0x42123456, 0x17), 0x17123456u);
}

TEST(ColorTest, ScaleLimitsEachComponent)
{
    EXPECT_EQ(ScaleColor(MakeColor(200, 100, 10, 0xFF), 150), MakeColor(255, 150, 15));
    EXPECT_EQ(ScaleColor(MakeColor(200, 100, 10), -20), MakeColor(0, 0, 0));
    EXPECT_EQ(ScaleColor(MakeColor(99, 50, 1), 50), MakeColor(49, 25, 0));  // integer division
    EXPECT_EQ(ScaleColor(MakeColor(255, 255, 255), 2'000'000'000), MakeColor(255, 255, 255));
    EXPECT_EQ(ScaleColorRGB(MakeColor(100, 100, 100, 0x80), 10, 100, 300), MakeColor(10, 100, 255));
}

TEST(ColorTest, PaletteEntries)
{
    const auto& palette = GetPalette64();
    EXPECT_EQ(palette[0], MakeColor(32, 32, 32, 0xFF));
    EXPECT_EQ(palette[63], MakeColor(224, 224, 224, 0xFF));
    EXPECT_EQ(palette[0b100111], MakeColor(160, 96, 224, 0xFF));  // red level 2, green 1, blue 3
}

TEST(ColorTest, LookupPaletteColorPerComponentLevels)
{
    struct Case
    {
        uint8_t in;
        uint8_t out;
    };
    // Level boundaries: 0..32, 33..96, 97..160, 161..255.
    const Case cases[] = {{0, 32},    {32, 32},   {33, 96},   {96, 96},   {97, 160},
                          {160, 160}, {161, 224}, {224, 224}, {225, 224}, {255, 224}};
    for (const Case& c : cases) {
        EXPECT_EQ(LookupPaletteColor(MakeColor(c.in, 0, 0)), MakeColor(c.out, 32, 32, 0xFF)) << int{c.in};
        EXPECT_EQ(LookupPaletteColor(MakeColor(0, c.in, 0)), MakeColor(32, c.out, 32, 0xFF)) << int{c.in};
        EXPECT_EQ(LookupPaletteColor(MakeColor(0, 0, c.in)), MakeColor(32, 32, c.out, 0xFF)) << int{c.in};
    }
    EXPECT_EQ(LookupPaletteColor(0x000000FF), 0xFF2020E0u);  // pure red
    EXPECT_EQ(LookupPaletteColor(0x7F0000FF), 0xFF2020E0u);  // the tag plays no part
    for (ColorValue p : GetPalette64())
        EXPECT_EQ(LookupPaletteColor(p), p);
}

TEST(ColorTest, KeyColorCode)
{
    struct Case
    {
        ColorValue color;
        uint16_t code;
    };
    const Case cases[] = {
        {MakeColor(255, 255, 255), 0x803F},
        {MakeColor(0, 0, 0), 0x8000},
        {MakeColor(255, 0, 0), 0x8030},
        {MakeColor(0, 255, 0), 0x800C},
        {MakeColor(0, 0, 255), 0x8003},
        {MakeColor(0x40, 0x80, 0xC0), 0x801B},
        {MakeColor(0x3F, 0x7F, 0xBF), 0x8006},          // just below each step
        {SetColorTag(MakeColor(255, 0, 0), 0xFF), 0x8030},  // the tag plays no part
    };
    for (const Case& c : cases)
        EXPECT_EQ(ColorToKeyColorCode(c.color), c.code) << std::hex << c.color;
}

TEST(ColorTest, PairAndSetInitialValues)
{
    ColorPair pair{0x11, 0x22};
    pair.Init();
    EXPECT_EQ(pair, (ColorPair{kColorBlack, kColorWhite}));
    ColorSet set;
    set.Pair4().first = 0x123;
    set.Init();
    for (const ColorPair* p : {&set.Pair1(), &set.Pair2(), &set.Pair3(), &set.Pair4()})
        EXPECT_EQ(*p, ColorPair{});
}

TEST(ColorTest, DerivedColorFollowsPairOneUntilChosenDifferently)
{
    ColorSet set;
    set.SetFirstPair({kColorBlack, MakeColor(250, 10, 10)});
    set.DeriveFromFirstPair();
    EXPECT_EQ(set.DerivedColor(), MakeColor(224, 32, 32, 0xFF));

    // Follows a new pair 1.
    set.SetFirstPair({kColorBlack, MakeColor(10, 200, 10)});
    EXPECT_EQ(set.Pair1().second, MakeColor(10, 200, 10));
    EXPECT_EQ(set.DerivedColor(), MakeColor(32, 224, 32, 0xFF));

    // Chosen differently: stays.
    set.SetDerivedColor({kColorBlack, MakeColor(100, 100, 255)});
    EXPECT_EQ(set.DerivedColor(), MakeColor(160, 160, 224, 0xFF));
    set.SetFirstPair({kColorBlack, MakeColor(0, 0, 0)});
    EXPECT_EQ(set.Pair1().second, kColorBlack);
    EXPECT_EQ(set.DerivedColor(), MakeColor(160, 160, 224, 0xFF));

    // A derived colour that matches pair 1 only on the palette still counts as following.
    set.SetDerivedColor({0, MakeColor(5, 5, 5)});
    set.SetFirstPair({0, MakeColor(255, 255, 255)});
    EXPECT_EQ(set.DerivedColor(), MakeColor(224, 224, 224, 0xFF));

    set.SetSecondPair({1, 2});
    EXPECT_EQ(set.Pair2(), (ColorPair{1, 2}));
}

TEST(ColorTest, AssignNormalisesTheDerivedColor)
{
    ColorSet source;
    source.Pair1() = {1, 2};
    source.Pair2() = {3, 4};
    source.Pair3() = {5, MakeColor(90, 170, 20)};
    source.Pair4() = {7, 8};
    ColorSet copy;
    copy.Assign(source);
    EXPECT_EQ(copy.Pair1(), source.Pair1());
    EXPECT_EQ(copy.Pair2(), source.Pair2());
    EXPECT_EQ(copy.Pair3().first, 5u);
    EXPECT_EQ(copy.DerivedColor(), MakeColor(96, 224, 32, 0xFF));
    EXPECT_EQ(copy.Pair4(), source.Pair4());
}

TEST(ColorTest, PairStoredFormByteForByte)
{
    const ColorPair pair{0xFF0000FF, 0x00FFFFFF};
    const std::vector<uint8_t> expected = {0x01, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    const auto bytes = pair.ToBytes();
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);
    ColorPair loaded{7, 7};
    ASSERT_TRUE(loaded.FromBytes(bytes));
    EXPECT_EQ(loaded, pair);
}

TEST(ColorTest, PairOldFormRetagsColors)
{
    struct Case
    {
        ColorValue storedFirst, storedSecond, first, second;
    };
    const Case cases[] = {
        {0xFF0000FF, 0x00FFFFFF, 0xFF0000FF, 0xFFFFFFFF},
        {0x000000FF, 0xFF00FF00, 0xFF0000FF, 0x0000FF00},
        {0x12345678, 0x12345678, 0xFF345678, 0xFF345678},
    };
    for (const Case& c : cases) {
        ColorPair stored{c.storedFirst, c.storedSecond};
        auto bytes = stored.ToBytes();
        bytes[0] = 0;
        ColorPair loaded;
        ASSERT_TRUE(loaded.FromBytes(bytes));
        EXPECT_EQ(loaded, (ColorPair{c.first, c.second})) << std::hex << c.storedFirst;
    }
}

TEST(ColorTest, PairRefusesShortInputAndUnknownForms)
{
    const ColorPair original{0x10, 0x20};
    auto bytes = ColorPair{0x30, 0x40}.ToBytes();
    ColorPair pair = original;
    EXPECT_FALSE(pair.FromBytes(std::span<const uint8_t>(bytes).first(8)));
    EXPECT_FALSE(pair.FromBytes({}));
    bytes[0] = 2;
    EXPECT_FALSE(pair.FromBytes(bytes));
    EXPECT_EQ(pair, original);
}

TEST(ColorTest, GroupAndSetStoredFormsByteForByte)
{
    ColorSet set;
    set.Pair1() = {0x04030201, 0x08070605};
    set.Pair2() = {0x0C0B0A09, 0x100F0E0D};
    set.Pair3() = {0x14131211, 0x18171615};
    set.Pair4() = {0x1C1B1A19, 0x201F1E1D};

    std::vector<uint8_t> expected = {0x00};  // set
    for (int g = 0; g < 2; ++g) {
        expected.push_back(0x00);  // group
        for (int p = 0; p < 2; ++p) {
            expected.push_back(0x01);  // pair form
            for (int b = 1; b <= 8; ++b)
                expected.push_back(static_cast<uint8_t>(g * 16 + p * 8 + b));
        }
    }
    const auto bytes = set.ToBytes();
    ASSERT_EQ(bytes.size(), 39u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);

    const auto groupBytes = set.group2.ToBytes();
    ASSERT_EQ(groupBytes.size(), 19u);
    EXPECT_TRUE(std::equal(groupBytes.begin(), groupBytes.end(), expected.begin() + 20));

    // Lead bytes are ignored on load; the set comes back unchanged (no normalising).
    auto changed = bytes;
    changed[0] = 0x55;
    changed[1] = 0x66;
    ColorSet loaded;
    ASSERT_TRUE(loaded.FromBytes(changed));
    EXPECT_EQ(loaded, set);
    ColorPairGroup group;
    ASSERT_TRUE(group.FromBytes(groupBytes));
    EXPECT_EQ(group, set.group2);
}

TEST(ColorTest, SetLoadIsAllOrNothing)
{
    ColorSet stored;
    stored.Pair4() = {0xAA, 0xBB};
    auto bytes = stored.ToBytes();
    bytes[1 + 19 + 1 + 9] = 7;  // pair 4 with an unknown form
    ColorSet set;
    set.Pair1() = {1, 2};
    const ColorSet before = set;
    EXPECT_FALSE(set.FromBytes(bytes));
    EXPECT_FALSE(set.FromBytes(std::span<const uint8_t>(bytes).first(38)));
    EXPECT_EQ(set, before);
}

TEST(ColorTest, ColorSetStoredFormRoundTripsAndAnUnknownFormIsRefused)
{
    ColorSet set;
    set.Pair1().first = 0x112233;
    set.Pair4().second = 0x445566;
    CMemFile out;
    {
        CArchive ar(&out, CArchive::store);
        WriteColorSet(ar, set);
        ar.Close();
    }
    std::vector<uint8_t> bytes = out.GetData();
    ASSERT_EQ(bytes.size(), ColorSet::kStoredSize);
    {
        CMemFile in(bytes);
        CArchive ar(&in, CArchive::load);
        ColorSet read;
        EXPECT_TRUE(ReadColorSet(ar, read));
        EXPECT_EQ(read, set);
    }
    bytes[2] = 0xEE;  // a pair form this build does not know
    CMemFile in(bytes);
    CArchive ar(&in, CArchive::load);
    ColorSet kept;
    kept.Pair2().first = 0x778899;
    const ColorSet before = kept;
    EXPECT_FALSE(ReadColorSet(ar, kept));
    EXPECT_EQ(kept, before) << "left unchanged";
}

}  // namespace

TEST(ColorTest, AStateShowsTheFirstTwoPairsAndTheyDifferByAnyOfTheirColours)
{
    struct SCase
    {
        const char* name;
        std::array<ColorValue, 4> colours;  // pair 1 first, second; pair 2 first, second
        bool differ;
    };
    const SCase cases[] = {
        {"equal pairs", {0x102030, 0x405060, 0x102030, 0x405060}, false},
        {"the first colour only", {0x102031, 0x405060, 0x102030, 0x405060}, true},
        {"the fourth colour only", {0x102030, 0x405060, 0x102030, 0x405061}, true},
        {"a tag only", {0xFF102030, 0x405060, 0x102030, 0x405060}, true},
        {"first equals second in each pair", {0x111111, 0x111111, 0x222222, 0x222222}, true},
    };
    for (const SCase& c : cases)
    {
        ColorSet set;
        set.Pair1() = ColorPair{c.colours[0], c.colours[1]};
        set.Pair2() = ColorPair{c.colours[2], c.colours[3]};
        set.Pair3() = ColorPair{0xABCDEF, 0x123456};  // never shown
        set.Pair4() = ColorPair{0x654321, 0xFEDCBA};
        EXPECT_EQ(set.StateColours(), c.colours) << c.name;
        EXPECT_EQ(set.PairsDiffer(), c.differ) << c.name;
    }
}

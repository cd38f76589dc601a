/*
 * Pins down how a CPanel_Button is written to and read from an archive, for key formats 7 to 32.
 * The tests build byte streams by hand, load them into a fresh key and compare its getters with
 * the converted values. Formats up to 25 go through SFixedKey and FixedOrder, where the format
 * number decides which fields are present; formats 26, 31 and 32 use the form in which a bit mask
 * announces them. The other tests save a real key, then compare the bytes, load them back or cut
 * them short.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/test_support.h"
#include "model/archive_round_trip_test_support.h"
#include "panels/model/panel_button.h"

namespace {

using test_support::Bytes;

/// A key stream of an old key format in the fixed order: the fields each format holds, with
/// the given function, packed target word, selector and flag/parameter word(s).
struct SFixedKey
{
    // Member order matters: the cases use designated initialisers, which have to name members in
    // declaration order.
    uint8_t format = 25;
    // Not eeKey_Blank, because FixedOrder ends a blank key early from format 16 on and the fields
    // under test would be left out.
    int32_t function = eeKey_Shift;
    bool pageDifferent = false;
    // The low 16 bits are the page as a signed number, the high 16 bits the scopes: 0x00060003 is
    // page 3 with scope bits 1 and 2.
    uint32_t targetWord = 0xFFFF;  // page -1, scope 0
    int32_t selector = -1;
    uint32_t normalText = 0x00FFFFFF;
    uint32_t normalBackground = 0x00808080;
    uint32_t activeText = 0x00FFFFFF;
    uint32_t activeBackground = 0x00808080;
    uint32_t flags = 0;      // format 25: flags; format 24: the mixed word
    uint32_t parameter = 0;  // format 25
    std::string script;
};

// Nothing in the stream names a field, so a condition that is off by one format shifts everything
// behind it and the getters show unrelated values.
std::string FixedOrder(const SFixedKey& k)
{
    return archive_test::Build([&](CxArchive& ar) {
        const uint8_t f = k.format;
        ar << f;
        if (f >= 2)
            ar.WriteObject(nullptr);  // slot
        ar << k.function;
        if (f >= 18)
            ar << k.pageDifferent;
        // From format 18 the page flag is already written at this point, so the reader can tell
        // that a blank key with the flag clear ends here, without even a command count.
        if (k.function == eeKey_Blank && f >= 16 && !k.pageDifferent)
            return;
        if (f >= 12)
            ar << false;  // not a pointer: an object follows
        ar.WriteObject(nullptr);  // attachment
        if (f >= 13)
            ar << std::string();
        ar.WriteObject(nullptr);  // small picture
        if (f >= 19)
            ar.WriteObject(nullptr);
        ar << k.targetWord;
        if (f >= 3)
            ar << k.selector;
        if (f >= 4)
            ar << false;
        // Formats 6 to 17 hold the page flag here, behind the target word; later ones have it
        // right after the function. The two ranges must not overlap, or it would be written twice.
        if (f >= 6 && f < 18)
            ar << k.pageDifferent;
        if (f >= 5)
            ar << k.normalText << k.normalBackground;
        if (f >= 8)
            ar << k.activeText << k.activeBackground;
        // Format 20 widened the two single-byte codes to one 32-bit word, so this field grows from
        // two bytes to four.
        if (f >= 20)
            ar << uint32_t{0xFFFFFFFF};
        else if (f >= 11)
            ar << uint8_t{0xFF} << uint8_t{0xFF};
        if (f >= 15)
            ar << std::string();
        if (f >= 21)
            ar << std::string();
        if (f >= 22)
            ar << uint64_t{0};
        if (f >= 23)
            ar << k.script;
        if (f >= 25)
            ar << k.flags << k.parameter;
        else if (f == 24)
            ar << k.flags;
        if (f >= 17)
            ar.WriteCount(0);  // commands
    });
}

void LoadKey(const std::string& bytes, CPanel_Button& key)
{
    archive_test::Load(bytes, [&](CxArchive& ar) { key.Serialize(ar); });
}

TEST(PanelButtonStorage, BlankKeyOfASlotGoldenBytes)
{
    CPanel_Button key;
    key.SetStyle(3);  // as a slot makes it
    const std::string bytes = archive_test::Build([&](CxArchive& ar) { key.Serialize(ar); });
    // 0x20 is format 32 and 0000 the null object. The mask reads little-endian as 0x00782000, with
    // five bits set for the five words after it: four colours and the lower half of the flags.
    // Fields at their defaults, such as page -1, take no bytes.
    EXPECT_EQ(test_support::Hex(bytes),
              test_support::Hex(Bytes("20 0000 00207800 FFFFFFFF 808080FF FFFFFFFF 808080FF 00000300")));
    CPanel_Button loaded;
    LoadKey(bytes, loaded);
    EXPECT_EQ(loaded.GetFlags(), uint64_t{3} << 16);
    EXPECT_EQ(loaded.GetNormalBackground(), 0xFF808080u);
    EXPECT_EQ(loaded.GetActiveText(), 0xFFFFFFFFu);
    EXPECT_EQ(loaded.GetFunction(), eeKey_Blank);
    EXPECT_EQ(loaded.GetTargetPage(), -1);
}

TEST(PanelButtonStorage, OldKeyFormats)
{
    struct SCase
    {
        const char* name;
        SFixedKey stored;
        int32_t function;
        int32_t targetPage;
        uint32_t scopeMask;
        uint64_t flags;
        uint64_t parameter;
        int32_t selector;
    };
    const uint64_t jump = eeKeyFlag_JumpToMatchingPage;
    // Word 0xFFFFFFFF splits into page -1 and scopes 0xFFFF; format 13 drops these scopes, format
    // 20 keeps them. In 0xFFFFFFFE the page part is -2, which becomes page 0 plus the jump flag.
    // Format 24's 0x12345678 is cut into flags 0x12340000 and parameter 0x5678. A control key's
    // selector 6 turns into two flags and parameter 0x8000, and the selector goes back to -1.
    const SCase cases[] = {
        {"13: -1 is page -1 without scopes", {.format = 13, .targetWord = 0xFFFFFFFF}, eeKey_Shift, -1, 0, 0, 0, -1},
        {"20: -1 keeps its scopes", {.format = 20, .targetWord = 0xFFFFFFFF}, eeKey_Shift, -1, 0xFFFF, 0, 0, -1},
        {"13: -2 jumps to the matching page", {.format = 13, .targetWord = 0xFFFFFFFE}, eeKey_Shift, 0, 0xFFFF, jump, 0,
         -1},
        {"20: -2 the same", {.format = 20, .targetWord = 0xFFFFFFFE}, eeKey_Shift, 0, 0xFFFF, jump, 0, -1},
        {"20: page 3 in scopes 1 and 2", {.format = 20, .targetWord = 0x00060003}, eeKey_Shift, 3, 6, 0, 0, -1},
        {"24: one word for flags and parameter", {.format = 24, .flags = 0x12345678}, eeKey_Shift, -1, 0, 0x12340000,
         0x5678, -1},
        {"25: both words", {.format = 25, .flags = 0x00030000, .parameter = 0x77}, eeKey_Shift, -1, 0, 0x30000, 0x77,
         -1},
        {"16: one-shot layer", {.format = 16, .function = eeKey_OneShotLayer}, eeKey_Layer, -1, 0, eeKeyFlag_OneShot,
         0, -1},
        {"25: tally selector 0 is red", {.format = 25, .function = eeKey_AssignTallyToGpo, .selector = 0},
         eeKey_AssignTallyToGpo, -1, 0, 0, 0, 1},
        {"9: family keys are generic", {.format = 9, .function = eeKey_Family}, eeKey_Generic, -1, 0, 0, 0, -1},
        {"9: escape jumps home", {.format = 9, .function = eeKey_Escape, .targetWord = 0x00000005}, eeKey_Escape, 0, 0,
         0, 0, -1},
        {"8: preview codes move past the table", {.format = 8, .function = eeKey_Preview}, 32900, -1, 0, 0, 0, -1},
        {"8: storage codes too", {.format = 8, .function = eeKey_StorageGroups}, 32908, -1, 0, 0, 0, -1},
        {"25: control options in the selector",
         {.format = 25, .function = eeKey_Control, .selector = 6}, eeKey_Control, -1, 0,
         eeKeyFlag_DisplayOnly | eeKeyFlag_ActOnPageEntry, 0x8000, -1},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CPanel_Button key;
        LoadKey(FixedOrder(c.stored), key);
        EXPECT_EQ(key.GetFunction(), c.function);
        EXPECT_EQ(key.GetTargetPage(), c.targetPage);
        EXPECT_EQ(key.GetScopeMask(), c.scopeMask);
        EXPECT_EQ(key.GetFlags(), c.flags);
        EXPECT_EQ(key.GetParameter(), c.parameter);
        EXPECT_EQ(key.GetSelector(), c.selector);
    }
}

TEST(PanelButtonStorage, OldColoursAndBlankKeys)
{
    // Format 20 blank key without page flag: nothing after the function.
    CPanel_Button blank;
    LoadKey(FixedOrder({.format = 20, .function = eeKey_Blank}), blank);
    EXPECT_EQ(blank.GetFunction(), eeKey_Blank);
    // The stream holds no colours, so this is the key's own default and not a converted value.
    EXPECT_EQ(blank.GetNormalBackground(), 0xFF808080u);
    // Below format 8 the active colours are the normal ones; a TAKE key's active background is
    // red from format 8 on. Below format 30 text colours are opaque and background tags flip.
    CPanel_Button seven;
    // The text gets a full top byte, 0x00112233 to 0xFF112233, while the background's is flipped,
    // 0xFF445566 to 0x00445566. The active colours follow these, even for a TAKE key.
    LoadKey(FixedOrder({.format = 7, .function = eeKey_Take, .normalText = 0x00112233, .normalBackground = 0xFF445566}),
            seven);
    EXPECT_EQ(seven.GetActiveText(), 0xFF112233u);
    EXPECT_EQ(seven.GetActiveBackground(), 0x00445566u);
    CPanel_Button take;
    LoadKey(FixedOrder({.format = 8, .function = eeKey_Take}), take);
    EXPECT_EQ(take.GetActiveBackground(), 0xFF0000FFu);
    EXPECT_EQ(take.GetNormalBackground(), 0xFF808080u);
    // The script word renamed in format 29.
    CPanel_Button scripted;
    LoadKey(FixedOrder({.format = 25, .script = "x = SelectedSource; y = SelectedSource"}), scripted);
    EXPECT_EQ(scripted.GetScriptText(), "x = ConnectedSource; y = ConnectedSource");
}

TEST(PanelButtonStorage, CurrentFormatRoundTripsEveryField)
{
    CPanel_Button key;
    // Has to come before the other setters, since choosing a function can reset colours, selector,
    // target page and flags.
    key.SetFunction(32905);  // a code of a very old file: kept as it is
    key.SetPageDifferent(true);
    key.SetNewGroup(true);
    key.SetPictureFiles("pics/a.png\na.png");
    key.SetTargetPage(4);
    key.SetScopeMask(0x5);
    key.SetSelector(2);
    key.SetColours(0x010203, 0x040506);
    key.SetActiveColours(0x070809, 0x0A0B0C);
    key.SetColourCodes(0x11223344);
    key.SetSpecialCommands("down\nup");
    key.SetPanelText("TEXT");
    key.SetLayers(0x30, 0xF0);
    key.SetScriptText("script");
    // Flags and parameter have bits in both 32-bit halves, so that losing either half on the way
    // is noticed.
    key.SetFlags(0x8000000000001234ull);
    key.SetParameter(0x0000000500000006ull);
    key.SetOpacities(20, 30);
    const std::string bytes = archive_test::Build([&](CxArchive& ar) { key.Serialize(ar); });
    CPanel_Button loaded;
    LoadKey(bytes, loaded);
    EXPECT_EQ(loaded.GetFunction(), 32905);
    EXPECT_TRUE(loaded.IsPageDifferent());
    EXPECT_TRUE(loaded.IsNewGroup());
    EXPECT_EQ(loaded.GetPictureFiles(), "pics/a.png\na.png");
    EXPECT_EQ(loaded.GetTargetPage(), 4);
    EXPECT_EQ(loaded.GetScopeMask(), 0x5u);
    EXPECT_EQ(loaded.GetSelector(), 2);
    EXPECT_EQ(loaded.GetNormalText(), 0xFF010203u);
    EXPECT_EQ(loaded.GetNormalBackground(), 0xFF040506u);
    EXPECT_EQ(loaded.GetActiveText(), 0xFF070809u);
    EXPECT_EQ(loaded.GetActiveBackground(), 0xFF0A0B0Cu);
    EXPECT_EQ(loaded.GetColourCodes(), 0x11223344u);
    EXPECT_EQ(loaded.GetSpecialCommands(), "down\nup");
    EXPECT_EQ(loaded.GetPanelText(), "TEXT");
    EXPECT_EQ(loaded.GetLayerSet(), 0x30u);
    EXPECT_EQ(loaded.GetLayerMask(), 0xF0u);
    EXPECT_EQ(loaded.GetScriptText(), "script");
    EXPECT_EQ(loaded.GetFlags(), 0x8000000000001234ull);
    EXPECT_EQ(loaded.GetParameter(), 0x0000000500000006ull);
    EXPECT_EQ(loaded.GetNormalOpacity(), 20);
    EXPECT_EQ(loaded.GetActiveOpacity(), 30);
    EXPECT_EQ(loaded.GetDisplayName(), "<Unknown>, <Unknown>, <Unknown>; <Empty>");
    // And once more: byte for byte.
    EXPECT_EQ(archive_test::Build([&](CxArchive& ar) { loaded.Serialize(ar); }), bytes);
}

TEST(PanelButtonStorage, FixUpsOfTheCurrentFormsBeforeFormat32)
{
    // Writes the format byte, a null object and the mask. The caller must then write just the
    // fields its mask announces, in the order Serialize reads them.
    const auto current = [](uint8_t format, uint32_t mask, const std::function<void(CxArchive&)>& fields) {
        return archive_test::Build([&](CxArchive& ar) {
            ar << format;
            ar.WriteObject(nullptr);
            ar << mask;
            fields(ar);
        });
    };
    // Format 26: the target word packed, the layer word split, the tally selector 0 is red.
    CPanel_Button packed;
    // 0x00030002 gives page 2 and scopes 3. The layer word holds the set 0x30 in its lower half
    // and the mask 0xF0 in its upper half.
    LoadKey(current(26, (1u << 31) | (1u << 25) | (1u << 24) | (1u << 15),
                    [](CxArchive& ar) {
                        ar << int32_t{eeKey_AssignTallyToGpo} << uint32_t{0x00030002} << int32_t{0};
                        ar << uint64_t{0x000000F000000030ull};
                    }),
            packed);
    EXPECT_EQ(packed.GetTargetPage(), 2);
    EXPECT_EQ(packed.GetScopeMask(), 3u);
    EXPECT_EQ(packed.GetLayerSet(), 0x30u);
    EXPECT_EQ(packed.GetLayerMask(), 0xF0u);
    EXPECT_EQ(packed.GetSelector(), 0);  // the current form keeps 0
    // Format 31: an overlay picture is stretched.
    CPanel_Button overlay;
    // Mask bit 6 announces the upper half of the flags, hence the shift by 32.
    LoadKey(current(31, 1u << 6, [](CxArchive& ar) { ar << uint32_t{eeKeyFlag_OverlayAssignedPicture >> 32}; }),
            overlay);
    EXPECT_TRUE(overlay.TestFlags(eeKeyFlag_StretchOverlay));
    // Format 32 keeps it as stored; a mode 0xC timer mode becomes 3.
    CPanel_Button timer;
    // Field order isn't bit order: the upper flags (bit 6) come before the parameter (bit 12). The
    // top digit of 0xC0000000 turns from 0xC into 3.
    LoadKey(current(32, (1u << 31) | (1u << 12) | (1u << 6),
                    [](CxArchive& ar) {
                        ar << int32_t{eeKey_Timer} << uint32_t{eeKeyFlag_OverlayAssignedPicture >> 32};
                        ar << uint32_t{0xC0000000};
                    }),
            timer);
    EXPECT_FALSE(timer.TestFlags(eeKeyFlag_StretchOverlay));
    EXPECT_EQ(timer.GetParameter(), 0x30000000u);
}

TEST(PanelButtonStorage, CutStreamsAndNewerFormatsAreRefused)
{
    CPanel_Button key;
    key.SetFunction(eeKey_Take);
    key.SetScriptText("a script");
    key.SetPanelText("text");
    const std::string bytes = archive_test::Build([&](CxArchive& ar) { key.Serialize(ar); });
    // Tries each proper prefix, from no bytes to one short of the whole. No shorter stream may
    // pass as a complete key, so a trailing field that is read only if present would break this.
    for (size_t length = 0; length < bytes.size(); ++length)
    {
        CPanel_Button cut;
        EXPECT_EQ(archive_test::Refusal(bytes.substr(0, length), [&](CxArchive& ar) { cut.Serialize(ar); }),
                  CArchiveException::endOfFile)
            << length;
    }
    CPanel_Button newer;
    // 0x21 is format 33, one above the current 32. The null object and empty mask complete the
    // header, so the refusal isn't a mere end of data.
    EXPECT_EQ(archive_test::Refusal(Bytes("21 0000 00000000"), [&](CxArchive& ar) { newer.Serialize(ar); }),
              CArchiveException::badSchema);
}

}  // namespace

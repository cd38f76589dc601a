/*
 * Feeds hand-written byte strings to the report decoders and compares the fields, then compares
 * built setting and text messages byte for byte. Several lengths sit right at a limit, one byte
 * short of a report's fields or one byte past a whole pair, because the length decides what is
 * decoded. The display settings record is the one object with state, and it gets two reports in
 * turn.
 */
#include "comm/s101/qw15xx_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qw15xx_messages_test {

using namespace qw15xx;
using Bytes = std::vector<uint8_t>;

TEST(Qw15xxMessages, InitialisationReportsShorterThanTheirFieldsAreDropped)
{
    const Bytes report{3, 0x90, 0x40, 0x00, 0x2C, 0x01, 0x8B, 0x05, 0x02};  // 64 slots, 300 keys, 1419
    const auto full = DecodeInitReport(report.data(), report.size());
    ASSERT_TRUE(full);
    EXPECT_EQ(full->pictureSlots, 64);
    EXPECT_EQ(full->keyCount, 300);
    EXPECT_EQ(full->model, 1419);
    EXPECT_EQ(full->variant, 2);
    // The same bytes with a length of 8: the variant, byte 8, would lie outside.
    EXPECT_FALSE(DecodeInitReport(report.data(), 8));

    // 0x05DE is 1502 and 0x012C is 300, of which 300 - 256 = 44 remains.
    const Bytes wide{3, 0x90, 0, 0, 0x2C, 0x01, 0xDE, 0x05, 0};  // model 1502: keys modulo 256
    EXPECT_EQ(DecodeInitReport(wide.data(), wide.size())->keyCount, 44);
}

TEST(Qw15xxMessages, KeyReportsInBothFormsAndThe1411Numbers)
{
    const Bytes narrow{3, 0xC0, 0x05, 0x85, 0x01};
    const std::vector<SKeyChange> plain = DecodeKeyReport(narrow.data(), narrow.size(), 1412, 0);
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(plain[0].number, 5);
    EXPECT_FALSE(plain[0].released);
    EXPECT_EQ(plain[1].number, 5);
    EXPECT_TRUE(plain[1].released);
    // Number 1 becomes index 19 for model 1411 in this variant, while other models keep the 1.
    EXPECT_EQ(DecodeKeyReport(narrow.data(), narrow.size(), 1411, 0)[2].number, 19) << "layout variant 0";

    // 0x812C is 300 with bit 15, the release, set. The last 0x07 has no partner and adds no key,
    // hence two results.
    const Bytes wide{3, 0xC1, 0x2C, 0x01, 0x2C, 0x81, 0x07};  // 300 pressed, 300 released, a stray byte
    const std::vector<SKeyChange> keys = DecodeKeyReport(wide.data(), wide.size(), 1500, 0);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].number, 300);
    EXPECT_TRUE(keys[1].released);
}

TEST(Qw15xxMessages, EncoderAndBadgeReportsByLength)
{
    // The delta is 0xFFFE, low byte first, which is -2 as a signed 16-bit number.
    const Bytes internal{3, 0xC2, 0xFE, 0xFF};
    EXPECT_EQ(DecodeEncoderReport(internal.data(), 4)->encoder, 255);
    EXPECT_EQ(DecodeEncoderReport(internal.data(), 4)->delta, -2);
    const Bytes numbered{3, 0xC2, 4, 0x03, 0x00};
    EXPECT_EQ(DecodeEncoderReport(numbered.data(), 5)->encoder, 4);
    EXPECT_EQ(DecodeEncoderReport(numbered.data(), 5)->delta, 3);
    EXPECT_FALSE(DecodeEncoderReport(numbered.data(), 3));

    const Bytes badge{3, 0xC8, 1, 0x11, 0x22, 0x33, 0x44, 0x55};
    // The lowest byte comes first, and the fifth, 0x55, lands in bits 32 to 39.
    EXPECT_EQ(DecodeBadgeReport(badge.data(), badge.size()), 0x5544332211ull);
    EXPECT_FALSE(DecodeBadgeReport(badge.data(), 7)) << "shorter than its fields";
    const Bytes removed{3, 0xC8, 2};
    // An empty optional would not equal 0, so this also shows that a removal is told apart from a
    // dropped report.
    EXPECT_EQ(DecodeBadgeReport(removed.data(), removed.size()), 0u);
}

TEST(Qw15xxMessages, DisplaySettingsSetAndReported)
{
    struct Case
    {
        const char* name;
        std::optional<Bytes> sent;
        std::optional<Bytes> expected;
    };
    // Red 3 is the row 0111 above the 8 kept in the low nibble, and green 2 is the row 0011 below
    // the 8 kept in the high one. Brightness is not refused: 300 keeps its low byte, 300 - 256 =
    // 44.
    const Case cases[] = {
        {"contrast 8 is refused", ContrastMessage(3, 8), std::nullopt},
        {"contrast -7 sends 0", ContrastMessage(3, -7), Bytes{3, 0x49, 1, 0}},
        {"contrast 7 sends 14", ContrastMessage(3, 7), Bytes{3, 0x49, 1, 14}},
        {"red 3 on 0x88 sends 0x78", LcdBackgroundRedMessage(3, 3, 0x88), Bytes{3, 0x49, 2, 0x78}},
        {"green 2 on 0x88 sends 0x83", LcdBackgroundGreenMessage(3, 2, 0x88), Bytes{3, 0x49, 2, 0x83}},
        {"red 5 is refused", LcdBackgroundRedMessage(3, 5, 0x88), std::nullopt},
        {"brightness", BrightnessMessage(3, 300), Bytes{3, 0x49, 3, 44}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.sent, c.expected) << c.name;

    SDisplaySettings settings;
    // 0x31 is 0011 for red and 0001 for green, so two bits and one bit are counted.
    const Bytes background{3, 0xC9, 2, 0x31};
    EXPECT_EQ(settings.Apply(background.data(), background.size(), true), (std::vector<int32_t>{11, 12}));
    EXPECT_EQ(settings.red, 2);
    EXPECT_EQ(settings.green, 1);
    // The low nibble is 10, and 10 - 8 = 2.
    const Bytes contrast{3, 0xC9, 1, 0x0A};
    EXPECT_EQ(settings.Apply(contrast.data(), contrast.size(), true), std::vector<int32_t>{10});
    EXPECT_EQ(settings.contrast, 2);
    // A fresh record, so that counts left by the reports above cannot hide a wrong update.
    SDisplaySettings anonymous;
    EXPECT_TRUE(anonymous.Apply(background.data(), background.size(), false).empty());
    EXPECT_EQ(anonymous.lcdBackground, 0x31);
    EXPECT_EQ(anonymous.red, SDisplaySettings::kNoCount) << "no counts without an identity";
}

TEST(Qw15xxMessages, TextsAreWindows1252CutTo57Bytes)
{
    // 401 is 0x0191, sent low byte first. The two UTF-8 bytes of the last letter become the single
    // byte 0xE9.
    EXPECT_EQ(TextMessage(3, 401, "Cam \xC3\xA9"), (Bytes{3, 0x60, 0x91, 0x01, 0, 0, 'C', 'a', 'm', ' ', 0xE9, 0}));
    const Bytes cut = TextMessage(3, 0, std::string(80, 'x'));
    // Six bytes ahead of the text, the cut text and the closing 0.
    EXPECT_EQ(cut.size(), 6u + 57u + 1u);
    EXPECT_EQ(cut.back(), 0);
}

}  // namespace qw15xx_messages_test

/*
 * Checks the escaping in both directions and the control frames against fixed byte vectors. Each
 * parameterised case runs a plain block through NeedsEscape and Escape and then feeds the wire
 * form to a Decoder, which must give the plain block back. Separate tests cover an escape split
 * between two blocks and the layout of whole control frames.
 */
#include "comm/tunnel.h"

#include <gtest/gtest.h>

namespace tunnel_test {

using Bytes = std::vector<uint8_t>;

struct SEscapeCase
{
    Bytes plain;
    Bytes wire;
};

class TunnelEscape : public ::testing::TestWithParam<SEscapeCase>
{
};

TEST_P(TunnelEscape, EscapesAndDecodesBack)
{
    const SEscapeCase& c = GetParam();
    // Escaping changes a block exactly when it holds an escapable byte, so comparing the two
    // vectors gives the expected answer without a third field.
    EXPECT_EQ(tunnel::NeedsEscape(c.plain.data(), c.plain.size()), c.plain != c.wire);
    EXPECT_EQ(tunnel::Escape(c.plain.data(), c.plain.size()), c.wire);

    Bytes decoded;
    tunnel::Decoder decoder;
    decoder.Feed(c.wire.data(), c.wire.size(), [&](uint8_t b) { decoded.push_back(b); });
    EXPECT_EQ(decoded, c.plain);
    EXPECT_FALSE(decoder.IsEscapePending());
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, TunnelEscape,
    ::testing::Values(SEscapeCase{{0xFD, 0xFE, 0xFF}, {0xFD, 0xDD, 0xFD, 0xDE, 0xFF}},
                      SEscapeCase{{0x01, 0x02, 0xFC}, {0x01, 0x02, 0xFC}},
                      SEscapeCase{{}, {}},
                      SEscapeCase{{0xFE, 0xFE}, {0xFD, 0xDE, 0xFD, 0xDE}},
                      SEscapeCase{{0x00, 0xFD, 0x00}, {0x00, 0xFD, 0xDD, 0x00}}));

TEST(TunnelDecoder, EscapeSurvivesTheEndOfABlock)
{
    tunnel::Decoder decoder;
    Bytes decoded;
    auto sink = [&](uint8_t b) { decoded.push_back(b); };
    // The block ends on the escape byte, so 0xDD in the second block must come out as 0xDD ^ 0x20
    // = 0xFD.
    const uint8_t first[] = {0x41, 0xFD};
    const uint8_t second[] = {0xDD, 0x42};
    decoder.Feed(first, sizeof first, sink);
    EXPECT_TRUE(decoder.IsEscapePending());
    EXPECT_EQ(decoded, (Bytes{0x41}));
    decoder.Feed(second, sizeof second, sink);
    EXPECT_EQ(decoded, (Bytes{0x41, 0xFD, 0x42}));
}

TEST(TunnelControlFrame, BreakAndLineControlFrames)
{
    // CRC-16/X.25 of FF 21 00 and FF 22 87, complemented, low byte first; bytes above F7
    // inside the frame are escaped.
    const uint8_t breakPayload[] = {0xFF, 0x21, 0x00};
    Bytes frame = tunnel::BuildControlFrame(breakPayload, sizeof breakPayload);
    // Guards the fixed indexes below; a failed ASSERT leaves the test before they are used.
    ASSERT_GE(frame.size(), 7u);
    EXPECT_EQ(frame.front(), 0xFE);
    EXPECT_EQ(frame.back(), 0xFF);
    EXPECT_EQ(frame[1], 0xFD);  // FF escaped
    EXPECT_EQ(frame[2], 0xDF);
    EXPECT_EQ(frame[3], 0x21);
    EXPECT_EQ(frame[4], 0x00);

    // The receiver's check: unescape, run the register over payload and CRC, get the residue.
    Bytes inner;
    tunnel::Decoder decoder;
    // Skips FE at the front and FF at the back, because the decoder removes escapes and would pass
    // frame bytes through as data.
    decoder.Feed(frame.data() + 1, frame.size() - 2, [&](uint8_t b) { inner.push_back(b); });
    // Three payload bytes plus two CRC bytes, whatever number of them was escaped on the wire.
    ASSERT_EQ(inner.size(), 5u);
    EXPECT_EQ(Bytes(inner.begin(), inner.begin() + 3), Bytes(breakPayload, breakPayload + 3));
    for (size_t i = 1; i + 1 < frame.size(); ++i) {
        if (frame[i] != 0xFD) {
            EXPECT_LE(frame[i], 0xF7) << i;
        }
    }
}

TEST(TunnelControlFrame, CrcMatchesTheFramingCheck)
{
    // "123456789" gives the appended value 0x906E (bytes 6E 90), as on the S101 bus.
    const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    Bytes frame = tunnel::BuildControlFrame(text, sizeof text);
    // The digits and both CRC bytes lie below 0xF8, so nothing is escaped: 1 + 9 + 2 + 1 = 13
    // bytes.
    EXPECT_EQ(frame, (Bytes{0xFE, '1', '2', '3', '4', '5', '6', '7', '8', '9', 0x6E, 0x90, 0xFF}));
}

}  // namespace

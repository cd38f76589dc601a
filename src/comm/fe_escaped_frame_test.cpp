/*
 * Checks the frame encoder and decoder against literal bytes and then against each other. The
 * first test fixes check values and encoded frames. The second feeds raw streams to a decoder and
 * compares its events, NeedMore left out, and its last message. The third covers a long round
 * trip, a message too long for Sum and a buffer too small for its frame.
 */
#include "comm/fe_escaped_frame.h"

#include <gtest/gtest.h>

#include <string_view>

namespace fe_escaped_frame_test {

using namespace fe_escaped_frame;
using Bytes = std::vector<uint8_t>;
using E = Decoder::EEvent;

TEST(FeEscapedFrame, ChecksAndFramesByteForByte)
{
    constexpr std::string_view kCheckText = "123456789";
    const Bytes check(kCheckText.begin(), kCheckText.end());
    // 0x29B1 is the well-known check value of this CRC for "123456789". With no bytes the initial
    // 0xFFFF comes back unchanged.
    EXPECT_EQ(Crc16CcittFalse(check), 0x29B1);
    EXPECT_EQ(Crc16CcittFalse({}), 0xFFFF);

    struct SCase
    {
        const char* what;
        ECheck check;
        Bytes message;
        Bytes frame;
    };
    // In the first case L = 7 and the bytes sum to 0x98, so the check is 0x07 - 0x98 = 0x6F mod
    // 256. In the FF case the sum is 0x100, which counts as 0, and L = 2 gives 02; taking the
    // escaped bytes 01 FE 01 instead would give 03.
    const SCase cases[] = {
        {"Matrix4 crosspoint 0x123 <- 0x456 on matrix 1", ECheck::Sum, {0x00, 0x0A, 0x01, 0x00, 0x14, 0x56, 0x23},
         {0x00, 0x0A, 0x01, 0x00, 0x14, 0x56, 0x23, 0x6F, 0xFF}},
        {"Matrix4 keep-alive", ECheck::Sum, {}, {0x00, 0xFF}},
        {"FF counted once in L and sum", ECheck::Sum, {0x01, 0xFF}, {0x01, 0xFE, 0x01, 0x02, 0xFF}},
        {"FE escaped", ECheck::Sum, {0xFE, 0x01}, {0xFE, 0x00, 0x01, 0x03, 0xFF}},
        {"check escaped", ECheck::Sum, {0x03}, {0x03, 0xFE, 0x00, 0xFF}},
        {"Matrix5 keep-alive", ECheck::Crc16, {}, {0xFE, 0x01, 0xFE, 0x01, 0xFF}},
        {"CRC high byte first", ECheck::Crc16, check, [&] {
             Bytes f = check;
             f.insert(f.end(), {0x29, 0xB1, 0xFF});
             return f;
         }()},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(Encode(c.message, c.check), c.frame) << c.what;
}

TEST(FeEscapedFrame, DecoderEvents)
{
    struct SCase
    {
        const char* what;
        ECheck check;
        Bytes stream;
        std::vector<E> events;  // other than NeedMore
        Bytes lastMessage;
    };
    // In the two cases that drop a frame, the following 00 FF is an empty good frame, which shows
    // that no byte of the old one was left. In the bad sum case 01 + 02 + 00 = 3, but L is 2.
    const SCase cases[] = {
        {"sum frame", ECheck::Sum, {0x00, 0x0A, 0x01, 0x00, 0x14, 0x56, 0x23, 0x6F, 0xFF}, {E::Frame},
         {0x00, 0x0A, 0x01, 0x00, 0x14, 0x56, 0x23}},
        {"keep-alive", ECheck::Sum, {0x00, 0xFF}, {E::Frame}, {}},
        {"bad sum", ECheck::Sum, {0x01, 0x02, 0x00, 0xFF}, {E::BadCheck}, {}},
        {"lone end byte", ECheck::Sum, {0xFF}, {E::BadCheck}, {}},
        {"escaped bytes", ECheck::Sum, {0x01, 0xFE, 0x01, 0x02, 0xFF}, {E::Frame}, {0x01, 0xFF}},
        {"ack and nak", ECheck::Crc16, {0xFE, 0xFE, 0xFE, 0xFD}, {E::Ack, E::Nak}, {}},
        {"ack drops a partial frame", ECheck::Sum, {0x05, 0x05, 0xFE, 0xFE, 0x00, 0xFF}, {E::Ack, E::Frame}, {}},
        {"bad escape drops the frame", ECheck::Sum, {0x01, 0xFE, 0x41, 0x00, 0xFF}, {E::Discarded, E::Frame}, {}},
        {"crc keep-alive", ECheck::Crc16, {0xFE, 0x01, 0xFE, 0x01, 0xFF}, {E::Frame}, {}},
        {"crc wrong", ECheck::Crc16, {0x31, 0x29, 0xB1, 0xFF}, {E::BadCheck}, {}},
        {"crc of one byte only", ECheck::Crc16, {0x31, 0xFF}, {E::BadCheck}, {}},
    };
    for (const SCase& c : cases)
    {
        Decoder decoder(c.check);
        std::vector<E> events;
        for (const uint8_t byte : c.stream)
            if (const E event = decoder.Push(byte); event != E::NeedMore)
                events.push_back(event);
        EXPECT_EQ(events, c.events) << c.what;
        EXPECT_EQ(Bytes(decoder.Message().begin(), decoder.Message().end()), c.lastMessage) << c.what;
    }
}

TEST(FeEscapedFrame, EveryByteValueRoundTripsAndOverlongSumFramesFail)
{
    Bytes all;
    // 200 bytes from 0xFF down to 0x38: both values that need an escape are included, and the
    // length stays below the 256 bytes at which Sum frames stop passing.
    for (int i = 0; i < 200; ++i)
        all.push_back(static_cast<uint8_t>(0xFF - i));
    for (const ECheck check : {ECheck::Sum, ECheck::Crc16})
    {
        Decoder decoder(check);
        std::vector<E> events;
        for (const uint8_t byte : Encode(all, check))
            if (const E event = decoder.Push(byte); event != E::NeedMore)
                events.push_back(event);
        EXPECT_EQ(events, std::vector<E>{E::Frame});
        EXPECT_EQ(Bytes(decoder.Message().begin(), decoder.Message().end()), all);
    }
    // 256 message bytes: the sum is taken mod 256 and never equals L.
    const Bytes long_(256, 0x00);
    Decoder decoder(ECheck::Sum);
    E last = E::NeedMore;
    for (const uint8_t byte : Encode(long_, ECheck::Sum))
        last = decoder.Push(byte);
    EXPECT_EQ(last, E::BadCheck);
    // A frame past the capacity keeps its first bytes only and fails its check.
    Decoder small(ECheck::Crc16, 4);
    // Six bytes arrive after unescaping, but only 1, 2, 3, 4 are kept, and their CRC is not 0.
    for (const uint8_t byte : Encode(Bytes{1, 2, 3, 4}, ECheck::Crc16))
        last = small.Push(byte);
    EXPECT_EQ(last, E::BadCheck);
}

}  // namespace fe_escaped_frame_test

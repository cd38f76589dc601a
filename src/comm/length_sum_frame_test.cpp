/*
 * Checks the encoder against known bytes and the decoder against whole streams, in both checksum
 * modes. The decoder cases compare the events in order and the data left at the end.
 */
#include "comm/length_sum_frame.h"

#include <gtest/gtest.h>

namespace length_sum_frame_test {

using namespace length_sum_frame;
using Bytes = std::vector<uint8_t>;

TEST(LengthSumFrame, EncodeByteForByte)
{
    // EsSwitch's one-element status: the length is summed.
    const Bytes status = {0x23, 0x01, 0x47, 0x00, 0x03, 0x00, 0x05, 0x00, 0x01, 0x00, 0x07, 0x02};
    const Bytes frame = Encode(status, ESum::LengthAndData);
    ASSERT_EQ(frame.size(), status.size() + 3);
    EXPECT_EQ(frame[0], 0x02);
    EXPECT_EQ(frame[1], 0x0C);
    uint8_t total = 0;
    // Starts at 1 because STX is not part of the sum.
    for (size_t i = 1; i < frame.size(); ++i)
        total = static_cast<uint8_t>(total + frame[i]);
    EXPECT_EQ(total, 0);
    // Norv: only the data; "02 01 01 FF" is the console announcement.
    EXPECT_EQ(Encode(Bytes{0x01}, ESum::DataOnly), (Bytes{0x02, 0x01, 0x01, 0xFF}));
    // The same data as above, but LEN adds 1 to the sum, so the checksum falls from FF to FE.
    EXPECT_EQ(Encode(Bytes{0x01}, ESum::LengthAndData), (Bytes{0x02, 0x01, 0x01, 0xFE}));
}

TEST(LengthSumFrame, DecoderEvents)
{
    struct SCase
    {
        const char* what;
        ESum sum;
        std::size_t limit;
        Bytes stream;
        std::vector<Decoder::Event> events;  // the events other than NeedMore
        Bytes lastData;
    };
    using E = Decoder::Event;
    // In the third case 01 + 01 + FF leaves 1, hence BadChecksum. In the fourth, STX, LEN and four
    // data bytes fill the limit of 6, so the fifth is Overlong. Both end with an empty frame,
    // which shows that the decoder recovers and that its STX clears the old data.
    const SCase cases[] = {
        {"noise, then a frame", ESum::DataOnly, kMaxFrame, {0x55, 0x02, 0x01, 0x01, 0xFF}, {E::Frame}, {0x01}},
        {"length summed", ESum::LengthAndData, kMaxFrame, {0x02, 0x01, 0x01, 0xFE}, {E::Frame}, {0x01}},
        {"a bad checksum", ESum::LengthAndData, kMaxFrame, {0x02, 0x01, 0x01, 0xFF, 0x02, 0x00, 0x00}, {E::BadChecksum, E::Frame}, {}},
        {"past the limit", ESum::LengthAndData, 6, {0x02, 0x05, 1, 2, 3, 4, 5, 0x02, 0x00, 0x00}, {E::Overlong, E::Frame}, {}},
    };
    for (const SCase& c : cases)
    {
        Decoder decoder(c.sum, c.limit);
        std::vector<E> events;
        for (const uint8_t byte : c.stream)
            if (const E event = decoder.Push(byte); event != E::NeedMore)
                events.push_back(event);
        EXPECT_EQ(events, c.events) << c.what;
        EXPECT_EQ(Bytes(decoder.Data().begin(), decoder.Data().end()), c.lastData) << c.what;
    }
}

}  // namespace length_sum_frame_test

// PERC2 framing: encoding, reading split messages, and a length the buffer cannot hold.
#include "comm/perc2_message.h"

#include <gtest/gtest.h>

namespace perc2_message_test {

using Bytes = std::vector<uint8_t>;

TEST(Perc2Message, EncodesCommandLengthAndPayloadBigEndian)
{
    const uint8_t payload[] = {0x00, 0x0C};
    // 228 is 0xE4, and the length field of 2 counts the payload without the 8 header bytes.
    EXPECT_EQ(perc2::Encode(228, payload), (Bytes{0, 0, 0, 0xE4, 0, 0, 0, 2, 0x00, 0x0C}));
    EXPECT_EQ(perc2::Encode(236, {}), (Bytes{0, 0, 0, 0xEC, 0, 0, 0, 0}));
}

TEST(Perc2Message, ReaderCompletesMessagesByteByByte)
{
    const uint8_t payload[] = {1, 2, 3};
    Bytes stream = perc2::Encode(229, payload);
    const Bytes empty = perc2::Encode(236, {});
    // The two messages follow each other without a gap, so the second one is read correctly only
    // if the reader starts afresh by itself after the first.
    stream.insert(stream.end(), empty.begin(), empty.end());
    perc2::Reader reader;
    std::vector<std::pair<uint32_t, Bytes>> messages;
    // The payload is copied at once because the next pushed byte overwrites the reader's buffer.
    for (const uint8_t b : stream)
        if (reader.Push(b) == perc2::Reader::EEvent::Message)
            messages.emplace_back(reader.Command(), Bytes(reader.Payload().begin(), reader.Payload().end()));
    EXPECT_EQ(messages, (std::vector<std::pair<uint32_t, Bytes>>{{229, {1, 2, 3}}, {236, {}}}))
        << "a payload length of 0 completes at 8 bytes";
}

TEST(Perc2Message, LengthPastTheBufferPutsTheReaderOutOfStepUntilReset)
{
    perc2::Reader reader;
    const Bytes header{0, 0, 0, 1, 0, 0, 0x0F, 0xF9};  // 4089 + 8 > 4096
    std::vector<perc2::Reader::EEvent> events;
    // The overflow is reported on the eighth byte, as soon as the length field is complete and
    // before any payload arrives.
    for (const uint8_t b : header)
        events.push_back(reader.Push(b));
    EXPECT_EQ(events.back(), perc2::Reader::EEvent::Overflow);
    EXPECT_TRUE(reader.IsOutOfStep());
    const Bytes next = perc2::Encode(236, {});
    // Even a well-formed message is swallowed without an event while the reader is out of step.
    for (const uint8_t b : next)
        EXPECT_EQ(reader.Push(b), perc2::Reader::EEvent::None);
    reader.Reset();
    perc2::Reader::EEvent last{};
    for (const uint8_t b : next)
        last = reader.Push(b);
    EXPECT_EQ(last, perc2::Reader::EEvent::Message);
    // The largest message the buffer holds is still read.
    perc2::Reader full;
    // 4088 payload bytes and the 8 header bytes fill the 4096-byte buffer exactly.
    const Bytes big = perc2::Encode(2, Bytes(perc2::kBufferSize - perc2::kHeaderLength, 7));
    for (const uint8_t b : big)
        last = full.Push(b);
    EXPECT_EQ(last, perc2::Reader::EEvent::Message);
}

TEST(Perc2Message, FieldsPastTheEndReadAsZero)
{
    const Bytes bytes{0x12, 0x34, 0x56};
    EXPECT_EQ(perc2::ReadU16(bytes, 0), 0x1234);
    // One byte is left at offset 2, and the result is 0 rather than a value made from half a
    // field.
    EXPECT_EQ(perc2::ReadU16(bytes, 2), 0);
    EXPECT_EQ(perc2::ReadU32(bytes, 0), 0u);
}

}  // namespace perc2_message_test

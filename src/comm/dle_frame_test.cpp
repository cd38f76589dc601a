#include "comm/dle_frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace dle_frame_test {

using Bytes = std::vector<uint8_t>;
using Event = dle_frame::Decoder::Event;

struct SEncodeCase
{
    const char* name;
    Bytes data;
    bool countInChecksum;
    Bytes wire;
};

class DleFrameEncode : public ::testing::TestWithParam<SEncodeCase>
{
};

TEST_P(DleFrameEncode, FramesEscapesAndDecodesBack)
{
    const SEncodeCase& c = GetParam();
    EXPECT_EQ(dle_frame::Encode(c.data, c.countInChecksum), c.wire);

    dle_frame::Decoder decoder;
    std::vector<Event> events;
    for (const uint8_t b : c.wire)
    {
        const Event e = decoder.Push(b);
        if (e == Event::None)
            continue;
        events.push_back(e);
        if (e == Event::Frame)
        {
            EXPECT_EQ(Bytes(decoder.Data().begin(), decoder.Data().end()), c.data);
        }
    }
    // A frame whose count is left out of its checksum does not add up on receipt.
    EXPECT_EQ(events, std::vector<Event>{c.countInChecksum ? Event::Frame : Event::ChecksumError});
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, DleFrameEncode,
    ::testing::Values(
        // Connect, matrix 0 level 0, multiplier 0x10: destination 133, source 6.
        SEncodeCase{"Connect", {0x02, 0x00, 0x10, 0x05, 0x06}, true,
                    {0x10, 0x02, 0x02, 0x00, 0x10, 0x10, 0x05, 0x06, 0x05, 0xDE, 0x10, 0x03}},
        SEncodeCase{"StatusRequest", {0x08}, true, {0x10, 0x02, 0x08, 0x01, 0xF7, 0x10, 0x03}},
        SEncodeCase{"StatusProbe", {0x08}, false, {0x10, 0x02, 0x08, 0x01, 0xF8, 0x10, 0x03}},
        // Sixteen data bytes: the count 0x10 is doubled.
        SEncodeCase{"CountIsDle",
                    Bytes(16, 0x01),
                    true,
                    [] {
                        Bytes w{0x10, 0x02};
                        w.insert(w.end(), 16, 0x01);
                        w.insert(w.end(), {0x10, 0x10, 0xE0, 0x10, 0x03});
                        return w;
                    }()},
        // Sum 0xF0 (0xEF + count 1): the checksum 0x10 is doubled.
        SEncodeCase{"ChecksumIsDle", {0xEF}, true, {0x10, 0x02, 0xEF, 0x01, 0x10, 0x10, 0x10, 0x03}}),
    [](const auto& info) { return info.param.name; });

struct SDecodeCase
{
    const char* name;
    Bytes wire;
    std::vector<Event> events;
};

class DleFrameDecode : public ::testing::TestWithParam<SDecodeCase>
{
};

TEST_P(DleFrameDecode, ReportsWhatEachByteCompleted)
{
    dle_frame::Decoder decoder;
    std::vector<Event> events;
    for (const uint8_t b : GetParam().wire)
        if (const Event e = decoder.Push(b); e != Event::None)
            events.push_back(e);
    EXPECT_EQ(events, GetParam().events);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DleFrameDecode,
    ::testing::Values(
        SDecodeCase{"EmptyFrame", {0x10, 0x02, 0x10, 0x03}, {Event::ShortFrame}},
        SDecodeCase{"EtxAlone", {0x10, 0x03}, {Event::EtxBeforeStx}},
        SDecodeCase{"WrongCount", {0x10, 0x02, 0x08, 0x02, 0xF6, 0x10, 0x03}, {Event::CountMismatch}},
        SDecodeCase{"BadChecksum", {0x10, 0x02, 0x08, 0x01, 0xF6, 0x10, 0x03}, {Event::ChecksumError}},
        SDecodeCase{"AckAndNak", {0x10, 0x06, 0x10, 0x15}, {Event::Ack, Event::Nak}},
        SDecodeCase{"AckInsideAFrame",
                    {0x10, 0x02, 0x08, 0x10, 0x06, 0x01, 0xF7, 0x10, 0x03},
                    {Event::Ack, Event::Frame}},
        SDecodeCase{"StxRestartsAnOpenFrame",
                    {0x10, 0x02, 0x55, 0x10, 0x02, 0x08, 0x01, 0xF7, 0x10, 0x03},
                    {Event::Restarted, Event::Frame}},
        // DLE and 0x05: NAK for the peer, the 0x05 kept, so the count no longer matches.
        SDecodeCase{"BadEscape",
                    {0x10, 0x02, 0x08, 0x10, 0x05, 0x01, 0xF7, 0x10, 0x03},
                    {Event::BadEscape, Event::CountMismatch}},
        SDecodeCase{"GarbageBeforeAFrame",
                    {0x55, 0x03, 0xFF, 0x10, 0x02, 0x08, 0x01, 0xF7, 0x10, 0x03},
                    {Event::Frame}},
        SDecodeCase{"UnescapedCountOfSixteen",
                    [] {
                        // A sender that does not double a count of 0x10: DLE, then the checksum
                        // byte 0xE0 is a bad escape and the frame no longer adds up.
                        Bytes w{0x10, 0x02};
                        w.insert(w.end(), 16, 0x01);
                        w.insert(w.end(), {0x10, 0xE0, 0x10, 0x03});
                        return w;
                    }(),
                    {Event::BadEscape, Event::CountMismatch}}),
    [](const auto& info) { return info.param.name; });

TEST(DleFrameDecoder, AFrameSplitAcrossPushesAndAnOverlongOneDropped)
{
    dle_frame::Decoder decoder;
    const Bytes wire = dle_frame::Encode(Bytes{0x01, 0x00, 0x00, 0x05});
    for (size_t i = 0; i + 1 < wire.size(); ++i)
        EXPECT_EQ(decoder.Push(wire[i]), Event::None) << i;
    EXPECT_EQ(decoder.Push(wire.back()), Event::Frame);
    EXPECT_EQ(decoder.Data().size(), 4u);

    // 5000 data bytes: everything past the buffer is dropped, the frame with it.
    Bytes big(5000, 0x01);
    big[0] = 0x02;
    Bytes overlong{0x10, 0x02};
    overlong.insert(overlong.end(), big.begin(), big.end());
    overlong.insert(overlong.end(), {0x88, 0x00, 0x10, 0x03});
    Event last = Event::None;
    for (const uint8_t b : overlong)
        last = decoder.Push(b);
    EXPECT_EQ(last, Event::CountMismatch);
    EXPECT_FALSE(decoder.InFrame());
}

}  // namespace dle_frame_test

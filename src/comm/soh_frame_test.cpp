/*
 * Checks the SOH frame encoder against literal bytes and the decoder by pushing wire bytes one at
 * a time and comparing the events they cause. A frame here is 0x01, 'N', a flag character, the
 * text, two checksum digits and 0x04. Feed serves the tests that need only the events, while the
 * table-driven test also collects the text that came with them.
 */
#include "comm/soh_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace soh_frame_test {

using Event = soh_frame::Decoder::Event;

std::vector<Event> Feed(soh_frame::Decoder& decoder, std::string_view wire)
{
    std::vector<Event> events;
    for (const char c : wire)
        if (const Event e = decoder.Push(static_cast<uint8_t>(c)); e != Event::None)
            events.push_back(e);
    return events;
}

TEST(SohFrame, PollIsFramedAsTheProtocolShowsIt)
{
    // The checksum is the negated byte sum from 'N' to the end of the text: 4E+30+51+4A+09 =
    // 0x122, low byte 0x22, and 0x100 - 0x22 = 0xDE, sent as "DE".
    EXPECT_EQ(soh_frame::Encode("QJ\t"), std::string("\x01\x4E\x30\x51\x4A\x09\x44\x45\x04", 9));
    const std::string more = soh_frame::Encode("QJ\t", true);
    EXPECT_EQ(more[2], '1');
    soh_frame::Decoder decoder;
    EXPECT_EQ(Feed(decoder, more), std::vector<Event>{Event::Frame});
    EXPECT_TRUE(decoder.MoreFollows());
    EXPECT_EQ(decoder.Text(), "QJ\t");
}

TEST(SohFrame, TextsOverTheFrameBufferAreRefused)
{
    EXPECT_EQ(soh_frame::Encode(std::string(soh_frame::kMaxText, 'x')).size(), soh_frame::kMaxFrame);
    EXPECT_TRUE(soh_frame::Encode(std::string(soh_frame::kMaxText + 1, 'x')).empty());
}

struct SDecodeCase
{
    const char* name;
    std::string wire;
    std::vector<Event> events;
    std::string text;  // of the last frame
};

class SohFrameDecode : public ::testing::TestWithParam<SDecodeCase>
{
};

TEST_P(SohFrameDecode, ReportsWhatEachByteCompleted)
{
    soh_frame::Decoder decoder;
    std::vector<Event> events;
    // Stays empty unless a frame or a NAK completes, which is why the checksum and short cases
    // expect "".
    std::string text;
    for (const char c : GetParam().wire)
        if (const Event e = decoder.Push(static_cast<uint8_t>(c)); e != Event::None)
        {
            events.push_back(e);
            if (e == Event::Frame)
                text = decoder.Text();
            if (e == Event::Nak)
                text = decoder.NakCode();
        }
    EXPECT_EQ(events, GetParam().events);
    EXPECT_EQ(text, GetParam().text);
}

// The NAK literal is split because a hex escape takes every hex digit after it, so "0B" would
// otherwise join \x15. An abandoned frame and a 0x04 outside a frame cause no event.
INSTANTIATE_TEST_SUITE_P(
    Cases, SohFrameDecode,
    ::testing::Values(
        SDecodeCase{"LowerCaseChecksum", std::string("\x01N0QJ\tde\x04"), {Event::Frame}, "QJ\t"},
        SDecodeCase{"BadChecksum", std::string("\x01N0QJ\tDF\x04"), {Event::ChecksumError}, ""},
        SDecodeCase{"NotHexChecksum", std::string("\x01N0QJ\tZZ\x04"), {Event::ChecksumError}, ""},
        SDecodeCase{"Short", std::string("\x01N0\x04"), {Event::Short}, ""},
        SDecodeCase{"NakFrame", std::string("\x15" "0B\x04"), {Event::Nak}, "0B"},
        SDecodeCase{"AckBetweenFrames", std::string("\x06\x01N0QJ\tDE\x04\x06"),
                    {Event::Ack, Event::Frame, Event::Ack}, "QJ\t"},
        SDecodeCase{"GarbageOutsideAndAfterAFrame", std::string("xy\x01N0QJ\tDE\x04zz\x04"), {Event::Frame}, "QJ\t"},
        SDecodeCase{"SohRestartsAnOpenFrame", std::string("\x01N0Q\x01N0QJ\tDE\x04"), {Event::Frame}, "QJ\t"}),
    [](const auto& info) { return info.param.name; });

TEST(SohFrameDecoder, AnOverlongFrameKeepsItsFirstBytesAndFailsItsChecksum)
{
    soh_frame::Decoder decoder;
    std::string wire = "\x01N0";
    wire.append(5000, 'A');
    wire += "00\x04";
    EXPECT_EQ(Feed(decoder, wire), std::vector<Event>{Event::ChecksumError});
    EXPECT_EQ(decoder.Body().size(), soh_frame::kBufferSize - 1);
    // The same decoder must accept the next frame, so the overflow may leave no state behind.
    EXPECT_EQ(Feed(decoder, soh_frame::Encode("ER\t00")), std::vector<Event>{Event::Frame});
}

}  // namespace soh_frame_test

/*
 * Checks the S101 encoder and decoder against fixed byte strings, against each other and against
 * noise. Decode feeds a stream in blocks of a chosen size and turns what the decoder reports into
 * short text entries, so that a test compares whole event lists and a failure is readable. Fixed
 * cases cover both directions, random messages make the round trip, garbage is put before a valid
 * frame, and the size limit is tried from both sides. Where one decoder serves many streams, the
 * test also shows that nothing of an earlier stream disturbs a later one.
 */
#include "ember/s101_codec.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/test_support.h"

namespace s101_codec_test {

using test_support::Bytes;
using test_support::Hex;

std::string ToString(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Goes through the vector overload, which itself calls the buffer one, so both encoders are
// exercised.
std::string Frame(const std::string& message)
{
    return ToString(S101EncodeFrame(reinterpret_cast<const uint8_t*>(message.data()), message.size()));
}

/// The bytes as hex, or their count when there are many.
std::string Show(const uint8_t* data, size_t length)
{
    // Keeps a frame of a mebibyte out of the failure output; the size test expects its entry in
    // this form.
    if (length > 64)
        return std::to_string(length) + " bytes";
    return Hex(std::string(reinterpret_cast<const char*>(data), length));
}

/// What a decoder made of a stream: one entry per event other than eeNone and eeData, a frame
/// as "frame <message>", a bad frame as "bad <bytes from FE to FF>".
std::vector<std::string> Decode(CS101_Decoder& decoder, const std::string& stream, size_t step = SIZE_MAX)
{
    std::vector<std::string> events;
    // Reads the message inside the callback, because the next byte fed may overwrite it.
    auto handler = [&](ES101Event event, uint8_t byte) {
        switch (event) {
        case ES101Event::eeFrame: {
            const auto* m = decoder.GetMessage();
            EXPECT_EQ(m[decoder.GetMessageLength()], 0);  // terminated
            events.push_back("frame " + Show(m, decoder.GetMessageLength()));
            break;
        }
        case ES101Event::eeBadFrame:
            events.push_back("bad " + Show(decoder.GetFrameBytes(), decoder.GetFrameLength()));
            break;
        case ES101Event::eeLineByte: events.push_back("line " + Hex(std::string(1, static_cast<char>(byte)))); break;
        case ES101Event::eeOutOfLineBegin: events.push_back("out-of-line BOF"); break;
        case ES101Event::eeOutOfLineEnd: events.push_back("out-of-line EOF"); break;
        case ES101Event::eeAbandoned: events.push_back("abandoned"); break;
        case ES101Event::eeOversized: events.push_back("oversized"); break;
        // FeedBlock holds back eeNone and eeData, so this entry appears only if that filter
        // breaks, and then fails the comparison.
        default: events.push_back("unexpected"); break;
        }
    };
    // With the default step the first block is the whole stream; i then becomes SIZE_MAX, which
    // ends the loop.
    for (size_t i = 0; i < stream.size(); i += step) {
        const size_t n = std::min(step, stream.size() - i);
        decoder.FeedBlock(reinterpret_cast<const uint8_t*>(stream.data() + i), n, handler);
    }
    return events;
}

// A fresh decoder for each call, so a case starts between frames.
std::vector<std::string> Decode(const std::string& stream, size_t step = SIZE_MAX)
{
    CS101_Decoder decoder;
    return Decode(decoder, stream, step);
}

TEST(S101CodecTest, EncodedFrames)
{
    // Message and frame as hex text. In the third case FE becomes FD DE, and the CRC 0xF9DE goes
    // out low byte first as DE, then FD D9.
    const struct
    {
        const char* message;
        const char* frame;
    } cases[] = {
        {"00 01 00", "FE 00 01 00 14 DF FF"},
        {"31 32 33 34 35 36 37 38 39", "FE 31 32 33 34 35 36 37 38 39 6E 90 FF"},  // "123456789"
        {"FE 10", "FE FD DE 10 DE FD D9 FF"},        // a message byte FE, a CRC byte F9
        {"01 3D", "FE 01 3D FD D9 FD DC FF"},        // both CRC bytes escaped
        {"00 87", "FE 00 87 F0 FD DF FF"},           // the last CRC byte escaped
        {"F8 FD FF 00", "FE FD D8 FD DD FD DF 00 A6 E2 FF"},
        {"F7", "FE F7 48 73 FF"},                   // F7 travels as it is
    };
    for (const auto& c : cases) {
        const std::string message = Bytes(c.message);
        EXPECT_EQ(Hex(Frame(message)), Hex(Bytes(c.frame))) << c.message;
        // For the message 00 01 00 the bound is 2 * 3 + 6 = 12 bytes and the frame takes 7.
        EXPECT_LE(Frame(message).size(), S101MaxEncodedSize(message.size()));
        // And back.
        EXPECT_EQ(Decode(Bytes(c.frame)), std::vector<std::string>{"frame " + Hex(message)}) << c.message;
    }
}

TEST(S101CodecTest, DecodedStreams)
{
    // Follows the damaged input in several cases: its frame event shows that the decoder has found
    // its way back.
    const std::string good = "FE 00 01 00 14 DF FF ";
    const struct
    {
        const char* name;
        std::string stream;
        std::vector<std::string> events;
    } cases[] = {
        {"one byte between FE and FF", "FE 05 FF", {"bad FE 05 FF"}},
        {"FE FF", "FE FF", {"bad FE FF"}},
        {"a wrong CRC", "FE 00 01 00 14 DE FF", {"bad FE 00 01 00 14 DE FF"}},
        {"a second FE inside a frame", "FE 00 01 " + good, {"out-of-line BOF", "frame 00 01 00"}},
        {"FF between frames", "FF " + good, {"out-of-line EOF", "frame 00 01 00"}},
        {"bytes between frames", "00 EF F9 FA FB FC FD " + good,
         {"line 00", "line EF", "line F9", "line FA", "line FB", "line FC", "line FD", "frame 00 01 00"}},
        {"F8 to FC abandon a frame", "FE 00 F8 FE 00 FC FE 00 FA " + good,
         {"abandoned", "abandoned", "abandoned", "frame 00 01 00"}},
        {"escaped bytes", "FE FD DE 10 DE FD D9 FF", {"frame FE 10"}},
        {"an escape before the FF", "FE 00 87 F0 FD FF", {"bad FE 00 87 F0 FF"}},
        {"an escape before an FE", "FE 00 FD " + good, {"out-of-line BOF", "frame 00 01 00"}},
        {"frames back to back", good + good, {"frame 00 01 00", "frame 00 01 00"}},
    };
    for (const auto& c : cases) {
        const std::string stream = Bytes(c.stream);
        // The whole stream in one block first, as the reference for the split runs.
        EXPECT_EQ(Decode(stream), c.events) << c.name;
        // The same split into blocks of any size, down to one byte.
        for (size_t step : {1, 2, 3})
            EXPECT_EQ(Decode(stream, step), c.events) << c.name << " in blocks of " << step;
    }
}

TEST(S101CodecTest, RandomMessagesRoundTrip)
{
    // The fixed seed gives the same messages on every run.
    std::mt19937 random(101);
    std::string stream;
    std::vector<std::string> sent;
    for (int i = 0; i < 500; ++i) {
        // At least one byte: an empty message would leave only FE and two CRC bytes stored, which
        // the decoder reports as a bad frame.
        std::string message(1 + random() % 300, '\0');
        // A quarter of the bytes are drawn from 0xF8 to 0xFF alone, so escapes are frequent and
        // also come in runs.
        for (char& c : message)
            c = static_cast<char>(random() % 4 == 0 ? 0xF8 + random() % 8 : random() % 256);
        stream += Frame(message);
        sent.push_back(message);
    }
    CS101_Decoder decoder;
    std::vector<std::string> received;
    // Blocks of 17 bytes do not line up with the frames: a block may end one frame and begin the
    // next, or cut an escape pair in two.
    for (size_t i = 0; i < stream.size(); i += 17) {
        decoder.FeedBlock(reinterpret_cast<const uint8_t*>(stream.data() + i), std::min<size_t>(17, stream.size() - i),
                          [&](ES101Event event, uint8_t) {
                              // Inside the lambda a failed ASSERT leaves only this call; the
                              // message missed that way shows up in the comparison below.
                              ASSERT_EQ(event, ES101Event::eeFrame);
                              received.emplace_back(reinterpret_cast<const char*>(decoder.GetMessage()),
                                                    decoder.GetMessageLength());
                          });
    }
    // Compared as a bool, so a failure does not print all the messages; the counts are reported
    // separately.
    EXPECT_TRUE(received == sent);
    EXPECT_EQ(received.size(), sent.size());
}

TEST(S101CodecTest, GarbageNeverHidesTheNextFrame)
{
    const std::string good = Frame(Bytes("05 10 01 02"));
    std::mt19937 random(25);
    CS101_Decoder decoder;  // one decoder for the whole run
    for (int round = 0; round < 2000; ++round) {
        // 0 to 63 bytes of any value. They may open a frame or end in an FD; in both cases the FE
        // of the good frame restarts the decoder.
        std::string garbage(random() % 64, '\0');
        for (char& c : garbage)
            c = static_cast<char>(random());
        const auto events = Decode(decoder, garbage + good, 1 + random() % 5);
        ASSERT_FALSE(events.empty());
        // Only the last event is fixed; what the garbage itself gives before it is left open.
        ASSERT_EQ(events.back(), "frame 05 10 01 02") << Hex(garbage);
    }
}

TEST(S101CodecTest, FramesAreCappedAtOneMebibyte)
{
    // FE, the message and its two CRC bytes fill the cap exactly: accepted.
    const std::string largest(kS101MaxFrameBytes - 3, '\x11');
    // Used for both streams, so the second one meets a buffer already grown by the first.
    CS101_Decoder decoder;
    auto events = Decode(decoder, Frame(largest));
    EXPECT_EQ(events, std::vector<std::string>{"frame " + std::to_string(largest.size()) + " bytes"});
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoder.GetMessage()), decoder.GetMessageLength()), largest);
    // One byte more: dropped at the byte past the cap; the rest of it is read as line bytes
    // until the next FE, and the next frame is read.
    events = Decode(decoder, Frame(largest + '\x11') + Frame(Bytes("00 01 00")));
    // FE, 1048574 message bytes and the first CRC byte fill the cap, so the second CRC byte is the
    // one refused. The count is asserted first because front() and back() need an entry.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), "oversized");
    EXPECT_EQ(events.back(), "frame 00 01 00");
}

}  // namespace

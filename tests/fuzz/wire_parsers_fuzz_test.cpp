// Wire parsers under mutated input: each must take any bytes without a crash or a sanitizer
// report, and must find its way back: the good message sent after the damage is still read.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/dle_frame.h"
#include "comm/soh_frame.h"
#include "drivers/routers/quartz_protocol.h"
#include "ember/ember_test_support.h"
#include "ember/s101_codec.h"
#include "fuzz_support.h"

namespace wire_parsers_fuzz_test {

std::string Bytes(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The assembler is declared outside the lambda, so whatever state one input leaves in it meets the
// next input. The other tests here keep their decoders across inputs in the same way.
TEST(WireParsersFuzz, QuartzLinesFromRoutersAndAutomation)
{
    const std::string good = ".UV3,5\r";
    std::vector<std::string> seeds = {".SV3,7\r.IV3\r.LV1,16\r.#01\r", ".UV12,4\r.A\r.E\r.P\r", ".SVA12,3\r.LVA1,-\r"};
    quartz::LineAssembler assembler;
    fuzz::Run("quartz", seeds, fuzz::Iterations(20'000), 0x51A27, [&](const std::string& input) {
        std::vector<std::string> lines;
        // The extra "\r" ends a line the damage left open. Input ".SV3" is fed as
        // ".SV3\r.UV3,5\r", so the good line arrives on its own instead of glued to the remains.
        assembler.Feed(input + "\r" + good, [&](std::string_view line) {
            lines.emplace_back(line);
            (void)quartz::ParseRouterLine(line);
            (void)quartz::ParseControllerLine(line);
        });
        // Must be fatal: it leaves the lambda before lines.back() is called on an empty vector.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), ".UV3,5");
        const quartz::RouterMessage message = quartz::ParseRouterLine(lines.back());
        EXPECT_NE(message.kind, quartz::RouterMessage::Kind::Refused);
    });
}

TEST(WireParsersFuzz, DleFramesOfTheProbelFamily)
{
    const std::vector<uint8_t> data = {0x03, 0x00, 0x00, 0x02, 0x06};
    const std::string good = Bytes(dle_frame::Encode(data));
    // The second seed's payload is all DLE bytes (0x10), the value that needs escaping inside a
    // frame.
    std::vector<std::string> seeds = {Bytes(dle_frame::Encode(std::vector<uint8_t>{0x01, 0x00, 0x00, 0x02})) + "\x10\x06",
                                      Bytes(dle_frame::Encode(std::vector<uint8_t>(200, 0x10))), "\x10\x15\x10\x03\x10"};
    dle_frame::Decoder decoder;
    fuzz::Run("dle", seeds, fuzz::Iterations(20'000), 0xD1E, [&](const std::string& input) {
        // A lone DLE at the end of the damage escapes the next frame's DLE, as on any DLE
        // link: the frame after that one is read.
        std::vector<uint8_t> last;
        // Each completed frame overwrites last, so only the final one is compared. If no frame
        // completes, last stays empty and the comparison fails.
        for (const char c : input + good + good)
            if (decoder.Push(static_cast<uint8_t>(c)) == dle_frame::Decoder::Event::Frame)
                last.assign(decoder.Data().begin(), decoder.Data().end());
        EXPECT_EQ(last, data);
    });
}

TEST(WireParsersFuzz, SohTextFrames)
{
    const std::string good = soh_frame::Encode("BK,D,12");
    // The last seed is split into two literals because a hex escape takes every hex digit that
    // follows: in one literal, "\x15E01" would be read as a single escape.
    std::vector<std::string> seeds = {soh_frame::Encode("BK,I,3") + "\x06", soh_frame::Encode(std::string(500, 'X'), true),
                                      "\x15" "E01\x04"};
    soh_frame::Decoder decoder;
    fuzz::Run("soh", seeds, fuzz::Iterations(20'000), 0x50A, [&](const std::string& input) {
        std::string last;
        bool found = false;
        // One good frame is enough here, unlike the DLE test: the decoder has to pick it up
        // straight after any damage.
        for (const char c : input + good)
            if (decoder.Push(static_cast<uint8_t>(c)) == soh_frame::Decoder::Event::Frame) {
                last = std::string(decoder.Text());
                found = true;
            }
        // Tells a frame that never came from one that came with the wrong text.
        EXPECT_TRUE(found);
        EXPECT_EQ(last, "BK,D,12");
    });
}

TEST(WireParsersFuzz, S101FramesAndTheEmberTreeInside)
{
    const std::string tree = ember_test::Encode(*ember_test::MakeRichFrame());
    const std::string good = Bytes(S101EncodeFrame(reinterpret_cast<const uint8_t*>(tree.data()), tree.size()));
    // The length 4 is explicit because the message starts with a zero byte and cannot be measured
    // as a C string.
    std::vector<std::string> seeds = {good, Bytes(S101EncodeFrame(reinterpret_cast<const uint8_t*>("\x00\x0E\x00\x01"), 4))};
    CS101_Decoder decoder;
    ember_test::RecordingReader reader;
    fuzz::Run("s101", seeds, fuzz::Iterations(10'000), 0x5101, [&](const std::string& input) {
        std::string last;
        const std::string all = input + good;
        decoder.FeedBlock(reinterpret_cast<const uint8_t*>(all.data()), all.size(), [&](ES101Event event, uint8_t) {
            if (event != ES101Event::eeFrame)
                return;
            // Copied by length, since the encoded tree is binary and may hold zero bytes.
            last.assign(reinterpret_cast<const char*>(decoder.GetMessage()), decoder.GetMessageLength());
            reader.Feed(last);  // damaged trees reach the BER and Glow reader too
        });
        // Only the S101 payload is compared; what the reader made of the trees is not checked.
        EXPECT_EQ(last, tree);
        // Drops the collected results so that they do not pile up over thousands of inputs, while
        // the reader itself lives on.
        reader.roots.clear();
        reader.errors.clear();
    });
}

}  // namespace wire_parsers_fuzz_test

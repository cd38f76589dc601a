// The QW15xx messages framed by our S101 framing, checked with node-emberplus 3.0.8's S101 codec
// (tests/interop/label_exchange_s101.js, "check": the codec's validateFrame on the unescaped
// bytes). Lamp messages of every model form, texts with bytes from F8 up and the display
// settings are framed as the bus sends them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/s101/qw15xx_lamps.h"
#include "comm/s101/qw15xx_messages.h"
#include "comm/s101/s101_test_support.h"
#include "core/test_support.h"

namespace qw15xx_interop_test {

using s101_test::Bytes;

std::vector<Bytes> Messages()
{
    std::vector<Bytes> messages;
    std::vector<qw15xx::SLampKey> keys;
    for (uint16_t i = 0; i < 48; ++i)  // every lamp state, blinking and explicit colours from F8 up
        keys.push_back({static_cast<uint16_t>(0x8000 | (0xF8 + i)),
                        static_cast<uint16_t>(i < 30 ? i | (i % 2 ? qw15xx::kBlink : 0) : qw15xx::kExplicitColour | (0xD0 + i))});
    const auto lampIndex = [](int32_t i) { return i * 2; };
    for (const qw15xx::SLampDevice& device :
         std::vector<qw15xx::SLampDevice>{{1411, 0, 48, 0}, {1411, 1, 48, 0}, {1411, 2, 48, 0}, {1412, 0, 48, 309},
                                          {1413, 0, 48, 0}, {1429, 0, 48, 0}, {1435, 0, 48, 0}, {1436, 0, 48, 0},
                                          {1437, 0, 48, 0}, {1438, 0, 48, 0}, {1500, 0, 48, 0}})
        messages.push_back(qw15xx::BuildLampMessage(0xF9, device, keys, lampIndex));
    messages.push_back(qw15xx::TextMessage(0xFA, 0xFFFE, "\xC3\xBF\xC3\xBE Cam \xC3\xB8"));
    messages.push_back(*qw15xx::ContrastMessage(0xFB, 7));
    messages.push_back(*qw15xx::LcdBackgroundRedMessage(0xFC, 4, 0xFF));
    messages.push_back(qw15xx::BuildEncoderLedColours(0xFD, {0xFF, 0x3F, 0x80}));
    return messages;
}

TEST(Qw15xxInterop, EveryQw15xxMessageFramedPassesNodeEmberplusCodec)
{
    auto transport = std::make_shared<s101_test::CaptureTransport>();
    s101_test::RecordingPort port;
    port.AttachConnection(transport);
    transport->Open("");
    std::vector<std::string> lines;
    bool escaped = false;
    for (const Bytes& message : Messages())
    {
        port.WriteFrame(message.data(), message.size());
        const Bytes frame = s101_test::Join(transport->Take());
        ASSERT_GE(frame.size(), 4u);
        for (size_t i = 1; i + 1 < frame.size(); ++i)
            escaped |= frame[i] == 0xFD;
        lines.push_back("check " + test_support::HexDigits(frame));
        // And our own reader gives the message back.
        port.frames.clear();
        port.Feed(frame);
        ASSERT_EQ(port.frames.size(), 1u);
        EXPECT_EQ(port.frames[0], message);
    }
    EXPECT_TRUE(escaped) << "no frame needed an escape";

    const std::vector<std::string> answers = test_support::AskNodeScript("label_exchange_s101.js", lines);
    ASSERT_EQ(answers.size(), lines.size());
    for (size_t n = 0; n < answers.size(); ++n)
        EXPECT_EQ(answers[n], "ok") << lines[n];
}

}  // namespace qw15xx_interop_test

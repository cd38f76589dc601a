/*
 * These tests check the label exchange driver from both ends: what it writes to its transport and
 * what received frames do to signals, GPIs and traces. Outbound tests tick the driver or call
 * SendMessage, take the bytes from the fixture's transport and decode them with Messages. Inbound
 * tests wrap a payload with Framed, feed it in byte by byte and run the queues before they read a
 * label or an input level. Both helpers use the same S101 codec as the driver, so the first test
 * also takes one frame apart by hand, including its CRC.
 */
#include "drivers/displays/label_exchange.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/checksum.h"
#include "core/test_support.h"
#include "drivers/displays/umd_test_support.h"

namespace label_exchange_test {

using umd_test::B;
using umd_test::Bytes;
using umd_test::Cat;

/// The messages of S101 frames, decoded by the shared codec.
std::vector<Bytes> Messages(const Bytes& stream)
{
    // One decoder reads the whole stream, so several frames in one write come out as separate
    // messages. Each message is copied before the next byte is fed.
    CS101_Decoder decoder;
    std::vector<Bytes> messages;
    for (uint8_t byte : stream)
        if (decoder.Feed(byte) == ES101Event::eeFrame)
            messages.emplace_back(decoder.GetMessage(), decoder.GetMessage() + decoder.GetMessageLength());
    return messages;
}

Bytes Framed(const Bytes& message) { return S101EncodeFrame(message.data(), message.size()); }

class LabelExchangeTest : public umd_test::CDisplayFixture
{
protected:
    CSerial_UMD_LabelExchange& Make(const umd_test::Settings& settings = {})
    {
        return CDisplayFixture::Make<CSerial_UMD_LabelExchange>(settings);
    }
};

TEST_F(LabelExchangeTest, LabelMessagesAreFramedWithEscapesAndCrc)
{
    EXPECT_EQ(CSerial_UMD_LabelExchange::BuildLabelMessage(7, "ABCD", 1),
              Cat(B({0xFF, 0x10, 0x00, 0x00, 0x07, 0x00, 0x01, 0x00, 0x00, 0x00}), B({'A', 'B', 'C', 'D', 0x00})));
    // Index 258 is 0x0102 and goes out as 02 01, which a test with a one-byte index such as 7
    // could not tell from big-endian order.
    EXPECT_EQ(CSerial_UMD_LabelExchange::BuildLabelMessage(258, "\u00e9", 0x12345678),
              B({0xFF, 0x10, 0x00, 0x00, 0x02, 0x01, 0x78, 0x56, 0x34, 0x12, 0xC3, 0xA9, 0x00}))
        << "UTF-8 text, little-endian numbers";

    CSerial_UMD_LabelExchange& driver = Make({{"Delay Message", "#500"}});
    const Bytes payload = CSerial_UMD_LabelExchange::BuildLabelMessage(7, "ABCD", 1);
    driver.SendMessage(payload.data(), payload.size());
    driver.SendMessage(payload.data(), payload.size());
    const std::vector<Bytes> writes = Transport().Take();
    ASSERT_EQ(writes.size(), 2u) << "written at once, whatever Delay Message says";
    const Bytes& frame = writes[0];
    // FE opens the frame; the marker FF may not appear raw inside it, so it goes as FD followed by
    // FF ^ 20 = DF.
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 3), B({0xFE, 0xFD, 0xDF})) << "the marker FF escaped";
    EXPECT_EQ(frame.back(), 0xFF);
    EXPECT_EQ(Messages(frame), std::vector<Bytes>{payload});
    // The register over the unescaped message and its CRC ends at the residue.
    Bytes unescaped;
    // The loop leaves out the opening FE and the closing FF. At an escape FD it steps on to the
    // next byte and flips bit 0x20, so DF becomes FF again.
    for (size_t i = 1; i + 1 < frame.size(); ++i)
        unescaped.push_back(frame[i] == 0xFD ? static_cast<uint8_t>(frame[++i] ^ 0x20) : frame[i]);
    EXPECT_EQ(Crc16Update(0xFFFF, unescaped.data(), unescaped.size()), 0xF0B8);

    // A payload whose CRC has FE as its high byte: sent FD DE.
    for (uint32_t tally = 0;; ++tally)
    {
        // The two low tally bytes alone can produce every 16-bit CRC, so the search ends within
        // the first 65536 tallies.
        const Bytes message = CSerial_UMD_LabelExchange::BuildLabelMessage(1, "x", tally);
        const auto crc = static_cast<uint16_t>(~Crc16Update(0xFFFF, message.data(), message.size()));
        if ((crc >> 8) != 0xFE)
            continue;
        driver.SendMessage(message.data(), message.size());
        // The CRC goes low byte first, so its high byte FE is the last thing before the closing FF
        // and is escaped to FD DE.
        const Bytes sent = Transport().TakeJoined();
        ASSERT_GE(sent.size(), 3u);
        EXPECT_EQ(Bytes(sent.end() - 3, sent.end()), B({0xFD, 0xDE, 0xFF}));
        break;
    }
}

TEST_F(LabelExchangeTest, DisplaysGoAsLabelMessagesAndRefreshEveryElevenSeconds)
{
    CmSignal* source = NewSignal("Camera", "CAM \u00e9");
    CmSignal* target = NewSignal("Monitor");
    Switch(target, source);
    SetTally(target, 0x3);
    CSerial_UMD_LabelExchange& driver = Make({{"ID-05", Id(target)}});
    driver.OnTick(2);
    EXPECT_EQ(Messages(Transport().TakeJoined()),
              std::vector<Bytes>{CSerial_UMD_LabelExchange::BuildLabelMessage(5, "CAM \u00e9", 0x3)});
    // 11000 and 111 add up to the 11111 ms of kRefreshMs, so the first tick must stay silent and
    // the second must send.
    driver.OnTick(11000);
    EXPECT_TRUE(Transport().Take().empty());
    driver.OnTick(111);
    EXPECT_EQ(Messages(Transport().TakeJoined()).size(), 1u) << "the refresh after 11111 ms";
}

TEST_F(LabelExchangeTest, ReceivedLabelsSetLabelEightReadAsUtf8ElseAnsi)
{
    CmSignal* in = NewSignal("In");
    // Each display takes four GPIs from the tally base. Display 300 (2C 01) starts at 40 + 4 * 300
    // = 1240, and tally word 5 sets its bits 0 and 2, hence levels on, off, on. The size of 2000
    // is large enough to include this display.
    CSerial_UMD_LabelExchange& driver = Make({{"Inbound-ID-0300", Id(in)}, {"GPI-Tally-Base", "#40"}, {"GPI-Tally-Size", "#2000"}});
    const auto label = [](const Bytes& text) {
        return Cat(Cat(B({0xFF, 0x10, 0x00, 0x00, 0x2C, 0x01, 0x05, 0x00, 0x00, 0x00}), text), B({0x00}));
    };
    m_Clock.Advance(1);
    Feed(driver, Framed(label(B({'C', 'a', 'f', 0xC3, 0xA9}))));
    EXPECT_EQ(LabelAfterQueues(in, 8), "Caf\u00e9") << "UTF-8, as the driver sends";
    EXPECT_TRUE(InputLevel(40 + 1200));
    EXPECT_FALSE(InputLevel(40 + 1201));
    EXPECT_TRUE(InputLevel(40 + 1202));
    m_Clock.Advance(1);
    // E9 would begin a three-byte UTF-8 sequence, but no further text bytes follow, so the text is
    // read in the ANSI code page. The expected letter relies on a code page where E9 is "é", such
    // as Windows-1252.
    Feed(driver, Framed(label(B({'T', 'h', 0xE9}))));
    EXPECT_EQ(LabelAfterQueues(in, 8), "Th\u00e9") << "not UTF-8: the system code page";
    m_Clock.Advance(1);
    Feed(driver, Framed(Cat(B({0xFF, 0x10, 0x00, 0x00, 0x2C, 0x01, 0x00, 0x00, 0x00, 0x00}), B("end"))));
    EXPECT_EQ(LabelAfterQueues(in, 8), "end") << "a text without its zero byte ends with the payload";
    // Both messages address the same display 300, so a label still reading "end" shows that
    // neither was applied. The first has 00 in place of the marker; the second stops after the ten
    // header bytes.
    Feed(driver, Framed(Cat(B({0x00, 0x10, 0x00, 0x00, 0x2C, 0x01, 0x00, 0x00, 0x00, 0x00}), B("no\0"))));
    Feed(driver, Framed(B({0xFF, 0x10, 0x00, 0x00, 0x2C, 0x01, 0x00, 0x00, 0x00, 0x00})));
    EXPECT_EQ(LabelAfterQueues(in, 8), "end") << "a wrong marker and a short label are ignored";
}

TEST_F(LabelExchangeTest, ReceivedBitMessagesDriveTheGpiBlock)
{
    struct Case
    {
        const char* name;
        umd_test::Settings settings;
        uint32_t first;
        // How many inputs from `first` on must be high after the message; the inputs after them
        // must stay low.
        uint32_t posted;
    };
    // The ranges of the cases do not overlap, so inputs left high by one case cannot affect the
    // next. Four data bytes carry 32 bits: they fill half of a 64-bit block, are cut to 10 by the
    // size, and from 65530 only 6 inputs remain below 65536.
    const std::vector<Case> cases = {
        {"base 200, size 64: 32 bits of 8 payload bytes", {{"GPI-Base", "#200"}, {"GPI-Size", "#64"}}, 200, 32},
        {"size 10", {{"GPI-Base", "#300"}, {"GPI-Size", "#10"}}, 300, 10},
        {"near the end of the table", {{"GPI-Base", "#65530"}}, 65530, 6},
        {"base -1: off", {}, 0, 0},
    };
    for (const Case& c : cases)
    {
        CSerial_UMD_LabelExchange& driver = Make(c.settings);
        driver.OnTick(2);
        m_Clock.Advance(1);
        Feed(driver, Framed(B({0xFF, 0x11, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF})));
        RunQueues();
        for (uint32_t k = 0; k < 40; ++k)
        {
            const uint32_t number = c.first + k;
            if (number >= 65536)
                break;
            EXPECT_EQ(InputLevel(number), k < c.posted) << c.name << " GPI " << number;
        }
    }
}

TEST_F(LabelExchangeTest, GpoBlockGoesWholeAfterAStartThenOnChangesAndWaitsForTheWrites)
{
    // A block of 40 bits is rounded up to two 32-bit words, so the message has eight data bytes.
    // GPO 105 is bit 5 of the block, which is 20 in the first of them.
    CSerial_UMD_LabelExchange& driver = Make({{"GPO-Base", "#100"}, {"GPO-Size", "#40"}});
    SetOutput(105, true);
    driver.OnTick(2);
    EXPECT_EQ(Messages(Transport().TakeJoined()),
              std::vector<Bytes>{B({0xFF, 0x11, 0x00, 0x00, 0x20, 0, 0, 0, 0, 0, 0, 0})});
    driver.OnTick(2);
    EXPECT_TRUE(Transport().Take().empty()) << "nothing changed";

    // Four outstanding writes exceed kMaxPendingWrites (3), so the tick must hold the message back
    // yet still remember that it is due.
    CSerial_AdminAccess::PostedDeliveries(driver) = 4;
    SetOutput(139, true);
    SetOutput(140, true);  // beyond the block
    driver.OnTick(2);
    EXPECT_TRUE(Transport().Take().empty()) << "more than three writes outstanding";
    CSerial_AdminAccess::PostedDeliveries(driver) = 0;
    // GPO 139 is bit 39, that is bit 7 of the second word, giving 80 in the fifth data byte. GPO
    // 140 would fit in that word, but lies outside the 40 bits and stays 0.
    driver.OnTick(2);
    EXPECT_EQ(Messages(Transport().TakeJoined()),
              std::vector<Bytes>{B({0xFF, 0x11, 0x00, 0x00, 0x20, 0, 0, 0, 0x80, 0, 0, 0})})
        << "the change was not lost";

    CSerial_UMD_LabelExchange& off = Make();
    SetOutput(1, true);
    // Two ticks cover both the first message after a start and a later one.
    off.OnTick(2);
    off.OnTick(2);
    EXPECT_TRUE(Transport().Take().empty()) << "GPO base -1: never a GPO message";
}

TEST_F(LabelExchangeTest, DamagedFramesAreTracedAndTheNextFrameIsRead)
{
    CmSignal* in = NewSignal("In");
    CSerial_UMD_LabelExchange& driver = Make({{"Inbound-ID-0001", Id(in)}});
    const Bytes good = Framed(Cat(B({0xFF, 0x10, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}), B({'o', 'k', 0})));
    Bytes badCrc = good;
    // The byte before the closing FF belongs to the CRC, so the payload itself stays intact and
    // just the check fails.
    badCrc[badCrc.size() - 2] ^= 0x01;
    test_support::TraceCapture trace;
    m_Clock.Advance(1);
    // The stream holds repeated starts FE, the frame with the wrong CRC, a second end FF, and a
    // frame broken by a raw F9. The good frame comes last, so its label proves that the decoder
    // finds its way back after all of them.
    Feed(driver, Cat(Cat(B({0xFE, 0xFE}), Cat(badCrc, B({0xFF}))), Cat(B({0xFE, 0x41, 0xF9}), good)));
    EXPECT_EQ(LabelAfterQueues(in, 8), "ok");
    const std::string text = trace.Text();
    EXPECT_NE(text.find("<Out-of-line BOF>"), std::string::npos);
    EXPECT_NE(text.find("<RxData Error>"), std::string::npos);
    EXPECT_NE(text.find("<Out-of-line EOF>"), std::string::npos);
}

}  // namespace label_exchange_test

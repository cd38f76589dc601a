/*
 * Checks the three TSL drivers from both sides: the exact bytes they send, and the labels and
 * tally inputs that result from bytes fed to them. Sending tests call a driver directly or let
 * OnTick send a signal's text and tally, then compare what the transport collected. Receiving
 * tests feed raw bytes or datagrams and read label 8 of an inbound signal. A refused message is
 * recognised by the label keeping its previous value, so the order of the steps within a receiving
 * test matters.
 */
#include "drivers/displays/tsl_umd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_support.h"
#include "drivers/displays/umd_test_support.h"

namespace tsl_umd_test {

using umd_test::B;
using umd_test::Bytes;
using umd_test::Cat;

Bytes Blanks(size_t n) { return Bytes(n, 0x20); }

/// Whether the trace captured so far holds `part`.
bool Traced(test_support::TraceCapture& trace, const std::string& part) { return trace.Text().find(part) != std::string::npos; }

class TslUmdTest : public umd_test::CDisplayFixture
{
};

// ---- TSL 3.1 ----------------------------------------------------------------------------------

TEST_F(TslUmdTest, Tsl31MessagesByteForByte)
{
    struct Case
    {
        const char* name;
        int32_t index;
        std::string text;
        uint32_t tally;
        Bytes expected;
    };
    // Index 5 gives 0x85 and tally 0x3 gives 0x33; five letters and 11 blanks fill the 16
    // positions. In the last case the accented letter, the tab and the euro sign each become one
    // "?", which leaves eight characters and eight blanks.
    const std::vector<Case> cases = {
        {"display 5, five characters, tally 3", 5, "ABCDE", 0x3, Cat(Cat(B({0x85, 0x33}), B("ABCDE")), Blanks(11))},
        {"longer than 16 is cut", 0, "0123456789abcdefXYZ", 0, Cat(B({0x80, 0x30}), B("0123456789abcdef"))},
        {"tally 0x1F: bit 4 dropped, brightness set", 127, "", 0x1F, Cat(B({0xFF, 0x3F}), Blanks(16))},
        {"bytes outside printable ASCII as ?", 1, "Caf\u00e9\tOK\u20ac", 0, Cat(Cat(B({0x81, 0x30}), B("Caf??OK?")), Blanks(8))},
    };
    for (const Case& c : cases)
    {
        CSerial_UMD_TSL31& driver = Make<CSerial_UMD_TSL31>();
        driver.SendDisplay(c.index, c.text, c.tally);
        EXPECT_EQ(Transport().TakeJoined(), c.expected) << c.name;
    }
    CSerial_UMD_TSL31& driver = Make<CSerial_UMD_TSL31>();
    // Address 6 / 2 = 3 gives 0x83, and the tallies give 0x30 | 0x1 | (0x2 << 2) = 0x39.
    driver.SendSplitDisplay(6, "LEFT", 0x1, "RIGHT-LONGER", 0x2);
    EXPECT_EQ(Transport().TakeJoined(), Cat(B({0x83, 0x39}), B("LEFT    RIGHT-LO")))
        << "displays 6 and 7 share address 3; tallies 1 and 2 of each half";
    // Nine two-byte characters show that the cut happens before the conversion: a cut at eight
    // bytes would leave four question marks. Tally 0x7 is reduced to two bits per half, hence
    // 0x3F.
    driver.SendSplitDisplay(0, "\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4", 0x7, "", 0x7);
    EXPECT_EQ(Transport().TakeJoined(), Cat(Cat(B({0x80, 0x3F}), B("????????")), Blanks(8)))
        << "eight characters, not eight bytes, of each half";
}

TEST_F(TslUmdTest, Tsl31DefaultMapLightsTalliesOneToFour)
{
    CmSignal* s = NewSignal("S", "CAM");
    CSerial_UMD_TSL31& driver = Make<CSerial_UMD_TSL31>({{"ID-02", Id(s)}});
    SetTally(s, 0x5);
    driver.OnTick(2);
    EXPECT_EQ(Transport().TakeJoined(), Cat(Cat(B({0x82, 0x35}), B("CAM")), Blanks(13)));
    // Input bits combine through the map, and bit 4 has no entry and yields 0.
    EXPECT_EQ(driver.MapTally(0xF), 0xFu);
    EXPECT_EQ(driver.MapTally(0x10), 0u);
}

TEST_F(TslUmdTest, Tsl31ReceivedMessagesBecomeLabelAndTallyGpis)
{
    CmSignal* in = NewSignal("In");
    CSerial_UMD_TSL31& driver = Make<CSerial_UMD_TSL31>({{"Inbound-ID-0002", Id(in)}, {"GPI-Tally-Base", "#100"}});
    m_Clock.Advance(1);
    // The text is 11 characters and 5 blanks, which completes the 18 bytes. The driver reports it
    // with its blanks; the label shows that they are trimmed and collapsed further on.
    Feed(driver, Cat(Cat(B({0x82, 0x35}), B("  Studio  A")), Blanks(5)));
    EXPECT_EQ(LabelAfterQueues(in, 8), "Studio A");
    // Display 2 has its four tally inputs from 100 + 2 * 4 = 108 on, so control bits 0 and 2 raise
    // 108 and 110.
    EXPECT_TRUE(InputLevel(108));
    EXPECT_FALSE(InputLevel(109));
    EXPECT_TRUE(InputLevel(110));

    // A header in the middle drops the open message; stray bytes without one are ignored.
    m_Clock.Advance(1);
    // Two stray letters come first, then a message that stops after ten characters, then a
    // complete one. If the second header did not restart the collection, the label would mix both
    // texts.
    Feed(driver, Cat(Cat(B({0x41, 0x42, 0x82}), B("0123456789")), Cat(B({0x82, 0x30}), Cat(B("Second"), Blanks(10)))));
    EXPECT_EQ(LabelAfterQueues(in, 8), "Second");
    EXPECT_FALSE(InputLevel(108)) << "the second message's tallies are off";
}

// ---- TSL 4.0 ----------------------------------------------------------------------------------

TEST_F(TslUmdTest, Tsl40MessagesCarryChecksumVersionAndExtendedTallies)
{
    CSerial_UMD_TSL40& driver = Make<CSerial_UMD_TSL40>();
    driver.SendDisplay(1, "", 0);
    // The sum of the first 18 bytes is 0x81 + 0x30 + 0x200 = 0x2B1, so the checksum is 0x4F.
    // Pinning this number lets the later checks rely on Checksum itself.
    EXPECT_EQ(Transport().TakeJoined(), Cat(Cat(B({0x81, 0x30}), Blanks(16)), B({0x4F, 0x02, 0x00, 0x3F})));
    // The word splits into 0x04 for the control byte, giving 0x34, and 0x03 for display L in byte
    // 20.
    driver.SendDisplay(0, "", 0x0304);
    const Bytes lit = Transport().TakeJoined();
    ASSERT_EQ(lit.size(), 22u);
    EXPECT_EQ(lit[1], 0x34);
    EXPECT_EQ(lit[20], 0x03);
    EXPECT_EQ(lit[18], CSerial_UMD_TSL40::Checksum(lit.data()));
    // The low tally bits are 3 and 1, so the control byte is 0x30 | 0x3 | (0x1 << 2) = 0x37.
    driver.SendSplitDisplay(2, "AB", 0x2003, "CD", 0x1);
    const Bytes split = Transport().TakeJoined();
    ASSERT_EQ(split.size(), 22u);
    EXPECT_EQ(Bytes(split.begin(), split.begin() + 18), Cat(B({0x81, 0x37}), B("AB      CD      ")));
    EXPECT_EQ(Bytes(split.begin() + 18, split.end()),
              B({CSerial_UMD_TSL40::Checksum(split.data()), 0x02, 0x20, 0x3F}))
        << "display L from the first text's tally word";

    driver.OnTick(2);  // the tally map is loaded with the settings
    EXPECT_EQ(driver.MapTally(0x1), 0x0401u);
    EXPECT_EQ(driver.MapTally(0x2), 0x2002u);
    EXPECT_EQ(driver.MapTally(0x4), 0x0304u);
}

TEST_F(TslUmdTest, Tsl40ReceivedChecksumIsCheckedAndExtendedBytesIgnored)
{
    CmSignal* in = NewSignal("In");
    CSerial_UMD_TSL40& driver = Make<CSerial_UMD_TSL40>({{"Inbound-ID-0001", Id(in)}, {"GPI-Tally-Base", "#200"}});
    Bytes message = Cat(B({0x81, 0x31}), Cat(B("Good"), Blanks(12)));
    // Worked out here without calling Checksum, so that an error there cannot hide. The sum is
    // 955, its low seven bits are 59, and 128 - 59 gives 69.
    message.push_back(static_cast<uint8_t>((0x100 - ((0x81 + 0x31 + 'G' + 'o' + 'o' + 'd' + 12 * 0x20) & 0x7F)) & 0x7F));
    message.push_back(0x02);
    m_Clock.Advance(1);
    // The message is complete at 20 bytes; the two extended bytes have bit 7 clear and are skipped
    // while the collector waits for a header.
    Feed(driver, Cat(message, B({0x05, 0x3F})));
    EXPECT_EQ(LabelAfterQueues(in, 8), "Good");
    // Display 1 starts at input 200 + 1 * 4 = 204.
    EXPECT_TRUE(InputLevel(204));

    test_support::TraceCapture trace;
    Bytes bad = message;
    // Replacing G by B lowers the sum by 5 and the next change raises the checksum by 1. The total
    // is then off by 4, so the two changes do not cancel.
    bad[2] = 'B';
    bad[18] = static_cast<uint8_t>((message[18] + 1) & 0x7F);
    m_Clock.Advance(1);
    Feed(driver, bad);
    EXPECT_EQ(LabelAfterQueues(in, 8), "Good") << "a bad checksum changes nothing";
    EXPECT_TRUE(Traced(trace, " - Checksum Error")) << "traced even with tracing off";
}

// ---- TSL 5.0 ----------------------------------------------------------------------------------

TEST_F(TslUmdTest, Tsl50PacketsInTheirEncodingsAndFraming)
{
    // Index 300 appears as 0x2C 0x01, and the byte count is 10 header bytes after the count plus 3
    // text bytes.
    EXPECT_EQ(umd_test::B(CSerial_UMD_TSL50::BuildPacket(300, "ABC", 0, CSerial_UMD_TSL50::eeTextAnsi)),
              Cat(B({13, 0, 0, 0, 0, 0, 0x2C, 0x01, 0, 0, 3, 0}), B("ABC")));
    EXPECT_EQ(umd_test::B(CSerial_UMD_TSL50::BuildPacket(1, "A\u00e9", 0x00C7, CSerial_UMD_TSL50::eeTextUnicode)),
              B({14, 0, 0, 0x01, 0, 0, 1, 0, 0xC7, 0, 4, 0, 'A', 0, 0xE9, 0}))
        << "Unicode: FLAGS 0x01, two bytes per character";
    // The accented letter takes two bytes here and one in ANSI, while FLAGS stays 0 in both. The
    // ANSI case expects a system code page that has the letter at 0xE9.
    EXPECT_EQ(umd_test::B(CSerial_UMD_TSL50::BuildPacket(2, "A\u00e9", 0, CSerial_UMD_TSL50::eeTextUtf8)),
              B({13, 0, 0, 0, 0, 0, 2, 0, 0, 0, 3, 0, 'A', 0xC3, 0xA9}));
    EXPECT_EQ(umd_test::B(CSerial_UMD_TSL50::BuildPacket(2, "A\u00e9", 0, CSerial_UMD_TSL50::eeTextAnsi)),
              B({12, 0, 0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 'A', 0xE9}));

    // Texts are cut at 500 bytes, UTF-8 and UTF-16 on a character boundary.
    std::string wide;
    // Gives 600 bytes in UTF-8 and 300 units in UTF-16, so both encodings have to cut.
    for (int i = 0; i < 300; ++i)
        wide += "\u00e9";
    EXPECT_EQ(CSerial_UMD_TSL50::BuildPacket(0, std::string(600, 'x'), 0, 0).size(), 512u);
    EXPECT_EQ(CSerial_UMD_TSL50::BuildPacket(0, wide, 0, 1).size(), 512u);
    // The leading x shifts the two-byte characters to odd offsets, so byte 500 falls inside one
    // and 499 text bytes remain.
    EXPECT_EQ(CSerial_UMD_TSL50::BuildPacket(0, "x" + wide, 0, 1).size(), 511u) << "no half character";
    EXPECT_EQ(CSerial_UMD_TSL50::BuildPacket(0, wide, 0, 2).size(), 512u);
    EXPECT_EQ(CSerial_UMD_TSL50::BuildPacket(0, std::string(249, 'x') + "\U0001F600", 0, 2).size(), 12u + 498u)
        << "no half surrogate pair";

    // The packet itself contains FE 02. Doubled, it becomes FE FE 02, which a receiver cannot take
    // for the start of a frame.
    const Bytes packet = B({0xFE, 0x02, 0xFE});
    EXPECT_EQ(umd_test::B(CSerial_UMD_TSL50::Frame(packet.data(), packet.size())), B({0xFE, 0x02, 0xFE, 0xFE, 0x02, 0xFE, 0xFE}));
}

TEST_F(TslUmdTest, Tsl50FramesOnSerialAndTcpButNotOnUdp)
{
    CmSignal* s = NewSignal("S", "CAM");
    SetTally(s, 0x1);
    // Index 254 is chosen because its low byte equals DLE: the framed form must double it while
    // the count stays 13. Tally 0x1 is mapped to 0x0004.
    const Bytes packet = Cat(B({13, 0, 0, 0, 0, 0, 0xFE, 0, 0x04, 0, 3, 0}), B("CAM"));
    struct Case
    {
        const char* name;
        std::string portText;
        umd_test::Settings extra;
        Bytes expected;
    };
    const Bytes framed = Cat(B({0xFE, 0x02, 13, 0, 0, 0, 0, 0, 0xFE, 0xFE, 0, 0x04, 0, 3, 0}), B("CAM"));
    // The port text selects the transport; the last case shows that the setting overrides the
    // plain UDP form.
    const std::vector<Case> cases = {
        {"serial", "ttyS9", {}, framed},
        {"TCP", "127.0.0.1:9000", {}, framed},
        {"UDP", "127.0.0.1:9000 (UDP)", {}, packet},
        {"UDP forced", "127.0.0.1:9000 (UDP)", {{"Force TCP Framing", "true"}}, framed},
    };
    for (const Case& c : cases)
    {
        umd_test::Settings settings = c.extra;
        settings["ID-254"] = Id(s);
        CSerial_UMD_TSL50& driver = Make<CSerial_UMD_TSL50>(settings, c.portText);
        driver.OnTick(2);
        EXPECT_EQ(Transport().TakeJoined(), c.expected) << c.name;
    }
}

TEST_F(TslUmdTest, Tsl50TextEncodingIsReadAndDefaultsToAnsiWrittenBack)
{
    CSerial_UMD_TSL50& plain = Make<CSerial_UMD_TSL50>();
    plain.OnTick(2);
    EXPECT_EQ(plain.GetTextEncoding(), CSerial_UMD_TSL50::eeTextAnsi);
    std::string value;
    // The driver started without this setting, so finding it now proves that the default was
    // stored.
    ASSERT_TRUE(plain.GetSettingText("Text Encoding", value));
    EXPECT_EQ(value, "#0");
    CSerial_UMD_TSL50& unicode = Make<CSerial_UMD_TSL50>({{"Text Encoding", "#2"}});
    unicode.OnTick(2);
    EXPECT_EQ(unicode.GetTextEncoding(), CSerial_UMD_TSL50::eeTextUnicode);
    EXPECT_EQ(unicode.MapTally(0x1), 0x0004u);
    EXPECT_EQ(unicode.MapTally(0x2), 0x0020u);
    EXPECT_EQ(unicode.MapTally(0x4), 0x0003u);
}

TEST_F(TslUmdTest, Tsl50ReceiverTakesFramedPacketsAndRefusesBadOnes)
{
    CmSignal* in = NewSignal("In");
    CSerial_UMD_TSL50& driver = Make<CSerial_UMD_TSL50>({{"Inbound-ID-0300", Id(in)}, {"GPI-Tally-Base", "#0"}});
    // The packet carries a nonzero control word, which the loop below shows to have no effect on
    // the inputs.
    const std::string first = CSerial_UMD_TSL50::BuildPacket(300, "Cam 3", 0x0C0, 0);
    const std::string second = CSerial_UMD_TSL50::BuildPacket(300, "VT\u00fe", 0, 0);  // a 0xFE in the text
    const std::string framed = CSerial_UMD_TSL50::Frame(reinterpret_cast<const uint8_t*>(first.data()), first.size()) +
                               CSerial_UMD_TSL50::Frame(reinterpret_cast<const uint8_t*>(second.data()), second.size());
    m_Clock.Advance(1);
    // The first block starts with noise, including a DLE followed by neither STX nor DLE. It ends
    // after the DLE that opens the second frame, so the next block begins with STX and the
    // receiver has to remember the DLE between calls.
    Feed(driver, Cat(B({0x11, 0x22, 0xFE, 0x05}), umd_test::B(framed.substr(0, framed.size() - second.size() - 2))));
    EXPECT_EQ(LabelAfterQueues(in, 8), "Cam 3");
    m_Clock.Advance(1);
    Feed(driver, umd_test::B(framed.substr(framed.size() - second.size() - 2)));
    EXPECT_EQ(LabelAfterQueues(in, 8), "VT\u00fe") << "a doubled DLE is a data byte";
    // With base 0, display 300 would start at input 300 * 4 = 1200.
    for (uint32_t gpi = 0; gpi < 8; ++gpi)
        EXPECT_FALSE(InputLevel(1200 + gpi)) << "received texts post no GPI changes";

    struct Case
    {
        const char* name;
        Bytes packet;
        const char* trace;
    };
    // The first two are ignored rather than faulty. The third completes at 8 + 2 = 10 bytes, short
    // of the 12-byte header, and the last claims 9 text bytes where 3 are present.
    const std::vector<Case> refused = {
        {"screen control", B({10, 0, 0, 0x02, 1, 0, 44, 1, 0, 0, 0, 0}), "SCONTROL"},
        {"control data", Cat(B({12, 0, 0, 0, 0, 0, 44, 1, 0, 0x80, 2, 0}), B("no")), "Control"},
        {"PBC below 10", B({8, 0, 0, 0, 0, 0, 44, 1, 0, 0}), "packet too short"},
        {"LENGTH past the packet", Cat(B({13, 0, 0, 0, 0, 0, 44, 1, 0, 0, 9, 0}), B("abc")), "text beyond the packet"},
    };
    // Needed for the first two cases, whose trace lines are written only while tracing is on.
    driver.SetTrace(true);
    for (const Case& c : refused)
    {
        test_support::TraceCapture trace;
        m_Clock.Advance(1);
        Feed(driver, umd_test::B(CSerial_UMD_TSL50::Frame(c.packet.data(), c.packet.size())));
        EXPECT_EQ(LabelAfterQueues(in, 8), "VT\u00fe") << c.name;
        EXPECT_TRUE(Traced(trace, c.trace)) << c.name;
    }
    // An over-long packet is abandoned; the next DLE STX is read.
    Bytes longPacket = B({0xFE, 0x02, 0xFF, 0x03});
    longPacket.resize(600, 'x');
    m_Clock.Advance(1);
    Feed(driver, Cat(longPacket, umd_test::B(CSerial_UMD_TSL50::Frame(reinterpret_cast<const uint8_t*>(first.data()), first.size()))));
    EXPECT_EQ(LabelAfterQueues(in, 8), "Cam 3");
}

TEST_F(TslUmdTest, Tsl50UdpDatagramsAreOnePacketFromThePeerOnly)
{
    CmSignal* in = NewSignal("In");
    CSerial_UMD_TSL50& driver = Make<CSerial_UMD_TSL50>({{"Inbound-ID-0007", Id(in)}}, "127.0.0.1:9000 (UDP)");
    // Hands one datagram to the driver as if it came from the given address. The source port 4321
    // differs from the configured 9000, which shows that the port is not compared.
    const auto datagram = [&](const std::string& bytes, uint32_t from) {
        CSerial_Overlapped* request = CSerial_Overlapped::Acquire(&Transport(), eeRead);
        request->SetSender(SIpv4Endpoint{from, 4321});
        m_Clock.Advance(1);
        const size_t taken = driver.OnReceiveBlock(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), request);
        CSerial_Overlapped::Release(request);
        return taken;
    };
    const uint32_t peer = 0x7F000001;
    const std::string plain = CSerial_UMD_TSL50::BuildPacket(7, "plain", 0, 0);
    // The whole datagram must be reported as consumed.
    EXPECT_EQ(datagram(plain, peer), plain.size());
    EXPECT_EQ(LabelAfterQueues(in, 8), "plain") << "an unframed datagram";
    const std::string other = CSerial_UMD_TSL50::BuildPacket(7, "framed", 0, 0);
    datagram(CSerial_UMD_TSL50::Frame(reinterpret_cast<const uint8_t*>(other.data()), other.size()), peer);
    EXPECT_EQ(LabelAfterQueues(in, 8), "framed") << "a datagram that starts FE 02";
    test_support::TraceCapture trace;
    // The packet is well formed and addressed to the watched display, so only its sender can be
    // the reason for dropping it.
    datagram(CSerial_UMD_TSL50::BuildPacket(7, "intruder", 0, 0), 0x0A000005);
    EXPECT_EQ(LabelAfterQueues(in, 8), "framed");
    EXPECT_TRUE(Traced(trace, "010.000.000.005:04321 dropped"));
    // Eleven bytes are one short of the header, so the refusal comes before any text is read.
    datagram(plain.substr(0, 11), peer);
    EXPECT_EQ(LabelAfterQueues(in, 8), "framed") << "a cut datagram is refused";
}

}  // namespace tsl_umd_test

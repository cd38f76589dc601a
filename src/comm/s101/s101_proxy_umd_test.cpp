/*
 * Drives the display proxy over a simulated bus and compares the frames it writes byte by byte.
 * The fixture makes a bus master, delivers the identification that creates the slave at address 3
 * and lets its start-up traffic pass. The tests then call the proxy directly, or change the clock
 * or the configuration and run ticks. Reading the frames empties the capture, so a second read
 * shows only what was written in between.
 */
#include "comm/s101/s101_proxy_umd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/s101/s101_test_support.h"
#include "model/monitor_display.h"
#include "platform/mono_text.h"

namespace s101_proxy_umd_test {

using s101_test::Bytes;
using s101_test::MessagesIn;

Bytes Identification(uint8_t address)
{
    Bytes m = {address, 0x81, 0x00, 0xFF, 0xFF};
    s101::PutU16(m, CSerial_S101_Slave_ProxyUMD::kDeviceType);
    s101::PutU16(m, 1);
    for (char c : std::string("UMD"))
        m.push_back(static_cast<uint8_t>(c));
    return m;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

class ProxyUmdTest : public s101_test::S101Fixture
{
protected:
    // The identification goes first because its device type decides the class of slave the master
    // makes. The 300 ms of ticks and the discarded output keep start-up frames out of the tests'
    // counts.
    void SetUp() override
    {
        s101_test::S101Fixture::SetUp();
        MakeMaster(0);
        m_AnswerKnownPolls = true;
        Deliver(Identification(3));
        Deliver({3, 0x80, 1, 2, 3, 4, 5, 3, 0x39, 0x30});
        m_Proxy = dynamic_cast<CSerial_S101_Slave_ProxyUMD*>(m_Master->GetSlave(3));
        ASSERT_NE(m_Proxy, nullptr);
        Run(300, nullptr);
        TakeWritten();
    }
    /// The frames of the proxy (those starting with CD) written since the last call.
    std::vector<Bytes> Frames()
    {
        // Ticks collect the writes; frames written outside a tick are still with the transport.
        const Bytes fresh = s101_test::Join(m_Transport->Take());
        // Ticks wrote their bytes earlier, so these go in front of the ones just taken from the
        // transport, which keeps the frames in order.
        Bytes written = TakeWritten();
        written.insert(written.end(), fresh.begin(), fresh.end());
        std::vector<Bytes> frames;
        for (Bytes& m : MessagesIn(written))
            if (!m.empty() && m[0] == CSerial_S101_Slave_ProxyUMD::kLead)
                frames.push_back(std::move(m));
        return frames;
    }
    /// Those frames with the command byte `command` after CD FF.
    std::vector<Bytes> Frames(uint8_t command)
    {
        std::vector<Bytes> picked;
        for (Bytes& m : Frames())
            if (m.size() > 2 && m[1] == 0xFF && m[2] == command)
                picked.push_back(std::move(m));
        return picked;
    }
    // Offset 10, for example, is bits 16 to 23 of word 2; the word's other three bytes stay as
    // they are.
    void SetVBitByte(size_t offset, uint8_t value)
    {
        auto& words = Root().GetFlagBits();
        uint32_t& word = words[offset / 4];
        const uint32_t shift = 8 * (offset % 4);
        word = (word & ~(0xFFu << shift)) | (uint32_t{value} << shift);
    }

    CSerial_S101_Slave_ProxyUMD* m_Proxy = nullptr;
};

// 57 is odd, so the byte 0x0F stands in for the first colon; at 58 the colon is back.
// GetLastClockText keeps the plain colon.
TEST_F(ProxyUmdTest, TheClockBlinksItsFirstColonOnOddSeconds)
{
    m_Clock.Advance((12 * 3600 + 34 * 60 + 57) * 1000ull + 100);  // UTC, the fixture's zone
    Run(10, nullptr);
    const std::vector<Bytes> labels = Frames(0x0D);
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.back(), Cat({{0xCD, 0xFF, 0x0D, 0x01, 0xF0}, Text("12"), {0x0F}, Text("34:57"), {0x00, 0x00}}));
    EXPECT_EQ(m_Proxy->GetLastClockText(), "12:34:57");
    m_Clock.Advance(1000);
    Run(10, nullptr);
    EXPECT_EQ(Frames(0x0D).back(), Cat({{0xCD, 0xFF, 0x0D, 0x01, 0xF0}, Text("12:34:58"), {0x00, 0x00}}));
}

// The empty second text still sends its terminator, so the frames are 12 and 17 bytes long.
TEST_F(ProxyUmdTest, EightBitLabelsGoOutTwice)
{
    m_Proxy->SendLabelText(0x0123, "Cam 1", "");
    const std::vector<Bytes> frames = Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], Cat({{0xCD, 0xFF, 0x0D, 0x23, 0x01}, Text("Cam 1"), {0x00, 0x00}}));
    EXPECT_EQ(frames[1], Cat({{0xCD, 0xFF, 0x10, 0x23, 0x01}, Text("Cam 1"), {0x00, 0x00, 0, 0, 0, 0, 0}}));
}

// Uncut, the 0D frame would take 5 + 59 + 1 + 59 + 1 = 125 bytes.
TEST_F(ProxyUmdTest, LongLabelsAreCutToFitTheFrame)
{
    m_Proxy->SendLabelText(7, std::string(59, 'A'), std::string(59, 'B'));
    for (const Bytes& frame : Frames())
        EXPECT_LE(frame.size(), CSerial_S101_Slave_ProxyUMD::kLabelFrame);
}

TEST_F(ProxyUmdTest, ALabelBeyondEightBitsSendsAPictureEveryThirtySeconds)
{
    if (platform::FindFontFile("LiberationSans-Regular.ttf").empty())
        GTEST_SKIP() << "no Liberation Sans";
    const std::string label = "Cam \xE2\x98\x83";  // a snowman
    m_Proxy->SendLabelText(0x0042, label, "");
    std::vector<Bytes> frames = Frames();
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[0], Cat({{0xCD, 0xFF, 0x0D, 0x42, 0x00}, Text("Cam ?"), {0x00, 0x00}}));
    EXPECT_EQ(frames[1][2], 0x18) << "the picture data";
    EXPECT_EQ(frames.back()[2], 0x12);
    EXPECT_EQ(frames.back().size(), 9u);
    EXPECT_EQ(m_Proxy->GetPictureCount(), 1u);

    m_Clock.Advance(29000);
    m_Proxy->SendLabelText(0x0042, label, "");
    frames = Frames();
    ASSERT_EQ(frames.size(), 2u) << "within 30 s: the label and the picture number only";
    EXPECT_EQ(frames[1][2], 0x12);
    // Now 30001 ms after the data went out. The call at 29000 ms sent no data, so it did not
    // restart the 30 s.
    m_Clock.Advance(1001);
    m_Proxy->SendLabelText(0x0042, label, "");
    EXPECT_GE(Frames().size(), 3u) << "past 30 s the data again";
    EXPECT_EQ(m_Proxy->GetPictureCount(), 1u) << "the same picture";
}

TEST_F(ProxyUmdTest, ChangedVBitsGoOutInRuns)
{
    AttachConfiguration();
    Run(20, nullptr);
    m_Proxy->OnDocumentEvent(0, 0);  // in step with the configuration's bits
    Frames();
    struct SCase
    {
        size_t first;
        size_t second;
        std::vector<std::pair<size_t, size_t>> runs;  // offset, bytes
    };
    // Between 10 and 35 lie 24 unchanged bytes, fewer than kRunGap, so one run covers 35 - 10 + 1
    // = 26 bytes. Between 10 and 50 lie 39, so the run ends and each changed byte travels alone.
    const SCase cases[] = {
        {10, 35, {{10, 26}}},
        {10, 50, {{10, 1}, {50, 1}}},
    };
    uint8_t value = 1;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.second);
        SetVBitByte(c.first, value);
        SetVBitByte(c.second, value);
        // Both cases write byte 10; the same value again would be no change.
        ++value;
        m_Proxy->OnDocumentEvent(0, 0);
        std::vector<std::pair<size_t, size_t>> runs;
        for (const Bytes& frame : Frames(0x02))
            runs.emplace_back(frame[3] | (frame[4] << 8), frame.size() - 5);
        EXPECT_EQ(runs, c.runs);
    }
}

TEST_F(ProxyUmdTest, DisplaysOfTheConfigurationAreSent)
{
    auto* display = new CMonitorDisplay(&Root().GetCommissioner());
    display->SetNumber(7);
    display->CreateItems(0, 1);
    (*display->GetLine(0))[0]->SetText("Studio");
    Root().GetMonitorDisplays().AddTail(display);
    AttachConfiguration();
    // Covers the 2000 ms before the first cyclic refresh and one default period after it.
    Run(3000, nullptr);
    bool layout = false;
    bool text = false;
    for (const Bytes& frame : Frames())
    {
        // The display's number 7 is the address byte after 0xCD.
        layout |= frame == Bytes{0xCD, 0x07, 0x32, 0x00, 0x01};
        text |= frame == Cat({{0xCD, 0x07, 0x05, 0x00}, Text("Studio"), {0x00}});
    }
    EXPECT_TRUE(layout);
    EXPECT_TRUE(text);
}

}  // namespace s101_proxy_umd_test

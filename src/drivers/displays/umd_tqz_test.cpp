/*
 * Checks the bytes the driver puts on the bus by decoding captured writes back into payloads and
 * comparing them with literal expectations. A test builds a display in the fixture's document, has
 * the driver send it or tick, and reads the result through Sent, which also empties the capture,
 * so an expectation sees just the output since the last read. In the display payloads byte 1 is
 * the address (3 for the test display, 0xFF for broadcasts) and byte 2 the command; coordinates
 * and ids go low byte first. The last test sends a display through a second driver over a pty pair
 * and compares it with the captured payloads.
 */
#include "drivers/displays/umd_tqz.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include <string>
#include <vector>

#include "drivers/displays/umd_test_support.h"
#include "comm/serial_connection.h"
#include "comm/transport_test_support.h"
#include "ember/s101_codec.h"
#include "model/monitor_display.h"
#include "model/signal.h"

namespace umd_tqz_test {

using umd_test::B;
using umd_test::Bytes;

/// The payloads of framed writes (each write one S101 frame with a good CRC).
std::vector<Bytes> Payloads(const std::vector<Bytes>& writes)
{
    // A write that does not decode adds nothing, so a damaged frame shows up as a missing payload
    // in the caller's comparison. The decoder is new for each write, hence a frame split over two
    // writes would not be joined.
    std::vector<Bytes> payloads;
    for (const Bytes& write : writes)
    {
        CS101_Decoder decoder;
        for (uint8_t byte : write)
            if (decoder.Feed(byte) == ES101Event::eeFrame)
                payloads.emplace_back(decoder.GetMessage(), decoder.GetMessage() + decoder.GetMessageLength());
    }
    return payloads;
}

class UmdTqzTest : public umd_test::CDisplayFixture
{
protected:
    CSerial_UMD_TQZ& Driver()
    {
        // Created on first use and then reused, so state such as the display options, the mute and
        // the vBit shadow carries over between the sends of one test.
        if (!m_Driver)
            m_Driver = &Make<CSerial_UMD_TQZ>();
        return *m_Driver;
    }
    std::vector<Bytes> Sent() { return Payloads(Transport().Take()); }
    /// A display of the configuration: `format`, number 3, windows as given (left, width).
    CMonitorDisplay* NewDisplay(int32_t format)
    {
        auto* display = new CMonitorDisplay(Commissioner());
        display->SetNumber(3);
        display->SetFormat(format);
        Root().GetMonitorDisplays().AddTail(display);
        return display;
    }
    CMonitorDisplay_Item* AddWindow(CMonitorDisplay* display, int32_t left, int32_t width, CMatrix_Component* shown,
                                    const std::string& text = {}, int32_t line = 0)
    {
        // The rectangle takes edges, not sizes: left 10 and width 100 give a right edge of 110.
        // The height is fixed at 16.
        auto* item = new CMonitorDisplay_Item(display);
        item->SetRect({left, 0, left + width, 16});
        item->SetComponent(shown);
        item->SetText(text);
        display->GetLine(line)->push_back(item);
        return item;
    }
    /// The commands (third byte) of the payloads to `address`, in order.
    static std::vector<int> Commands(const std::vector<Bytes>& payloads, uint8_t address)
    {
        std::vector<int> commands;
        // Payloads shorter than three bytes have no command byte and are skipped before they are
        // indexed.
        for (const Bytes& payload : payloads)
            if (payload.size() >= 3 && payload[1] == address)
                commands.push_back(payload[2]);
        return commands;
    }
    static std::vector<Bytes> WithCommand(const std::vector<Bytes>& payloads, uint8_t address, uint8_t command)
    {
        std::vector<Bytes> found;
        for (const Bytes& payload : payloads)
            if (payload.size() >= 3 && payload[1] == address && payload[2] == command)
                found.push_back(payload);
        return found;
    }
    /// A signal on a target header (a target window's signal).
    CmSignal* NewTarget(const std::string& name)
    {
        // The target header is what separates a target from a source in these tests; NewSignal
        // alone gives a source.
        CmSignal* signal = NewSignal(name, name);
        signal->SetTargetHeader(&m_TargetHeader);
        return signal;
    }
    void TearDown() override
    {
        // The signals point to m_TargetHeader, a member of this class, which is destroyed before
        // the base fixture. The pointers are cleared first so that no signal is left pointing at a
        // dead header.
        for (int i = 0; i < Root().GetSignals().GetSize(); ++i)
            if (auto* signal = DynamicDowncast<CmSignal>(Root().GetSignals().GetAt(i)))
                signal->SetTargetHeader(nullptr);
        CDisplayFixture::TearDown();
    }

    CSerial_UMD_TQZ* m_Driver = nullptr;
    CMatrix_Component m_TargetHeader;
};

TEST_F(UmdTqzTest, AnEmptyDisplayEndsItsListAndSendsItsBrightness)
{
    CMonitorDisplay* display = NewDisplay(CMonitorDisplay::eeFormat_Sd);
    Driver().SendDisplay(display, true);
    // With no windows the closing 0x01 carries the count 0. It has only four bytes, whereas a 0x01
    // that defines a window goes on with its rectangle.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{B({0xCD, 3, 0x01, 0}), B({0xCD, 3, 0x06, 5})}));
}

TEST_F(UmdTqzTest, FixedTextWindowsOfEveryFormat)
{
    struct SCase
    {
        int32_t format;
        std::vector<int> commands;
    };
    // The four formats share one sequence and differ in two places: Hd adds 0x03 after 0x08, and
    // the two lamp formats add 0x0B after 0x07. The first 0x01 defines the window, the second
    // closes the list, and 0x06 brings the brightness.
    const SCase cases[] = {
        {CMonitorDisplay::eeFormat_Sd, {0x01, 0x08, 0x0E, 0x04, 0x02, 0x05, 0x07, 0x01, 0x06}},
        {CMonitorDisplay::eeFormat_Hd, {0x01, 0x08, 0x03, 0x0E, 0x04, 0x02, 0x05, 0x07, 0x01, 0x06}},
        {CMonitorDisplay::eeFormat_SixLed, {0x01, 0x08, 0x0E, 0x04, 0x02, 0x05, 0x07, 0x0B, 0x01, 0x06}},
        {CMonitorDisplay::eeFormat_TriColour, {0x01, 0x08, 0x0E, 0x04, 0x02, 0x05, 0x07, 0x0B, 0x01, 0x06}},
    };
    for (const SCase& c : cases)
    {
        CMonitorDisplay* display = NewDisplay(c.format);
        CMonitorDisplay_Item* item = AddWindow(display, 10, 100, nullptr, "CAM 1");
        // The value is split over two commands: the low word 0x1234 goes out as 34 12 in command
        // 0x04, and the top byte 0x2C appears in command 0x03, for Hd only.
        item->SetAttributes(0x2C001234);
        Driver().SendDisplay(display, true);
        const std::vector<Bytes> sent = Sent();
        EXPECT_EQ(Commands(sent, 3), c.commands) << "format " << c.format;
        // Window 0 with left 10, top 0, width 100 and height 16, two bytes each. The width is
        // sent, not the right edge of 110.
        EXPECT_EQ(sent[0], B({0xCD, 3, 0x01, 0, 10, 0, 0, 0, 100, 0, 16, 0}));
        EXPECT_EQ(sent[1], B({0xCD, 3, 0x08, 0, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00}));
        EXPECT_EQ(WithCommand(sent, 3, 0x04)[0], B({0xCD, 3, 0x04, 0, 0x34, 0x12}));
        EXPECT_EQ(WithCommand(sent, 3, 0x05)[0], B({0xCD, 3, 0x05, 0, 'C', 'A', 'M', ' ', '1', 0, 0}));
        EXPECT_EQ(WithCommand(sent, 3, 0x07)[0], B({0xCD, 3, 0x07, 0, 0, 0}));
        if (c.format == CMonitorDisplay::eeFormat_Hd)
            EXPECT_EQ(WithCommand(sent, 3, 0x03)[0], B({0xCD, 3, 0x03, 0, 0x2C, 0x00}));
        if (c.format == CMonitorDisplay::eeFormat_SixLed)
            EXPECT_EQ(WithCommand(sent, 3, 0x0B)[0], B({0xCD, 3, 0x0B, 0})) << "not a target: no lamps";
        // Taken out of the list before the delete, so the document never holds a dead pointer and
        // the next case starts without this display, which has the same number 3.
        Root().GetMonitorDisplays().Remove(display);
        delete display;
    }
}

TEST_F(UmdTqzTest, TargetWindowsGetTheLampMasksOfTablesAAndB)
{
    struct SCase
    {
        int32_t format;
        int targets;
        std::vector<Bytes> lamps;
    };
    // Target window n owns the three bits from 3n on. SixLed packs them into one 32-bit mask, so
    // window 1 gets 0x38. TriColour spreads them over three masks, so window 2 gets 0x40, 0x80 and
    // 0x100, the last written as 00 01 00 00. A fourth target sends no 0x0B at all.
    const SCase cases[] = {
        {CMonitorDisplay::eeFormat_SixLed, 2, {B({0xCD, 3, 0x0B, 0, 0x07, 0, 0, 0}), B({0xCD, 3, 0x0B, 1, 0x38, 0, 0, 0})}},
        {CMonitorDisplay::eeFormat_TriColour,
         4,
         {B({0xCD, 3, 0x0B, 0, 0x01, 0, 0, 0, 0x02, 0, 0, 0, 0x04, 0, 0, 0}),
          B({0xCD, 3, 0x0B, 1, 0x08, 0, 0, 0, 0x10, 0, 0, 0, 0x20, 0, 0, 0}),
          B({0xCD, 3, 0x0B, 2, 0x40, 0, 0, 0, 0x80, 0, 0, 0, 0x00, 1, 0, 0})}},
    };
    // Counts on across both cases, so the six signals get the distinct names T0 to T5.
    int made = 0;
    for (const SCase& c : cases)
    {
        CMonitorDisplay* display = NewDisplay(c.format);
        for (int i = 0; i < c.targets; ++i)
            AddWindow(display, i * 50, 50, NewTarget("T" + std::to_string(made++)));
        Driver().SendDisplay(display, false);
        EXPECT_EQ(WithCommand(Sent(), 3, 0x0B), c.lamps) << "format " << c.format << ": the fourth gets none";
        Root().GetMonitorDisplays().Remove(display);
        delete display;
    }
}

TEST_F(UmdTqzTest, AHalfMarkerTargetWindowTakesThreeWindowNumbers)
{
    CMonitorDisplay* display = NewDisplay(CMonitorDisplay::eeFormat_HalfMarkers);
    CmSignal* target = NewTarget("Out 1");
    CmSignal* source = NewSignal("In 1", "Cam");
    AddWindow(display, 0, 80, target);
    AddWindow(display, 80, 80, source);
    Driver().SendDisplay(display, false);
    const std::vector<Bytes> sent = Sent();
    const std::vector<Bytes> windows = WithCommand(sent, 3, 0x01);
    // Four windows and the closing count: the target window 0, its two tally windows 1 and 2, the
    // source window 3, then the 0x01 that ends the list.
    ASSERT_EQ(windows.size(), 5u);
    EXPECT_EQ(windows[1], B({0xCD, 3, 0x01, 1, 0, 0, 0, 0, 4, 0, 0, 0})) << "left tally window";
    // The right marker starts at 75, five before the window's right edge of 80, and is 4 wide. The
    // left one starts at the window's own left edge.
    EXPECT_EQ(windows[2], B({0xCD, 3, 0x01, 2, 75, 0, 0, 0, 4, 0, 0, 0})) << "right tally window";
    EXPECT_EQ(windows[3][3], 3) << "the source window follows as window 3";
    EXPECT_EQ(windows[4], B({0xCD, 3, 0x01, 4})) << "four windows in all";
    const uint16_t id = target->GetRuntimeId();
    const std::vector<Bytes> contents = WithCommand(sent, 3, 0x02);
    ASSERT_EQ(contents.size(), 4u);
    // Both markers carry the target's runtime id, low byte first, with flags in the top of the
    // high byte: 0x80 marks the left one, 0xC0 the right one.
    EXPECT_EQ(contents[1], B({0xCD, 3, 0x02, 1, id & 0xFF, (id >> 8) | 0x80}));
    EXPECT_EQ(contents[2], B({0xCD, 3, 0x02, 2, id & 0xFF, (id >> 8) | 0xC0}));
    // The label "Cam" is sent, not the name "In 1". The last 0x05 belongs to window 3, since
    // windows go out in ascending order.
    EXPECT_EQ(WithCommand(sent, 3, 0x05).back(), B({0xCD, 3, 0x05, 3, 'C', 'a', 'm', 0, 0})) << "the source's label";
}

TEST_F(UmdTqzTest, BrightnessAndTallyLayoutAsTheSettingsSay)
{
    struct SCase
    {
        uint32_t brightness, layout;
        std::vector<Bytes> tail;
    };
    // Brightness 15 is sent as 5, while 5 and 7 pass unchanged. Layouts 0 and 1 send nothing
    // extra; layout 3 adds a 0x0A with value 1 between the end of the list and the brightness.
    const SCase cases[] = {
        {15, 0, {B({0xCD, 3, 0x01, 0}), B({0xCD, 3, 0x06, 5})}},
        {5, 1, {B({0xCD, 3, 0x01, 0}), B({0xCD, 3, 0x06, 5})}},
        {7, 3, {B({0xCD, 3, 0x01, 0}), B({0xCD, 3, 0x0A, 1}), B({0xCD, 3, 0x06, 7})}},
    };
    CMonitorDisplay* display = NewDisplay(CMonitorDisplay::eeFormat_Sd);
    for (const SCase& c : cases)
    {
        Driver().SetDisplayOptions(c.brightness, c.layout);
        Driver().SendDisplay(display, false);
        EXPECT_EQ(Sent(), c.tail) << c.brightness << "/" << c.layout;
    }
}

TEST_F(UmdTqzTest, LabelsAndVBitsOfASignal)
{
    CmSignal* target = NewTarget("Out 1");
    SetLabel(target, 2, "Second");
    // The id 0x0102 goes out as 02 01. Two empty texts shrink to a single zero, whereas two filled
    // ones each get a zero of their own.
    Driver().SendLabelPair(0x0102, "", "");
    Driver().SendLabelPair(0x0102, "One", "Two");
    std::string longText(80, 'x');
    Driver().SendLabelPair(0x0102, longText, "tail");
    Driver().BroadcastText(0xF001, "12:34:57");
    const std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], B({0xCD, 0xFF, 0x0D, 0x02, 0x01, 0})) << "the shortest 0x0D";
    EXPECT_EQ(sent[1], B({0xCD, 0xFF, 0x0D, 0x02, 0x01, 'O', 'n', 'e', 0, 'T', 'w', 'o', 0}));
    // Five header bytes, 58 characters and a zero make 64. The zero therefore sits at index 63,
    // and nothing of "tail" fits behind it.
    EXPECT_EQ(sent[2].size(), 64u) << "first text cut at 59 bytes, the second at what is left";
    EXPECT_EQ(sent[2][5 + 58], 0);
    EXPECT_EQ(sent[3], B({0xCD, 0xFF, 0x05, 0x01, 0xF0, '1', '2', ':', '3', '4', ':', '5', '7', 0, 0}));
}

TEST_F(UmdTqzTest, FramesEscapeHighBytesAndTheMuteFrameSilencesTheBusForGood)
{
    Driver().SendFrame(B({0xCD, 0xFE, 0x01}));
    const std::vector<Bytes> raw = Transport().Take();
    ASSERT_EQ(raw.size(), 1u);
    // The leading FE starts the frame. The address FE inside it becomes FD DE, that is the escape
    // byte and then FE xor 20, while CD and 01 pass as they are.
    EXPECT_EQ(Bytes(raw[0].begin(), raw[0].begin() + 5), B({0xFE, 0xCD, 0xFD, 0xDE, 0x01}));

    // A mute frame with a wrong CRC does nothing; with its CRC it mutes.
    Bytes mute = S101EncodeFrame(B({0xFF, 0x81, 0x02}).data(), 3);
    EXPECT_EQ(Bytes(mute.begin(), mute.begin() + 3), B({0xFE, 0xFD, 0xDF}));
    Bytes bad = mute;
    // The last byte is the end marker, so changing the one before it damages the CRC but leaves
    // the frame complete. The bad frame has to come first, because a mute cannot be undone later
    // in the test.
    bad[bad.size() - 2] ^= 0x01;
    Feed(Driver(), bad);
    EXPECT_FALSE(Driver().IsMuted());
    Feed(Driver(), B({0x12, 0x34}));  // bytes between frames are ignored
    Feed(Driver(), mute);
    EXPECT_TRUE(Driver().IsMuted());
    // Output is tried in two ways, by a direct call and by ticks, since the mute has to stop both.
    Driver().BroadcastText(0xF001, "x");
    Tick(Driver(), 1000, 3);
    EXPECT_TRUE(Transport().Take().empty()) << "nothing goes out while muted";
    RunQueues();
    EXPECT_NE(Log().find("muted"), std::string::npos) << "said in the daily log";
}

TEST_F(UmdTqzTest, ChangedVBitsGoOutAsTrimmedRuns)
{
    // A reference to the document's own flag words, so the writes below change what the driver
    // compares with its shadow.
    std::array<uint32_t, CMatrix::kFlagWords>& bits = Root().GetFlagBits();
    Driver().SendChangedVBits();
    EXPECT_TRUE(Sent().empty()) << "nothing changed";
    // The byte number is four times the word index plus the byte's place in the word, lowest
    // first. Word 10 with FF00 is byte 41, and word 100 with its top byte set is byte 403.
    bits[0] = 0x01;          // byte 0
    bits[10] = 0x0000FF00;   // byte 41
    bits[100] = 0x01000000;  // byte 403
    Driver().SendChangedVBits();
    const std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    // Bytes 0 and 41 are 41 apart: more than 31 unchanged in between closes the first run.
    EXPECT_EQ(sent[0], B({0xCD, 0xFF, 0x02, 0, 0, 0x01}));
    EXPECT_EQ(sent[1], B({0xCD, 0xFF, 0x02, 41, 0, 0xFF}));
    // Bytes 3 and 4 hold the offset of the run: 403 is 0x193, sent as 93 01. Just the changed byte
    // follows, without the unchanged rest of its word.
    EXPECT_EQ(sent[2], B({0xCD, 0xFF, 0x02, 0x93, 0x01, 0x01})) << "byte 403";
    Driver().SendChangedVBits();
    EXPECT_TRUE(Sent().empty()) << "the shadow keeps what was sent";
    bits[100] = 0;
}

TEST_F(UmdTqzTest, TheTickSendsTheQueuedDisplaysTheClockAndTheVBitBlocks)
{
    CMonitorDisplay* display = NewDisplay(CMonitorDisplay::eeFormat_Sd);
    AddWindow(display, 0, 100, nullptr, "CAM 1");
    // Called only to create the driver, so that it exists when the transport opens.
    Driver();
    Transport().Open({});
    Driver().OnDocumentAttached();
    // Attaching just queues the display; its content waits for a tick. One vBit block goes out at
    // once, with a five-byte header and 64 bytes of data.
    EXPECT_EQ(Driver().GetPendingDisplayCount(), 1u);
    std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 1u) << "the first vBit block";
    EXPECT_EQ(sent[0].size(), 5u + 64);
    EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 5), B({0xCD, 0xFF, 0x02, 0, 0}));

    Tick(Driver(), 10);
    sent = Sent();
    EXPECT_EQ(Driver().GetPendingDisplayCount(), 0u);
    EXPECT_EQ(WithCommand(sent, 3, 0x05).size(), 1u) << "the display went out";
    const std::vector<Bytes> clock = WithCommand(sent, 0xFF, 0x05);
    ASSERT_EQ(clock.size(), 1u);
    // The clock text goes to id 0xF001, low byte first.
    EXPECT_EQ(clock[0][3], 0x01);
    EXPECT_EQ(clock[0][4], 0xF0);
    EXPECT_EQ(clock[0].size(), 5u + 8 + 2) << "HH:MM:SS and its zeros";
    // Index 5 + 7 is the last digit of HH:MM:SS, whose parity is that of the seconds. At 12:34:57
    // the digit is 7, so index 5 + 2, the first colon, holds 0x0F. Reading the sent text keeps the
    // test independent of the wall clock.
    const bool odd = (clock[0][5 + 7] - '0') % 2 != 0;
    EXPECT_EQ(clock[0][5 + 2], odd ? 0x0F : ':') << "the first colon blinks on odd seconds";
    const std::vector<Bytes> blocks = WithCommand(sent, 0xFF, 0x02);
    ASSERT_EQ(blocks.size(), 1u);
    // The first block covered bytes 0 to 63, so this one starts at 64.
    EXPECT_EQ(blocks[0][3], 64) << "the next block of the table";

    // The same second again: no new clock; the cyclic refresh sends the display once due.
    Tick(Driver(), 10);
    EXPECT_TRUE(WithCommand(Sent(), 0xFF, 0x05).empty());
    Tick(Driver(), 200);
    EXPECT_EQ(WithCommand(Sent(), 3, 0x05).size(), 1u) << "refreshed";
}

// A full display crosses a real serial line: the driver on one end of a socat pty pair at
// "115200,N,8,2", the frames read back whole on the other end.
TEST_F(UmdTqzTest, AFullDisplayCrossesAPtyPair)
{
    if (!transport_test::SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    transport_test::SocatPair pair;
    ASSERT_TRUE(pair.Ready()) << "socat gave no pty names";
    CMonitorDisplay* display = NewDisplay(CMonitorDisplay::eeFormat_HalfMarkers);
    AddWindow(display, 0, 80, NewTarget("Out 1"));
    AddWindow(display, 80, 80, NewSignal("In 1", "Cam"));
    AddWindow(display, 160, 80, nullptr, std::string("Studio \xC3\xA4 \xC3\xBE"));  // a byte to escape
    Driver().SendDisplay(display, true);
    // The reference comes from the fixture's driver and its captured transport; the second driver
    // below must yield the same payloads over the line.
    const std::vector<Bytes> expected = Sent();

    // Declared before the transport and the driver, so it is destroyed after them: the connection
    // works on this thread's context.
    transport_test::IoThread io;
    std::shared_ptr<CSerial_Connection> transport = CreateConnection(pair.Device(0));
    ASSERT_TRUE(transport);
    transport->UseIoContext(io.Context());
    CSerial_UMD_TQZ driver;
    driver.SetPortText(pair.Device(0));
    // This driver is not made by the fixture, so its document, root and connection are wired by
    // hand before anything is sent.
    CSerial_AdminAccess::Configuration(driver) = &Document();
    CSerial_AdminAccess::ConfigurationRoot(driver) = &Root();
    driver.AttachConnection(transport);
    transport->Open("115200,N,8,2");
    ASSERT_TRUE(transport->IsOpen());
    // Reads the settings back from the open port, to prove that the rate and the second stop bit
    // of the port text were applied.
    termios tio{};
    ASSERT_EQ(tcgetattr(transport->GetHandle(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), B115200);
    EXPECT_TRUE(tio.c_cflag & CSTOPB);
    // Opened before the display is sent. O_NOCTTY keeps the pty from becoming the controlling
    // terminal of the test, and O_NONBLOCK keeps a read from hanging.
    const int peer = ::open(pair.Device(1).c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(peer, 0);

    driver.SendDisplay(display, true);
    std::vector<Bytes> received;
    // One decoder serves all reads here, because a read may end in the middle of a frame.
    CS101_Decoder decoder;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received.size() < expected.size() && std::chrono::steady_clock::now() < deadline)
    {
        pollfd p{peer, POLLIN, 0};
        // A timeout and an error both go round again; the 100 ms wait lets the loop look at its
        // deadline regularly.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        uint8_t buffer[512];
        const ssize_t n = ::read(peer, buffer, sizeof buffer);
        // The index is signed like n, so a failed read with n = -1 runs the loop zero times.
        for (ssize_t i = 0; i < n; ++i)
            if (decoder.Feed(buffer[i]) == ES101Event::eeFrame)
                received.emplace_back(decoder.GetMessage(), decoder.GetMessage() + decoder.GetMessageLength());
    }
    ::close(peer);
    transport->Close();
    // If the deadline passed first, the received list is short and the comparison fails here.
    EXPECT_EQ(received, expected);
}

}  // namespace umd_tqz_test

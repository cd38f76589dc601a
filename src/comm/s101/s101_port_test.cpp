/*
 * Tests the framing layer of the bus port against a capturing transport: bytes written through the
 * port are taken back from the transport, and bytes fed in show up as decoded frames in
 * RecordingPort. The cases cover escaping and CRC, bus timing, trace output, recovery from broken
 * or oversized input, and the transmit queue. The fixture builds a fresh port and transport for
 * each test, while the debug flags are global and are put back by its destructor.
 */
#include "comm/s101/s101_port.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "comm/s101/s101_test_support.h"
#include "core/test_support.h"
#include "core/trace.h"

namespace s101_port_test {

using s101_test::Bytes;
using s101_test::CaptureTransport;
using s101_test::Frame;
using s101_test::Join;

using s101_test::RecordingPort;

class S101PortTest : public ::testing::Test
{
protected:
    S101PortTest()
    {
        // The name appears in the trace lines the tests search for, such as "Bus - S101:".
        port.SetDisplayName("Bus");
        port.AttachConnection(transport);
        transport->Open("");
    }
    // The flags outlive the fixture, so a test that adds a trace flag would otherwise change the
    // output of those after it.
    ~S101PortTest() override { SetDebugFlags(kDefaultDebugFlags); }

    std::shared_ptr<CaptureTransport> transport = std::make_shared<CaptureTransport>();
    RecordingPort port;
};

/// A message whose CRC's high byte needs escaping, so its FD xx comes right before the FF.
Bytes MessageWithEscapedLastCrcByte()
{
    // Tries message after message by counting n in the last two bytes until the complemented CRC
    // has a high byte of F8 or more, the range that must be escaped.
    for (uint32_t n = 0;; ++n)
    {
        Bytes m = {0x05, 0x10, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
        if (static_cast<uint16_t>(~Crc16Update(0xFFFF, m.data(), m.size())) >> 8 >= 0xF8)
            return m;
    }
}

TEST_F(S101PortTest, WriteFrameSendsOneEscapedFrameCountsItAndArmsTheBusTiming)
{
    const Bytes message = {0x00, 0x01, 0x00};
    port.WriteFrame(message.data(), message.size());
    const std::vector<Bytes> writes = transport->Take();
    ASSERT_EQ(writes.size(), 1u);
    // 14 DF is the CRC 0xDF14, low byte first; both bytes are below F8 and so go out unescaped.
    EXPECT_EQ(test_support::Hex(std::string(writes[0].begin(), writes[0].end())), "FE 00 01 00 14 DF FF");
    EXPECT_EQ(port.GetFramesWritten(), 1);

    // Acknowledgements count the frames down, never below 0.
    port.Feed({0xFA, 0xFA, 0xFA});
    EXPECT_EQ(port.GetFramesWritten(), 0);

    const Bytes escaped = {0x05, 0xFE, 0xF8};
    port.WriteFrame(escaped.data(), escaped.size());
    const Bytes frame = Join(transport->Take());
    // An escaped byte becomes FD followed by the byte with bit 0x20 flipped: FE gives FD DE and F8
    // gives FD D8. The 05 stays as it is.
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 6), (Bytes{0xFE, 0x05, 0xFD, 0xDE, 0xFD, 0xD8}));
    EXPECT_EQ(frame.back(), 0xFF);
}

TEST_F(S101PortTest, BusTimingFollowsTheBaudRate)
{
    struct Case
    {
        uint32_t baud;
        size_t length;
        uint32_t busy;
    };
    // The expected times are 22 ms plus ten bit times per byte, rounded down: 44 bytes at 115200
    // baud take 3.8 ms, giving 25, and 96 bytes at 9600 take 100 ms, giving 122. A rate of 0 must
    // give no busy time whatever the length, and must not divide by zero.
    for (const Case& c : {Case{115200, 44, 25}, Case{115200, 0, 22}, Case{9600, 96, 122}, Case{0, 44, 0},
                          Case{0, 960, 0}})
    {
        port.SetBaudRate(c.baud);
        // Clears what the previous case left, so that each result comes from its own write.
        port.SetBusTimes(0, 0);
        const Bytes bytes(c.length, 0x11);
        port.WriteUnframed(bytes.data(), bytes.size());
        EXPECT_EQ(port.GetBusyTime(), c.busy) << c.baud << " baud, " << c.length << " bytes";
        EXPECT_EQ(port.GetGapTime(), CSerial_S101::kGapMs);
        EXPECT_EQ(Join(transport->Take()), bytes);
    }
    // The serial port's rate is the bus rate; a settings record without one keeps it.
    SSerialSettings settings;
    settings.baudRate = 38400;
    port.AdjustCommState(settings);
    EXPECT_EQ(port.GetBaudRate(), 38400u);
    // A rate of 0 in the settings means none given, so the 38400 from before must survive.
    settings.baudRate = 0;
    port.AdjustCommState(settings);
    EXPECT_EQ(port.GetBaudRate(), 38400u);
}

TEST_F(S101PortTest, ReceivedFramesAndBytesBetweenThem)
{
    test_support::TraceCapture trace;
    port.SetTrace(true);
    const Bytes good = {0x05, 0x87, 0x01, 0x00, 0x90, 0x01};
    const Bytes escapedCrc = MessageWithEscapedLastCrcByte();
    const Bytes escapedFrame = Frame(escapedCrc);
    // Checks the helper's promise: the frame ends in FD, the escaped CRC byte, FF. The receiver
    // has to undo that escape before it can check the CRC.
    ASSERT_EQ(escapedFrame[escapedFrame.size() - 3], 0xFD);

    Bytes stream = {0xFE, 0x05, 0xFF};                      // too short: error, not dispatched
    stream.push_back(0xFF);                                 // end outside a frame
    const Bytes first = Frame({0x07, 0x10});
    // Leaves FE 07 10 without CRC or end, so the FE of the next frame arrives inside an open one.
    // That partial frame must be dropped and the new one read in full.
    stream.insert(stream.end(), first.begin(), first.end() - 3);  // cut by a new begin
    const Bytes second = Frame(good);
    stream.insert(stream.end(), second.begin(), second.end());
    stream.insert(stream.end(), escapedFrame.begin(), escapedFrame.end());
    stream.push_back(0xFD);  // between frames: an address no device has
    // Split anywhere: one byte at a time gives the same.
    for (uint8_t b : stream)
        port.ReceiveByte(b);

    // Only the two complete frames arrive, with CRC and escapes removed; the short and the cut one
    // leave nothing but trace text.
    ASSERT_EQ(port.frames.size(), 2u);
    EXPECT_EQ(port.frames[0], good);
    EXPECT_EQ(port.frames[1], escapedCrc);
    EXPECT_EQ(port.GetCurrentAddress(), 0xFD);
    const std::string text = trace.Text();
    EXPECT_NE(text.find("<RxData Error>"), std::string::npos);
    EXPECT_NE(text.find("Bus - RxData Error [ fe,05,ff ]"), std::string::npos);
    EXPECT_NE(text.find("<Out-of-line EOF>"), std::string::npos);
    const size_t bof = text.find("<Out-of-line BOF>");
    ASSERT_NE(bof, std::string::npos);
    EXPECT_EQ(text.find("<Out-of-line BOF>", bof + 1), std::string::npos) << "traced once";
}

TEST_F(S101PortTest, ReceivedBytesKeepTheBusBusyUntilTheFrameEnds)
{
    port.SetBusTimes(0, 0);
    const Bytes frame = Frame({0x05, 0x10, 0x01});
    // Everything but the closing FF: the port must consider the bus occupied while a frame is
    // still coming in.
    port.Feed(Bytes(frame.begin(), frame.end() - 1));
    EXPECT_EQ(port.GetBusyTime(), CSerial_S101::kReceiveBusyMs);
    port.Feed({0xFF});
    EXPECT_EQ(port.GetBusyTime(), 0u);
}

TEST_F(S101PortTest, FrameTracesOfTheS101FlagAreCutAfterTheirLimits)
{
    SetDebugFlags(kDefaultDebugFlags | CSerial_S101::kTraceS101);
    test_support::TraceCapture trace;
    const Bytes shortMessage = {0x05, 0x10};
    port.WriteFrame(shortMessage.data(), shortMessage.size());
    // Fifty bytes exceed both trace limits, and byte i has the value i, so the last value shown
    // tells where the cut fell: 1f when sent, 28 when received.
    Bytes longMessage(50);
    for (size_t i = 0; i < longMessage.size(); ++i)
        longMessage[i] = static_cast<uint8_t>(i);
    port.WriteFrame(longMessage.data(), longMessage.size());
    port.Feed(Frame(shortMessage));
    port.Feed(Frame(longMessage));

    const std::string text = trace.Text();
    EXPECT_NE(text.find(" >>> Bus - S101: fe,05,10"), std::string::npos) << text;
    // 32 bytes shown, then ",...".
    EXPECT_NE(text.find(" >>> Bus - S101: fe,00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,"
                        "17,18,19,1a,1b,1c,1d,1e,1f,..."),
              std::string::npos);
    // Received: from the FE up to the last CRC byte, 42 bytes shown.
    const Bytes shortFrame = Frame(shortMessage);
    // The received trace includes the CRC, at positions 3 and 4 behind FE 05 10. This holds as
    // long as neither CRC byte needs an escape.
    char crc[16];
    std::snprintf(crc, sizeof crc, "%02x,%02x", shortFrame[3], shortFrame[4]);
    EXPECT_NE(text.find(std::string(" <<< Bus - S101: fe,05,10,") + crc), std::string::npos) << text;
    EXPECT_NE(text.find(",26,27,28,..."), std::string::npos);
    // Value 28 is the 42nd byte counting the FE, so 29 must not follow it.
    EXPECT_EQ(text.find(",28,29"), std::string::npos);
}

TEST_F(S101PortTest, AnOversizedFrameIsDroppedAndTheNextOneRead)
{
    test_support::TraceCapture trace;
    Bytes huge = {0xFE};
    // The filler 0x41 needs no escape, so the bytes inside the frame exceed the limit by count
    // alone. The receiver must drop them and be ready for the next FE.
    huge.resize(kS101MaxFrameBytes + 10, 0x41);
    huge.push_back(0xFF);
    port.Feed(huge);
    port.Feed(Frame({0x05, 0x10}));
    ASSERT_EQ(port.frames.size(), 1u);
    EXPECT_EQ(port.frames[0], (Bytes{0x05, 0x10}));
    EXPECT_NE(trace.Text().find("<RxData Overflow>"), std::string::npos);
}

TEST_F(S101PortTest, QueuedFramesLeaveInBurstsThatEndAtTheBatchEndFlag)
{
    // No bus times and a rate of 0 keep the busy time at zero, so each timer call below is free to
    // send.
    port.SetBusTimes(0, 0);
    port.SetBaudRate(0);
    auto block = std::make_shared<const Bytes>(Bytes{0xAA, 0xBB});
    const Bytes a = {0x05, 0x20}, b = {0x05, 0x21}, c = {0x05, 0x22};
    // The false flag leaves the batch open, so this frame shares a burst with the next one; its
    // block follows as raw bytes without FE, CRC or FF.
    port.QueueFrameWithBlock(a.data(), a.size(), false, block);
    port.QueueFrame(b.data(), b.size(), true);
    port.QueueFrame(c.data(), c.size(), true);
    EXPECT_TRUE(transport->Take().empty()) << "queueing writes nothing";

    port.OnTimer(2);
    Bytes expected = Frame(a);
    expected.insert(expected.end(), block->begin(), block->end());
    const Bytes framedB = Frame(b);
    expected.insert(expected.end(), framedB.begin(), framedB.end());
    EXPECT_EQ(Join(transport->Take()), expected);
    // The flag on b ended the burst, so c is still queued and leaves at the second timer call.
    EXPECT_EQ(port.GetTransmitCount(), 1u);

    port.OnTimer(2);
    EXPECT_EQ(Join(transport->Take()), Frame(c));
}

// Garbage, split at random, never reaches past a buffer; the good frame after it is read.
TEST_F(S101PortTest, GarbageInRandomPiecesLeavesTheNextFrameReadable)
{
    // The fixed seed makes a failing round repeatable.
    std::mt19937 random(20250101);
    const Bytes good = Frame({0x05, 0x10, 0x42});
    for (int round = 0; round < 300; ++round)
    {
        Bytes garbage(random() % 300);
        // About a third of the bytes are drawn from F8 to FF, the control range, so that begins,
        // ends and escapes turn up in odd places far more often than by pure chance.
        for (uint8_t& b : garbage)
            b = static_cast<uint8_t>(random() % 3 == 0 ? 0xF8 + random() % 8 : random());
        // Without this end, an open frame or a pending escape from the garbage could swallow the
        // start of the good frame.
        garbage.push_back(0xFF);  // ends a frame in progress
        garbage.insert(garbage.end(), good.begin(), good.end());
        port.frames.clear();
        for (size_t at = 0; at < garbage.size();)
        {
            // Pieces of 1 to 17 bytes, cut to what is left, so block borders fall inside frames
            // and escapes.
            const size_t piece = std::min<size_t>(1 + random() % 17, garbage.size() - at);
            port.ReceiveBlock(garbage.data() + at, piece);
            at += piece;
        }
        ASSERT_FALSE(port.frames.empty());
        // Garbage may by chance form a frame of its own, so the last frame is compared and not the
        // count.
        EXPECT_EQ(port.frames.back(), (Bytes{0x05, 0x10, 0x42})) << "round " << round;
    }
}

}  // namespace s101_port_test

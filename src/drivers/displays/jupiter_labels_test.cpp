/*
 * Feeds framed bytes into the two label drivers and compares the frames and labels that come out.
 * Outbound tests bind signals, tick the driver and take the written frames from Transport(), which
 * empties it. Inbound tests feed a frame, let the queues run and then read label 8 of the signal.
 * Received frames are acknowledged first, so where an answer is expected it is the second write.
 */
#include "drivers/displays/jupiter_labels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_support.h"
#include "drivers/displays/umd_test_support.h"
#include "model/pseudo_device.h"

namespace jupiter_labels_test {

using umd_test::B;
using umd_test::Bytes;
using umd_test::Cat;

// Uses the driver's own framing, which the tests also check against literal bytes, checksum
// included.
Bytes Frame(const Bytes& data) { return CSerial_UMD_Jupiter::BuildFrame(data.data(), data.size()); }

class JupiterLabelsTest : public umd_test::CDisplayFixture
{
protected:
    /// A pseudo device of the configuration whose main signal is `main` (on its `source` side or
    /// its target side) with `slots` (slot, signal).
    CMatrix_PseudoDevice* NewDevice(CmSignal* main, bool source, const std::vector<std::pair<int, CmSignal*>>& slots)
    {
        // The link is made in both directions: the signal sits in slot 0 of the device and points
        // back to it. The driver needs the pointer to find the device and then reads its slots.
        auto* device = new CMatrix_PseudoDevice(Commissioner());
        Root().GetPseudoDevices().AddTail(device);
        if (source)
        {
            device->SetSourceSlot(main, 0);
            main->SetSourceDevice(device);
        }
        else
        {
            device->SetTargetSlot(main, 0);
            main->SetTargetDevice(device);
        }
        // The slots go on the same side as the main signal: source slots serve inbound levels,
        // target slots outbound ones.
        for (const auto& [slot, signal] : slots)
            source ? device->SetSourceSlot(signal, slot) : device->SetTargetSlot(signal, slot);
        return device;
    }
};

// ---- frame -------------------------------------------------------------------------------------

TEST_F(JupiterLabelsTest, FramesAreCheckedAckedOrNakedAndStatusIsAnswered)
{
    CSerial_UMD_JupiterAscii& driver = Make<CSerial_UMD_JupiterAscii>();
    // The 41 comes before any frame start and is dropped. 01 + FF wraps to 0, so the frame is
    // valid and its acknowledgement and status answer follow as two writes.
    Feed(driver, B({0x41, 0x02, 0x01, 0x01, 0xFF}));
    EXPECT_EQ(Transport().Take(), (std::vector<Bytes>{B({0x06}), B({0x02, 0x02, 0x02, 0x00, 0xFE})}));
    test_support::TraceCapture trace;
    // 01 + FE gives FF instead of 0.
    Feed(driver, B({0x02, 0x01, 0x01, 0xFE}));
    EXPECT_EQ(Transport().Take(), (std::vector<Bytes>{B({0x15})})) << "a wrong checksum: NAK, no answer";
    EXPECT_NE(trace.Text().find("Jupiter-LabelExchange (ASCII): Checksum Error"), std::string::npos);
    Feed(driver, Frame(B({0x77, 0x00})));
    EXPECT_EQ(Transport().Take(), (std::vector<Bytes>{B({0x06})})) << "77 is only acknowledged";
}

// ---- ASCII index ---------------------------------------------------------------------------------

TEST_F(JupiterLabelsTest, AsciiSendsTheSourceLabelOfEveryBoundIndexEverySecond)
{
    // The eight data bytes add up to 213 hex. The low byte 13 gives the checksum ED.
    EXPECT_EQ(Frame(CSerial_UMD_JupiterAscii::BuildLabel(7, "CAM")),
              B({0x02, 0x08, 0x7B, 0x30, 0x30, 0x30, 0x37, 0x43, 0x41, 0x4D, 0xED}));
    // The head of 5 and 300 characters make 305 bytes, cut to 255.
    EXPECT_EQ(CSerial_UMD_JupiterAscii::BuildLabel(1, std::string(300, 'x')).size(), 255u) << "cut, not dropped";

    CmSignal* source = NewSignal("Camera", "CAM");
    CmSignal* target = NewSignal("Monitor");
    Switch(target, source);
    // 2047 is the last valid index. The target has no label of its own here, so "CAM" must come
    // from the source switched to it.
    CSerial_UMD_JupiterAscii& driver = Make<CSerial_UMD_JupiterAscii>({{"Outbound-ID-2047", Id(target)}});
    driver.OnTick(2);
    EXPECT_EQ(Transport().Take(), std::vector<Bytes>{Frame(CSerial_UMD_JupiterAscii::BuildLabel(2047, "CAM"))});
    // 502 ms have passed, so the refresh is not due. The next 500 ms bring the total to 1002.
    driver.OnTick(500);
    EXPECT_TRUE(Transport().Take().empty());
    driver.OnTick(500);
    EXPECT_EQ(Transport().Take().size(), 1u) << "the refresh every second";
}

TEST_F(JupiterLabelsTest, MoreThanEightOutstandingWritesPauseTheLabelsAndKeepTheMarks)
{
    CmSignal* s = NewSignal("S", "x");
    umd_test::Settings settings;
    // One signal is bound to five indices, and each of them has to send its own frame.
    for (int n = 0; n < 5; ++n)
        settings["ID-0" + std::to_string(n)] = Id(s);
    CSerial_UMD_JupiterAscii& driver = Make<CSerial_UMD_JupiterAscii>(settings);
    // 9 is the smallest count that pauses sending, since the limit is more than 8.
    CSerial_AdminAccess::PostedDeliveries(driver) = 9;
    driver.OnTick(2);
    EXPECT_TRUE(Transport().Take().empty());
    CSerial_AdminAccess::PostedDeliveries(driver) = 0;
    driver.OnTick(2);
    EXPECT_EQ(Transport().Take().size(), 5u) << "every marked index once the writes went out";
}

TEST_F(JupiterLabelsTest, AsciiInboundLabelsSetLabelEight)
{
    CmSignal* in = NewSignal("In");
    CSerial_UMD_JupiterAscii& driver = Make<CSerial_UMD_JupiterAscii>({{"Inbound-ID-0042", Id(in)}});
    m_Clock.Advance(1);
    Feed(driver, Frame(Cat(B({0x7B}), B("0042Studio"))));
    EXPECT_EQ(LabelAfterQueues(in, 8), "Studio");
    m_Clock.Advance(1);
    // The driver's HandleMessage does not trim, so the leading space is removed further along the
    // way.
    Feed(driver, Frame(Cat(B({0x78}), B("0042 VTR"))));
    EXPECT_EQ(LabelAfterQueues(in, 8), "VTR");
    // One index past the table, one with a letter among the digits, and one that is a digit short.
    // None may disturb the label already set.
    for (const char* ignored : {"2048late", "00x2bad", "004"})
    {
        m_Clock.Advance(1);
        Feed(driver, Frame(Cat(B({0x7B}), B(ignored))));
    }
    EXPECT_EQ(LabelAfterQueues(in, 8), "VTR");
}

// ---- binary index -------------------------------------------------------------------------------

TEST_F(JupiterLabelsTest, BinaryLevelsGrowWithTheChangedLevelsAndStay)
{
    CmSignal* source = NewSignal("Camera", "CAM 1");
    CmSignal* target = NewSignal("Monitor");
    Switch(target, source);
    CmSignal* slot3 = NewSignal("Slot 3");
    CmSignal* slot6 = NewSignal("Slot 6");
    CmSignal* feed = NewSignal("Feed", "ISO");
    // Slot 3 is left without a source, so its level text is empty, while slot 6 shows the label of
    // its feed.
    Switch(slot6, feed);
    CSerial_UMD_JupiterBinary& driver = Make<CSerial_UMD_JupiterBinary>({{"ID-05", Id(target)}});
    driver.OnTick(2);
    const std::vector<Bytes> first = Transport().Take();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], Frame(Cat(B({0x88, 0x00, 0, 0, 0, 5}), B("CAM 1   "))))
        << "only level 0 changed: 6 + 8 data bytes";

    // The device appears after the first tick, which shows that a new level alone marks the entry
    // again. Slots 4 and 5 stay empty and become NC.
    NewDevice(target, false, {{3, slot3}, {6, slot6}});
    driver.OnTick(2);
    const std::vector<Bytes> levels = Transport().Take();
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0], Frame(Cat(B({0x88, 0x00, 0, 0, 0, 5}), B("CAM 1           NC      NC      ISO     "))))
        << "levels 1..4 from target slots 3..6: an empty slot is NC";
    // Bits 0, 2, 3 and 4 are set: 1 + 4 + 8 + 16 = 0x1D. The empty level 1 still takes its eight
    // spaces in the frame, since level 4 lies above it.
    EXPECT_EQ(driver.GetChangedLevels(5), 0x1Du) << "level 1 stayed empty";

    // A request answers the levels; the changed-level mask is not cleared by sending.
    Feed(driver, Frame(B({0x87, 0x00, 0, 0, 0, 5})));
    // The first write is the acknowledgement. The second must equal the earlier frame byte for
    // byte.
    const std::vector<Bytes> answer = Transport().Take();
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer[1], levels[0]);
    Feed(driver, Frame(B({0x87, 0x00, 0, 0, 0, 6})));
    EXPECT_EQ(Transport().Take().size(), 1u) << "no outbound signal: only the acknowledgement";

    // This request gets the plain label without padding.
    Feed(driver, Frame(B({0x77, 0x00, 0, 0, 0, 5})));
    const std::vector<Bytes> label = Transport().Take();
    ASSERT_EQ(label.size(), 2u);
    EXPECT_EQ(label[1], Frame(Cat(B({0x78, 0x00, 0, 0, 0, 5}), B("CAM 1"))));
}

TEST_F(JupiterLabelsTest, BinaryInboundLevelsReachTheSourceDeviceSlots)
{
    CmSignal* in = NewSignal("In");
    CmSignal* s3 = NewSignal("S3");
    CmSignal* s4 = NewSignal("S4");
    NewDevice(in, true, {{3, s3}, {4, s4}});
    CSerial_UMD_JupiterBinary& driver = Make<CSerial_UMD_JupiterBinary>({{"Inbound-ID-0009", Id(in)}});
    m_Clock.Advance(1);
    // The 17 characters split into " Camera1", "  Left  " and a single space. The third block is
    // empty once trimmed, so slot 4 gets a made-up name.
    Feed(driver, Frame(Cat(B({0x8B, 0, 0, 0, 9}), B(" Camera1  Left   "))));
    RunQueues();
    EXPECT_EQ(in->GetLabel(8, false), "Camera1");
    EXPECT_EQ(s3->GetLabel(8, false), "Left");
    EXPECT_EQ(s4->GetLabel(8, false), "Camera-2") << "an empty block: the first six characters and its number";
    m_Clock.Advance(1);
    Feed(driver, Frame(Cat(B({0x7B, 0, 0, 0, 9}), B("Plain"))));
    EXPECT_EQ(LabelAfterQueues(in, 8), "Plain");
    // The index bytes 00 00 08 00 are 2048, one past the last entry.
    Feed(driver, Frame(Cat(B({0x7B, 0, 0, 8, 0}), B("Far"))));
    EXPECT_EQ(LabelAfterQueues(in, 8), "Plain") << "index 2048 is outside the table";
}

}  // namespace jupiter_labels_test

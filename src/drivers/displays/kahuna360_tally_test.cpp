// The Kahuna 360 tally: frames opened by their first byte, the mask most significant bit first
// into the configured GPIs, keep-alives, supervision only after the first frame; over a pty.

#include "drivers/displays/kahuna360_tally.h"

#include <gtest/gtest.h>

#include <string>

#include "comm/protocol_table.h"
#include "core/test_support.h"
#include "drivers/displays/gpio_driver_test_support.h"

namespace kahuna360_tally_test {

using gpio_driver_test::Bytes;
using gpio_driver_test::CDriverFixture;
using gpio_driver_test::Settings;
using Driver = CSerial_Tally_Kahuna360;
constexpr int32_t I = CGpi::kInput;

/// A tally frame for number N with the mask; byte 4 and 5 as given.
Bytes Tally(uint16_t number, uint32_t mask, uint8_t byte4 = 1, uint8_t byte5 = 0)
{
    // The bytes not set below stay zero; the driver does not look at them in a tally frame.
    Bytes frame(24, 0);
    frame[0] = 0xF1;
    frame[4] = byte4;
    frame[5] = byte5;
    frame[6] = static_cast<uint8_t>(number >> 8);
    frame[7] = static_cast<uint8_t>(number);
    // The shifts are 24, 16, 8 and 0, so 0x41000000 goes out as 41 00 00 00 in bytes 8 to 11.
    for (int i = 0; i < 4; ++i)
        frame[static_cast<size_t>(8 + i)] = static_cast<uint8_t>(mask >> (24 - 8 * i));
    return frame;
}
// The 0x55 filler opens no frame, so a wrong length for F2 or F3 would show up in the frame that
// follows.
Bytes KeepAlive(uint8_t first) { Bytes frame(first == 0xF2 ? 16 : 24, 0x55); frame[0] = first; return frame; }
Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Bit 00 at 100, bit 01 at 200, bit 07 at 300.
const Settings kBits = {{"00-Tally Signal", "#100"}, {"01-Tally Signal", "#200"}, {"07-Tally Signal", "#300"},
                        {"08-Tally Signal", "#400"}};

class Kahuna360TallyTest : public CDriverFixture
{
protected:
    // The settings include index 8 on purpose: it lies just past the configured bits, and the
    // tests prove that it has no effect.
    Driver& Made() { return Make<Driver>(kBits); }
    // Run() follows the feed because the driver only requests levels; the tests read the resulting
    // states afterwards.
    void Send(Driver& driver, const Bytes& bytes)
    {
        m_Clock.Advance(1);
        Feed(driver, bytes);
        Run();
    }
};

TEST_F(Kahuna360TallyTest, FramesSetTheConfiguredBitsMostSignificantFirst)
{
    struct SCase
    {
        const char* name;
        Bytes bytes;
        bool gpi110, gpi210, gpi310;
    };
    // Each case starts from 110 off, 210 and 310 on (N = 10, bits 1 and 7: 0x41000000).
    Bytes partial = Tally(10, 0);
    // Keeps the opening byte up to the number, F1 00 00 00 01 00 00 0A, and cuts just before the
    // mask. The 16 bytes of an F2 frame then fill it to exactly 24, giving the mask F2 55 55 55:
    // bits 0 and 1 are on and bit 7 is off.
    partial.resize(8);
    const SCase cases[] = {
        {"N = 10, mask 0x80000000: 110 on, every other configured bit off", Tally(10, 0x80000000), true, false, false},
        {"noise outside frames is dropped", Join({{0x00, 0x17, 0xF4, 0xFF}, Tally(10, 0x80000000)}), true, false, false},
        {"byte 4 not 1: a keep-alive", Tally(10, 0x80000000, 2, 0), false, true, true},
        {"byte 5 not 0: a keep-alive", Tally(10, 0x80000000, 1, 1), false, true, true},
        {"keep-alives F2 and F3", Join({KeepAlive(0xF2), KeepAlive(0xF3)}), false, true, true},
        {"a keep-alive's 16 bytes end it: the tally after it is read",
         Join({KeepAlive(0xF2), Tally(10, 0x80000000)}), true, false, false},
        {"a frame stopped midway is completed by the next bytes (F2 is the mask's first byte: bits 0..3, 6)",
         Join({partial, KeepAlive(0xF2)}), true, true, false},
        {"another number leaves these", Tally(11, 0x00000000), false, true, true},
        {"bit 8 is never written", Tally(10, 0x41800000), false, true, true},
    };
    // The starting frame writes all three configured GPIs, so no case depends on what the one
    // before it left behind.
    for (const SCase& c : cases)
    {
        Driver& driver = Made();
        Send(driver, Tally(10, 0x41000000));
        // A case that expects no change proves something only if this starting state was really
        // reached.
        ASSERT_TRUE(Level(I, 210) && Level(I, 310) && !Level(I, 110)) << c.name;
        Send(driver, c.bytes);
        EXPECT_EQ(Level(I, 110), c.gpi110) << c.name;
        EXPECT_EQ(Level(I, 210), c.gpi210) << c.name;
        EXPECT_EQ(Level(I, 310), c.gpi310) << c.name;
    }
    // The base 400 plus N = 10 would give 410; a dummy state there shows that no request was made
    // for it.
    EXPECT_TRUE(Document().LookupGpiState(I, 410)->IsDummy()) << "bit 8's setting is not read";
    Driver& driver = Made();
    EXPECT_EQ(driver.GetSignalBase(0), 100);
    EXPECT_EQ(driver.GetSignalBase(7), 300);
    EXPECT_EQ(driver.GetSignalBase(8), 0);
}

// Bit 3 is mask bit 28, hence 0x10000000. With base 1 the number 0x0102 must reach GPI 0x0103;
// swapped bytes would give 0x0202.
TEST_F(Kahuna360TallyTest, TheNumberIsBigEndianAndAddsToTheBase)
{
    Driver& driver = Make<Driver>({{"03-Tally Signal", "#1"}});
    Send(driver, Tally(0x0102, 0x10000000));  // bit 3
    EXPECT_TRUE(Level(I, 0x0103));
    // 0xFFFF + 1 is 0x10000, one past the 16-bit range. The sum must neither wrap round to a low
    // GPI nor be clamped to 0xFFFF, which the dummy check below covers.
    Send(driver, Tally(0xFFFF, 0x10000000));
    EXPECT_FALSE(Level(I, 0x10000)) << "beyond the GPI numbers: not requested";
    EXPECT_TRUE(Document().LookupGpiState(I, 0xFFFF)->IsDummy());
}

TEST_F(Kahuna360TallyTest, SupervisionStartsWithTheFirstFrameAndFailsOnce)
{
    test_support::TraceCapture capture;
    Driver& driver = Made();
    // The countdown is still zero here, so even a long tick must not count as a timeout.
    driver.OnTick(60'000);
    EXPECT_FALSE(driver.HasCommProblem()) << "a device that never sent is not failed";
    Send(driver, KeepAlive(0xF3));
    EXPECT_TRUE(driver.IsItemOnline());
    // 1999 ms leaves 1 ms of the 2000; the next tick of 1 ms ends the countdown exactly at its
    // limit.
    driver.OnTick(1999);
    EXPECT_FALSE(driver.HasCommProblem());
    driver.OnTick(1);
    EXPECT_TRUE(driver.HasCommProblem());
    // The countdown has already ended, so this long tick must not report a second failure; the
    // count at the end checks that.
    driver.OnTick(60'000);
    Send(driver, Tally(10, 0x80000000));
    EXPECT_FALSE(driver.HasCommProblem()) << "any frame brings it back";
    EXPECT_TRUE(Level(I, 110)) << "the GPIs kept their states meanwhile and the frame applied";
    const std::string text = capture.Text();
    size_t failures = 0;
    // Each search resumes one character after the last hit, so every occurrence in the captured
    // text is counted.
    for (size_t at = text.find("possible communication problem"); at != std::string::npos;
         at = text.find("possible communication problem", at + 1))
        ++failures;
    EXPECT_EQ(failures, 1u);
}

TEST_F(Kahuna360TallyTest, TracesTheFrameAndEachRequest)
{
    test_support::TraceCapture capture;
    Driver& driver = Made();
    // Sent before tracing is switched on, so that the next frame changes two GPIs: 110 goes on and
    // 210 goes off.
    Send(driver, Tally(10, 0x40000000));  // 210 on
    driver.SetTrace(true);
    Send(driver, Tally(10, 0x80000000));
    const std::string text = capture.Text();
    EXPECT_EQ(text.find("07-Tally"), std::string::npos) << "bit 7 stays off: not queued, not traced";
    // The opening byte stands apart, then bytes 1 to 9 follow: byte 4 is 01, the number is 00,0a
    // and the mask begins 80,00.
    EXPECT_NE(text.find(" <<< IO - Kahuna 360: f1 - 00,00,00,01,00,00,0a,80,00,"), std::string::npos);
    EXPECT_NE(text.find(" --- IO - Kahuna 360: 010 - 00-Tally ON  (110)"), std::string::npos);
    EXPECT_NE(text.find(" --- IO - Kahuna 360: 010 - 01-Tally OFF (210)"), std::string::npos);
}

TEST(Kahuna360TallyRegistry, TheRowMakesTheDriver)
{
    const SSerialProtocolInfo* row = FindProtocol("Tally-Kahuna360");
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->title, "Tally - Kahuna 360");
    EXPECT_STREQ(row->defaultSettings, "76800,N,8,1");
    // The registry hands back a base pointer, so the cast is what shows that the row creates this
    // driver class.
    std::unique_ptr<CSerial_AdminItem> item(CreateDriver(*row));
    EXPECT_NE(dynamic_cast<Driver*>(item.get()), nullptr);
}

// --- over a pty pair ---------------------------------------------------------------------------------

using Kahuna360PtyTest = gpio_driver_test::CPtyDriverFixture;

TEST_F(Kahuna360PtyTest, FramesInPiecesReachTheGpis)
{
    Driver& driver = OnPty<Driver>(kBits, "76800,N,8,1");
    const Bytes frame = Tally(20, 0xC1000000);  // bits 0, 1 and 7
    // Cuts after byte 4, inside the header, so the driver has to keep its fill position between
    // two deliveries.
    Send(Bytes(frame.begin(), frame.begin() + 5));
    // The pause makes it likely that the two pieces arrive in separate reads.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Send(Bytes(frame.begin() + 5, frame.end()));
    // Delivery over the pty is not immediate, so the test polls for the levels; 20 plus the bases
    // gives 120, 220 and 320.
    EXPECT_TRUE(WaitUntil([&] { return Level(I, 120) && Level(I, 220) && Level(I, 320); }));
    EXPECT_TRUE(driver.IsItemOnline());
}

}  // namespace kahuna360_tally_test

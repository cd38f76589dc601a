// The GPI interface drivers (TSL 3.1 emulation, TSL tally, camera talkback controller) and the
// Ross Furio GPO driver: vectors through the parsers and the writes, their settings, timelines
// on ticks; and over a socat pty pair.

#include <gtest/gtest.h>

#include "comm/protocol_table.h"
#include "drivers/displays/ctp_gpio.h"
#include "drivers/displays/gpio_driver_test_support.h"
#include "drivers/displays/ross_furio.h"
#include "drivers/displays/tsl31_gpio.h"
#include "drivers/displays/tsl_tally.h"

namespace gpio_interface_test {

using gpio_driver_test::Bytes;
using gpio_driver_test::CDriverFixture;
// The short names keep the expectations readable: Level(I, 120) reads input 120 and Level(O, 40)
// reads output 40.
constexpr int32_t I = CGpi::kInput;
constexpr int32_t O = CGpi::kOutput;

/// An 18-byte TSL 3.1 message of `address` with the tally bits.
Bytes TslMessage(uint8_t address, uint8_t tally)
{
    // Bytes 2 to 17 stay 0x20, the ASCII space, so the display text of the message is blank and
    // only the first two bytes differ between cases.
    Bytes message(18, 0x20);
    // Bit 7 marks the start of a message, so address 5 goes out as 0x85. The 0x20 filler has that
    // bit clear and cannot be taken for a start.
    message[0] = static_cast<uint8_t>(0x80 | address);
    message[1] = tally;
    return message;
}

class GpioInterfaceTest : public CDriverFixture
{
};

// --- TSL 3.1 ----------------------------------------------------------------------------------------

TEST_F(GpioInterfaceTest, Tsl31MapsTheTallyBitsOfAnAddressToFourInputs)
{
    // Each address covers four inputs from the base on, so address 5 starts at 100 + 5 * 4 = 120.
    // Tally 0x05 has bits 0 and 2 set, which turns on 120 and 122.
    CSerial_GPIO_TSL31& driver = Make<CSerial_GPIO_TSL31>({{"Base-Inputs", "#100"}});
    Feed(driver, TslMessage(5, 0x05));
    Run();
    for (const auto& [number, level] : {std::pair{120u, true}, {121u, false}, {122u, true}, {123u, false}})
        EXPECT_EQ(Level(I, number), level) << number;
    // A byte with bit 7 starts over: the cut message before it counts for nothing.
    Bytes cut = TslMessage(5, 0x0F);
    // Nine of the 18 bytes remain, so the header 0x86 of the next message arrives where the parser
    // still expects display text.
    cut.resize(9);
    // Address 6 covers inputs 124 to 127, and bit 3 of 0x08 is the last of them, input 127.
    const Bytes next = TslMessage(6, 0x08);
    cut.insert(cut.end(), next.begin(), next.end());
    Feed(driver, cut);
    Run();
    // The cut message carried 0x0F, which would have turned on input 121, off until now. Its
    // staying off proves that the half message had no effect.
    EXPECT_FALSE(Level(I, 121)) << "the cut message is dropped";
    EXPECT_TRUE(Level(I, 127));
    EXPECT_EQ(Setting(driver, "Base-Outputs"), "#-1") << "absent pairs are written back";
    EXPECT_EQ(Setting(driver, "Outputs"), "#64");
    EXPECT_EQ(Setting(driver, "Base-Inputs"), "#100") << "a present one stays";
}

TEST_F(GpioInterfaceTest, Tsl31SendsFullGroupsOfFourOutputs)
{
    // Six outputs from 10 on are 10 to 15. They hold one whole group, 10 to 13, while 14 and 15 do
    // not fill a second one.
    CSerial_GPIO_TSL31& driver = Make<CSerial_GPIO_TSL31>({{"Base-Outputs", "#10"}, {"Outputs", "#6"}});
    SetOutput(11, true);
    driver.OnTick(2);
    std::vector<Bytes> writes = m_Transport->Take();
    ASSERT_EQ(writes.size(), 1u) << "one group: the last two outputs are never sent";
    // Output 11 is the second of its group, hence bit 1 and the tally byte 0x02 at address 0.
    EXPECT_EQ(writes[0], TslMessage(0, 0x02));
    driver.OnTick(2);
    EXPECT_TRUE(m_Transport->Take().empty()) << "nothing changed";
    SetOutput(14, true);
    driver.OnTick(2);
    EXPECT_TRUE(m_Transport->Take().empty()) << "output 14 is in the trailing group";
    SetOutput(13, true);
    driver.OnTick(2);
    writes = m_Transport->Take();
    ASSERT_EQ(writes.size(), 1u);
    // Output 13 adds bit 3 to the bit 1 still set for output 11: 0x02 | 0x08 = 0x0A.
    EXPECT_EQ(writes[0], TslMessage(0, 0x0A));
    driver.ResetPolling();
    driver.OnTick(2);
    EXPECT_TRUE(m_Transport->Take().empty()) << "a full refresh waits for the next change";
    // Output 14 belongs to no message, so this change serves only as the trigger that lets the
    // pending full refresh go out.
    SetOutput(14, false);
    driver.OnTick(2);
    EXPECT_EQ(m_Transport->Take(), (std::vector<Bytes>{TslMessage(0, 0x0A)})) << "the group unchanged, sent in full";
}

// --- TSL tally --------------------------------------------------------------------------------------

TEST_F(GpioInterfaceTest, TslTallyTakesInputBytesAndSendsOutputBits)
{
    // Ten outputs from 30 on need two data bytes: 30 to 37 in the first, 38 and 39 in the second.
    CSerial_Tally_TSL& driver = Make<CSerial_Tally_TSL>({{"Base-Inputs", "#200"}, {"Base-Outputs", "#30"},
                                                         {"Outputs", "#10"}});
    EXPECT_EQ(m_Transport->Take(), (std::vector<Bytes>{{0xFF, 0x02, 0x01, 0x01}})) << "the poll at the settings load";
    // Command 0 with the input bytes 05 and FF (sent twice, counted once).
    Feed(driver, {0xFF, 0x02, 0x03, 0x00, 0x05, 0xFF, 0xFF});
    Run();
    // Each input byte covers eight inputs, lowest bit first. 0x05 from base 200 gives 200 and 202,
    // and the 0xFF after it fills 208 to 215.
    EXPECT_TRUE(Level(I, 200));
    EXPECT_FALSE(Level(I, 201));
    EXPECT_TRUE(Level(I, 202));
    for (uint32_t n = 208; n < 216; ++n)
        EXPECT_TRUE(Level(I, n)) << n;
    EXPECT_TRUE(driver.IsItemOnline());

    for (uint32_t n = 30; n < 38; ++n)
        SetOutput(n, true);
    driver.OnTick(2);
    // The length 03 counts the command and two data bytes. The first data byte is 0xFF and is
    // doubled on the line without being counted, and 00 stands for outputs 38 and 39.
    EXPECT_EQ(m_Transport->Take(), (std::vector<Bytes>{{0xFF, 0x02, 0x03, 0x00, 0xFF, 0xFF, 0x00}}));
    Feed(driver, {0xFF, 0x02, 0x01, 0x01});  // the device asks
    // The answer to a request carries command 02, whereas the unrequested change above went out
    // with command 00. The output bytes are the same.
    EXPECT_EQ(m_Transport->Take(), (std::vector<Bytes>{{0xFF, 0x02, 0x03, 0x02, 0xFF, 0xFF, 0x00}}));
    // An escape followed by 02 starts over: the frame before it is dropped.
    Feed(driver, {0xFF, 0x02, 0x03, 0x00, 0xFF, 0x02, 0x02, 0x00, 0x00});
    Run();
    // The second frame has length 2, command 0 and one input byte 00, which switches off input 200
    // that the first report had turned on.
    EXPECT_FALSE(Level(I, 200)) << "the second frame's input bits";
    EXPECT_EQ(Setting(driver, "Inputs"), "#-1") << "every absent setting is written back";
}

// --- camera talkback controller ---------------------------------------------------------------------

TEST_F(GpioInterfaceTest, CtpFramesAndTheirChecksums)
{
    struct SCase
    {
        Bytes payload;
        Bytes frame;
    };
    // Between 10 02 and 10 03 come the payload, its length and a checksum that brings the sum to
    // zero modulo 256: 08 + 01 + F7 = 0x100. In the third case the doubled 10 counts once, so the
    // length is 02 and the sum is 10 + 00 + 02 + EE = 0x100.
    const SCase cases[] = {
        {{0x08}, {0x10, 0x02, 0x08, 0x01, 0xF7, 0x10, 0x03}},
        {{0x60, 0xF9, 0x12}, {0x10, 0x02, 0x60, 0xF9, 0x12, 0x03, 0x92, 0x10, 0x03}},
        {{0x10, 0x00}, {0x10, 0x02, 0x10, 0x10, 0x00, 0x02, 0xEE, 0x10, 0x03}},  // DLE doubled
    };
    for (const SCase& c : cases)
        EXPECT_EQ(CSerial_GPIO_CTP::Frame(c.payload), c.frame);
}

TEST_F(GpioInterfaceTest, CtpTakesTheDevicesStatesAndAnswers)
{
    CSerial_GPIO_CTP& driver = Make<CSerial_GPIO_CTP>({{"Base-Outputs", "#40"}, {"Outputs", "#12"}});
    // Writes captured while the driver was made are discarded, so the checks below see only its
    // answers to the fed frames.
    m_Transport->Take();
    // The state bytes start at output 40: 0x81 sets 40 and 47, and 0xFF would set 48 to 55, of
    // which only 48 to 51 lie within the twelve outputs.
    const Bytes report = CSerial_GPIO_CTP::Frame({0x60, 0xF9, 0x13, 0x81, 0xFF});
    Bytes damaged = report;
    // The last two bytes are the closing 10 03, which puts the checksum third from the end.
    damaged[damaged.size() - 3] = static_cast<uint8_t>(damaged[damaged.size() - 3] + 1);  // checksum off by one
    Feed(driver, damaged);
    Run();
    EXPECT_TRUE(m_Transport->Take().empty()) << "not acknowledged";
    EXPECT_FALSE(Level(O, 40));
    Feed(driver, report);
    Run();
    // 10 06 is DLE ACK, the acknowledgement of a good frame. The refusal further down, 10 15, is
    // DLE NAK.
    EXPECT_EQ(m_Transport->Take(), (std::vector<Bytes>{{0x10, 0x06}}));
    EXPECT_TRUE(Level(O, 40));
    EXPECT_FALSE(Level(O, 41));
    EXPECT_TRUE(Level(O, 47));
    EXPECT_TRUE(Level(O, 51)) << "GPO 40 + 11, the last of 12";
    EXPECT_FALSE(Level(O, 52)) << "beyond Outputs: not taken";
    Feed(driver, {0x10, 0x41});
    EXPECT_EQ(m_Transport->Take(), (std::vector<Bytes>{{0x10, 0x15}})) << "an unknown DLE sequence is refused";
}

TEST_F(GpioInterfaceTest, CtpSendsTheStatesOfItsRange)
{
    CSerial_GPIO_CTP& driver = Make<CSerial_GPIO_CTP>({{"Base-Outputs", "#40"}, {"Outputs", "#12"}});
    driver.OnDocumentAttached();
    EXPECT_EQ(m_Transport->Take(), (std::vector<Bytes>{CSerial_GPIO_CTP::Frame({0x60, 0xF9, 0x12})}));
    SetOutput(41, true);
    SetOutput(52, true);  // outside the range
    driver.OnTick(2);
    // Output 41 is bit 1 of the first state byte, hence 02. The second byte covers 48 to 51 and
    // stays 00, although output 52 is on.
    EXPECT_EQ(m_Transport->Take(), (std::vector<Bytes>{CSerial_GPIO_CTP::Frame({0x60, 0xF9, 0x10, 0x02, 0x00})}));
    SetOutput(52, false);
    driver.OnTick(2);
    EXPECT_TRUE(m_Transport->Take().empty()) << "the same states are not sent again";
}

// --- Ross Furio -------------------------------------------------------------------------------------

TEST_F(GpioInterfaceTest, RossFurioSendsChangesAndRefreshes)
{
    CSerial_GPIO_RossFurio& driver = Make<CSerial_GPIO_RossFurio>({{"Base-Outputs", "#100"}});
    driver.ReloadGpioSettings();
    driver.OnDocumentAttached();
    SetOutput(100, true);
    driver.OnTick(2);
    // The middle byte follows the level, 0x31 for on and 0x30 for off, and the last byte changes
    // with it.
    EXPECT_EQ(m_Transport->Take(), (std::vector<Bytes>{{0x01, 0x31, 0x28}}));
    SetOutput(100, false);
    driver.OnTick(2);
    EXPECT_EQ(m_Transport->Take(), (std::vector<Bytes>{{0x01, 0x30, 0xFD}}));
    SetOutput(7, true);  // another GPO: looked at, nothing sent
    driver.OnTick(2);
    EXPECT_TRUE(m_Transport->Take().empty());
    // The refresh runs on the fixture's clock, not on the 2 ms given to OnTick. 29 s after the
    // last send is too early; two more seconds make 31 s and pass the 30 s limit.
    m_Clock.Advance(29'000);
    driver.OnTick(2);
    EXPECT_TRUE(m_Transport->Take().empty());
    m_Clock.Advance(2'000);
    driver.OnTick(2);
    EXPECT_EQ(m_Transport->Take(), (std::vector<Bytes>{{0x01, 0x30, 0xFD}})) << "the 30 s refresh";
    EXPECT_EQ(Setting(driver, "Base-Inputs"), "#-1");
    EXPECT_EQ(Setting(driver, "Inputs"), "#1") << "written before Inputs becomes 0";
}

TEST_F(GpioInterfaceTest, RossFurioWithoutRefreshSendsOnlyChanges)
{
    CSerial_GPIO_RossFurio& driver =
        Make<CSerial_GPIO_RossFurio>({{"Base-Outputs", "#100"}, {"Refresh Time", "#0"}});
    driver.OnDocumentAttached();
    // No output has changed since the attach, yet the off state goes out once, so the device
    // starts from a known level even with the refresh turned off.
    driver.OnTick(2);
    EXPECT_EQ(m_Transport->Take(), (std::vector<Bytes>{{0x01, 0x30, 0xFD}})) << "the first send after attaching";
    m_Clock.Advance(120'000);
    driver.OnTick(2);
    EXPECT_TRUE(m_Transport->Take().empty());
}

TEST(GpioInterfaceRegistry, TheFactoryMakesEachDriverForItsKey)
{
    for (const char* key : {"TSL31-GPIs", "TSL-Tally", "CTP-CameraTalkbackController", "Ross-Furio"})
    {
        const SSerialProtocolInfo* row = FindProtocol(key);
        // An assertion rather than an expectation, because the next step dereferences the row and
        // must not run on a null pointer.
        ASSERT_NE(row, nullptr) << key;
        std::unique_ptr<CSerial_AdminItem> item(CreateDriver(*row));
        EXPECT_NE(item, nullptr) << key;
    }
}

// --- over a pty pair --------------------------------------------------------------------------------

using GpioInterfacePtyTest = gpio_driver_test::CPtyDriverFixture;

TEST_F(GpioInterfacePtyTest, Tsl31MapsInputsAndSendsGpoGroups)
{
    CSerial_GPIO_TSL31& driver = OnPty<CSerial_GPIO_TSL31>({{"Base-Inputs", "#0"}, {"Base-Outputs", "#0"},
                                                             {"Outputs", "#8"}});
    // Address 2 starts at input 2 * 4 = 8, and 0x09 has bits 0 and 3 set, which are inputs 8 and
    // 11. The bytes arrive on the I/O thread, so the test has to wait for the levels.
    Send(TslMessage(2, 0x09));
    EXPECT_TRUE(WaitUntil([&] { return Level(I, 8) && Level(I, 11); })) << "address 2 is inputs 8 to 11";
    SetOutput(5, true);
    Tick(driver, 2);
    Bytes both = TslMessage(0, 0x00);
    // Output 5 is the second of the group 4 to 7, which is address 1 with bit 1. Two messages of
    // 18 bytes make the 36 read below.
    const Bytes second = TslMessage(1, 0x02);
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(Read(36), both) << "a full refresh: both groups";
}

TEST_F(GpioInterfacePtyTest, TslTallyPollsOnceAndReportsTheLoss)
{
    CSerial_Tally_TSL& driver = OnPty<CSerial_Tally_TSL>({{"Base-Inputs", "#0"}});
    EXPECT_EQ(Read(4), (Bytes{0xFF, 0x02, 0x01, 0x01})) << "the poll of the settings load";
    Tick(driver, 1);  // the first tick takes the output generation and counts nothing down
    // 4999 ms stay one short of the 5 s poll. After the poll, 5999 + 1 ms more bring the silence
    // to 11 s, where the loss is reported.
    Tick(driver, 4999);
    EXPECT_TRUE(Quiet());
    Tick(driver, 1);
    EXPECT_EQ(Read(4), (Bytes{0xFF, 0x02, 0x01, 0x01})) << "the poll after 5 s";
    Tick(driver, 5999);
    EXPECT_FALSE(driver.HasCommProblem());
    Tick(driver, 1);
    EXPECT_TRUE(driver.HasCommProblem()) << "lost after 11 s";
    Tick(driver, 60'000);
    EXPECT_TRUE(Quiet()) << "no further poll";
    // Length 2 covers command 0 and the input byte 01, which turns on input 0.
    Send({0xFF, 0x02, 0x02, 0x00, 0x01});
    EXPECT_TRUE(WaitUntil([&] { return driver.IsItemOnline() && Level(I, 0); })) << "a frame brings it back";
}

TEST_F(GpioInterfacePtyTest, CtpPollsEveryTenSecondsAndAcknowledges)
{
    CSerial_GPIO_CTP& driver = OnPty<CSerial_GPIO_CTP>({{"Base-Outputs", "#0"}, {"Outputs", "#8"}});
    driver.OnDocumentAttached();
    const Bytes request = CSerial_GPIO_CTP::Frame({0x60, 0xF9, 0x12});
    const Bytes poll = CSerial_GPIO_CTP::Frame({0x08});
    EXPECT_EQ(Read(request.size()), request) << "the state request of the document attach";
    Tick(driver, 999);
    const Bytes states = CSerial_GPIO_CTP::Frame({0x60, 0xF9, 0x10, 0x00});
    EXPECT_EQ(Read(states.size()), states) << "the first running tick refreshes the states";
    Tick(driver, 1);
    EXPECT_EQ(Read(poll.size()), poll) << "the first poll after 1 s";
    Tick(driver, 9000);
    // 9000 + 1500 = 10500 ms since the first poll, 500 beyond its 10 s period. That excess
    // shortens the next wait to 9500 ms, which the ticks of 9499 and 1 ms check from both sides.
    Tick(driver, 1500);  // 500 ms past the second poll's time
    EXPECT_EQ(Read(poll.size()), poll);
    Tick(driver, 9499);
    EXPECT_TRUE(Quiet()) << "the overrun counts";
    Tick(driver, 1);
    EXPECT_EQ(Read(poll.size()), poll);
    // State byte 0x04 is bit 2, so output 2 turns on. The two bytes read next are the
    // acknowledgement.
    Send(CSerial_GPIO_CTP::Frame({0x60, 0xF9, 0x13, 0x04}));
    EXPECT_EQ(Read(2), (Bytes{0x10, 0x06}));
    EXPECT_TRUE(WaitUntil([&] { return Level(O, 2); }));
}

}  // namespace gpio_interface_test

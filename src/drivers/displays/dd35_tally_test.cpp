// The DD-35 tally: break-delimited frames and their checksums, address assignment and the
// announce, report bytes from the GPOs one per poll, tally data into GPIs, supervision; and the
// driver on a serial port whose reads carry breaks as PARMRK marks.

#include "drivers/displays/dd35_tally.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/protocol_table.h"
#include "comm/transport_test_support.h"
#include "drivers/displays/gpio_driver_test_support.h"

namespace dd35_tally_test {

using gpio_driver_test::Bytes;
using gpio_driver_test::CDriverFixture;
using gpio_driver_test::Settings;
using Driver = CSerial_Tally_DD35;
constexpr int32_t I = CGpi::kInput;
constexpr uint32_t kRedIdentifier = 0x181800;

/// A frame as the switcher sends it: address, count, payload, checksum (all bytes sum to 0).
Bytes SwitcherFrame(uint8_t address, const Bytes& payload)
{
    Bytes frame = {address, static_cast<uint8_t>(payload.size() + 1)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    uint8_t sum = 0;
    for (const uint8_t byte : frame)
        sum = static_cast<uint8_t>(sum + byte);
    frame.push_back(static_cast<uint8_t>(0x100 - sum));
    return frame;
}
Bytes Assign(uint32_t identifier, uint8_t address)
{
    return SwitcherFrame(0x00, {0x00, static_cast<uint8_t>(identifier >> 24), static_cast<uint8_t>(identifier >> 16),
                                static_cast<uint8_t>(identifier >> 8), static_cast<uint8_t>(identifier), address});
}
Bytes Poll(uint8_t address) { return {address, 0xFF}; }
Bytes Tally(uint8_t address, uint8_t group, uint8_t count, const Bytes& data)
{
    Bytes payload = {0x44, group, count};
    payload.insert(payload.end(), data.begin(), data.end());
    return SwitcherFrame(address, payload);
}
const Bytes kAnswer = {0x04};

const Settings kRed = {{"Map Red-Tally Signal", "#1000"}, {"Map Red-Tally Enable", "#500"}};

class Dd35TallyTest : public CDriverFixture
{
protected:
    /// A break, then the bytes; the writes they caused.
    std::vector<Bytes> AfterBreak(Driver& driver, const Bytes& bytes)
    {
        driver.OnBreakReceived();
        m_Clock.Advance(1);
        Feed(driver, bytes);
        Run();
        return m_Transport->Take();
    }
    /// Red at address 5, announced.
    Driver& Announced(const Settings& settings = kRed)
    {
        Driver& driver = Make<Driver>(settings);
        EXPECT_EQ(AfterBreak(driver, Assign(kRedIdentifier, 5)), std::vector<Bytes>{kAnswer});
        EXPECT_EQ(AfterBreak(driver, Poll(5)), std::vector<Bytes>{Driver::Frame(5, {0x05})});
        return driver;
    }
};

TEST_F(Dd35TallyTest, FramesNeedABreakAndAChecksum)
{
    struct SCase
    {
        const char* name;
        bool breakFirst;
        Bytes bytes;
        bool answered;
    };
    Bytes corrupt = Assign(kRedIdentifier, 5);
    corrupt.back() ^= 0x01;
    const SCase cases[] = {
        {"an assignment after a break", true, Assign(kRedIdentifier, 5), true},
        {"without a break: dropped", false, Assign(kRedIdentifier, 5), false},
        {"a wrong checksum: dropped", true, corrupt, false},
        {"an identifier of none of the colours: not answered", true, Assign(0x123456, 5), false},
    };
    for (const SCase& c : cases)
    {
        Driver& driver = Make<Driver>(kRed);
        if (c.breakFirst)
            driver.OnBreakReceived();
        Feed(driver, c.bytes);
        EXPECT_EQ(m_Transport->Take().size(), c.answered ? 1u : 0u) << c.name;
        EXPECT_EQ(driver.GetDevice(0).address, c.answered ? 5 : Driver::kNoAddress) << c.name;
    }
    // After a frame the next one needs a new break.
    Driver& driver = Make<Driver>(kRed);
    Bytes two = Assign(kRedIdentifier, 5);
    const Bytes second = Assign(kRedIdentifier, 6);
    two.insert(two.end(), second.begin(), second.end());
    AfterBreak(driver, two);
    EXPECT_EQ(driver.GetDevice(0).address, 5);
    // A frame to the unassigned address 0xFF reaches nobody.
    Driver& fresh = Make<Driver>(kRed);
    EXPECT_TRUE(AfterBreak(fresh, Poll(0xFF)).empty());
    EXPECT_TRUE(AfterBreak(fresh, Tally(0xFF, 0, 1, {0x01})).empty());
}

TEST_F(Dd35TallyTest, TheFirstColourWithTheIdentifierTakesTheAddress)
{
    Settings settings = kRed;
    settings["MPK Identifier Green"] = "#" + std::to_string(kRedIdentifier);
    settings["MPK Identifier Yellow"] = "#1581058";  // 0x182002
    Driver& driver = Make<Driver>(settings);
    EXPECT_EQ(driver.GetDevice(1).identifier, kRedIdentifier);
    AfterBreak(driver, Assign(kRedIdentifier, 7));
    EXPECT_EQ(driver.GetDevice(0).address, 7);
    EXPECT_EQ(driver.GetDevice(1).address, Driver::kNoAddress);
    AfterBreak(driver, Assign(0x182002, 9));
    EXPECT_EQ(driver.GetDevice(2).address, 9);
    EXPECT_EQ(Make<Driver>().GetDevice(2).identifier, 0x181802u) << "the default of yellow";
}

TEST_F(Dd35TallyTest, PollsAnnounceThenFetchOneChangedReportByteEach)
{
    Driver& driver = Announced();
    EXPECT_EQ(driver.GetDevice(0).announced, true);
    SetOutput(503, true);
    SetOutput(507, true);   // bit 7 of byte 0 is on anyway: GPO 507 is never read
    SetOutput(538, true);   // bit 38: byte 4, bit 6
    driver.OnTick(1);
    // Every byte was marked by the announce: five report frames, then the plain answer.
    const Bytes expected[] = {Driver::Frame(5, {0x42, 0, 0x88}), Driver::Frame(5, {0x42, 1, 0x00}),
                              Driver::Frame(5, {0x42, 2, 0x00}), Driver::Frame(5, {0x42, 3, 0x00}),
                              Driver::Frame(5, {0x42, 4, 0x40}), kAnswer};
    for (const Bytes& frame : expected)
        EXPECT_EQ(AfterBreak(driver, Poll(5)), std::vector<Bytes>{frame});

    // A change marks its byte; the poll carries the byte as it is then.
    SetOutput(509, true);
    driver.OnTick(1);
    SetOutput(510, true);
    driver.OnTick(1);
    EXPECT_EQ(AfterBreak(driver, Poll(5)), std::vector<Bytes>{Driver::Frame(5, {0x42, 1, 0x06})});
    EXPECT_EQ(AfterBreak(driver, Poll(5)), std::vector<Bytes>{kAnswer});
    SetOutput(507, false);
    driver.OnTick(1);
    EXPECT_EQ(AfterBreak(driver, Poll(5)), std::vector<Bytes>{kAnswer}) << "GPO 507 changes nothing";

    // A new assignment announces again.
    AfterBreak(driver, Assign(kRedIdentifier, 6));
    EXPECT_FALSE(driver.GetDevice(0).announced);
    EXPECT_TRUE(AfterBreak(driver, Poll(5)).empty()) << "the old address is gone";
    EXPECT_EQ(AfterBreak(driver, Poll(6)), std::vector<Bytes>{Driver::Frame(6, {0x05})});
}

TEST_F(Dd35TallyTest, TallyDataBecomesGpis)
{
    struct SCase
    {
        const char* name;
        int32_t base;
        Bytes frame;
        std::vector<uint32_t> on;
        std::vector<uint32_t> off;
    };
    const SCase cases[] = {
        {"G = 2, K = 1: base + 16 .. + 23, least significant first", 1000, Tally(5, 2, 1, {0x81}), {1016, 1023},
         {1017, 1015, 1024}},
        {"K = 2", 2000, Tally(5, 0, 2, {0x00, 0x01}), {2008}, {2000, 2009}},
        {"a count beyond the frame is cut to its bytes", 3000, Tally(5, 0, 200, {0x02}), {3001}, {3008}},
        {"numbers of 65536 and above end the data", 65530, Tally(5, 0, 2, {0xFF, 0xFF}), {65530, 65535}, {}},
    };
    for (const SCase& c : cases)
    {
        Driver& driver = Announced({{"Map Red-Tally Signal", "#" + std::to_string(c.base)}});
        EXPECT_EQ(AfterBreak(driver, c.frame), std::vector<Bytes>{kAnswer}) << c.name;
        for (uint32_t n : c.on)
            EXPECT_TRUE(Level(I, n)) << c.name << ": " << n;
        for (uint32_t n : c.off)
            EXPECT_FALSE(Level(I, n)) << c.name << ": " << n;
    }
    Driver& driver = Announced();
    EXPECT_TRUE(AfterBreak(driver, Tally(6, 0, 1, {0xFF})).empty()) << "another address: no answer";
    EXPECT_FALSE(Level(I, 1000));
}

TEST_F(Dd35TallyTest, LostPollsSwitchTheTallyOffAndKeepTheDevices)
{
    Driver& driver = Announced();
    AfterBreak(driver, Tally(5, 9, 2, {0x01, 0xFF}));  // 1072 and 1080..1087
    ASSERT_TRUE(Level(I, 1072));
    ASSERT_TRUE(Level(I, 1080));
    AfterBreak(driver, Poll(5));
    m_Clock.Advance(1);
    driver.OnTick(1999);
    Run();
    EXPECT_TRUE(Level(I, 1072));
    driver.OnTick(1);
    Run();
    EXPECT_FALSE(Level(I, 1072)) << "numbers 1..80 off";
    EXPECT_TRUE(Level(I, 1080)) << "81 and above stay";
    EXPECT_EQ(driver.GetDevice(0).address, 5);
    EXPECT_TRUE(driver.GetDevice(0).announced);
    EXPECT_FALSE(driver.HasCommProblem()) << "the driver reports no communication state";
}

TEST(Dd35TallyRegistry, TheRowMakesTheDriver)
{
    const SSerialProtocolInfo* row = FindProtocol("Tally-Thomson-DD35");
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->title, "Tally - Thomson - DD35 (MI-3040)");
    EXPECT_STREQ(row->defaultSettings, "38400,E,8,2");
    std::unique_ptr<CSerial_AdminItem> item(CreateDriver(*row));
    EXPECT_NE(dynamic_cast<Driver*>(item.get()), nullptr);
}

// --- on a serial port whose reads carry the breaks as PARMRK marks ----------------------------------

/// The driver on one end of a pty pair; its port's reads are the raw blocks the test hands it
/// (a pty passes no breaks), its answers go out on the line to the test's end.
class Dd35SerialTest : public gpio_driver_test::CPtyDriverFixture
{
protected:
    /// Data bytes as a PARMRK line gives them: a literal FF comes as FF FF.
    static Bytes OnLine(const Bytes& data)
    {
        Bytes line;
        for (const uint8_t byte : data)
        {
            line.push_back(byte);
            if (byte == 0xFF)
                line.push_back(0xFF);
        }
        return line;
    }
    static Bytes Join(std::initializer_list<Bytes> parts)
    {
        Bytes all;
        for (const Bytes& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    }
    const Bytes kBreak = {0xFF, 0x00, 0x00};
};

TEST_F(Dd35SerialTest, BreaksComeAsMarksAmongTheBytes)
{
    auto port = std::make_shared<transport_test::CCannedReadPort>("DD35", m_Pair->Device(0));
    OnPty<Driver>(kRed, "38400,E,8,2", port);
    // In one read: a poll without a break before it (dropped), the break, the assignment.
    ASSERT_TRUE(port->Feed(Join({OnLine(Poll(5)), kBreak, OnLine(Assign(kRedIdentifier, 5))})));
    EXPECT_EQ(Read(1), kAnswer);
    // After a frame the next needs a new break: the first poll is dropped, the second announces.
    ASSERT_TRUE(port->Feed(Join({OnLine(Poll(5)), kBreak, OnLine(Poll(5))})));
    const Bytes announce = Driver::Frame(5, {0x05});
    EXPECT_EQ(Read(announce.size()), announce);
    EXPECT_TRUE(Quiet()) << "the poll before the break was not answered";
    // The break's mark split over two reads: the next poll fetches report byte 0.
    ASSERT_TRUE(port->Feed({0xFF, 0x00}));
    ASSERT_TRUE(port->Feed(Join({{0x00}, OnLine(Poll(5))})));
    const Bytes report = Driver::Frame(5, {0x42, 0, 0x00});
    EXPECT_EQ(Read(report.size()), report);
    // Tally data with a literal FF among its bytes.
    m_Clock.Advance(1);
    ASSERT_TRUE(port->Feed(Join({kBreak, OnLine(Tally(5, 0, 2, {0xFF, 0x00}))})));
    EXPECT_EQ(Read(1), kAnswer);
    EXPECT_TRUE(WaitUntil([&] { return Level(I, 1000) && Level(I, 1007); })) << "the tally bits reached the GPIs";
    EXPECT_FALSE(Level(I, 1008));
}

}  // namespace dd35_tally_test

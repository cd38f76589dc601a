/*
 * Checks the serial port against real pseudo-terminals and its byte decoding on plain arrays. The
 * pty tests open one end of a socat pair through the transport, then look at the descriptor's
 * flags, exchange bytes with the other end or make the device vanish; they are skipped without
 * socat. Break handling is covered in three stages: the decoder alone, the splitting of data
 * around break positions, and the whole path up to the owner. Breaks are fed in there as raw
 * marked bytes.
 */
#include "comm/serial_port_transport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "comm/transport_test_support.h"

namespace serial_port_transport_test {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;
using transport_test::IoThread;
using transport_test::RecordingOwner;

using transport_test::ReadSome;
using transport_test::SocatPair;

// The transport opens device 0 of the pair, and `peer` is a plain descriptor on device 1 that
// plays the remote side. The port itself is left closed, so a test can set up the owner before it
// calls Open.
class SerialPortPair : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip or a failed assertion returns from here, yet TearDown still runs. That is why it
        // tests `transport` and `peer` before it uses them.
        if (!SocatPair::IsInstalled())
            GTEST_SKIP() << "socat is not installed";
        pair = std::make_unique<SocatPair>();
        ASSERT_TRUE(pair->Ready()) << "socat gave no pty names";
        transport = CreateConnection(pair->Device(0));
        ASSERT_TRUE(transport);
        ASSERT_TRUE(transport->IsKindOf(CSerial_ConnectionComm::GetThisClass()));
        transport->UseIoContext(io.Context());
        owner.Bind(transport);
        // O_NOCTTY keeps the pty from becoming the controlling terminal of the test process.
        peer = open(pair->Device(1).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(peer, 0);
    }
    void TearDown() override
    {
        if (transport)
            transport->ReleaseAndDestroy();
        if (peer >= 0)
            close(peer);
    }

    // The predicate returns true at once, so nothing is waited for; WaitFor serves to read the
    // owner's lists from within its predicate.
    std::string Diagnose()
    {
        std::string text;
        owner.WaitFor([&] {
            for (auto& e : owner.errors)
                text += " error " + std::to_string(e.first) + ":" + std::to_string(e.second);
            for (auto& e : owner.events)
                text += " " + e;
            return true;
        });
        return text;
    }

    // Members are destroyed in reverse order, so the fixture drops its transport reference before
    // the owner, the I/O thread and the socat pair go.
    std::unique_ptr<SocatPair> pair;
    IoThread io;
    RecordingOwner owner;
    std::shared_ptr<CSerial_Connection> transport;
    int peer = -1;
};

TEST_F(SerialPortPair, CarriesBytesBothWaysAt38400Even)
{
    transport->Open("38400,E,8,1");
    ASSERT_TRUE(transport->IsOpen());
    EXPECT_EQ(owner.GetPortSettingsText(), "38400,E,8,1");
    EXPECT_TRUE(owner.errors.empty());

    // Reads the flags back through the C library's termios, independently of the termios2 code
    // that set them.
    termios tio{};
    ASSERT_EQ(tcgetattr(transport->GetHandle(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), B38400);
    EXPECT_EQ(cfgetispeed(&tio), B38400);
    // Even parity: no PARODD or CMSPAR, input parity checking on (a pty clears PARENB itself).
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(tio.c_cflag & PARODD);
    EXPECT_FALSE(tio.c_cflag & CMSPAR);
    EXPECT_FALSE(tio.c_cflag & CSTOPB);
    EXPECT_FALSE(tio.c_cflag & CRTSCTS);
    EXPECT_TRUE(tio.c_iflag & INPCK);
    EXPECT_TRUE(tio.c_iflag & PARMRK);
    EXPECT_FALSE(tio.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP | IGNBRK | BRKINT));
    EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(tio.c_oflag & OPOST);

    // To the device, 0xFF and 0x00 included.
    const Bytes out = {'p', 'i', 'n', 'g', 0xFF, 0x00, 0xFD};
    ASSERT_TRUE(transport->Write(out.data(), out.size())) << Diagnose();
    EXPECT_EQ(ReadSome(peer, out.size()), out);

    // From the device: the marked 0xFF arrives as one byte.
    const Bytes in = {'p', 'o', 'n', 'g', 0xFF, 0xFF, 0x00, 0x01};
    // PARMRK doubles a received FF, so FF FF 00 01 reaches the decoder as FF FF FF FF 00 01.
    // Without the doubling, the second FF and the 00 could not be told from data or a mark.
    ASSERT_EQ(write(peer, in.data(), in.size()), static_cast<ssize_t>(in.size()));
    ASSERT_TRUE(owner.WaitForBytes(in.size()));
    EXPECT_EQ(owner.Received(), in);
}

// A pty keeps the rate, stop bits, PARODD, CMSPAR and the input flags, but forces 8 data bits
// and clears PARENB; the cases check what the line keeps and read the rest back from there.
struct SLineCase
{
    const char* text;
    // Bits that must all be set in c_cflag; the next field holds those that must all be clear.
    tcflag_t cflagSet;
    tcflag_t cflagClear;
    uint32_t rate;
    bool parityCheck;
    // The settings text expected from the query, with the changes the pty makes.
    const char* readBack;
};

class SerialPortLine : public SerialPortPair, public ::testing::WithParamInterface<SLineCase>
{
};

TEST_P(SerialPortLine, AppliesAndReadsBackTheSettings)
{
    const SLineCase& c = GetParam();
    transport->Open(c.text);
    ASSERT_TRUE(transport->IsOpen());
    EXPECT_EQ(owner.GetPortSettingsText(), c.text);
    termios tio{};
    ASSERT_EQ(tcgetattr(transport->GetHandle(), &tio), 0);
    // Compares with the whole mask, as a test for nonzero would pass with just one of several bits
    // set.
    EXPECT_EQ(tio.c_cflag & c.cflagSet, c.cflagSet) << c.text;
    EXPECT_EQ(tio.c_cflag & c.cflagClear, 0u) << c.text;
    EXPECT_EQ((tio.c_iflag & INPCK) != 0, c.parityCheck) << c.text;

    SSerialSettings now;
    // The rate of 76800 has no table entry, so that case also covers the number taken from
    // c_ospeed.
    ASSERT_TRUE(transport->QuerySerialSettings(now));
    EXPECT_EQ(now.baudRate, c.rate);
    EXPECT_EQ(FormatPortSettings(now), c.readBack);
}

// In the last case 5 data bits and 1.5 stop bits set CSTOPB. The pty turns CS5 into CS8, where the
// same bit means 2, hence "8,2" on reading back.
INSTANTIATE_TEST_SUITE_P(
    Settings, SerialPortLine,
    ::testing::Values(SLineCase{"76800,M,7,2", CMSPAR | PARODD | CSTOPB, 0, 76800, true, "76800,N,8,2"},
                      SLineCase{"9600,S,8,1", CMSPAR, PARODD | CSTOPB, 9600, true, "9600,N,8,1"},
                      SLineCase{"115200,O,8,1", PARODD, CMSPAR | CSTOPB, 115200, true, "115200,N,8,1"},
                      SLineCase{"19200,N,5,1.5", CSTOPB, PARODD | CMSPAR, 19200, false, "19200,N,8,2"}));

// The empty text selects the owner's default, and the adjustment then changes 9600 to 57600. Both
// the reported text and the line itself must show the adjusted rate.
TEST_F(SerialPortPair, DefaultsAndTheOwnersAdjustmentApply)
{
    owner.defaultSettings = "9600,N,8,1";
    owner.adjust = [](SSerialSettings& s) { s.baudRate = 57600; };
    transport->Open("");
    ASSERT_TRUE(transport->IsOpen());
    EXPECT_EQ(owner.GetPortSettingsText(), "57600,N,8,1");
    termios tio{};
    ASSERT_EQ(tcgetattr(transport->GetHandle(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), B57600);
}

TEST_F(SerialPortPair, VanishedDeviceClosesThePort)
{
    transport->Open("9600,N,8,1");
    ASSERT_TRUE(transport->IsOpen());
    close(peer);
    // Keeps TearDown from closing the same descriptor number twice.
    peer = -1;
    pair->Stop();
    EXPECT_TRUE(owner.WaitForEvent("close"));
    EXPECT_FALSE(transport->IsOpen());
    // Waited for separately, so the test does not depend on whether the error or the close event
    // is recorded first.
    EXPECT_TRUE(owner.WaitFor([&] { return !owner.errors.empty(); }));
}

// Needs no socat, as the open fails before any line exists. A failed open must leave no connect
// pending, report one error and make a later write return false.
TEST(SerialPort, MissingDeviceStaysClosedAndReportsTheOpen)
{
    IoThread io;
    RecordingOwner owner;
    std::shared_ptr<CSerial_Connection> transport = CreateConnection("/dev/morvantis-no-such-port");
    transport->UseIoContext(io.Context());
    owner.Bind(transport);
    transport->Open("9600,N,8,1");
    EXPECT_FALSE(transport->IsOpen());
    EXPECT_FALSE(owner.IsConnectPending());
    ASSERT_EQ(owner.errors.size(), 1u);
    EXPECT_EQ(owner.errors[0], std::make_pair(uint32_t{eeErrSerialOpen}, serial_error::kFileNotFound));
    const uint8_t b = 1;
    EXPECT_FALSE(transport->Write(&b, 1));
    transport->ReleaseAndDestroy();
}

// ---------------------------------------------------------------------------------------------

struct SParmrkCase
{
    std::vector<Bytes> blocks;
    Bytes data;
    std::vector<size_t> breaks;  // per block, the positions among its data bytes
};

class ParmrkDecoding : public ::testing::TestWithParam<SParmrkCase>
{
};

TEST_P(ParmrkDecoding, YieldsDataAndBreakPositions)
{
    CParmrkDecoder decoder;
    Bytes data;
    std::vector<size_t> breaks;
    // The block is copied because Decode rewrites its input in place, and the parameter is const.
    // One decoder serves all blocks of a case, so a mark can continue from one to the next.
    for (Bytes block : GetParam().blocks) {
        const size_t n = decoder.Decode(block.data(), block.size(), breaks);
        data.insert(data.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
    }
    EXPECT_EQ(data, GetParam().data);
    EXPECT_EQ(breaks, GetParam().breaks);
}

// In the split case, the first FF yields nothing and the second completes a data FF. FF 00 again
// yields nothing, and the last 00 completes a break at 0, since its own block holds no data byte.
// In the final case the breaks stand at 2 and 4 because the doubled FF counts as one byte.
INSTANTIATE_TEST_SUITE_P(
    Marks, ParmrkDecoding,
    ::testing::Values(SParmrkCase{{{1, 2, 3}}, {1, 2, 3}, {}},
                      SParmrkCase{{{0xFF, 0xFF, 7}}, {0xFF, 7}, {}},
                      SParmrkCase{{{5, 0xFF, 0x00, 0x00, 6}}, {5, 6}, {1}},
                      SParmrkCase{{{0xFF, 0x00, 0x41}}, {0x41}, {}},           // parity error kept
                      SParmrkCase{{{0xFF}, {0xFF}, {0xFF, 0x00}, {0x00}}, {0xFF}, {0}},  // split marks
                      SParmrkCase{{{0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00}}, {}, {0, 0}},
                      SParmrkCase{{{1, 2, 0xFF, 0x00, 0x00, 3, 0xFF, 0xFF, 0xFF, 0x00, 0x00}}, {1, 2, 3, 0xFF}, {2, 4}}));

TEST(DeliverAroundBreaks, PiecesBetweenTheBreaks)
{
    struct SCase
    {
        const char* name;
        Bytes data;
        std::vector<size_t> breaks;
        std::string expected;
    };
    const SCase cases[] = {
        {"no breaks: one piece", {1, 2, 3}, {}, "[1 2 3]"},
        {"a break before the first byte", {1, 2}, {0}, "B[1 2]"},
        {"in the middle", {1, 2, 3}, {1}, "[1]B[2 3]"},
        {"after the last byte", {1, 2}, {2}, "[1 2]B"},
        {"two at one place: no empty piece", {1, 2}, {1, 1}, "[1]BB[2]"},
        {"only breaks", {}, {0, 0}, "BB"},
        {"a position past the end is at the end", {1}, {5}, "[1]B"},
    };
    for (const SCase& c : cases) {
        // Both callbacks append to one string, so the order of pieces and breaks is checked as
        // well as their content.
        std::string text;
        DeliverAroundBreaks(
            c.data.data(), c.data.size(), c.breaks,
            [&](const uint8_t* piece, size_t count) {
                text += "[";
                for (size_t i = 0; i < count; ++i)
                    text += (i ? " " : "") + std::to_string(piece[i]);
                text += "]";
            },
            [&] { text += "B"; });
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

TEST(SerialBreaks, EachBreakReachesTheOwnerAtItsByte)
{
    if (!SocatPair::IsInstalled())
        GTEST_SKIP() << "socat is not installed";
    SocatPair pair;
    ASSERT_TRUE(pair.Ready());
    IoThread io;
    auto port = std::make_shared<transport_test::CCannedReadPort>("canned", pair.Device(0));
    port->UseIoContext(io.Context());
    RecordingOwner owner;
    // Puts received bytes into the same list as the breaks, which makes their relative order
    // visible.
    owner.bytesAsEvents = true;
    owner.Bind(port);
    port->Open("38400,E,8,2");
    struct SStep
    {
        Bytes raw;
        std::vector<std::string> events;
    };
    // The steps share one port and must run in this order: the FF that ends the second is
    // completed by the 00 00 of the third.
    const SStep steps[] = {
        {{1, 0xFF, 0x00, 0x00, 2, 3}, {"byte 1", "break", "byte 2", "byte 3"}},
        {{4, 0xFF}, {"byte 4"}},
        {{0x00, 0x00, 5}, {"break", "byte 5"}},  // the mark split over two reads
        {{0xFF, 0x00, 0x00}, {"break"}},          // a read of nothing but a break
        {{0xFF, 0xFF, 0xFF, 0x00, 0x00, 6}, {"byte 255", "break", "byte 6"}},
    };
    for (const SStep& step : steps) {
        // The event list grows over all steps, so its length beforehand marks where this step's
        // events begin.
        const size_t before = owner.Events().size();
        ASSERT_TRUE(port->Feed(step.raw));
        ASSERT_TRUE(owner.WaitFor([&] { return owner.events.size() >= before + step.events.size(); }));
        std::vector<std::string> events = owner.Events();
        events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(before));
        // Drops events other than bytes and breaks; rfind with position 0 is a prefix test.
        std::erase_if(events, [](const std::string& e) { return e.rfind("byte", 0) != 0 && e != "break"; });
        EXPECT_EQ(events, step.events);
    }
    port->ReleaseAndDestroy();
}

}  // namespace

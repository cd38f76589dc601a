#include "comm/port_text.h"

#include <gtest/gtest.h>

namespace port_text_test {

// Packs the first octet into the highest byte, so Ip(10, 0, 0, 5) is 0x0A000005. Nothing masks the
// arguments, so each must be 0 to 255.
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return (a << 24) | (b << 16) | (c << 8) | d;
}

struct SValidCase
{
    const char* text;
    EPortKind kind;
    const char* name;
    const char* devicePath;  // serial only
    uint32_t address;
    uint16_t port;
    bool tunnel;
};

class PortTextValid : public ::testing::TestWithParam<SValidCase>
{
};

TEST_P(PortTextValid, ParsesKindNameAndParameters)
{
    const SValidCase& c = GetParam();
    std::string error;
    std::optional<SPortText> parsed = ParsePortText(c.text, &error);
    // ASSERT ends the test here on a refusal, since the lines below dereference the optional.
    ASSERT_TRUE(parsed) << c.text << ": " << error;
    EXPECT_EQ(parsed->kind, c.kind);
    EXPECT_EQ(parsed->name, c.name);
    EXPECT_EQ(parsed->devicePath, c.devicePath);
    EXPECT_EQ(parsed->endpoint.address, c.address);
    EXPECT_EQ(parsed->endpoint.port, c.port);
    EXPECT_EQ(parsed->tunnel, c.tunnel);
}

// A network kind is named with the text before the first blank. In the row with two blanks before
// "Tunnel", word 2 is empty and "Tunnel" is word 3, so no tunnel is set. A bare serial name gains
// "/dev/" as its path. "Virtua" lacks the last letter of the dummy word and so counts as serial.
INSTANTIATE_TEST_SUITE_P(
    Grammar, PortTextValid,
    ::testing::Values(
        // network kinds: word 1 "(UDP)" in any case, anything else TCP; word 2 "Tunnel"
        SValidCase{"10.0.0.5:2000", EPortKind::Tcp, "10.0.0.5:2000", "", Ip(10, 0, 0, 5), 2000, false},
        SValidCase{"10.0.0.5:2000 (TCP)", EPortKind::Tcp, "10.0.0.5:2000", "", Ip(10, 0, 0, 5), 2000, false},
        SValidCase{"10.0.0.5:2000 (udp)", EPortKind::Udp, "10.0.0.5:2000", "", Ip(10, 0, 0, 5), 2000, false},
        SValidCase{"10.0.0.5:2000 (UdP) TUNNEL", EPortKind::Udp, "10.0.0.5:2000", "", Ip(10, 0, 0, 5), 2000, true},
        SValidCase{"192.168.1.20:7 (TCP) tunnel", EPortKind::Tcp, "192.168.1.20:7", "", Ip(192, 168, 1, 20), 7, true},
        SValidCase{"192.168.1.20:7 whatever", EPortKind::Tcp, "192.168.1.20:7", "", Ip(192, 168, 1, 20), 7, false},
        // single blanks: a double blank makes word 1 empty (TCP) and "(UDP)" word 2
        SValidCase{"1.2.3.4:5  (UDP)", EPortKind::Tcp, "1.2.3.4:5", "", Ip(1, 2, 3, 4), 5, false},
        SValidCase{"1.2.3.4:5 (TCP)  Tunnel", EPortKind::Tcp, "1.2.3.4:5", "", Ip(1, 2, 3, 4), 5, false},
        SValidCase{"127.0.0.1", EPortKind::Tcp, "127.0.0.1", "", Ip(127, 0, 0, 1), 0, false},
        SValidCase{"255.255.255.255:65535 (UDP)", EPortKind::Udp, "255.255.255.255:65535", "",
                   Ip(255, 255, 255, 255), 65535, false},
        // dummies: "Virtual" in any case, more letters allowed
        SValidCase{"Virtual", EPortKind::Dummy, "Virtual", "", 0, 0, false},
        SValidCase{"VIRTUALPort 3", EPortKind::Dummy, "VIRTUALPort 3", "", 0, 0, false},
        SValidCase{"virtual 1.2.3.4:5 Tunnel", EPortKind::Dummy, "virtual 1.2.3.4:5 Tunnel", "", 0, 0, false},
        // serial ports: named with the whole text
        SValidCase{"COM3", EPortKind::Serial, "COM3", "/dev/COM3", 0, 0, false},
        SValidCase{"ttyUSB0", EPortKind::Serial, "ttyUSB0", "/dev/ttyUSB0", 0, 0, false},
        SValidCase{"/dev/pts/7", EPortKind::Serial, "/dev/pts/7", "/dev/pts/7", 0, 0, false},
        SValidCase{"\\\\.\\ttyS1", EPortKind::Serial, "\\\\.\\ttyS1", "/dev/ttyS1", 0, 0, false},
        SValidCase{"Virtua", EPortKind::Serial, "Virtua", "/dev/Virtua", 0, 0, false}));

struct SRefusedCase
{
    const char* text;
    const char* reason;  // part of the error text
};

class PortTextRefused : public ::testing::TestWithParam<SRefusedCase>
{
};

TEST_P(PortTextRefused, RefusesWithAReason)
{
    const SRefusedCase& c = GetParam();
    std::string error;
    EXPECT_FALSE(ParsePortText(c.text, &error)) << c.text;
    // Looks for the reason anywhere in the message, so the wording around it may change without
    // breaking the rows.
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << " gave: " << error;
}

// Among the IPv4 rows, 256 exceeds an octet and 70000 a 16-bit port; others have too few or too
// many parts or an empty port. Such texts must be refused, not taken as serial names.
INSTANTIATE_TEST_SUITE_P(
    Grammar, PortTextRefused,
    ::testing::Values(SRefusedCase{"", "empty"},
                      SRefusedCase{":2000", "listener"},
                      SRefusedCase{"10.0.0.256:2000", "invalid IPv4"},
                      SRefusedCase{"10.0.0.5:70000", "invalid IPv4"},
                      SRefusedCase{"10.0.0:2000", "invalid IPv4"},
                      SRefusedCase{"10.0.0.5:", "invalid IPv4"},
                      SRefusedCase{"10.0.0.5.6", "invalid IPv4"},
                      SRefusedCase{"1.2.3.4:5:6 (UDP)", "invalid IPv4"},
                      SRefusedCase{"../etc/passwd", ".."},
                      SRefusedCase{"/dev/../etc/shadow", ".."},
                      SRefusedCase{"pts/3", "\"/\""},
                      SRefusedCase{"COM3\\x", "\"\\\""},
                      SRefusedCase{"\\\\.\\", "no serial device"},
                      SRefusedCase{"COM\x01", "control character"},
                      SRefusedCase{"COM3\n", "control character"}));

// Pins both sides of the limit: 256 characters are refused, 255 are accepted.
TEST(PortText, RefusesOverlongText)
{
    std::string error;
    EXPECT_FALSE(ParsePortText(std::string(256, 'A'), &error));
    EXPECT_NE(error.find("longer"), std::string::npos);
    EXPECT_TRUE(ParsePortText(std::string(255, 'A')));
}

TEST(PortText, EndpointFormsPadWithZeros)
{
    SIpv4Endpoint e{Ip(10, 1, 22, 3), 80};
    EXPECT_EQ(FormatEndpoint(e), "010.001.022.003:00080");
    EXPECT_EQ(FormatAddress(e), "010.001.022.003");
}

// ---------------------------------------------------------------------------------------------
// Settings texts

struct SSettingsCase
{
    const char* text;
    uint32_t baud;
    ESerialParity parity;
    uint8_t dataBits;
    ESerialStopBits stop;
    // The text FormatPortSettings must give back; it differs from the input wherever the parser
    // replaced a field.
    const char* written;
};

class PortSettingsText : public ::testing::TestWithParam<SSettingsCase>
{
};

TEST_P(PortSettingsText, ReadsAndWritesBack)
{
    const SSettingsCase& c = GetParam();
    SSerialSettings s;
    ASSERT_TRUE(ParsePortSettings(c.text, s)) << c.text;
    EXPECT_EQ(s.baudRate, c.baud);
    EXPECT_EQ(s.parity, c.parity);
    EXPECT_EQ(s.parityCheck, c.parity != ESerialParity::None);
    EXPECT_EQ(s.dataBits, c.dataBits);
    EXPECT_EQ(s.stopBits, c.stop);
    // The settings text has no field for flow or line control, so a parse must leave these four
    // off.
    EXPECT_FALSE(s.rtsCtsFlowControl || s.xonXoffFlowControl || s.dtrControl || s.rtsControl);
    EXPECT_EQ(FormatPortSettings(s), c.written);
}

// Only the rate is required. A lower-case "e" ends up as parity None, just as the unknown "X"
// does. Data bits of 4 or 9 become 8 and a stop value of 3 becomes one, so "1200,S,9,3" is written
// back as "1200,S,8,1".
INSTANTIATE_TEST_SUITE_P(
    Settings, PortSettingsText,
    ::testing::Values(
        SSettingsCase{"38400,E,8,1", 38400, ESerialParity::Even, 8, ESerialStopBits::One, "38400,E,8,1"},
        SSettingsCase{"9600,E,7,2", 9600, ESerialParity::Even, 7, ESerialStopBits::Two, "9600,E,7,2"},
        SSettingsCase{"19200,n,8,1.5", 19200, ESerialParity::None, 8, ESerialStopBits::OnePointFive,
                      "19200,N,8,1.5"},
        SSettingsCase{"9600,e,8,1", 9600, ESerialParity::None, 8, ESerialStopBits::One, "9600,N,8,1"},
        SSettingsCase{"76800,O,5,1", 76800, ESerialParity::Odd, 5, ESerialStopBits::One, "76800,O,5,1"},
        SSettingsCase{"1200,M,6,2", 1200, ESerialParity::Mark, 6, ESerialStopBits::Two, "1200,M,6,2"},
        SSettingsCase{"1200,S,9,3", 1200, ESerialParity::Space, 8, ESerialStopBits::One, "1200,S,8,1"},
        SSettingsCase{"1200,X,4,1", 1200, ESerialParity::None, 8, ESerialStopBits::One, "1200,N,8,1"},
        SSettingsCase{"115200", 115200, ESerialParity::None, 8, ESerialStopBits::One, "115200,N,8,1"},
        SSettingsCase{"4800,,,", 4800, ESerialParity::None, 8, ESerialStopBits::One, "4800,N,8,1"}));

TEST(PortSettings, RefusesTextsWithoutRate)
{
    for (const char* text : {"", "0,N,8,1", ",N,8,1", "N,8,1", "99999999999,N,8,1"}) {
        SSerialSettings s;
        // Dirties the settings first, so the comparison below shows that a refused text resets
        // them to defaults instead of leaving the caller's old values.
        s.baudRate = 5;
        EXPECT_FALSE(ParsePortSettings(text, s)) << text;
        EXPECT_EQ(s, SSerialSettings{}) << text;
    }
}

}  // namespace

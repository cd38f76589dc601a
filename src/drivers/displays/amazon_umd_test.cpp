/*
 * Checks the display driver by comparing the bytes it writes and the labels it sets with expected
 * values. The fixture supplies signals, settings, a clock and a transport that records output; a
 * test binds displays through settings, moves time on with OnTick and then takes the recorded
 * bytes. Taking them empties the record, so each check sees just what was sent since the one
 * before.
 */
#include "drivers/displays/amazon_umd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/displays/umd_test_support.h"

namespace amazon_umd_test {

using umd_test::B;
using umd_test::Bytes;
using umd_test::Cat;

class AmazonUmdTest : public umd_test::CDisplayFixture
{
protected:
    CSerial_UMD_Amazon& Make(const umd_test::Settings& settings = {})
    {
        return CDisplayFixture::Make<CSerial_UMD_Amazon>(settings);
    }
    /// Addresses of the messages in the bytes written since the last call.
    std::vector<int> Addresses()
    {
        std::vector<int> addresses;
        const Bytes bytes = Transport().TakeJoined();
        // A message with n characters is 4 + n bytes long and its second byte is 0x11 + n, so 0x14
        // means a step of 7.
        for (size_t at = 0; at + 1 < bytes.size(); at += 4 + (bytes[at + 1] - 0x11))
            addresses.push_back(bytes[at]);
        return addresses;
    }
};

TEST_F(AmazonUmdTest, MessagesByteForByte)
{
    // Works out the checksum apart from the driver, so an error in BuildMessage cannot hide in the
    // expected value.
    const auto checksum = [](std::initializer_list<int> bytes) {
        int sum = 0;
        for (int b : bytes)
            sum += b;
        return static_cast<uint8_t>(~sum);
    };
    EXPECT_EQ(CSerial_UMD_Amazon::BuildMessage(5, "AB", 0x1),
              B({0x05, 0x13, 0x04, 'A', 'B', checksum({0x05, 0x13, 0x04, 'A', 'B'})}));
    EXPECT_EQ(CSerial_UMD_Amazon::BuildMessage(5, "", 0), B({0x05, 0x11, 0x00, checksum({0x05, 0x11})}));
    EXPECT_EQ(CSerial_UMD_Amazon::BuildMessage(127, "", 0x7)[2], 0x0E);
    EXPECT_EQ(CSerial_UMD_Amazon::BuildMessage(1, "0123456789", 0).size(), 12u) << "8 characters at most";
}

TEST_F(AmazonUmdTest, BoundDisplaysGoAtStartOnChangeAndAfterAQuietSecond)
{
    CmSignal* source = NewSignal("Camera", "CAM");
    CmSignal* target = NewSignal("Monitor");
    Switch(target, source);
    SetTally(target, 0x3);
    CSerial_UMD_Amazon& driver = Make({{"ID-02", Id(target)}, {"Outbound-ID-0009", Id(source)}});
    driver.OnTick(2);
    const Bytes first = Transport().TakeJoined();
    // The seventh byte is compared with itself, so the checksum is left to the byte-for-byte test.
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 7), Cat(B({0x02, 0x14, 0x06}), Cat(B("CAM"), B({first[6]}))))
        << "address, then length, lamps and the source's label 1";
    EXPECT_EQ(first.size(), 14u) << "displays 2 and 9, one block";
    // Sending set the refresh time back to 1000 ms; 990 leaves 10, which the next tick uses up.
    driver.OnTick(990);
    EXPECT_TRUE(Transport().Take().empty());
    driver.OnTick(10);
    EXPECT_EQ(Addresses(), (std::vector<int>{2, 9})) << "a second without messages: everything again";
    SetLabel(source, 1, "CAM 1");
    driver.OnTick(2);
    EXPECT_EQ(Addresses(), (std::vector<int>{2, 9}));
}

TEST_F(AmazonUmdTest, SlowSendsOneDisplayOfAGroupPerFiftyMilliseconds)
{
    CmSignal* s = NewSignal("S", "x");
    umd_test::Settings settings{{"Slow", "true"}, {"ID-05", Id(s)}};
    for (int n = 0; n < 4; ++n)
        settings["ID-0" + std::to_string(n)] = Id(s);
    CSerial_UMD_Amazon& driver = Make(settings);
    std::vector<std::pair<uint32_t, int>> sent;
    // Each tick counts 10 ms before sending, so the 50 ms pause begun at t = 0 ends on the tick at
    // t = 50.
    for (uint32_t t = 0; t <= 200; t += 10)
    {
        driver.OnTick(10);
        for (int address : Addresses())
            sent.emplace_back(t, address);
    }
    const std::vector<std::pair<uint32_t, int>> expected = {{0, 0}, {0, 5}, {50, 1}, {100, 2}, {150, 3}};
    EXPECT_EQ(sent, expected) << "display 5 is in the next group and not held back";
}

TEST_F(AmazonUmdTest, ReceivedMessagesSetLabelEightOfTheInboundSignal)
{
    CmSignal* in = NewSignal("In");
    CSerial_UMD_Amazon& driver = Make({{"Inbound-ID-0003", Id(in)}});
    Bytes message = Cat(B({0x83, 0x14}), B("  Studio 3  "));
    message.resize(20, 0);
    m_Clock.Advance(1);
    // The two leading bytes lack the start bit and must be skipped. 0x83 then starts a message for
    // address 3, padded with zeros to 20 bytes.
    Feed(driver, Cat(B({0x10, 0x20}), message));
    EXPECT_EQ(LabelAfterQueues(in, 8), "Studio 3");
    Bytes other = message;
    other[0] = 0x84;
    other[2] = 'X';
    m_Clock.Advance(1);
    Feed(driver, other);
    EXPECT_EQ(LabelAfterQueues(in, 8), "Studio 3") << "an address without an inbound signal";
}

}  // namespace amazon_umd_test

// The Axon message codec: requests byte for byte, transaction numbers, descriptions of every
// value type (and damaged ones, read only within their length), frame states and values.

#include "gadgets/axon_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_support.h"

namespace axon_protocol_test {

using Bytes = std::vector<uint8_t>;

Bytes Octets(const std::string& hex)
{
    const std::string octets = test_support::Bytes(hex);
    return Bytes(octets.begin(), octets.end());
}

std::string Hex(const Bytes& bytes) { return test_support::Hex(std::string(bytes.begin(), bytes.end())); }

/// A reply header (transaction 7) for slot 2 with `data` from offset 10.
Bytes Reply(uint8_t object, uint8_t attribute, const std::string& data)
{
    Bytes message = Octets("07 00 00 00 01 02 02 05");
    message.push_back(object);
    message.push_back(attribute);
    const Bytes tail = Octets(data);
    message.insert(message.end(), tail.begin(), tail.end());
    return message;
}

TEST(AxonProtocolTest, RequestsHeadersAndTransactionNumbers)
{
    Bytes poll = axon::BuildRequest(0, axon::eeCommandGetObject, axon::eeObjectFrame, 0);
    EXPECT_EQ(Hex(poll), "00 00 00 00 01 01 00 05 06 00");
    axon::WriteTransaction(poll.data(), 0x0A0B0C0D);
    EXPECT_EQ(Hex(poll), "0D 0C 0B 0A 01 01 00 05 06 00") << "least significant byte first";
    EXPECT_EQ(Hex(axon::BuildRequest(3, axon::eeCommandSetValue, axon::eeObjectControl, 9, {0x41, 0xC8, 0, 0})),
              "00 00 00 00 01 01 03 01 02 09 41 C8 00 00");

    axon::SAxonMessageHeader header;
    ASSERT_TRUE(axon::ReadHeader(poll.data(), poll.size(), header));
    EXPECT_EQ(header.transaction, 0x0A0B0C0Du);
    EXPECT_EQ(header.kind, axon::eeKindRequest);
    EXPECT_EQ(header.object, axon::eeObjectFrame);
    EXPECT_FALSE(axon::ReadHeader(poll.data(), 9, header)) << "a message shorter than its header";
    EXPECT_EQ(axon::FormatAxonMessage(poll.data(), poll.size()), "T.ID=0a0b0c0d  Request: slot:00, GetObject(Frame, 00)");

    const uint32_t first = axon::NextAxonTransactionId();
    EXPECT_NE(first, 0u);
    EXPECT_EQ(axon::NextAxonTransactionId(), first + 1);
}

// The text form of the traces, read only within the message: each kind of message, codes without a
// name, labels at their place by value type, and damaged replies.
TEST(AxonProtocolTest, TheTextFormOfAMessage)
{
    struct SCase
    {
        const char* bytes;
        const char* text;
    };
    const SCase cases[] = {
        // A string object: "Ab" (label after the value "HQW" and its length byte).
        {"00 00 00 00 01 02 03 05 01 00 05 00 00 48 51 57 00 10 41 62 00",
         "T.ID=00000000    Reply: slot:03, GetObject(Identity, Label) = String (5,0,0) Ab\"Ab\" = \"HQW\""},
        // Identity attribute names; past 7 a number.
        {"2a 00 00 00 01 01 01 05 01 07", "T.ID=0000002a  Request: slot:01, GetObject(Identity, CardId)"},
        {"2a 00 00 00 01 01 01 05 01 08", "T.ID=0000002a  Request: slot:01, GetObject(Identity, 08)"},
        // The discovery broadcast with the second transaction number.
        {"04 03 02 01 01 01 00 05 00 00", "T.ID=01020304  Request: slot:00, GetObject(Root, 00)"},
        // Int: label at 23; Enum: label at 16; Byte: at 18.
        {"01 00 00 00 01 02 01 05 02 04 01 0A 06 00 07 00 00 00 01 FF 9C 00 64 54 72 69 6D 00",
         "T.ID=00000001    Reply: slot:01, GetObject(Control, 04) = Int (1,10,6) Trim"},
        {"01 00 00 00 01 02 01 05 02 00 04 08 02 01 00 00 4D 6F 64 65 00 41 2C 42 00",
         "T.ID=00000001    Reply: slot:01, GetObject(Control, 00) = Enum (4,8,2) Mode"},
        {"01 00 00 00 01 02 01 05 02 00 0A 0A 00 C8 00 01 00 FF 4C 76 6C 00",
         "T.ID=00000001    Reply: slot:01, GetObject(Control, 00) = Byte (10,10,0) Lvl"},
        // Type 15 named, type 16 a number and no label; a label running past the end is empty.
        {"01 00 00 00 01 02 01 05 02 00 0F 00 00", "T.ID=00000001    Reply: slot:01, GetObject(Control, 00) = Start (15,0,0) "},
        {"01 00 00 00 01 02 01 05 02 00 10 00 00", "T.ID=00000001    Reply: slot:01, GetObject(Control, 00) = 10 (16,0,0) "},
        {"01 00 00 00 01 02 01 05 02 00 01 0A", "T.ID=00000001    Reply: slot:01, GetObject(Control, 00) = Int (1,10,0) "},
        {"01 00 00 00 01 02 01 05 02 00 05 00 00 41 42", "T.ID=00000001    Reply: slot:01, GetObject(Control, 00) = String (5,0,0) \"\" = \"\""},
        // A GetObject reply of the header alone; an error; other commands with their data.
        {"01 00 00 00 01 02 01 05 00 00", "T.ID=00000001    Reply: slot:01, GetObject("},
        {"01 00 00 00 01 03 01 07 02 00", "T.ID=00000001    Error: slot:01,  7"},
        {"05 00 00 00 01 02 02 01 02 09 41 C8", "T.ID=00000005    Reply: slot:02, SetValue(Control, 09 = 41,c8 )"},
        {"05 00 00 00 01 00 02 00 06 00", "T.ID=00000005 Announce: slot:02, GetValue(Frame, 00 =  )"},
        // Unknown kind, command and object.
        {"05 00 00 00 01 07 02 09 0C 01", "T.ID=00000005 07: slot:02, 09(0c, 01 =  )"},
    };
    for (const SCase& c : cases)
    {
        const Bytes message = Octets(c.bytes);
        EXPECT_EQ(axon::FormatAxonMessage(message.data(), message.size()), c.text) << c.bytes;
    }
    const Bytes shortMessage = Octets("01 00 00 00 01 02 01 05 00");
    EXPECT_EQ(axon::FormatAxonMessage(shortMessage.data(), shortMessage.size()), "short message (9 bytes)");
}

TEST(AxonProtocolTest, DescriptionsOfEveryValueType)
{
    axon::SAxonDescription d;
    // "Int": value -200 (FF 38), default 0, step 1, minimum -1000, maximum 1000; "Gain", unit "dB".
    Bytes message = Reply(2, 4, "01 0A 06 FF 38 00 00 00 01 FC 18 03 E8 47 61 69 6E 00 64 42 00");
    ASSERT_TRUE(axon::DecodeDescription(message.data(), message.size(), d));
    EXPECT_TRUE(d.known);
    EXPECT_EQ(d.integers, (std::array<int32_t, 5>{-200, 0, 1, -1000, 1000}));
    EXPECT_EQ(d.name, "Gain");
    EXPECT_EQ(d.extra, "dB");
    EXPECT_TRUE(d.IsWritable());
    EXPECT_TRUE(d.HasDefault());

    // "Byte": 200 (C8); name from 18.
    message = Reply(2, 0, "0A 0A 00 C8 00 01 00 FF 4C 76 6C 00 00");
    ASSERT_TRUE(axon::DecodeDescription(message.data(), message.size(), d));
    EXPECT_EQ(d.integers[0], 200);
    EXPECT_EQ(d.integers[4], 255);
    EXPECT_EQ(d.name, "Lvl");
    EXPECT_FALSE(d.IsWritable());

    // "Long": 70000, name from 33.
    message = Reply(2, 0, "09 0A 02 00 01 11 70 00 00 00 00 00 00 00 01 00 00 00 00 00 0F 42 40 4E 00 00");
    ASSERT_TRUE(axon::DecodeDescription(message.data(), message.size(), d));
    EXPECT_EQ(d.integers, (std::array<int32_t, 5>{70000, 0, 1, 0, 1000000}));
    EXPECT_EQ(d.name, "N");

    // "Float": 12.345, 0, 0.5, -10, 10.
    message = Reply(2, 0, "03 0A 02 41 45 85 1F 00 00 00 00 3F 00 00 00 C1 20 00 00 41 20 00 00 46 00 64 42 00");
    ASSERT_TRUE(axon::DecodeDescription(message.data(), message.size(), d));
    EXPECT_FLOAT_EQ(d.reals[0], 12.345f);
    EXPECT_FLOAT_EQ(d.reals[2], 0.5f);
    EXPECT_FLOAT_EQ(d.reals[3], -10.0f);
    EXPECT_EQ(d.name, "F");
    EXPECT_EQ(d.extra, "dB");

    // "String": value "abc", maximum length 16 at offset 17, name from 18.
    message = Reply(2, 0, "05 06 02 61 62 63 00 10 4E 61 6D 65 00 00");
    ASSERT_EQ(message[17], 0x10);
    ASSERT_TRUE(axon::DecodeDescription(message.data(), message.size(), d));
    EXPECT_TRUE(d.known);
    EXPECT_EQ(d.text, "abc");
    EXPECT_EQ(d.maxLength, 16);
    EXPECT_EQ(d.name, "Name");

    // "Enum": value 2, one byte skipped, default 1; entries "A,B,C"; name from 16.
    message = Reply(2, 0, "04 08 06 02 99 01 4D 6F 64 65 00 41 2C 42 2C 43 00");
    ASSERT_TRUE(axon::DecodeDescription(message.data(), message.size(), d));
    EXPECT_EQ(d.integers[0], 2);
    EXPECT_EQ(d.integers[1], 1);
    EXPECT_EQ(d.name, "Mode");
    EXPECT_EQ(d.extra, "A,B,C");

    // "IPaddr": four address bytes and 16 others; name from 33.
    message = Reply(3, 0, "02 0A 00 C0 A8 01 14 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 49 50 00");
    ASSERT_TRUE(axon::DecodeDescription(message.data(), message.size(), d));
    EXPECT_EQ(d.address, (std::array<uint8_t, 4>{192, 168, 1, 20}));
    EXPECT_EQ(d.name, "IP");
    EXPECT_EQ(d.extra, "") << "no extra text in the message";

    // A presentation that does not match its type: only the name (at the type's offset) counts.
    message = Reply(2, 0, "01 08 02 00 05 00 00 00 01 00 00 00 09 58 00 00");
    ASSERT_TRUE(axon::DecodeDescription(message.data(), message.size(), d));
    EXPECT_FALSE(d.known);
    EXPECT_EQ(d.integers[0], 0);
    EXPECT_EQ(d.name, "X");
    EXPECT_TRUE(d.IsWritable());
}

TEST(AxonProtocolTest, DamagedDescriptionsAreNotReadBeyondTheirLength)
{
    const char* damaged[] = {
        "01 0A",                                        // no flags byte
        "01 0A 06 FF 38 00 00",                         // "Int" block cut short
        "01 0A 06 FF 38 00 00 00 01 FC 18 03 E8 47 61", // name without its zero byte
        "05 06 02 61 62 63",                            // "String" value without its zero byte
        "05 06 02 61 62 63 00",                         // no maximum-length byte
        "05 06 02 61 62 63 00 10",                      // no name
    };
    for (const char* data : damaged)
    {
        const Bytes message = Reply(2, 0, data);
        axon::SAxonDescription d;
        EXPECT_FALSE(axon::DecodeDescription(message.data(), message.size(), d)) << data;
    }
}

TEST(AxonProtocolTest, FrameStatesAreCappedAtThirtyTwoAndAtTheMessage)
{
    Bytes reply = Reply(6, 0, "06 00 00 28");
    for (int n = 0; n < 40; ++n)
        reply.push_back(static_cast<uint8_t>(n));
    const std::vector<uint8_t> states = axon::ReadFrameStates(reply.data(), reply.size(), false);
    ASSERT_EQ(states.size(), 32u) << "a count of 40 reads as 32";
    EXPECT_EQ(states[0], 0);
    EXPECT_EQ(states[31], 31);

    const Bytes shortReply = Reply(6, 0, "06 00 00 05 02 00");
    EXPECT_EQ(axon::ReadFrameStates(shortReply.data(), shortReply.size(), false), (std::vector<uint8_t>{2, 0}))
        << "only the states present";
    const Bytes announcement = Octets("00 00 00 00 01 00 00 00 06 00 03 02 00 02");
    EXPECT_EQ(axon::ReadFrameStates(announcement.data(), announcement.size(), true), (std::vector<uint8_t>{2, 0, 2}));
    EXPECT_TRUE(axon::ReadFrameStates(announcement.data(), 10, true).empty());
}

TEST(AxonProtocolTest, ValuesByType)
{
    struct SCase
    {
        uint8_t type;
        const char* data;
        bool decoded;
        int32_t integer;
        const char* text;
    };
    const SCase cases[] = {
        {axon::eeTypeInt, "FF 38", true, -200, nullptr},
        {axon::eeTypeLong, "00 01 11 70", true, 70000, nullptr},
        {axon::eeTypeByte, "C8", true, 200, nullptr},
        {axon::eeTypeEnum, "03", true, 3, nullptr},
        {axon::eeTypeFloat, "41 45 85 1F", true, 1234, nullptr},
        {axon::eeTypeFloat, "C1 45 85 1F", true, -1234, nullptr},
        {axon::eeTypeIPaddr, "C0 A8 01 14", true, 0, "192.168.1.20"},
        {axon::eeTypeString, "43 61 6D 20 31 00", true, 0, "Cam 1"},
        {axon::eeTypeInt, "FF", false, 0, nullptr},
        {axon::eeTypeString, "43 61", false, 0, nullptr},
        {axon::eeTypeRoot, "00", false, 0, nullptr},
        {axon::eeTypeFrame, "00", false, 0, nullptr},
    };
    for (const SCase& test : cases)
    {
        Bytes message = Octets("00 00 00 00 01 00 02 00 02 04");
        const Bytes data = Octets(test.data);
        message.insert(message.end(), data.begin(), data.end());
        axon::SAxonValue value;
        ASSERT_EQ(axon::DecodeValue(test.type, message.data(), message.size(), value), test.decoded) << test.data;
        if (!test.decoded)
            continue;
        EXPECT_EQ(value.isText, test.text != nullptr) << test.data;
        if (test.text)
            EXPECT_EQ(value.text, test.text);
        else
            EXPECT_EQ(value.integer, test.integer) << test.data;
    }
}

}  // namespace axon_protocol_test

/*
 * Feeds encoded PERC2 messages to the audio driver and compares what comes out: crosspoint
 * reports, bytes on the transport and answers of the published tree. The fixture empties the
 * transport after loading settings, so a test sees only what its own steps sent. Board tests first
 * feed a record to make the board known, then read or set a parameter through the tree and pick
 * the resulting board write out of the traffic with Writes.
 */
#include "drivers/routers/pesa_perc2_physical.h"

#include <gtest/gtest.h>

#include "comm/perc2_message.h"
#include "core/test_support.h"
#include "drivers/routers/pesa_perc2_boards.h"
#include "drivers/routers/router_driver_test_support.h"
#include "gadgets/reflect_test_support.h"

namespace pesa_perc2_physical_test {

using Driver = router_driver_test::Recording<CSerial_XSwitch_Pesa_Perc2Physical>;
using Controller = CSerial_XSwitch_Pesa_Perc2Physical::CGadgetController;
using SReport = router_driver_test::SReport;
using Bytes = std::vector<uint8_t>;

Bytes Message(uint32_t command, const Bytes& payload) { return perc2::Encode(command, payload); }
Bytes Words(std::initializer_list<uint32_t> words)
{
    Bytes out;
    for (const uint32_t word : words)
        perc2::AppendU32(out, word);
    return out;
}
/// A board's record: number, type, inputs and outputs, and bytes of the block set.
Bytes Record(bool parameters, uint16_t board, uint32_t type, const std::vector<std::pair<size_t, uint8_t>>& bytes,
             uint16_t inputs = 16, uint16_t outputs = 16)
{
    // The two record forms share the board number and type in bytes 0 to 5 but not the rest: a
    // data record has its counts in bytes 10 to 13 and its block from byte 20, a parameter record
    // has its block from byte 9.
    Bytes record(parameters ? Controller::kParameterRecordSize : Controller::kDataRecordSize, 0);
    record[0] = static_cast<uint8_t>(board >> 8);
    record[1] = static_cast<uint8_t>(board);
    // Highest byte first: type 28 is stored as 00 00 00 1C.
    for (int k = 0; k < 4; ++k)
        record[2 + k] = static_cast<uint8_t>(type >> (24 - 8 * k));
    if (!parameters)
    {
        record[10] = static_cast<uint8_t>(inputs >> 8);
        record[11] = static_cast<uint8_t>(inputs);
        record[12] = static_cast<uint8_t>(outputs >> 8);
        record[13] = static_cast<uint8_t>(outputs);
    }
    for (const auto& [at, value] : bytes)
        record[(parameters ? 9 : 20) + at] = value;
    return record;
}

class Perc2PhysicalTest : public router_driver_test::DriverFixture<Driver>
{
protected:
    Perc2PhysicalTest()
    {
        AttachDriver("PA", {MakeLayer("Audio", 200)}, {});
        driver->LoadSettings();
        transport->Take();
    }
    void Set(const router_driver_test::Settings& settings)
    {
        for (const auto& [key, value] : settings)
            driver->GetSettings().SetAttribute(key, value);
        driver->LoadSettings();
        transport->Take();
    }
    /// The board-parameter writes sent since the last call.
    std::vector<Bytes> Writes()
    {
        std::vector<Bytes> writes;
        // Take empties the transport, so messages with other commands are dropped here too and a
        // later Take does not show them.
        for (const Bytes& message : transport->Take())
            if (perc2::ReadU32(message, 0) == Controller::kParameterData)
                writes.emplace_back(message.begin() + perc2::kHeaderLength, message.end());
        return writes;
    }
};

TEST_F(Perc2PhysicalTest, CrosspointsWithTheTargetOffset)
{
    std::string code;
    EXPECT_TRUE(driver->GetSettingText("Target Count", code)) << "written when missing";
    EXPECT_EQ(driver->GetTargetCount(), 2400);
    Set({{"Target Offset", "#100"}});
    // Source number 5, target number 3 and the crosspoint kind. Both numbers count from 1, so they
    // become source 4 and position 2, and the offset of 100 makes that target 102.
    driver->Feed(Message(205, Words({5, 3, 0x04000000})));
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{102, 4, 0}}));
    // A source list: one byte the driver skips, the count 3, the first target number 10, then the
    // sources. Target numbers 10 to 12 are positions 9 to 11, reported as 109 to 111 less the one
    // without a source.
    Bytes list = {0};
    perc2::AppendU16(list, 3);
    perc2::AppendU16(list, 10);
    for (const uint16_t source : {1, 0, 2})
        perc2::AppendU16(list, source);
    driver->Feed(Message(227, list));
    EXPECT_EQ(driver->TakeReports(), (std::vector<SReport>{{109, 0, 0}, {111, 1, 0}})) << "source 0 is none";

    // The reverse of the report path: 102 + 1 - 100 gives target number 3.
    EXPECT_TRUE(driver->SetCrosspoint(102, 4, 0));
    EXPECT_EQ(transport->Take(), (std::vector<Bytes>{Message(125, {0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 0, 0, 3, 0, 5})}))
        << "plain Connect, target 3, source 5, no read after it";
    // With the offset of 100, target 99 gives number 0 and target 2500 gives 2401, one past each
    // end of the 2400 targets; the last pair fails on its layer alone.
    for (const auto& [target, layer] : {std::pair{99, 0}, std::pair{100 + 2400, 0}, std::pair{102, 1}})
        EXPECT_FALSE(driver->SetCrosspoint(target, 1, layer)) << target << " on layer " << layer << " is refused, not wrapped";
    EXPECT_TRUE(transport->Take().empty());
}

TEST_F(Perc2PhysicalTest, DrsAndEnterpriseChannelBytesAndGains)
{
    struct SCase
    {
        const char* deviceType;
        bool parameters;  // the record the channels are read from
        int channel;
        size_t byte;
        int32_t gain;     // written
        uint8_t stored;   // the gain byte sent
        int maxChannel;
    };
    // The bytes of two neighbouring channels are swapped: channel 2 is in byte 0, channel 1 in
    // byte 1, channel 128 in byte 126. DRS stores 60 minus the gain, so 15 becomes 45; Enterprise
    // stores the gain plus 60, so 15 becomes 75. A gain of -75 is first limited to -60 and stored
    // as 0.
    const SCase cases[] = {
        {"#0", false, 2, 0, 15, 45, 128},
        {"#0", false, 1, 1, 75, 0, 128},  // clamped to 60
        {"#0", false, 128, 126, -15, 75, 128},
        {"#1", true, 2, 0, 15, 75, 256},
        {"#1", true, 255, 255, -75, 0, 256},
    };
    for (const SCase& c : cases)
    {
        Set({{"Device Type", c.deviceType}});
        driver->Feed(Message(277, Record(false, 3, 28, {}, 256, 256)));
        if (c.parameters)
            driver->Feed(Message(279, Record(true, 3, 28, {})));
        // Gains lie 256 bytes behind the attributes. A stored 60 reads as gain 0 under both
        // formulas, and the attribute byte 0x10 reads as 1.
        driver->Feed(Message(c.parameters ? 279 : 277, Record(c.parameters, 3, 28, {{256 + c.byte, 60}, {c.byte, 0x10}})));
        const std::string shape = reflect_test::Answer(
            *driver, {reflect_test::Node(3, {reflect_test::Node(static_cast<uint32_t>(c.channel), {reflect_test::Directory()})})});
        EXPECT_NE(shape.find("P3{A1='Gain',A3=0,"), std::string::npos) << c.deviceType << " channel " << c.channel << ": " << shape;
        EXPECT_NE(shape.find("P8{A1='Stereo Attribute',A3=1,"), std::string::npos) << shape;
        // Parameter 3 is the gain, as the answer above shows; setting it must send the whole
        // record once, not just the changed byte.
        reflect_test::Answer(*driver, {reflect_test::Node(
                                          3, {reflect_test::Node(static_cast<uint32_t>(c.channel), {reflect_test::Value(3, c.gain)})})});
        const std::vector<Bytes> writes = Writes();
        // An assertion rather than an expectation, because the lines below index the first write.
        ASSERT_EQ(writes.size(), 1u) << c.deviceType << " channel " << c.channel;
        ASSERT_EQ(writes[0].size(), Controller::kParameterRecordSize);
        EXPECT_EQ(writes[0][9 + 256 + c.byte], c.stored) << c.deviceType << " channel " << c.channel;
        EXPECT_EQ(writes[0][9 + c.byte], 0x10) << "the other bytes as stored";
        EXPECT_EQ(perc2::ReadU16(writes[0], 7), c.parameters ? 2048 : 1024);
        // One channel past the end, 129 for DRS and 257 for Enterprise, must not send a write.
        reflect_test::Answer(*driver, {reflect_test::Node(
                                          3, {reflect_test::Node(static_cast<uint32_t>(c.maxChannel + 1), {reflect_test::Value(3, 1)})})});
        EXPECT_TRUE(Writes().empty()) << "channel " << c.maxChannel + 1 << " is refused";
    }
}

TEST_F(Perc2PhysicalTest, EnterpriseBoardListNamesBoardsOfOneType)
{
    Set({{"Device Type", "#1"}});
    EXPECT_EQ(driver->GetControllerKind(), Controller::eEnterpriseDRS);
    driver->Feed(Message(277, Record(false, 3, 28, {})));
    driver->Feed(Message(277, Record(false, 5, 28, {})));
    driver->Feed(Message(277, Record(false, 16, 28, {})));  // past board 15: ignored
    // The first board of a type keeps the bare name. The next one gets its board number as a
    // suffix, here _5, while the number in brackets counts the boards of that type.
    EXPECT_EQ(reflect_test::Answer(*driver, {reflect_test::Directory()}),
              "C3{A1='AES Input Board',A2='AES Input Board (1)'}C5{A1='AES Input Board_5',A2='AES Input Board (2)'}");
    EXPECT_EQ(driver->GetReflectIdentifier(), "PERC2 PA");
}

}  // namespace pesa_perc2_physical_test

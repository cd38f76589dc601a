// The Norv MNOPL parameter, command and value-kind tables.
#include "drivers/routers/norv_parameter_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "drivers/routers/norv_mnopl.h"
#include "ember/ember_container.h"

namespace norv_parameter_tables_test {

using namespace norv;

TEST(NorvParameterTable, HoldsItsRowsWithCodesOfEveryGroupOnce)
{
    const auto table = ParameterTable();
    // The fixed count makes an added or lost row show up here; a deliberate change to the table
    // has to update it.
    EXPECT_EQ(table.size(), 385u);
    EXPECT_TRUE(std::none_of(table.begin(), table.end(), [](const SNorvParameterRow& row) { return row.code == 0; }));
    // Only the five delay groups share codes (0xCA01, 0xCA02).
    std::multiset<uint16_t> plain;
    // Headers are left out because their code may be a type number, and such numbers repeat: 18 is
    // a module type and a device type.
    for (const SNorvParameterRow& row : table)
        if (!(row.flags & kRowGroup))
            plain.insert(row.code);
    // A repeated code is visited once per occurrence. The count of 5 is exact, so a sixth delay
    // group, or a lost one, fails as well.
    for (const uint16_t code : plain)
        EXPECT_TRUE(plain.count(code) == 1 || ((code == 0xCA01 || code == 0xCA02) && plain.count(code) == 5))
            << std::hex << code;
    // The masked flags are compared with the whole constant, as a test for any common bit would
    // count every header. The 22 are 15 module types with rows to request and 7 without.
    EXPECT_EQ(std::count_if(table.begin(), table.end(),
                            [](const SNorvParameterRow& row) { return (row.flags & kRowModuleGroup) == kRowModuleGroup; }),
              22);
}

TEST(NorvParameterTable, FramesReachTheirOwnOrTheirGroupsHandler)
{
    struct SCase
    {
        uint16_t code;
        uint8_t kind;
        ENorvValueHandler handler;
        bool matched;
    };
    // The cases cover the ways to a handler: the row's own, the group's, a header matched by its
    // own code, and the refusals by kind or by unknown code.
    const SCase cases[] = {
        {0xCA01, eeNorvKind_Notify, eeNorvValue_Delay, true},            // the first delay group
        {0x30B0, eeNorvKind_ReplyWithoutValue, eeNorvValue_DeviceType, true},
        {0x30A0, eeNorvKind_ReplyWithoutValue, eeNorvValue_None, false},  // kind 7 only for 0x30B0
        {0x30A0, eeNorvKind_Reply, eeNorvValue_GpioState, true},
        {0x4103, eeNorvKind_Notify, eeNorvValue_SdiAudio, true},          // its sub-group, not SDI
        {0x4002, eeNorvKind_Notify, eeNorvValue_Sdi, true},
        {0x4102, eeNorvKind_Reply, eeNorvValue_SdiAudio, true},           // the header itself
        {0xDF01, eeNorvKind_Notify, eeNorvValue_PeakMeter, true},         // own handler inside 0x19C8
        {0x1351, eeNorvKind_Notify, eeNorvValue_DspChannel, true},
        {0xE243, eeNorvKind_Reply, eeNorvValue_SurroundMonitor, true},
        {0xC332, eeNorvKind_Reply, eeNorvValue_GraphicEq, true},
        {0xEC01, eeNorvKind_Set, eeNorvValue_None, false},                // kinds the router does not send
        {0xEC01, eeNorvKind_Get, eeNorvValue_None, false},
        {0xFE21, eeNorvKind_Notify, eeNorvValue_None, false},             // not a parameter
        {0x1234, eeNorvKind_Notify, eeNorvValue_None, false},
    };
    for (const SCase& c : cases)
    {
        const SNorvTableMatch match = MatchParameterFrame(c.code, c.kind);
        // A refused frame must give both a null row and eeNorvValue_None, so the row and the
        // handler are checked separately.
        EXPECT_EQ(match.row != nullptr, c.matched) << std::hex << c.code << " kind " << int(c.kind);
        EXPECT_EQ(match.handler, c.handler) << std::hex << c.code << " kind " << int(c.kind);
    }
}

TEST(NorvParameterTable, GroupsEndAtTheNextHeader)
{
    bool found = false;
    // Reduces rows to their codes in table order, so the comparison below also fixes the order in
    // which a group is listed.
    auto codes = [](std::span<const SNorvParameterRow> rows) {
        std::vector<uint16_t> list;
        for (const SNorvParameterRow& row : rows)
            list.push_back(row.code);
        return list;
    };
    EXPECT_EQ(codes(GroupRows(kRowDeviceGroup, 21, found)),
              (std::vector<uint16_t>{0x4002, 0x4005, 0x400E, 0x4011, 0x4041, 0x4042}));
    EXPECT_TRUE(found);
    EXPECT_EQ(GroupRows(kRowModuleGroup, 5, found).size(), 0u);
    EXPECT_TRUE(found) << "the expander is known and has nothing to ask";
    // Number 19 exists only as a device group, so asking for it as a module type finds no header.
    // Only found tells this from the expander's empty group.
    EXPECT_EQ(GroupRows(kRowModuleGroup, 19, found).size(), 0u);
    EXPECT_FALSE(found);
    // The 18 rows are 3 + 6 + 4 + 4 + 1 from 0x5002 to 0x5030; the audio sub-group at 0x5100 is
    // not counted.
    EXPECT_EQ(GroupRows(kRowDeviceGroup, 48, found).size(), 18u);
    EXPECT_EQ(GroupRows(kRowModuleGroup, 3, found).size(), 45u);
    // A module type is no device-type group and the other way round.
    GroupRows(kRowDeviceGroup, 6, found);
    // The previous call left found at true, so this also shows that GroupRows writes false on a
    // miss.
    EXPECT_FALSE(found);
}

TEST(NorvParameterTable, LookUpsByNumber)
{
    EXPECT_EQ(DeviceTypeGroup(22), 21);
    EXPECT_EQ(DeviceTypeGroup(49), 48);
    EXPECT_EQ(DeviceTypeGroup(18), 18);
    // 9 and 52 are the nearest values outside the range 10 to 51.
    EXPECT_EQ(DeviceTypeGroup(9), 0);
    EXPECT_EQ(DeviceTypeGroup(52), 0);
    EXPECT_EQ(DeviceTypeGroup(-1), 0);
    EXPECT_EQ(DeviceTypeGroup(0xFFFF), 0);
    EXPECT_STREQ(DspModuleName(6), "COMPRESSOR");
    EXPECT_STREQ(DspModuleName(18), "SUMMATRIX_64x64");
    EXPECT_STREQ(DspModuleName(33), "LIMITER2");
    // 19 is the first number behind the name array and has no case in the switch either; 0 reaches
    // neither.
    EXPECT_EQ(DspModuleName(19), nullptr);
    EXPECT_EQ(DspModuleName(0), nullptr);
    EXPECT_EQ(DelayKind(10), 1u);
    EXPECT_EQ(DelayKind(11), 2u);
    EXPECT_EQ(DelayKind(14), 4u);
    EXPECT_EQ(DelayKind(6), 0u);
    // The count includes the codes listed twice, such as 0xC811 and 0xEB05.
    EXPECT_EQ(StandardSubscriptions().size(), 105u);
}

TEST(NorvCommandTable, BlocksFindTheirSetHandler)
{
    EXPECT_EQ(CommandTable().size(), 22u);
    // Must stop the test on failure, since the next line dereferences the row.
    ASSERT_NE(FindCommandRow(9), nullptr);
    EXPECT_EQ(FindCommandRow(9)->handler, eeNorvBlock_Ignore);
    EXPECT_EQ(FindCommandRow(19)->handler, FindCommandRow(25)->handler);
    EXPECT_EQ(FindCommandRow(1)->handler, eeNorvBlock_SilenceDetector);
    EXPECT_EQ(FindCommandRow(10)->handler, eeNorvBlock_SdiDevices);
    // Having no row differs from block 9, which has one with the ignoring handler.
    EXPECT_EQ(FindCommandRow(11), nullptr);
    EXPECT_EQ(FindCommandRow(0), nullptr);
}

TEST(NorvValueKinds, DescribeAndReadTheirValue)
{
    const auto kinds = ValueKinds();
    ASSERT_EQ(kinds.size(), 4u);
    struct SCase
    {
        ENorvValueKind kind;
        std::vector<uint8_t> value;
        int32_t expected;
    };
    // FF 80 checks the sign, 00 14 the byte order and 0x02 that a non-zero byte is reduced to 1.
    const SCase cases[] = {
        {eeNorvKindValue_Gain, {0xFF, 0x80}, -128},
        {eeNorvKindValue_Balance, {0x00, 0x14}, 20},
        {eeNorvKindValue_Phase, {0x02}, 1},
        {eeNorvKindValue_Switch, {0x00}, 0},
    };
    for (const SCase& c : cases)
    {
        // The value starts at byte 12 with four counted bytes before it, hence 4 plus its size.
        // The same code 0xED23 does for all kinds, because neither describe nor putValue looks at
        // it.
        std::vector<uint8_t> frame = NewFrame(0xED23, eeNorvKind_Notify, 0, 0, 4 + c.value.size());
        std::copy(c.value.begin(), c.value.end(), frame.begin() + 12);
        CGlow_Parameter parameter(1);
        kinds[c.kind].describe(parameter);
        // The length check must pass here, or the value read back below would mean nothing.
        ASSERT_TRUE(kinds[c.kind].putValue(parameter, frame.data(), frame.size())) << int(c.kind);
        int32_t value = 0;
        EXPECT_TRUE(CEmber_Container::GetChildInteger(&parameter, 3, 0x40, value)) << int(c.kind);
        EXPECT_EQ(value, c.expected) << int(c.kind);
        // A length of 12 ends right before the value, one byte short for the byte kinds and two
        // for the word kinds.
        EXPECT_FALSE(kinds[c.kind].putValue(parameter, frame.data(), 12)) << "a frame without its value";
    }
    CGlow_Parameter gain(1);
    // A fresh parameter that is only described, without a value, so the limits, factor and format
    // read below come from describe alone.
    kinds[eeNorvKindValue_Gain].describe(gain);
    int32_t minimum = 0, maximum = 0, factor = 0;
    std::string format;
    EXPECT_TRUE(CEmber_Container::GetChildInteger(&gain, 4, 0x40, minimum));
    EXPECT_TRUE(CEmber_Container::GetChildInteger(&gain, 5, 0x40, maximum));
    EXPECT_TRUE(CEmber_Container::GetChildInteger(&gain, 9, 0x40, factor));
    EXPECT_TRUE(CEmber_Container::GetChildString(&gain, 7, 0x40, format));
    // The limits are read back in device steps, undivided by the factor of 32.
    EXPECT_EQ(minimum, -4096);
    EXPECT_EQ(maximum, 480);
    EXPECT_EQ(factor, 32);
    EXPECT_EQ(format, "%.2f\xC2\xB0\ndB");
    CGlow_Parameter phase(1);
    kinds[eeNorvKindValue_Phase].describe(phase);
    std::string entries;
    EXPECT_TRUE(CEmber_Container::GetChildString(&phase, 8, 0x40, entries));
    EXPECT_EQ(entries, "Normal\nInverted");
}

}  // namespace norv_parameter_tables_test

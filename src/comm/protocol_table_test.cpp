#include "comm/protocol_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "comm/comm_test_support.h"
#include "core/test_support.h"

namespace protocol_table_test {

std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

TEST(SerialProtocolTable, HoldsNinetyFourUniqueRowsThenTheEndRecord)
{
    std::set<std::string> keys;
    for (const SSerialProtocolInfo& row : GetSerialProtocols()) {
        ASSERT_FALSE(row.IsEnd());
        EXPECT_TRUE(keys.insert(Lower(row.key)).second) << row.key;
        EXPECT_STRNE(GetProtocolCategoryName(row.category), "") << row.key;
        EXPECT_STRNE(row.driverClass, "") << row.key;
        EXPECT_EQ(row.HasFlag(kProtocolFlag_AllLayersLocal), std::string(row.key) == "X-Switch-Klotz-D-Series");
    }
    EXPECT_EQ(keys.size(), kSerialProtocolCount);
    const SSerialProtocolInfo& end = SerialProtocolTable[kSerialProtocolCount];
    EXPECT_TRUE(end.IsEnd());
    EXPECT_EQ(end.category, eProtocolCategory_Other);
    EXPECT_EQ(end.key, nullptr);
}

TEST(SerialProtocolTable, FlagsSitOnTheRowsNamedForThem)
{
    const std::set<std::string> unbound{"CommTrace", "Snell&Wilcox", "Vistek", "Gadget-Connector-Axon"};
    const std::set<std::string> virtualPorts{"Axon-HQW09", "X-Switch-Dummy", "Gadget-Connector-Axon"};
    const std::set<std::string> layerDialogs{"X-Switch-Dummy", "X-Switch-Network", "X-Switch-probel-P02"};
    for (const SSerialProtocolInfo& row : GetSerialProtocols()) {
        EXPECT_EQ(row.HasFlag(kProtocolFlag_PortBound), !unbound.count(row.key)) << row.key;
        EXPECT_EQ(row.HasFlag(kProtocolFlag_Virtual), virtualPorts.count(row.key) == 1) << row.key;
        EXPECT_EQ(row.layersDialog != nullptr, layerDialogs.count(row.key) == 1) << row.key;
    }
}

struct RowCase
{
    const char* key;
    EProtocolCategory category;
    const char* defaultSettings;
    uint32_t flags;
    const char* driverClass;
    const char* settingsDialog;  // "" for none
    uint32_t maxCount;
    size_t index;
};

class ProtocolRowTest : public ::testing::TestWithParam<RowCase>
{
};

TEST_P(ProtocolRowTest, RowHasItsFields)
{
    const RowCase& c = GetParam();
    const SSerialProtocolInfo* row = FindProtocol(c.key);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row - SerialProtocolTable, static_cast<ptrdiff_t>(c.index));
    EXPECT_EQ(row->category, c.category);
    EXPECT_STREQ(row->defaultSettings, c.defaultSettings);
    EXPECT_EQ(row->flags, c.flags);
    EXPECT_STREQ(row->driverClass, c.driverClass);
    EXPECT_STREQ(row->settingsDialog ? row->settingsDialog : "", c.settingsDialog);
    EXPECT_EQ(row->maxCount, c.maxCount);
}

constexpr uint32_t kBound = kProtocolFlag_PortBound;

INSTANTIATE_TEST_SUITE_P(
    Rows, ProtocolRowTest,
    ::testing::Values(
        RowCase{"CommTrace", eProtocolCategory_Other, "115200,N,8,1", 0, "CSerial_Trace", "", 0, 0},
        RowCase{"ConsoleBus", eProtocolCategory_S101Bus, "115200,N,8,1", kBound, "CSerial_S101_BusMaster",
                "CDialog_CommPorts_QW15xx", 0, 3},
        RowCase{"Label-Exchange", eProtocolCategory_Other, "115200,N,8,1", kBound, "CSerial_UMD_LabelExchange",
                "CDialog_CommPorts_LabelExchange", 2048, 8},
        RowCase{"Axon-HQW09", eProtocolCategory_UMDs, "38400,E,8,1",
                kBound | kProtocolFlag_Bit30 | kProtocolFlag_Virtual, "CSerial_UMD_Axon",
                "CDialog_CommPorts_Axon_Splitter", 4, 30},
        RowCase{"X-Switch-Sandar", eProtocolCategory_XSwitches, "9600,O,7,1", kBound, "CSerial_XSwitch_Sandar",
                "CDialog_CommPorts_XSwitch", 8, 31},
        RowCase{"X-Switch-Kalypso", eProtocolCategory_Mixer, "76800,N,8,1", kBound, "CSerial_XSwitch_Kalypso",
                "CDialog_CommPorts_XSwitch", 1, 53},
        RowCase{"X-Switch-nVision-NV9000-tcpip", eProtocolCategory_XSwitches, "38400,N,8,1",
                kBound | kProtocolFlag_Bit28, "CSerial_XSwitch_NV9000", "CDialog_CommPorts_XSwitch", 251, 51},
        RowCase{"X-Switch-Klotz-D-Series", eProtocolCategory_XSwitches, "38400,E,8,1",
                kBound | kProtocolFlag_LayerLocal | kProtocolFlag_AllLayersLocal, "CSerial_XSwitch_Klotz_DSeries",
                "CDialog_CommPorts_XSwitch", 16, 58},
        RowCase{"X-Switch-Pesa-Perc2", eProtocolCategory_XSwitches, "", kBound, "CSerial_XSwitch_Pesa_Perc2",
                "CDialog_CommPorts_XSwitch", 16, 70},
        RowCase{"X-Switch-Dummy", eProtocolCategory_XSwitches, "115200,N,8,1", kBound | kProtocolFlag_Virtual,
                "CSerial_XSwitch_Dummy", "CDialog_CommPorts_XSwitch", 64, 76},
        RowCase{"UMD-Bus", eProtocolCategory_S101Bus, "115200,N,8,2", kBound, "CSerial_UMD_TQZ",
                "CDialog_CommPorts_UMDs", 0, 77},
        RowCase{"GVG-Ethernet-Tally", eProtocolCategory_Mixer, "", kBound, "CSerial_Tally_GVG_EthernetTally",
                "CDialog_CommPorts_GVG_EthernetTally", 0, 82},
        RowCase{"Gadget-Connector-Axon", eProtocolCategory_Gadgets, "38400,N,8,1", kProtocolFlag_Virtual,
                "CSerial_Axon_Listener", "CDialog_CommPorts_Axon_Frames", 0, 93}),
    [](const auto& info) {
        std::string name;
        for (char c : std::string(info.param.key))
            if (std::isalnum(static_cast<unsigned char>(c)))
                name += c;
        return name;
    });

TEST(SerialProtocolTable, LookupIgnoresCaseAndUsesTheFirstWordOfAKeyName)
{
    EXPECT_EQ(FindProtocol("x-switch-dummy"), FindProtocol("X-Switch-Dummy"));
    ASSERT_NE(FindProtocolForEntry("X-Switch-Kramer-VS1604 on COM3"), nullptr);
    EXPECT_STREQ(FindProtocolForEntry("X-Switch-Kramer-VS1604 on COM3")->key, "X-Switch-Kramer-VS1604");
    EXPECT_EQ(FindProtocolForEntry("X-Switch-Kramer-VS1604"), FindProtocol("X-Switch-Kramer-VS1604"));
    EXPECT_EQ(FindProtocol("X-Switch"), nullptr);
    EXPECT_EQ(FindProtocol(""), nullptr);
    EXPECT_EQ(FindProtocolForEntry(" X-Switch-Dummy"), nullptr);
}

TEST(SerialProtocolTable, DeviceLinesSplitIntoVendorAndModel)
{
    auto devices = FindProtocol("TSL-UMDs")->GetDevices();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[1], (std::pair<std::string, std::string>{"Evertz", "TSL UMD Protocol V3.1"}));
    auto dummy = FindProtocol("X-Switch-Dummy")->GetDevices();  // no final line feed
    ASSERT_EQ(dummy.size(), 1u);
    EXPECT_EQ(dummy[0].second, "Dummy X-Switch");
}

// Every row either has its driver registered or is refused with the trace line that names it.
TEST(DriverFactory, EveryRowWithoutDriverIsRefusedWithATraceLine)
{
    test_support::TraceCapture trace;
    for (const SSerialProtocolInfo& row : GetSerialProtocols()) {
        if (IsDriverAvailable(row))
            continue;
        EXPECT_EQ(CreateDriver(row), nullptr) << row.key;
        EXPECT_THAT(trace.Text(), ::testing::HasSubstr(std::string("CreateDriver ") + row.key + ": driver class " +
                                                       row.driverClass + " is not available"));
    }
}

TEST(DriverFactory, RegisteredClassIsCreatedAndCarriesItsRecord)
{
    comm_test::ScopedTestDriverClass driver("CSerial_XSwitch_probel_P02");
    const SSerialProtocolInfo* metaWave = FindProtocol("X-Switch-MetaWave");
    const SSerialProtocolInfo* p02 = FindProtocol("X-Switch-probel-P02");
    EXPECT_TRUE(IsDriverAvailable(*metaWave));
    std::unique_ptr<CSerial_AdminItem> a(CreateDriver(*metaWave));
    std::unique_ptr<CSerial_AdminItem> b(CreateDriver(*p02));
    ASSERT_TRUE(a && b);
    EXPECT_NE(dynamic_cast<comm_test::CTestDriver*>(a.get()), nullptr);
    EXPECT_EQ(a->GetProtocol(), metaWave);  // one class, told apart by the record
    EXPECT_EQ(b->GetProtocol(), p02);
}

TEST(DriverFactory, RefusesClassesThatAreNoCreatablePortItems)
{
    CRuntimeClass notCreatable{"CTest_NotCreatable", kNoSchema, nullptr, MV_RUNTIME_CLASS(CSerial_AdminItem)};
    CRuntimeClass notAnItem{"CTest_NotAnItem", kNoSchema, &comm_test::CTestDriver::Create, MV_RUNTIME_CLASS(CObject)};
    EXPECT_FALSE(RegisterDriverClass(&notCreatable));
    EXPECT_FALSE(RegisterDriverClass(&notAnItem));
    EXPECT_FALSE(RegisterDriverClass(nullptr));

    comm_test::ScopedTestDriverClass first("CTest_Taken");
    CRuntimeClass sameName{"CTest_Taken", kNoSchema, &comm_test::CTestDriver::Create,
                           MV_RUNTIME_CLASS(CSerial_AdminItem)};
    EXPECT_FALSE(RegisterDriverClass(&sameName));
    EXPECT_TRUE(RegisterDriverClass(first.Class()));  // the same class again
    EXPECT_EQ(FindDriverClass("CTest_Taken"), first.Class());
}

}  // namespace

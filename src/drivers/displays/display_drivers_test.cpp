// Every display driver of this folder's label and UMD protocols is made by the driver factory from
// its protocol row, initialised, ticked without a configuration and destroyed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "comm/protocol_table.h"
#include "drivers/displays/umd_test_support.h"

namespace display_drivers_test {

class DisplayDriversTest : public umd_test::CDisplayFixture
{
};

// One test walks the whole table, so the two kinds of check matter: a failed EXPECT notes the
// mismatch and goes on with the same row, while a failed ASSERT leaves the test and the rows after
// it are not tried. The key streamed into most checks tells which row failed.
TEST_F(DisplayDriversTest, TheFactoryMakesEveryDisplayDriverFromItsRow)
{
    struct Case
    {
        // Handed to FindProtocol, so it must be spelled exactly as in the protocol table.
        const char* key;
        const char* title;
        // Checked twice: against the row's text and against the runtime class of the object that
        // the factory returns.
        const char* driverClass;
        uint32_t maxCount;
    };
    // Only the key tells the rows apart: the title "UMDs - TSL" stands in three of them and the
    // class CSerial_Special in two.
    const std::vector<Case> cases = {
        {"TSL-UMDs", "UMDs - TSL", "CSerial_UMD_TSL31", 127},
        {"TSL-40-UMDs", "UMD - TSL 4.0", "CSerial_UMD_TSL40", 127},
        {"TSL-50-UMDs", "UMD - TSL 5.0", "CSerial_UMD_TSL50", 1024},
        {"Label-Exchange", "Bus - pro-bel", "CSerial_UMD_LabelExchange", 2048},
        {"ProBel-UMDs", "UMDs - ProBel", "CSerial_UMD_Probel", 127},
        {"AMAZONE-UMDs", "UMDs - TSL", "CSerial_UMD_Amazon", 127},
        {"ZProtocol-UMDs", "UMDs - TSL", "CSerial_UMD_ZProtocol", 256},
        {"ZProtocol-UMDs-Netia", "ZProtocol - Netia", "CSerial_UMD_ZProtocol_Netia", 256},
        {"Tango-UMDs", "UMDs - Miranda Tango", "CSerial_UMD_Tango", 127},
        {"Barco-Durarer", "Splitter - BARCO - Durarer II", "CSerial_UMD_BarcoDurarer", 0},
        {"IdentXBar", "Mnemonics - Thomson IdentXBar", "CSerial_UMD_IdentXBar", 127},
        {"Stagetec-Labels", "Label - Stagetec", "CSerial_UMD_JupiterAscii", 2048},
        {"Jupiter-Labels", "Label - Jupiter", "CSerial_UMD_JupiterBinary", 2048},
        {"ImageVideo", "Mnemonics - ImageVideo", "CSerial_UMD_ImageVideo", 256},
        {"ImageVideo-Harris", "UMD - Harris (ImageVideo)", "CSerial_UMD_ImageVideo_Harris", 1024},
        {"ImageVideo-Penta", "UMD - Penta (ImageVideo)", "CSerial_UMD_ImageVideo_Penta", 256},
        {"TVLogic-UMDs", "TVLogic", "CSerial_UMD_TVLogic", 16},
        {"Zandar-Z-Protocol", "Mnemonics - Zandar", "CSerial_UMD_Zandar", 127},
        {"Zandar-DMX16", "Splitter - Zandar DMX-16 - Monitor", "CSerial_UMD_Zandar_DMX16", 0},
        {"VTS", "VTS - IMD/Tally", "CSerial_UMD_VTS", 16},
        {"Marshall-MCP12", "Mnemonics - Marshall", "CSerial_UMD_Marshall", 127},
        {"CommTrace", "CommTrace", "CSerial_Trace", 0},
        {"BarcoHydra", "Mnemonics - BARCO HydraWall", "CSerial_UMD_BarcoHydra", 127},
        {"Sony-BKSI-9100", "Splitter - Sony BKSI-9100", "CSerial_Sony_BKSI9100", 0},
        {"Snell&Wilcox", "Gadget - Snell & Wilcox RollCall", "CSerial_Special", 0},
        {"Vistek", "Gadget - Vistek DARTnet", "CSerial_Special", 0},
        {"McCurdy-RG500", "McCurdy RG-500", "CSerial_Gadget_RG500", 0},
        {"Axon-HQW09", "Splitter - Axon HQW09", "CSerial_UMD_Axon", 4},
    };
    for (const Case& c : cases)
    {
        const SSerialProtocolInfo* row = FindProtocol(c.key);
        // Must stop here on null, as the next checks read through the pointer.
        ASSERT_NE(row, nullptr) << c.key;
        EXPECT_STREQ(row->title, c.title) << c.key;
        EXPECT_STREQ(row->driverClass, c.driverClass) << c.key;
        EXPECT_EQ(row->maxCount, c.maxCount) << c.key;
        EXPECT_FALSE(row->GetDevices().empty()) << c.key;
        ASSERT_TRUE(IsDriverAvailable(*row)) << c.key;
        // The pointer owns the driver for one pass of the loop, so its destructor runs before the
        // next row's driver is made.
        std::unique_ptr<CSerial_AdminItem> item(CreateDriver(*row));
        ASSERT_NE(item, nullptr) << c.key;
        // The runtime class is that of the object itself, so a factory that returned a base class
        // or a neighbouring driver would fail here. Making a std::string of the name compares the
        // text and not two addresses.
        EXPECT_EQ(std::string(item->GetRuntimeClass()->m_lpszClassName), c.driverClass);
        // Compares addresses: the item has to refer to the very row that was looked up, not to an
        // equal copy.
        EXPECT_EQ(item->GetProtocol(), row);
        auto transport = std::make_shared<umd_test::CaptureTransport>();
        item->AttachConnection(transport);
        item->Initialize();
        for (int i = 0; i < 3; ++i)
            item->OnTick(500);  // no configuration attached: nothing to show, nothing breaks
        // Nothing is expected of the answer to a lone byte; the step only requires that the driver
        // takes it and can still be destroyed.
        item->ReceiveByte(0x02);
    }
}

}  // namespace display_drivers_test

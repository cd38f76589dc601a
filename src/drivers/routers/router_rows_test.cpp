// The registry rows of the router drivers by name and text and of the small routers: each makes
// its driver, with the vendor lines and the layer count the driver asks of the base.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "comm/protocol_table.h"
#include "drivers/routers/datatek.h"
#include "drivers/routers/esswitch.h"
#include "drivers/routers/etl.h"
#include "drivers/routers/gvg_performer.h"
#include "drivers/routers/harris_lrc.h"
#include "drivers/routers/kalypso.h"
#include "drivers/routers/klotz_dseries.h"
#include "drivers/routers/kramer_vs1604.h"
#include "drivers/routers/leitch.h"
#include "drivers/routers/network_nevion.h"
#include "drivers/routers/norv.h"
#include "drivers/routers/novotronik.h"
#include "drivers/routers/nti.h"
#include "drivers/routers/nv9000.h"
#include "drivers/routers/nvision.h"
#include "drivers/routers/pesa_perc2_physical.h"
#include "drivers/routers/pesa_perc2_video.h"
#include "drivers/routers/studer_armi.h"
#include "drivers/routers/studer_tdm56.h"
#include "drivers/routers/thomson_sc400.h"
#include "drivers/routers/zprotocol.h"

namespace router_rows_test {

using Devices = std::vector<std::pair<std::string, std::string>>;

// True when the item's dynamic type is Driver or a class derived from it, so a base class check
// also accepts the derived driver. A null item gives false, because dynamic_cast of a null pointer
// yields null. Each instantiation is a plain function, so its address fits the isDriver column of
// the tables below.
template <class Driver>
bool Is(CSerial_AdminItem* item)
{
    return dynamic_cast<Driver*>(item) != nullptr;
}

// Each row goes through the same chain: the key finds the protocol entry, the entry makes a
// driver, and the driver is asked for its type and layer count. A failed ASSERT ends the whole
// test, so the rows after it go unchecked in that run, while a failed EXPECT lets the loop go on.
TEST(RouterRows, EachRowMakesItsDriver)
{
    struct SRow
    {
        const char* key;
        // Vendor and text pairs, compared as a whole list: a missing, additional or reordered pair
        // fails the row.
        Devices devices;
        // What GetLayerCount returns on a newly made driver, before this test loads any settings
        // or attaches layers.
        int layers;
        bool (*isDriver)(CSerial_AdminItem*);
    };
    const SRow rows[] = {
        {"X-Switch-Harris-LRC", {{"Harris", "LRC - X-Switch (LRC Protocol)"}}, 16, Is<CSerial_XSwitch_Harris_LRC>},
        {"X-Switch-Leitch", {{"Leitch", "Generic X-Switch"}, {"Harris", "Generic X-Switch (Leitch)"}}, 16, Is<CSerial_XSwitch_Leitch>},
        {"X-Switch-Z-Protocol",
         {{"...protocols", "Z-Protocol"}, {"Thomson", "Jupiter ASCII (Z-Protocol)"}, {"Grass Valley Group", "Jupiter ASCII (Z-Protocol)"}},
         5, Is<CSerial_XSwitch_ZProtocol>},
        {"X-Switch-Thomson-SC400", {{"Thomson", "Jupiter ASCII - SC400 X-Switch"}}, 8, Is<CSerial_XSwitch_Thomson_SC400>},
        {"X-Switch-EsSwitch-Protocol", {{"Thomson", "ESswitch-Protocol (Inbound)"}}, 5, Is<CSerial_XSwitch_EsSwitch>},
        {"X-Switch-Klotz-D-Series", {{"Klotz", "Klotz D-Series"}}, 16, Is<CSerial_XSwitch_Klotz_DSeries>},
        {"X-Switch-Norv", {{"Norv", "mc\u00b2 80/82 Serial Protocol"}}, 1, Is<CSerial_XSwitch_Norv>},
        {"X-Switch-nVision-NV9000-tcpip", {{"nVision", "nVision NV9000 (TCP/IP)"}, {"Miranda", "nVision NV9000 (TCP/IP)"}}, 256,
         Is<CSerial_XSwitch_NV9000>},
    };
    for (const SRow& row : rows)
    {
        // The lookup yields null for a key it does not find, so the ASSERT below has to come
        // before info is used.
        const SSerialProtocolInfo* info = FindProtocol(row.key);
        ASSERT_NE(info, nullptr) << row.key;
        EXPECT_EQ(info->GetDevices(), row.devices) << row.key;
        // The test owns the driver and destroys it at the end of the iteration, so no two rows'
        // drivers exist at once.
        std::unique_ptr<CSerial_AdminItem> item(CreateDriver(*info));
        // This has to be an ASSERT: the static_cast on the next line is only defined for an item
        // that really is a CSerial_XSwitch. It also stops on a null item, for which every isDriver
        // function used in the table returns false.
        ASSERT_TRUE(row.isDriver(item.get())) << row.key;
        EXPECT_EQ(static_cast<CSerial_XSwitch*>(item.get())->GetLayerCount(), row.layers) << row.key;
    }
}

// The small routers' rows also carry their names, categories and default port settings.
TEST(RouterRows, SmallRoutersRowsMakeTheirDrivers)
{
    struct SRow
    {
        const char* key;
        const char* title;
        // Not the same for all rows: Kalypso and the two Studer ARMI rows are expected under the
        // mixers, the others under the crosspoint switches.
        EProtocolCategory category;
        // Speed, parity, data bits and stop bits as one text, for example 9600,N,8,1. It is
        // compared character by character, so even an added space would fail.
        const char* settings;
        Devices devices;
        int layers;
        bool (*isDriver)(CSerial_AdminItem*);
    };
    const auto X = eProtocolCategory_XSwitches;
    // Two rows use a lambda instead of a plain Is: the Perc2 physical video row and the unframed
    // ARMI row. Is also accepts derived classes, so these rows rule out the related driver
    // explicitly. Otherwise a row that made the more derived driver by mistake would still pass.
    const SRow rows[] = {
        {"X-Switch-Kramer-VS1604", "XSwitch - Kramer VS-1604", X, "9600,N,8,1", {{"Kramer", "VS1604 - Generic X-Switch"}}, 2,
         Is<CSerial_XSwitch_Kramer_VS1604>},
        {"X-Switch-Datatek", "XSwitch - Datatek D-2800 Series", X, "9600,N,8,1", {{"Datatek", "D-2800 Series"}}, 8,
         Is<CSerial_XSwitch_Datatek>},
        {"X-Switch-ETL", "XSwitch - ETL", X, "9600,N,8,1", {{"ETL", "Generic X-Switch"}}, 1, Is<CSerial_XSwitch_ETL>},
        {"X-Switch-GVG-Performer", "XSwitch - GVG Performer", X, "38400,N,8,1", {{"Grass Valley Group", "Performer"}}, 1,
         Is<CSerial_XSwitch_GVG_Performer>},
        {"X-Switch-Kalypso", "XSwitch - Kalypso", eProtocolCategory_Mixer, "76800,N,8,1",
         {{"Grass Valley Group", "Kalypso - X-Switch"}}, 1, Is<CSerial_XSwitch_Kalypso>},
        {"X-Switch-Network", "X-Switch-Network", X, "19200,N,8,1",
         {{"Network", "Generic X-Switch"}, {"Nevion", "Generic X-Switch"}, {"Thomson", "Triton BAS 6464 - Stereo Audio Router"}},
         8, Is<CSerial_XSwitch_Network>},
        {"X-Switch-Novotronik", "X-Switch-Novotronik", X, "9600,N,8,1", {{"Novotronik", "Generic X-Switch"}}, 1,
         Is<CSerial_XSwitch_Novotronik>},
        {"X-Switch-NTI", "X-Switch-NTI", X, "9600,N,8,1", {{"NTI", "VEEMUX Series"}, {"NTI", "SM-nXm-15V-LCD"}}, 1,
         Is<CSerial_XSwitch_NTI>},
        {"X-Switch-nVision-tcpip", "XSwitch - nVision", X, "38400,N,8,1",
         {{"nVision", "nVision (TCP/IP)"}, {"Miranda", "nVision (TCP/IP)"}}, 256, Is<CSerial_XSwitch_nVision>},
        {"X-Switch-Pesa-Perc2-Physical-Video", "X-Switch-Pesa-Perc2-Physical-Video", X, "",
         {{"PESA", "Perc2 - X-Switch (Direct Video-Router Control)"}}, 1,
         [](CSerial_AdminItem* item) { return Is<CSerial_XSwitch_Pesa_Perc2PhysicalVideo>(item) && !Is<CSerial_XSwitch_Pesa_Perc2Physical>(item); }},
        {"X-Switch-Pesa-Perc2-Physical", "X-Switch-Pesa-Perc2-Physical", X, "", {{"PESA", "Perc2 - X-Switch (Direct Router Control)"}}, 1,
         Is<CSerial_XSwitch_Pesa_Perc2Physical>},
        {"X-Switch-Studer-ARMI", "X-Switch-Studer-ARMI", eProtocolCategory_Mixer, "115200,N,8,1",
         {{"Studer", "X-Switch (ARMI Protocol)"}}, 1,
         [](CSerial_AdminItem* item) { return Is<CSerial_XSwitch_Studer_ARMI>(item) && !Is<CSerial_XSwitch_Studer_FramedARMI>(item); }},
        {"X-Switch-Studer-FramedARMI", "X-Switch-Studer-FramedARMI", eProtocolCategory_Mixer, "115200,N,8,1",
         {{"Studer", "X-Switch (Framed ARMI Protocol)"}}, 1, Is<CSerial_XSwitch_Studer_FramedARMI>},
        {"X-Switch-Studer-TDM56", "X-Switch-Studer-TDM56", X, "9600,N,8,1", {{"Studer", "TDM56 - X-Switch"}}, 1,
         Is<CSerial_XSwitch_Studer_TDM56>},
    };
    for (const SRow& row : rows)
    {
        const SSerialProtocolInfo* info = FindProtocol(row.key);
        ASSERT_NE(info, nullptr) << row.key;
        // The STREQ forms compare the characters; EXPECT_EQ on two const char pointers would
        // compare addresses.
        EXPECT_STREQ(info->title, row.title);
        EXPECT_EQ(info->category, row.category) << row.key;
        EXPECT_STREQ(info->defaultSettings, row.settings) << row.key;
        EXPECT_EQ(info->GetDevices(), row.devices) << row.key;
        // Expected of every row in this table; the test above does not look at the flag.
        EXPECT_TRUE(info->HasFlag(kProtocolFlag_PortBound)) << row.key;
        std::unique_ptr<CSerial_AdminItem> item(CreateDriver(*info));
        // Guards the static_cast below, as in the first test.
        ASSERT_TRUE(row.isDriver(item.get())) << row.key;
        EXPECT_EQ(static_cast<CSerial_XSwitch*>(item.get())->GetLayerCount(), row.layers) << row.key;
    }
}

}  // namespace router_rows_test

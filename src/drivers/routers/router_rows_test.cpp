// The registry rows of the router drivers by name and text: each makes its driver, with the
// vendor lines and the layer count the driver asks of the base.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "comm/protocol_table.h"
#include "drivers/routers/esswitch.h"
#include "drivers/routers/harris_lrc.h"
#include "drivers/routers/klotz_dseries.h"
#include "drivers/routers/leitch.h"
#include "drivers/routers/norv.h"
#include "drivers/routers/nv9000.h"
#include "drivers/routers/thomson_sc400.h"
#include "drivers/routers/zprotocol.h"

namespace router_rows_test {

using Devices = std::vector<std::pair<std::string, std::string>>;

template <class Driver>
bool Is(CSerial_AdminItem* item)
{
    return dynamic_cast<Driver*>(item) != nullptr;
}

TEST(RouterRows, EachRowMakesItsDriver)
{
    struct SRow
    {
        const char* key;
        Devices devices;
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
        const SSerialProtocolInfo* info = FindProtocol(row.key);
        ASSERT_NE(info, nullptr) << row.key;
        EXPECT_EQ(info->GetDevices(), row.devices) << row.key;
        std::unique_ptr<CSerial_AdminItem> item(CreateDriver(*info));
        ASSERT_TRUE(row.isDriver(item.get())) << row.key;
        EXPECT_EQ(static_cast<CSerial_XSwitch*>(item.get())->GetLayerCount(), row.layers) << row.key;
    }
}

}  // namespace router_rows_test

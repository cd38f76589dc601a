// Every registered driver class is made from its row and destroyed again, without a transport
// or a configuration: nothing may rely on either being there.
#include "comm/protocol_table.h"

#include <gtest/gtest.h>

#include <memory>

#include "comm/admin_item.h"

namespace registered_drivers_test {

TEST(RegisteredDrivers, EachIsCreatedFromItsRowAndDestroyed)
{
    size_t made = 0;
    for (const SSerialProtocolInfo& row : GetSerialProtocols())
    {
        if (!IsDriverAvailable(row))
            continue;
        std::unique_ptr<CSerial_AdminItem> item(CreateDriver(row));
        ASSERT_NE(item, nullptr) << row.key;
        EXPECT_EQ(item->GetProtocol(), &row) << row.key;
        ++made;
    }
    EXPECT_GT(made, 8u);
}

}  // namespace registered_drivers_test

/*
 * Creates the driver through its protocol table row, as "CommTrace", and checks on a capturing
 * transport that it is online after Initialize, consumes its input and writes nothing.
 */
#include "drivers/displays/trace_item.h"

#include <gtest/gtest.h>

#include <memory>

#include "comm/protocol_table.h"
#include "comm/transport_test_support.h"

namespace trace_item_test {

TEST(TraceItem, AGoodLinkThatConsumesEverythingAndNeverSends)
{
    const SSerialProtocolInfo* row = FindProtocol("CommTrace");
    ASSERT_NE(row, nullptr);
    std::unique_ptr<CSerial_AdminItem> item(CreateDriver(*row));
    auto* trace = dynamic_cast<CSerial_Trace*>(item.get());
    ASSERT_NE(trace, nullptr);
    auto transport = std::make_shared<transport_test::CaptureTransport>();
    trace->AttachConnection(transport);
    trace->Initialize();
    EXPECT_TRUE(trace->IsItemOnline());
    // A carriage return and 0xFF are included to show that neither control nor high bytes are
    // handled differently.
    const uint8_t bytes[] = {'h', 'e', 'l', 'l', 'o', '\r', 0xFF};
    EXPECT_EQ(trace->ReceiveBlock(bytes, sizeof bytes), sizeof bytes);
    trace->OnTick(1000);
    EXPECT_TRUE(transport->Take().empty()) << "nothing is echoed";
    EXPECT_FALSE(trace->ReloadSettings());
    EXPECT_TRUE(trace->IsItemOnline());
}

}  // namespace trace_item_test

#include "gadgets/axon_listener.h"

#include <gtest/gtest.h>

#include <vector>

#include "gadgets/axon_frame.h"
#include "gadgets/axon_protocol.h"

namespace axon_listener_test {

using Bytes = std::vector<uint8_t>;

TEST(AxonListener, TheDiscoveryRequestIsAGetObjectOfTheRoot)
{
    EXPECT_EQ(CSerial_Axon_Listener::DiscoveryRequest(0), (Bytes{0, 0, 0, 0, 0x01, 0x01, 0x00, 0x05, 0x00, 0x00}));
    EXPECT_EQ(CSerial_Axon_Listener::DiscoveryRequest(0x01020304),
              (Bytes{0x04, 0x03, 0x02, 0x01, 0x01, 0x01, 0x00, 0x05, 0x00, 0x00}))
        << "the transaction least significant byte first";
}

// Nothing of a datagram without a sender, shorter than an ACP header or of another kind reaches a
// frame device or makes one.
TEST(AxonListener, DatagramsThatAreNoFrameRepliesMakeNoDevices)
{
    CSerial_Axon_Listener listener;
    const Bytes reply = {0, 0, 0, 0, 0x01, axon::eeKindReply, 0x00, 0x05, 0x00, 0x00, 0x05};
    EXPECT_EQ(listener.OnReceiveBlock(reply.data(), reply.size(), nullptr), reply.size()) << "no sender: address 0";
    const Bytes shortReply(reply.begin(), reply.begin() + 9);
    EXPECT_EQ(listener.OnReceiveBlock(shortReply.data(), shortReply.size(), nullptr), shortReply.size());
    EXPECT_TRUE(listener.GetFrames().empty());
    EXPECT_TRUE(FindAxonFrames(0).empty());
}

}  // namespace axon_listener_test

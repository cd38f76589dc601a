/*
 * Checks the text matching that decides which client addresses the gadget server answers, passing
 * the list straight to the two-argument IsClientAllowed so that no stored setting is read.
 */
#include "gadgets/gadget_server.h"

#include <gtest/gtest.h>

namespace gadget_server_test {

constexpr uint32_t Address(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

TEST(GadgetServerTest, ClientsSettingListsTheAddressesServed)
{
    struct SCase
    {
        const char* clients;
        uint32_t address;
        bool allowed;
    };
    const SCase cases[] = {
        {"127.0.0.1", Address(127, 0, 0, 1), true},
        {"127.0.0.1", Address(127, 0, 0, 2), false},
        {"10.0.0.5, 127.0.0.1", Address(127, 0, 0, 1), true},
        {"10.0.0.5;10.0.0.6", Address(10, 0, 0, 6), true},
        {" 10.0.0.5\t10.0.0.7 ", Address(10, 0, 0, 7), true},
        {"", Address(127, 0, 0, 1), false},
        {"0.0.0.0", Address(10, 0, 0, 1), false},  // no wildcard
        {"10.0.0.5:8003", Address(10, 0, 0, 5), false},  // an endpoint is no address
        {"10.0.0", Address(10, 0, 0, 0), false},
        {"10.0.0.256", Address(10, 0, 1, 0), false},
        {"garbage 10.0.0.9", Address(10, 0, 0, 9), true},  // a bad entry spoils no other
    };
    for (const SCase& c : cases)
        EXPECT_EQ(CSerial_GadgetServer_Inbound::IsClientAllowed(c.address, c.clients), c.allowed)
            << '"' << c.clients << "\" " << std::hex << c.address;
}

}  // namespace gadget_server_test

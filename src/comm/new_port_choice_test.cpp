/*
 * Checks how a protocol picked from the tree and a set of ports decide whether a new connection
 * can be finished. The fixture provides the serial ports through a callback. Ports already in use
 * come from connections written to the settings store and then initialised, so both must be in
 * place before a choice is expected to leave them out. The last test needs no fixture: it runs
 * network port entries through their validation and text form alone.
 */
#include "comm/new_port_choice.h"

#include <gtest/gtest.h>

#include "comm/comm_test_support.h"
#include "comm/configured_connections.h"
#include "comm/connection_attributes.h"
#include "comm/protocol_table.h"
#include "core/utility.h"

namespace {

class NewPortChoiceTest : public comm_test::SettingsFixture
{
protected:
    // The callback holds the fixture pointer and copies m_SerialPorts whenever it is called, so a
    // test fills the vector before building the choice that should see those ports.
    CNewPortChoice::SSources Sources()
    {
        CNewPortChoice::SSources sources;
        sources.serialPorts = [this] { return m_SerialPorts; };
        return sources;
    }
    std::vector<SSerialPortEntry> m_SerialPorts;
};

// Walks category, vendor and leaf, and goes on to later categories when a vendor lacks the model.
// The pointer returned still belongs to the choice's tree; a missing leaf gives nullptr.
const SProtocolTreeNode* FindLeaf(const CNewPortChoice& choice, const std::string& vendor, const std::string& model)
{
    for (const auto& category : choice.GetProtocolTree())
        for (const auto& v : category->children)
            if (v->name == vendor)
                for (const auto& leaf : v->children)
                    if (leaf->name == model)
                        return leaf.get();
    return nullptr;
}

TEST_F(NewPortChoiceTest, ProtocolTreeHasALeafPerVendorLine)
{
    CNewPortChoice choice(Sources());
    const auto& tree = choice.GetProtocolTree();
    ASSERT_EQ(tree.size(), 6u);
    EXPECT_EQ(tree[0]->name, "X-Switches");
    EXPECT_EQ(tree[1]->name, "UMDs and Monitor Splitters");
    EXPECT_EQ(tree[1]->image, 27);
    // Three vendor lines with different labels must lead to one and the same protocol.
    const SProtocolTreeNode* tsl = FindLeaf(choice, "TSL", "UMD Protocol V3.1");
    const SProtocolTreeNode* evertz = FindLeaf(choice, "Evertz", "TSL UMD Protocol V3.1");
    const SProtocolTreeNode* tamuz = FindLeaf(choice, "Tamuz", "QV4VGA (TSL UMD Protocol V3.1)");
    ASSERT_TRUE(tsl && evertz && tamuz);
    EXPECT_EQ(tsl->protocol, evertz->protocol);
    EXPECT_EQ(tsl->protocol, tamuz->protocol);
    // The device line joins vendor and model with a carriage return.
    EXPECT_EQ(tsl->deviceLine, "TSL\rUMD Protocol V3.1");
    // Vendors in natural order under each category.
    for (const auto& category : tree)
        for (size_t i = 1; i < category->children.size(); ++i)
            EXPECT_LE(CompareNatural(category->children[i - 1]->name, category->children[i]->name, true), 0);

    choice.SelectProtocolNode(tsl);
    EXPECT_EQ(choice.GetChosenProtocol(), FindProtocol("TSL-UMDs"));
    EXPECT_FALSE(choice.CanFinishWithoutPort());
    // Selecting a category instead of a leaf clears the protocol chosen just before, so finishing
    // is no longer possible.
    choice.SelectProtocolNode(tree[1].get());
    EXPECT_EQ(choice.GetChosenProtocol(), nullptr);
    EXPECT_FALSE(choice.CanFinish());
}

TEST_F(NewPortChoiceTest, AProtocolWithoutPortFinishesOnAVirtualPort)
{
    CNewPortChoice choice(Sources());
    choice.SelectProtocolNode(FindLeaf(choice, "TQZ", "Dummy X-Switch"));
    ASSERT_TRUE(choice.CanFinishWithoutPort());
    EXPECT_TRUE(choice.CanFinish());
    EXPECT_EQ(choice.GetNewConnectionPorts(), (std::vector<std::string>{"Virtual 1"}));
    // Virtual 1 and 2 are still unused here, yet the next port offered is Virtual 4: the numbering
    // goes on after the taken number and does not fill the gap.
    Store().SetString(ConnectionKeyPath("X-Switch-Dummy on Virtual 3"), "Port", "Virtual 3");
    CConnection::Initialize_Entry("X-Switch-Dummy on Virtual 3");
    EXPECT_EQ(choice.GetNewConnectionPorts(), (std::vector<std::string>{"Virtual 4"}));
}

TEST_F(NewPortChoiceTest, FreePortsLeaveOutUsedOnesAndNetworkPortsComeAndGo)
{
    CNewPortChoice empty(Sources());
    EXPECT_TRUE(empty.GetFreePorts().empty());
    empty.SelectProtocolNode(FindLeaf(empty, "TSL", "UMD Protocol V3.1"));
    EXPECT_FALSE(empty.CanFinish());

    // The stored connection occupies ttyS0, which leaves ttyS1 as the one free port.
    m_SerialPorts = {{"ttyS0", "/dev/ttyS0"}, {"ttyS1", "/dev/ttyS1"}};
    Store().SetString(ConnectionKeyPath("TSL-UMDs on ttyS0"), "Port", "ttyS0");
    CConnection::Initialize_Entry("TSL-UMDs on ttyS0");
    CNewPortChoice choice(Sources());
    ASSERT_EQ(choice.GetFreePorts().size(), 1u);
    EXPECT_EQ(choice.GetFreePorts()[0].portText, "ttyS1");

    SNewNetworkPort port;
    port.description = "Wall";
    port.kind = SNewNetworkPort::eUdpOutbound;
    port.address = 0x0A000005;
    port.port = 9000;
    // Starts at a value the check for a row of at least 0 rejects, so a row that was never written
    // is noticed.
    int row = -2;
    ASSERT_TRUE(choice.AddNetworkPort(port, &row));
    EXPECT_EQ(Store().GetString(SettingsSectionPath("Ports"), "10.0.0.5:9000 (UDP)"), "Wall");
    ASSERT_GE(row, 0);
    EXPECT_EQ(choice.GetChosenPorts(), (std::vector<std::string>{"10.0.0.5:9000 (UDP)"}));
    EXPECT_TRUE(choice.CanRemovePort());
    // Rows 0 and 1 are the serial port and the new network port; a selection of both cannot be
    // removed.
    choice.SelectPorts({0, 1});
    EXPECT_FALSE(choice.CanRemovePort());
    // Finds the serial row by its kind, so the test does not depend on where the network port was
    // inserted.
    for (size_t i = 0; i < choice.GetFreePorts().size(); ++i)
        if (choice.GetFreePorts()[i].kind == SFreePort::EKind::Serial)
        {
            choice.SelectPorts({i});
            EXPECT_FALSE(choice.CanRemovePort());
        }
    choice.SelectPorts({static_cast<size_t>(row)});
    ASSERT_TRUE(choice.RemoveSelectedPort());
    EXPECT_FALSE(Store().GetValue(SettingsSectionPath("Ports"), "10.0.0.5:9000 (UDP)"));
}

TEST(NewNetworkPort, ChecksRunInOrderAndTextsHaveTheirForms)
{
    struct SCase
    {
        SNewNetworkPort port;
        const char* message;  // null: accepted
        const char* text;
    };
    // The row with an empty description also has no address and no port, yet expects the
    // description message, which shows that this check comes first. Address 0 is accepted for an
    // inbound port but refused for an outbound one. Refused rows leave their text empty because it
    // is not compared.
    const SCase cases[] = {
        {{"In", SNewNetworkPort::eTcpInbound, 0, 8000}, nullptr, ":8000 (TCP)"},
        {{"In", SNewNetworkPort::eTcpInbound, 0x0A000005, 8000}, nullptr, ":8000 (TCP) for 10.0.0.5"},
        {{"Out", SNewNetworkPort::eUdpOutbound, 0x0A000005, 9000}, nullptr, "10.0.0.5:9000 (UDP)"},
        {{"Out", SNewNetworkPort::eTcpOutbound, 0xC0A80001, 2000}, nullptr, "192.168.0.1:2000 (TCP)"},
        {{"Out", SNewNetworkPort::eUdpOutbound, 0, 9000}, "You must specify a valid IP address", ""},
        {{"", SNewNetworkPort::eUdpOutbound, 0, 0}, "You must specify a description.", ""},
        {{"Out", SNewNetworkPort::eTcpOutbound, 1, 70000}, "Please enter an integer between 0 and 65535.", ""},
        {{"Out", SNewNetworkPort::eTcpOutbound, 1, 0}, "You must specify a valid port number.", ""},
    };
    for (const SCase& c : cases)
    {
        std::string message;
        EXPECT_EQ(c.port.Validate(&message), c.message == nullptr) << c.port.description << c.port.port;
        if (c.message)
            EXPECT_EQ(message, c.message);
        else
            EXPECT_EQ(c.port.GetPortText(), c.text);
    }
}

}  // namespace

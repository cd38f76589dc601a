/*
 * Holds the choices behind creating a connection: a protocol picked from a tree and free ports
 * picked from a list. The constructor builds the tree once from the protocol table, then fills the
 * port list from the sources, leaving out ports that connections already use. Adding or removing a
 * network port writes to the settings store and refills the list, which drops the selection. The
 * port text is the common key: it names the stored value, marks a port as used and is what a new
 * connection receives.
 */
#include "comm/new_port_choice.h"

#include <algorithm>
#include <map>
#include <set>

#include "comm/configured_connections.h"
#include "comm/connection_attributes.h"
#include "comm/protocol_table.h"
#include "core/utility.h"

namespace {

struct SWizardCategoryRow
{
    uint32_t category;
    const char* text;
};
// The row order is the order of the tree's top level. A protocol whose category has no row here
// does not appear in the tree.
constexpr SWizardCategoryRow kWizardCategories[] = {
    {eProtocolCategory_XSwitches, "X-Switches"}, {eProtocolCategory_UMDs, "UMDs and Monitor Splitters"},
    {eProtocolCategory_S101Bus, "S101.2 Bus"},   {eProtocolCategory_Mixer, "Mixer"},
    {eProtocolCategory_Other, "Other"},          {eProtocolCategory_Gadgets, "Gadgets"},
};

std::string DottedAddressText(uint32_t address)
{
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// Callers that want just the yes or no pass a null message.
void RefusePort(std::string* message, const char* text)
{
    if (message)
        *message = text;
}

}  // namespace

bool SNewNetworkPort::Validate(std::string* message) const
{
    if (description.empty())
    {
        RefusePort(message, "You must specify a description.");
        return false;
    }
    // An inbound port may leave the address at 0, which GetPortText then shows as a port without a
    // "for" part.
    if (address == 0 && kind != eTcpInbound)
    {
        RefusePort(message, "You must specify a valid IP address");
        return false;
    }
    // The field is 32 bits wide, so 70000 arrives here unchanged and is refused instead of
    // wrapping to a valid port.
    if (port > 65535)
    {
        RefusePort(message, "Please enter an integer between 0 and 65535.");
        return false;
    }
    if (port == 0)
    {
        RefusePort(message, "You must specify a valid port number.");
        return false;
    }
    return true;
}

std::string SNewNetworkPort::GetPortText() const
{
    const std::string kindText = kind == eUdpOutbound ? "UDP" : "TCP";
    const std::string number = std::to_string(port);
    if (kind != eTcpInbound)
        return DottedAddressText(address) + ":" + number + " (" + kindText + ")";
    if (address != 0)
        return ":" + number + " (" + kindText + ") for " + DottedAddressText(address);
    return ":" + number + " (" + kindText + ")";
}

CNewPortChoice::CNewPortChoice(SSources sources) : m_Sources(std::move(sources))
{
    // Has to precede FillPorts, which calls the sources.
    m_Sources.FillDefaults();
    BuildProtocolTree();
    FillPorts();
}

void CNewPortChoice::BuildProtocolTree()
{
    m_Tree.clear();
    // Plain pointers to nodes that the tree owns. They stay valid while the vectors grow, since
    // only the unique_ptr moves and not the node.
    std::map<uint32_t, SProtocolTreeNode*> categories;
    for (const SWizardCategoryRow& row : kWizardCategories)
    {
        auto node = std::make_unique<SProtocolTreeNode>();
        node->kind = SProtocolTreeNode::EKind::Category;
        node->name = row.text;
        node->category = row.category;
        node->image = CategoryImage(row.category);
        categories[row.category] = node.get();
        m_Tree.push_back(std::move(node));
    }
    // Keyed by category and vendor, so a vendor with devices in two categories gets a node under
    // each.
    std::map<std::pair<uint32_t, std::string>, SProtocolTreeNode*> vendors;
    for (const SSerialProtocolInfo& record : GetSerialProtocols())
    {
        auto category = categories.find(record.category);
        if (category == categories.end())
            continue;
        for (const auto& [vendor, model] : record.GetDevices())
        {
            // Skipped only if both parts are empty; a device with just a model is kept under a
            // vendor node with an empty name.
            if (vendor.empty() && model.empty())
                continue;
            // A reference into the map: a missing key is inserted as null, and the assignment
            // below fills that slot for the vendor's later models.
            SProtocolTreeNode*& vendorNode = vendors[{record.category, vendor}];
            if (!vendorNode)
            {
                auto node = std::make_unique<SProtocolTreeNode>();
                node->kind = SProtocolTreeNode::EKind::Vendor;
                node->name = vendor;
                node->image = eTreeImage_Vendor;
                node->category = record.category;
                vendorNode = node.get();
                category->second->children.push_back(std::move(node));
            }
            auto leaf = std::make_unique<SProtocolTreeNode>();
            leaf->kind = SProtocolTreeNode::EKind::Model;
            leaf->name = model;
            leaf->deviceLine = vendor + "\r" + model;
            // Points into the protocol table, which must therefore outlive the tree.
            leaf->protocol = &record;
            leaf->category = record.category;
            leaf->image = CategoryImage(record.category);
            vendorNode->children.push_back(std::move(leaf));
        }
    }
    // Sorts the vendors within a category; models stay in table order, and vendors that compare
    // equal stay in the order first met.
    for (auto& category : m_Tree)
        std::stable_sort(category->children.begin(), category->children.end(), [](const auto& a, const auto& b) {
            return CompareNatural(a->name, b->name, true) < 0;
        });
}

void CNewPortChoice::SelectProtocolNode(const SProtocolTreeNode* node)
{
    if (node && node->kind == SProtocolTreeNode::EKind::Model && node->protocol)
    {
        m_pProtocol = node->protocol;
        // Kept beside the protocol because one record can list several devices, so the record
        // alone does not tell which model was picked.
        m_DeviceLine = node->deviceLine;
        return;
    }
    m_pProtocol = nullptr;
    m_DeviceLine.clear();
}

bool CNewPortChoice::CanFinishWithoutPort() const
{
    return m_pProtocol && m_pProtocol->HasFlag(kProtocolFlag_Virtual);
}

void CNewPortChoice::FillPorts()
{
    m_Ports.clear();
    // Selected rows are indexes into m_Ports, so they lose their meaning once the list is rebuilt.
    m_SelectedRows.clear();
    m_ChosenPorts.clear();
    std::set<std::string> used;
    for (const auto& connection : m_Sources.connections())
        if (connection)
            used.insert(connection->GetPort());
    for (const SSerialPortEntry& port : m_Sources.serialPorts())
        if (!port.name.empty() && !used.count(port.name))
            m_Ports.push_back({SFreePort::EKind::Serial, port.name, port.devicePath});
    // Entries without a description are left out; it is the text a network port shows in column 0.
    for (const auto& [portText, description] : m_Sources.networkPorts())
        if (!portText.empty() && !description.empty() && !used.count(portText))
            m_Ports.push_back({SFreePort::EKind::Network, portText, description});
    // Serial ports sort by port text and network ports by description, mixed in one list. On a tie
    // the serial port stays first, as it was added first.
    std::stable_sort(m_Ports.begin(), m_Ports.end(), [](const SFreePort& a, const SFreePort& b) {
        return CompareNatural(a.GetColumn0(), b.GetColumn0(), true) < 0;
    });
}

void CNewPortChoice::SelectPorts(const std::vector<size_t>& rows)
{
    m_SelectedRows.clear();
    m_ChosenPorts.clear();
    // Duplicates and rows past the end are dropped: with four ports, {3, 1, 3, 99} selects rows 1
    // and 3. Both member lists are filled together and stay parallel.
    std::vector<size_t> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (size_t row : sorted)
        if (row < m_Ports.size())
        {
            m_SelectedRows.push_back(row);
            m_ChosenPorts.push_back(m_Ports[row].portText);
        }
}

bool CNewPortChoice::CanRemovePort() const
{
    // The size test guards front(). The index needs no range check, since SelectPorts keeps only
    // existing rows and FillPorts clears them.
    return m_SelectedRows.size() == 1 && m_Ports[m_SelectedRows.front()].kind == SFreePort::EKind::Network;
}

bool CNewPortChoice::AddNetworkPort(const SNewNetworkPort& port, int* row, std::string* message)
{
    if (!port.Validate(message))
        return false;
    platform::SettingsStore* store = CConnection::GetSettingsStore();
    if (!store)
    {
        if (message)
            *message = "The port cannot be stored: no settings store.";
        return false;
    }
    const std::string text = port.GetPortText();
    // The port text is the value's name and the description its content.
    store->SetString(SettingsSectionPath("Ports"), text, port.description);
    FillPorts();
    if (row)
    {
        *row = -1;
        // The sort decides where the new port lands, so its row is searched for after the refill.
        // It is also selected, but only when the caller asked for the row.
        for (size_t i = 0; i < m_Ports.size(); ++i)
            if (m_Ports[i].kind == SFreePort::EKind::Network && m_Ports[i].portText == text)
                *row = static_cast<int>(i);
        if (*row >= 0)
            SelectPorts({static_cast<size_t>(*row)});
    }
    return true;
}

bool CNewPortChoice::RemoveSelectedPort()
{
    if (!CanRemovePort())
        return false;
    platform::SettingsStore* store = CConnection::GetSettingsStore();
    if (!store)
        return false;
    // Must run before FillPorts, which clears the list and the selection that this text is read
    // from.
    store->DeleteValue(SettingsSectionPath("Ports"), m_Ports[m_SelectedRows.front()].portText);
    FillPorts();
    return true;
}

std::vector<std::string> CNewPortChoice::GetNewConnectionPorts() const
{
    if (!m_pProtocol)
        return {};
    if (!CanFinishWithoutPort())
        return m_ChosenPorts;
    // For a protocol flagged virtual, selected ports are ignored; the one text returned is derived
    // from the ports of the existing connections.
    std::vector<std::string> ports;
    for (const auto& connection : m_Sources.connections())
        if (connection)
            ports.push_back(connection->GetPort());
    return {NextVirtualPortText(ports)};
}

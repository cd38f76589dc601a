/*
 * Builds and maintains the tree of configured connections: categories at the top, connections or
 * linked groups below them, then bus slaves, remote S101 devices and unused ports. Rebuild makes
 * the whole tree anew from the source callbacks, while Tick only refreshes icons and the S101
 * device rows. The operator commands act on the selected node, change the connections, and call
 * Rebuild when the structure changes. The root owns all nodes; the selection, the category map and
 * the unused ports pointer merely point into it, so node pointers do not outlive a Rebuild.
 * Running port items are reached under the read side of g_AdminItemsLock.
 */
#include "comm/connection_tree_model.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>

#include "comm/admin_item.h"
#include "comm/communication_service.h"
#include "comm/configured_connections.h"
#include "comm/connection_attributes.h"
#include "comm/connection_setup.h"
#include "comm/item_lifecycle.h"
#include "comm/link_group.h"
#include "comm/network_transport.h"
#include "comm/port_text.h"
#include "comm/protocol_table.h"
#include "comm/s101/s101_bus_master.h"
#include "comm/s101/s101_slave.h"
#include "core/read_write_lock.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "core/utility.h"
#include "engine/daily_log.h"
#include "platform/paths.h"

namespace {

using TreeKind = SConnectionTreeNode::EKind;

// Serves as the map key for the device rows. AddConnectionNode refuses it as a parent, so a
// protocol with category 0 does not put its connection among the remote devices.
constexpr uint32_t kS101DevicesCategory = 0;
// Length of one animation step; Tick converts elapsed time into whole steps of this size.
constexpr uint64_t kTreeTickMs = 100;
// Slots 0 to 239 are asked for a slave on each bus master.
constexpr size_t kMaxBusSlaves = 240;

// The categories in the order the tree shows them.
struct STreeCategoryRow
{
    uint32_t category;
    const char* text;
    int image;
};
constexpr STreeCategoryRow kTreeCategoryRows[] = {
    {eProtocolCategory_UMDs, "UMDs and Monitor Splitters", 27},
    {eProtocolCategory_Mixer, "Mixer", 30},
    {eProtocolCategory_XSwitches, "X-Switches", 25},
    {eProtocolCategory_Other, "Other", 34},
    {eProtocolCategory_S101Bus, "S101.2 Bus", 28},
    {kS101DevicesCategory, "S101.2 Devices", eTreeImage_S101Device},
    {eProtocolCategory_Gadgets, "Gadgets", 35},
};

// "vendor, model", or the name, or the comment: what names a connection beside its port.
std::string ConnectionDescription(const CConnection& connection, const char* typeSeparator)
{
    // An operator's comment takes precedence over the type text.
    if (!connection.GetComment().empty())
        return connection.GetComment();
    const std::string vendor = TypeTextLine(connection.GetType(), 0);
    const std::string model = TypeTextLine(connection.GetType(), 1);
    // Both parts are required, so a type with only one line falls back to the name. With vendor
    // "TSL", model "UMD Protocol V3.1" and the separator ", " the result is "TSL, UMD Protocol
    // V3.1".
    if (!vendor.empty() && !model.empty())
        return vendor + typeSeparator + model;
    return connection.GetName();
}

bool IsGroupHead(const CConnection& connection)
{
    // A group is identified by the GUID of its head, so the head is the member whose link points
    // to itself. The test for an empty link keeps an unlinked connection without a GUID from
    // counting as a head.
    return !connection.GetLink().empty() && connection.GetLink() == connection.GetGuid();
}

int CompareTreeNodes(const SConnectionTreeNode& a, const SConnectionTreeNode& b)
{
    // Nodes without an entry sort before those that have one, and compare equal among themselves.
    // Together with the stable sort this keeps them in the order they were added.
    if (!a.HasEntry() || !b.HasEntry())
        return a.HasEntry() == b.HasEntry() ? 0 : (a.HasEntry() ? 1 : -1);
    if (!a.connection || !b.connection)
        return CompareNatural(a.first, b.first, true);
    // A group head comes before its fellow members whatever its port text is; only nodes of equal
    // rank are compared by port.
    const bool headA = IsGroupHead(*a.connection), headB = IsGroupHead(*b.connection);
    if (headA != headB)
        return headA ? -1 : 1;
    return CompareNatural(a.first, b.first, true);
}

void SortTreeChildren(SConnectionTreeNode& node)
{
    // Sorts one level only, so callers must sort each category and group separately. The nodes are
    // held by pointer, which means that sorting moves the pointers and leaves node addresses
    // valid.
    std::stable_sort(node.children.begin(), node.children.end(),
                     [](const auto& a, const auto& b) { return CompareTreeNodes(*a, *b) < 0; });
}

std::unique_ptr<SConnectionTreeNode> MakeTreeNode(TreeKind kind, std::string text, int image)
{
    auto node = std::make_unique<SConnectionTreeNode>();
    node->kind = kind;
    node->text = std::move(text);
    // Both image fields start equal; UpdateImages relies on this when it compares with wantedImage
    // alone.
    node->wantedImage = node->shownImage = image;
    return node;
}

void ForEachTreeNode(SConnectionTreeNode& node, const std::function<void(SConnectionTreeNode&)>& visit)
{
    // Visits a node before its children. The callback must not add or remove nodes in a child list
    // that is being walked, because that would invalidate the loop.
    visit(node);
    for (auto& child : node.children)
        ForEachTreeNode(*child, visit);
}

bool IsActiveLinkMember(CSerial_AdminItem& item)
{
    CSerial_AdminItemLink* group = item.GetLinkGroup();
    // An item outside a link group counts as active. Inside a group it must be the primary and
    // must not be registered as the standby at the same time.
    return !group || (group->GetPrimary() == &item && group->GetStandby() != &item);
}

void WriteEnabledValue(const CConnection& connection, bool enabled)
{
    // Without a settings store the change stays in memory only. The value is stored as the text
    // "True" or "False", not as a number.
    if (platform::SettingsStore* store = CConnection::GetSettingsStore())
        store->SetString(connection.GetRegistryKey(), "Enabled", enabled ? "True" : "False");
}

// Every running S101 bus master on a TCP transport, with its peer address text. The caller
// holds the port item list lock, which keeps the items alive after the walk.
std::vector<std::pair<CSerial_S101_BusMaster*, std::string>> TcpBusMasters()
{
    std::vector<std::pair<CSerial_S101_BusMaster*, std::string>> masters;
    CSerial_Admin::ForEachItem([&](CSerial_AdminItem& item) {
        auto* master = dynamic_cast<CSerial_S101_BusMaster*>(&item);
        if (!master || !item.IsActive())
            return;
        auto* tcp = dynamic_cast<CSerial_Connection_TCP*>(item.GetTransport());
        // The peer address is what RefreshS101Devices and Reset match on, so a master without one
        // cannot be tied to a device row.
        if (!tcp || !tcp->GetRemoteAddress().IsSet())
            return;
        masters.emplace_back(master, FormatAddress(tcp->GetRemoteAddress()));
    });
    return masters;
}

}  // namespace

SConnectionTreeNode* SConnectionTreeNode::Add(std::unique_ptr<SConnectionTreeNode> child)
{
    // The parent pointer is set before ownership moves into the list. The returned pointer stays
    // valid when the list grows, since the vector relocates the owning pointers and not the nodes.
    child->parent = this;
    children.push_back(std::move(child));
    return children.back().get();
}

SConnectionTreeNode* SConnectionTreeNode::FindChild(std::string_view childText) const
{
    // Looks at direct children only and needs an exact match; with duplicate texts the first one
    // wins.
    for (const auto& child : children)
        if (child->text == childText)
            return child.get();
    return nullptr;
}

std::vector<SSerialPortEntry> ListSerialPorts(const std::string& sysClassTty)
{
    std::vector<SSerialPortEntry> ports;
    std::error_code ec;
    // With the error code overload a missing or unreadable directory gives an empty loop instead
    // of an exception, so the result is simply an empty list.
    for (const auto& entry : std::filesystem::directory_iterator(sysClassTty, ec))
    {
        std::error_code deviceError;
        // Entries without a "device" link have no hardware device behind them, as with virtual
        // consoles, and are left out.
        if (!std::filesystem::exists(entry.path() / "device", deviceError))
            continue;
        const std::string name = entry.path().filename().string();
        ports.push_back({name, "/dev/" + name});
    }
    std::sort(ports.begin(), ports.end(),
              [](const auto& a, const auto& b) { return CompareNatural(a.name, b.name, true) < 0; });
    return ports;
}

std::vector<std::pair<std::string, std::string>> ListKnownNetworkPorts()
{
    std::vector<std::pair<std::string, std::string>> ports;
    const platform::SettingsStore* store = CConnection::GetSettingsStore();
    if (!store)
        return ports;
    // The value name is the port text and the value itself is the description. Values that are not
    // plain strings, or where either part is empty, are skipped because they could not be shown or
    // opened as a port.
    for (const auto& [name, value] : store->Values(SettingsSectionPath("Ports")))
        if (const std::string* text = value.text(); text && value.type() == platform::SettingType::kString &&
                                                    !name.empty() && !text->empty())
            ports.emplace_back(name, *text);
    return ports;
}

std::string TreePortText(std::string_view portText)
{
    const std::string_view word = portText.substr(0, portText.find(' '));
    SIpv4Endpoint endpoint;
    // The colon test comes first and guarantees a non-empty word, which front() requires.
    // Listening ports such as ":8000 (TCP)", serial names and texts that fail to parse are
    // returned unchanged.
    if (word.find(':') != std::string_view::npos && word.front() != ':' && ParseIpv4Endpoint(word, endpoint))
        return FormatEndpoint(endpoint);
    return std::string(portText);
}

std::string ConnectionNodeText(const CConnection& connection)
{
    // A connection on COM3 with the comment "Studio A monitors" reads "COM3 - Studio A monitors".
    return TreePortText(connection.GetPort()) + " - " + ConnectionDescription(connection, ", ");
}

std::string NextVirtualPortText(const std::vector<std::string>& portTexts)
{
    constexpr std::string_view kVirtual = "Virtual ";
    // Starting at 0 makes the first port "Virtual 1". Gaps are not filled: "Virtual 2" and
    // "virtual 7" lead to "Virtual 8".
    long highest = 0;
    for (const std::string& text : portTexts)
    {
        if (text.size() <= kVirtual.size() || !EqualsNoCase(std::string_view(text).substr(0, kVirtual.size()), kVirtual))
            continue;
        long number = 0;
        size_t i = kVirtual.size();
        // Reading stops at the first character that is not a digit, or once the number has reached
        // 1000000. The largest possible result is therefore 9999999, which fits a 32-bit long even
        // after adding 1.
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && number < 1000000; ++i)
            number = number * 10 + (text[i] - '0');
        highest = std::max(highest, number);
    }
    return "Virtual " + std::to_string(highest + 1);
}

// Picks the icon by a fixed order of tests in which the first match wins. Listening ports have
// their own ladder; other ports are judged by their open item, then by an item that is not open,
// and last by the reasons why there is no item. The blink flag selects between the two images of
// an animated state.
int ConnectionImage(const CConnection& connection, bool blink)
{
    // A connection that no shared_ptr owns yields null here and is treated as having no queued
    // start.
    const std::shared_ptr<const CConnection> shared = connection.weak_from_this().lock();
    const bool restartPending =
        shared && CSerial_Admin::IsStartQueued(std::const_pointer_cast<CConnection>(shared));
    const auto pair = [blink](int first, int second) { return blink ? second : first; };
    CSerial_AdminItem* item = connection.GetItem();
    // A port text that begins with a colon waits for incoming links. Being held or disabled
    // outranks an existing item here, and both kinds of hold share one image.
    if (!connection.GetPort().empty() && connection.GetPort()[0] == ':')
    {
        if (connection.IsHeldByGpo() || connection.IsHeldBySingleConnection())
            return eTreeImage_HeldByGpo;
        if (connection.IsDisabled())
            return eTreeImage_Disabled;
        if (item)
            return eTreeImage_Listening;
        if (restartPending)
            return pair(eTreeImage_NotOpenRestartA, eTreeImage_NotOpenRestartB);
        return eTreeImage_Idle;
    }
    if (item && item->IsConnectionOpen())
    {
        // Online is split further: the active member of a link group, or an item without a group,
        // shows as online and the other one as standby. An open item that is not online is either
        // failing or has not reported yet.
        if (item->IsItemOnline())
            return IsActiveLinkMember(*item) ? eTreeImage_Online : eTreeImage_Standby;
        return item->HasCommProblem() ? eTreeImage_Failing : eTreeImage_OpenNoReport;
    }
    if (item)
    {
        // The item exists but its connection is not open. A queued restart is shown in preference
        // to a retry already under way.
        if (restartPending)
            return pair(eTreeImage_NotOpenRestartA, eTreeImage_NotOpenRestartB);
        if (item->IsRetrying())
            return pair(eTreeImage_ConnectingA, eTreeImage_ConnectingB);
        return eTreeImage_Idle;
    }
    // No item exists from here on. A queued start outranks the disabled and held states, so a
    // connection about to come up is not drawn as stopped.
    if (restartPending)
        return pair(eTreeImage_RestartPendingA, eTreeImage_RestartPendingB);
    if (connection.IsDisabled())
        return eTreeImage_Disabled;
    if (connection.IsHeldByGpo())
        return eTreeImage_HeldByGpo;
    if (connection.IsHeldBySingleConnection())
        return eTreeImage_HeldBySingleConnection;
    return eTreeImage_Idle;
}

// ---------------------------------------------------------------------------------------------
// CConnectionTreeModel

void SPortSources::FillDefaults()
{
    // Only sources the caller left empty are filled, so a caller can replace one list and keep the
    // real ones for the rest.
    if (!connections)
        connections = [] { return CConnection::GetConnections(); };
    if (!serialPorts)
        serialPorts = [] { return ListSerialPorts(); };
    if (!networkPorts)
        networkPorts = [] { return ListKnownNetworkPorts(); };
}

CConnectionTreeModel::CConnectionTreeModel(SSources sources) : m_Sources(std::move(sources))
{
    // The sources must be complete before Rebuild at the end of the constructor, which calls them
    // without testing for empty functions.
    m_Sources.FillDefaults();
    if (!m_Sources.clockMs)
        m_Sources.clockMs = [] {
            // The steady clock does not jump when the system time is set, so the differences taken
            // in Tick stay meaningful.
            return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
        };
    if (m_Sources.computerName.empty())
        m_Sources.computerName = platform::ComputerName();
    Rebuild();
}

CConnectionTreeModel::~CConnectionTreeModel() = default;

SConnectionTreeNode* CConnectionTreeModel::AddCategory(uint32_t category, const char* text)
{
    // The table supplies the icon while the caller supplies the text. A category that is not in
    // the table creates no node and returns null.
    for (const STreeCategoryRow& row : kTreeCategoryRows)
        if (row.category == category)
        {
            SConnectionTreeNode* node = m_pRoot->Add(MakeTreeNode(TreeKind::Category, text, row.image));
            node->category = category;
            m_Categories[category] = node;
            return node;
        }
    return nullptr;
}

void CConnectionTreeModel::Rebuild()
{
    // These pointers refer to nodes of the old tree, which is destroyed when m_pRoot is assigned
    // below, so they are dropped first.
    m_pSelected = nullptr;
    m_Categories.clear();
    std::string upper = m_Sources.computerName;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    m_pRoot = MakeTreeNode(TreeKind::Root, upper + " (Local)", -1);
    for (const STreeCategoryRow& row : kTreeCategoryRows)
        AddCategory(row.category, row.text);

    const std::vector<std::shared_ptr<CConnection>> connections = m_Sources.connections();
    // Maps a link GUID to its group node, so that later members of the same link find the group
    // created by the first one. It lives only for this rebuild.
    std::map<std::string, SConnectionTreeNode*> groups;
    for (const auto& connection : connections)
        if (connection)
            AddConnectionNode(connection, groups);
    RefreshS101Devices();
    // This node must exist before AddUnusedPorts runs, because that method adds its children
    // directly to it.
    m_pUnusedPorts = m_pRoot->Add(MakeTreeNode(TreeKind::UnusedPorts, "Unused Ports", eTreeImage_UnusedPorts));
    SortTreeChildren(*m_pRoot);
    for (auto& [category, node] : m_Categories)
        SortTreeChildren(*node);
    // Groups sit one level below their category, which the category sort does not reach. This pass
    // also brings each group's head to the top.
    for (auto& [link, group] : groups)
        SortTreeChildren(*group);
    AddUnusedPorts(connections);
    SortTreeChildren(*m_pUnusedPorts);
}

void CConnectionTreeModel::AddConnectionNode(const std::shared_ptr<CConnection>& connection,
                                             std::map<std::string, SConnectionTreeNode*>& groups)
{
    const SSerialProtocolInfo* protocol = connection->GetProtocol();
    // A connection without a protocol, or whose category has no node, stays directly below the
    // root so that it is still visible and can be selected.
    SConnectionTreeNode* parent = m_pRoot.get();
    int image = eTreeImage_DisabledAtBuild;
    if (protocol)
        if (auto found = m_Categories.find(protocol->category);
            found != m_Categories.end() && found->first != kS101DevicesCategory)
        {
            parent = found->second;
            image = CategoryImage(protocol->category);
        }
    if (connection->IsDisabled())
        image = eTreeImage_DisabledAtBuild;

    if (!connection->GetLink().empty())
    {
        // The reference points into the map, so assigning the new node also records it for the
        // members that follow.
        SConnectionTreeNode*& group = groups[connection->GetLink()];
        if (!group)
        {
            // The group is placed where its first member belongs. Its text stays "Joined" unless
            // the head turns up in the list, since only the head supplies a description.
            group = parent->Add(MakeTreeNode(TreeKind::Group, "Joined", eTreeImage_Joined));
            group->second = connection->GetLink();
        }
        if (IsGroupHead(*connection))
        {
            group->text = ConnectionDescription(*connection, ", ");
            // The head goes to the front whatever order the connections arrive in. ToggleEnabled
            // and GetEnableButtonText take the first member as the one that decides.
            group->members.insert(group->members.begin(), connection);
        }
        else
            group->members.push_back(connection);
        parent = group;
    }

    auto node = MakeTreeNode(TreeKind::Connection, ConnectionNodeText(*connection), image);
    // The sort compares this port text, not the full node text, so editing a comment does not move
    // the node.
    node->first = TreePortText(connection->GetPort());
    node->connection = connection;
    SConnectionTreeNode* added = parent->Add(std::move(node));

    if (CSerial_AdminItem* item = connection->GetItem())
        if (auto* master = dynamic_cast<CSerial_S101_BusMaster*>(item))
            for (size_t slot = 0; slot < kMaxBusSlaves; ++slot)
                if (CSerial_S101_Slave* slave = master->GetSlave(static_cast<int>(slot)))
                {
                    char text[16];
                    // The slot is printed as two hex digits: slot 26 gives "#1a - ". The highest
                    // slot, 239, gives "#ef - ", well within the 16 characters.
                    std::snprintf(text, sizeof text, "#%02x - ", static_cast<unsigned>(slot));
                    auto child = MakeTreeNode(TreeKind::BusSlave, text + slave->GetName(), eTreeImage_S101Device);
                    added->Add(std::move(child));
                }
}

void CConnectionTreeModel::AddUnusedPorts(const std::vector<std::shared_ptr<CConnection>>& connections)
{
    // Holds the port texts exactly as configured, before TreePortText shortens them, because the
    // network list below is compared in that full form.
    std::set<std::string> used;
    for (const auto& connection : connections)
        if (connection)
            used.insert(connection->GetPort());
    for (const SSerialPortEntry& port : m_Sources.serialPorts())
    {
        // A serial connection can be configured by short name or by device path, so "ttyS1" counts
        // as used if either "ttyS1" or "/dev/ttyS1" is taken.
        if (port.name.empty() || used.count(port.name) || used.count(port.devicePath))
            continue;
        auto node = MakeTreeNode(TreeKind::SerialPort, port.name, eTreeImage_UnusedPorts);
        node->first = port.name;
        node->second = port.devicePath;
        m_pUnusedPorts->Add(std::move(node));
    }
    for (const auto& [portText, description] : m_Sources.networkPorts())
    {
        if (portText.empty() || description.empty() || used.count(portText))
            continue;
        auto node = MakeTreeNode(TreeKind::NetworkPort, description, eTreeImage_NetworkPort);
        // The tree shows the description, while the port text needed to open the port is kept in
        // the node.
        node->first = portText;
        node->second = description;
        m_pUnusedPorts->Add(std::move(node));
    }
}

void CConnectionTreeModel::RefreshS101Devices()
{
    SConnectionTreeNode* devices = GetCategory(kS101DevicesCategory);
    if (!devices)
        return;
    // Mark and sweep: every known device is first assumed gone, and those that still have a
    // running bus master are set back to online below. Rows are not deleted here, so a lost device
    // stays visible as gone until the next Rebuild.
    for (auto& child : devices->children)
        child->wantedImage = eTreeImage_DeviceGone;
    {
        // The lock has to cover the whole loop, since TcpBusMasters returns raw pointers to items.
        CxLockGuard hold(&g_AdminItemsLock, CxLockGuard::eLockRead);
        for (const auto& [bus, address] : TcpBusMasters())
        {
            SConnectionTreeNode* device = nullptr;
            // The address is the identity of a device row. Several masters with the same peer
            // therefore share one row.
            for (auto& child : devices->children)
                if (child->third == address)
                    device = child.get();
            if (!device)
            {
                auto node = MakeTreeNode(TreeKind::S101Device, address, eTreeImage_Online);
                node->first = node->third = address;
                device = devices->Add(std::move(node));
            }
            device->wantedImage = eTreeImage_Online;
        }
    }
    // The shown image is copied only after the final state is known, so the temporary gone mark is
    // never displayed for a device that is still there.
    for (auto& child : devices->children)
        child->shownImage = child->wantedImage;
}

void CConnectionTreeModel::UpdateImages()
{
    ForEachTreeNode(*m_pRoot, [this](SConnectionTreeNode& node) {
        // Only connection nodes get a computed image; categories, groups, slaves and unused ports
        // keep the one from the build, and S101 devices are handled in RefreshS101Devices.
        if (node.kind != TreeKind::Connection || !node.connection)
            return;
        const int image = ConnectionImage(*node.connection, m_bBlink);
        if (image != node.wantedImage)
            node.wantedImage = node.shownImage = image;
    });
}

bool CConnectionTreeModel::Tick()
{
    // Does not wait for the lock. On failure no state changes, m_LastTickMs included, so the lost
    // time is counted by the next successful call.
    if (!g_AdminItemsLock.TryLockRead())
        return false;
    const uint64_t now = m_Sources.clockMs();
    // The first call has no earlier time to compare with and counts as one step.
    uint64_t steps = 1;
    if (m_LastTickMs != 0)
    {
        // The remainder carries time below one step forward. After 250 ms there are 2 steps and 50
        // ms left; a call 60 ms later sees 110 ms, making 1 step with 10 ms left.
        const uint64_t elapsed = now - m_LastTickMs + m_TickRemainderMs;
        steps = elapsed / kTreeTickMs;
        m_TickRemainderMs = elapsed % kTreeTickMs;
    }
    m_LastTickMs = now;
    // A long pause is cut to 10 steps, so the loop stays short after the program was held up.
    for (uint64_t i = 0; i < std::min<uint64_t>(steps, 10); ++i)
    {
        if (m_BlinkCountdown != 0)
            --m_BlinkCountdown;
        else
        {
            // The flag flips on the step that finds the counter at 0, and four more steps count it
            // down again. That is one flip every 5 steps, or 500 ms.
            m_bBlink = !m_bBlink;
            m_BlinkCountdown = 4;
        }
    }
    UpdateImages();
    RefreshS101Devices();
    g_AdminItemsLock.UnlockRead();
    return true;
}

SConnectionTreeNode* CConnectionTreeModel::GetCategory(uint32_t category) const
{
    auto found = m_Categories.find(category);
    return found == m_Categories.end() ? nullptr : found->second;
}

SConnectionTreeNode* CConnectionTreeModel::FindConnectionNode(const CConnection* connection) const
{
    SConnectionTreeNode* found = nullptr;
    ForEachTreeNode(*m_pRoot, [&](SConnectionTreeNode& node) {
        // The walk cannot be stopped early, so the test on found keeps the first match.
        if (!found && node.kind == TreeKind::Connection && node.connection.get() == connection)
            found = &node;
    });
    return found;
}

// --- selection ---------------------------------------------------------------------------------

void CConnectionTreeModel::Select(SConnectionTreeNode* node) { m_pSelected = node; }

std::vector<std::shared_ptr<CConnection>> CConnectionTreeModel::GetSelectedConnections() const
{
    if (!m_pSelected)
        return {};
    if (m_pSelected->kind == TreeKind::Connection && m_pSelected->connection)
        return {m_pSelected->connection};
    // A group stands for all its members, head first if it has one. Returning a copy lets callers
    // keep working after a Rebuild has destroyed the node.
    if (m_pSelected->kind == TreeKind::Group)
        return m_pSelected->members;
    return {};
}

bool CConnectionTreeModel::CanSettings() const
{
    // Settings need a single connection with a known protocol; a group is not enough.
    return m_pSelected && m_pSelected->kind == TreeKind::Connection && m_pSelected->connection &&
           m_pSelected->connection->GetProtocol();
}

bool CConnectionTreeModel::CanReset() const
{
    // While a reset is running no other one can be started, whatever is selected.
    if (CSerial_Admin::IsResetInProgress() || !m_pSelected)
        return false;
    if (!GetSelectedConnections().empty())
        return true;
    return m_pSelected->kind == TreeKind::Root || m_pSelected->kind == TreeKind::S101Device;
}

bool CConnectionTreeModel::CanRemove() const { return !GetSelectedConnections().empty(); }

std::string CConnectionTreeModel::GetEnableButtonText() const
{
    const auto selected = GetSelectedConnections();
    // The first connection decides the caption, matching the choice ToggleEnabled makes. With
    // nothing selected the text is "Disable".
    return !selected.empty() && selected.front()->IsDisabled() ? "Enable" : "Disable";
}

// --- operations --------------------------------------------------------------------------------

bool CConnectionTreeModel::Confirm(const std::string& question, bool defaultYes) const
{
    // Without a confirm callback the default answer is taken. Every caller here passes false, so
    // resetting everything, removing and linking are then refused.
    return m_Sources.confirm ? m_Sources.confirm(question, defaultYes) : defaultYes;
}

void CConnectionTreeModel::RestartConnection(const std::shared_ptr<CConnection>& connection, const char* reason)
{
    // The lock keeps the item from going away between GetItem and its use. A connection that has
    // no item is simply started.
    CxLockGuard hold(&g_AdminItemsLock, CxLockGuard::eLockRead);
    if (CSerial_AdminItem* item = connection->GetItem())
    {
        connection->Shutdown();
        CSerial_Admin::ItemRestart(item, reason);
    }
    else
        CSerial_Admin::ItemStart(connection);
}

bool CConnectionTreeModel::Reset()
{
    if (!CanReset())
        return false;
    const auto selected = GetSelectedConnections();
    if (selected.empty() && m_pSelected->kind == TreeKind::S101Device)
    {
        // A device row has no connection of its own, so the reset terminates each bus master whose
        // peer has this address. No question is asked here.
        const std::string address = m_pSelected->third;
        CxLockGuard hold(&g_AdminItemsLock, CxLockGuard::eLockRead);
        for (const auto& [master, peer] : TcpBusMasters())
            if (peer == address)
                CSerial_Admin::ItemTerminate(master);
        return true;
    }
    // CanReset has let through only connections, groups, the device row and the root, so an empty
    // list at this point means the root and therefore all ports.
    if (selected.empty())
    {
        if (!Confirm("Are you sure that you want to reset all ports?", false))
            return false;
        CSerial_Admin::ResetAllConnections();
        return true;
    }
    for (const auto& connection : selected)
        RestartConnection(connection, "operator reset");
    return true;
}

bool CConnectionTreeModel::Remove()
{
    if (!m_pSelected)
        return false;
    if (m_pSelected->kind == TreeKind::Connection && m_pSelected->connection)
    {
        if (!Confirm("Delete the selected Item?", false))
            return false;
        // The shared pointer keeps the connection alive while it is removed, and the selection is
        // cleared because its node is about to disappear. Removal comes before Rebuild, which
        // reads the connection list again.
        const std::shared_ptr<CConnection> connection = m_pSelected->connection;
        m_pSelected = nullptr;
        CSerial_Admin::ConnectionRemove(connection);
        Rebuild();
        return true;
    }
    if (m_pSelected->kind != TreeKind::Group)
        return false;
    if (!Confirm("Are you sure that this linkage should be removed?", false))
        return false;
    // A copy is needed because Rebuild deletes the group node that holds the list. All links are
    // cleared first, so the new tree shows every former member on its own.
    const auto members = m_pSelected->members;
    for (const auto& member : members)
        member->SetLink({});
    Rebuild();
    for (const auto& member : members)
        if (member->GetItem())
            RestartConnection(member, "operator");
    return true;
}

bool CConnectionTreeModel::ToggleEnabled()
{
    const auto selected = GetSelectedConnections();
    if (selected.empty())
        return false;
    // The first connection decides for all, so a mixed group ends up uniform: if the head is
    // disabled and the others are enabled, every member is enabled.
    const bool enable = selected.front()->IsDisabled();
    for (const auto& connection : selected)
    {
        const std::string& port = connection->GetPort();
        connection->SetEnabled(enable);
        // The state is stored even when the connection has no item, so it does not depend on
        // whether there is something to stop.
        WriteEnabledValue(*connection, enable);
        if (enable)
        {
            QueueInformationLine(port + " - Connection Enabled...");
            TracePlain("\v*** Connection Enabled: %s...\v", port.c_str());
            CSerial_Admin::ItemStart(connection);
            continue;
        }
        QueueInformationLine(port + " - Connection Disabled...");
        TracePlain("\v*** Connection Disabled: %s...\v", port.c_str());
        // Taken anew for each connection and released at the end of the pass. The flag is already
        // cleared before the item is terminated.
        CxLockGuard hold(&g_AdminItemsLock, CxLockGuard::eLockRead);
        if (CSerial_AdminItem* item = connection->GetItem())
        {
            connection->Shutdown();
            CSerial_Admin::ItemTerminate(item);
        }
    }
    return true;
}

bool CConnectionTreeModel::CanLink(const CConnection& dragged, const SConnectionTreeNode& target) const
{
    // Only another connection can be a target; dropping a connection on itself is refused.
    if (target.kind != TreeKind::Connection || !target.connection || target.connection.get() == &dragged)
        return false;
    const SSerialProtocolInfo* a = dragged.GetProtocol();
    const SSerialProtocolInfo* b = target.connection->GetProtocol();
    // Both protocols must be known and belong to the same category, because a group is shown below
    // a single category.
    if (!a || !b || a->category != b->category)
        return false;
    // An unlinked target can become a head, and an existing head can take further members. An
    // ordinary member is refused, since making it a head would tear it out of its present group.
    return target.connection->GetLink().empty() || IsGroupHead(*target.connection);
}

bool CConnectionTreeModel::Link(const std::shared_ptr<CConnection>& dragged, const SConnectionTreeNode& target)
{
    if (!dragged || !CanLink(*dragged, target))
        return false;
    if (!Confirm("Are you sure that these ports should be linked?", false))
        return false;
    // The target node is destroyed by Rebuild, so its connection is copied out first.
    const std::shared_ptr<CConnection> head = target.connection;
    const std::string guid = head->GetGuid();
    // Linking the head to its own GUID is what makes IsGroupHead true for it. If it is the head
    // already, this writes the same value again.
    head->SetLink(guid);
    dragged->SetLink(guid);
    Rebuild();
    return true;
}

std::string CConnectionTreeModel::GetNextVirtualPortText() const
{
    std::vector<std::string> ports;
    // Uses the same connection source as the tree, so the number is free among the configured
    // ports.
    for (const auto& connection : m_Sources.connections())
        if (connection)
            ports.push_back(connection->GetPort());
    return NextVirtualPortText(ports);
}

std::shared_ptr<CConnection> CConnectionTreeModel::AddConnection(const std::string& keyName)
{
    // Expects a key that has already been written, for example by CConnectionSetupWriter. If no
    // connection can be made from it, nothing is started and null is returned.
    std::shared_ptr<CConnection> connection = CConnection::Initialize_Entry(keyName);
    if (connection)
    {
        QueueInformationLine(connection->GetPort() + " - protocol added by user: " + keyName);
        CSerial_Admin::ItemStart(connection);
    }
    // Runs on failure too, so the tree reflects the current connection list in either case. The
    // earlier selection is lost.
    Rebuild();
    return connection;
}

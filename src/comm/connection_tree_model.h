// The connection tree: every configured connection of this server grouped by protocol category,
// the ports no connection uses, and the live state of each connection as an image index,
// refreshed by a 100 ms tick. The editor's tree control shows this model; the operations the
// tree offers (Reset, Remove, Enable/Disable, Link, New) are here too, over the communication
// core's lifecycle operations.
//
//     <COMPUTER> (Local)
//         UMDs and Monitor Splitters / Mixer / X-Switches / Other / S101.2 Bus / S101.2 Devices / Gadgets
//             <connection>                      port text - vendor, model (or name, or comment)
//                 #xx - <slave name>            slaves of an S101 bus master
//             Joined                            a link group (named after its head)
//                 <member connections>
//         Unused Ports
//             <serial port> / <network port>
//
// The tick takes the port item list lock only by a try and skips the tick when it is busy; a
// blinking image pair changes every 500 ms of the model's clock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CConnection;
struct SSerialProtocolInfo;

/// Image indexes of the tree (into the editor's image list).
enum EConnectionTreeImage : int
{
    eTreeImage_DisabledAtBuild = 1,
    eTreeImage_Online = 2,
    eTreeImage_OpenNoReport = 3,
    eTreeImage_Disabled = 5,
    eTreeImage_HeldBySingleConnection = 6,
    eTreeImage_RestartPendingA = 7,
    eTreeImage_RestartPendingB = 8,
    eTreeImage_Failing = 9,
    eTreeImage_Idle = 10,
    eTreeImage_Standby = 11,
    eTreeImage_NotOpenRestartA = 13,
    eTreeImage_NotOpenRestartB = 14,
    eTreeImage_ConnectingA = 15,
    eTreeImage_ConnectingB = 16,
    eTreeImage_Listening = 17,
    eTreeImage_HeldByGpo = 18,
    eTreeImage_DeviceGone = 20,
    eTreeImage_UnusedPorts = 29,
    eTreeImage_S101Device = 32,
    eTreeImage_NetworkPort = 33,
    eTreeImage_Vendor = 36,
    eTreeImage_Joined = 37,
};

/// The category image: category number + 23.
inline int CategoryImage(uint32_t category) { return static_cast<int>(category) + 23; }

/// One node of the tree.
struct SConnectionTreeNode
{
    enum class EKind
    {
        Root,
        Category,
        Connection,
        Group,
        BusSlave,
        UnusedPorts,
        SerialPort,
        NetworkPort,
        S101Device,
    };

    EKind kind = EKind::Root;
    /// The text shown.
    std::string text;
    /// The three texts of the entry: a port name or port text; the device path of a serial port,
    /// the description of a network port or the link of a group; the address of an S101 device.
    std::string first, second, third;
    /// The category of a category node (0 for "S101.2 Devices").
    uint32_t category = 0;
    /// The connection of a connection node; the members of a group (head first).
    std::shared_ptr<CConnection> connection;
    std::vector<std::shared_ptr<CConnection>> members;
    int wantedImage = -1;
    int shownImage = -1;
    SConnectionTreeNode* parent = nullptr;
    std::vector<std::unique_ptr<SConnectionTreeNode>> children;

    /// Whether the node carries an entry (everything but the root, the categories and
    /// "Unused Ports").
    bool HasEntry() const
    {
        return kind != EKind::Root && kind != EKind::Category && kind != EKind::UnusedPorts;
    }
    SConnectionTreeNode* Add(std::unique_ptr<SConnectionTreeNode> child);
    /// The child with that text, or null.
    SConnectionTreeNode* FindChild(std::string_view childText) const;
};

/// A serial port of the machine: its name (the port text a connection uses) and its device.
struct SSerialPortEntry
{
    std::string name;
    std::string devicePath;
};

/// The serial ports of the machine: the entries of /sys/class/tty that have a device.
std::vector<SSerialPortEntry> ListSerialPorts(const std::string& sysClassTty = "/sys/class/tty");

/// The network ports the editor knows (value name: port text, data: description).
std::vector<std::pair<std::string, std::string>> ListKnownNetworkPorts();

/// The text of a connection node ("%s - %s, %s", "%s - %s"), with an IPv4 port text rewritten
/// as "%03d.%03d.%03d.%03d:%05d".
std::string ConnectionNodeText(const CConnection& connection);
/// The port text as the tree shows and sorts it.
std::string TreePortText(std::string_view portText);
/// "Virtual %d" with one more than the highest number after "Virtual " (any case) among the port
/// texts, at least 1.
std::string NextVirtualPortText(const std::vector<std::string>& portTexts);

/// The image a connection shows now (blink: the phase of the blinking pairs).
int ConnectionImage(const CConnection& connection, bool blink);

/// Where the connections and the machine's ports come from.
struct SPortSources
{
    /// The configured connections; default CConnection::GetConnections.
    std::function<std::vector<std::shared_ptr<CConnection>>()> connections;
    /// The serial ports; default ListSerialPorts.
    std::function<std::vector<SSerialPortEntry>()> serialPorts;
    /// The known network ports; default ListKnownNetworkPorts.
    std::function<std::vector<std::pair<std::string, std::string>>()> networkPorts;

    /// Puts the defaults where nothing is given.
    void FillDefaults();
};

class CConnectionTreeModel
{
public:
    struct SSources : SPortSources
    {
        /// Monotonic milliseconds; default the steady clock.
        std::function<uint64_t()> clockMs;
        /// Asks the user (text, default answer) and returns yes; default: the default answer.
        std::function<bool(const std::string& question, bool defaultYes)> confirm;
        /// The computer name; default the machine's.
        std::string computerName;
    };

    explicit CConnectionTreeModel(SSources sources = {});
    ~CConnectionTreeModel();
    CConnectionTreeModel(const CConnectionTreeModel&) = delete;
    CConnectionTreeModel& operator=(const CConnectionTreeModel&) = delete;

    /// Builds the tree afresh from the connections and ports.
    void Rebuild();
    /// The 100 ms tick: blinks, updates the connections' images and the S101.2 devices. False
    /// when the port item list lock was busy and the tick was skipped.
    bool Tick();

    const SConnectionTreeNode& GetRoot() const { return *m_pRoot; }
    SConnectionTreeNode& GetRoot() { return *m_pRoot; }
    /// The category node of a category number (0: "S101.2 Devices"), or null.
    SConnectionTreeNode* GetCategory(uint32_t category) const;
    SConnectionTreeNode* GetUnusedPorts() const { return m_pUnusedPorts; }
    /// The node of a connection, or null.
    SConnectionTreeNode* FindConnectionNode(const CConnection* connection) const;
    bool GetBlinkPhase() const { return m_bBlink; }

    // --- selection and buttons ---------------------------------------------------------------

    void Select(SConnectionTreeNode* node);
    SConnectionTreeNode* GetSelection() const { return m_pSelected; }
    /// The selected connections: a connection node's connection, a group's members; none else.
    std::vector<std::shared_ptr<CConnection>> GetSelectedConnections() const;
    bool CanSettings() const;
    bool CanReset() const;
    bool CanRemove() const;
    /// "Enable" for a disabled first selected connection, else "Disable".
    std::string GetEnableButtonText() const;

    // --- operations --------------------------------------------------------------------------

    /// "&Reset": the selected connections restart (or start); the root asks and resets all; a
    /// device under "S101.2 Devices" terminates its bus masters. False when nothing was done.
    bool Reset();
    /// "Remo&ve": asks, then removes the connection (or dissolves the group). False when not.
    bool Remove();
    /// "Disable"/"Enable": the opposite of the first selected connection's state for all of them.
    bool ToggleEnabled();
    /// Whether `dragged` may be linked onto `target`'s connection: same category, and the target
    /// is unlinked or a group head.
    bool CanLink(const CConnection& dragged, const SConnectionTreeNode& target) const;
    /// Asks, then links both to the target's GUID. False when refused or not allowed.
    bool Link(const std::shared_ptr<CConnection>& dragged, const SConnectionTreeNode& target);
    /// The port text of a new connection of a protocol without a port.
    std::string GetNextVirtualPortText() const;
    /// A connection the setup writer stored: builds it from its key, logs it and starts it.
    std::shared_ptr<CConnection> AddConnection(const std::string& keyName);

private:
    SConnectionTreeNode* AddCategory(uint32_t category, const char* text);
    void AddConnectionNode(const std::shared_ptr<CConnection>& connection,
                           std::map<std::string, SConnectionTreeNode*>& groups);
    void AddUnusedPorts(const std::vector<std::shared_ptr<CConnection>>& connections);
    void RefreshS101Devices();
    void UpdateImages();
    bool Confirm(const std::string& question, bool defaultYes) const;
    void RestartConnection(const std::shared_ptr<CConnection>& connection, const char* reason);

    SSources m_Sources;
    std::unique_ptr<SConnectionTreeNode> m_pRoot;
    std::map<uint32_t, SConnectionTreeNode*> m_Categories;
    SConnectionTreeNode* m_pUnusedPorts = nullptr;
    SConnectionTreeNode* m_pSelected = nullptr;
    int m_BlinkCountdown = 5;
    bool m_bBlink = false;
    uint64_t m_LastTickMs = 0;
    uint64_t m_TickRemainderMs = 0;
};

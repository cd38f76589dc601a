// Choosing a new connection: a device type from the tree of all protocols, then one or more free
// ports (serial ports of the machine, network ports the editor keeps under "Ports"), where new
// network ports can be added and removed.
//
//     X-Switches / UMDs and Monitor Splitters / S101.2 Bus / Mixer / Other / Gadgets
//         <vendor>                    natural order
//             <model>                 one leaf per device line of a protocol record, table order
//
// A network port text is "%s:%d (TCP)" / "%s:%d (UDP)" for outbound ports and ":%d (TCP)" or
// ":%d (TCP) for %s" for inbound ones.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "comm/connection_tree_model.h"

struct SSerialProtocolInfo;

/// A node of the protocol tree.
struct SProtocolTreeNode
{
    enum class EKind
    {
        Category,
        Vendor,
        Model,
    };
    EKind kind = EKind::Category;
    std::string name;
    int image = 0;
    /// Models: the whole device line ("vendor" CR "model") and the record.
    std::string deviceLine;
    const SSerialProtocolInfo* protocol = nullptr;
    uint32_t category = 0;
    std::vector<std::unique_ptr<SProtocolTreeNode>> children;
};

/// The data of a new network port, with its checks.
struct SNewNetworkPort
{
    /// The kind codes the caller reads.
    enum EKind : int
    {
        eTcpOutbound = 0,
        eUdpOutbound = 1,
        eTcpInbound = 2,
    };
    std::string description;
    int kind = eTcpOutbound;
    uint32_t address = 0;  ///< a.b.c.d as (a << 24) | ...
    uint32_t port = 0;

    /// The checks in order: description, address (not 0 unless TCP inbound), port 1..65535;
    /// false with the message of the first that fails.
    bool Validate(std::string* message = nullptr) const;
    /// The port text the editor stores.
    std::string GetPortText() const;
};

/// One row of the free port list.
struct SFreePort
{
    enum class EKind
    {
        Serial,
        Network,
    };
    EKind kind = EKind::Serial;
    std::string portText;
    /// The device name of a serial port, the description of a network port.
    std::string device;
    /// Column 0: the port of a serial port, the description of a network port.
    std::string GetColumn0() const { return kind == EKind::Serial ? portText : device; }
};

class CNewPortChoice
{
public:
    using SSources = SPortSources;
    explicit CNewPortChoice(SSources sources = {});

    /// The protocol tree's category nodes, in their fixed order.
    const std::vector<std::unique_ptr<SProtocolTreeNode>>& GetProtocolTree() const { return m_Tree; }
    /// Selects a node: a model chooses its protocol; anything else clears the choice.
    void SelectProtocolNode(const SProtocolTreeNode* node);
    const SSerialProtocolInfo* GetChosenProtocol() const { return m_pProtocol; }
    const std::string& GetChosenDeviceLine() const { return m_DeviceLine; }
    /// The protocol needs no port: the wizard can finish on the first page.
    bool CanFinishWithoutPort() const;

    /// Fills the free port list again.
    void FillPorts();
    const std::vector<SFreePort>& GetFreePorts() const { return m_Ports; }
    /// Selects rows (indexes into GetFreePorts); the chosen port texts follow in row order.
    void SelectPorts(const std::vector<size_t>& rows);
    const std::vector<std::string>& GetChosenPorts() const { return m_ChosenPorts; }
    bool CanFinish() const { return m_pProtocol && (CanFinishWithoutPort() || !m_ChosenPorts.empty()); }
    /// "Remove" is offered for exactly one selected network port.
    bool CanRemovePort() const;

    /// Stores a checked new network port under "Ports" and fills the list again; the index of
    /// its row, or -1 when a connection uses it already (stored, not listed). False with a
    /// message when the port refuses its checks.
    bool AddNetworkPort(const SNewNetworkPort& port, int* row = nullptr, std::string* message = nullptr);
    /// Deletes the one selected network port from "Ports" and fills the list again.
    bool RemoveSelectedPort();

    /// The port texts the tree's "&New" makes connections on: "Virtual %d" for a protocol
    /// without a port, else the chosen ports.
    std::vector<std::string> GetNewConnectionPorts() const;

private:
    void BuildProtocolTree();

    SSources m_Sources;
    std::vector<std::unique_ptr<SProtocolTreeNode>> m_Tree;
    const SSerialProtocolInfo* m_pProtocol = nullptr;
    std::string m_DeviceLine;
    std::vector<SFreePort> m_Ports;
    std::vector<size_t> m_SelectedRows;
    std::vector<std::string> m_ChosenPorts;
};

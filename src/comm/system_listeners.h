// The service's own port items: the three system listeners, the zone heartbeat manager, the
// loopback gadget connection, and the shared listeners that configured connections ask for.
//
//     "Listener: Panels"        TCP 8000  accepted sockets become CSerial_S101_BusMaster items
//     "Listener: Interconnect"  TCP 8001  accepted sockets become CSerial_InterconnectServer items
//     "Listener: Gadgets"       TCP 8003  accepted sockets become CSerial_GadgetServer_Inbound items
//     "tqzSync"                 UDP       CSerial_InterconnectManager on its own port
//     "Local-Gadget-Loopback"   TCP client to 127.0.0.1:<gadgets port>, CSerial_XSwitch_GadgetConnector
//     "TODO: getListener"       TCP <port> shared listener of configured connections
//
// The item classes come from the driver factory (protocol_table.h) by run-time class name; a
// class that is not registered leaves its listener without a client class (its sockets are
// rejected unless a configured connection takes them) or its item out, with a trace line.
// The listener ports come from SetSystemListenerPorts, so tests can give free ports.
#pragma once

#include <cstdint>

class CSerial_SocketServer;

/// The TCP ports of the system listeners and the address they listen on. The interconnect
/// port is the zone port: the zone's heartbeat datagrams use its number on UDP.
struct SSystemListenerPorts
{
    uint16_t panels = 8000;
    uint16_t interconnect = 8001;
    uint16_t gadgets = 8003;
    /// The local IPv4 address (host order) the listeners and the zone bind to; 0 every address.
    uint32_t bindAddress = 0;
};

/// Replaces the ports (tests: 0 lets the system pick free ones). Returns the previous ones.
SSystemListenerPorts SetSystemListenerPorts(const SSystemListenerPorts& ports);
SSystemListenerPorts GetSystemListenerPorts();

namespace CSerial_Admin {

/// Creates and activates the three system listeners, the zone heartbeat manager and the
/// loopback gadget connection (those whose classes are registered). Installed as the service's
/// createSystemListeners hook by InstallSystemListeners.
void CreateSystemListeners();

/// The shared listener of `port` in the item list, created (a system item without client
/// class, activated as "TODO: getListener") when there is none. Null for port 0.
CSerial_SocketServer* GetListener(uint32_t port);

}  // namespace CSerial_Admin

/// The registry of listeners by port: every CSerial_SocketServer made with a port is in it from
/// its construction (also while pending activation) to its destruction, so that two
/// connections asking for one port in quick succession share one listener.
void RegisterListener(CSerial_SocketServer* listener);
void UnregisterListener(CSerial_SocketServer* listener);
/// The registered listener of `port` that is not terminating, or null.
CSerial_SocketServer* FindListener(uint16_t port);

/// Installs CreateSystemListeners as the service's hook (keeping its other hooks).
void InstallSystemListeners();

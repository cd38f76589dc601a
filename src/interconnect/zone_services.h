// The process's zone: the register start-up loads (LoadZoneServers) and shut-down frees, and
// what it offers the rest of the system: mastership to the request engine (IZoneServices), the
// record ticks to the network thread, the loaded configuration's identity to the register, the
// server-state GPIs to the GPI requests and the zone's settings to the partner links and server
// items.
//
// Settings ("Settings" section) read at start-up, in one place:
//
//     "Zone Port"          the zone port (TCP interconnect listener, partner links, heartbeats);
//                          absent: the system listeners' interconnect port (8001)
//     "Zone Bind Address"  the local IPv4 address the zone's and the listeners' sockets use;
//                          absent or empty: every address
//     "Computer Name"      this instance's name towards its partners; absent: the host name
//     "Zone Key"           the zone's shared secret (zone_key.h); never traced or shown
//     "Zone Peers"         host names or addresses loaded like "join" (separated by blanks,
//                          commas or semicolons)
//     "Zone Server Limit"  most records the register holds (64)
//     "Console Peers"      IPv4 addresses that may use the service console's commands
//                          (separated by blanks, commas or semicolons; "127.0.0.1")
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "interconnect/zone_key.h"

class CApplication;
class CZoneRegister;

/// Installs the process's register (null removes it); returns the one installed before.
CZoneRegister* SetZoneRegister(CZoneRegister* zone);
CZoneRegister* GetZoneRegister();

/// What the partner links and server items use of the zone.
struct SZoneLinkSettings
{
    std::string computerName;
    CZoneKey key;
    uint16_t port = 8001;
    uint32_t bindAddress = 0;
};
/// From the installed register; without one: the engine's computer name, no key, the system
/// listeners' interconnect port and bind address.
SZoneLinkSettings GetZoneLinkSettings();

/// Reads the zone settings above into the application and the system listeners' ports (the
/// start-up step before the services start).
void ReadZoneEndpoint(CApplication& app);
/// Installs what the zone offers the rest of the system (start-up, with the engine's seams):
/// IZoneServices, ZoneServiceTick on the network thread and the configuration events of the
/// communication service. Each asks the installed register; without one this instance is the
/// master of no zone.
void InstallZoneServices();
/// Builds the register from the application, loads it and installs it.
void LoadZoneServers(CApplication& app);
/// Uninstalls and deletes the register (after the communication service stopped).
void FreeZoneServers();
/// The network thread's zone step: system time changes, the installed register's tick (with
/// the time check), then the self-monitoring's lane check.
void ZoneServiceTick(uint32_t elapsedMs);

// The network watcher: the network thread of the communication service.
//
// It watches the computer's network interfaces (names with their IPv4 addresses, from
// getifaddrs; the kernel's routing socket tells of changes) and, once per pass of at most 1 ms,
// runs the zone's self-monitoring check with the elapsed milliseconds:
//
//     change notified -> "Changes detected..." -> scan
//        new name     -> "... Activated..." ; "Restart of queued listeners..." ; network-change
//                        time := now (the supervisor restarts the system items 5000 ms later)
//        lost name    -> "... Lost..." (nothing restarts)
//
// The interface source, the self-check and the log are installable, so tests scan without a
// thread and on a fake clock (GetTimeMs64).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace CSerial_Admin {

/// The names of the network interfaces now present; empty when the lookup fails.
using NetworkInterfaceSource = std::function<std::vector<std::string>()>;
/// Replaces the source (empty: the platform's, "<interface> <IPv4 address>" of every interface
/// that is up). Returns the previous one.
NetworkInterfaceSource SetNetworkInterfaceSource(NetworkInterfaceSource source);

/// The interface names ("<interface> <IPv4 address>") the installed source gives now (the
/// platform's when none is installed).
std::vector<std::string> ListNetworkInterfaces();

/// The zone's self-monitoring check, called by the network thread with the elapsed ms.
using ZoneSelfCheck = std::function<void(uint32_t elapsedMs)>;
ZoneSelfCheck SetZoneSelfCheck(ZoneSelfCheck check);

/// Scans the interfaces against the known ones; logs and traces new and lost names; true
/// exactly when at least one name is new. An empty scan clears the known names and reports no
/// change.
bool ScanNetworkInterfaces();
/// The names seen at the last scan.
std::vector<std::string> GetKnownNetworkInterfaces();
/// Forgets the known names (tests, service stop).
void ResetNetworkInterfaces();

/// A change was notified: logs it, scans, and on a new interface sets the network-change time
/// (CSerial_Admin::SetNetworkChangeTime) to now. What the network thread does per notification.
void OnNetworkChange();
/// Arms the change notification (opens the routing socket once).
void StartNetworkNotification();

/// The body of the network thread; returns when StopNetworkWatcher is called.
void NetworkWatchThread();
/// Starts / stops the network thread ("Network").
void StartNetworkWatcher();
void StopNetworkWatcher();

}  // namespace CSerial_Admin

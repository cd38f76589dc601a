// The service console: the commands a person types on a console connection of the interconnect
// server (after its built-in "quit" and "Request Interconnect"), in table order, each matched by
// the start of the line without regard to case:
//
//     "x"        lamp colours of the panel bus: list, or "x <index> <hex value>" sets one
//     "join "    adds the servers of a host name to the zone register
//     "kill "    deactivates the zone servers of a host name
//     "leave"    deactivates this server's own record
//     "trace"    lists the debug flags, or "trace <words>" toggles flags by number or name
//     "debug "   service actions: MiniDump (once a minute at most), reset reverse, xs, xc; the
//                "Induce ..." words are answered and induce nothing
//
// Access: only peers in "Console Peers" (setting, IPv4 addresses, default 127.0.0.1) may use
// these commands; others get a refusal line and a trace. A line that matches no command gets no
// reply.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// Adds the console's commands to the interconnect server (once) and its access rule.
void InstallServiceConsole();

/// The peers allowed to use the console's commands (IPv4, host order).
void SetConsolePeers(std::vector<uint32_t> peers);
/// Parses a "Console Peers" text: IPv4 addresses separated by blanks, commas or semicolons;
/// other words are traced and skipped.
std::vector<uint32_t> ParseConsolePeers(const std::string& text);
/// Default of "Console Peers".
inline constexpr const char* kDefaultConsolePeers = "127.0.0.1";

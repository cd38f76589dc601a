// The heartbeat datagrams of the zone (UDP, zone port): one frame per datagram, framed and
// checked as on the S101 bus but without S101 header.
//
//     FE  payload [tag]  CRC-lo CRC-hi  FF      payload, tag and CRC bytes >= F8 go as FD, b ^ 20
//
// CRC-16/X.25 over payload and tag (ember/s101_codec.h). The tag (16 bytes, zone_key.h) is there
// only when the zone has a key; a receiver with a key drops datagrams without a good tag.
//
// Payload (little-endian):
//
//     0   u8    version 2                      13  16   sender's server identifier (GUID)
//     1   u8    0                              29  ...  body
//     2   u16   kind
//     4   u64   sender time (CxTime)
//     12  u8    message version (1; 2 for identity and server list)
//
//     kind    name               bytes  body
//     2001    heartbeat request  61     29 u16 group, 31 u16 random tag, 33 u32 link flags,
//     A001    heartbeat reply    61     37 GUID configuration, 53 u64 configuration load time
//     A002    deactivated reply  29     none
//     1004    identity           57     29 GUID server, 45 u64 identity stamp, 53 i32 slot
//     9003    server list        2079   29 u16 count (<= 32); 31 + 32 i GUID server i;
//                                       47 + 32 i four IPv4 addresses (network order, non-zero
//                                       first); 1055 + 32 i name, 32 bytes (ANSI, NUL-ended,
//                                       first byte "!" for the sender itself, "." otherwise)
//     1001    (unused)           >= 29
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/guid.h"

class CZoneKey;

/// Datagram kinds.
enum class EHeartbeatKind : uint16_t
{
    Request = 0x2001,
    Reply = 0xA001,
    Deactivated = 0xA002,
    Identity = 0x1004,
    ServerList = 0x9003,
    Unused = 0x1001,
};

inline constexpr uint8_t kHeartbeatVersion = 2;
inline constexpr size_t kHeartbeatHeaderBytes = 29;
inline constexpr size_t kHeartbeatStateBytes = 61;
inline constexpr size_t kHeartbeatIdentityBytes = 57;
inline constexpr size_t kHeartbeatListBytes = 2079;
inline constexpr size_t kHeartbeatListEntries = 32;
inline constexpr size_t kHeartbeatNameBytes = 32;
/// Name bytes a list entry keeps before its terminator.
inline constexpr size_t kHeartbeatNameLimit = 30;

struct SHeartbeatHeader
{
    uint8_t version = kHeartbeatVersion;
    uint8_t reserved = 0;
    uint16_t kind = 0;
    uint64_t senderTime = 0;
    uint8_t messageVersion = 1;
    platform::Guid sender;
};

struct SHeartbeatState
{
    uint16_t group = 0;
    uint16_t randomTag = 0;
    uint32_t linkFlags = 0;
    platform::Guid configuration;
    uint64_t loadTime = 0;
};

struct SHeartbeatIdentity
{
    platform::Guid server;
    uint64_t stamp = 0;
    int32_t slot = -1;
};

struct SHeartbeatListEntry
{
    platform::Guid server;
    /// Host order (a.b.c.d as (a << 24) | ... | d); 0 empty.
    std::array<uint32_t, 4> addresses{};
    /// UTF-8; the first character is "!" or "." as the sender set it.
    std::string name;
};

/// The payloads of each kind, header first. The sender time and version are written again by
/// FrameHeartbeat.
std::vector<uint8_t> BuildHeartbeatState(EHeartbeatKind kind, const platform::Guid& sender,
                                         const SHeartbeatState& state);
std::vector<uint8_t> BuildHeartbeatDeactivated(const platform::Guid& sender);
std::vector<uint8_t> BuildHeartbeatIdentity(const platform::Guid& sender, const SHeartbeatIdentity& identity);
/// At most 32 entries are written; each name as the sender's own ("!") or a relayed (".") one.
std::vector<uint8_t> BuildHeartbeatServerList(const platform::Guid& sender,
                                              const std::vector<SHeartbeatListEntry>& entries,
                                              const std::vector<bool>& isSender);

/// The header of a payload; nothing when it is shorter than 29 bytes.
std::optional<SHeartbeatHeader> ParseHeartbeatHeader(const std::vector<uint8_t>& payload);
/// The bodies; nothing when the payload is too short for its kind.
std::optional<SHeartbeatState> ParseHeartbeatState(const std::vector<uint8_t>& payload);
std::optional<SHeartbeatIdentity> ParseHeartbeatIdentity(const std::vector<uint8_t>& payload);
/// Entries up to the count, at most 32.
std::optional<std::vector<SHeartbeatListEntry>> ParseHeartbeatServerList(const std::vector<uint8_t>& payload);

/// Writes version 2 and `senderTime` into the payload's header, adds the tag when the key is
/// set and frames it.
std::vector<uint8_t> FrameHeartbeat(std::vector<uint8_t> payload, uint64_t senderTime, const CZoneKey& key);
/// The payload of a datagram: its first byte FE, its first frame up to FF unescaped with no
/// forbidden byte (F8..FC, FE) in it, more than 3 bytes, a good CRC, and with a key a good
/// tag (removed). Nothing otherwise.
std::optional<std::vector<uint8_t>> UnframeHeartbeat(const uint8_t* datagram, size_t length, const CZoneKey& key);

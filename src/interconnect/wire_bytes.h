// Fields of the zone's binary records: little-endian integers (heartbeats, identity records,
// stored identities) and IPv4 addresses in network order (first address byte first), read and
// written at byte offsets of a buffer the caller sized.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wire_bytes {

inline void PutLittleEndian(std::vector<uint8_t>& out, size_t at, uint64_t value, size_t bytes)
{
    for (size_t i = 0; i < bytes; ++i)
        out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint64_t GetLittleEndian(const uint8_t* data, size_t at, size_t bytes)
{
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i)
        value |= static_cast<uint64_t>(data[at + i]) << (8 * i);
    return value;
}

/// `address` in host order (a.b.c.d as (a << 24) | ... | d) as the bytes a, b, c, d.
inline void PutNetworkAddress(std::vector<uint8_t>& out, size_t at, uint32_t address)
{
    for (size_t i = 0; i < 4; ++i)
        out[at + i] = static_cast<uint8_t>(address >> (24 - 8 * i));
}

inline uint32_t GetNetworkAddress(const uint8_t* data, size_t at)
{
    uint32_t address = 0;
    for (size_t i = 0; i < 4; ++i)
        address = (address << 8) | data[at + i];
    return address;
}

/// Four addresses as the 16 bytes of a record (zeros after the given ones).
inline std::vector<uint8_t> NetworkAddresses(const uint32_t* addresses, size_t count)
{
    std::vector<uint8_t> bytes(16, 0);
    for (size_t i = 0; i < count && i < 4; ++i)
        PutNetworkAddress(bytes, 4 * i, addresses[i]);
    return bytes;
}

}  // namespace wire_bytes

// Messages of the S101 bus as the master and the device drivers see them inside a frame:
// byte 0 the address (0..239 a device, 255 bus-wide), byte 1 the command, then its data.
// Multi-byte numbers are little-endian. Commands below 0x80 go to a device; answers set the
// high bit and often repeat the low bits of the request. 0x00..0x0F are common to every device;
// 0x10 and above belong to the device type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace s101 {

/// Commands.
enum ECommand : uint8_t
{
    eeDeviceInformationRequest = 0x00,  // to device; with 16 data bytes: assigns that GUID
    eeIdentifyRequest = 0x01,           // to device: 00 query, 01 reset acknowledged; FF 01 passive ack
    eeService = 0x04,                   // to device: at once after it answered 0xFB
    eeFirmware = 0x05,                  // to device: firmware transfer, sub-command in byte 2
    eeSystemInformation = 0x0F,         // to device: 02 zone map (to 255), 04 time and time zone
    eeDeviceCommand = 0x10,             // first device-type command (to device)
    eeDeviceInformation = 0x80,         // from device: GUID or hardware address, serial
    eeIdentification = 0x81,            // from device: 01 reset, 04 removal, else query result
    eeFirmwareReply = 0x85,             // from device: firmware transfer acknowledgement
    eeStatusReport = 0x87,              // from device: 01 temperature
    eeBusConnectionState = 0x8F,        // from 255: 04 1 primary, 04 0 secondary
    eeLayoutReport = 0x90,              // from device: device layout (device-specific)
};

/// Sub-commands.
enum ESubCommand : uint8_t
{
    eeIdentifyQuery = 0x00,
    eeIdentifyReset = 0x01,
    eeBusSuspend = 0x02,        // FF 81 02 from another master
    eeBusPassive = 0x03,        // FF 81 03 from another master
    eeIdentifyRemoval = 0x04,
    eeSystemZoneMap = 0x02,
    eeSystemTime = 0x04,
    eeTimeOfDay = 0x00,         // a 0F 04 00 seconds milliseconds
    eeTimeZone = 0x01,          // a 0F 04 01 daylight bias daylight-bias
    eeBusConnectionSub = 0x04,
    eeStatusTemperature = 0x01,
};

/// Longest device name kept (code points); longer names are cut.
inline constexpr size_t kMaxDeviceNameCodePoints = 64;

/// An identification message: a 81 s t0 t1 d0 d1 r0 r1 name...
struct SIdentification
{
    uint8_t kind = 0;            // 1 reset announcement, 4 removal, other: query result
    uint16_t deviceNumber = 0;   // as announced (0xFFFF: the address; 0xFFnn: nn)
    uint16_t deviceType = 0;
    uint16_t version = 0;
    std::string name;            // UTF-8, cut and cleaned (DeviceText)
};
inline constexpr size_t kIdentificationLength = 9;

/// The identification in a message of at least 9 bytes whose command is 0x81; nullopt otherwise.
std::optional<SIdentification> ParseIdentification(const uint8_t* message, size_t length);

/// The device number a slave keeps: 0xFFFF gives the address, 0xFFnn gives nn.
uint16_t EffectiveDeviceNumber(uint16_t announced, uint8_t address);

/// Text a device sent (Windows-1252 up to its first 0 byte) as UTF-8, control characters
/// replaced by '?', cut to `maxCodePoints`: safe for the settings store, the trace and the log.
std::string DeviceText(const uint8_t* bytes, size_t length, size_t maxCodePoints = kMaxDeviceNameCodePoints);

/// Appends "%02x" of the first byte and ",%02x" of each further one; after `limit` bytes ",..."
/// and nothing more.
void AppendHexList(std::string& text, const uint8_t* data, size_t count, size_t limit);

inline uint16_t ReadU16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline int16_t ReadI16(const uint8_t* p)
{
    return static_cast<int16_t>(ReadU16(p));
}
inline uint32_t ReadU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
/// Appends little-endian 16 or 32 bits.
template <class Bytes>
void PutU16(Bytes& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
template <class Bytes>
void PutU32(Bytes& out, uint32_t value)
{
    PutU16(out, value & 0xFFFF);
    PutU16(out, value >> 16);
}

}  // namespace s101

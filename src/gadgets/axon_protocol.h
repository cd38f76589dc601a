// The Axon card frame protocol (port 2071, UDP datagrams or a TCP stream with a 4-byte
// big-endian length before each message). A frame has up to 32 slots; slot 0 is the frame's
// controller, 1..31 hold cards.
//
// Message: transaction (4, least significant byte first), marker 1, kind, slot, command (the
// error code in an Error), object, attribute, then data (big-endian):
//
//     frame poll            xx xx xx xx 01 01 00 05 06 00
//     GetObject reply Root  ... 02 s 05 00 00 | 11..18 slot bytes (15: controls, 16: statuses)
//     parameter description ... | 10 type | 11 presentation | 12 flags | 13 value block | name\0 | extra\0
//
// Every decoder here reads only within the received length: a message shorter than its fields is
// refused (false), never read beyond its end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace axon {

inline constexpr uint16_t kAxonPort = 2071;
inline constexpr size_t kHeaderSize = 10;
inline constexpr size_t kMaxSlots = 32;
inline constexpr size_t kMaxParameters = 256;
inline constexpr uint8_t kMarker = 1;

enum EAxonMessageKind : uint8_t
{
    eeKindAnnounce = 0,
    eeKindRequest = 1,
    eeKindReply = 2,
    eeKindError = 3,
};

enum EAxonCommand : uint8_t
{
    eeCommandGetValue = 0,
    eeCommandSetValue = 1,
    eeCommandSetIncrementValue = 2,
    eeCommandSetDecrementValue = 3,
    eeCommandSetDefaultValue = 4,
    eeCommandGetObject = 5,
};

enum EAxonObjectClass : uint8_t
{
    eeObjectRoot = 0,
    eeObjectIdentity = 1,
    eeObjectControl = 2,
    eeObjectStatus = 3,
    eeObjectAlarm = 4,
    eeObjectFile = 5,
    eeObjectFrame = 6,
};

enum EAxonIdentityAttribute : uint8_t
{
    eeIdentityLabel = 0,
    eeIdentityUserLabel = 1,
    eeIdentityDescription = 2,
    eeIdentitySoftwareVersion = 3,
    eeIdentityHardwareVersion = 4,
    eeIdentityCode = 5,
    eeIdentitySerialNumber = 6,
    eeIdentityCardId = 7,
};

enum EAxonValueType : uint8_t
{
    eeTypeRoot = 0,
    eeTypeInt = 1,
    eeTypeIPaddr = 2,
    eeTypeFloat = 3,
    eeTypeEnum = 4,
    eeTypeString = 5,
    eeTypeFrame = 6,
    eeTypeAlarm = 7,
    eeTypeFile = 8,
    eeTypeLong = 9,
    eeTypeByte = 10,
};

/// Presentation bytes of a description.
inline constexpr uint8_t kPresentNumber = 10;
inline constexpr uint8_t kPresentEnumeration = 8;
inline constexpr uint8_t kPresentText = 6;
/// Flags of a description.
inline constexpr uint8_t kFlagWritable = 0x02;
inline constexpr uint8_t kFlagDefault = 0x04;
/// The slot state of a slot that is up.
inline constexpr uint8_t kSlotUp = 2;

struct SAxonMessageHeader
{
    uint32_t transaction = 0;
    uint8_t marker = 0;
    uint8_t kind = 0;
    uint8_t slot = 0;
    uint8_t command = 0;
    uint8_t object = 0;
    uint8_t attribute = 0;
};

/// One process-wide counter: each call adds one and returns the new value (the first is 1).
uint32_t NextAxonTransactionId();

/// The header of a message; false when it is shorter than 10 bytes.
bool ReadHeader(const uint8_t* message, size_t length, SAxonMessageHeader& header);
/// A request (kind 1, marker 1, transaction 0) with `data` after the header.
std::vector<uint8_t> BuildRequest(uint8_t slot, uint8_t command, uint8_t object, uint8_t attribute,
                                  const std::vector<uint8_t>& data = {});
/// Writes the transaction number into the first four bytes (least significant first).
void WriteTransaction(uint8_t* message, uint32_t transaction);

/// Names as the trace prints them (null for codes without a name).
const char* KindName(uint8_t kind);
const char* CommandName(uint8_t command);
const char* ObjectName(uint8_t object);
const char* ValueTypeName(uint8_t type);
/// The text form of a message in the traces of the listener, the frame devices and the display
/// driver, "T.ID=0000002a    Reply: slot:03, GetObject(Identity, Label) = String (5,0,0) ..."; codes
/// without a name as "%02x". Reads only within `length`.
std::string FormatAxonMessage(const uint8_t* message, size_t length);
/// The name of the object a GetObject reply describes, at its place by the value type at byte 10
/// (Int 23; IPaddr, Float, Long 33; Enum 16; String after its value and length byte; Alarm, File
/// 15; Byte 18); empty for other types and when it lies outside the message or has no end.
/// `end` (when given) is the offset after the name's zero byte.
std::string ObjectLabel(const uint8_t* message, size_t length, size_t* end = nullptr);

/// A zero-terminated text in the system code page starting at `offset`, as UTF-8; `end` is the
/// offset after its zero byte. False when no zero byte comes before `length`.
bool ReadText(const uint8_t* message, size_t length, size_t offset, std::string& text, size_t& end);

/// A parameter description (GetObject or SetValue reply of a Control or Status object).
struct SAxonDescription
{
    uint8_t type = 0;
    uint8_t presentation = 0;
    uint8_t flags = 0;
    /// The type and presentation are a pair the table knows (its value block was read).
    bool known = false;
    /// Value, default, step, minimum, maximum of "Int", "Long", "Byte" (and value and default of
    /// "Enum").
    std::array<int32_t, 5> integers{};
    /// The same of "Float".
    std::array<float, 5> reals{};
    std::array<uint8_t, 4> address{};
    /// The value of "String".
    std::string text;
    uint8_t maxLength = 0;
    std::string name;
    /// The unit of a number, or the enumeration entries separated by commas.
    std::string extra;

    bool IsWritable() const { return (flags & kFlagWritable) != 0; }
    bool HasDefault() const { return (flags & kFlagDefault) != 0; }
};

/// Decodes the description in the data of a message. False when the message ends before the
/// three description bytes, the value block, or the zero byte of the name (a missing extra
/// text reads as empty).
bool DecodeDescription(const uint8_t* message, size_t length, SAxonDescription& description);

/// The state bytes of a Frame object: GetObject reply (count at 13, states from 14) or
/// announcement (count at 10, states from 11). The count above 32 counts as 32; only the states
/// present in the message are returned.
std::vector<uint8_t> ReadFrameStates(const uint8_t* message, size_t length, bool announcement);

/// A value from offset 10 in the encoding of `type`, for publishing: the integer types (Float x
/// 100 truncated) as `integer`, "IPaddr" and "String" as `text`. False for other types or when the
/// message is too short.
struct SAxonValue
{
    bool isText = false;
    int32_t integer = 0;
    std::string text;
};
bool DecodeValue(uint8_t type, const uint8_t* message, size_t length, SAxonValue& value);

/// Big-endian reads (the caller checks the length).
inline uint16_t ReadWord(const uint8_t* at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }
inline uint32_t ReadLong(const uint8_t* at)
{
    return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}
float ReadFloat(const uint8_t* at);

}  // namespace axon

/*
 * Encodes and decodes the binary messages exchanged with a frame, and renders them as trace text.
 * A request is built with a zero transaction number, which WriteTransaction fills in afterwards,
 * typically from the process-wide counter that is the only mutable state here. On the receiving
 * side each decoder takes the raw bytes with their length and works alone, so no order of calls is
 * needed between them. Strings all pass through ReadText, which finds the terminating zero within
 * the length and tells where the next field begins. The position of an object's name depends on
 * its value type, and both the description decoder and the label lookup work it out.
 */
#include "gadgets/axon_protocol.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

#include "core/utility.h"

namespace axon {

namespace axon_protocol_detail {

std::atomic<uint32_t> g_TransactionId{0};

/// Size of the value block by type, for the presentation the type must have (-1: any).
struct SBlock
{
    uint8_t type;
    int presentation;
    size_t size;
};
// Numeric blocks hold five fields, so 10 is five 2-byte words, 20 five 4-byte ones and 5 five
// single bytes. Enum has a value, a skipped byte and a default. String is absent because its block
// has no fixed size; DecodeDescription handles it apart.
constexpr SBlock kBlocks[] = {
    {eeTypeInt, kPresentNumber, 10},  {eeTypeLong, kPresentNumber, 20},  {eeTypeByte, kPresentNumber, 5},
    {eeTypeFloat, kPresentNumber, 20}, {eeTypeIPaddr, kPresentNumber, 20}, {eeTypeEnum, kPresentEnumeration, 3},
    {eeTypeAlarm, -1, 2},             {eeTypeFile, -1, 2},
};

const SBlock* BlockOf(uint8_t type)
{
    for (const SBlock& block : kBlocks)
        if (block.type == type)
            return &block;
    return nullptr;
}

}  // namespace axon_protocol_detail

namespace apd = axon_protocol_detail;

uint32_t NextAxonTransactionId()
{
    // fetch_add returns the old value, so adding one gives this call's own number even when
    // threads race. Relaxed order is enough because the counter guards no other data. After 2^32
    // calls the number wraps to 0.
    return apd::g_TransactionId.fetch_add(1, std::memory_order_relaxed) + 1;
}

bool ReadHeader(const uint8_t* message, size_t length, SAxonMessageHeader& header)
{
    if (!message || length < kHeaderSize)
        return false;
    // The transaction is the one field with its low byte first, so ReadLong does not fit here.
    // Widening each byte to uint32_t before the shift keeps a high byte of 0x80 or more out of the
    // sign bit of an int.
    header.transaction = uint32_t{message[0]} | uint32_t{message[1]} << 8 | uint32_t{message[2]} << 16 |
                         uint32_t{message[3]} << 24;
    // The marker is stored as received and not compared with kMarker; a true result speaks only of
    // the length.
    header.marker = message[4];
    header.kind = message[5];
    header.slot = message[6];
    header.command = message[7];
    header.object = message[8];
    header.attribute = message[9];
    return true;
}

std::vector<uint8_t> BuildRequest(uint8_t slot, uint8_t command, uint8_t object, uint8_t attribute,
                                  const std::vector<uint8_t>& data)
{
    // The four leading zeros hold the place of the transaction number, so the same bytes can be
    // stamped again with WriteTransaction.
    std::vector<uint8_t> message{0, 0, 0, 0, kMarker, eeKindRequest, slot, command, object, attribute};
    message.insert(message.end(), data.begin(), data.end());
    return message;
}

void WriteTransaction(uint8_t* message, uint32_t transaction)
{
    // The buffer must hold at least four bytes, as no length is passed to check.
    for (int i = 0; i < 4; ++i)
        message[i] = static_cast<uint8_t>(transaction >> (8 * i));
}

const char* KindName(uint8_t kind)
{
    // Indexed by EAxonMessageKind. The leading spaces pad each name to eight characters so that
    // trace lines align.
    static const char* const names[] = {"Announce", " Request", "   Reply", "   Error"};
    return kind < std::size(names) ? names[kind] : nullptr;
}

const char* CommandName(uint8_t command)
{
    static const char* const names[] = {"GetValue", "SetValue", "SetIncrementValue", "SetDecrementValue",
                                        "SetDefaultValue", "GetObject"};
    return command < std::size(names) ? names[command] : nullptr;
}

const char* ObjectName(uint8_t object)
{
    static const char* const names[] = {"Root", "Identity", "Control", "Status", "Alarm", "File", "Frame"};
    return object < std::size(names) ? names[object] : nullptr;
}

const char* ValueTypeName(uint8_t type)
{
    // Indexed by the type byte, so the order is fixed. The names go on past eeTypeByte (10) up to
    // 15; those further types are only printed, and ObjectLabel gives them no label.
    static const char* const names[] = {"Root", "Int",  "IPaddr", "Float", "Enum",  "String",  "Frame", "Alarm",
                                        "File", "Long", "Byte",   "Read",  "Write", "Reset", "Unknown", "Start"};
    return type < std::size(names) ? names[type] : nullptr;
}

namespace axon_protocol_detail {

/// The name, or the code as "%02x".
std::string NameOr(const char* name, uint8_t code)
{
    return name ? std::string(name) : FormatPrintf("%02x", code);
}

std::string AttributeText(uint8_t object, uint8_t attribute)
{
    // Only Identity attributes have names: attribute 7 prints as "CardId", while 8, or any
    // attribute of another object, prints as hex.
    static const char* const identity[] = {"Label",           "UserLabel", "Description",  "SoftwareVersion",
                                           "HardwareVersion", "Code",      "SerialNumber", "CardId"};
    if (object == eeObjectIdentity && attribute < std::size(identity))
        return identity[attribute];
    return FormatPrintf("%02x", attribute);
}

/// Byte n of the message, 0 past its end.
uint8_t At(const uint8_t* message, size_t length, size_t n) { return n < length ? message[n] : 0; }

}  // namespace axon_protocol_detail

std::string ObjectLabel(const uint8_t* message, size_t length, size_t* end)
{
    if (!message || length <= kHeaderSize)
        return {};
    size_t at = 0;
    // Each fixed offset is 13 plus the type's size in kBlocks, for example 13 + 10 = 23 for Int
    // and 13 + 3 = 16 for Enum. A changed block size must be changed in both places.
    switch (message[10])
    {
    case eeTypeInt: at = 23; break;
    case eeTypeIPaddr:
    case eeTypeFloat:
    case eeTypeLong: at = 33; break;
    case eeTypeEnum: at = 16; break;
    case eeTypeAlarm:
    case eeTypeFile: at = 15; break;
    case eeTypeByte: at = 18; break;
    case eeTypeString:
    {
        // The value is read only to find its end. With "HQW" at 13..15 and its zero at 16, `after`
        // is 17, the length byte, and the label starts at 18.
        std::string value;
        size_t after = 0;
        if (!ReadText(message, length, 13, value, after))
            return {};
        at = after + 1;  // the length byte
        break;
    }
    default: return {};
    }
    std::string label;
    size_t after = 0;
    if (!ReadText(message, length, at, label, after))
        return {};
    // Reached only when a label was found; on every empty return above, the caller's `end` keeps
    // its old value.
    if (end)
        *end = after;
    return label;
}

std::string FormatAxonMessage(const uint8_t* message, size_t length)
{
    SAxonMessageHeader h;
    if (!ReadHeader(message, length, h))
        return "short message (" + std::to_string(length) + " bytes)";
    std::string text = FormatPrintf("T.ID=%08x %s: slot:%02d, ", h.transaction, apd::NameOr(KindName(h.kind), h.kind).c_str(),
                                    h.slot);
    // In an Error the command byte carries the error code, so it is printed as a number and the
    // object and attribute are left out.
    if (h.kind == eeKindError)
        return text + FormatPrintf("%2d", h.command);
    text += apd::NameOr(CommandName(h.command), h.command) + "(";
    const std::string object = apd::NameOr(ObjectName(h.object), h.object);
    const std::string attribute = apd::AttributeText(h.object, h.attribute);
    if (h.command == eeCommandGetObject && h.kind == eeKindRequest)
        return text + object + ", " + attribute + ")";
    if (h.command == eeCommandGetObject)
    {
        // Without a type byte there is nothing to describe, and the line ends right after the
        // opening parenthesis.
        if (length <= kHeaderSize)
            return text;
        // Byte 10 exists here, but 11 and 12 may not; At prints them as 0, so a reply ending in 01
        // 0A shows (1,10,0).
        const uint8_t type = message[10];
        const std::string label = ObjectLabel(message, length);
        text += FormatPrintf("%s, %s) = %s (%d,%d,%d) %s", object.c_str(), attribute.c_str(),
                             apd::NameOr(ValueTypeName(type), type).c_str(), type, apd::At(message, length, 11),
                             apd::At(message, length, 12), label.c_str());
        if (type == eeTypeString)
        {
            std::string value;
            size_t end = 0;
            // The result can be ignored because ReadText leaves `value` empty on failure, which
            // prints as "".
            ReadText(message, length, 13, value, end);
            text += "\"" + label + "\" = \"" + value + "\"";
        }
        return text;
    }
    text += object + ", " + attribute + " = ";
    for (size_t i = kHeaderSize; i < length; ++i)
        text += FormatPrintf(i == kHeaderSize ? "%02x" : ",%02x", message[i]);
    return text + " )";
}

bool ReadText(const uint8_t* message, size_t length, size_t offset, std::string& text, size_t& end)
{
    // This check must come first: with an offset past the end, length - offset below would wrap to
    // a huge search range. On failure neither `text` nor `end` is changed, and callers rely on
    // that.
    if (offset >= length)
        return false;
    const void* zero = std::memchr(message + offset, 0, length - offset);
    if (!zero)
        return false;
    const size_t stop = static_cast<size_t>(static_cast<const uint8_t*>(zero) - message);
    text = MultiByteToWide(std::string_view(reinterpret_cast<const char*>(message + offset), stop - offset),
                           kCodePageAnsi);
    // Counted in message bytes and not from `text`, whose length can differ after the code page
    // conversion.
    end = stop + 1;
    return true;
}

float ReadFloat(const uint8_t* at)
{
    const uint32_t bits = ReadLong(at);
    float value = 0;
    // Copying the bits reinterprets them without breaking the aliasing rules; 41 45 85 1F becomes
    // 12.345.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool DecodeDescription(const uint8_t* message, size_t length, SAxonDescription& description)
{
    constexpr size_t kBlockAt = 13;
    if (!message || length < kBlockAt)
        return false;
    // Clears what an earlier decode left in a reused object. A false return after this point can
    // leave it partly filled.
    description = SAxonDescription{};
    description.type = message[10];
    description.presentation = message[11];
    description.flags = message[12];
    // For a type that is neither String nor in kBlocks this stays at 13, so the name is looked for
    // directly after the flags and `known` stays false.
    size_t nameAt = kBlockAt;
    const uint8_t* block = message + kBlockAt;
    if (description.type == eeTypeString)
    {
        size_t end = 0;
        // A value whose zero is the last byte gives end == length, which means the maximum-length
        // byte is missing.
        if (!ReadText(message, length, kBlockAt, description.text, end) || end >= length)
            return false;
        description.maxLength = message[end];
        nameAt = end + 1;
        description.known = description.presentation == kPresentText;
    }
    else if (const apd::SBlock* known = apd::BlockOf(description.type))
    {
        // The whole block is required even if the presentation turns out not to match, since the
        // name lies behind it.
        if (length < kBlockAt + known->size)
            return false;
        nameAt = kBlockAt + known->size;
        // An Int with presentation 8 leaves its integers at 0, yet its name is still read from 23.
        description.known = known->presentation < 0 || known->presentation == description.presentation;
        if (description.known)
        {
            // The fifth 4-byte field ends at 4 * 4 + 4 = 20, exactly the block size checked above.
            // Enum, IPaddr, Alarm and File fall through to the default case.
            for (size_t i = 0; i < 5; ++i)
            {
                switch (description.type)
                {
                case eeTypeInt:
                    // ReadWord is unsigned, so the cast restores the sign: FF 38 is 65336 and
                    // becomes -200. Byte values below stay unsigned, so C8 is 200.
                    description.integers[i] = static_cast<int16_t>(ReadWord(block + 2 * i));
                    break;
                case eeTypeLong:
                    description.integers[i] = static_cast<int32_t>(ReadLong(block + 4 * i));
                    break;
                case eeTypeByte:
                    description.integers[i] = block[i];
                    break;
                case eeTypeFloat:
                    description.reals[i] = ReadFloat(block + 4 * i);
                    break;
                default:
                    break;
                }
            }
            if (description.type == eeTypeEnum)
            {
                description.integers[0] = block[0];
                description.integers[1] = block[2];
            }
            if (description.type == eeTypeIPaddr)
                std::memcpy(description.address.data(), block, 4);
        }
    }
    size_t end = 0;
    if (!ReadText(message, length, nameAt, description.name, end))
        return false;
    size_t extraEnd = 0;
    if (!ReadText(message, length, end, description.extra, extraEnd))
        description.extra.clear();
    return true;
}

std::vector<uint8_t> ReadFrameStates(const uint8_t* message, size_t length, bool announcement)
{
    const size_t countAt = announcement ? 10 : 13;
    if (!message || length <= countAt)
        return {};
    // With a count of 40 this gives 32; with a count of 5 and two bytes left, `present` is 2. The
    // check above ensures the count byte exists, so the subtraction cannot wrap.
    const size_t count = std::min<size_t>(message[countAt], kMaxSlots);
    const size_t present = std::min(count, length - countAt - 1);
    return std::vector<uint8_t>(message + countAt + 1, message + countAt + 1 + present);
}

bool DecodeValue(uint8_t type, const uint8_t* message, size_t length, SAxonValue& value)
{
    constexpr size_t kAt = kHeaderSize;
    value = SAxonValue{};
    const uint8_t* data = message + kAt;
    // Clamped to 0 for a message no longer than its header, where the plain difference would wrap
    // and pass every size check below.
    const size_t size = length > kAt ? length - kAt : 0;
    switch (type)
    {
    case eeTypeInt:
        if (size < 2)
            return false;
        value.integer = static_cast<int16_t>(ReadWord(data));
        return true;
    case eeTypeLong:
        if (size < 4)
            return false;
        value.integer = static_cast<int32_t>(ReadLong(data));
        return true;
    case eeTypeByte:
    case eeTypeEnum:
        if (size < 1)
            return false;
        value.integer = data[0];
        return true;
    case eeTypeFloat:
    {
        if (size < 4)
            return false;
        // A double holds a float times 100 exactly, so truncation sees the true product. It goes
        // toward zero: 12.345 gives 1234 and -12.345 gives -1234.
        const double scaled = std::trunc(static_cast<double>(ReadFloat(data)) * 100.0);
        // A value beyond what the tree's integer holds is published at its limit.
        value.integer = scaled >= 2147483647.0 ? INT32_MAX : scaled <= -2147483648.0 ? INT32_MIN
                                                                                     : static_cast<int32_t>(scaled);
        return !std::isnan(scaled);
    }
    case eeTypeIPaddr:
    {
        if (size < 4)
            return false;
        char text[20];
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", data[0], data[1], data[2], data[3]);
        value.isText = true;
        value.text = text;
        return true;
    }
    case eeTypeString:
    {
        size_t end = 0;
        // Set before the read, so isText is true even when the string has no end and the result is
        // false.
        value.isText = true;
        return ReadText(message, length, kAt, value.text, end);
    }
    default:
        return false;
    }
}

}  // namespace axon

/*
 * Builds and parses the heartbeat payloads exchanged between servers and wraps them in S101
 * frames. A Build function lays its fields out behind a common header and leaves the send time at
 * zero; FrameHeartbeat then stamps the time, appends a tag when a zone key is set, and encodes the
 * result. On the way in, UnframeHeartbeat undoes this and returns the bare payload,
 * ParseHeartbeatHeader reads its kind, and the caller picks the matching body parser. The parsers
 * check only the length, so the kind must be tested before a body is parsed.
 */
#include "interconnect/heartbeat_datagram.h"

#include <algorithm>
#include <cstring>

#include "ember/s101_codec.h"
#include "interconnect/wire_bytes.h"
#include "interconnect/zone_key.h"
#include "platform/text_encoding.h"

namespace hb_wire {

constexpr size_t kKindOffset = 2;
constexpr size_t kTimeOffset = 4;
constexpr size_t kMessageVersionOffset = 12;
constexpr size_t kSenderOffset = 13;
constexpr size_t kListCountOffset = 29;
// Server list entries interleave a 16-byte GUID at 31 and 16 bytes of addresses at 47, repeated
// every 32 bytes. The names form a second table with the same stride: 32 entries end at 31 + 32 *
// 32 = 1055, where it starts.
constexpr size_t kListServerOffset = 31;
constexpr size_t kListAddressOffset = 47;
constexpr size_t kListNameOffset = 1055;
constexpr size_t kListStride = 32;

void Put16(std::vector<uint8_t>& out, size_t at, uint16_t value)
{
    wire_bytes::PutLittleEndian(out, at, value, 2);
}

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t value)
{
    wire_bytes::PutLittleEndian(out, at, value, 4);
}

void Put64(std::vector<uint8_t>& out, size_t at, uint64_t value)
{
    wire_bytes::PutLittleEndian(out, at, value, 8);
}

void PutGuid(std::vector<uint8_t>& out, size_t at, const platform::Guid& guid)
{
    const std::array<uint8_t, 16> bytes = platform::ToBytes(guid);
    std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<ptrdiff_t>(at));
}

uint16_t Get16(const std::vector<uint8_t>& in, size_t at)
{
    return static_cast<uint16_t>(wire_bytes::GetLittleEndian(in.data(), at, 2));
}

uint32_t Get32(const std::vector<uint8_t>& in, size_t at)
{
    return static_cast<uint32_t>(wire_bytes::GetLittleEndian(in.data(), at, 4));
}

uint64_t Get64(const std::vector<uint8_t>& in, size_t at)
{
    return wire_bytes::GetLittleEndian(in.data(), at, 8);
}

// Reads 16 bytes from `at` without a bounds check; the parsers compare the payload size first.
platform::Guid GetGuid(const std::vector<uint8_t>& in, size_t at)
{
    std::array<uint8_t, 16> bytes{};
    std::copy(in.begin() + static_cast<ptrdiff_t>(at), in.begin() + static_cast<ptrdiff_t>(at + 16), bytes.begin());
    return platform::FromBytes(bytes);
}

// `size` must be at least 29, the end of the sender GUID (13 + 16), since the writes here are not
// all bounds-checked. Bytes 4 to 11 stay zero until FrameHeartbeat fills in the time.
std::vector<uint8_t> Header(EHeartbeatKind kind, uint8_t messageVersion, const platform::Guid& sender, size_t size)
{
    std::vector<uint8_t> payload(size, 0);
    payload[0] = kHeartbeatVersion;
    Put16(payload, kKindOffset, static_cast<uint16_t>(kind));
    payload[kMessageVersionOffset] = messageVersion;
    PutGuid(payload, kSenderOffset, sender);
    return payload;
}

}  // namespace hb_wire

std::vector<uint8_t> BuildHeartbeatState(EHeartbeatKind kind, const platform::Guid& sender,
                                         const SHeartbeatState& state)
{
    std::vector<uint8_t> payload = hb_wire::Header(kind, 1, sender, kHeartbeatStateBytes);
    // The body starts right after the header at 29. Fields are packed without padding, so the
    // 8-byte load time sits at 53 and ends at 61; ParseHeartbeatState reads the same offsets.
    hb_wire::Put16(payload, 29, state.group);
    hb_wire::Put16(payload, 31, state.randomTag);
    hb_wire::Put32(payload, 33, state.linkFlags);
    hb_wire::PutGuid(payload, 37, state.configuration);
    hb_wire::Put64(payload, 53, state.loadTime);
    return payload;
}

std::vector<uint8_t> BuildHeartbeatDeactivated(const platform::Guid& sender)
{
    return hb_wire::Header(EHeartbeatKind::Deactivated, 1, sender, kHeartbeatHeaderBytes);
}

std::vector<uint8_t> BuildHeartbeatIdentity(const platform::Guid& sender, const SHeartbeatIdentity& identity)
{
    std::vector<uint8_t> payload = hb_wire::Header(EHeartbeatKind::Identity, 2, sender, kHeartbeatIdentityBytes);
    hb_wire::PutGuid(payload, 29, identity.server);
    hb_wire::Put64(payload, 45, identity.stamp);
    // A negative slot travels as its two's complement bits: -1 goes out as FFFFFFFF, and the
    // parser's cast turns it back into -1.
    hb_wire::Put32(payload, 53, static_cast<uint32_t>(identity.slot));
    return payload;
}

std::vector<uint8_t> BuildHeartbeatServerList(const platform::Guid& sender,
                                              const std::vector<SHeartbeatListEntry>& entries,
                                              const std::vector<bool>& isSender)
{
    std::vector<uint8_t> payload = hb_wire::Header(EHeartbeatKind::ServerList, 2, sender, kHeartbeatListBytes);
    // Entries beyond the limit are dropped, and the count written is the reduced one, so a
    // receiver does not look for them.
    const size_t count = std::min(entries.size(), kHeartbeatListEntries);
    hb_wire::Put16(payload, hb_wire::kListCountOffset, static_cast<uint16_t>(count));
    for (size_t i = 0; i < count; ++i)
    {
        const SHeartbeatListEntry& entry = entries[i];
        hb_wire::PutGuid(payload, hb_wire::kListServerOffset + hb_wire::kListStride * i, entry.server);
        // Zero addresses are skipped and the others move up: { 0, A, 0, B } in entry 0 puts A at
        // 47 and B at 51, and the remaining 8 bytes stay zero.
        size_t slot = 0;
        for (uint32_t address : entry.addresses)
            if (address != 0)
                wire_bytes::PutNetworkAddress(payload, hb_wire::kListAddressOffset + hb_wire::kListStride * i + 4 * slot++, address);
        // Converted first, so that the limit counts bytes of the code page and the cut cannot fall
        // inside a UTF-8 sequence.
        std::string name = platform::Utf8ToCp1252(entry.name);
        if (name.size() > kHeartbeatNameLimit)
            name.resize(kHeartbeatNameLimit);
        // Gives the marker below a byte to overwrite; an empty name thus goes out as the marker
        // alone.
        if (name.empty())
            name.push_back(' ');
        // The first byte of the name is replaced, not preceded, by the marker. An `isSender`
        // shorter than the list counts as false for the rest.
        name[0] = i < isSender.size() && isSender[i] ? '!' : '.';
        std::copy(name.begin(), name.end(), payload.begin() + static_cast<ptrdiff_t>(hb_wire::kListNameOffset + hb_wire::kListStride * i));
    }
    return payload;
}

// Version and kind are handed on unchecked, the kind as a raw number, so that the caller can
// decide about values it does not know.
std::optional<SHeartbeatHeader> ParseHeartbeatHeader(const std::vector<uint8_t>& payload)
{
    if (payload.size() < kHeartbeatHeaderBytes)
        return std::nullopt;
    SHeartbeatHeader header;
    header.version = payload[0];
    header.reserved = payload[1];
    header.kind = hb_wire::Get16(payload, hb_wire::kKindOffset);
    header.senderTime = hb_wire::Get64(payload, hb_wire::kTimeOffset);
    header.messageVersion = payload[hb_wire::kMessageVersionOffset];
    header.sender = hb_wire::GetGuid(payload, hb_wire::kSenderOffset);
    return header;
}

std::optional<SHeartbeatState> ParseHeartbeatState(const std::vector<uint8_t>& payload)
{
    // A longer payload is accepted and its extra bytes are ignored.
    if (payload.size() < kHeartbeatStateBytes)
        return std::nullopt;
    SHeartbeatState state;
    state.group = hb_wire::Get16(payload, 29);
    state.randomTag = hb_wire::Get16(payload, 31);
    state.linkFlags = hb_wire::Get32(payload, 33);
    state.configuration = hb_wire::GetGuid(payload, 37);
    state.loadTime = hb_wire::Get64(payload, 53);
    return state;
}

std::optional<SHeartbeatIdentity> ParseHeartbeatIdentity(const std::vector<uint8_t>& payload)
{
    if (payload.size() < kHeartbeatIdentityBytes)
        return std::nullopt;
    SHeartbeatIdentity identity;
    identity.server = hb_wire::GetGuid(payload, 29);
    identity.stamp = hb_wire::Get64(payload, 45);
    identity.slot = static_cast<int32_t>(hb_wire::Get32(payload, 53));
    return identity;
}

std::optional<std::vector<SHeartbeatListEntry>> ParseHeartbeatServerList(const std::vector<uint8_t>& payload)
{
    if (payload.size() < kHeartbeatListBytes)
        return std::nullopt;
    // The count comes from the wire, so it is capped before it sizes the vector and drives the
    // offsets: a count of 65535 still yields no more than kHeartbeatListEntries entries.
    const size_t count = std::min<size_t>(hb_wire::Get16(payload, hb_wire::kListCountOffset), kHeartbeatListEntries);
    std::vector<SHeartbeatListEntry> entries(count);
    for (size_t i = 0; i < count; ++i)
    {
        SHeartbeatListEntry& entry = entries[i];
        entry.server = hb_wire::GetGuid(payload, hb_wire::kListServerOffset + hb_wire::kListStride * i);
        for (size_t a = 0; a < 4; ++a)
            entry.addresses[a] = wire_bytes::GetNetworkAddress(payload.data(), hb_wire::kListAddressOffset + hb_wire::kListStride * i + 4 * a);
        const auto* name = reinterpret_cast<const char*>(payload.data() + hb_wire::kListNameOffset + hb_wire::kListStride * i);
        // A name that fills its field has no NUL, and strnlen keeps it from running into the next
        // one. The leading '!' or '.' stays part of the name.
        entry.name = platform::Cp1252ToUtf8(std::string_view(name, ::strnlen(name, kHeartbeatNameBytes)));
    }
    return entries;
}

// The payload is taken by value, so a caller's copy stays unstamped and can be framed again with a
// later time. The steps cannot be swapped: the tag covers the stamped time, and the encoding must
// enclose the tag as well.
std::vector<uint8_t> FrameHeartbeat(std::vector<uint8_t> payload, uint64_t senderTime, const CZoneKey& key)
{
    // A payload too short for a header is framed as it is, without version or time.
    if (payload.size() >= kHeartbeatHeaderBytes)
    {
        payload[0] = kHeartbeatVersion;
        hb_wire::Put64(payload, hb_wire::kTimeOffset, senderTime);
    }
    if (key.IsSet())
    {
        const CZoneKey::Tag tag = key.MakeTag(payload.data(), payload.size());
        payload.insert(payload.end(), tag.begin(), tag.end());
    }
    return S101EncodeFrame(payload.data(), payload.size());
}

std::optional<std::vector<uint8_t>> UnframeHeartbeat(const uint8_t* datagram, size_t length, const CZoneKey& key)
{
    // The frame must start at the first byte; leading bytes are not skipped in search of one.
    if (!datagram || length == 0 || datagram[0] != kS101BeginOfFrame)
        return std::nullopt;
    CS101_Decoder decoder;
    for (size_t i = 0; i < length; ++i)
    {
        const ES101Event event = decoder.Feed(datagram[i]);
        // The decoder is still inside the frame, so the next octet is fed. A datagram that ends in
        // this state leaves the loop and gives nothing.
        if (event == ES101Event::eeNone || event == ES101Event::eeData)
            continue;
        // The first frame decides; bytes after its end are not looked at.
        if (event != ES101Event::eeFrame || decoder.GetMessageLength() < 2)
            return std::nullopt;
        std::vector<uint8_t> message(decoder.GetMessage(), decoder.GetMessage() + decoder.GetMessageLength());
        // Without a key the message is returned whole, with nothing cut from its end.
        if (!key.IsSet())
            return message;
        // Tested before the subtraction below, which would wrap to a huge size_t for a message
        // shorter than the tag.
        if (message.size() < CZoneKey::kTagBytes)
            return std::nullopt;
        const size_t payloadLength = message.size() - CZoneKey::kTagBytes;
        // The tag is checked over the same bytes MakeTag covered, header and time included, and is
        // cut off only after it matched.
        if (!key.CheckTag(message.data(), payloadLength, message.data() + payloadLength))
            return std::nullopt;
        message.resize(payloadLength);
        return message;
    }
    return std::nullopt;
}

// SEmber_Tag: the tag of an element of the own Ember+ tree, and the texts dumps and failures
// show for tags and types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/// Tag classes: the two top bits of the first identifier octet.
inline constexpr uint8_t kEmberClassUniversal = 0x00;
inline constexpr uint8_t kEmberClassApplication = 0x40;
inline constexpr uint8_t kEmberClassContext = 0x80;
inline constexpr uint8_t kEmberClassPrivate = 0xC0;
inline constexpr uint8_t kEmberClassMask = 0xC0;
/// The constructed bit of an identifier octet.
inline constexpr uint8_t kEmberConstructed = 0x20;

/// The frame root APPLICATION 0xFFFFACDC (4294946012) and the frame's held-apart child.
inline constexpr uint32_t kEmberFrameTagNumber = 0xFFFFACDC;
inline constexpr uint32_t kEmberFrameExtraTagNumber = 0xFFFFACDD;

/// Universal types of the own tree.
enum EEmberType : int32_t
{
    eeEmberType_Boolean = 1,
    eeEmberType_Integer = 2,
    eeEmberType_BitString = 3,
    eeEmberType_OctetString = 4,
    eeEmberType_Real = 9,
    eeEmberType_Utf8String = 12,
    eeEmberType_RelativeOid = 13,
    eeEmberType_Sequence = 16,
    eeEmberType_Set = 17,
    eeEmberType_GeneralizedTime = 24,
};

/// A container type read from a peer as APPLICATION n is held as n | this flag.
inline constexpr uint32_t kEmberApplicationTypeFlag = 0x80000000u;

/// Tag class byte and tag number. Nodes store only the class bits; the reader's tag text shows
/// a constructed bit when one is stored.
struct SEmber_Tag
{
    uint8_t tagClass = 0;
    uint32_t number = 0;

    constexpr SEmber_Tag() = default;
    constexpr SEmber_Tag(uint8_t cls, uint32_t num) : tagClass(cls), number(num) {}

    /// Equal when class bits and number are equal.
    friend constexpr bool operator==(SEmber_Tag a, SEmber_Tag b)
    {
        return (a.tagClass & kEmberClassMask) == (b.tagClass & kEmberClassMask) && a.number == b.number;
    }
    /// The map hash: number XOR (class byte << 24).
    constexpr uint32_t Hash() const { return number ^ (static_cast<uint32_t>(tagClass & kEmberClassMask) << 24); }

    /// "C-1", "A-4294946012": class letter U, A, C or P, "-", the number; "!C" follows when the
    /// stored class byte has the constructed bit.
    std::string ToText() const;
};

struct SEmber_TagHash
{
    size_t operator()(SEmber_Tag tag) const { return tag.Hash(); }
};

/// The dump's name of a type: the universal type's name, "APPLICATION-%d" for an APPLICATION
/// type, "" for 0, above 30 and the unnamed 14 and 15.
std::string GetEmberTypeName(int32_t type);

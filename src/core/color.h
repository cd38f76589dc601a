// Colour values, colour pairs and colour sets, the 64-colour panel palette and the key colour
// code of the S101 control panels.
//
// A colour value is 32 bits: the low three bytes are red (lowest), green and blue; the top
// byte is a tag. Palette colours and colours read from old file forms carry the tag 0xFF.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

using ColorValue = uint32_t;

inline constexpr ColorValue kColorBlack = 0x000000;
inline constexpr ColorValue kColorWhite = 0xFFFFFF;

constexpr uint8_t ColorRed(ColorValue c) { return static_cast<uint8_t>(c); }
constexpr uint8_t ColorGreen(ColorValue c) { return static_cast<uint8_t>(c >> 8); }
constexpr uint8_t ColorBlue(ColorValue c) { return static_cast<uint8_t>(c >> 16); }
constexpr uint8_t ColorTag(ColorValue c) { return static_cast<uint8_t>(c >> 24); }
/// A colour from its components, tag 0 unless given.
constexpr ColorValue MakeColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t tag = 0)
{
    return ColorValue{red} | ColorValue{green} << 8 | ColorValue{blue} << 16 | ColorValue{tag} << 24;
}

/// Replaces the top byte with the tag.
ColorValue SetColorTag(ColorValue color, uint8_t tag);
/// A top byte of 0xFF becomes 0, any other becomes the tag.
ColorValue ReplaceColorTag(ColorValue color, uint8_t tag);
/// Each component times percent / 100, limited to 0..255; the tag of the result is 0.
ColorValue ScaleColor(ColorValue color, int percent);
/// The same with one percent per component.
ColorValue ScaleColorRGB(ColorValue color, int redPercent, int greenPercent, int bluePercent);

/// The panels' 64 colours: entry i has red 32 + 64 * ((i >> 4) & 3), green 32 + 64 * ((i >> 2) & 3),
/// blue 32 + 64 * (i & 3), tag 0xFF.
const std::array<ColorValue, 64>& GetPalette64();
/// The palette entry nearest per component (tag 0xFF).
ColorValue LookupPaletteColor(ColorValue color);

/// Key colour code of a control-panel key: 0x8000 + the top two bits of red, green, blue.
uint16_t ColorToKeyColorCode(ColorValue color);

/// Stored forms (little-endian, part of the configuration file format):
///   ColorPair       byte 1 (form), first (u32), second (u32)   9 bytes
///   ColorPairGroup  byte 0, pair 1, pair 2                     19 bytes
///   ColorSet        byte 0, group 1, group 2                   39 bytes
/// Load functions read exactly the stored size from the front of the bytes and return false,
/// leaving the object unchanged, when fewer bytes are present or a pair's form is unknown.
struct ColorPair
{
    static constexpr size_t kStoredSize = 9;

    ColorValue first = kColorBlack;
    ColorValue second = kColorWhite;

    void Assign(const ColorPair& other) { *this = other; }
    /// Black and white.
    void Init() { *this = ColorPair{}; }
    friend bool operator==(const ColorPair&, const ColorPair&) = default;

    std::array<uint8_t, kStoredSize> ToBytes() const;
    /// Form 0 (written before the form byte existed) retags the colours: the first gets the tag
    /// 0xFF, the second's tag is flipped by ReplaceColorTag(0xFF).
    bool FromBytes(std::span<const uint8_t> bytes);
};

struct ColorPairGroup
{
    static constexpr size_t kStoredSize = 1 + 2 * ColorPair::kStoredSize;

    ColorPair pair1;
    ColorPair pair2;

    friend bool operator==(const ColorPairGroup&, const ColorPairGroup&) = default;

    std::array<uint8_t, kStoredSize> ToBytes() const;
    bool FromBytes(std::span<const uint8_t> bytes);
};

/// Four pairs; the second colour of pair 3 is the derived colour, always a palette colour.
struct ColorSet
{
    static constexpr size_t kStoredSize = 1 + 2 * ColorPairGroup::kStoredSize;

    ColorPairGroup group1;
    ColorPairGroup group2;

    ColorPair& Pair1() { return group1.pair1; }
    ColorPair& Pair2() { return group1.pair2; }
    ColorPair& Pair3() { return group2.pair1; }
    ColorPair& Pair4() { return group2.pair2; }
    const ColorPair& Pair1() const { return group1.pair1; }
    const ColorPair& Pair2() const { return group1.pair2; }
    const ColorPair& Pair3() const { return group2.pair1; }
    const ColorPair& Pair4() const { return group2.pair2; }
    ColorValue DerivedColor() const { return group2.pair1.second; }
    /// The four colours a state shows on a panel: pair 1's first and second colour, then pair
    /// 2's first and second (pairs 3 and 4 are not shown).
    std::array<ColorValue, 4> StateColours() const { return {Pair1().first, Pair1().second, Pair2().first, Pair2().second}; }
    /// The two shown pairs differ: the first colour differs from the third or the second from
    /// the fourth of StateColours (a panel then alternates between them).
    bool PairsDiffer() const { return Pair1() != Pair2(); }

    /// Every pair black and white.
    void Init() { *this = ColorSet{}; }
    /// Copies all four pairs, then makes the derived colour a palette colour.
    void Assign(const ColorSet& other);
    /// Pair 1 becomes the given pair. A derived colour that followed pair 1's second colour
    /// follows the new one; one chosen differently stays.
    void SetFirstPair(const ColorPair& pair);
    void SetSecondPair(const ColorPair& pair) { Pair2() = pair; }
    /// The derived colour becomes the palette colour of the pair's second colour.
    void SetDerivedColor(const ColorPair& pair);
    /// The derived colour becomes the palette colour of pair 1's second colour.
    void DeriveFromFirstPair();

    friend bool operator==(const ColorSet&, const ColorSet&) = default;

    std::array<uint8_t, kStoredSize> ToBytes() const;
    bool FromBytes(std::span<const uint8_t> bytes);
};

class CArchive;

/// The stored form of a colour set (its ToBytes octets).
void WriteColorSet(CArchive& ar, const ColorSet& set);
/// Reads the stored form; false, with `set` unchanged, when the octets are of an unknown form
/// (the caller reports it). Too few octets: the archive's end-of-file error.
bool ReadColorSet(CArchive& ar, ColorSet& set);

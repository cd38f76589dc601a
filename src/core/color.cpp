/*
 * Scales colours, maps them to a fixed 64-colour palette, and stores nested colour pairs as
 * fixed-size bytes. A set holds two groups of two pairs, and each level writes one lead byte
 * before its parts; only the pair's lead byte is checked on loading, since it selects the form.
 * One colour of a set, the second of group2.pair1, is derived: the setters here put it through the
 * palette, and it follows the first pair until it is set apart.
 */
#include "core/color.h"

#include <algorithm>

#include "core/archive.h"

namespace {

constexpr uint8_t kTagOldForm = 0xFF;
constexpr uint8_t kPairFormLegacy = 0;
constexpr uint8_t kPairFormCurrent = 1;
constexpr uint8_t kGroupLeadByte = 0;
constexpr uint8_t kSetLeadByte = 0;

constexpr std::array<ColorValue, 64> MakePalette()
{
    std::array<ColorValue, 64> palette{};
    for (unsigned i = 0; i < palette.size(); ++i) {
        // The levels are 32, 96, 160 and 224. The mask is needed because the shifted index still
        // carries the bits of the components above: index 27 (binary 01 10 11) gives 96, 160, 224.
        const auto level = [](unsigned q) { return static_cast<uint8_t>(32 + 64 * (q & 3)); };
        palette[i] = MakeColor(level(i >> 4), level(i >> 2), level(i), 0xFF);
    }
    return palette;
}

constexpr std::array<ColorValue, 64> kPalette = MakePalette();

uint8_t ScaleComponent(uint8_t value, int percent)
{
    // Widened so that a large percentage cannot overflow; 200 at 150 percent gives 300, which is
    // clamped to 255, and a negative percentage gives 0.
    const int64_t scaled = int64_t{value} * percent / 100;
    return static_cast<uint8_t>(std::clamp<int64_t>(scaled, 0, 255));
}

// 0..32 -> 0, 33..96 -> 1, 97..160 -> 2, 161.. -> 3
unsigned PaletteLevel(uint8_t x) { return x < 225 ? (x + 31u) >> 6 : 3u; }

void PutU32(uint8_t* out, ColorValue v)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(v >> (8 * i));
}

ColorValue GetU32(const uint8_t* in)
{
    return ColorValue{in[0]} | ColorValue{in[1]} << 8 | ColorValue{in[2]} << 16 | ColorValue{in[3]} << 24;
}

}  // namespace

ColorValue SetColorTag(ColorValue color, uint8_t tag) { return (color & 0x00FFFFFF) | ColorValue{tag} << 24; }

ColorValue ReplaceColorTag(ColorValue color, uint8_t tag)
{
    // A colour already tagged 0xFF gets 0 instead of the given tag, so passing 0xFF swaps the two
    // cases rather than setting one value.
    return SetColorTag(color, ColorTag(color) == 0xFF ? 0 : tag);
}

ColorValue ScaleColor(ColorValue color, int percent) { return ScaleColorRGB(color, percent, percent, percent); }

ColorValue ScaleColorRGB(ColorValue color, int redPercent, int greenPercent, int bluePercent)
{
    // Built from the three components only, so the input's tag is not carried over.
    return MakeColor(ScaleComponent(ColorRed(color), redPercent), ScaleComponent(ColorGreen(color), greenPercent),
                     ScaleComponent(ColorBlue(color), bluePercent));
}

const std::array<ColorValue, 64>& GetPalette64() { return kPalette; }

ColorValue LookupPaletteColor(ColorValue color)
{
    // Components round up to the next level, or down to 224 above it: 33 becomes 96 and 250
    // becomes 224. Palette colours map to themselves, so repeating the lookup changes nothing.
    const unsigned index =
        PaletteLevel(ColorRed(color)) << 4 | PaletteLevel(ColorGreen(color)) << 2 | PaletteLevel(ColorBlue(color));
    return kPalette[index];
}

uint16_t ColorToKeyColorCode(ColorValue color)
{
    // Uses the top two bits of each component, without the palette's rounding: 255, 128, 64 gives
    // 3 * 16 + 2 * 4 + 1 = 57, so 0x8039.
    return static_cast<uint16_t>(0x8000 + (ColorRed(color) >> 6) * 16 + (ColorGreen(color) >> 6) * 4 +
                                 (ColorBlue(color) >> 6));
}

std::array<uint8_t, ColorPair::kStoredSize> ColorPair::ToBytes() const
{
    std::array<uint8_t, kStoredSize> out{};
    out[0] = kPairFormCurrent;
    PutU32(&out[1], first);
    PutU32(&out[5], second);
    return out;
}

bool ColorPair::FromBytes(std::span<const uint8_t> bytes)
{
    // Rejected before either colour is assigned, so a failed load leaves the pair as it was.
    // Surplus bytes are accepted, which lets the group pass everything from its pair's start
    // onwards.
    if (bytes.size() < kStoredSize || bytes[0] > kPairFormCurrent)
        return false;
    first = GetU32(&bytes[1]);
    second = GetU32(&bytes[5]);
    // The older form's tags are converted on load: the first colour is always tagged 0xFF, while
    // the second gets 0 if it was stored with 0xFF and 0xFF otherwise.
    if (bytes[0] == kPairFormLegacy) {
        first = SetColorTag(first, kTagOldForm);
        second = ReplaceColorTag(second, kTagOldForm);
    }
    return true;
}

std::array<uint8_t, ColorPairGroup::kStoredSize> ColorPairGroup::ToBytes() const
{
    std::array<uint8_t, kStoredSize> out{};
    out[0] = kGroupLeadByte;
    std::ranges::copy(pair1.ToBytes(), out.begin() + 1);
    std::ranges::copy(pair2.ToBytes(), out.begin() + 1 + ColorPair::kStoredSize);
    return out;
}

bool ColorPairGroup::FromBytes(std::span<const uint8_t> bytes)
{
    if (bytes.size() < kStoredSize)
        return false;
    // Loaded into a local so that a bad second pair does not leave this group half changed.
    ColorPairGroup loaded;  // the lead byte is ignored
    if (!loaded.pair1.FromBytes(bytes.subspan(1)) || !loaded.pair2.FromBytes(bytes.subspan(1 + ColorPair::kStoredSize)))
        return false;
    *this = loaded;
    return true;
}

std::array<uint8_t, ColorSet::kStoredSize> ColorSet::ToBytes() const
{
    std::array<uint8_t, kStoredSize> out{};
    out[0] = kSetLeadByte;
    std::ranges::copy(group1.ToBytes(), out.begin() + 1);
    std::ranges::copy(group2.ToBytes(), out.begin() + 1 + ColorPairGroup::kStoredSize);
    return out;
}

bool ColorSet::FromBytes(std::span<const uint8_t> bytes)
{
    if (bytes.size() < kStoredSize)
        return false;
    ColorSet loaded;  // the lead byte is ignored
    if (!loaded.group1.FromBytes(bytes.subspan(1)) ||
        !loaded.group2.FromBytes(bytes.subspan(1 + ColorPairGroup::kStoredSize)))
        return false;
    *this = loaded;
    return true;
}

void ColorSet::Assign(const ColorSet& other)
{
    *this = other;
    // The copied colour may be off the palette, since loading from bytes does not map it.
    group2.pair1.second = LookupPaletteColor(group2.pair1.second);
}

void ColorSet::SetFirstPair(const ColorPair& pair)
{
    // Must be determined before the first pair is overwritten. Both sides go through the palette,
    // so colours that share an entry count as following; a derived colour that differs is kept.
    const bool follows = LookupPaletteColor(DerivedColor()) == LookupPaletteColor(Pair1().second);
    Pair1() = pair;
    if (follows)
        DeriveFromFirstPair();
}

// Only the second colour of the given pair is used.
void ColorSet::SetDerivedColor(const ColorPair& pair) { group2.pair1.second = LookupPaletteColor(pair.second); }

void ColorSet::DeriveFromFirstPair() { group2.pair1.second = LookupPaletteColor(Pair1().second); }

void WriteColorSet(CArchive& ar, const ColorSet& set)
{
    const auto bytes = set.ToBytes();
    ar.Write(bytes.data(), bytes.size());
}

bool ReadColorSet(CArchive& ar, ColorSet& set)
{
    std::array<uint8_t, ColorSet::kStoredSize> bytes{};
    // The stored form has no length prefix, so a change of size would shift whatever follows in
    // the archive.
    ar.ReadExact(bytes.data(), bytes.size());
    ColorSet read;
    // Fails when one of the four pairs has an unknown form byte; the caller's set is then
    // unchanged, though its bytes have been read.
    if (!read.FromBytes(bytes))
        return false;
    set = read;
    return true;
}

/*
 * Turns values into the content octets, tags and lengths of the tree's encoding, and turns
 * received contents back into values. The writers fill a buffer the caller provides and return the
 * count without checking its size, so callers size it with the limits in the header. Integers,
 * lengths and the parts of a REAL share one rule for the shortest signed width and one big-endian
 * writer; tag numbers and object identifiers share the base-128 form. The decoders check counts
 * and ranges and throw with the code of their type, while contents that end early fail inside the
 * memory reader. Nothing is kept between calls.
 */
#include "ember/ember_ber.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "core/cx_time.h"
#include "ember/ember_exception.h"
#include "ember/ember_io.h"
#include "ember/ember_tag.h"

namespace ember_ber_detail {

inline constexpr uint64_t kFractionMask = (uint64_t{1} << 52) - 1;
// A normal double does not store its leading 1. The encoder adds this bit to the fraction, and the
// decoder masks it off again.
inline constexpr uint64_t kImplicitBit = uint64_t{1} << 52;
inline constexpr int kExponentBias = 1023;
inline constexpr int kMaxBiasedExponent = 2047;
inline constexpr uint64_t kPositiveInfinityBits = 0x7FF0000000000000ULL;
inline constexpr uint64_t kNegativeInfinityBits = 0xFFF0000000000000ULL;
/// REAL first octets: binary form, sign bit, the two special values.
inline constexpr uint8_t kRealBinary = 0x80;
// Same value as kRealPlusInfinity: 0x40 means a sign only when kRealBinary is set in the same
// octet.
inline constexpr uint8_t kRealNegative = 0x40;
inline constexpr uint8_t kRealPlusInfinity = 0x40;
inline constexpr uint8_t kRealMinusInfinity = 0x41;
inline constexpr uint8_t kBase128More = 0x80;
// All five number bits set announce the long form, which leaves 30 as the largest number for the
// short one.
inline constexpr uint8_t kLongTagNumber = 0x1F;
inline constexpr uint32_t kShortTagLimit = 30;

/// Writes the low `count` octets of v, most significant first.
void WriteBigEndian(uint8_t* out, uint64_t v, int count)
{
    // Octets above `count` are dropped, so negative values need a count from EmberSignedLength64
    // to keep their sign: -129 in two octets is FF 7F.
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>(v >> (8 * (count - 1 - i)));
}

/// Reads one base-128 number of at most 32 bits.
uint32_t ReadBase128(CEmber_Input_Memory& in, int32_t code)
{
    // Held in 64 bits so that a number beyond 32 bits is seen before it is narrowed: five groups
    // can carry 35 bits.
    uint64_t value = 0;
    for (int octets = 0;; ++octets) {
        const uint8_t b = in.ReadByte();
        value = (value << 7) | (b & 0x7F);
        // `octets` counts from 0, so a sixth octet is refused even when the leading groups are
        // zero and the value is small.
        if (octets >= 5 || value > UINT32_MAX)
            throw CEmber_Exception(code);
        if (!(b & kBase128More))
            return static_cast<uint32_t>(value);
    }
}

/// The number of `digits` decimal digits at `text`; -1 when one of them is not a digit.
int ParseDigits(const char* text, size_t digits)
{
    int value = 0;
    for (size_t i = 0; i < digits; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace ember_ber_detail

int EmberSignedLength64(int64_t x)
{
    // Tries 1 to 7 octets; eight hold any value and are not tested, as their limit would not fit
    // int64_t. For 200, one octet reaches 127 and two reach 32767, so the result is 2.
    int count = 1;
    while (count < 8) {
        const int64_t limit = int64_t{1} << (8 * count - 1);
        if (x >= -limit && x < limit)
            break;
        ++count;
    }
    return count;
}

int EmberSignedLength32(int32_t x)
{
    return EmberSignedLength64(x);
}

size_t EmberWriteBase128(uint8_t* out, uint32_t x)
{
    using ember_ber_detail::kBase128More;
    // Each threshold looks at the whole of x, so once a high group is written the lower ones
    // follow even when they are zero. 200 gives 81 48, and 0x10000000 gives 81 80 80 80 00.
    size_t n = 0;
    if (x >= 0x10000000)
        out[n++] = static_cast<uint8_t>((x >> 28) | kBase128More);
    if (x >= 0x200000)
        out[n++] = static_cast<uint8_t>(((x >> 21) & 0x7F) | kBase128More);
    if (x >= 0x4000)
        out[n++] = static_cast<uint8_t>(((x >> 14) & 0x7F) | kBase128More);
    if (x >= 0x80)
        out[n++] = static_cast<uint8_t>(((x >> 7) & 0x7F) | kBase128More);
    out[n++] = static_cast<uint8_t>(x & 0x7F);
    return n;
}

size_t EmberWriteTag(uint8_t* out, uint8_t tagClass, uint32_t number, bool constructed)
{
    using namespace ember_ber_detail;
    const auto lead = static_cast<uint8_t>((tagClass & kEmberClassMask) | (constructed ? kEmberConstructed : 0));
    if (number <= kShortTagLimit) {
        out[0] = static_cast<uint8_t>(lead | number);
        return 1;
    }
    out[0] = static_cast<uint8_t>(lead | kLongTagNumber);
    return 1 + EmberWriteBase128(out + 1, number);
}

size_t EmberWriteTypeTag(uint8_t* out, int32_t type, bool constructed)
{
    const auto bits = static_cast<uint32_t>(type);
    // The flag selects the class and must be removed from the number: type 40 with the flag
    // becomes 7F 28 when constructed.
    if (bits & kEmberApplicationTypeFlag)
        return EmberWriteTag(out, kEmberClassApplication, bits & ~kEmberApplicationTypeFlag, constructed);
    return EmberWriteTag(out, kEmberClassUniversal, bits, constructed);
}

size_t EmberWriteLength(uint8_t* out, int64_t length)
{
    // Has to come before the long form, which would take the -1 as an ordinary number and write 81
    // FF.
    if (length == kEmberIndefinite) {
        out[0] = kEmberIndefiniteOctet;
        return 1;
    }
    if (length >= 0 && length <= 127) {
        out[0] = static_cast<uint8_t>(length);
        return 1;
    }
    // The signed width adds a zero octet when the top bit would be set: 128 is 82 00 80, though
    // one octet could hold it.
    const int k = EmberSignedLength64(length);
    out[0] = static_cast<uint8_t>(0x80 | k);
    ember_ber_detail::WriteBigEndian(out + 1, static_cast<uint64_t>(length), k);
    return 1 + static_cast<size_t>(k);
}

size_t EmberEncodeInteger(uint8_t* out, int64_t v)
{
    const int n = EmberSignedLength64(v);
    ember_ber_detail::WriteBigEndian(out, static_cast<uint64_t>(v), n);
    return static_cast<size_t>(n);
}

size_t EmberEncodeReal(uint8_t* out, double value)
{
    using namespace ember_ber_detail;
    const auto bits = std::bit_cast<uint64_t>(value);
    if (bits == kPositiveInfinityBits) {
        out[0] = kRealPlusInfinity;
        return 1;
    }
    if (bits == kNegativeInfinityBits) {
        out[0] = kRealMinusInfinity;
        return 1;
    }
    // Compares bits, not values, so -0.0 is not caught here and keeps its sign in the full form.
    if (bits == 0)
        return 0;
    // Exponent fields 0 and 2047 get no special path: -0.0 and subnormals yield -1023, NaNs 1024,
    // all with the implicit bit added. The decoder reverses this, so their bits survive.
    const int exponent = static_cast<int>((bits >> 52) & 0x7FF) - kExponentBias;
    uint64_t mantissa = (bits & kFractionMask) | kImplicitBit;
    // Drops trailing zeros, whole octets first. The implicit bit keeps the mantissa non-zero,
    // without which neither loop would end. 1.5 ends as 3.
    while ((mantissa & 0xFF) == 0)
        mantissa >>= 8;
    while ((mantissa & 1) == 0)
        mantissa >>= 1;
    // Exponents from -1023 to 1024 take one or two octets, so eLen - 1 fits the low two bits. A
    // mantissa of 53 bits takes at most seven, which makes ten octets in all.
    const int eLen = EmberSignedLength32(exponent);
    const int mLen = EmberSignedLength64(static_cast<int64_t>(mantissa));
    out[0] = static_cast<uint8_t>(kRealBinary | (eLen - 1) | ((bits >> 63) ? kRealNegative : 0));
    WriteBigEndian(out + 1, static_cast<uint64_t>(static_cast<int64_t>(exponent)), eLen);
    WriteBigEndian(out + 1 + eLen, mantissa, mLen);
    return static_cast<size_t>(1 + eLen + mLen);
}

size_t EmberEncodeObjectIdentifier(uint8_t* out, uint64_t value)
{
    const size_t n = EmberWriteBase128(out, static_cast<uint32_t>(value >> 32));
    return n + EmberWriteBase128(out + n, static_cast<uint32_t>(value));
}

std::string EmberFormatTime(uint64_t fileTime)
{
    const CxTimeFields f = CxTime(fileTime).ToFields();
    char text[48];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d.%dZ", f.year, f.month, f.day, f.hour, f.minute,
                  f.second, f.millisecond);
    return text;
}

bool EmberDecodeBoolean(const uint8_t* data, size_t count)
{
    if (count == 0)
        throw CEmber_Exception(eeEmber_InvalidBoolean);
    return data[0] != 0;
}

int64_t EmberDecodeInteger(const uint8_t* data, size_t count, size_t maxOctets, int32_t code)
{
    if (count == 0 || count > maxOctets)
        throw CEmber_Exception(code);
    // Starting from all ones extends the sign: FF 7F becomes -129 rather than 65407.
    uint64_t value = (data[0] & 0x80) ? ~uint64_t{0} : 0;
    for (size_t i = 0; i < count; ++i)
        value = (value << 8) | data[i];
    return static_cast<int64_t>(value);
}

double EmberDecodeReal(const uint8_t* data, size_t count)
{
    using namespace ember_ber_detail;
    if (count == 0)
        return 0.0;
    const uint8_t first = data[0];
    if (count == 1 && first == kRealPlusInfinity)
        return std::bit_cast<double>(kPositiveInfinityBits);
    if (count == 1 && first == kRealMinusInfinity)
        return std::bit_cast<double>(kNegativeInfinityBits);
    if (!(first & kRealBinary))
        throw CEmber_Exception(eeEmber_InvalidReal);

    CEmber_Input_Memory in(data + 1, count - 1);
    // Values 0 to 2 mean one to three exponent octets; 3 means that the next octet holds the
    // count.
    size_t eLen = (first & 3) + 1u;
    if (eLen == 4) {
        eLen = in.ReadByte();
        if (eLen == 0 || eLen > 8)
            throw CEmber_Exception(eeEmber_InvalidReal);
    }
    uint64_t rawExponent = 0;
    bool negativeExponent = false;
    for (size_t i = 0; i < eLen; ++i) {
        const uint8_t b = in.ReadByte();
        if (i == 0)
            negativeExponent = (b & 0x80) != 0;
        rawExponent = (rawExponent << 8) | b;
    }
    // Fills the octets above the exponent with ones, so a single FF is -1. The test for 8 avoids a
    // shift by the full 64 bits, which is undefined.
    if (negativeExponent && eLen < 8)
        rawExponent |= ~uint64_t{0} << (8 * eLen);
    const auto exponent = static_cast<int64_t>(rawExponent);

    uint64_t mantissa = 0;
    while (in.GetRemaining() > 0) {
        // A filled top octet would be lost by the next shift. Testing the value rather than
        // counting octets lets leading zeros pass.
        if (mantissa >> 56)
            throw CEmber_Exception(eeEmber_InvalidReal);
        mantissa = (mantissa << 8) | in.ReadByte();
    }
    if (mantissa == 0)
        throw CEmber_Exception(eeEmber_InvalidReal);
    // The scale counts towards the 53-bit limit but does not change the value, because the
    // exponent already belongs to the mantissa's top bit.
    const int scale = (first >> 2) & 3;
    const int width = 64 - std::countl_zero(mantissa);
    if (width + scale > 53)
        throw CEmber_Exception(eeEmber_InvalidReal);
    // Moves the top bit to bit 52, where the implicit bit belongs: mantissa 3 is two bits wide,
    // shifts by 51 and leaves the fraction of 1.5.
    mantissa <<= 53 - width;
    const int64_t biased = exponent + kExponentBias;
    if (biased < 0 || biased > kMaxBiasedExponent)
        throw CEmber_Exception(eeEmber_InvalidReal);
    const uint64_t bits = ((first & kRealNegative) ? uint64_t{1} << 63 : 0) | (static_cast<uint64_t>(biased) << 52) |
                          (mantissa & kFractionMask);
    return std::bit_cast<double>(bits);
}

uint64_t EmberDecodeObjectIdentifier(const uint8_t* data, size_t count)
{
    if (count == 0)
        throw CEmber_Exception(eeEmber_InvalidObjectIdentifier);
    CEmber_Input_Memory in(data, count);
    const uint64_t high = ember_ber_detail::ReadBase128(in, eeEmber_InvalidObjectIdentifier);
    const uint64_t low = ember_ber_detail::ReadBase128(in, eeEmber_InvalidObjectIdentifier);
    return (high << 32) | low;
}

uint64_t EmberParseTime(const uint8_t* data, size_t count)
{
    using ember_ber_detail::ParseDigits;
    if (count == 0 || count > kEmberMaxTimeOctets)
        throw CEmber_Exception(eeEmber_InvalidTime);
    char text[kEmberMaxTimeOctets + 1];
    std::memcpy(text, data, count);
    text[count] = '\0';

    // Date and time of day: the year takes every digit before the last ten.
    size_t digits = 0;
    while (digits < count && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    // Fourteen digits mean a year of four, fifteen a year of five; y is that width and the offset
    // of the month.
    if (digits < 14 || digits > 15)
        throw CEmber_Exception(eeEmber_InvalidTime);
    const size_t y = digits - 10;
    CxTimeFields f;
    f.year = ParseDigits(text, y);
    f.month = ParseDigits(text + y, 2);
    f.day = ParseDigits(text + y + 2, 2);
    f.hour = ParseDigits(text + y + 4, 2);
    f.minute = ParseDigits(text + y + 6, 2);
    f.second = ParseDigits(text + y + 8, 2);
    f.millisecond = 0;

    size_t pos = digits;
    if (pos < count && text[pos] == '.') {
        size_t end = ++pos;
        while (end < count && text[end] >= '0' && text[end] <= '9')
            ++end;
        // The digits are a count of milliseconds, not a decimal fraction: ".5" is 5 ms. "1000"
        // passes here and is refused by FromFields.
        if (end == pos || end - pos > 5)
            throw CEmber_Exception(eeEmber_InvalidTime);
        f.millisecond = ParseDigits(text + pos, end - pos);
        pos = end;
    }
    if (pos < count && text[pos] == 'Z')
        ++pos;
    // Text left over after the optional "Z" and fields that form no valid date both end as an
    // empty result, and so in the same error.
    const auto time = pos == count ? CxTime::FromFields(f) : std::nullopt;
    if (!time)
        throw CEmber_Exception(eeEmber_InvalidTime);
    return time->GetValue();
}

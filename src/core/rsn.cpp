#include "core/rsn.h"
#include "core/text_compare.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "core/checksum.h"

namespace {

// Digit values 0-25 are "A"-"Z", 26-35 "0"-"9", 36-61 "a"-"z".
constexpr char kTagAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxyz";
constexpr unsigned kTagBase = 62;
constexpr size_t kCheckDigits = 3;

int TagDigitValue(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= '0' && c <= '9')
        return 26 + (c - '0');
    if (c >= 'a' && c <= 'z')
        return 36 + (c - 'a');
    return -1;
}

// CRC-16/MCRF4XX over the serial number (little-endian) continued over the data bytes.
uint16_t TagCheck(uint64_t value, std::span<const uint8_t, 16> data)
{
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    uint16_t crc = Crc16Update(0xFFFF, bytes, sizeof bytes);
    return Crc16Update(crc, data.data(), data.size());
}

// Even bytes (little-endian order) are XORed with the check's low byte, odd ones with its high
// byte. Applying it twice gives the value back.
uint64_t MixCheck(uint64_t value, uint16_t check)
{
    return value ^ (uint64_t{check} * 0x0001000100010001ULL);
}

// Writes `value` in base 62 into text[first..last], least significant digit last.
void WriteBase62(char* text, size_t first, size_t last, uint64_t value)
{
    for (size_t pos = last + 1; pos-- > first;) {
        text[pos] = kTagAlphabet[value % kTagBase];
        value /= kTagBase;
    }
}

int DigitIn(char c, unsigned base)
{
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = 10 + (c - 'a');
    else if (c >= 'A' && c <= 'F')
        v = 10 + (c - 'A');
    return (v >= 0 && static_cast<unsigned>(v) < base) ? v : -1;
}

// Reads an unsigned number as the C library's formatted input does, but refuses a minus sign
// and a number that does not fit in 64 bits instead of wrapping.
bool ScanUnsigned(std::string_view text, unsigned base, uint64_t& out)
{
    size_t i = 0;
    while (i < text.size() && IsAsciiBlank(text[i]))
        ++i;
    if (i < text.size() && text[i] == '+')
        ++i;
    if (base == 16 && i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        DigitIn(text[i + 2], 16) >= 0)
        i += 2;
    uint64_t value = 0;
    size_t digits = 0;
    for (; i < text.size(); ++i, ++digits) {
        const int d = DigitIn(text[i], base);
        if (d < 0)
            break;
        if (value > (UINT64_MAX - static_cast<uint64_t>(d)) / base)
            return false;
        value = value * base + static_cast<uint64_t>(d);
    }
    if (digits == 0)
        return false;
    out = value;
    return true;
}

}  // namespace

bool RSN::Set(uint32_t low, uint32_t high)
{
    m_Value = (uint64_t{high} << 32) | low;
    return true;
}

std::string RSN::Format() const
{
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, m_Value);
    return text;
}

bool RSN::Parse(std::string_view text)
{
    m_Value = 0;
    if (text.empty())
        return false;
    uint64_t value = 0;
    const bool ok = text[0] == '#' ? ScanUnsigned(text.substr(1), 10, value) : ScanUnsigned(text, 16, value);
    if (ok)
        m_Value = value;
    return ok;
}

std::string RSN::EncodeTag(std::span<const uint8_t, 16> data) const
{
    const uint16_t check = TagCheck(m_Value, data);
    std::string text(kTagLength, kTagAlphabet[0]);
    // 62^11 exceeds 2^64 and 62^3 exceeds 2^16, so both always fit their positions.
    WriteBase62(text.data(), kCheckDigits, kTagLength - 1, MixCheck(m_Value, check));
    WriteBase62(text.data(), 0, kCheckDigits - 1, check);
    return text;
}

RSN RSN::DecodeTag(std::span<const uint8_t, 16> data, std::string_view text)
{
    text = text.substr(0, std::min(text.size(), kTagLength));
    uint16_t check = 0;
    uint64_t mixed = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const int d = TagDigitValue(text[i]);
        if (d < 0)
            return RSN();
        if (i < kCheckDigits)
            check = static_cast<uint16_t>(check * kTagBase + static_cast<unsigned>(d));
        else
            mixed = mixed * kTagBase + static_cast<uint64_t>(d);
    }
    const uint64_t value = MixCheck(mixed, check);
    return TagCheck(value, data) == check ? RSN(value) : RSN();
}

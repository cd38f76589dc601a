/*
 * Advances CRC registers over bytes by table lookup, with the tables computed at compile time from
 * their polynomials. The 16-bit variants that work from the least significant bit share one loop
 * and differ only in the table; the one that works from the most significant bit shifts the other
 * way and has its own step. CRC-32 buffers go through eight tables, eight bytes a step, and finish
 * byte by byte. No state is kept between calls, so data can be fed in pieces by passing the
 * returned register back in.
 */
#include "core/checksum.h"

#include <array>

namespace {

// Entry i = the register after shifting the byte value i through eight steps.
template <typename T>
constexpr std::array<T, 256> MakeReflectedTable(T polynomial)
{
    std::array<T, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        T reg = static_cast<T>(i);
        for (int bit = 0; bit < 8; ++bit)
            reg = static_cast<T>((reg & 1) ? (reg >> 1) ^ polynomial : reg >> 1);
        table[i] = reg;
    }
    return table;
}

constexpr std::array<uint16_t, 256> MakeNormalTable16(uint16_t polynomial)
{
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        // The byte starts at the top because bits leave there: 1 becomes 0x0100, seven shifts give
        // 0x8000, and the eighth drops that bit and leaves the polynomial.
        uint16_t reg = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            reg = static_cast<uint16_t>((reg & 0x8000) ? (reg << 1) ^ polynomial : reg << 1);
        table[i] = reg;
    }
    return table;
}

constexpr auto kCcittReflected = MakeReflectedTable<uint16_t>(0x8408);
constexpr auto kCcittNormal = MakeNormalTable16(0x1021);
constexpr auto kModbus = MakeReflectedTable<uint16_t>(0xA001);
constexpr auto kCrc32 = MakeReflectedTable<uint32_t>(0xEDB88320);

/// Slice k: the register after a byte value and k further zero bytes (eight bytes a step).
constexpr std::array<std::array<uint32_t, 256>, 8> MakeCrc32Slices()
{
    std::array<std::array<uint32_t, 256>, 8> slices{};
    slices[0] = kCrc32;
    // Each slice feeds one more zero byte to the entries of the slice before it, so the slices
    // must be filled in rising order.
    for (size_t k = 1; k < slices.size(); ++k)
        for (size_t i = 0; i < 256; ++i)
            slices[k][i] = (slices[k - 1][i] >> 8) ^ kCrc32[slices[k - 1][i] & 0xFF];
    return slices;
}
constexpr auto kCrc32Slices = MakeCrc32Slices();

inline uint32_t LoadLittle32(const uint8_t* bytes)
{
    // Assembled from single bytes, so neither the buffer's alignment nor the host's byte order
    // matters.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

static_assert(kCcittReflected[1] == 0x1189);
static_assert(kCcittNormal[1] == 0x1021);
static_assert(kModbus[1] == 0xC0C1);
static_assert(kCrc32[1] == 0x77073096);

inline uint16_t StepReflected(const std::array<uint16_t, 256>& table, uint16_t crc, uint8_t byte)
{
    return static_cast<uint16_t>(table[(crc ^ byte) & 0xFF] ^ (crc >> 8));
}

uint16_t RunReflected(const std::array<uint16_t, 256>& table, uint16_t crc, const void* data, size_t length)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i)
        crc = StepReflected(table, crc, bytes[i]);
    return crc;
}

}  // namespace

uint16_t Crc16Update(uint16_t crc, const void* data, size_t length)
{
    return RunReflected(kCcittReflected, crc, data, length);
}

uint16_t Crc16UpdateByte(uint16_t crc, uint8_t byte) { return StepReflected(kCcittReflected, crc, byte); }

uint16_t Crc16CcittUpdateByte(uint16_t crc, uint8_t byte)
{
    // The cast drops the old high byte, which the shift moves above bit 15 and which the table
    // index has already used.
    return static_cast<uint16_t>(kCcittNormal[((crc >> 8) ^ byte) & 0xFF] ^ (crc << 8));
}

uint16_t Crc16CcittUpdate(uint16_t crc, const void* data, size_t length)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i)
        crc = Crc16CcittUpdateByte(crc, bytes[i]);
    return crc;
}

uint16_t Crc16ModbusUpdate(uint16_t crc, const void* data, size_t length)
{
    return RunReflected(kModbus, crc, data, length);
}

uint16_t Crc16Modbus(const void* data, size_t length) { return Crc16ModbusUpdate(0xFFFF, data, length); }

uint32_t Crc32UpdateByte(uint32_t crc, uint8_t byte) { return kCrc32[(crc ^ byte) & 0xFF] ^ (crc >> 8); }

uint32_t Crc32Update(uint32_t crc, const void* data, size_t length)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    const auto& t = kCrc32Slices;
    for (; length >= 8; bytes += 8, length -= 8)
    {
        // The register is only four bytes wide, so it mixes into the first four bytes alone.
        const uint32_t low = crc ^ LoadLittle32(bytes);
        const uint32_t high = LoadLittle32(bytes + 4);
        // Each byte uses the slice for the number of bytes after it in the step: seven for the
        // first, hence t[7], and none for the last, hence t[0].
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
              t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
    }
    // Takes the remaining 0 to 7 bytes; a length of 13 is one step of eight and five turns here.
    for (size_t i = 0; i < length; ++i)
        crc = Crc32UpdateByte(crc, bytes[i]);
    return crc;
}

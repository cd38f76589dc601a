#include "core/checksum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace checksum_test {

const std::string kCheckInput = "123456789";

TEST(ChecksumTest, StandardCheckValues)
{
    const void* d = kCheckInput.data();
    const size_t n = kCheckInput.size();
    // CRC-16/X.25: init 0xFFFF, final complement.
    EXPECT_EQ(Crc16Update(0xFFFF, d, n), 0x6F91);
    EXPECT_EQ(static_cast<uint16_t>(~Crc16Update(0xFFFF, d, n)), 0x906E);
    // CRC-16/MCRF4XX: the same register without the complement (used by the RSN tag text).
    EXPECT_EQ(Crc16Update(0xFFFF, d, n), 0x6F91);
    // CRC-16/CCITT-FALSE.
    EXPECT_EQ(Crc16CcittUpdate(0xFFFF, d, n), 0x29B1);
    // CRC-16/XMODEM uses the same table from 0.
    EXPECT_EQ(Crc16CcittUpdate(0x0000, d, n), 0x31C3);
    // CRC-16/MODBUS.
    EXPECT_EQ(Crc16Modbus(d, n), 0x4B37);
    EXPECT_EQ(Crc16ModbusUpdate(0xFFFF, d, n), 0x4B37);
    // CRC-32 without and with zlib's initial value and final inversion.
    EXPECT_EQ(Crc32Update(0, d, n), 0x2DFD2D88u);
    EXPECT_EQ(~Crc32Update(0xFFFFFFFF, d, n), 0xCBF43926u);
    EXPECT_EQ(Crc16Update(0xFFFF, "abc", 3), 0x61DA);
}

TEST(ChecksumTest, FramesWithTheirCheckEndAtTheResidue)
{
    // X.25: complement sent low byte first.
    std::string frame = kCheckInput;
    const uint16_t fcs = static_cast<uint16_t>(~Crc16Update(0xFFFF, frame.data(), frame.size()));
    frame += static_cast<char>(fcs & 0xFF);
    frame += static_cast<char>(fcs >> 8);
    EXPECT_EQ(frame.substr(9), std::string("\x6E\x90", 2));
    EXPECT_EQ(Crc16Update(0xFFFF, frame.data(), frame.size()), kCrc16X25Residue);

    // CCITT-FALSE: check sent high byte first, register ends at 0.
    std::string ccitt = kCheckInput + std::string("\x29\xB1", 2);
    EXPECT_EQ(Crc16CcittUpdate(0xFFFF, ccitt.data(), ccitt.size()), 0);

    // A corrupted byte no longer ends at the residue.
    frame[3] ^= 0x04;
    EXPECT_NE(Crc16Update(0xFFFF, frame.data(), frame.size()), kCrc16X25Residue);
}

TEST(ChecksumTest, ByteFormsMatchBufferForms)
{
    uint16_t x25 = 0xFFFF, ccitt = 0xFFFF;
    uint32_t crc32 = 0xFFFFFFFF;
    for (char c : kCheckInput) {
        const auto b = static_cast<uint8_t>(c);
        x25 = Crc16UpdateByte(x25, b);
        ccitt = Crc16CcittUpdateByte(ccitt, b);
        crc32 = Crc32UpdateByte(crc32, b);
    }
    EXPECT_EQ(x25, 0x6F91);
    EXPECT_EQ(ccitt, 0x29B1);
    EXPECT_EQ(~crc32, 0xCBF43926u);
}

TEST(ChecksumTest, ChainingEqualsOneRun)
{
    const char* d = kCheckInput.data();
    EXPECT_EQ(Crc16Update(Crc16Update(0xFFFF, d, 4), d + 4, 5), Crc16Update(0xFFFF, d, 9));
    EXPECT_EQ(Crc16CcittUpdate(Crc16CcittUpdate(0xFFFF, d, 2), d + 2, 7), Crc16CcittUpdate(0xFFFF, d, 9));
    EXPECT_EQ(Crc16ModbusUpdate(Crc16ModbusUpdate(0xFFFF, d, 8), d + 8, 1), Crc16Modbus(d, 9));
    EXPECT_EQ(Crc32Update(Crc32Update(0x12345678, d, 1), d + 1, 8), Crc32Update(0x12345678, d, 9));
}

// The CRC-32 runs eight bytes a step: every length and start offset gives the byte-wise result.
TEST(ChecksumTest, Crc32OfAnyLengthAndOffsetEqualsTheByteWiseRun)
{
    uint8_t data[64];
    for (size_t i = 0; i < sizeof data; ++i)
        data[i] = static_cast<uint8_t>(i * 37 + 11);
    for (size_t offset = 0; offset < 8; ++offset)
        for (size_t length = 0; offset + length <= sizeof data; ++length)
        {
            uint32_t byteWise = 0xA5A5A5A5;
            for (size_t i = 0; i < length; ++i)
                byteWise = Crc32UpdateByte(byteWise, data[offset + i]);
            EXPECT_EQ(Crc32Update(0xA5A5A5A5, data + offset, length), byteWise) << offset << " " << length;
        }
}

TEST(ChecksumTest, ZeroLengthKeepsTheRegister)
{
    EXPECT_EQ(Crc16Update(0x1234, nullptr, 0), 0x1234);
    EXPECT_EQ(Crc16CcittUpdate(0xBEEF, nullptr, 0), 0xBEEF);
    EXPECT_EQ(Crc16ModbusUpdate(0x0F0F, nullptr, 0), 0x0F0F);
    EXPECT_EQ(Crc16Modbus(nullptr, 0), 0xFFFF);
    EXPECT_EQ(Crc32Update(0xDEADBEEF, nullptr, 0), 0xDEADBEEFu);
}

// Entry 1 of each table is the register after the byte 1 from a zero register.
TEST(ChecksumTest, TableEntryOne)
{
    EXPECT_EQ(Crc16UpdateByte(0, 1), 0x1189);
    EXPECT_EQ(Crc16CcittUpdateByte(0, 1), 0x1021);
    const uint8_t one = 1;
    EXPECT_EQ(Crc16ModbusUpdate(0, &one, 1), 0xC0C1);
    EXPECT_EQ(Crc32UpdateByte(0, 1), 0x77073096u);
}

}  // namespace

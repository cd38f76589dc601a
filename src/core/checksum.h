// Table-driven cyclic redundancy checks over byte buffers.
//
// The functions only advance a register: none applies an initial value or a final XOR except
// Crc16Modbus. What the callers do with them:
//   - CRC-16/X.25 (framed buses): Crc16Update from 0xFFFF, send the ones' complement low byte
//     first; a good frame including its check ends at kCrc16X25Residue.
//   - CRC-16/MCRF4XX: Crc16Update from 0xFFFF, used as it is.
//   - CRC-16/CCITT-FALSE: Crc16CcittUpdate from 0xFFFF; a good frame including its check
//     (high byte first) ends at 0.
//   - CRC-16/MODBUS: Crc16Modbus.
//   - CRC-32 (zlib, Ethernet): ~Crc32Update(0xFFFFFFFF, ...); some callers start at 0 and keep
//     the register as it is.
#pragma once

#include <cstddef>
#include <cstdint>

/// Register value after a good CRC-16/X.25 frame and its complemented check bytes.
inline constexpr uint16_t kCrc16X25Residue = 0xF0B8;

/// CCITT reflected (polynomial 0x8408, least significant bit first).
uint16_t Crc16Update(uint16_t crc, const void* data, size_t length);
uint16_t Crc16UpdateByte(uint16_t crc, uint8_t byte);

/// CCITT normal (polynomial 0x1021, most significant bit first).
uint16_t Crc16CcittUpdate(uint16_t crc, const void* data, size_t length);
uint16_t Crc16CcittUpdateByte(uint16_t crc, uint8_t byte);

/// MODBUS (polynomial 0xA001, least significant bit first).
uint16_t Crc16ModbusUpdate(uint16_t crc, const void* data, size_t length);
/// Crc16ModbusUpdate started at 0xFFFF: the complete MODBUS check.
uint16_t Crc16Modbus(const void* data, size_t length);

/// CRC-32 (polynomial 0xEDB88320, least significant bit first).
uint32_t Crc32Update(uint32_t crc, const void* data, size_t length);
uint32_t Crc32UpdateByte(uint32_t crc, uint8_t byte);

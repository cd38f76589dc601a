// PERC2 messages: the PESA router protocol's framing over TCP, shared by the PERC2 router
// drivers. Every message is
//
//     offset 0  4 bytes  command number, unsigned, big-endian
//     offset 4  4 bytes  payload length n, unsigned, big-endian
//     offset 8  n bytes  payload
//
// The reader takes one byte at a time into a buffer of its capacity (4096 bytes unless told). A
// length field that makes the message longer than the buffer cannot be completed: the reader says so (Overflow) and drops
// the stream until Reset, since nothing in the stream marks where the next message starts.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace perc2 {

inline constexpr size_t kHeaderLength = 8;
inline constexpr size_t kBufferSize = 4096;

/// The message of `command` with `payload`.
std::vector<uint8_t> Encode(uint32_t command, std::span<const uint8_t> payload);

/// A sent message as the PERC2 drivers trace it: "PESA PERC2: %04X, %04X" (command, total length)
/// and each payload byte as "<%02x>".
std::string DescribeSent(uint32_t command, std::span<const uint8_t> payload);

/// Big-endian fields of a payload; 0 past its end.
uint16_t ReadU16(std::span<const uint8_t> bytes, size_t offset);
uint32_t ReadU32(std::span<const uint8_t> bytes, size_t offset);
void AppendU16(std::vector<uint8_t>& out, uint16_t value);
void AppendU32(std::vector<uint8_t>& out, uint32_t value);

class Reader
{
public:
    enum class EEvent
    {
        None,
        Message,   // Command(), Payload(), Message() hold it
        Overflow,  // the length field passes the buffer: the stream is out of step
    };

    explicit Reader(size_t capacity = kBufferSize) : m_Buffer(std::max(capacity, kHeaderLength)) {}

    EEvent Push(uint8_t byte);
    /// A new stream (after a reconnect).
    void Reset();
    bool IsOutOfStep() const { return m_bOutOfStep; }

    uint32_t Command() const { return ReadU32(Message(), 0); }
    std::span<const uint8_t> Message() const { return {m_Buffer.data(), m_Expected}; }
    std::span<const uint8_t> Payload() const { return Message().subspan(kHeaderLength); }
    /// The length field of the message being read (valid once its header is in).
    uint32_t GetDeclaredLength() const { return m_Declared; }

private:
    std::vector<uint8_t> m_Buffer;
    size_t m_Count = 0;
    size_t m_Expected = 0;
    uint32_t m_Declared = 0;
    bool m_bOutOfStep = false;
};

}  // namespace perc2

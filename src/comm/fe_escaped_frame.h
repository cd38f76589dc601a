// Frames ended by FF with FE escapes, as the StageTec Nexus protocols use them:
//
//     message  check  FF          inside message and check: FE -> FE 00, FF -> FE 01
//     FE FE    ACK                FE FD   NAK           (single pairs, outside frames)
//
// The check is one byte or two, by the protocol:
//     Sum     (L - sum of the message bytes) mod 256, L the message length before escaping, so
//             message and check add up to L (Matrix4); the empty keep-alive is 00 FF.
//     Crc16   CRC-16/CCITT-FALSE of the message (polynomial 0x1021, initial 0xFFFF, not
//             reflected, no final XOR), high byte first; message and CRC give a CRC of 0 (Matrix5
//             lines); the empty keep-alive is FE 01 FE 01 FF.
//
// The decoder is fed one byte at a time:
//
//     FE            escape; the next byte decides:
//        00 / 01    FE / FF stored
//        FE / FD    Ack / Nak; a frame being received is dropped
//        other      Discarded; a frame being received is dropped
//     FF            the frame ends: Frame (check good) or BadCheck; the bytes are dropped
//     other         stored; bytes beyond the buffer's capacity are dropped
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fe_escaped_frame {

inline constexpr uint8_t kEscape = 0xFE;
inline constexpr uint8_t kEnd = 0xFF;
inline constexpr uint8_t kEscapedFE = 0x00;
inline constexpr uint8_t kEscapedFF = 0x01;
inline constexpr uint8_t kAckCode = 0xFE;
inline constexpr uint8_t kNakCode = 0xFD;
inline constexpr uint8_t kAck[] = {kEscape, kAckCode};
inline constexpr uint8_t kNak[] = {kEscape, kNakCode};
/// Bytes a decoder keeps of one frame (message and check).
inline constexpr std::size_t kCapacity = 4096;

enum class ECheck
{
    Sum,    // one byte: (L - sum) mod 256
    Crc16,  // CRC-16/CCITT-FALSE, high byte first
};

/// CRC-16/CCITT-FALSE of the bytes, continuing from `crc`.
uint16_t Crc16CcittFalse(std::span<const uint8_t> bytes, uint16_t crc = 0xFFFF);
/// The Sum check of a message.
uint8_t LengthSum(std::span<const uint8_t> message);
/// Message, check and end byte, escaped.
std::vector<uint8_t> Encode(std::span<const uint8_t> message, ECheck check);

class Decoder
{
public:
    enum class EEvent
    {
        NeedMore,
        Frame,      // Message() holds the message without its check
        BadCheck,   // the frame is dropped
        Ack,        // FE FE
        Nak,        // FE FD
        Discarded,  // FE followed by a byte that is no escape: the frame is dropped
    };

    explicit Decoder(ECheck check, std::size_t capacity = kCapacity) : m_Check(check), m_Capacity(capacity) {}

    EEvent Push(uint8_t byte);
    /// Drops a frame being received.
    void Reset();
    bool InFrame() const { return !m_Bytes.empty() || m_bEscape; }
    /// The message of the last Frame event.
    std::span<const uint8_t> Message() const { return m_Message; }

private:
    bool CheckPasses() const;
    void Store(uint8_t byte);

    ECheck m_Check;
    std::size_t m_Capacity;
    bool m_bEscape = false;
    std::vector<uint8_t> m_Bytes;    // message and check of the frame being received
    std::vector<uint8_t> m_Message;  // of the last good frame
};

}  // namespace fe_escaped_frame

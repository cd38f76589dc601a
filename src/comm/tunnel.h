// Escaped ("Tunnel") mode of a transport.
//
// A remote serial line reached through a network box: the box treats 0xFE and 0xFF as frame
// bytes and 0xFD as its escape, so payload bytes 0xFD and 0xFE travel as 0xFD, byte ^ 0x20
// (0xFF is sent as it is). Control frames for the box itself (break, line mode) are S101-style
// frames:
//
//     FE  FF 21 00        CRC lo CRC hi  FF      break
//     FE  FF 22 <value>   CRC lo CRC hi  FF      line control
//
// CRC-16/X.25 over the payload from 0xFFFF, complemented, low byte first; every byte between
// FE and FF above 0xF7 is sent as FD, byte ^ 0x20 (the S101 frame, ember/s101_codec.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tunnel {

inline constexpr uint8_t kEscape = 0xFD;
inline constexpr uint8_t kBeginOfFrame = 0xFE;
inline constexpr uint8_t kEndOfFrame = 0xFF;
inline constexpr uint8_t kEscapeXor = 0x20;
/// Control frame commands (first payload bytes).
inline constexpr uint8_t kControlPrefix = 0xFF;
inline constexpr uint8_t kBreakCommand = 0x21;
inline constexpr uint8_t kLineControlCommand = 0x22;

/// True when the block holds a byte that escaped mode must escape (0xFD or 0xFE).
bool NeedsEscape(const uint8_t* data, size_t length);

/// The block with every 0xFD and 0xFE written as 0xFD, byte ^ 0x20.
std::vector<uint8_t> Escape(const uint8_t* data, size_t length);

/// The control frame around `payload` (see above).
std::vector<uint8_t> BuildControlFrame(const uint8_t* payload, size_t length);

/// Receive side: 0xFD is dropped and makes the next byte XOR 0x20. The pending escape survives
/// from one block to the next.
class Decoder
{
public:
    /// Calls deliver(byte) for every byte the block yields.
    template <class Deliver>
    void Feed(const uint8_t* data, size_t length, Deliver&& deliver)
    {
        for (size_t i = 0; i < length; ++i) {
            uint8_t byte = data[i];
            if (byte == kEscape) {
                m_escapePending = true;
                continue;
            }
            if (m_escapePending) {
                byte ^= kEscapeXor;
                m_escapePending = false;
            }
            deliver(byte);
        }
    }

    bool IsEscapePending() const { return m_escapePending; }
    void Reset() { m_escapePending = false; }

private:
    bool m_escapePending = false;
};

}  // namespace tunnel

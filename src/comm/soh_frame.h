// SOH-framed ASCII messages with a hexadecimal two's-complement checksum, as the Series 7000
// native protocol (and the GVG native protocols) use them:
//
//     SOH "N" flag text CK CK EOT          SOH = 0x01, EOT = 0x04
//
// flag is "0" for the last frame of a reply and "1" when more frames follow; CK CK is "%02X" of
// 256 minus the 8-bit sum of every byte from the "N" to the end of the text. A single ACK byte
// (0x06) acknowledges a frame; a NAK frame is NAK (0x15), a hexadecimal error code and EOT.
// A frame, SOH and EOT included, fits a 512-byte buffer.
//
// The decoder is fed one byte at a time:
//
//     ACK anywhere                      -> Ack (an open frame stays open)
//     SOH or NAK                        -> a frame opens (an open one is discarded)
//     other bytes outside a frame       -> ignored
//     bytes inside a frame              -> stored (at most 4095; further ones dropped)
//     EOT inside a frame                -> Nak (NAK frame), Frame or ChecksumError (SOH frame of
//                                          "N", flag and two checksum digits at least), or
//                                          Short (dropped);
//                                          the frame is closed
// Checksum digits are read as hexadecimal in either case.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace soh_frame {

inline constexpr uint8_t kSOH = 0x01;
inline constexpr uint8_t kEOT = 0x04;
inline constexpr uint8_t kACK = 0x06;
inline constexpr uint8_t kNAK = 0x15;
/// Largest frame, SOH and EOT included.
inline constexpr size_t kMaxFrame = 512;
/// Largest text of one frame: the frame less SOH, "N", the flag, two checksum digits and EOT.
inline constexpr size_t kMaxText = kMaxFrame - 6;
/// Bytes of one received frame kept.
inline constexpr size_t kBufferSize = 4096;

/// The frame around `text`; empty when the text does not fit kMaxText.
std::string Encode(std::string_view text, bool moreFollows = false);

class Decoder
{
public:
    enum class Event
    {
        None,
        Ack,
        Nak,            // NakCode() holds the text after the NAK byte
        Frame,          // Text(), MoreFollows(), Body()
        ChecksumError,  // Body() holds what arrived
        Short,          // an SOH frame too short to hold a checksum: dropped
    };

    Event Push(uint8_t byte);
    /// The message text of the frame just completed (from offset 3 up to the checksum).
    std::string_view Text() const { return m_Text; }
    /// Offset 2 of that frame is not "0".
    bool MoreFollows() const { return m_bMore; }
    /// The frame from the "N" through the checksum (for traces).
    std::string_view Body() const { return m_Body; }
    /// The error code text of a NAK frame.
    std::string_view NakCode() const { return m_Body; }
    bool InFrame() const { return m_Count != 0; }
    void Reset();

private:
    Event Complete();

    std::array<char, kBufferSize> m_Buffer{};
    size_t m_Count = 0;
    std::string_view m_Text;
    std::string_view m_Body;
    bool m_bMore = false;
};

}  // namespace soh_frame

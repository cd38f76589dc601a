// The S101 byte codec: frames of the S101 bus (hardware panels, GPIO boxes, port servers) and
// of the Ember+ links that use the same framing. No I/O: the encoder fills a buffer, the
// decoder is fed one received byte at a time and says what the byte meant.
//
// Frame on the wire:
//
//     FE  message...  CRC-lo CRC-hi  FF
//
// The CRC is CRC-16/X.25 over the message (Crc16Update from 0xFFFF, complemented, low byte
// first); a receiver running the register over message and CRC ends at 0xF0B8. Every message
// or CRC byte from 0xF8 up is sent as FD, byte ^ 0x20, so FE and FF only ever mark frames and a
// receiver resynchronises on every FE. Between frames the bus carries single bytes (addresses,
// acknowledgements, poll fillers) that the decoder hands on as they are.
//
// Decoder states:
//
//     between frames --FE--> in a frame --FF, CRC good--> between frames (frame)
//                                        --FF, CRC bad or too short--> between frames (bad frame)
//                                        --F8..FC--> between frames (abandoned)
//                                        --past kS101MaxFrameBytes--> between frames (oversized)
//                                        --FE--> in a frame, restarted (out-of-line begin)
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr uint8_t kS101BeginOfFrame = 0xFE;
inline constexpr uint8_t kS101EndOfFrame = 0xFF;
inline constexpr uint8_t kS101Escape = 0xFD;
inline constexpr uint8_t kS101EscapeXor = 0x20;
/// Bytes from this value up are escaped inside a frame.
inline constexpr uint8_t kS101FirstEscaped = 0xF8;
/// A frame (from its FE) holds at most this many bytes.
inline constexpr size_t kS101MaxFrameBytes = size_t{1} << 20;

/// Bytes S101EncodeFrame may write for a message of `length` bytes (every byte escaped).
constexpr size_t S101MaxEncodedSize(size_t length)
{
    return 2 * length + 6;
}

/// Writes the frame of the message into `out` (room for S101MaxEncodedSize(length) bytes) and
/// returns the bytes written.
size_t S101EncodeFrame(const uint8_t* message, size_t length, uint8_t* out);
/// The frame of the message.
std::vector<uint8_t> S101EncodeFrame(const uint8_t* message, size_t length);

/// What a received byte meant.
enum class ES101Event : uint8_t
{
    eeNone,            // a frame began, or an escape is pending
    eeData,            // a message or CRC byte was stored (the peer is transmitting)
    eeLineByte,        // a byte between frames: an address, 0xFA, 0xFB, 0xFC, 0xFD
    eeFrame,           // a frame passed its check: GetMessage()
    eeBadFrame,        // FF after a bad CRC or fewer than three bytes: GetFrameBytes()
    eeOutOfLineBegin,  // FE inside a frame: the bytes so far are dropped, the frame restarts
    eeOutOfLineEnd,    // FF between frames
    eeAbandoned,       // 0xF8 to 0xFC inside a frame: dropped
    eeOversized,       // the frame outgrew kS101MaxFrameBytes: dropped, the byte too
};

class CS101_Decoder
{
public:
    /// Takes one received byte.
    ES101Event Feed(uint8_t byte);

    /// Feeds a block and calls `handler(event, byte)` for every byte whose event is not eeNone
    /// or eeData.
    template <class Handler>
    void FeedBlock(const uint8_t* data, size_t length, Handler&& handler)
    {
        for (size_t i = 0; i < length; ++i) {
            const ES101Event event = Feed(data[i]);
            if (event != ES101Event::eeNone && event != ES101Event::eeData)
                handler(event, data[i]);
        }
    }

    /// After eeFrame: the message without its CRC, followed by a 0 byte (so that a text at its
    /// end is terminated); valid until the next Feed.
    const uint8_t* GetMessage() const { return m_Message.data(); }
    size_t GetMessageLength() const { return m_Message.size() - 1; }
    /// After eeFrame or eeBadFrame: every stored byte from the FE to the FF (unescaped).
    const uint8_t* GetFrameBytes() const { return m_Buffer.data(); }
    size_t GetFrameLength() const { return m_FrameLength; }

    /// True between an FE and the end of its frame.
    bool IsInFrame() const { return m_Length > 0; }
    /// Forgets a frame in progress.
    void Reset();

private:
    ES101Event EndFrame();
    ES101Event StoreByte(uint8_t byte);

    std::vector<uint8_t> m_Buffer;  // the FE at position 0
    size_t m_Length = 0;            // bytes stored; 0 between frames
    bool m_EscapePending = false;
    size_t m_FrameLength = 0;
    std::vector<uint8_t> m_Message = std::vector<uint8_t>(1, 0);  // message and its 0 byte
};

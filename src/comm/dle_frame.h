// DLE-framed messages with a byte count and a two's-complement checksum, as the Pro-Bel router
// protocols use them:
//
//     DLE STX  data...  BTC  CHK  DLE ETX          DLE = 0x10, STX = 0x02, ETX = 0x03
//
// BTC is the number of data bytes (modulo 256); CHK is 256 minus the 8-bit sum of the data and
// BTC (a variant leaves BTC out of the sum). Every 0x10 among data, BTC and CHK is sent twice.
// ACK (DLE 0x06) and NAK (DLE 0x15) travel unframed.
//
// The decoder is fed one byte at a time and says what each byte completed:
//
//     no frame --DLE STX--> in frame --data / DLE DLE--> in frame --DLE ETX--> no frame
//       Frame            byte count matches, sum of data + BTC + CHK is 0
//       ChecksumError    byte count matches, sum is not 0
//       CountMismatch    byte count differs (a lost or overflowing byte): dropped silently
//       ShortFrame       DLE ETX with fewer than three stored bytes ("Message Length")
//       EtxBeforeStx     DLE ETX outside a frame
//     DLE STX inside a frame restarts it (Restarted); DLE ACK / DLE NAK anywhere give Ack / Nak;
//     DLE and any other byte gives BadEscape (the peer gets a NAK) and stores the byte as data.
// At most 4095 bytes of one frame are stored; further bytes are dropped, so the byte count no
// longer matches and the frame is dropped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace dle_frame {

inline constexpr uint8_t kDLE = 0x10;
inline constexpr uint8_t kSTX = 0x02;
inline constexpr uint8_t kETX = 0x03;
inline constexpr uint8_t kACK = 0x06;
inline constexpr uint8_t kNAK = 0x15;
/// Bytes of one received frame kept (STX marker, data, byte count, checksum).
inline constexpr size_t kBufferSize = 4096;

/// The checksum byte: 256 minus the 8-bit sum of the data (and the count when asked).
uint8_t Checksum(std::span<const uint8_t> data, bool countInChecksum = true);

/// The whole frame on the wire, escaped.
std::vector<uint8_t> Encode(std::span<const uint8_t> data, bool countInChecksum = true);

/// The unframed acknowledgement pairs.
inline constexpr std::array<uint8_t, 2> kAck{kDLE, kACK};
inline constexpr std::array<uint8_t, 2> kNak{kDLE, kNAK};

class Decoder
{
public:
    enum class Event
    {
        None,           // byte taken, nothing complete
        Frame,          // a valid frame: Data() holds it
        ChecksumError,  // the byte count matched, the sum did not: Data() holds the frame
        CountMismatch,
        ShortFrame,
        EtxBeforeStx,
        Restarted,      // DLE STX while a frame was open
        Ack,
        Nak,
        BadEscape,      // DLE followed by a byte that is no framing byte
    };

    Event Push(uint8_t byte);
    /// The data bytes (command first) of the frame just completed, without count and checksum;
    /// valid until the next Push.
    std::span<const uint8_t> Data() const;
    /// True while a frame is being collected.
    bool InFrame() const { return m_Count != 0; }
    void Reset();

private:
    void Store(uint8_t byte);

    std::array<uint8_t, kBufferSize> m_Buffer{};  // [0] the STX marker, then data, count, checksum
    size_t m_Count = 0;
    size_t m_DataLength = 0;
    bool m_bEscape = false;
};

}  // namespace dle_frame

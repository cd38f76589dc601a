// Frames of STX, a length byte, the data and a two's-complement checksum, as the EsSwitch,
// Norv mc², Thomson ACOS and Sony V6464 protocols use them:
//
//     STX LEN data(LEN bytes) CK          STX = 0x02
//
// CK makes the 8-bit sum 0: of LEN, the data and CK when the length is summed (EsSwitch,
// V6464), of the data and CK alone when it is not (Norv). The decoder is fed one byte at a time:
//
//     outside a frame     STX opens one; other bytes are ignored
//     LEN                 the frame ends after LEN data bytes and the checksum
//     the checksum        Frame (sum 0) or BadChecksum; the frame is closed
//     past the limit      Overlong (a data byte beyond `limit` bytes, STX included); closed
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace length_sum_frame {

inline constexpr uint8_t kSTX = 0x02;
/// STX, LEN, 255 data bytes and the checksum.
inline constexpr std::size_t kMaxFrame = 258;

/// Whether LEN counts in the checksum.
enum class ESum
{
    LengthAndData,
    DataOnly,
};

/// The checksum of the data (and the length byte when summed).
uint8_t Checksum(std::span<const uint8_t> data, ESum sum);
/// STX LEN data CK; the data is cut to 255 bytes.
std::vector<uint8_t> Encode(std::span<const uint8_t> data, ESum sum);

class Decoder
{
public:
    enum class Event
    {
        NeedMore,
        Frame,        // Data() holds the frame's data
        BadChecksum,  // the frame is dropped
        Overlong,     // the frame reached the limit and is dropped
    };

    /// `limit`: the bytes a frame may hold before its checksum, STX included (EsSwitch: 256).
    explicit Decoder(ESum sum, std::size_t limit = kMaxFrame);

    Event Push(uint8_t byte);
    /// Drops a frame being received (after a time-out or a reconnect).
    void Reset();
    bool InFrame() const { return m_Position != 0; }
    /// The data of the last frame.
    std::span<const uint8_t> Data() const { return m_Data; }

private:
    ESum m_Sum;
    std::size_t m_Limit;
    std::size_t m_Position = 0;  // bytes of the frame so far, STX included; 0 outside
    std::size_t m_End = 0;       // position of the checksum
    uint8_t m_Total = 0;
    std::vector<uint8_t> m_Data;
};

}  // namespace length_sum_frame

/*
 * Builds and decodes length-prefixed frames whose summed bytes, checksum included, come to 0
 * modulo 256. The decoder therefore keeps only a running total and never computes an expected
 * checksum. Reset closes a frame but leaves the data, which stays readable until the next STX.
 */
#include "comm/length_sum_frame.h"

#include <algorithm>

namespace length_sum_frame {

uint8_t Checksum(std::span<const uint8_t> data, ESum sum)
{
    uint8_t total = sum == ESum::LengthAndData ? static_cast<uint8_t>(data.size()) : 0;
    for (const uint8_t byte : data)
        total = static_cast<uint8_t>(total + byte);
    // A total of 0x01 gives 0xFF; a total of 0 gives 0x100, which the cast turns into 0.
    return static_cast<uint8_t>(0x100 - total);
}

std::vector<uint8_t> Encode(std::span<const uint8_t> data, ESum sum)
{
    data = data.first(std::min<std::size_t>(data.size(), 255));
    std::vector<uint8_t> frame;
    frame.reserve(data.size() + 3);
    frame.push_back(kSTX);
    frame.push_back(static_cast<uint8_t>(data.size()));
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(Checksum(data, sum));
    return frame;
}

Decoder::Decoder(ESum sum, std::size_t limit) : m_Sum(sum), m_Limit(std::clamp<std::size_t>(limit, 3, kMaxFrame)) {}

void Decoder::Reset()
{
    m_Position = 0;
    m_End = 0;
    m_Total = 0;
}

Decoder::Event Decoder::Push(uint8_t byte)
{
    if (m_Position == 0)
    {
        if (byte == kSTX)
        {
            m_Position = 1;
            m_Total = 0;
            m_Data.clear();
        }
        return Event::NeedMore;
    }
    if (m_Position == 1)
    {
        // Data starts at position 2, so LEN 0 puts the checksum right there.
        m_End = static_cast<std::size_t>(byte) + 2;
        if (m_Sum == ESum::LengthAndData)
            m_Total = byte;
        ++m_Position;
        return Event::NeedMore;
    }
    m_Total = static_cast<uint8_t>(m_Total + byte);
    if (m_Position == m_End)
    {
        const bool good = m_Total == 0;
        Reset();
        return good ? Event::Frame : Event::BadChecksum;
    }
    // Tested after the checksum position: with limit 6, four data bytes and their checksum still
    // pass.
    if (m_Position >= m_Limit)
    {
        Reset();
        return Event::Overlong;
    }
    m_Data.push_back(byte);
    ++m_Position;
    return Event::NeedMore;
}

}  // namespace length_sum_frame

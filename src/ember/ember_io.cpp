#include "ember/ember_io.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ember/ember_exception.h"

namespace ember_io_detail {

inline constexpr size_t kFirstCapacity = 256;
inline constexpr size_t kLargeCapacity = 32770;
inline constexpr size_t kLargeStep = 16384;

}  // namespace ember_io_detail

void CEmber_Output_Memory::Reserve(size_t needed)
{
    using namespace ember_io_detail;
    if (needed <= m_Capacity)
        return;
    size_t capacity;
    if (m_Capacity == 0) {
        capacity = needed > kFirstCapacity ? needed : kFirstCapacity;
    } else {
        const size_t step = m_Capacity >= kLargeCapacity ? kLargeStep : m_Capacity / 2;
        capacity = m_Capacity + step;
        if (capacity < needed)
            capacity = needed + step;
    }
    auto data = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    if (m_Count)
        std::memcpy(data.get(), m_Data.get(), m_Count);
    m_Data = std::move(data);
    m_Capacity = capacity;
}

void CEmber_Output_Memory::WriteByte(uint8_t octet)
{
    Reserve(m_Count + 1);
    m_Data[m_Count++] = octet;
}

void CEmber_Output_Memory::Write(const uint8_t* data, size_t count)
{
    if (count == 0)
        return;
    Reserve(m_Count + count);
    std::memcpy(m_Data.get() + m_Count, data, count);
    m_Count += count;
}

uint8_t CEmber_Input_Memory::ReadByte()
{
    if (m_Position >= m_Count)
        throw CEmber_Exception(eeEmber_Eof);
    return m_Data[m_Position++];
}

void CEmber_StringBuilder::Append(std::string_view text)
{
    m_Pieces.emplace_back(text);
    m_Length += text.size();
}

void CEmber_StringBuilder::AppendFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string piece;
    if (needed > 0) {
        piece.resize(static_cast<size_t>(needed));
        std::vsnprintf(piece.data(), piece.size() + 1, format, args);
    }
    va_end(args);
    m_Length += piece.size();
    m_Pieces.push_back(std::move(piece));
}

std::string CEmber_StringBuilder::GetText() const
{
    std::string text;
    text.reserve(m_Length);
    for (const std::string& piece : m_Pieces)
        text += piece;
    return text;
}

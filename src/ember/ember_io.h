// Octet sinks and sources of the own Ember+ tree, and the text builder of its dumps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

/// Where an encoding goes.
class CEmber_Output
{
public:
    virtual ~CEmber_Output() = default;
    virtual void WriteByte(uint8_t octet) = 0;
    virtual void Write(const uint8_t* data, size_t count) = 0;
    /// Called once by a root container at the end of its encoding.
    virtual void Flush() = 0;
};

/// Collects the octets in one growing buffer that the caller reads and sends.
///
/// Growth: the first write allocates the larger of the needed size and 256 octets; a write that
/// does not fit grows the capacity by half of itself (by 16384 octets from a capacity of 32770
/// on), or to the needed size plus that step when that is still too small.
class CEmber_Output_Memory final : public CEmber_Output
{
public:
    void WriteByte(uint8_t octet) override;
    void Write(const uint8_t* data, size_t count) override;
    /// Does nothing: the octets stay in the buffer.
    void Flush() override {}

    const uint8_t* GetData() const { return m_Data.get(); }
    size_t GetCount() const { return m_Count; }
    size_t GetCapacity() const { return m_Capacity; }
    /// The octets as a string of bytes.
    std::string ToString() const { return std::string(reinterpret_cast<const char*>(m_Data.get()), m_Count); }
    /// Forgets the octets, keeps the buffer.
    void Clear() { m_Count = 0; }

private:
    void Reserve(size_t needed);

    std::unique_ptr<uint8_t[]> m_Data;
    size_t m_Count = 0;
    size_t m_Capacity = 0;
};

/// Where a decoder takes octets from.
class CEmber_Input
{
public:
    virtual ~CEmber_Input() = default;
    /// The next octet; throws CEmber_Exception code 1 "EOF" past the end.
    virtual uint8_t ReadByte() = 0;
};

/// A source that knows how many octets it holds.
class CEmber_Input_KnownLength : public CEmber_Input
{
public:
    virtual size_t GetLength() const = 0;
};

/// Reads from a buffer of known length (not copied: it must outlive the input).
class CEmber_Input_Memory final : public CEmber_Input_KnownLength
{
public:
    CEmber_Input_Memory(const uint8_t* data, size_t count) : m_Data(data), m_Count(count) {}

    uint8_t ReadByte() override;
    size_t GetLength() const override { return m_Count; }
    /// Octets not read yet.
    size_t GetRemaining() const { return m_Count - m_Position; }

private:
    const uint8_t* m_Data;
    size_t m_Count;
    size_t m_Position = 0;
};

/// A list of text pieces (UTF-8) joined on demand; the dumps write into it.
class CEmber_StringBuilder
{
public:
    /// Appends a copy of the text.
    void Append(std::string_view text);
    /// Appends a printf-formatted piece. The format is always the caller's own text.
    void AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    /// One text made of all pieces.
    std::string GetText() const;
    /// Bytes of all pieces together.
    size_t GetLength() const { return m_Length; }

private:
    std::vector<std::string> m_Pieces;
    size_t m_Length = 0;
};

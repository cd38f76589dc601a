// RSN: the serial number of a configuration component. 64 bits, unique within one
// configuration, 0 = none.
//
// Text forms:
//   - plain: 16 lower-case hexadecimal digits ("%016llx"), used in traces, dialogs, commands;
//   - tag: 14 base-62 characters, 3 check digits and 11 value digits, tied to 16 data bytes
//     (the configuration's GUID) so that a tag text is only valid in the configuration that
//     wrote it. Used by the signal tag file of the signal list editor.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

class RSN
{
public:
    /// Length of a tag text.
    static constexpr size_t kTagLength = 14;

    constexpr RSN() = default;
    constexpr RSN(uint64_t value) : m_Value(value) {}

    /// Stores the value from its two 32-bit halves; always true.
    bool Set(uint32_t low, uint32_t high);
    constexpr uint64_t GetValue() const { return m_Value; }
    constexpr uint32_t GetLow() const { return static_cast<uint32_t>(m_Value); }
    constexpr uint32_t GetHigh() const { return static_cast<uint32_t>(m_Value >> 32); }

    constexpr bool IsNull() const { return m_Value == 0; }
    constexpr bool IsSet() const { return m_Value != 0; }
    friend constexpr bool operator==(RSN a, RSN b) = default;
    friend constexpr auto operator<=>(RSN a, RSN b) = default;

    /// 16 lower-case hexadecimal digits, leading zeros kept.
    std::string Format() const;

    /// Sets the value to 0, then reads "#<decimal>" or "<hexadecimal>". Leading blanks are
    /// skipped, a "+" sign and (hexadecimal) a "0x" prefix are accepted, reading stops at the
    /// first character that does not fit. False, with the value 0, when no digit was read, or
    /// for a minus sign or a number beyond 64 bits.
    bool Parse(std::string_view text);

    /// The tag text for these data bytes: 14 characters of [A-Za-z0-9].
    std::string EncodeTag(std::span<const uint8_t, 16> data) const;
    /// The serial number of a tag text, or 0 when the text is not valid for these data bytes.
    /// Characters after the 14th are ignored.
    static RSN DecodeTag(std::span<const uint8_t, 16> data, std::string_view text);

private:
    uint64_t m_Value = 0;
};

template <>
struct std::hash<RSN>
{
    size_t operator()(RSN rsn) const noexcept { return std::hash<uint64_t>{}(rsn.GetValue()); }
};

#pragma once

// GUIDs in the Windows layout: 16 random bytes, version 4 and the RFC 4122 variant set as
// Windows' own generator sets them. Text form upper case, braced or not:
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}". Byte form as Windows stores the structure: data1,
// data2 and data3 little-endian, data4 as is.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};

  /// True for the all-zero GUID.
  bool IsNull() const;

  friend bool operator==(const Guid&, const Guid&) = default;
  friend auto operator<=>(const Guid&, const Guid&) = default;
};
static_assert(sizeof(Guid) == 16);

/// A new random GUID (version 4).
Guid NewGuid();

/// Upper-case text; with `braced` surrounded by '{' and '}'.
std::string ToString(const Guid& guid, bool braced = true);

/// Parses the 36-character form, braced (both braces) or not, hex digits of either case.
/// Anything else (spaces, missing dashes, one brace) is refused.
std::optional<Guid> ParseGuid(std::string_view text);

/// The 16 bytes as Windows stores the structure.
std::array<uint8_t, 16> ToBytes(const Guid& guid);
/// The GUID from its 16 stored bytes.
Guid FromBytes(const std::array<uint8_t, 16>& bytes);
/// The GUID from stored bytes taken off a file or the wire; refuses any size but 16.
std::optional<Guid> FromBytes(std::string_view bytes);

}  // namespace platform

template <>
struct std::hash<platform::Guid> {
  size_t operator()(const platform::Guid& guid) const noexcept;
};

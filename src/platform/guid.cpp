/*
 * Creates, prints, parses and hashes GUIDs, and converts them to and from a 16-byte form. The
 * first three fields are little-endian in the bytes but are printed as ordinary hex numbers, so
 * byte order and text order differ. NewGuid builds its value through FromBytes, and the hash goes
 * through ToBytes. No state is kept between calls.
 */
#include "platform/guid.h"
#include "platform/text_encoding.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace platform {
namespace {

// Fills `buffer` from the kernel's random source; /dev/urandom and std::random_device are the
// fall-backs for kernels without getrandom.
void FillRandom(uint8_t* buffer, size_t size) {
  // Carried through all three sources: each continues where the one before stopped, so bytes
  // already filled are kept.
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::getrandom(buffer + done, size - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (done == size) return;
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    while (done < size) {
      ssize_t n = ::read(fd, buffer + done, size - done);
      if (n > 0)
        done += static_cast<size_t>(n);
      else if (!(n < 0 && errno == EINTR))
        break;
    }
    ::close(fd);
  }
  std::random_device device;
  for (; done < size; ++done) buffer[done] = static_cast<uint8_t>(device());
}

// Writes exactly `digits` digits, highest first, with leading zeros. 0x1F with 4 digits uses the
// shifts 12, 8, 4 and 0 and gives "001F".
void AppendHex(std::string& out, uint64_t value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kDigits[(value >> shift) & 0xF]);
}

}  // namespace

bool Guid::IsNull() const { return *this == Guid{}; }

Guid NewGuid() {
  std::array<uint8_t, 16> bytes;
  FillRandom(bytes.data(), bytes.size());
  Guid guid = FromBytes(bytes);
  // Only the top four bits change: 0xABCD becomes 0x4BCD. In the next line the top two bits become
  // binary 10, so 0xFF becomes 0xBF.
  guid.data3 = static_cast<uint16_t>((guid.data3 & 0x0FFF) | 0x4000);  // version 4
  guid.data4[0] = static_cast<uint8_t>((guid.data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return guid;
}

std::string ToString(const Guid& guid, bool braced) {
  std::string out;
  // 32 digits, 4 dashes and 2 braces make 38 characters.
  out.reserve(38);
  if (braced) out.push_back('{');
  AppendHex(out, guid.data1, 8);
  out.push_back('-');
  AppendHex(out, guid.data2, 4);
  out.push_back('-');
  AppendHex(out, guid.data3, 4);
  out.push_back('-');
  for (int i = 0; i < 8; ++i) {
    if (i == 2) out.push_back('-');
    AppendHex(out, guid.data4[i], 2);
  }
  if (braced) out.push_back('}');
  return out;
}

std::optional<Guid> ParseGuid(std::string_view text) {
  // Braces are accepted only as a pair; text with just one of them fails the length check below.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36) return std::nullopt;

  // Hex digits in order, dashes at 8, 13, 18 and 23.
  uint8_t nibbles[32];
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    int v = HexDigitValue(text[i]);
    if (v < 0) return std::nullopt;
    // Of the 36 characters 4 are dashes, so `count` ends at 32 and cannot run past the array.
    nibbles[count++] = static_cast<uint8_t>(v);
  }
  // Joins `n` digits starting at digit `first`, not counting dashes: the digits 1, 2, A, B give
  // 0x12AB.
  auto take = [&](size_t first, size_t n) {
    uint64_t value = 0;
    for (size_t i = first; i < first + n; ++i) value = (value << 4) | nibbles[i];
    return value;
  };
  Guid guid;
  guid.data1 = static_cast<uint32_t>(take(0, 8));
  guid.data2 = static_cast<uint16_t>(take(8, 4));
  guid.data3 = static_cast<uint16_t>(take(12, 4));
  for (size_t i = 0; i < 8; ++i) guid.data4[i] = static_cast<uint8_t>(take(16 + 2 * i, 2));
  return guid;
}

std::array<uint8_t, 16> ToBytes(const Guid& guid) {
  std::array<uint8_t, 16> b{};
  // Lowest byte first, whatever the host's byte order: 0x00112233 is stored as 33 22 11 00.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(guid.data1 >> (8 * i));
  for (int i = 0; i < 2; ++i) b[4 + i] = static_cast<uint8_t>(guid.data2 >> (8 * i));
  for (int i = 0; i < 2; ++i) b[6 + i] = static_cast<uint8_t>(guid.data3 >> (8 * i));
  std::memcpy(b.data() + 8, guid.data4, 8);
  return b;
}

Guid FromBytes(const std::array<uint8_t, 16>& b) {
  Guid guid;
  // The bytes are widened to uint32_t before shifting, since a byte promoted to int could be
  // shifted into the sign bit by 24.
  guid.data1 = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
               static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  guid.data2 = static_cast<uint16_t>(b[4] | b[5] << 8);
  guid.data3 = static_cast<uint16_t>(b[6] | b[7] << 8);
  std::memcpy(guid.data4, b.data() + 8, 8);
  return guid;
}

// For bytes from outside: other lengths than 16 give no value, so the copy below stays within the
// input.
std::optional<Guid> FromBytes(std::string_view bytes) {
  if (bytes.size() != 16) return std::nullopt;
  std::array<uint8_t, 16> b;
  std::memcpy(b.data(), bytes.data(), 16);
  return FromBytes(b);
}

}  // namespace platform

size_t std::hash<platform::Guid>::operator()(const platform::Guid& guid) const noexcept {
  const auto b = platform::ToBytes(guid);
  uint64_t lo, hi;
  std::memcpy(&lo, b.data(), 8);
  std::memcpy(&hi, b.data() + 8, 8);
  // Multiplying one half first keeps equal halves from cancelling to 0 in the XOR. The multiplier
  // is odd, so no two values of `hi` give the same product. The halves are loaded in host byte
  // order, so the result may differ between machines.
  return std::hash<uint64_t>()(lo ^ (hi * 0x9E3779B97F4A7C15ull));
}

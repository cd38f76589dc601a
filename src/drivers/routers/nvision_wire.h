// What the nVision router controllers (the nVision link and the NV9000 system) share on the
// wire: big-endian 32-bit words after a 16-byte header whose third word is the total length,
// the controller's error texts, the framing of received bytes by the length word and the trace
// of a message's bytes grouped in words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

class CReflectTarget;
class CSerial_AdminItem;

namespace nvision_wire {

inline constexpr std::size_t kHeaderBytes = 16;
inline constexpr std::size_t kMaxMessage = 8192;

uint32_t Word(std::span<const uint8_t> bytes, std::size_t at);
void PutWord(std::vector<uint8_t>& out, uint32_t value);
/// The controller's text for an error code; "Unknown error" for codes without one.
const char* ErrorText(uint32_t code);
/// The bytes in two hex digits, " - " between header and payload, "," before every other word;
/// after `limit` bytes ", ..." ends the text.
std::string FormatWords(std::span<const uint8_t> bytes, std::size_t limit = SIZE_MAX);

/// Frames received bytes by the length word (offset 8). There is no start marker: a length
/// outside 16..8192 can frame nothing more, and the caller must start the connection afresh.
class Framer
{
public:
    enum class EResult
    {
        eMore,
        eMessage,
        eBadLength,
    };
    Framer() { m_Buffer.reserve(kMaxMessage); }
    /// eMessage: the complete message is in TakeMessage. eBadLength: the buffer was emptied,
    /// BadLength tells the length word.
    EResult Push(uint8_t byte);
    std::vector<uint8_t> TakeMessage();
    std::size_t BadLength() const { return m_BadLength; }
    void Clear();

private:
    std::vector<uint8_t> m_Buffer;
    std::vector<uint8_t> m_Message;
    std::size_t m_Expected = 0;
    std::size_t m_BadLength = 0;
};

/// "Reflect Identifier" of the item (written back as `prefix` + the connection name when
/// absent; nothing while the item has no name yet); the target is registered again under it
/// when it differs from `current`.
void LoadReflectIdentifier(CSerial_AdminItem& item, CReflectTarget& target, std::mutex& lock, std::string& current,
                           const char* prefix = "nVision ");

}  // namespace nvision_wire

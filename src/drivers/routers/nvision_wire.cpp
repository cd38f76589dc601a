/*
 * Turns the router's byte stream into whole messages and reads and writes their big-endian words.
 * Received bytes go one at a time into Framer::Push, which learns the length from the header
 * through Word and, on eMessage, holds the finished message until TakeMessage collects it.
 * FormatWords and ErrorText make readable text of bytes and codes. Apart from the framing,
 * LoadReflectIdentifier keeps a reflect target registered under the name from the item's settings.
 */
#include "drivers/routers/nvision_wire.h"

#include <cstdio>
#include <iterator>

#include "comm/admin_item.h"
#include "gadgets/reflect_hub.h"

namespace nvision_wire {

uint32_t Word(std::span<const uint8_t> bytes, std::size_t at)
{
    // The caller must make sure that at + 3 lies inside the span; the bytes 00 00 01 2C give 300.
    return (static_cast<uint32_t>(bytes[at]) << 24) | (static_cast<uint32_t>(bytes[at + 1]) << 16) |
           (static_cast<uint32_t>(bytes[at + 2]) << 8) | bytes[at + 3];
}

void PutWord(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>((value >> shift) & 0xFF));
}

const char* ErrorText(uint32_t code)
{
    // The position in the list is the error code, 0 to 30, so inserting or moving a text changes
    // the codes after it.
    static constexpr const char* kTexts[] = {
        "Success",
        "Invalid data",
        "Unknown error",
        "Invalid Source",
        "Invalid Destination",
        "Invalid Level",
        "Too busy to process command",
        "Byte count error",
        "Command not supported",
        "Invalid command for this device",
        "Unknown command",
        "Device not configured or initialized",
        "Destination Locked",
        "Destination Protected",
        "Source Locked",
        "Source Protected",
        "Machine control router port is connected to a controlled device - point to point",
        "Machine control router port is connected to a controlled device - Broadcast",
        "Machine control router port is connected to a controlling device - point to point",
        "Machine control router port is tristated",
        "Not Active",
        "No tieline is available",
        "Tieline in use",
        "Unknown source",
        "Machine control router port is connected to a controlling device - Broadcast",
        "Breakaway",
        "Chop",
        "Machine control router port is connected to a controlling device - Broadcast-no receive",
        "Machine control router port is connected to a controlling device - receive only",
        "Machine control router port is connected to a controlled device -Broadcast-no receive",
        "Machine control router portis connected to a controlled device - receive only",
    };
    if (code < std::size(kTexts))
        return kTexts[code];
    return code == 39 ? "Cannot go active" : "Unknown error";
}

std::string FormatWords(std::span<const uint8_t> bytes, std::size_t limit)
{
    std::string text;
    char byte[8];
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        if (i == limit)
        {
            text += ", ...";
            break;
        }
        // Separators stand only before bytes 4, 8, 12 and so on, with the dash at byte 16: twenty
        // bytes give four groups joined by commas, the dash and a fifth group.
        std::snprintf(byte, sizeof byte, i == 0 || i % 4 ? "%02x" : i == kHeaderBytes ? " - %02x" : ",%02x", bytes[i]);
        text += byte;
    }
    return text;
}

Framer::EResult Framer::Push(uint8_t byte)
{
    if (m_Buffer.size() >= kMaxMessage)
        return EResult::eMore;
    m_Buffer.push_back(byte);
    if (m_Buffer.size() == kHeaderBytes)
    {
        m_Expected = Word(m_Buffer, 8);
        if (m_Expected < kHeaderBytes || m_Expected > kMaxMessage)
        {
            m_BadLength = m_Expected;
            Clear();
            return EResult::eBadLength;
        }
    }
    // m_Expected stays 0 until the 16th byte. A length of exactly 16 completes the message on the
    // same byte that revealed it.
    if (m_Expected == 0 || m_Buffer.size() != m_Expected)
        return EResult::eMore;
    // The swap avoids a copy, and the clear then drops an earlier message that was never taken.
    m_Message.swap(m_Buffer);
    m_Buffer.clear();
    m_Expected = 0;
    return EResult::eMessage;
}

std::vector<uint8_t> Framer::TakeMessage()
{
    std::vector<uint8_t> message;
    message.swap(m_Message);
    return message;
}

void Framer::Clear()
{
    m_Buffer.clear();
    m_Expected = 0;
}

void LoadReflectIdentifier(CSerial_AdminItem& item, CReflectTarget& target, std::mutex& lock, std::string& current,
                           const char* prefix)
{
    std::string identifier;
    if (!item.GetSettingText("Reflect Identifier", identifier) || identifier.empty())
    {
        // Settings are read once before the item is named: the default waits for the name.
        if (item.GetDisplayName().empty())
            return;
        identifier = prefix + item.GetDisplayName();
        item.SetSettingText("Reflect Identifier", identifier);
    }
    {
        // The lock covers the comparison and the new name and is released before the hub is
        // called. Testing IsReflectAttached as well lets a later call register again under an
        // unchanged name.
        std::lock_guard hold(lock);
        if (identifier == current && target.IsReflectAttached())
            return;
        current = identifier;
    }
    CReflectHub::UnregisterTarget(&target);
    if (CReflectHub::RegisterTarget(&target, identifier))
        target.PublishRefresh();
}

}  // namespace nvision_wire

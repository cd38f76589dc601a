/*
 * Turns changed display slots into checksummed messages and turns messages from the line into
 * labels of inbound signals. The base class tick leads to TickTimers and SendChanges; the latter
 * passes each slot that is due to SendDisplay, which has BuildMessage encode it and writes it in
 * two parts. In the other direction ReceiveByte gathers bytes until a message is full, then
 * HandleMessage decodes it. Both timer methods share m_Refresh, so sending puts off the next full
 * repeat.
 */
#include "drivers/displays/amazon_umd.h"

#include <cstdio>
#include <cstring>

#include "comm/bulk_gate.h"
#include "comm/protocol_table.h"
#include "drivers/displays/display_support.h"
#include "engine/count_down_timeout.h"
#include "platform/text_encoding.h"

MV_IMPLEMENT_DYNCREATE(CSerial_UMD_Amazon, CSerial_UMD_DisplaySlots)
MV_REGISTER_DRIVER(CSerial_UMD_Amazon)

namespace amazon_umd_detail {

constexpr size_t kMaxCharacters = 8;
constexpr uint8_t kLengthBase = 0x11;
constexpr uint8_t kStart = 0x80;
constexpr char kSentColour = 'N';
constexpr char kReceivedColour = 'D';

CSerial_UMD_DisplaySlots::SScheme AmazonScheme()
{
    CSerial_UMD_DisplaySlots::SScheme scheme;
    scheme.slotCount = CSerial_UMD_Amazon::kDisplays;
    scheme.wholeSlot = true;
    scheme.extendedIds = true;
    return scheme;
}

// Strips blanks only, not tabs or zeros. Text of nothing but blanks gives an empty string; past
// that test a last non-blank must exist, so the length cannot wrap.
std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace amazon_umd_detail

namespace aud = amazon_umd_detail;

CSerial_UMD_Amazon::CSerial_UMD_Amazon() : CSerial_UMD_DisplaySlots(aud::AmazonScheme()) {}

void CSerial_UMD_Amazon::OnTick(uint32_t elapsedMs)
{
    CSerial_BulkGate gate(this);
    CSerial_UMD_DisplaySlots::OnTick(elapsedMs);
}

void CSerial_UMD_Amazon::TickTimers(uint32_t elapsedMs)
{
    // Every message sent restarts it: after a second without one, everything goes again.
    if (CountDownTimeout(m_Refresh, elapsedMs))
    {
        m_Refresh = kRefreshMs;
        RequestRefresh();
    }
}

void CSerial_UMD_Amazon::ReadDriverSettings()
{
    // Set to the default before reading, so the result does not depend on an earlier read.
    m_bSlow = false;
    GetSettingBool("Slow", m_bSlow);
}

// a, 0x11 + n, lamps, n characters, ones' complement of the sum.
std::vector<uint8_t> CSerial_UMD_Amazon::BuildMessage(int32_t address, const std::string& text, uint32_t lamps)
{
    const std::string bytes = display_support::ToAnsi(platform::CutToCodePoints(text, aud::kMaxCharacters));
    // The text was cut by characters, but the length byte counts bytes, so the converted text is
    // limited once more.
    const size_t n = std::min(bytes.size(), aud::kMaxCharacters);
    std::vector<uint8_t> message;
    message.push_back(static_cast<uint8_t>(address & 0x7F));
    message.push_back(static_cast<uint8_t>(aud::kLengthBase + n));
    // Tally bits 0 and 1 land in swapped order: tally 0x3 gives 0x06, tally 0x7 gives 0x0E.
    message.push_back(static_cast<uint8_t>(((lamps & 1) ? 0x04 : 0) | ((lamps & 2) ? 0x02 : 0) | ((lamps & 4) ? 0x08 : 0)));
    message.insert(message.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    uint32_t sum = 0;
    for (uint8_t byte : message)
        sum += byte;
    // The cast keeps the low eight bits. Address 5 with "AB" and lamp bit 0 sums 05+13+04+41+42 =
    // 0x9F, so 0x60 is sent.
    message.push_back(static_cast<uint8_t>(~sum));
    return message;
}

void CSerial_UMD_Amazon::SendDisplay(int32_t address, const SSlot& slot)
{
    const std::vector<uint8_t> message = BuildMessage(address, slot.labelToSend, slot.tally);
    const auto trace = [&](const uint8_t* bytes, size_t count) {
        if (IsTraceOn())
            display_support::TraceData(*this, true, "Amazon", gpio_driver::Hex(bytes, count), aud::kSentColour);
    };
    // The order matters: each line mode must precede the bytes it applies to. The checksum at the
    // end still covers the address byte sent apart.
    SendTunnelControl(kLineModeAddress);
    trace(message.data(), 1);
    Write(message.data(), 1);
    SendTunnelControl(kLineModeData);
    trace(message.data() + 1, message.size() - 1);
    Write(message.data() + 1, message.size() - 1);
}

void CSerial_UMD_Amazon::SendChanges(uint32_t elapsedMs)
{
    for (int32_t n = 0; n < GetSlotCount(); ++n)
    {
        uint32_t& group = m_Groups[static_cast<size_t>(n / 4)];
        // Counted down at the first display of each group only, otherwise one tick would take off
        // the elapsed time four times.
        if (n % 4 == 0)
            CountDownTimeout(group, elapsedMs);
        SSlot& slot = Slot(n);
        // A display held back keeps its change flag and is tried again on later ticks.
        if (slot.change == 0 || (m_bSlow && group != 0))
            continue;
        slot.change = 0;
        SendDisplay(n, slot);
        m_Refresh = kRefreshMs;
        group = kGroupPauseMs;
    }
}

void CSerial_UMD_Amazon::ReceiveByte(uint8_t byte)
{
    // A byte with the top bit set starts a message even in the middle of another, whose bytes are
    // then dropped.
    if (byte & aud::kStart)
    {
        m_Buffer[0] = byte;
        m_Fill = 1;
    }
    else if (m_Fill == 0)
    {
        return;
    }
    else
    {
        // m_Fill is 1 to 19 here, because it goes back to 0 as soon as 20 bytes are in.
        m_Buffer[m_Fill++] = byte;
    }
    if (m_Fill == kReceivedLength)
    {
        HandleMessage();
        m_Fill = 0;
    }
}

void CSerial_UMD_Amazon::HandleMessage()
{
    // The text takes up to 18 bytes from byte 2 and ends early at a zero byte.
    const char* raw = reinterpret_cast<const char*>(m_Buffer.data() + 2);
    const std::string text = aud::Trimmed(display_support::FromAnsi(std::string_view(raw, strnlen(raw, kReceivedLength - 2))));
    const int32_t address = m_Buffer[0] & 0x7F;
    if (IsTraceOn())
    {
        char head[24];
        std::snprintf(head, sizeof head, " #%02d,%02x - ", address, m_Buffer[1]);
        display_support::TraceData(*this, false, "Amazon",
                                   gpio_driver::Hex(m_Buffer.data(), kReceivedLength) + head + "\"" + text + "\"",
                                   aud::kReceivedColour);
    }
    CheckRunning();  // a message before the first tick finds its inbound signal
    gpio_driver::CItemDocument document(*this);
    if (document.IsValid())
        display_support::PostReceivedLabel(*this, GetInboundSignal(address), text);
}

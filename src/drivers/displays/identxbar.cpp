/*
 * Sends the base class's label entries as fixed six-byte messages, one changed entry at a time.
 * UpdateEntries gives the base a function that finds the label of a signal, and SendNext later
 * takes one changed entry, builds its message and writes it. m_SendDelay links the calls of
 * SendNext: it holds back the first write and is set again after each one. A received
 * kRefreshRequest byte leads to RequestRefresh.
 */
#include "drivers/displays/identxbar.h"

#include "comm/protocol_table.h"
#include "core/trace.h"
#include "drivers/displays/display_support.h"
#include "engine/count_down_timeout.h"
#include "platform/text_encoding.h"

MV_IMPLEMENT_DYNCREATE(CSerial_UMD_IdentXBar, CSerial_UMD_LabelEntries)
MV_REGISTER_DRIVER(CSerial_UMD_IdentXBar)

namespace identxbar_detail {

constexpr size_t kCharacters = 4;
constexpr char kSentColour = 'N';

}  // namespace identxbar_detail

CSerial_UMD_IdentXBar::CSerial_UMD_IdentXBar() : CSerial_UMD_LabelEntries(kEntries, false) {}

void CSerial_UMD_IdentXBar::ReceiveByte(uint8_t byte)
{
    if (byte == kRefreshRequest)
        RequestRefresh();
}

void CSerial_UMD_IdentXBar::ReadDriverSettings()
{
    m_bSlow = false;
    GetSettingBool("Slow", m_bSlow);
}

std::string CSerial_UMD_IdentXBar::LoadLabelOf(const CmSignal& signal) const
{
    std::string label = signal.GetLabelText(1, 3);
    return label.empty() ? signal.GetLabelText(1, 1) : label;
}

void CSerial_UMD_IdentXBar::UpdateEntries()
{
    ShowEntries([this](const CmSignal& signal) { return LoadLabelOf(signal); }, false);  // the tally is kept, not sent
}

// 95, the entry, four characters blank padded.
std::array<uint8_t, CSerial_UMD_IdentXBar::kMessageLength> CSerial_UMD_IdentXBar::BuildMessage(int32_t entry,
                                                                                              const std::string& text)
{
    // The cut counts characters, the loop below counts ANSI bytes, so the loop has its own limit
    // to stay inside the message.
    const std::string bytes = display_support::ToAnsi(platform::CutToCodePoints(text, identxbar_detail::kCharacters));
    // The mask keeps 0 to 127 unchanged; 128 would become 0. The blanks are the padding a short
    // text leaves standing.
    std::array<uint8_t, kMessageLength> message{kMnemonic, static_cast<uint8_t>(entry & 0x7F), ' ', ' ', ' ', ' '};
    for (size_t i = 0; i < bytes.size() && i < identxbar_detail::kCharacters; ++i)
        message[2 + i] = static_cast<uint8_t>(bytes[i]);
    return message;
}

void CSerial_UMD_IdentXBar::SendNext(uint32_t elapsedMs)
{
    CountDownTimeout(m_SendDelay, elapsedMs);
    if (m_SendDelay != 0)
        return;
    int32_t n = 0;
    // With nothing changed the delay is left as it is, so an idle call starts no new gap.
    const SEntry* entry = TakeNextChanged(n);
    if (!entry)
        return;
    const auto message = BuildMessage(n, entry->displayText);
    Write(message.data(), message.size());
    if (IsTraceOn())
        TraceText("\v" + GetDisplayName() + " - IdentXBar: " + gpio_driver::Hex(message.data(), message.size()) + "\v",
                  identxbar_detail::kSentColour);
    m_SendDelay = kSendGapMs;
}

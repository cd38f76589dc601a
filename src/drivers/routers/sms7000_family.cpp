/*
 * Splits received message texts into command, fields and numbers, and keeps the books for
 * resending a refused message. Command and Fields return views into the caller's text, which has
 * to outlive them, and ParseHex then reads single fields. RefusalBook works on the message object
 * set as current at sending, so a NAK is matched with what went out last.
 */
#include "drivers/routers/sms7000_family.h"

#include <algorithm>

#include "model/signal.h"
#include "platform/text_encoding.h"

namespace sms7000 {

std::string_view Command(std::string_view text) { return text.size() >= 2 ? text.substr(0, 2) : std::string_view{}; }

std::vector<std::string_view> Fields(std::string_view text)
{
    std::vector<std::string_view> fields;
    // Without a TAB right after the command there are no fields. Past this check substr(3) is in
    // range, and "QJ\t" gives one empty field.
    if (text.size() < 3 || text[2] != '\t')
        return fields;
    std::string_view rest = text.substr(3);
    while (true)
    {
        const size_t tab = rest.find('\t');
        fields.push_back(rest.substr(0, tab));
        if (tab == std::string_view::npos)
            break;
        rest.remove_prefix(tab + 1);
    }
    return fields;
}

bool ParseHex(std::string_view field, uint32_t& value)
{
    uint64_t result = 0;
    size_t digits = 0;
    for (const char c : field)
    {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        if (digit < 0)
            break;
        // Keeps the low 32 bits, so a ninth digit pushes out the first. "1F" gives 1 * 16 + 15 =
        // 31.
        result = ((result << 4) | static_cast<uint64_t>(digit)) & 0xFFFFFFFFu;
        ++digits;
    }
    // On failure the caller's value stays as it was.
    if (digits == 0)
        return false;
    value = static_cast<uint32_t>(result);
    return true;
}

std::string ShowTabs(std::string_view text)
{
    std::string shown(text);
    for (char& c : shown)
        if (c == '\t')
            c = ',';
    return shown;
}

std::string CleanName(std::string_view text)
{
    return std::string(platform::CutToCodePoints(CmSignal::CollapseBlanks(text), kMaxNameLength));
}

std::vector<std::pair<int32_t, uint32_t>> GroupBySource(std::span<const int32_t> sources)
{
    std::vector<std::pair<int32_t, uint32_t>> groups;
    uint32_t grouped = 0;
    // The mask has one bit per level, hence at most 32 levels.
    const size_t count = std::min<size_t>(sources.size(), 32);
    for (size_t level = 0; level < count; ++level)
    {
        if (sources[level] < 0 || (grouped & (1u << level)))
            continue;
        uint32_t mask = 0;
        // Sources 5, 7, 5 give (5, 0x5) and then (7, 0x2); level 2 is already grouped when the
        // outer loop reaches it.
        for (size_t other = level; other < count; ++other)
            if (!(grouped & (1u << other)) && sources[other] == sources[level])
                mask |= 1u << other;
        grouped |= mask;
        groups.emplace_back(sources[level], mask);
    }
    return groups;
}

CQueued_MessagePtr MakeMessage(std::string_view text)
{
    auto message = std::make_shared<CQueued_Message>();
    message->bytes.assign(text.begin(), text.end());
    return message;
}

std::string_view MessageText(const CQueued_Message& message)
{
    return {reinterpret_cast<const char*>(message.bytes.data()), message.bytes.size()};
}

void RefusalBook::OnNak(CSerial_AdminItem& item)
{
    if (!m_Current)
        return;
    // Compares message objects, not texts: an equal text queued anew starts its own count.
    if (m_Current == m_Refused)
        ++m_Refusals;
    else
    {
        m_Refused = m_Current;
        m_Refusals = 0;
    }
    // The first refusal counts as 0, so ten refusals requeue the message and the eleventh drops
    // it.
    if (m_Refusals < kMaxRefusals)
        item.QueueTransmitFront(m_Current);
    m_Current.reset();
}

}  // namespace sms7000

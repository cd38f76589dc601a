// SW-P-08 users, reservations and conflict reports of CSerial_XSwitch_probel_P08.
//
// Extension message 0x60 (byte 0 the command, byte 1 0xFB, byte 2 the sub-command):
//     0x15 set user           [3..4] priority  [5..] name up to 0x00 or the end
//     0x17 reserve source     [3] matrix << 4  [4..5] source       [6..7] priority  [8..] name
//     0x18 reserve target     [3] matrix << 4  [4..5] destination  [6..7] priority  [8..] name
//     0x1A forced connect     [3] matrix << 4 | level  [4..5] destination  [6..7] source
// Holders live in label columns: 17 the user holding a target, 18 a source reservation, 19 a
// target reservation, each "priority:name". A crosspoint the current user may not switch is
// answered with error report 0x4E (code 30300, then up to 125 bytes of text) instead of being
// reported.
#include "drivers/routers/probel_p08.h"

#include <cstdio>

#include "core/text_compare.h"
#include "core/trace.h"
#include "drivers/routers/probel_family.h"
#include "engine/queued_connect.h"
#include "model/layer.h"
#include "model/signal.h"
#include "platform/text_encoding.h"

namespace probel_p08_users_detail {

/// ASCII text from `offset` up to the first 0x00 or the end of the message.
std::string ReadName(std::span<const uint8_t> m, size_t offset)
{
    std::string name;
    for (size_t i = offset; i < m.size() && m[i] != 0; ++i)
        name += static_cast<char>(m[i]);
    return platform::Cp1252ToUtf8(name);
}

int16_t ReadPriority(std::span<const uint8_t> m, size_t offset)
{
    return static_cast<int16_t>(static_cast<uint16_t>(m[offset] << 8 | m[offset + 1]));
}

/// A report text; the names go out in the ANSI code page.
std::string FormatReport(const char* format, int matrix, const char* numberPrefix, int32_t number,
                         const int32_t* second, int holderPriority, const std::string& holder, int userPriority,
                         const std::string& user, const char* what)
{
    char numbers[64];
    if (second)
        std::snprintf(numbers, sizeof numbers, "T%04d, S%04d", static_cast<int>(number), static_cast<int>(*second));
    else
        std::snprintf(numbers, sizeof numbers, "%s%04d", numberPrefix, static_cast<int>(number));
    char head[96];
    std::snprintf(head, sizeof head, "%s; M%02d, %s, ", format, matrix, numbers);
    return std::string(head) + "\"" + std::to_string(holderPriority) + ":" + platform::Utf8ToCp1252(holder) +
           "\", \"" + std::to_string(userPriority) + ":" + platform::Utf8ToCp1252(user) + "\", " + what;
}

}  // namespace probel_p08_users_detail

namespace p08users = probel_p08_users_detail;

void CSerial_XSwitch_probel_P08::ProcessExtension(std::span<const uint8_t> m)
{
    if (m[1] != kExtensionMarker)
        return;
    switch (static_cast<EExtension>(m[2]))
    {
    case EExtension::SetUser:
        if (m.size() >= 5)
            SetUser(p08users::ReadPriority(m, 3), p08users::ReadName(m, 5));
        return;
    case EExtension::ReserveSource:
    case EExtension::ReserveDestination:
        if (m.size() >= 8)
            SetReservation(static_cast<EExtension>(m[2]) == EExtension::ReserveSource, m[3] >> 4, m[4] << 8 | m[5],
                           p08users::ReadPriority(m, 6), p08users::ReadName(m, 8));
        return;
    case EExtension::ForceConnect:
        if (m.size() >= 8)
            HandleCrosspoint(m[4] << 8 | m[5], m[6] << 8 | m[7], m[3] >> 4, true, kFlagsForced, true, true);
        return;
    default:
        return;
    }
}

void CSerial_XSwitch_probel_P08::SetUser(int16_t priority, std::string name)
{
    if (name.empty())
        TraceHighlighted("\v%s: * No user set\v", GetDisplayName().c_str());
    else
        TraceHighlighted("\v%s: * User: \"%s\", Priority: %d\v", GetDisplayName().c_str(), name.c_str(), priority);
    std::lock_guard hold(m_StateLock);
    m_UserPriority = priority;
    m_UserName = std::move(name);
}

std::string CSerial_XSwitch_probel_P08::GetUserName()
{
    std::lock_guard hold(m_StateLock);
    return m_UserName;
}

int16_t CSerial_XSwitch_probel_P08::GetUserPriority()
{
    std::lock_guard hold(m_StateLock);
    return m_UserPriority;
}

void CSerial_XSwitch_probel_P08::SetReservation(bool source, int matrix, int32_t number, int16_t priority,
                                                const std::string& name)
{
    CmLayer* layer = GetLayer(matrix);
    CmSignal* signal = !layer ? nullptr : source ? layer->GetSource(number) : layer->GetTarget(number);
    if (!signal)
        return;
    signal->SetLabel(source ? kSourceReservationColumn : kTargetReservationColumn,
                     std::to_string(priority) + ":" + name);
}

std::string CSerial_XSwitch_probel_P08::CheckConflicts(int32_t destination, int32_t source, int matrix)
{
    if (destination >= kNumberLimit || source >= kNumberLimit)
        return {};
    CmLayer* layer = GetLayer(matrix);
    CmSignal* target = layer ? layer->GetTarget(destination) : nullptr;
    CmSignal* feed = layer ? layer->GetSource(source) : nullptr;
    if (!target || !feed)
        return {};
    std::string user;
    int16_t priority = 0;
    {
        std::lock_guard hold(m_StateLock);
        user = m_UserName;
        priority = m_UserPriority;
    }
    struct SCheck
    {
        CmSignal* signal;
        int32_t column;
        const char* code;
        const char* numberPrefix;
        int32_t number;
        const char* what;
    };
    const SCheck checks[] = {
        {target, kUserColumn, "E001", "T", destination, "Priority Conflict"},
        {target, kTargetReservationColumn, "E002", "T", destination, "Reservation Conflict"},
        {feed, kSourceReservationColumn, "E003", "S", source, "Reservation Conflict"},
    };
    for (const SCheck& check : checks)
    {
        std::string holder;
        int16_t holderPriority = 0;
        probel::ParsePriorityName(check.signal->GetLabelText(0, check.column), holder, holderPriority);
        if (holder.empty() || priority >= holderPriority || EqualsNoCase(holder, user))
            continue;
        return p08users::FormatReport(check.code, matrix, check.numberPrefix, check.number, nullptr, holderPriority,
                                      holder, priority, user, check.what);
    }
    return {};
}

void CSerial_XSwitch_probel_P08::SendErrorReport(uint16_t code, std::string_view text)
{
    TraceHighlighted("\v~CA%5d-%.*s\v", code, static_cast<int>(text.size()), text.data());
    std::vector<uint8_t> data{static_cast<uint8_t>(ECommand::ErrorReport), static_cast<uint8_t>(code >> 8),
                              static_cast<uint8_t>(code)};
    const std::string_view cut = text.substr(0, kMaxReportText);
    data.insert(data.end(), cut.begin(), cut.end());
    SendFrame(data);
}

// The engine's result of a crosspoint this driver reported with a ticket (MediaControl): a
// failure on a tie-line goes back to the controller on this link only.
void CSerial_XSwitch_probel_P08::OnRequestResult(CQueued_ConnectOutbound* request)
{
    if (!request || request->GetResult() != eeConnect_FailedTieline)
        return;
    const auto* ticket = dynamic_cast<const CxTicket_probel*>(request->GetTicket());
    if (!ticket || ticket->m_Origin != m_TicketOrigin)
        return;
    const int matrix = ticket->m_Layer;
    CmLayer* layer = matrix >= 0 && matrix < kMatrixCount ? GetLayer(matrix) : nullptr;
    CmSignal* target = layer ? layer->GetTarget(ticket->m_TargetNumber) : nullptr;
    if (!target || !layer->GetSource(ticket->m_SourceNumber))
        return;
    std::string holder;
    int16_t holderPriority = 0;
    probel::ParsePriorityName(target->GetLabelText(0, kUserColumn), holder, holderPriority);
    const bool forced = (request->GetFlags() & kFlagsForced) != 0;
    const int32_t source = ticket->m_SourceNumber;
    SendErrorReport(kErrorReportCode,
                    p08users::FormatReport(forced ? "E005" : "E004", matrix, "T", ticket->m_TargetNumber, &source,
                                           holderPriority, holder, static_cast<int16_t>(ticket->m_Value),
                                           ticket->m_Text,
                                           forced ? "Persistent Tie-Line Congestion" : "Tie-Line Congestion"));
}

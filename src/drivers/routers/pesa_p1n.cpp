/*
 * Drives the router by polling it and reporting only what changed. Bytes pass through p1n::Reader
 * to ProcessMessage, and ProcessUpdate compares each UD1 answer with the per-layer tables of last
 * known sources; differences are recorded there and reported upwards. In the other direction
 * BeginSalvo, SetCrosspoint and ExecuteSalvo, called in that order, gather takes and send them,
 * each followed by a poll. A take, a new connection or a restart of the item sets table entries to
 * kUnknown so that later answers are reported afresh.
 */
#include "drivers/routers/pesa_p1n.h"

#include <charconv>
#include <cstdio>

#include "comm/bulk_gate.h"
#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/utility.h"
#include "engine/ticket_connect.h"
#include "drivers/routers/layer_binding_codec.h"
#include "engine/count_down_timeout.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_Pesa_P1N, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_Pesa_P1N)

namespace p1n {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::string_view kHeader = "P1N,0,C,";

uint8_t Sum(std::string_view text)
{
    // Only the low eight bits survive: "P1N,0,C,UD1," adds up to 0x2BC, so the checksum is 0xBC
    // and travels as "BC".
    unsigned sum = 0;
    for (const char c : text)
        sum += static_cast<uint8_t>(c);
    return static_cast<uint8_t>(sum);
}

}  // namespace

// SOH, "P1N,0,C,", the command, ",", the checksum as two upper-case hex digits, EOT.
std::string Encode(std::string_view command)
{
    std::string body = std::string(kHeader) + std::string(command) + ",";
    const uint8_t sum = Sum(body);
    std::string message(1, static_cast<char>(kSOH));
    message += body;
    message += kHexDigits[sum >> 4];
    message += kHexDigits[sum & 0xF];
    message += static_cast<char>(kEOT);
    return message;
}

std::vector<std::string> Fields(std::string_view text)
{
    std::vector<std::string> fields;
    size_t at = 0;
    // The test includes at == text.size() so that a trailing comma yields a last empty field:
    // "a,,b," gives "a", "", "b", "". Empty text gives one empty field.
    while (at <= text.size())
    {
        if (at < text.size() && text[at] == '(')
        {
            // To the matching ")"; the comma after it starts the next field.
            int depth = 0;
            size_t end = at;
            for (; end < text.size(); ++end)
            {
                // Counting the depth keeps nested groups whole: "(2,0,(x,y))" becomes "2,0,(x,y)".
                // Without a matching ")" the field runs to the end of the text.
                depth += text[end] == '(' ? 1 : text[end] == ')' ? -1 : 0;
                if (depth == 0)
                    break;
            }
            fields.emplace_back(text.substr(at + 1, end - at - 1));
            at = end + 1;
            if (at < text.size() && text[at] == ',')
                ++at;
            // Unlike a plain field, a group followed by a final comma adds no empty field after
            // it.
            if (at >= text.size())
                break;
            continue;
        }
        const size_t end = std::min(text.find(',', at), text.size());
        fields.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

std::optional<std::string> Reader::Push(uint8_t byte)
{
    // SOH starts over in any state, so a message cut off halfway is dropped and the next one still
    // reads.
    if (byte == kSOH)
    {
        m_bOpen = true;
        m_Buffer.clear();
        return std::nullopt;
    }
    if (!m_bOpen)
        return std::nullopt;
    if (byte != kEOT)
    {
        // At most kBufferSize - 1 characters are held; after that, bytes are ignored until the
        // next SOH.
        if (m_Buffer.size() + 1 >= kBufferSize)
            m_bOpen = false;  // too long: dropped
        else
            m_Buffer.push_back(static_cast<char>(byte));
        return std::nullopt;
    }
    m_bOpen = false;
    if (m_Buffer.size() < 2)
        return std::nullopt;
    // The last two characters are the checksum and the rest, including its final comma, is what
    // was summed. The comparison is with upper-case digits, so "dd" does not match "DD".
    const std::string_view text = std::string_view(m_Buffer).substr(0, m_Buffer.size() - 2);
    const uint8_t sum = Sum(text);
    if (m_Buffer[m_Buffer.size() - 2] != kHexDigits[sum >> 4] || m_Buffer.back() != kHexDigits[sum & 0xF])
        return std::nullopt;
    return std::string(text);
}

}  // namespace p1n

namespace pesa_p1n_detail {

/// A 1-based number of a field; 0 for an empty or unreadable field.
int64_t Number(std::string_view field)
{
    // Parsing stops at the first character that is not a digit, so "12x" reads as 12, and a number
    // too large for int64_t gives 0. Negative numbers come through, which is why callers test for
    // <= 0.
    int64_t value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    return error == std::errc() && end != field.data() ? value : 0;
}

}  // namespace pesa_p1n_detail

CSerial_XSwitch_Pesa_P1N::CSerial_XSwitch_Pesa_P1N()
{
    SetLayerCount(kLayerCount);
    SetReplyTimeouts(10000, 11000, 2000);
}

CSerial_XSwitch_Pesa_P1N::~CSerial_XSwitch_Pesa_P1N() { CSerial_Admin::UnregisterInterfaces(this); }

std::string CSerial_XSwitch_Pesa_P1N::TakeCommand(const SSalvo& entry)
{
    std::string levels;
    // Ends after the highest set bit, so no trailing commas are written. For destination 5, source
    // 2 and mask 0b101, position 0 writes "3", position 1 only its comma and position 2 ",3",
    // giving "IS1,(6,3,,3)".
    for (int n = 0; n < kLayerCount && (entry.mask >> n) != 0; ++n)
    {
        if (n > 0)
            levels += ',';
        if (entry.mask & (1u << n))
            levels += std::to_string(entry.source + 1);
    }
    return "IS1,(" + std::to_string(entry.destination + 1) + "," + levels + ")";
}

void CSerial_XSwitch_Pesa_P1N::SendCommand(std::string_view text)
{
    {
        // Every command restarts the poll interval, not just a poll. The mutex is taken here, so
        // callers must not hold it.
        std::lock_guard hold(m_StateLock);
        m_PollTimer = kPollMs;
    }
    const std::string message = p1n::Encode(text);
    Write(message.data(), message.size());
    if (!IsTraceOn() || text == "UD1")
        return;
    std::string shown;
    for (const char c : message)
    {
        if (static_cast<uint8_t>(c) < 0x20)
        {
            char code[8];
            std::snprintf(code, sizeof code, "<%02x>", static_cast<uint8_t>(c));
            shown += code;
        }
        else
            shown += c;
    }
    TraceText(FormatCurrentTimeOfDay() + " >>> " + GetDisplayName() + " - PESA P1N: " + shown, 'N');
}

CSerial_XSwitch_Pesa_P1N::SLayerTable* CSerial_XSwitch_Pesa_P1N::TableLocked(int layer)
{
    // Checking the range here lets callers pass an unchecked layer and test for null. A table is
    // made on first use and reads its Local setting only then; the pointer is valid only while the
    // lock is held, because OnDocumentAttached deletes the tables.
    if (layer < 0 || layer >= kLayerCount)
        return nullptr;
    auto& table = m_Tables[static_cast<size_t>(layer)];
    if (!table)
    {
        table = std::make_unique<SLayerTable>();
        bool local = false;
        GetSettingBool(layer_binding::LocalName(layer), local);
        table->bLocal = local;
    }
    return table.get();
}

void CSerial_XSwitch_Pesa_P1N::ResetTablesLocked()
{
    // Only the sources are forgotten; bLocal keeps its value.
    for (auto& table : m_Tables)
        if (table)
            table->sources.assign(kTableSize, kUnknown);
}

void CSerial_XSwitch_Pesa_P1N::ReceiveByte(uint8_t byte)
{
    if (std::optional<std::string> text = m_Reader.Push(byte))
        ProcessMessage(*text);
}

void CSerial_XSwitch_Pesa_P1N::ProcessMessage(const std::string& text)
{
    // Any message with a correct checksum counts as a sign of life, not only a UD1 answer.
    ResetReplyTimer();
    const std::vector<std::string> fields = p1n::Fields(text);
    const bool update = fields.size() >= 4 && fields[0] == "P1N" && fields[3] == "UD1";
    // An answer without groups, "P1N,0,C,UD1,", splits into five fields with the last one empty;
    // it is left out of the trace, which idle polling would otherwise fill.
    if (IsTraceOn() && !(update && (fields.size() == 4 || (fields.size() == 5 && fields[4].empty()))))
        TraceText(FormatCurrentTimeOfDay() + " <<< " + GetDisplayName() + " - PESA P1N: " + text, 'F');
    if (!update)
        return;
    // ProcessUpdate returns the changes instead of reporting them itself, so ReportCrosspoint runs
    // after m_StateLock is released.
    for (const SReport& r : ProcessUpdate(fields))
    {
        TraceReportPlain("X-Switch: T:%04d, S:%04d, M:%02d - PESA P1N", r.destination, r.source, r.layer);
        ReportCrosspoint(r.destination, r.source, r.layer, 0, nullptr, false);
    }
}

std::vector<CSerial_XSwitch_Pesa_P1N::SReport> CSerial_XSwitch_Pesa_P1N::ProcessUpdate(
    const std::vector<std::string>& fields)
{
    std::vector<SReport> reports;
    std::lock_guard hold(m_StateLock);
    for (size_t f = 4; f < fields.size(); ++f)
    {
        const std::vector<std::string> group = p1n::Fields(fields[f]);
        if (group.empty())
            continue;
        const int64_t destination = pesa_p1n_detail::Number(group[0]);
        if (destination <= 0 || destination > kTableSize)
            continue;
        // Pairs of source and an ignored value, one per level position, after the second value.
        for (size_t n = 0; 2 + 2 * n < group.size() && n < static_cast<size_t>(kLayerCount); ++n)
        {
            // For "6,0,3,0,,0,3,0" the destination is 5, and the sources are read from indexes 2,
            // 4 and 6: source 2 on layers 0 and 2, while the empty field on layer 1 reads as 0 and
            // is skipped.
            const int64_t source = pesa_p1n_detail::Number(group[2 + 2 * n]);
            if (source <= 0 || source > kTableSize)
                continue;
            SLayerTable* table = TableLocked(static_cast<int>(n));
            uint16_t& recorded = table->sources[static_cast<size_t>(destination - 1)];
            if (recorded == source - 1)
                continue;
            recorded = static_cast<uint16_t>(source - 1);
            reports.push_back({static_cast<int>(destination - 1), static_cast<int>(source - 1), static_cast<int>(n)});
        }
    }
    return reports;
}

void CSerial_XSwitch_Pesa_P1N::OnTick(uint32_t elapsedMs)
{
    if (!CheckReplyTimeouts(elapsedMs))
    {
        // Clearing the flag makes the first tick after recovery count as a start, which reloads
        // the settings, resets the tables and sends "URD" again.
        m_bRunning = false;
        return;
    }
    const bool running = CSerial_Admin::IsItemRunning(this);
    const bool started = running && !m_bRunning;
    m_bRunning = running;
    if (started)
    {
        LoadSettings();
        {
            std::lock_guard hold(m_StateLock);
            ResetTablesLocked();
        }
        SendCommand("URD");
    }
    bool pollDue = false;
    {
        // The result is carried out of the block because SendCommand locks the same non-recursive
        // mutex.
        std::lock_guard hold(m_StateLock);
        pollDue = CountDownTimeout(m_PollTimer, elapsedMs);
    }
    if (pollDue && GetPendingWriteCount() <= kMaxPendingWrites)
        SendCommand("UD1");
}

void CSerial_XSwitch_Pesa_P1N::OnConnected()
{
    {
        std::lock_guard hold(m_StateLock);
        // Routes may have changed while disconnected, so the recorded sources are forgotten before
        // the first request goes out.
        ResetTablesLocked();
    }
    SendCommand("KCI");
    SendCommand("URD");
    SendCommand("UD1");
}

void CSerial_XSwitch_Pesa_P1N::OnDocumentAttached()
{
    CSerial_XSwitch::OnDocumentAttached();
    std::lock_guard hold(m_StateLock);
    // Dropping the tables, not just resetting them, makes TableLocked read the Local settings
    // again.
    for (auto& table : m_Tables)
        table.reset();
}

void CSerial_XSwitch_Pesa_P1N::OnCommunicationRestored(bool wasNotOk)
{
    if (!wasNotOk)
        ReportCommState(true);
}

void CSerial_XSwitch_Pesa_P1N::OnCommunicationLost()
{
    ClearTransmitQueue();
    ReportCommState(false);
}

bool CSerial_XSwitch_Pesa_P1N::OnRetry(uint32_t /*attempt*/)
{
    ClearTransmitQueue();
    return true;
}

void CSerial_XSwitch_Pesa_P1N::BeginSalvo()
{
    std::lock_guard hold(m_StateLock);
    m_Salvo.clear();
}

bool CSerial_XSwitch_Pesa_P1N::SetCrosspoint(int target, int source, int layer)
{
    if (target < 0 || source < 0 || source >= kTableSize)
        return false;
    std::lock_guard hold(m_StateLock);
    SLayerTable* table = TableLocked(layer);
    if (!table || table->bLocal)
        return false;
    bool merged = false;
    // Takes of one source to one destination share an entry: layers 0 and 2 turn the mask from
    // 0b001 into 0b101 and need a single command. TableLocked has already limited the layer to
    // 0..31, which keeps the shift defined.
    for (SSalvo& entry : m_Salvo)
        if (entry.destination == target && entry.source == source)
        {
            entry.mask |= 1u << layer;
            merged = true;
            break;
        }
    if (!merged)
        m_Salvo.push_back({target, source, 1u << layer});
    // The recorded source is forgotten so that the next answer is reported even if the router did
    // not switch. A target beyond the table is still queued.
    if (target < kTableSize)
        table->sources[static_cast<size_t>(target)] = kUnknown;
    return true;
}

void CSerial_XSwitch_Pesa_P1N::ExecuteSalvo()
{
    std::vector<SSalvo> salvo;
    {
        std::lock_guard hold(m_StateLock);
        // Works on a copy because SendCommand takes the lock itself. The list stays filled until
        // the next BeginSalvo, so a second call would send it again.
        salvo = m_Salvo;
    }
    if (salvo.empty())
        return;
    // Must outlive the loop, so that the takes and their polls leave in one write.
    CSerial_BulkGate gate(this);
    for (const SSalvo& entry : salvo)
    {
        SendCommand(TakeCommand(entry));
        SendCommand("UD1");
    }
}

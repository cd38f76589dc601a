/*
 * Operates a switcher over the framed binary ACOS protocol: sends takes, state queries and source
 * labels, and turns its frames into crosspoint reports and GPI changes for red tallies. Outgoing
 * payloads pass through Send, which writes at once when m_bClearToSend is set and queues
 * otherwise; OnTick empties the queue. ReceiveByte checks and answers each frame and passes good
 * ones to ProcessPayload, which picks the handler. When nothing has answered by the next poll,
 * OnTick drops the queue and later has Synchronise ask for the state again. The entry points take
 * m_Lock, and the sending and handling helpers run with it held.
 */
#include "drivers/routers/thomson_acos.h"

#include <algorithm>
#include <cstdio>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "core/utility.h"
#include "engine/count_down_timeout.h"
#include "engine/queued_gpis.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "platform/text_encoding.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_Thomson_ACOS, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_Thomson_ACOS)

namespace thomson_acos_detail {

using ACOS = CSerial_XSwitch_Thomson_ACOS;

constexpr size_t kTracedBytes = 41;
constexpr size_t kTallyAt = 5;
constexpr int32_t kGpiInputs = 0;
constexpr int32_t kMaxGpiBase = 65536;

std::vector<uint8_t> Command(ACOS::ECommand command, std::initializer_list<uint8_t> rest = {})
{
    std::vector<uint8_t> payload{static_cast<uint8_t>(static_cast<uint16_t>(command) >> 8),
                                 static_cast<uint8_t>(command)};
    payload.insert(payload.end(), rest);
    return payload;
}

std::string TrimRight(std::string text)
{
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

}  // namespace thomson_acos_detail

namespace acos_wire = thomson_acos_detail;

CSerial_XSwitch_Thomson_ACOS::CSerial_XSwitch_Thomson_ACOS()
{
    SetLayerCount(8);
    m_Buffer.reserve(kBufferSize);
}

CSerial_XSwitch_Thomson_ACOS::~CSerial_XSwitch_Thomson_ACOS() { CSerial_Admin::UnregisterInterfaces(this); }

size_t CSerial_XSwitch_Thomson_ACOS::GetLabelChars() const
{
    std::lock_guard hold(m_Lock);
    return m_LabelMode == 3 ? 4 : 8;
}

bool CSerial_XSwitch_Thomson_ACOS::IsSynchronised() const
{
    std::lock_guard hold(m_Lock);
    return m_bSynchronised;
}

std::optional<std::pair<int, int>> CSerial_XSwitch_Thomson_ACOS::BusOf(int target)
{
    if (target < 0 || target >= kTargetLimit)
        return std::nullopt;
    if (target < kFirstWideTarget)
        return std::pair{target / kDirectIndexes, target % kDirectIndexes};
    // Buses from kFirstWideBus on hold kWideIndexes targets each, so kFirstWideTarget + 2 is index
    // 2 on the first wide bus. TargetOf reverses this for an index below the width of its bus.
    return std::pair{kFirstWideBus + (target - kFirstWideTarget) / kWideIndexes, (target - kFirstWideTarget) % kWideIndexes};
}

int CSerial_XSwitch_Thomson_ACOS::TargetOf(int bus, int index)
{
    return bus < kFirstWideBus ? bus * kDirectIndexes + index : kFirstWideTarget + (bus - kFirstWideBus) * kWideIndexes + index;
}

// 02, L, payload (L bytes), checksum: the two's complement of the payload's sum.
std::vector<uint8_t> CSerial_XSwitch_Thomson_ACOS::Frame(std::span<const uint8_t> payload)
{
    // In hexadecimal, the payload 02 01 00 FF 00 sums to 102, cut to 02, so the frame reads 02 05
    // 02 01 00 FF 00 FE. The length is a single byte, so a payload must not exceed 255 bytes.
    std::vector<uint8_t> frame{eeStx, static_cast<uint8_t>(payload.size())};
    uint8_t sum = 0;
    for (const uint8_t byte : payload)
        sum = static_cast<uint8_t>(sum + byte);
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.push_back(static_cast<uint8_t>(-sum));
    return frame;
}

// "<time> >>> <item> - ACOS: 02,0a - 01,01,..."
std::string CSerial_XSwitch_Thomson_ACOS::WireTrace(const char* direction, std::span<const uint8_t> bytes) const
{
    std::string text = "\v" + FormatCurrentTimeOfDay() + " " + direction + " " + GetDisplayName() + " - ACOS: ";
    char hex[8];
    for (size_t i = 0; i < std::min(bytes.size(), acos_wire::kTracedBytes); ++i)
    {
        std::snprintf(hex, sizeof hex, i == 0 ? "%02x" : i == 2 ? " - %02x" : ",%02x", bytes[i]);
        text += hex;
    }
    if (bytes.size() > acos_wire::kTracedBytes)
        text += ",...";
    return text;
}

// ---- settings ---------------------------------------------------------------------------------

void CSerial_XSwitch_Thomson_ACOS::ReadSettings(bool withBinding)
{
    if (withBinding)
        LoadSettings();
    int32_t base = 0;
    GetSettingInt("Map R1 Signal", base);
    // Zero passes and means that tallies are not mapped; HandleRedTallies returns early on it. The
    // caller holds m_Lock.
    if (base < 0 || base > acos_wire::kMaxGpiBase)
    {
        TracePlain("~CA%s: ACOS: \"Map R1 Signal\" %d is no GPI number, tallies not mapped", GetDisplayName().c_str(), base);
        base = 0;
    }
    m_RedBase = base;
}

void CSerial_XSwitch_Thomson_ACOS::OnSerial_Attach()
{
    CSerial_XSwitch::OnSerial_Attach();
    std::lock_guard hold(m_Lock);
    ReadSettings(true);
}

void CSerial_XSwitch_Thomson_ACOS::OnDocumentAttached()
{
    CSerial_XSwitch::OnDocumentAttached();
    std::lock_guard hold(m_Lock);
    bool enabled = true;
    if (!GetSettingBool("Enable Labels", enabled))
    {
        enabled = true;
        SetSettingBool("Enable Labels", true);
    }
    m_bLabelsEnabled = enabled;
    GetSettingInt("Label", m_LabelMode);
    if (IsConnectionOpen())
    {
        ReadSettings(true);
        // With the connection already open, OnTick has to ask for the state again. Clearing the
        // tallies makes the next mapped report queue a change for each lit tally, but none for
        // dark ones.
        m_bSynchronised = false;
        m_Tallies.fill(0);
    }
}

void CSerial_XSwitch_Thomson_ACOS::OnTargetChanged(CmSignal* /*signal*/)
{
    std::lock_guard hold(m_Lock);
    // Each change restarts the delay, so a burst of them ends in one pass. A stored serial of 0
    // makes OnTick call UpdateLabels even when the matrix serial is the same.
    m_LabelTimer = kChangedLabelMs;
    m_StoredSerial = 0;
}

// ---- sending ----------------------------------------------------------------------------------

void CSerial_XSwitch_Thomson_ACOS::WriteFrame(const std::vector<uint8_t>& frame)
{
    Write(frame.data(), frame.size());
    if (IsTraceOn())
        TraceText(WireTrace(">>>", frame) + "\v", 'F');
}

void CSerial_XSwitch_Thomson_ACOS::Send(std::vector<uint8_t> payload)
{
    std::vector<uint8_t> frame = Frame(payload);
    // Writing uses up the permission, so further frames are queued until it is set again. A frame
    // sent while it is set goes ahead of those already queued.
    if (std::exchange(m_bClearToSend, false))
    {
        WriteFrame(frame);
        return;
    }
    auto message = std::make_shared<CQueued_Message>();
    message->bytes = std::move(frame);
    QueueTransmit(std::move(message));
}

bool CSerial_XSwitch_Thomson_ACOS::SetCrosspoint(int target, int source, int /*layer*/)
{
    std::lock_guard hold(m_Lock);
    const auto bus = BusOf(target);
    if (!bus || source < 0 || source > kMaxSource)
        return false;
    if (GetTransmitCount() >= kQueueLimit)
    {
        TracePlain("~CA%s: ACOS: %d messages wait, take refused", GetDisplayName().c_str(), static_cast<int>(kQueueLimit));
        return false;
    }
    // Sources count from 1 on the wire: source 0 goes out as 1, and HandleBusReport subtracts it
    // again.
    Send(acos_wire::Command(ECommand::Take, {static_cast<uint8_t>(bus->first), static_cast<uint8_t>(bus->second),
                                  static_cast<uint8_t>(source + 1)}));
    return true;
}

// The order the switcher expects: modes, bus queries (buses 0-3 indexes 0-7, bus 16 indexes
// 0-63), then tallies.
void CSerial_XSwitch_Thomson_ACOS::Synchronise()
{
    // OnTick calls this with permission to send, so the first of the 102 payloads (4 for modes, 4
    // * 8 + 64 bus queries, 2 for tallies) is written and the others queue up.
    m_bSynchronised = true;
    Send({0x02, 0x03, 0x00, 0xFF, 0x00, 0x01});
    Send({0x02, 0x03, 0x00, 0xFF, 0x01, 0x01});
    Send({0x02, 0x01, 0x00, 0xFF, 0x00});
    Send({0x02, 0x01, 0x00, 0xFF, 0x01});
    const std::pair<int, int> buses[] = {{0, 8}, {1, 8}, {2, 8}, {3, 8}, {kFirstWideBus, 64}};
    for (const auto& [bus, indexes] : buses)
        for (int index = 0; index < indexes; ++index)
            Send(acos_wire::Command(ECommand::AskBus, {static_cast<uint8_t>(bus), static_cast<uint8_t>(index), 0x01}));
    Send({0x03, 0x03, 0x00, 0x00, 0x01});
    Send({0x03, 0x01, 0x00, 0x00});
    m_LabelTimer = kSyncLabelMs;
}

void CSerial_XSwitch_Thomson_ACOS::UpdateLabels()
{
    CmLayer* layer = GetLayer(0);
    if (!layer)
        return;
    const size_t chars = m_LabelMode == 3 ? 4 : 8;
    // Both sizes fit the one-byte length of a frame: 4 + 32 * 5 is 164 bytes, 4 + 16 * 9 is 148.
    const size_t perMessage = chars == 4 ? 32 : 16;
    std::vector<uint8_t> payload;
    uint8_t count = 0;
    const auto flush = [&] {
        if (count == 0)
            return;
        // The count is filled in last, over the 0 put there as a placeholder. Emptying the payload
        // makes the next label start a new message.
        payload[3] = count;
        Send(std::exchange(payload, {}));
        count = 0;
    };
    const int sources = std::min(layer->GetSourceCount(), kLabelSources);
    for (int j = 1; j <= sources; ++j)
    {
        CmSignal* source = layer->GetSource(j - 1);
        if (!source)
            continue;
        CmSignal* upstream = source->GetUpstreamSource();
        const std::string text = acos_wire::TrimRight((upstream ? upstream : source)->GetLabelText(0, m_LabelMode));
        std::optional<std::string>& sent = m_SentLabels[static_cast<size_t>(j)];
        // Until a label has been sent, the text reported by the switcher is the one compared, so
        // names it already shows are not sent again. Trimming keeps padding from counting as a
        // difference.
        if (text == acos_wire::TrimRight(sent ? *sent : m_ReportedLabels[static_cast<size_t>(j)]))
            continue;
        sent = text;
        if (payload.empty())
            payload = acos_wire::Command(ECommand::Labels, {0x00, 0x00});
        payload.push_back(static_cast<uint8_t>(j));
        std::string wire(chars, ' ');
        WideToAnsiPadded(wire.data(), text, chars, static_cast<int>(chars), ' ');
        payload.insert(payload.end(), wire.begin(), wire.end());
        if (IsTraceOn())
            TraceText("\v" + FormatCurrentTimeOfDay() + " >>> " + GetDisplayName() + " - ACOS: " +
                          (j < 10 ? "00" : j < 100 ? "0" : "") + std::to_string(j) + " = \"" + text + "\"\v",
                      'F');
        if (++count == perMessage)
            flush();
    }
    flush();
}

// ---- receiving --------------------------------------------------------------------------------

void CSerial_XSwitch_Thomson_ACOS::ReceiveByte(uint8_t byte)
{
    std::lock_guard hold(m_Lock);
    if (m_ReceiveLength == 0)
    {
        if (byte == eeStx)
        {
            m_Buffer.assign(1, byte);
            m_ReceiveLength = 1;
        }
        else if (byte == eeAck)
        {
            m_PollTimer = kAnsweredPollMs;
            m_bClearToSend = true;
            ReportCommState(true);
            if (IsTraceOn())
                TracePlain("\v%s < ACOS %010d: 06\v", GetDisplayName().c_str(), static_cast<int>(GetMonotonicMilliseconds()));
        }
        return;
    }
    if (m_Buffer.size() < kBufferSize)
        m_Buffer.push_back(byte);
    ++m_ReceiveLength;
    // A frame is start, length, L payload bytes and checksum, so L = 5 is complete at the eighth
    // byte. Testing for two bytes first keeps m_Buffer[1] from being read before it exists.
    if (m_ReceiveLength < 2 || m_ReceiveLength < size_t{m_Buffer[1]} + 3)
        return;
    m_ReceiveLength = 0;
    const std::span<const uint8_t> payload(m_Buffer.data() + 2, m_Buffer[1]);
    // Together with its checksum a good payload adds up to a multiple of 256: in hexadecimal, 102
    // + FE is 200, cut to 00. A bad one is answered with NAK and goes no further.
    uint8_t sum = m_Buffer.back();
    for (const uint8_t b : payload)
        sum = static_cast<uint8_t>(sum + b);
    const uint8_t answer = sum == 0 ? eeAck : eeNak;
    Write(&answer, 1);
    if (sum == 0)
        ProcessPayload(payload);
}

void CSerial_XSwitch_Thomson_ACOS::ProcessPayload(std::span<const uint8_t> payload)
{
    // A good frame gives permission to send just as an ACK does, whatever its command.
    m_bClearToSend = true;
    if (IsTraceOn())
        TraceText(WireTrace("<<<", payload) + "\v", 'F');
    if (payload.size() < 2)
        return;
    switch (static_cast<ECommand>(payload[0] << 8 | payload[1]))
    {
    case ECommand::Resynchronise:
        // Only marks the state as old; OnTick synchronises once the queue is empty.
        m_bSynchronised = false;
        break;
    case ECommand::BusReport:
        HandleBusReport(payload);
        break;
    case ECommand::LabelReport:
        HandleLabelReport(payload);
        break;
    case ECommand::RedTallies:
        HandleRedTallies(payload);
        break;
    default:
        break;
    }
}

void CSerial_XSwitch_Thomson_ACOS::HandleBusReport(std::span<const uint8_t> payload)
{
    if (payload.size() < 5)
        return;
    const int target = TargetOf(payload[2], payload[3]);
    // A wire source of 0 becomes -1, which is traced but not reported.
    const int source = payload[4] - 1;
    TraceReportPlain("\v%s: X-Switch: T:%04d, S:%04d, L:-- - ACOS\v", GetDisplayName().c_str(), target, source);
    if (target < kReportLimit && source >= 0 && source < kReportLimit)
        ReportCrosspoint(target, source, 0, 0, nullptr, false);
}

// 02 02, format, N, then N entries: source number, C characters (ended early by a 0 byte).
void CSerial_XSwitch_Thomson_ACOS::HandleLabelReport(std::span<const uint8_t> payload)
{
    const size_t chars = m_LabelMode == 3 ? 4 : 8;
    // The format byte must match the label width in use, 0 for 4 characters and 1 for 8; otherwise
    // the entries would be cut at the wrong places.
    if (payload.size() < 4 || payload[2] != (chars == 4 ? 0 : 1))
        return;
    // The announced count is limited to the whole entries present: with 8 characters and 100
    // bytes, (100 - 4) / 9 leaves 10.
    const size_t count = std::min<size_t>(payload[3], (payload.size() - 4) / (chars + 1));
    TracePlain("\v%s <<< %s - ACOS: L=%d, C=%d\v", FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(),
               static_cast<int>(payload.size()), static_cast<int>(count));
    for (size_t i = 0; i < count; ++i)
    {
        const auto entry = payload.subspan(4 + i * (chars + 1), chars + 1);
        const auto text = entry.subspan(1);
        std::string label(text.begin(), std::find(text.begin(), text.end(), uint8_t{0}));
        m_ReportedLabels[entry[0]] = platform::Cp1252ToUtf8(label);
        TracePlain("\v%s <<< %s - ACOS: %03d = \"%s\"\v", FormatCurrentTimeOfDay().c_str(), GetDisplayName().c_str(),
                   static_cast<int>(entry[0]), m_ReportedLabels[entry[0]].c_str());
    }
}

void CSerial_XSwitch_Thomson_ACOS::HandleRedTallies(std::span<const uint8_t> payload)
{
    if (payload.size() < acos_wire::kTallyAt || payload[2] != 0 || payload[3] != 0 || payload[4] != 0)
        return;
    if (m_RedBase == 0 || !GetConfiguration())
        return;
    const size_t bytes = std::min(payload.size() - acos_wire::kTallyAt, kTallyBytes);
    for (size_t k = 0; k < bytes; ++k)
    {
        const uint8_t now = payload[acos_wire::kTallyAt + k];
        // Only flipped bits matter: from 05 to 06 the difference is 03, so bit 0 goes off and bit
        // 1 goes on. The new byte is stored in the same step.
        const uint8_t changed = now ^ std::exchange(m_Tallies[k], now);
        for (int n = 0; changed && n < 8; ++n)
        {
            if (!(changed & (1u << n)))
                continue;
            // Byte 2, bit 3 is tally 19; with a base of 100 it drives GPI 119. A base close to the
            // limit can push the sum to 65536 or more, and those tallies are skipped.
            const int tally = static_cast<int>(8 * k) + n;
            const int64_t gpi = int64_t{m_RedBase} + tally;
            const bool on = now & (1u << n);
            if (gpi >= 65536 || !QueueGpiChange(nullptr, acos_wire::kGpiInputs, static_cast<uint32_t>(gpi), on ? 1 : 0,
                                                GetDisplayName(), 0))
                continue;
            if (IsTraceOn())
                TracePlain("\v~CN%s --- %s - Kayak: S%03d ~CARed~CN Tally %s - I-%05d\v", FormatCurrentTimeOfDay().c_str(),
                           GetDisplayName().c_str(), tally, on ? "ON " : "OFF", static_cast<int>(gpi));
        }
    }
}

// ---- time -------------------------------------------------------------------------------------

void CSerial_XSwitch_Thomson_ACOS::OnTick(uint32_t elapsedMs)
{
    std::lock_guard hold(m_Lock);
    if (CountDownTimeout(m_PollTimer, elapsedMs))
    {
        // Still no permission means that nothing has answered the last frame sent through Send.
        // The queue is emptied, waiting takes included, and clearing m_bSynchronised brings the
        // queries back later.
        if (!m_bClearToSend)
        {
            m_bSynchronised = false;
            if (ReportCommState(false))
                TracePlain("~CA%s: ACOS: the switcher does not answer", GetDisplayName().c_str());
            ClearTransmitQueue();
        }
        // Set so that Send writes the keep-alive at once; Send clears it again, and silence until
        // the next expiry then shows as a loss.
        m_bClearToSend = true;
        Send(acos_wire::Command(ECommand::KeepAlive));
        m_PollTimer = kPollMs;
        return;
    }
    if (!m_bClearToSend)
        return;
    CQueued_MessagePtr next;
    // One queued frame goes out per tick and ends that tick, so synchronising and labels wait
    // until the queue is empty.
    if (DequeueTransmit(next))
    {
        WriteFrame(next->bytes);
        return;
    }
    if (!m_bSynchronised)
    {
        Synchronise();
        return;
    }
    // The label timer comes last in the condition, so it runs only in otherwise idle ticks with
    // labels enabled.
    if (m_bLabelsEnabled && GetConfiguration() && CountDownTimeout(m_LabelTimer, elapsedMs))
    {
        m_LabelTimer = kLabelMs;
        CMatrix* matrix = GetDocumentMatrix();
        const uint32_t serial = matrix ? matrix->GetModificationSerial() : 0;
        if (m_StoredSerial == 0 || serial != m_StoredSerial)
        {
            m_StoredSerial = serial;
            UpdateLabels();
        }
    }
}

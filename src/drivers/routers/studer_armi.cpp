/*
 * Keeps the known source of each target in step with the router by asking for one target at a
 * time. Bytes pass through ReceiveByte, bare or framed, to ProcessArmiMessage, which clears the
 * awaited flag, reports a changed source and moves the poll index on. OnTick then asks for the
 * next target, or treats a flag still set when the poll timer ends as a missing answer. Takes
 * leave through the same SendArmiMessage, so they await an answer too. m_StateLock is released
 * before writing or reporting.
 */
#include "drivers/routers/studer_armi.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "drivers/routers/router_helpers.h"
#include "engine/count_down_timeout.h"
#include "engine/ticket_connect.h"
#include "model/layer.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_Studer_ARMI, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_Studer_ARMI)
MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_Studer_FramedARMI, CSerial_XSwitch_Studer_ARMI)
MV_REGISTER_DRIVER(CSerial_XSwitch_Studer_FramedARMI)

namespace {

constexpr size_t kMessageLength = 5;
constexpr uint8_t kNoNumber = 0xFF;
constexpr uint8_t kEscapeXor = 0x20;

bool IsCommand(uint8_t byte)
{
    using ECommand = CSerial_XSwitch_Studer_ARMI::ECommand;
    return byte == static_cast<uint8_t>(ECommand::Connect) || byte == static_cast<uint8_t>(ECommand::Disconnect) ||
           byte == static_cast<uint8_t>(ECommand::Interrogate);
}

/// Bytes the framed driver sends escaped: the framing bytes. The router's own frames escape the
/// control bytes too (IsIgnoredControl), but it takes them plain from us ("90 00 05 00 07").
bool NeedsEscape(uint8_t byte)
{
    return byte == 0x02 || byte == 0x03 || byte == 0x10;
}

/// Control bytes the framed driver ignores wherever they come.
bool IsIgnoredControl(uint8_t byte)
{
    return byte == 0x05 || byte == 0x06 || byte == 0x15 || byte == 0x16 || byte == 0x1B;
}

// Numbers go high byte first: connecting source 7 to target 300 (0x012C) gives 90 01 2C 00 07.
// Other commands ignore the source argument and carry FF FF. The casts drop higher bits, so
// callers keep numbers in range.
CSerial_XSwitch_Studer_ARMI::Message MakeMessage(CSerial_XSwitch_Studer_ARMI::ECommand command, int32_t target,
                                                 int32_t source)
{
    const bool withSource = command == CSerial_XSwitch_Studer_ARMI::ECommand::Connect;
    return {static_cast<uint8_t>(command), static_cast<uint8_t>(target >> 8), static_cast<uint8_t>(target),
            withSource ? static_cast<uint8_t>(source >> 8) : kNoNumber, withSource ? static_cast<uint8_t>(source) : kNoNumber};
}

}  // namespace

CSerial_XSwitch_Studer_ARMI::CSerial_XSwitch_Studer_ARMI()
{
    SetLayerCount(1);
    m_Known.fill(kUnknown);
}

CSerial_XSwitch_Studer_ARMI::~CSerial_XSwitch_Studer_ARMI() { CSerial_Admin::UnregisterInterfaces(this); }

std::vector<uint8_t> CSerial_XSwitch_Studer_ARMI::Encode(const Message& message) const
{
    return {message.begin(), message.end()};
}

void CSerial_XSwitch_Studer_ARMI::TraceBytes(const uint8_t* bytes, size_t length, char colour)
{
    if (IsTraceOn())
        TraceText("\v" + GetDisplayName() + " - Studer: " + router_helpers::FormatHexBytes({bytes, length}) + "\v", colour);
}

void CSerial_XSwitch_Studer_ARMI::SendArmiMessage(const Message& message)
{
    const std::vector<uint8_t> bytes = Encode(message);
    {
        // Set before the write, so that a quick answer on the I/O thread clears the flag after it
        // was set and not before.
        std::lock_guard hold(m_StateLock);
        m_bAwaiting = true;
    }
    Write(bytes.data(), bytes.size());
    TraceBytes(bytes.data(), bytes.size(), 'N');
}

void CSerial_XSwitch_Studer_ARMI::ReceiveByte(uint8_t byte)
{
    // Outside a message only a command byte starts one; anything else is skipped, which finds the
    // message start again after stray bytes.
    if (m_Position == 0)
    {
        m_Buffer[0] = byte;
        if (IsCommand(byte))
            m_Position = 1;
        return;
    }
    if (m_Position < kBufferSize)
        m_Buffer[m_Position++] = byte;
    if (m_Position < kMessageLength)
        return;
    m_Position = 0;
    ProcessArmiMessage(m_Buffer.data(), kMessageLength);
}

void CSerial_XSwitch_Studer_ARMI::ProcessArmiMessage(const uint8_t* bytes, size_t length)
{
    if (length >= kMessageLength && IsCommand(bytes[0]))
    {
        m_ReceiveTimer = kReceiveMs;
        // Leaves the next question at least 1000 ms to be answered, since during a sweep it goes
        // out long before the poll timer is reloaded.
        m_PollTimer = std::max(m_PollTimer, kMinPollAfterAnswerMs);
        const int32_t target = bytes[1] * 256 + bytes[2];
        // A disconnect counts as source 4095 whatever its source bytes hold.
        const int32_t source = bytes[0] == static_cast<uint8_t>(ECommand::Disconnect) ? kNoSource : bytes[3] * 256 + bytes[4];
        bool changed = false;
        {
            std::lock_guard hold(m_StateLock);
            m_bAwaiting = false;
            // The limit guards the array, as two wire bytes can name targets up to 65535. A source
            // of FF FF equals kUnknown, so it is no change for a forgotten target.
            if (target < kWireLimit && m_Known[static_cast<size_t>(target)] != source)
            {
                m_Known[static_cast<size_t>(target)] = static_cast<uint16_t>(source);
                changed = true;
            }
        }
        ReportCommState(true);
        if (changed)
        {
            char line[96];
            std::snprintf(line, sizeof line, ": X-Switch: T:%04d, S:%04d, L:-- - Studer\v", target, source);
            TraceReportText("\v" + GetDisplayName() + line, 'B');
            if (source < kWireLimit)
                ReportCrosspoint(target, source, 0, 0, nullptr, false);
        }
        // A message about another target leaves the index alone, so the polled target is asked for
        // again.
        if (target == m_PollIndex)
            ++m_PollIndex;
    }
    TraceBytes(bytes, length, 'F');
}

void CSerial_XSwitch_Studer_ARMI::FindNextTarget()
{
    CmLayer* layer = GetLayer(0);
    if (!layer)
        return;
    const int32_t limit = std::min(layer->GetTargetCount(), kWireLimit);
    int32_t index = m_PollIndex;
    // Takes limit + 1 steps to look at each target once from any start: with 5 targets and index 3
    // it tries 3, 4, 0, 1, 2, then 3 again. The wrap tests target 0 in the same step.
    for (int32_t n = 0; n <= limit; ++n, ++index)
    {
        if (index >= limit || index < 0)
        {
            m_bSweep = false;
            index = 0;
        }
        if (index < limit && layer->GetTarget(index))
        {
            m_PollIndex = index;
            return;
        }
    }
}

void CSerial_XSwitch_Studer_ARMI::OnTick(uint32_t elapsedMs)
{
    const bool running = CSerial_Admin::IsItemRunning(this);
    // On the change to running, everything starts afresh; with the sources forgotten, the sweep's
    // answers count as changes and are reported again.
    if (running && !m_bRunning)
    {
        LoadSettings();
        m_bSweep = true;
        m_PollIndex = 0;
        std::lock_guard hold(m_StateLock);
        ForgetSourcesLocked();
    }
    m_bRunning = running;
    if (CountDownTimeout(m_ReceiveTimer, elapsedMs))
        m_Position = 0;  // a message left half-way is dropped
    bool due = false;
    if (CountDownTimeout(m_PollTimer, elapsedMs))
    {
        m_PollTimer = kPollMs;
        due = true;
        bool unanswered = false;
        {
            std::lock_guard hold(m_StateLock);
            // Reading and clearing in one step lets the next question go out in this same tick, as
            // the check further down stops while an answer is awaited.
            unanswered = std::exchange(m_bAwaiting, false);
            if (unanswered && m_PollIndex == 0)
                ForgetSourcesLocked();
        }
        // One missed answer is not yet a lost link: index 0 is tried first, at the slow pace. Only
        // if that fails too is the link reported lost.
        if (unanswered && m_PollIndex != 0)
        {
            m_PollIndex = 0;
            m_bSweep = false;
        }
        else if (unanswered)
        {
            // Once the router answers again, the whole layer is swept at full speed to refill the
            // forgotten sources.
            m_bSweep = true;
            ReportCommState(false);
        }
    }
    if (!due && !m_bSweep)
        return;
    {
        std::lock_guard hold(m_StateLock);
        if (m_bAwaiting)
            return;
    }
    FindNextTarget();
    SendArmiMessage(MakeMessage(ECommand::Interrogate, m_PollIndex, 0));
}

bool CSerial_XSwitch_Studer_ARMI::SetCrosspoint(int target, int source, int /*layer*/)
{
    if (target < 0 || target >= kWireLimit || source < 0 || source >= kWireLimit)
        return false;
    {
        std::lock_guard hold(m_StateLock);
        // Forgetting the source makes the router's answer count as a change, so it is reported
        // even when the crosspoint was already set.
        m_Known[static_cast<size_t>(target)] = kUnknown;
    }
    SendArmiMessage(MakeMessage(source == kNoSource ? ECommand::Disconnect : ECommand::Connect, target, source));
    return true;
}

// ---- framed ARMI --------------------------------------------------------------------------------

// Frame: 02; the five message bytes and the checksum (256 - their sum) % 256, each of 02 03 10
// as 10 and the byte XOR 0x20; 03. At most 14 bytes.
std::vector<uint8_t> CSerial_XSwitch_Studer_FramedARMI::Frame(const Message& message)
{
    std::array<uint8_t, kMessageLength + 1> payload{};
    uint8_t sum = 0;
    for (size_t i = 0; i < kMessageLength; ++i)
        sum = static_cast<uint8_t>(sum + (payload[i] = message[i]));
    // For 90 00 05 00 07 the sum is 0x9C and the checksum 0x64; together they make 0x100, which is
    // 0 in a byte.
    payload[kMessageLength] = static_cast<uint8_t>(-sum);
    std::vector<uint8_t> frame{static_cast<uint8_t>(EFraming::Stx)};
    for (const uint8_t b : payload)
    {
        if (NeedsEscape(b))
        {
            frame.push_back(static_cast<uint8_t>(EFraming::Dle));
            frame.push_back(b ^ kEscapeXor);
        }
        else
            frame.push_back(b);
    }
    frame.push_back(static_cast<uint8_t>(EFraming::Etx));
    return frame;
}

void CSerial_XSwitch_Studer_FramedARMI::ReceiveByte(uint8_t byte)
{
    switch (static_cast<EFraming>(byte))
    {
    case EFraming::Stx:
        // Data starts at index 1, because position 0 means outside a frame. A start byte inside a
        // frame drops what was collected.
        m_Position = 1;
        m_bEscape = false;
        m_Sum = 0;
        return;
    case EFraming::Etx:
        // Everything after the start byte, the checksum included; a wrong sum drops the frame.
        if (m_Position > 1 && m_Sum == 0)
            ProcessArmiMessage(m_Buffer.data() + 1, m_Position - 1);
        m_Position = 0;
        return;
    case EFraming::Dle:
        m_bEscape = true;
        return;
    default:
        break;
    }
    // Tested before the escape is undone: an escaped 05 arrives as 10 25 and is kept, and a
    // control byte between the two leaves the escape pending.
    if (IsIgnoredControl(byte))
        return;
    if (m_bEscape)
    {
        m_bEscape = false;
        byte ^= kEscapeXor;
    }
    if (m_Position == 0)
        return;
    // An overlong frame is dropped, and its remaining bytes are skipped until the next start byte.
    if (m_Position >= kBufferSize)
    {
        m_Position = 0;
        return;
    }
    m_Buffer[m_Position++] = byte;
    m_Sum = static_cast<uint8_t>(m_Sum + byte);
}

/*
 * Controls a two-layer switcher with 4-byte messages and keeps track of its crosspoints by
 * polling. OnTick drives the sending: it first finds out the counts of both layers, then asks for
 * the source of one output after another, letting queued messages go first. ReceiveByte assembles
 * the answers, which update counts and caches and allow the next message out. Methods ending in
 * Locked expect m_StateLock to be held, while reports are passed on after it has been released.
 */
#include "drivers/routers/kramer_vs1604.h"

#include <cstdio>
#include <string>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "drivers/routers/router_helpers.h"
#include "engine/count_down_timeout.h"
#include "engine/ticket_connect.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_Kramer_VS1604, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_Kramer_VS1604)

namespace {

constexpr uint8_t kAnswerExpected = 1;

CSerial_XSwitch_Kramer_VS1604::Message CountQuery(bool layer0)
{
    // The answer does not say which layer it is for, so HandleFrameLocked goes by m_bCountToggle,
    // the value passed in here.
    return {0x3E, 0x82, static_cast<uint8_t>(layer0 ? 0x82 : 0x81), 0x81};
}

CSerial_XSwitch_Kramer_VS1604::Message StatusRequest(int layer, int32_t output)
{
    // Output 3 on layer 0 gives 05 80 83 81. The answer's first byte is the request's plus 0x40,
    // here 'E', and 'F' for layer 1.
    return {static_cast<uint8_t>(layer == 0 ? 0x05 : 0x06), 0x80, static_cast<uint8_t>(0x80 | (output & 0x7F)), 0x81};
}

}  // namespace

CSerial_XSwitch_Kramer_VS1604::CSerial_XSwitch_Kramer_VS1604() { SetLayerCount(2); }

CSerial_XSwitch_Kramer_VS1604::~CSerial_XSwitch_Kramer_VS1604() { CSerial_Admin::UnregisterInterfaces(this); }

void CSerial_XSwitch_Kramer_VS1604::TraceBytes(const char* direction, const uint8_t* bytes)
{
    if (!IsTraceOn())
        return;
    TraceText("\v" + GetDisplayName() + " " + direction + " Kramer: " + router_helpers::FormatHexBytes({bytes, 4}) + "\v", 'N');
}

// Shuts the line until a frame arrives or the answer timer runs out.
void CSerial_XSwitch_Kramer_VS1604::WriteLocked(const Message& message)
{
    m_bClearToSend = false;
    m_bAwaiting = true;
    m_SendGap = kGapAfterWriteMs;
    Write(message.data(), message.size());
    TraceBytes(">", message.data());
}

void CSerial_XSwitch_Kramer_VS1604::SendLocked(const Message& message)
{
    // Sends at once only when the line is free and the gap is over. Of two calls in a row, the
    // second is therefore queued for TickLocked.
    if (m_bClearToSend && m_SendGap == 0)
    {
        WriteLocked(message);
        return;
    }
    auto queued = std::make_shared<CQueued_Message>();
    queued->bytes.assign(message.begin(), message.end());
    queued->flags = kAnswerExpected;
    QueueTransmit(std::move(queued));
}

void CSerial_XSwitch_Kramer_VS1604::RecordLocked(std::vector<SReport>& reports, int layer, int target, int source)
{
    std::vector<int32_t>& cache = m_Caches[static_cast<size_t>(layer)];
    if (static_cast<size_t>(target) < cache.size() && cache[static_cast<size_t>(target)] == source)
        return;
    // New places are filled with -1, so a real source 0 still differs from an output not heard of
    // yet and gets reported.
    if (static_cast<size_t>(target) >= cache.size())
        cache.resize(static_cast<size_t>(target) + 1, -1);
    cache[static_cast<size_t>(target)] = source;
    reports.push_back({target, source, layer});
}

void CSerial_XSwitch_Kramer_VS1604::HandleFrameLocked(std::vector<SReport>& reports, bool& valid)
{
    TraceBytes("<", m_Receive.data());
    m_AnswerTimer = kAnswerAfterFrameMs;
    valid = true;
    // In the last three bytes bit 7 only marks that they are not a start, leaving 7 bits of data.
    const uint8_t value2 = m_Receive[1] & 0x7F;
    const uint8_t value3 = m_Receive[2] & 0x7F;
    switch (m_Receive[0])
    {
    case 0x7E:
        if (m_Receive[1] == 0x82)
        {
            int32_t& count = m_Counts[m_bCountToggle ? 0 : 1];
            // Counts only grow here; TickLocked sets them back to 0 when an answer is missing. A
            // higher count starts a new sweep, so that the added outputs are asked for.
            if (value3 > count)
            {
                count = value3;
                m_bRefresh = true;
            }
        }
        break;
    case 'H':
        // Any other content of this frame clears the flag, and SetCrosspoint then sends the mode
        // message again.
        m_bModeAcknowledged = m_Receive[1] == 0x80 && m_Receive[2] == 0x81;
        break;
    // These frames carry source and target themselves. The 'E' and 'F' answers hold only a source,
    // so the target is the output last polled, and m_PollIndex must not move on before both layers
    // have answered.
    case 'A': RecordLocked(reports, 0, value3, value2); break;
    case 'B': RecordLocked(reports, 1, value3, value2); break;
    case 'E': RecordLocked(reports, 0, m_PollIndex, value3); break;
    case 'F': RecordLocked(reports, 1, m_PollIndex, value3); break;
    default: break;
    }
    m_bClearToSend = true;
    m_bAwaiting = false;
    m_SendGap = kGapAfterFrameMs;
}

void CSerial_XSwitch_Kramer_VS1604::ReceiveByte(uint8_t byte)
{
    std::vector<SReport> reports;
    bool frame = false;
    {
        std::lock_guard hold(m_StateLock);
        // Only the first byte of a frame has bit 7 clear, so such a byte starts afresh at any
        // point and drops an unfinished frame.
        if ((byte & 0x80) == 0)
        {
            m_Receive[0] = byte;
            m_ReceivePosition = 1;
            return;
        }
        if (m_ReceivePosition == 0)
            return;
        m_Receive[static_cast<size_t>(m_ReceivePosition++)] = byte;
        if (m_ReceivePosition < 4)
            return;
        m_ReceivePosition = 0;
        HandleFrameLocked(reports, frame);
    }
    // Done outside the lock, so that whatever the reports set off may call back into methods that
    // take m_StateLock.
    if (frame)
        ReportCommState(true);
    for (const SReport& r : reports)
    {
        TraceReportPlain("\v%s: X-Switch: T:%04d, S:%04d, L:%02d - Kramer\v", GetDisplayName().c_str(), r.target, r.source,
                         r.layer + 1);
        ReportCrosspoint(r.target, r.source, r.layer, 0, nullptr, false);
    }
}

bool CSerial_XSwitch_Kramer_VS1604::CheckRunning()
{
    const bool running = CSerial_Admin::IsItemRunning(this);
    std::lock_guard hold(m_StateLock);
    return CheckRunningLocked(running);
}

bool CSerial_XSwitch_Kramer_VS1604::CheckRunningLocked(bool running)
{
    // Acts only on the change from stopped to running. With the caches empty, the sweep reports
    // every crosspoint again, even those that have not changed.
    if (running && !m_bRunning)
    {
        m_bRefresh = true;
        m_PollIndex = 0;
        for (auto& cache : m_Caches)
            cache.clear();
    }
    m_bRunning = running;
    return running;
}

bool CSerial_XSwitch_Kramer_VS1604::TickLocked(uint32_t elapsedMs, bool running, bool& lost)
{
    bool poll = false;
    CountDownTimeout(m_SendGap, elapsedMs);
    if (CountDownTimeout(m_AnswerTimer, elapsedMs))
    {
        if (!m_bClearToSend)
        {
            // The last message got no answer: back to discovery.
            lost = m_bAwaiting;
            m_bAwaiting = false;
            m_bCountsKnown = false;
            m_Counts = {0, 0};
            for (auto& cache : m_Caches)
                cache.clear();
        }
        m_AnswerTimer = kAnswerAfterExpiryMs;
        if (m_Counts[0] == 0 || m_Counts[1] == 0)
        {
            // Asks for the two counts in turn, one per expiry, until both are above 0. The line is
            // freed by hand because the last query may have gone unanswered.
            m_bCountToggle = !m_bCountToggle;
            m_bClearToSend = true;
            SendLocked(CountQuery(m_bCountToggle));
            return false;
        }
        poll = true;
    }
    if (!m_bClearToSend || m_SendGap != 0)
        return false;
    CQueued_MessagePtr queued;
    if (DequeueTransmit(queued) && queued && queued->bytes.size() == 4)
    {
        WriteLocked({queued->bytes[0], queued->bytes[1], queued->bytes[2], queued->bytes[3]});
        // WriteLocked assumes that an answer will come; a queued message without the flag frees
        // the line again, and only the gap holds back the next one.
        m_bClearToSend = (queued->flags & kAnswerExpected) == 0;
        m_bAwaiting = !m_bClearToSend;
        return false;
    }
    if (m_Counts[1] == 0)
        return false;
    if (!m_bCountsKnown)
    {
        m_bCountsKnown = true;
        m_bRefresh = true;
        m_PollIndex = 0;
        return false;
    }
    CheckRunningLocked(running);
    // During a refresh the sweep moves on as fast as answers arrive; otherwise it takes one step
    // each time the answer timer runs out.
    if (!poll && !m_bRefresh)
        return false;
    if (m_PollIndex < m_Counts[0] || m_PollIndex < m_Counts[1])
    {
        // Outputs count from 1. With counts of 4 and 2, steps 1 and 2 ask both layers and steps 3
        // and 4 only layer 0; the step after that ends the sweep.
        ++m_PollIndex;
        if (m_PollIndex <= m_Counts[0])
            SendLocked(StatusRequest(0, m_PollIndex));
        if (m_PollIndex <= m_Counts[1])
            SendLocked(StatusRequest(1, m_PollIndex));
    }
    else
    {
        m_PollIndex = 0;
        m_bRefresh = false;
    }
    return true;
}

void CSerial_XSwitch_Kramer_VS1604::OnTick(uint32_t elapsedMs)
{
    const bool running = CSerial_Admin::IsItemRunning(this);
    bool lost = false;
    {
        std::lock_guard hold(m_StateLock);
        TickLocked(elapsedMs, running, lost);
    }
    if (lost)
        ReportCommState(false);
}

// Returning true means sent or queued, not switched: the crosspoint is reported only when the
// device's own frame comes in.
bool CSerial_XSwitch_Kramer_VS1604::SetCrosspoint(int target, int source, int layer)
{
    std::lock_guard hold(m_StateLock);
    if (!m_bModeAcknowledged)
        SendLocked({0x08, 0x80, 0x81, 0x81});
    if (layer != 0 && layer != 1)
        return false;
    if (target < 1 || target > 4 || source < 0 || source > 0x7F)
        return false;
    // Target 3, source 5 on layer 1 gives 02 85 83 81.
    SendLocked({static_cast<uint8_t>(layer == 0 ? 0x01 : 0x02), static_cast<uint8_t>(0x80 | source),
                static_cast<uint8_t>(0x80 | target), 0x81});
    m_AnswerTimer = kAnswerAfterSwitchMs;
    return true;
}

int32_t CSerial_XSwitch_Kramer_VS1604::GetCount(int layer) const
{
    std::lock_guard hold(m_StateLock);
    return layer == 0 || layer == 1 ? m_Counts[static_cast<size_t>(layer)] : 0;
}

bool CSerial_XSwitch_Kramer_VS1604::IsModeAcknowledged() const
{
    std::lock_guard hold(m_StateLock);
    return m_bModeAcknowledged;
}

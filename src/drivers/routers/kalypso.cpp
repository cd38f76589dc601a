/*
 * Drives a Kalypso switcher over a serial line: wakes it until it acknowledges, then sends
 * crosspoints as four-byte commands. OnTick repeats the wake-up while m_bAcknowledged is false,
 * ReceiveByte sets that flag, and OnDisconnected clears it so that waking starts over. Ticks,
 * received bytes and switch requests share the flag, the timer and the receive counters, so each
 * takes m_StateLock before touching them.
 */
#include "drivers/routers/kalypso.h"

#include <string_view>

#include "comm/communication_service.h"
#include "comm/protocol_table.h"
#include "core/trace.h"
#include "engine/count_down_timeout.h"
#include "engine/ticket_connect.h"

MV_IMPLEMENT_DYNCREATE(CSerial_XSwitch_Kalypso, CSerial_XSwitch)
MV_REGISTER_DRIVER(CSerial_XSwitch_Kalypso)

std::optional<uint8_t> CSerial_XSwitch_Kalypso::SourceCode(int source)
{
    // Holds 36 codes, one for each n from 93 to 128; its length must match kSourceLimit or the
    // last lookup runs past the end.
    static constexpr std::string_view kHighCodes = "19=A5E2:>B6F3;?C7G4<@D8HIJKLMNOPQRST";
    if (source < 0 || source >= kSourceLimit)
        return std::nullopt;
    const int n = source + 1;
    if (n <= 48)
        return static_cast<uint8_t>(n);
    // Skips a stretch of codes: source 48 gives n = 49 and code 85 (0x55), source 91 gives n = 92
    // and code 128 (0x80).
    if (n <= 92)
        return static_cast<uint8_t>(n + 36);
    return static_cast<uint8_t>(kHighCodes[static_cast<size_t>(n - 93)]);
}

CSerial_XSwitch_Kalypso::CSerial_XSwitch_Kalypso() { SetLayerCount(1); }

CSerial_XSwitch_Kalypso::~CSerial_XSwitch_Kalypso() { CSerial_Admin::UnregisterInterfaces(this); }

// The caller must already hold m_StateLock, which is not recursive. Each write restarts the
// one-second wait, so a switch sent before the acknowledgement also puts off the next wake-up.
void CSerial_XSwitch_Kalypso::WriteLocked(const uint8_t* bytes, size_t length)
{
    Write(bytes, length);
    m_Timer = kWakeMs;
}

void CSerial_XSwitch_Kalypso::ReceiveByte(uint8_t byte)
{
    TracePlain("\v%s: Kalypso > %02x\v", GetDisplayName().c_str(), byte);
    bool acknowledged = false;
    {
        std::lock_guard hold(m_StateLock);
        if (m_ReceiveCount == 0)
        {
            // The acknowledgement counts only between messages; inside one, 0x84 is ordinary data.
            // Other bytes that are not a length from 1 to 127 are ignored here.
            if (byte == kAcknowledge)
                acknowledged = m_bAcknowledged = true;
            else if (byte >= 1 && byte <= 127)
            {
                m_Receive.assign(1, static_cast<char>(byte));
                m_ExpectedLength = byte;
                m_ReceiveCount = 1;
            }
        }
        else
        {
            if (m_Receive.size() < kBufferSize)
                m_Receive.push_back(static_cast<char>(byte));
            // The count includes the length byte, hence ">": with length 2 it goes from 1 to 2 to
            // 3 and the message ends after its second data byte.
            if (++m_ReceiveCount > m_ExpectedLength)
            {
                // The switcher's messages carry nothing the driver uses.
                m_ReceiveCount = 0;
                m_ExpectedLength = 0;
            }
        }
    }
    // Reported after the lock is released, so the state lock is not held during the call.
    if (acknowledged)
        ReportCommState(true);
}

void CSerial_XSwitch_Kalypso::OnTick(uint32_t elapsedMs)
{
    std::lock_guard hold(m_StateLock);
    if (!CountDownTimeout(m_Timer, elapsedMs))
        return;
    if (m_bAcknowledged)
    {
        m_Timer = kIdleMs;
        return;
    }
    SendBreak();
    const uint8_t wake = '0';
    WriteLocked(&wake, 1);
}

void CSerial_XSwitch_Kalypso::OnDisconnected()
{
    {
        std::lock_guard hold(m_StateLock);
        m_bAcknowledged = false;
        // Drops a half-received message; otherwise the next connection's 0x84 could be taken as
        // its data.
        m_ReceiveCount = 0;
        m_Timer = kWakeMs;
    }
    ReportCommState(false);
}

bool CSerial_XSwitch_Kalypso::SetCrosspoint(int target, int source, int /*layer*/)
{
    const std::optional<uint8_t> code = SourceCode(source);
    if (!code || target < 0 || target >= kTargetLimit)
        return false;
    const uint8_t command[4] = {0x03, static_cast<uint8_t>(target), 0xC0, *code};
    std::lock_guard hold(m_StateLock);
    WriteLocked(command, sizeof command);
    // True means the command was written, not that the switcher carried it out.
    return true;
}

bool CSerial_XSwitch_Kalypso::IsAcknowledged() const
{
    std::lock_guard hold(m_StateLock);
    return m_bAcknowledged;
}

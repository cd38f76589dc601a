// CSerial_XSwitch_Kalypso: a Grass Valley Kalypso switcher used as a one-level router, protocol
// key "X-Switch-Kalypso".
//
//     wake-up: a serial BREAK and "0", every second until the switcher answers 0x84
//     switch:  0x03, target (0 to 155), 0xC0, source code (SourceCode)
//     from the switcher: a length byte (1 to 127) and that many bytes, traced only
//
// Communication is valid once acknowledged and a problem when the transport closes (the next
// connection wakes the switcher again).
//
// Threads: ReceiveByte (I/O thread) and OnTick ("Timer" thread) run under the item lock;
// SetCrosspoint comes from the "Requests" thread without it. The state is guarded by
// m_StateLock.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "drivers/routers/xswitch.h"

class CSerial_XSwitch_Kalypso : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_Kalypso)

public:
    static constexpr uint32_t kWakeMs = 1000;
    static constexpr uint32_t kIdleMs = 10000;
    static constexpr int kTargetLimit = 156;
    static constexpr int kSourceLimit = 128;
    static constexpr uint8_t kAcknowledge = 0x84;
    static constexpr size_t kBufferSize = 4096;

    /// The switcher's code of source index 0 to 127; nullopt outside.
    static std::optional<uint8_t> SourceCode(int source);

    CSerial_XSwitch_Kalypso();
    ~CSerial_XSwitch_Kalypso() override;

    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    void OnDisconnected() override;
    /// Refused for targets outside 0 to 155 and sources outside 0 to 127.
    bool SetCrosspoint(int target, int source, int layer) override;

    // ---- for tests ---------------------------------------------------------------------------
    bool IsAcknowledged() const;

private:
    void WriteLocked(const uint8_t* bytes, size_t length);

    mutable std::mutex m_StateLock;
    bool m_bAcknowledged = false;
    uint32_t m_Timer = kWakeMs;
    int32_t m_ReceiveCount = 0;
    int32_t m_ExpectedLength = 0;
    std::string m_Receive;
};

// CSerial_XSwitch_Sandar: a Sandar routing switcher of up to 8 levels (A..H = driver layers
// 0..7), protocol key "X-Switch-Sandar". ASCII messages:
//
//     frame   STX message CC ETX        CC: 8-bit sum of the message characters, "%02X"
//     06 / 15 ACK / NAK, single bytes; every frame is answered with one of them
//
//     "Q"  poll (every 2 s while silent; 20 s after the last valid frame)  <- "Q" from the
//          router is answered "Q00"
//     "XR", "SA"                     after (re)connection; "SA".."SH" after a new configuration
//     "M006:---,---,008"             take: target, one placeholder per lower level, source
//     "M003:002;---;004"             router: the sources of one target per level
//     "SB:001,002,003,"              router: the status table of one level
//
// Numbers are 1-based with three digits, or two when the router writes two. One frame is
// unanswered at a time ("free to send" falls when one is written and rises with ACK or NAK).
//
// Threads: ReceiveByte (I/O thread) and OnTick ("Timer" thread) run under the item lock,
// SetCrosspoint ("Requests" thread) without it; every member below is guarded by the driver
// lock m_Lock, taken before (never inside) the layer lock.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "drivers/routers/xswitch.h"

class CSerial_XSwitch_Sandar : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_Sandar)

public:
    static constexpr uint8_t kSTX = 0x02;
    static constexpr uint8_t kETX = 0x03;
    static constexpr uint8_t kACK = 0x06;
    static constexpr uint8_t kNAK = 0x15;
    static constexpr int kLevels = 8;
    static constexpr int32_t kCacheTargets = 1024;
    static constexpr size_t kMaxMessage = 4090;
    static constexpr uint32_t kFirstPollMs = 1000;
    static constexpr uint32_t kPollMs = 2000;
    static constexpr uint32_t kQuietPollMs = 20000;
    /// Frames waiting behind the unanswered one, at most.
    static constexpr size_t kQueueLimit = 256;

    CSerial_XSwitch_Sandar();
    ~CSerial_XSwitch_Sandar() override;

    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    /// The take; false while not connected, and for numbers the message cannot carry (target or
    /// source past 999, or 99 with two digits), a level of 8 or more, a target past the cache,
    /// or a full queue.
    bool SetCrosspoint(int target, int source, int layer) override;

    /// The frame of a message.
    static std::string Encode(std::string_view message);
    /// The take message, three or two digits; empty when the numbers do not fit.
    static std::string TakeMessage(int target, int source, int layer, bool threeDigits);
    bool IsConnected() const;
    bool IsThreeDigits() const;

private:
    void Send(const std::string& message);
    void WriteFrame(const std::string& frame);
    void WriteSingle(uint8_t byte);
    void EndFrame();
    void HandleMessage(std::string message);
    void HandleTarget(const std::string& message);
    void HandleLevel(const std::string& message);
    void TraceFrame(const char* direction, std::string_view message, std::string_view check, char colour);

    mutable std::recursive_mutex m_Lock;
    std::array<std::array<int32_t, kCacheTargets>, kLevels> m_Cache;
    bool m_bThreeDigits = true;
    uint32_t m_PollTimer = kFirstPollMs;
    bool m_bConnected = false;
    bool m_bFreeToSend = false;
    bool m_bInFrame = false;
    std::string m_Received;
};

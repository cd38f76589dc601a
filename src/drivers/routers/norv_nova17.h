// CSerial_XSwitch_Norv_Nova17p1: a Norv Nova17 audio router on its framed "kpf" control port,
// protocol key "X-Switch-NorvNove17p1". One driver layer, targets and sources 0..1023.
//
//     frame   "$" n 00 00 CC CC CC CC data[n]     CC: command code, big-endian
//     probe   "*" alone, outside a frame, both ways (the device's sign of life)
//
//     document attach / "*" while not logged in -> log-in (C0030000, data 00 00)
//     C00D0000 from the device                 -> logged in (reports before it carry flags 2)
//     C0C30000 target source ...               -> crosspoint report (source 1023: park)
//     C0000000 target source 0 0 0 0           <- take
//     every 10 s (first after 1 s)             -> "*"
//
// Received command codes are compared with their lowest byte cleared.
//
// Threads: ReceiveByte (I/O thread), OnTick ("Timer" thread) and OnDocumentAttached under the
// item lock own every member; SetCrosspoint ("Requests" thread) only writes a frame.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "drivers/routers/xswitch.h"

/// The receive side of the kpf framing, fed one byte at a time.
class Nova17FrameReader
{
public:
    enum class EEvent
    {
        None,
        Probe,  // "*" outside a frame
        Frame,  // Frame() holds the whole frame, header included
    };
    static constexpr size_t kHeaderLength = 8;
    static constexpr size_t kBufferSize = 4096;

    EEvent Push(uint8_t byte);
    std::span<const uint8_t> Frame() const { return {m_Buffer.data(), m_Expected}; }
    /// Command code of the completed frame with its lowest byte cleared.
    uint32_t Command() const;
    std::span<const uint8_t> Data() const { return Frame().subspan(kHeaderLength); }

private:
    std::array<uint8_t, kBufferSize> m_Buffer{};
    size_t m_Count = 0;
    size_t m_Expected = 0;
};

class CSerial_XSwitch_Norv_Nova17p1 : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_Norv_Nova17p1)

public:
    enum class ECommand : uint32_t
    {
        LogIn = 0xC0030000,          // to the device, data 00 00
        LogInAccepted = 0xC00D0000,  // from the device
        SetCrosspoint = 0xC0000000,  // to the device: target, source, 4 bytes 0
        Crosspoint = 0xC0C30000,     // from the device: target, source, ...
    };
    static constexpr uint8_t kFrameStart = '$';
    static constexpr uint8_t kProbe = '*';
    static constexpr int32_t kNumberLimit = 1024;
    static constexpr int32_t kParkSource = 1023;
    static constexpr uint32_t kFirstProbeMs = 1000;
    static constexpr uint32_t kProbeIntervalMs = 10000;

    CSerial_XSwitch_Norv_Nova17p1();
    ~CSerial_XSwitch_Norv_Nova17p1() override;

    void ReceiveByte(uint8_t byte) override;
    /// The probe every 10 s.
    void OnTick(uint32_t elapsedMs) override;
    /// Known sources forgotten, log-in sent.
    void OnDocumentAttached() override;
    /// Target and source below 1024: the take, true. Otherwise nothing is sent: false.
    bool SetCrosspoint(int target, int source, int layer) override;

    bool IsLoggedIn() const { return m_bLoggedIn; }
    /// The frame of a command: header and data.
    static std::vector<uint8_t> Encode(ECommand command, std::span<const uint8_t> data);

private:
    void Send(ECommand command, std::span<const uint8_t> data);
    void SendLogIn();
    void HandleFrame();
    void HandleCrosspoint(std::span<const uint8_t> data);
    void TraceFrame(const char* direction, size_t length, uint32_t command, std::span<const uint8_t> data);

    Nova17FrameReader m_Reader;
    std::array<int32_t, kNumberLimit> m_Known{};
    bool m_bLoggedIn = false;
    uint32_t m_ProbeTimer = kFirstProbeMs;
};

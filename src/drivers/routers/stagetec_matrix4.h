// CSerial_XSwitch_StageTec_Matrix4: the routing matrix of a StageTec Nexus system on its serial
// port, protocol key "X-Switch-StageTec". One driver layer; targets and sources 0..4095.
//
//     frame    message, check, FF with FE escapes and the length sum (fe_escaped_frame.h);
//              each frame is answered FE FE (good) or FE FD (bad)
//     message  kind (2 bytes), matrix number, 00, entries
//
//     kind 2    router: announcement (byte 3 the matrix number)  -> kind 0x57: send the crosspoints
//     kind 10   both: crosspoints, 3 bytes each: (t >> 8) << 4 | (s >> 8), s & FF, t & FF
//     kind 11   both: disconnects, 2 bytes each: t >> 8, t & FF
//     empty     keep-alive (00 FF): sent 1 s after start, then every 4 s; the router's brings
//               the next one forward to 1 s
//
// Frames received report the link valid; 8 s (two keep-alive periods) without one report it
// lost.
//
// Threads: ReceiveByte (I/O thread) and OnTick ("Timer" thread) run under the item lock,
// SetCrosspoint ("Requests" thread) without it; every member below is guarded by the driver
// lock m_Lock, taken before (never inside) the layer lock.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "comm/fe_escaped_frame.h"
#include "drivers/routers/xswitch.h"

class CSerial_XSwitch_StageTec_Matrix4 : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_StageTec_Matrix4)

public:
    enum class EKind : uint16_t
    {
        Announcement = 0x0002,
        AskCrosspoints = 0x0057,
        Crosspoints = 0x000A,
        Disconnects = 0x000B,
    };
    static constexpr int32_t kNumbers = 4096;
    static constexpr int32_t kDisconnected = 4096;
    /// Sources from this one on are sent as disconnects.
    static constexpr int32_t kFirstDisconnectSource = 4091;
    static constexpr uint32_t kFirstKeepAliveMs = 1000;
    static constexpr uint32_t kKeepAliveMs = 4000;
    static constexpr uint32_t kSilenceMs = 2 * kKeepAliveMs;

    CSerial_XSwitch_StageTec_Matrix4();
    ~CSerial_XSwitch_StageTec_Matrix4() override;

    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    /// A one-entry crosspoint list, or a disconnect list for sources of 4091 on; false for a
    /// target above 4095.
    bool SetCrosspoint(int target, int source, int layer) override;
    /// Running flag := IsItemRunning; becoming running forgets the sources and binds the layer.
    virtual bool CheckRunning();

    /// The take message (before framing) for the matrix.
    static std::vector<uint8_t> TakeMessage(uint8_t matrix, int target, int source);
    uint8_t GetMatrixNumber() const;

private:
    void SendFrame(std::span<const uint8_t> message);
    void ProcessFrame(std::span<const uint8_t> message);
    void Learn(int target, int source);
    void TraceBytes(const char* direction, std::span<const uint8_t> bytes);

    mutable std::recursive_mutex m_Lock;
    uint8_t m_Matrix = 0;
    fe_escaped_frame::Decoder m_Decoder{fe_escaped_frame::ECheck::Sum};
    std::array<int32_t, kNumbers> m_Sources;
    uint32_t m_KeepAlive = kFirstKeepAliveMs;
    uint32_t m_Silence = kSilenceMs;
    bool m_bRunning = false;
};

// CSerial_XSwitch_Network: the generic Network and Nevion routers (and the Thomson Triton BAS
// 6464), protocol key "X-Switch-Network". Up to 8 driver layers, each mapped to a router level by
// "Layer-%02d/Identifier" (0..15) and "Layer-%02d/Type" (0 video, 1 audio, else read-only).
//
//     first byte: bit 7 set, kind in bits 4..6, level identifier in bits 0..3; then 7-bit data
//     0x90|id target source   audio crosspoint (both ways)
//     0xA0|id target source   video crosspoint (both ways)
//     0xC0|id 0x00            status request of one level (a received one is a sign of life)
//
// Supervision: the timer runs 1000 ms, 4000 after every accepted crosspoint message. At each
// expiry every bound layer's level is polled; an expiry without a crosspoint message since the
// last one empties the cache (so everything is reported again), and one after a write that got
// no crosspoint message reports lost communication. Takes are refused until the router has sent
// its first crosspoint message.
//
// Threads: ReceiveByte (I/O thread) and OnTick ("Timer" thread) run under the item lock;
// SetCrosspoint comes from the "Requests" thread without it. The state is guarded by
// m_StateLock; the layer binding is read and reports are made after it is released.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "drivers/routers/xswitch.h"

class CSerial_XSwitch_Network : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_Network)

public:
    enum class EKind : uint8_t
    {
        Audio = 0x90,   // target, source
        Video = 0xA0,   // target, source
        Status = 0xC0,  // 0x00
    };
    static constexpr int kLayerCount = 8;
    static constexpr int32_t kWireLimit = 128;
    static constexpr uint8_t kUnknown = 0xFF;
    static constexpr uint32_t kPollMs = 1000;
    static constexpr uint32_t kAfterReportMs = 4000;

    CSerial_XSwitch_Network();
    ~CSerial_XSwitch_Network() override;

    /// The base's layer bindings, then each layer's identifier and type.
    void LoadSettings() override;
    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    /// Refused for targets or sources outside 0..127, a layer without a video or audio type, and
    /// before the router's first crosspoint message.
    bool SetCrosspoint(int target, int source, int layer) override;
    /// Running flag (`IsItemRunning`); on becoming running the cache is emptied and the settings
    /// read again.
    virtual bool CheckRunning();

private:
    struct SReport
    {
        int target, source, layer;
        EKind kind;
    };
    // With m_StateLock held.
    void ProcessMessageLocked(std::vector<SReport>& reports);
    void WriteMessageLocked(const uint8_t* bytes, size_t length);
    void TraceBytes(const uint8_t* bytes, size_t length, char colour);
    int LayerOfLocked(uint8_t identifier) const;
    int UsableLayerCountLocked() const;

    mutable std::mutex m_StateLock;
    std::array<std::array<uint8_t, kWireLimit>, kLayerCount> m_Cache;
    std::vector<int32_t> m_Types;
    std::vector<int32_t> m_Identifiers;
    uint32_t m_SupervisionTimer = kPollMs;
    bool m_bRefresh = true;
    bool m_bOnline = false;
    bool m_bRunning = false;
    bool m_bSendPending = false;
    size_t m_Position = 0;
    size_t m_Expected = 0;
    std::array<uint8_t, 3> m_Buffer{};
};

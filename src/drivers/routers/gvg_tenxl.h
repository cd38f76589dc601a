// CSerial_XSwitch_GVG_TenXL_ASCII: a Grass Valley (or Evertz) TEN-XL routing switcher over its
// hex-ASCII protocol, protocol key "X-Switch-GVG-TenXL-ASCII". One driver layer (16 sources,
// 256 outputs); a take on driver layer 1 repeats the layer-0 source of its output.
//
//     status query   STX T1 T2 ENQ        T1 T2: output, two upper-case hex digits
//     take           STX T1 T2 S S        S: the source as one hex digit, twice
//     reply          S x x                the output's source; the other two are not read
//
// One message is outstanding at a time; the next waits in the item's transmit queue and goes
// out when the reply comes. A take is answered like a query (the status of its output).
//
//     becoming running / document attach / lost reply: every known state forgotten, a poll
//         pass queries the outputs back to back (one per tick while nothing is awaited)
//     between passes: the reply timer asks one output per second
//     no reply within 1000 ms: communication lost, a new pass
//
// Threads: ReceiveByte (I/O thread) and OnTick ("Timer" thread) under the item lock;
// SetCrosspoint from the "Requests" thread without it. The tables and the send sequencing are
// guarded by m_StateLock, taken innermost: no layer lock or report is taken while it is held.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "drivers/routers/xswitch.h"

/// The reply of the device: three bytes, of which a gap of more than 100 ms discards a part.
class TenXlReplyReader
{
public:
    static constexpr size_t kReplyLength = 3;
    static constexpr uint64_t kGapMs = 100;

    /// The byte at `nowMs`; the reply once its third byte came.
    std::optional<std::array<uint8_t, kReplyLength>> Push(uint8_t byte, uint64_t nowMs);
    size_t GetCount() const { return m_Count; }

private:
    std::array<uint8_t, kReplyLength> m_Bytes{};
    size_t m_Count = 0;
    std::optional<uint64_t> m_LastMs;
};

class CSerial_XSwitch_GVG_TenXL_ASCII : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_GVG_TenXL_ASCII)

public:
    enum class EWire : uint8_t
    {
        STX = 0x02,  // opens a query or a take
        ENQ = 0x05,  // ends a status query
    };
    static constexpr int kOutputCount = 256;
    static constexpr int kSourceCount = 16;
    static constexpr uint16_t kUnknown = 0xFFFF;
    static constexpr uint32_t kReplyTimeoutMs = 1000;

    CSerial_XSwitch_GVG_TenXL_ASCII();
    ~CSerial_XSwitch_GVG_TenXL_ASCII() override;

    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    void OnDocumentAttached() override;
    /// Source 0..15, output 0..255, layer 0 or 1: a take with the output's layer-0 source.
    bool SetCrosspoint(int target, int source, int layer) override;

    // ---- state, for tests ------------------------------------------------------------------
    int GetPollCursor() const;
    bool IsAwaiting() const;
    bool IsPollPassRunning() const;

    /// The take of `output` from `source` (bytes on the wire).
    static std::vector<uint8_t> EncodeTake(int output, int source);
    static std::vector<uint8_t> EncodeQuery(int output);
    /// The value of an upper- or lower-case hex digit; nullopt for anything else.
    static std::optional<int> HexValue(uint8_t c);

private:
    struct SReport
    {
        int output;
        int source;
    };
    // All below with m_StateLock held.
    void SendLocked(std::vector<uint8_t> message);
    void WriteLocked(const std::vector<uint8_t>& message);
    void AdvanceCursorLocked(CmLayer* layer);
    void ForgetReportedLocked();
    std::optional<SReport> HandleReplyLocked(const std::array<uint8_t, 3>& reply, CmLayer* layer);
    void TraceMessage(const char* direction, const uint8_t* bytes, size_t count);

    mutable std::mutex m_StateLock;
    std::array<std::array<uint16_t, kOutputCount>, 2> m_Requested{};
    std::array<std::array<uint16_t, kOutputCount>, 2> m_Reported{};
    int m_PollCursor = 0;
    bool m_bPollPass = true;
    int m_AwaitedOutput = -1;
    bool m_bAwaiting = false;
    uint32_t m_ReplyTimer = kReplyTimeoutMs;
    bool m_bRunning = false;
    TenXlReplyReader m_Reader;  // item lock (receive path only)
};

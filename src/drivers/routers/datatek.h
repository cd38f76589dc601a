// CSerial_XSwitch_Datatek: a Datatek D-2800 series router, protocol key "X-Switch-Datatek".
// Eight levels; targets, sources and levels are the model's indices unchanged.
//
//     "?000\r"                start, once when first clear to send
//     "T%03dA\r"              query one target on all levels (targets 0 to 199 after a new
//                             configuration)
//     "Q%03d%01d%03d\r"       switch target, level, source
//     "C\r"                   poll when idle (2000 ms) and after a multi-part answer
//     0x7F "\r"               abort, when an answer did not come in time
//     LF "R,f1,f2,..." CR LF  answer with 12 fields (f2 target, f3..f10 levels 0..7) or 10
//                             fields (the last target; f1..f8 levels 0..7)
//     LF "R<source>" CR LF    answer to a switch
//
// The router echoes every character: a command is written one character per received echo,
// and the next command waits for the answer line.
//
// Threads: ReceiveByte (I/O thread) and OnTick ("Timer" thread) run under the item lock;
// SetCrosspoint comes from the "Requests" thread without it. All state is guarded by
// m_StateLock; reports are made after it is released.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/routers/xswitch.h"

class CSerial_XSwitch_Datatek : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_Datatek)

public:
    static constexpr int kLevelCount = 8;
    static constexpr int32_t kSignalLimit = 1024;
    /// The widest number the three-digit fields carry.
    static constexpr int32_t kWireLimit = 999;
    static constexpr int32_t kQueriedTargets = 200;
    static constexpr uint32_t kFirstPollMs = 1000;
    static constexpr uint32_t kPollMs = 2000;
    static constexpr size_t kLineLimit = 4090;

    CSerial_XSwitch_Datatek();
    ~CSerial_XSwitch_Datatek() override;

    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    /// Refused before the start command, for targets or sources outside 0 to 999 and levels
    /// outside 0 to 7.
    bool SetCrosspoint(int target, int source, int layer) override;

    // ---- for tests ---------------------------------------------------------------------------
    bool IsInitialised() const;

private:
    struct SReport
    {
        int target, source, layer;
    };
    // With m_StateLock held.
    void SendLocked(const std::string& command);
    void HandleLineLocked(std::string_view line, std::vector<SReport>& reports, bool& valid);
    void RecordLocked(std::vector<SReport>& reports, int level, int32_t target, int32_t source);

    mutable std::mutex m_StateLock;
    std::array<std::array<int32_t, kSignalLimit>, kLevelCount> m_Cache;
    uint32_t m_PollTimer = kFirstPollMs;
    int32_t m_LastTarget = -1;
    int32_t m_LastLevel = -1;
    char m_LastCommand = 0;
    bool m_bInitialised = false;
    bool m_bClearToSend = false;
    std::string m_Line;
    size_t m_EchoPosition = 0;
    std::string m_Command;  // being sent; empty when none
};

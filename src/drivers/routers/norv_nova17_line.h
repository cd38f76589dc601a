// CSerial_XSwitch_Norv_Nova17: a Norv Nova17 routing matrix on its ASCII line protocol,
// protocol key "X-Switch-NorvNova17". One driver layer; lines begin with "." and end with CR.
//
//     ".IA<t>,-"              interrogate target t (1-based) on level A   -> ".AA<t>,<s>..."
//                                                                           or ".NA<t>,<n>" (absent)
//     ".C" {letters "<t>,<s>"}  take: the level letters of each entry, 16 entries a line at most
//
// Request and answer alternate: a line is written only while the line is free, which it is again
// when an answer finds nothing queued, or when the supervision runs out (5 s after the last
// answer, then every 2 s: the link reported lost). Each free tick interrogates the poll position;
// the position moves on when its answer arrives, skipping targets the router does not have.
//
// Threads: ReceiveByte (I/O thread) and OnTick ("Timer" thread) run under the item lock; the
// salvo calls ("Requests" thread) do not. Every member below is guarded by the driver lock
// m_Lock, taken before (never inside) the layer lock.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/routers/xswitch.h"

/// One take of a salvo: a target, a source, and the driver layers it is for.
struct SNova17Salvo
{
    int32_t target = 0;
    int32_t source = 0;
    uint32_t levelMask = 0;
};

class CSerial_XSwitch_Norv_Nova17 : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_Norv_Nova17)

public:
    static constexpr int32_t kCacheSize = 4096;
    static constexpr int32_t kPolled = 1024;
    static constexpr int32_t kUnknown = -1;
    static constexpr int32_t kAbsent = -2;
    static constexpr size_t kLineBuffer = 4096;
    static constexpr uint32_t kFirstSupervisionMs = 1000;
    static constexpr uint32_t kAnswerMs = 5000;
    static constexpr uint32_t kRetryMs = 2000;
    static constexpr size_t kEntriesPerLine = 16;
    static constexpr size_t kLineLimit = 200;
    /// Entries one salvo holds, and lines waiting for the line, at most.
    static constexpr size_t kSalvoLimit = 4096;
    static constexpr size_t kQueueLimit = 1024;

    CSerial_XSwitch_Norv_Nova17();
    ~CSerial_XSwitch_Norv_Nova17() override;

    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    /// Empties the salvo list.
    void BeginSalvo() override;
    /// Adds the take to the salvo; false while offline, for a target of 4096 or more and when the
    /// salvo is full.
    bool SetCrosspoint(int target, int source, int layer) override;
    /// The salvo as take lines.
    void ExecuteSalvo() override;
    /// Running flag := IsItemRunning; a change asks for a refresh, becoming running binds the layer.
    virtual bool CheckRunning();

    /// The take lines of a salvo, each ended by CR.
    static std::vector<std::string> TakeLines(const std::vector<SNova17Salvo>& salvo);
    int32_t GetPollPosition() const;
    bool IsOnline() const;

private:
    void ProcessLine(std::string_view line);
    void HandleStatus(std::string_view line);
    void HandleAbsent(std::string_view line);
    void AdvancePoll();
    void RestartPoll();
    void SendText(const std::string& text);
    void WriteText(const std::string& text);
    void SendNextQueued();
    void SendInterrogate(int32_t position);

    mutable std::recursive_mutex m_Lock;
    std::array<int32_t, kCacheSize> m_Sources;
    int32_t m_PollPosition = 0;
    uint32_t m_Supervision = kFirstSupervisionMs;
    std::vector<SNova17Salvo> m_Salvo;
    bool m_bRefresh = true;
    bool m_bLineFree = false;
    bool m_bRunning = false;
    bool m_bOnline = false;
    std::string m_Line;
    bool m_bInLine = false;
};

// CSerial_XSwitch_Network_VikinX: a Nevion (Network) VikinX router over its line protocol,
// protocol key "X-Switch-NetworkVikinX". Up to 16 levels: driver layer n is wire level
// n + "LayerOffset" (1 by default).
//
//     received lines end with LF; sent commands with two LF
//     "syntax v128"          once per connection and after each failure, when first idle
//     "ping"                 2000 ms after the last line
//     "s l<level> "          status request per bound layer after a configuration change
//     "x l1,3 <src> <dst>"   a take on several levels; "x l1 d <dst>" a disconnect
//     "x l<level> <src> <dst>" from the router: a crosspoint ("d" as the source: disconnected)
//     "s l<level> <src0> <src1> ..." from the router: the sources of targets 0, 1, 2 ...
//
// Supervision: a poll expiry while a command is unanswered, and ("Honor Acknowledge" off) 3000 ms
// without a line (4000 before the first), are failures: "syntax v128" is sent again at the next
// idle tick and takes are refused until then. 5000 ms without a line, once lines came, restart
// the item. With "Honor Acknowledge" a command is written only after the previous one was
// answered by a line.
//
// Threads: ReceiveByte (I/O thread) and OnTick ("Timer" thread) run under the item lock;
// BeginSalvo, SetCrosspoint and ExecuteSalvo come from the "Requests" thread without it. The
// level tables, the salvo list and the send sequencing (idle, syntax) are guarded by
// m_StateLock, taken innermost: no layer lock or report while it is held.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/routers/xswitch.h"

/// Lines ending with LF, at most 4096 bytes (a longer run is dropped).
class VikinXLineReader
{
public:
    static constexpr size_t kBufferSize = 4096;
    /// The line (without its LF) once LF arrives.
    std::optional<std::string> Push(uint8_t byte);

private:
    std::string m_Line;
};

class CSerial_XSwitch_Network_VikinX : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_Network_VikinX)

public:
    static constexpr int kLevelCount = 16;
    static constexpr int32_t kTargetLimit = 4096;
    static constexpr uint16_t kUnknown = 0xFFFF;
    /// A level table's entry for a target the router reports disconnected ("d").
    static constexpr uint16_t kDisconnected = 0xFFFE;
    /// The wire's disconnect source as the engine may give it.
    static constexpr int32_t kDisconnectSource = 1024;
    static constexpr size_t kMaxTokenLength = 31;
    static constexpr uint32_t kFirstWatchdogMs = 4000;
    static constexpr uint32_t kWatchdogMs = 3000;
    static constexpr uint32_t kFirstPollMs = 1000;
    static constexpr uint32_t kPollMs = 2000;
    static constexpr uint32_t kConnectionTimeoutMs = 5000;

    /// One take of a salvo: the levels (bit n = driver layer n) on which source feeds target.
    struct SQuartzSalvo
    {
        int32_t target = 0;
        int32_t source = 0;
        uint32_t mask = 0;
    };

    CSerial_XSwitch_Network_VikinX();
    ~CSerial_XSwitch_Network_VikinX() override;

    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    /// "Honor Acknowledge".
    void OnConnected() override;
    /// Base handling, "Honor Acknowledge", "LayerOffset" (written back).
    void OnDocumentAttached() override;
    void BeginSalvo() override;
    /// Refused while "syntax v128" was not sent since the last failure, and above layer 15.
    bool SetCrosspoint(int target, int source, int layer) override;
    /// One "x" command per salvo entry, in order.
    void ExecuteSalvo() override;
    /// Running flag; LoadSettings when the item became running.
    virtual void UpdateRunningState();

    // ---- for tests ---------------------------------------------------------------------------
    bool IsSyntaxSent() const;
    bool IsIdle() const;
    int32_t GetLayerOffset() const { return m_LayerOffset.load(); }
    /// "l1,3": the wire levels of the driver layers in `mask`.
    std::string LevelList(uint32_t mask) const;

private:
    struct SReport
    {
        int target, source, layer, flags;
    };
    using Table = std::array<uint16_t, kTargetLimit>;
    void HandleLine(const std::string& line);
    std::vector<SReport> CrosspointLine(const std::vector<std::string_view>& tokens);
    std::vector<SReport> StatusLine(const std::vector<std::string_view>& tokens);
    /// Stores the source (a token) for the target; the report when it changed.
    std::optional<SReport> Record(int layer, int32_t target, std::string_view sourceToken, int flags);
    // With m_StateLock held.
    Table* GetLevel(int layer);
    void SendLocked(const std::string& command);
    void WriteLocked(const std::string& command);
    void SendNextQueuedLocked();
    void TraceLine(char direction, std::string_view line);
    void ReadAcknowledgeSetting();
    void Failure();

    VikinXLineReader m_Reader;  // item lock
    mutable std::mutex m_StateLock;
    std::array<std::unique_ptr<Table>, kLevelCount> m_Levels;
    std::vector<SQuartzSalvo> m_Salvo;
    bool m_bIdle = false;
    bool m_bSyntax = false;
    bool m_bRunning = false;
    uint32_t m_Watchdog = kFirstWatchdogMs;   // item lock (tick and line)
    uint32_t m_PollTimer = kFirstPollMs;
    uint32_t m_ConnectionTimer = 0;
    std::atomic<bool> m_bHonorAcknowledge{false};
    std::atomic<int32_t> m_LayerOffset{1};
};

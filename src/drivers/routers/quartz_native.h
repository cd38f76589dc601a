// CSerial_XSwitch_Quartz_Native: router driver for the Quartz type 1 ("Quartz Native") ASCII
// protocol (quartz_protocol.h holds the wire format). Protocol key "X-Switch-QuartzNative".
//
// Driver layer n is protocol level n (16 levels, letters "VABCDEFGHIJKLMNO"). The driver polls,
// interrogates every bound target once per newly attached configuration, reports ".U" updates and
// ".A" answers into the model, switches crosspoints in salvos (".S" per crosspoint, or ".M" lines
// with "Salvo Enabled"), follows the controller redundancy answers (".$IC0|1") and mirrors router
// protects as signal locks both ways ("Lock Sync").
//
// Supervision (one tick, one set of count-downs):
//
//     start: not established, not clear to send
//     poll timer (1000 ms, then 2000 ms): problem when still waiting for an answer, then
//         clear to send and ".$IC" (link group) or ".#01"
//     every line: answer timer 3000 ms, connection timer 10000 ms, valid communication
//     connection timer expired (armed by the first line): restart the item ("protocol")
//     honor acknowledge off: answer timer expired -> communication problem
//     clear to send at a tick: established; first time with a new configuration: full
//         interrogation (".I" target 1 per bound, non-Local level, ".BI1" for level 0)
//
// With "Honor Acknowledge" (default) one command is in flight: the next queued one is written
// after an answer line (or at a tick once clear to send). A ".U" answering a ".M" salvo does not
// release the queue.
//
// Threads: ReceiveByte (I/O thread) and OnTick (the "Timer" thread) run under the item lock;
// SetCrosspoint, BeginSalvo and ExecuteSalvo come from the "Requests" thread without it, and
// OnTargetChanged from the "Timer" thread's work queue without it. The level tables, the send
// sequencing (clear to send, salvo sent last, the write) and the protect states are guarded by
// m_StateLock, the salvo list by m_SalvoLock; both are private locks taken innermost: no layer
// lock, model call or report is made while one is held.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/routers/quartz_protocol.h"
#include "drivers/routers/router_helpers.h"
#include "drivers/routers/xswitch.h"

class CSerial_XSwitch_Quartz_Native : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_Quartz_Native)

public:
    static constexpr int kLayerCount = quartz::kLevelCount;
    static constexpr int kTargetLimit = quartz::kRouterTargetLimit;
    /// A level table's source before anything is known.
    static constexpr uint16_t kSourceUnknown = 0xFFFF;
    /// Protect state of a target nothing was sent for yet.
    static constexpr uint8_t kProtectUnknown = 0x81;

    // Timers (ms).
    static constexpr uint32_t kFirstAnswerTimeoutMs = 4000;
    static constexpr uint32_t kAnswerTimeoutMs = 3000;
    static constexpr uint32_t kFirstPollMs = 1000;
    static constexpr uint32_t kPollIntervalMs = 2000;
    static constexpr uint32_t kConnectionTimeoutMs = 10000;
    static constexpr uint32_t kResetDelayMs = 500;

    // Settings defaults.
    static constexpr int32_t kDefaultDisconnectSource = quartz::kDefaultDisconnectSource;
    static constexpr int32_t kDefaultProtectDevice = 255;
    /// "Lock Sync" bit: signal lock changes are sent to the router as protects.
    static constexpr uint32_t kLockSyncToRouter = 0x2;

    /// One level's view of the router.
    struct LevelState
    {
        LevelState() : sources(kTargetLimit, kSourceUnknown) {}
        /// Every source unknown, interrogation from the start.
        void Reset();

        std::vector<uint16_t> sources;  // last known source index per target
        int32_t position = 0;           // next target to interrogate from; -1 finished
        bool bLocal = false;            // "Layer-%02d/Local" when the table was created
    };

    /// One crosspoint collected for a salvo.
    struct SSalvo
    {
        int32_t target = 0;
        int32_t source = 0;
        uint16_t levels = 0;  // bit n = layer n

        bool operator==(const SSalvo&) const = default;
    };

    CSerial_XSwitch_Quartz_Native();
    ~CSerial_XSwitch_Quartz_Native() override;

    // ---- CSerial_AdminItem / CSerial_XSwitch overrides -----------------------------------------
    /// Base bindings, then "Salvo Enabled" (false), "Lock Sync" (0), "Honor Acknowledge" (true),
    /// "Disconnect Source" (10241), "Protect Device Identifier" (255), "Reflect Identifier"
    /// ("Quartz " + item name). Missing "Lock Sync", "Disconnect Source" and "Reflect
    /// Identifier" are stored with their defaults; "Protect Device Identifier" is always stored.
    void LoadSettings() override;
    /// Collects a line from "." up to the carriage return and handles it.
    void ReceiveByte(uint8_t byte) override;
    /// Timers, polling, queued commands and the interrogation sweep (see the diagram).
    void OnTick(uint32_t elapsedMs) override;
    /// Reads the settings again.
    void OnConnected() override;
    /// With "Lock Sync" bit 1: sends ".BL"/".BU" when the lock state of a level-0 target changed.
    void OnTargetChanged(CmSignal* signal) override;
    /// Empties the salvo list.
    void BeginSalvo() override;
    /// Collects the crosspoint for ExecuteSalvo; false while not established, for a level above
    /// 15 or a Local level.
    bool SetCrosspoint(int target, int source, int layer) override;
    /// Sends the collected crosspoints (".M" lines with "Salvo Enabled" and several entries,
    /// else one ".S" line each). The list stays until the next BeginSalvo.
    void ExecuteSalvo() override;

    /// Polling starts afresh: ".$TC" is sent 500 ms later. Under the item lock (the tick's timer).
    void ResetPolling() override;

    // ---- for the parser, the emulation loopback and tests -----------------------------------
    /// Handles one received line (starting with ".", without the carriage return).
    void HandleLine(std::string_view line);
    /// Writes the line now, or queues it while an answer is awaited (honor acknowledge).
    void SendCommand(std::string_view line);

    bool IsEstablished() const { return m_bEstablished.load(); }
    bool IsClearToSend();
    bool IsSalvoEnabled() const { return m_bSalvoEnabled.load(); }
    bool IsHonorAcknowledge() const { return m_bHonorAcknowledge.load(); }
    uint32_t GetLockSync() const { return m_LockSync.load(); }
    int32_t GetDisconnectSource() const { return m_DisconnectSource.load(); }
    int32_t GetProtectDeviceIdentifier() const { return m_ProtectIdentity.GetDevice(); }
    std::string GetReflectIdentifier();
    /// Remaining time of each count-down (ms, 0 idle).
    uint32_t GetAnswerTimer() const { return m_AnswerTimer; }
    uint32_t GetPollTimer() const { return m_PollTimer; }
    uint32_t GetConnectionTimer() const { return m_ConnectionTimer; }
    uint32_t GetResetTimer() const { return m_ResetTimer; }
    /// A level's interrogation position; -2 for a level without table or out of range.
    int32_t GetInterrogationPosition(int level);
    /// A level's stored source of a target; kSourceUnknown without table or out of range.
    uint16_t GetStoredSource(int level, int target);
    /// A copy of the salvo list.
    std::vector<SSalvo> GetSalvoList();
    /// The protect state remembered for a target of level 0 (kProtectUnknown when none).
    uint8_t GetProtectState(int target);

protected:
    /// "Quartz " followed by the item name.
    std::string DefaultReflectIdentifier() const;

private:
    // Line handlers (one per message kind).
    void OnUpdate(const quartz::RouterMessage& message);
    void OnAnswer(const quartz::RouterMessage& message);
    void OnProtectState(const quartz::RouterMessage& message);
    void OnControllerState(const quartz::RouterMessage& message);
    /// Reports a parsed entry: traced, then ReportCrosspoint with the flags.
    void ReportEntry(const quartz::Entry& entry, int flags);
    /// Moves an interrogating level on to its next bound target and sends ".I" for it (with
    /// ".BI" on level 0); the level is done (-1) when there is none.
    void AdvanceInterrogation(int level);
    /// Writes the next queued command (clear to send false), or sets clear to send.
    void SendNextQueued();
    /// Starts the full interrogation of every bound, non-Local level.
    void StartInterrogation();
    void ReportProblem();

    // Under m_StateLock.
    LevelState* ObtainLevel(int level);
    void WriteLineLocked(std::string_view line);
    bool ReadLocalSetting(int level);

    std::mutex m_StateLock;  // level tables, protect states, clear to send, salvo sent last, writes
    std::array<std::unique_ptr<LevelState>, quartz::kLevelCount> m_Levels;
    std::vector<uint8_t> m_ProtectStates;
    bool m_bClearToSend = false;
    bool m_bSalvoSentLast = false;

    std::mutex m_SalvoLock;  // the salvo list
    std::vector<SSalvo> m_Salvo;

    router_helpers::ProtectIdentity m_ProtectIdentity{kDefaultProtectDevice};
    std::atomic<bool> m_bSalvoEnabled{false};
    std::atomic<uint32_t> m_LockSync{0};
    std::atomic<bool> m_bHonorAcknowledge{true};
    std::atomic<int32_t> m_DisconnectSource{kDefaultDisconnectSource};
    std::atomic<bool> m_bEstablished{false};

    // Tick and parser only (item lock).
    uint32_t m_AnswerTimer = kFirstAnswerTimeoutMs;
    uint32_t m_PollTimer = kFirstPollMs;
    uint32_t m_ConnectionTimer = 0;
    uint32_t m_ResetTimer = 0;
    quartz::LineAssembler m_Assembler;
};

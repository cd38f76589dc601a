// CSerial_XSwitch_Quartz_Native_Local: the system seen as a Quartz type 1 router by an automation
// system. The automation's Quartz Native lines are answered from the router state of
// quartz::EmulationModel; a set command becomes a crosspoint report into the model
// (ReportCrosspoint: on a virtual layer a connect request the engine executes on the real
// router); every change of a bound layer's target in the model is announced as an ".U" line.
//
//     automation --".S"/".I"/".L"/".#01"--> line assembler --> model --> answers, reports
//     engine --PostTargetChanged--> work queue ("Timer") --> OnTargetChanged --> ".U" lines
//
// The driver never switches (no SetCrosspoint): the engine does not route through it.
//
// Threads: received lines and the tick arrive under the item lock (I/O thread, "Timer" thread);
// OnTargetChanged arrives from the communication work queue on the "Timer" thread without the
// item lock. The level tables (the model) are therefore guarded by the driver's own model lock.
// Under it only the model and read-only look-ups of bound layers and signals run (a list request
// reads a target's source and the layer's source index, which take the signal's and the layer's
// own locks briefly; nothing holding those ever enters this driver). Crosspoint reports and the
// lines to send are collected there and issued after it is released, so the model lock is never
// held while the driver's layer lock, the engine or the transport is entered.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "drivers/routers/quartz_emulation_model.h"
#include "drivers/routers/quartz_protocol.h"
#include "drivers/routers/xswitch.h"

class CmLayer;
class CmSignal;

class CSerial_XSwitch_Quartz_Native_Local : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_Quartz_Native_Local)

public:
    /// Driver layers: the levels "VABCDEFGHIJKLMNO".
    static constexpr int kLayerCount = quartz::kLevelCount;
    /// Silence after which a communication problem is reported (reset by every received line).
    static constexpr uint32_t kConnectionTimeoutMs = 10000;

    CSerial_XSwitch_Quartz_Native_Local();
    ~CSerial_XSwitch_Quartz_Native_Local() override;

    // ---- CSerial_AdminItem / CSerial_XSwitch overrides ----------------------------------------
    /// Feeds every byte to the line assembler and handles each complete line; takes all bytes.
    size_t ReceiveBlock(const uint8_t* data, size_t length) override;
    void ReceiveByte(uint8_t byte) override;
    /// Counts the connection timer down; reports a communication problem when it expires.
    void OnTick(uint32_t elapsedMs) override;
    /// Sends ".P\r" (ready).
    void OnConnected() override;
    /// Base bindings, then ".P\r" when the connection is open.
    void OnDocumentAttached() override;
    /// Announces the signal's new source on every bound level where it is a target.
    void OnTargetChanged(CmSignal* signal) override;

    // ---- state, for tests and diagnostics ----------------------------------------------------
    /// Milliseconds left on the connection timer (0: expired).
    uint32_t GetConnectionTimer() const { return m_ConnectionTimer; }
    /// Level table entries (quartz::EmulationModel::kUnknown when not known / out of range).
    int GetCurrentSource(int level, int targetIndex);
    int GetAnnouncedSource(int level, int targetIndex);

private:
    struct PendingReport
    {
        int level;
        int targetIndex;
        int sourceIndex;
    };
    // The model's host. Each call under the model lock fills `levels` first (the bound layers,
    // read before the lock is taken); the model's reports and lines collect in it and are issued
    // once the lock is released.
    class ModelHost final : public quartz::EmulationModel::Host
    {
    public:
        bool IsLevelBound(int level) override;
        int TargetCount(int level) override;
        int LookUpSource(int level, int targetIndex) override;
        void ReportCrosspoint(int level, int targetIndex, int sourceIndex) override;
        void Send(std::string_view line) override;

        std::vector<CmLayer*> levels;  // per level; null: not bound
        std::vector<PendingReport> reports;
        std::vector<std::string> lines;

    private:
        CmLayer* Level(int level) const;
    };

    // Where signals sit on one bound level's layer: every target slot of a signal (below the
    // emulation limit) and its first source slot, from one walk of the slots, kept while the
    // layer, its counts and its slot stamp stay the same. A change of many targets (a burst of
    // takes) then costs a look-up each instead of a walk of every slot.
    struct LevelSlots
    {
        const CmLayer* layer = nullptr;
        uint64_t stamp = 0;
        int targetCount = -1;
        int sourceCount = -1;
        std::unordered_map<const CmSignal*, std::vector<int>> targets;
        std::unordered_map<const CmSignal*, int> firstSource;
    };
    /// The slots of `layer` as bound at `level`, walked again when they may have changed.
    LevelSlots& SlotsOf(int level, const CmLayer& layer);
    /// Position of `source` among the layer's sources (the first slot holding it); -1 when none.
    int SourcePosition(int level, const CmLayer& layer, const CmSignal* source);

    void HandleLine(std::string_view line);
    /// The matrix layer of every level (null: not bound).
    std::vector<CmLayer*> SnapshotLevels();
    void IssueReports(const std::vector<PendingReport>& reports);
    /// Writes one line unchanged, traced with the connection's "Trace" option.
    void SendLine(std::string_view line);

    quartz::LineAssembler m_Assembler;                  // item lock
    uint32_t m_ConnectionTimer = kConnectionTimeoutMs;  // item lock
    std::mutex m_ModelLock;                             // m_Host and m_Model
    ModelHost m_Host;
    quartz::EmulationModel m_Model{m_Host};
    std::mutex m_WriteLock;                             // one line at a time on the connection
    std::mutex m_SlotsLock;                             // m_Slots
    std::array<LevelSlots, kLayerCount> m_Slots;
};

// CSerial_XSwitch_Dummy: a router without hardware. It accepts every crosspoint on a bound
// layer, reports it back into the model after the layer's delay as if a router had switched,
// and keeps the requested crosspoints in a state file so that they survive a restart.
//
// State file "<data root>/Storage/Device.State.<GUID>.dat" (written as ".new", then renamed),
// 16-bit little-endian words:
//     version (2), n (layers with a target-table slot),
//     per layer: m, then m requested sources (0xFFFF: none) -- or a single 0 without a table.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/delayed_save.h"
#include "drivers/routers/xswitch.h"

class CSerial_XSwitch_Dummy : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_Dummy)

public:
    static constexpr uint16_t kStateVersion = 2;
    static constexpr uint16_t kNoSource = 0xFFFF;
    static constexpr uint32_t kSaveDelayMs = 2000;
    static constexpr int kLayerCount = 64;

    CSerial_XSwitch_Dummy();
    /// Leaves the router list first.
    ~CSerial_XSwitch_Dummy() override;

    /// Base bindings, then per layer "Layer-%02d/Delay" (ms, default 0) and "Layer-%02d/Store"
    /// (default true); reports valid communication.
    void LoadSettings() override;
    /// Delivers due crosspoints; writes the state file 2 s after the last one, and under steady
    /// traffic at the latest the maximum save delay after the first unsaved one.
    void OnTick(uint32_t elapsedMs) override;
    void OnConnected() override;
    void OnDocumentAttached() override;
    /// Writes a pending state file first.
    void OnDocumentDetached() override;
    /// Writes a state change still waiting for its save: the shut-down stops the items before the
    /// configuration closes, so no detach comes to do it.
    void OnTerminate() override;
    bool ReloadSettings() override;
    /// Queues the crosspoint for delivery after the layer's delay, or on a layer without delay
    /// reports it at once (on the caller's thread) when nothing waits before it; false on an
    /// unbound layer.
    bool SetCrosspoint(int target, int source, int layer) override;

    /// Where the state file lives (default: the data root's "Storage"); for tests.
    void SetStateFolder(std::filesystem::path folder) { m_StateFolder = std::move(folder); }
    /// The state file's path with that extension ("dat", "new"); empty without a GUID, or with
    /// one holding ".." or a separator (said once, in the trace and the daily log).
    std::filesystem::path StateFilePath(const char* extension);
    /// The state file's contents from the target tables.
    std::vector<uint8_t> EncodeState();
    /// Applies a state file's contents: requested sources, and restored crosspoints queued as
    /// status answers (flags 2). A short file ends the reading; what was read stays applied.
    void ApplyState(const std::vector<uint8_t>& bytes);
    bool WriteStateFile();
    /// Writes the state file now when a change waits for its save.
    void WritePendingState();
    /// Applies the state file; a damaged one (cut, garbled, too long) is said as "Load Failed on
    /// ..." with its reason and renamed "<file>.damaged-<UTC time>", so the next save keeps it.
    void ReadStateFile();
    size_t GetPendingCount();

private:
    struct Event
    {
        int32_t target, source, layer, flags;
        uint64_t due;  // CxTime
    };
    void QueueEvent(const Event& event, uint32_t delayMs);
    /// Reports the crosspoint into the model; m_EventLock held.
    void Deliver(const Event& event);

    std::mutex m_EventLock;     // the events, delays and store flags
    std::deque<Event> m_Events; // ordered by due time
    std::vector<uint32_t> m_Delays;
    std::vector<bool> m_Store;
    bool m_DeliveredUnsaved = false;  // a crosspoint was reported since the tick armed the save
    CDelayedSave m_SaveTimer;  // "Timer" thread
    std::filesystem::path m_StateFolder;
    std::string m_RefusedGuid;  // the GUID last said to name no file
};

// CSerial_XSwitch_Evertz_Symphony: the tagged text protocol of an Evertz Symphony router over a
// serial line or TCP, protocol key "X-Switch-EvertzSymphony". Driver layers 0 and 1 (layer 1's
// wire names end in ".A1"); signals are named on the wire by their label 5, else "DST-0012",
// "SRC-0003" (".A1" on layer 1).
//
//     frame   STX "01" tag text ETX 00      tag: "%04x" of a counter 1..9999, 0 (0001 .. 270f, 0000)
//     text    CMD(param) { name = "value" ... }
//
// "Local" chooses the role:
//     remote (client of the router): one RT at a time for the engine's takes (a newer take of a
//         queued target replaces it); DI sweeps over all destinations at start and after a
//         failure, then one DI every 8 s; NT(RN) notifications are reported
//     local (the router for a client): DI answered from the model, RT reported into the model
//         and answered "OK() {}", NT(RN) sent when a target of layer 0 or 1 changes
//
// The name maps are rebuilt before a lookup once a layer or a signal's label changed.
//
// Supervision: no frame for 10 s, or a route without any frame until the next poll tick, is a
// communication problem; the sweep starts again once frames come.
//
// Threads: ReceiveByte (I/O thread) and OnTick ("Timer" thread) run under the item lock and own
// the reader, the name maps and the known sources; SetCrosspoint ("Requests" thread) and the
// frame handler share the route queue, the outstanding route, the tags and the ready flag
// under m_StateLock, taken innermost (layers are resolved before it is taken; no report while
// it is held). OnTargetChanged builds its names from the model.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "drivers/routers/xswitch.h"

class CmLayer;

namespace symphony {

inline constexpr uint8_t kSTX = 0x02;
inline constexpr uint8_t kETX = 0x03;
inline constexpr size_t kBufferSize = 4096;
inline constexpr size_t kMaxField = 255;

/// A parsed message text.
struct SMessage
{
    std::string tag;
    std::string command;
    std::string parameter;
    std::vector<std::pair<std::string, std::string>> pairs;
    /// The value of the first pair of that name (case-insensitive), "" when none.
    std::string Value(std::string_view name) const;
};

/// The received text (between STX and ETX); nullopt for a text with a field over 255 characters.
std::optional<SMessage> Parse(std::string_view text);
/// STX "01" tag text ETX 00.
std::string Encode(std::string_view tag, std::string_view text);
/// "%04x" of the counter.
std::string FormatTag(uint16_t counter);

/// Frames between STX and ETX; at 4096 bytes a frame is dropped.
class Reader
{
public:
    std::optional<std::string> Push(uint8_t byte);

private:
    std::string m_Frame;
    bool m_bOpen = false;
};

}  // namespace symphony

class CSerial_XSwitch_Evertz_Symphony : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_Evertz_Symphony)

public:
    static constexpr int32_t kTargetLimit = 10000;
    static constexpr uint32_t kWatchdogMs = 10000;
    static constexpr uint32_t kFirstPollMs = 1000;
    static constexpr uint32_t kPollMs = 8000;

    struct SSymphony_QueueEntry
    {
        bool bLayer0 = true;
        int32_t target = 0;
        int32_t source = 0;
    };
    struct SSymphony_MapEntry
    {
        bool bLayer0 = true;
        int32_t index = 0;
    };

    CSerial_XSwitch_Evertz_Symphony();
    ~CSerial_XSwitch_Evertz_Symphony() override;

    /// Base bindings, then the role: "Layer-00/Local", then "Local".
    void LoadSettings() override;
    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    /// Local role: NT(RN) for a changed target of layer 0 or 1.
    void OnTargetChanged(CmSignal* signal) override;
    void OnDocumentAttached() override;
    /// Remote role: the take queued (replacing a queued one of the target), sent when ready.
    bool SetCrosspoint(int target, int source, int layer) override;
    /// Running flag; on a change the sweep starts again, LoadSettings when now running.
    virtual void UpdateRunningState();

    bool IsLocal() const { return m_bLocal.load(); }
    bool IsSweeping() const { return m_bSweep; }
    bool IsReady() const;
    /// The next tag the counter gives (advances it).
    std::string NextTag();
    /// The wire name of a target or source of a bound layer; empty when it cannot be formed.
    static std::string WireName(CmLayer* layer, bool layer0, int32_t index, bool destination);
    /// Rebuilds the name maps when a layer changed since they were built.
    void RebuildNameMaps();
    size_t GetDestinationNameCount() const { return m_Destinations.size(); }

private:
    struct SReport
    {
        int target, source, layer;
    };
    void HandleFrame(const std::string& text);
    void SendFrame(const std::string& tag, const std::string& text);
    void SendError(const std::string& tag, int code, const char* reason);
    // Remote role.
    void HandleOk(const symphony::SMessage& message);
    void HandleError(const symphony::SMessage& message);
    std::optional<SReport> Notification(const symphony::SMessage& message);
    void SweepStep();
    std::optional<SSymphony_MapEntry> NextDestination();
    void SendInquiry(const SSymphony_MapEntry& entry);
    /// With m_StateLock held; the layers resolved by the caller.
    void SendNextRouteLocked(CmLayer* layer0, CmLayer* layer1);
    void SendNextRoute();
    // Local role.
    void AnswerInquiry(const symphony::SMessage& message);
    void HandleRoute(const symphony::SMessage& message);
    /// The entries of both names when they are known and on one layer.
    std::optional<std::pair<SSymphony_MapEntry, SSymphony_MapEntry>> Resolve(const std::string& dst, const std::string& src);
    std::optional<SReport> StoreKnown(const SSymphony_MapEntry& target, const SSymphony_MapEntry& source, bool always);
    void Emit(const SReport& report);
    void ResetTables();
    /// A changed label of a signal makes the maps out of date.
    void FollowLabelChanges();
    void TraceLine(const char* direction, std::string_view text, char colour);

    symphony::Reader m_Reader;
    std::atomic<bool> m_bLocal{false};
    bool m_bRunning = false;
    bool m_bSweep = true;
    bool m_bCommSeen = false;
    uint32_t m_Watchdog = kWatchdogMs;
    uint32_t m_PollTimer = kFirstPollMs;
    std::array<std::vector<int32_t>, 2> m_Known;
    // Name maps (item lock): upper-case wire name to entry; the destinations in cycle order.
    std::unordered_map<std::string, SSymphony_MapEntry> m_Destinations;
    std::unordered_map<std::string, SSymphony_MapEntry> m_Sources;
    std::vector<SSymphony_MapEntry> m_Cycle;
    int64_t m_Cursor = -1;
    std::array<uint32_t, 2> m_SerialSeen{0xFFFFFFFFu, 0xFFFFFFFFu};
    std::array<bool, 2> m_bMapsDirty{true, true};

    mutable std::mutex m_StateLock;
    std::list<SSymphony_QueueEntry> m_Queue;
    std::array<std::vector<std::list<SSymphony_QueueEntry>::iterator>, 2> m_Queued;
    std::optional<SSymphony_QueueEntry> m_Outstanding;
    uint16_t m_TagCounter = 0;
    std::string m_InquiryTag;
    std::string m_RouteTag;
    bool m_bReady = true;
};

// CSerial_XSwitch_SMS7000_Native: the Series 7000 native protocol, protocol key
// "X-Switch-SMS7000": tab-separated ASCII messages in SOH/EOT frames (comm/soh_frame.h).
// Driver layer n is level n (0..7). Two modes, by "Local" ("Layer-00/Local" decides when set):
//
// Controller (sms7000_native.cpp):
//     silent until a NAK, "ER", "KB", a final "NQ"/"JQ" or 2 s without anything (sanity) start
//     the link; the first tick after starting initialises: cache reset, "BK\tD\t", "QJ\t"
//     running: one queued message per tick (none while a reply announced more frames), a
//     "QJ\t" poll whenever the queue is idle for 100 ms, changed crosspoints reported, takes
//     sent as "TI" then "QJ"; a new configuration polls everything again
//     sanity (2 s without a valid frame or ACK, every send restarts it): problem reported,
//     queue emptied, link restarted with "BK\tE\tON\t" and "BK\tN\t"
//     a refused message (NAK frame) goes out again, for at most 10 NAK frames in a row
//
// Router emulation (sms7000_emulation.cpp): answers an outside controller's status, name and
// query requests from the model and turns its takes into crosspoint reports; a scan every
// 500 ms marks changed crosspoints for "QD", the name tables refresh every 10 s.
//
// Threads: ReceiveByte (I/O thread) and OnTick ("Timer" thread) run under the item lock and
// own every member but the flags SetCrosspoint ("Requests" thread, no item lock) reads; it only
// queues messages on the item's transmit queue.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comm/soh_frame.h"
#include "drivers/routers/router_helpers.h"
#include "drivers/routers/sms7000_family.h"
#include "drivers/routers/xswitch.h"

class CmLayer;

class CSerial_XSwitch_SMS7000_Native : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_SMS7000_Native)

public:
    static constexpr int kLevelCount = 8;
    static constexpr int32_t kNumberLimit = 1024;
    static constexpr uint32_t kSanityMs = 2000;
    static constexpr uint32_t kPollMs = 100;
    static constexpr uint32_t kScanMs = 500;
    static constexpr uint32_t kNameRefreshMs = 10000;
    /// Change mark of an emulation cache entry.
    static constexpr uint32_t kChangeMark = 0x80000000u;

    CSerial_XSwitch_SMS7000_Native();
    ~CSerial_XSwitch_SMS7000_Native() override;

    // ---- CSerial_AdminItem / CSerial_XSwitch overrides -----------------------------------------
    /// Base bindings, then "Honor Acknowledge" (true), "Local", "Layer-00/Local", "Label" (1).
    void LoadSettings() override;
    void ReceiveByte(uint8_t byte) override;
    /// The controller's link and poll machine, or the emulation's scans.
    void OnTick(uint32_t elapsedMs) override;
    /// Controller: destination and source names asked for; emulation: name tables refreshed.
    void OnDocumentAttached() override;
    /// Controller, once initialised: "TI" then "QJ" queued, true. Otherwise false.
    bool SetCrosspoint(int target, int source, int layer) override;

    // ---- state, for tests and diagnostics ---------------------------------------------------
    bool IsLocal() const { return m_bLocal.load(); }
    bool IsStarted() const { return m_bStarted; }
    bool IsInitialised() const { return m_bInitialised.load(); }
    bool IsMoreFollows() const { return m_bMoreFollows; }
    uint32_t GetSanityTimer() const { return m_SanityTimer; }
    int32_t GetLabelNumber() const { return m_LabelNumber.load(); }
    /// Controller cache entry, or the emulation's entry with its change mark.
    int32_t GetCacheEntry(int level, int32_t destination) const;
    std::string GetDestinationName(int32_t index) const;
    std::string GetSourceName(int32_t index) const;

private:
    // Shared.
    void HandleFrame(std::string_view text, bool moreFollows);
    void WriteText(std::string_view text, bool moreFollows);
    void TraceLine(const char* direction, std::string_view text, char colour);

    // Controller (sms7000_native.cpp).
    void DispatchController(std::string_view text);
    void ReadNames(std::string_view text, bool destination);
    void ReadCrosspoints(std::string_view text);
    void ControllerTick(uint32_t elapsedMs);
    void SendNextQueued();
    void ResetCache();
    void Queue(std::string_view text);

    // Emulation (sms7000_emulation.cpp).
    void DispatchEmulation(std::string_view text);
    void EmulationTick(uint32_t elapsedMs);
    void AnswerStatus(const std::vector<std::string_view>& fields);
    void AnswerCrosspoint(int32_t destination);
    void AnswerChanges();
    void AnswerNames(bool destination);
    void HandleTake(const std::vector<std::string_view>& fields);
    void RefreshNameTables();
    /// Sends header + groups in frames of at most the frame buffer; every frame but the last
    /// marked "more follows". `countFormat` formats the group count of one frame.
    void SendGrouped(std::string_view head, const char* countFormat, const std::vector<std::string>& groups, bool last);
    CmLayer* FirstBoundLayer(int& level);
    std::string NameText(CmLayer* layer, int32_t index, bool destination);

    // ---- settings ------------------------------------------------------------------------
    std::atomic<bool> m_bHonorAcknowledge{true};
    std::atomic<bool> m_bLocal{false};
    std::atomic<int32_t> m_LabelNumber{1};

    // ---- receive and tick (item lock) -------------------------------------------------------
    soh_frame::Decoder m_Decoder;
    router_helpers::KnownSourceTable m_Cache{kLevelCount, kNumberLimit};
    sms7000::RefusalBook m_Refusals;
    uint32_t m_SanityTimer = kSanityMs;
    uint32_t m_PollTimer = kPollMs;
    uint32_t m_ScanTimer = kScanMs;
    uint32_t m_NameTimer = kNameRefreshMs;
    bool m_bStarted = false;
    std::atomic<bool> m_bInitialised{false};
    bool m_bMoreFollows = false;
    bool m_bNameQuery = false;
    /// Entries read so far of a name reply that spans several frames (entries without index).
    int32_t m_NameSequence = 0;
    std::vector<std::string> m_DestinationNames;
    std::vector<std::string> m_SourceNames;
};

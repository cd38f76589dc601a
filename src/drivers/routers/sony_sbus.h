// CSerial_XSwitch_Sony_sBus: a Sony production switcher's S-Bus through a ROT16 interface,
// protocol key "Sony-S-Bus". The system is a secondary station: the switcher (the primary) reads
// and writes a 64 KB memory image of ours, in which it keeps crosspoint words and tally bits; we
// report those crosspoints and switching results, send takes, turn tallies into GPI changes and
// keep the switcher's source and target labels equal to the bound layer's label texts.
//
//     frame   LL LL  NN NN  type  station(9)  00 00  payload[N]      LL = N + 6, big-endian
//
//     type 00  S-Bus message (both ways)          -> handled, then acknowledged (24)
//     type 23  "Queue Empty"                      -> the next queued frame, then 24
//     type 21 / 22  primary stop / start          -> 24 (start: then 26)
//     type 20  keep-alive (sent, 2 s after the last frame sent; first after 5 s)
//
// Flow control: takes and memory replies wait in the transmit queue, labels in the secondary
// queue; one frame leaves per "Queue Empty", labels only while the transmit queue is empty and
// the label hold timer has run out.
//
// Threads: ReceiveByte (I/O thread) and OnTick ("Timer" thread) run under the item lock;
// OnTargetChanged ("Timer" thread) and SetCrosspoint ("Requests" thread) do not. Every member
// below the wire constants is guarded by the driver lock m_Lock, taken by every entry point and
// always before (never inside) the layer lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "drivers/routers/xswitch.h"

/// The receive side of the ROT16 framing, fed one byte at a time.
class SbusFrameReader
{
public:
    enum class EEvent
    {
        NeedMore,
        Frame,     // Frame() holds the whole frame
        Short,     // a length field below 6: the header is dropped and the reader starts again
    };
    static constexpr size_t kHeaderLength = 8;
    static constexpr size_t kInitialCapacity = 4096;

    EEvent Push(uint8_t byte);
    /// The last complete frame; valid until the next Push.
    std::span<const uint8_t> Frame() const { return {m_Buffer.data(), m_FrameLength}; }
    void Reset() { m_Position = 0, m_Expected = kHeaderLength; }

private:
    // Grows to the announced frame (at most 65,537 bytes), so it never overflows.
    std::vector<uint8_t> m_Buffer = std::vector<uint8_t>(kInitialCapacity);
    size_t m_FrameLength = 0;
    size_t m_Position = 0;
    size_t m_Expected = kHeaderLength;
};

class CSerial_XSwitch_Sony_sBus : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_Sony_sBus)

public:
    /// Frame types of the ROT16 link.
    enum class EType : uint8_t
    {
        Message = 0x00,       // one S-Bus message
        KeepAlive = 0x20,     // sent, payload one byte 0
        PrimaryStop = 0x21,   // received
        PrimaryStart = 0x22,  // received
        QueueEmpty = 0x23,    // received: the next frame may go
        Acknowledge = 0x24,   // both
        NotAcknowledge = 0x25,
        Attached = 0x26,      // sent, no payload
    };
    /// S-Bus command codes (bits 0-3 of the command byte; bit 7 set by a master).
    enum class ECode : uint8_t
    {
        CrosspointRequest = 1,
        DataRequest = 3,
        DataTransfer = 4,
        TransferViaPrimary = 6,
        SwitchingResult = 9,
        MessageCode = 12,
    };
    static constexpr uint8_t kMasterBit = 0x80;
    static constexpr uint8_t kStation = 9;
    static constexpr size_t kImageSize = 0x10000;
    static constexpr uint32_t kBankSize = 0x4000;
    static constexpr uint32_t kCrosspointBase = 0x2000;
    static constexpr int kCrosspointTargets = 512;
    static constexpr int32_t kNumberLimit = 1024;  // wire numbers (target/source + 1) below it
    static constexpr size_t kMemoryPiece = 128;
    static constexpr uint32_t kFirstKeepAliveMs = 5000;
    static constexpr uint32_t kKeepAliveMs = 2000;
    static constexpr uint32_t kFirstLabelHoldMs = 10000;
    static constexpr uint32_t kLabelHoldMs = 2000;
    static constexpr uint32_t kLabelReportHoldMs = 10;
    static constexpr uint32_t kFirstSourceScanMs = 10000;
    static constexpr uint32_t kSourceScanMs = 200;
    /// Silence after which the link counts as lost (no frame of the switcher).
    static constexpr uint32_t kSilenceMs = 10000;
    /// Frames the transmit queue holds at most (takes and memory replies).
    static constexpr size_t kTransmitLimit = 512;
    static constexpr int kTallyGroups = 8;
    static constexpr size_t kGroupBytes = 256;
    static constexpr int kTallyBlocks = 16;
    static constexpr size_t kBlockSpan = 32;
    static constexpr size_t kLabelChars = 8;
    static constexpr int kUnits = 2;
    /// Placeholder of a label list entry nothing was stored for.
    static constexpr const char* kNoLabel = "~~~~";

    CSerial_XSwitch_Sony_sBus();
    ~CSerial_XSwitch_Sony_sBus() override;

    // ---- overrides of the base, in its order -------------------------------------------------
    /// Every source, then every target of driver layer 0 into the change queue (kind 3).
    void CollectChangedObjects() override;
    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    /// Reads the driver settings.
    void OnSerial_Attach() override;
    /// The target's label update.
    void OnTargetChanged(CmSignal* signal) override;
    /// Settings, the base's bindings, then a type 26 frame when the transport is open.
    void OnDocumentAttached() override;
    /// The queued labels are dropped.
    void OnDocumentDetached() override;
    /// Queues the take (sent at the next "Queue Empty"). False for numbers of 1023 or more,
    /// while the link is silent, or when the transmit queue is full.
    bool SetCrosspoint(int target, int source, int layer) override;

    // ---- own operations (the S-Bus router derives from this class) ---------------------------
    /// Stores IsItemRunning; reads the settings when the item became running. The running flag.
    virtual bool CheckRunning();
    /// Back to the state after construction: address 1, station 9, timers, receive position,
    /// image (byte 0x1FFF = 101) and shadow cleared, running and "Auto Response Identifier" off.
    virtual void ResetLinkState();
    /// Clears the shadow, reads "Label", "Unit Mask", "Auto Response Identifier" and the tally
    /// map after the base's layer bindings; "Label" and "Unit Mask" are written back.
    virtual void LoadDriverSettings();

    // ---- wire helpers --------------------------------------------------------------------------
    /// A frame of the type with the payload.
    static std::vector<uint8_t> EncodeFrame(EType type, std::span<const uint8_t> payload);
    /// Bytes as the traces show them: "%02x", "-" before bytes 4 and 5, " " before 8 and 11,
    /// "," before the others, ",..." once `limit` bytes were shown.
    static std::string FormatFrameBytes(std::span<const uint8_t> frame, size_t limit);
    /// Whether the tally block at image offset `blockOffset` lies in a write of [start, end).
    static bool BlockTouched(uint32_t blockOffset, uint32_t start, uint32_t end);
    /// Image offset of tally block 0..15.
    static uint32_t TallyBlockOffset(int block);

    // ---- state for tests and the router subclass ------------------------------------------------
    uint8_t GetAddress() const { return m_Address; }
    uint32_t GetLabelHold() const;
    int32_t GetLabelNumber() const { return m_LabelNumber; }
    int32_t GetUnitMask() const { return m_UnitMask; }
    int32_t GetTallyMap(int index) const { return m_TallyMap[static_cast<size_t>(index)]; }
    uint8_t GetImageByte(uint32_t offset) const;
    uint8_t GetGroupByte(int group, size_t index) const;

protected:
    enum class ELabelKind : uint8_t
    {
        Source = 0,
        Target = 1,
    };
    /// One 4-byte crosspoint entry of codes 1 and 9: level mask, target low, (target high << 4)
    /// | source high, source low; both 12-bit wire numbers 1-based, here 0-based (-1: none).
    struct SCrosspointEntry
    {
        uint8_t mask = 0;
        int target = -1;
        int source = -1;
    };
    /// The entries of a code 1 or 9 message, from byte 3 on.
    static std::vector<SCrosspointEntry> DecodeEntries(std::span<const uint8_t> message);
    /// An entry's 4 bytes for the 0-based numbers (each below 4095).
    static std::array<uint8_t, 4> EncodeEntry(uint8_t mask, int target, int source);

    /// The driver lock (every member below).
    std::recursive_mutex& GetDriverLock() { return m_Lock; }

    // ---- hooks of the router subclass (called under the driver lock) --------------------------
    /// A master's code 1: labels held (the switcher answers no crosspoint requests).
    virtual void HandleCrosspointRequest(std::span<const uint8_t> message);
    /// A master's code 9: every entry on every level of its mask.
    virtual void HandleSwitchingResult(std::span<const uint8_t> message);
    /// After an image write of [start, end): changed crosspoint words become reports.
    virtual void ScanCrosspoints(uint32_t start, uint32_t end);
    /// The changed signals (OnTargetChanged: one; the change queue: all it held): their labels.
    virtual void UpdateLabelsOf(std::span<CmSignal* const> signals);
    /// Labels are published and taken from reports for indexes below it.
    virtual int32_t GetLabelIndexLimit() const { return kNumberLimit; }
    /// Whether 10 s without a frame count as a lost link.
    virtual bool SupervisesSilence() const { return true; }

    // ---- for the router subclass (under the driver lock) --------------------------------------
    void HoldLabels(uint32_t ms) { m_LabelHold = ms; }
    uint8_t GetStationNumber() const { return m_StationNumber; }
    /// Frames the S-Bus message into the transmit queue; false (traced) when it is full.
    bool QueueMessage(std::span<const uint8_t> message);
    /// The label message for each unit of "Unit Mask" into the secondary queue.
    void QueueLabel(ELabelKind kind, int32_t number, const std::string& text);
    /// The text last queued for the kind and 1-based number.
    std::string& PreparedLabel(ELabelKind kind, int32_t number);
    /// The target's label when its index on driver layer 0 is below the limit.
    void UpdateTargetLabel(CmSignal* signal);
    const std::array<uint8_t, kImageSize>& Image() const { return *m_pImage; }
    std::array<uint8_t, kImageSize>& Shadow() { return *m_pShadow; }

private:
    using LabelList = std::vector<std::string>;

    // Link (sony_sbus.cpp).
    void SendNow(EType type, std::span<const uint8_t> payload = {});
    void SendFrame(const std::vector<uint8_t>& frame);
    void SendNextQueued();
    void HandleFrame(std::span<const uint8_t> frame);
    void HandleMessage(std::span<const uint8_t> message);
    void HandleDataRequest(std::span<const uint8_t> message);
    void HandleDataTransfer(std::span<const uint8_t> message);
    void HandleMessageCode(std::span<const uint8_t> message);
    void WriteImage(uint32_t start, uint32_t bankEnd, std::span<const uint8_t> bytes);
    void TraceFrame(const char* direction, std::span<const uint8_t> frame, size_t limit, const char* suffix = "");
    void TraceMessage(std::span<const uint8_t> message);

    // Tallies and labels (sony_sbus_labels.cpp).
    void UpdateTallies();
    void UnpackBlock(int block);
    void ReportTallyChange(int group, int point, bool green, bool on);
    void HandleLabelReport(std::span<const uint8_t> message);
    void ResetLabels();
    void TakeChangeNotifications();
    void ScanSourceLabels();
    /// The label frame to send at "Queue Empty", or null; drops those the switcher already has.
    CQueued_MessagePtr NextLabelFrame();
    std::string& KnownLabel(int unit, ELabelKind kind, int32_t number);
    static std::string& Entry(LabelList& list, int32_t number);

    mutable std::recursive_mutex m_Lock;
    SbusFrameReader m_Reader;
    std::unique_ptr<std::array<uint8_t, kImageSize>> m_pImage = std::make_unique<std::array<uint8_t, kImageSize>>();
    std::unique_ptr<std::array<uint8_t, kImageSize>> m_pShadow = std::make_unique<std::array<uint8_t, kImageSize>>();
    uint8_t m_Address = 1;
    uint8_t m_StationNumber = kStation;
    uint32_t m_KeepAlive = kFirstKeepAliveMs;
    uint32_t m_LabelHold = kFirstLabelHoldMs;
    uint32_t m_SourceScan = kFirstSourceScanMs;
    uint32_t m_Silence = kSilenceMs;
    bool m_bRunning = false;
    bool m_bAutoResponse = false;
    bool m_bSilent = false;
    int32_t m_LabelNumber = 1;
    int32_t m_UnitMask = -1;
    std::array<int32_t, 2 * kTallyGroups> m_TallyMap{};
    std::array<std::array<uint8_t, kGroupBytes>, kTallyGroups> m_Groups{};
    std::array<std::array<uint8_t, kGroupBytes>, kTallyGroups> m_PreviousGroups{};
    uint16_t m_MarkedBlocks = 0;
    LabelList m_PreparedSources;
    LabelList m_PreparedTargets;
    std::array<std::array<LabelList, 2>, kUnits> m_KnownLabels;  // [unit - 1][kind]
};

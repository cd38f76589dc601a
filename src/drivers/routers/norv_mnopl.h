// CSerial_XSwitch_Norv_Mnopl: the Norv Nova 73 / mc² HD Core audio router over MNOPL, protocol
// key "X-Switch-Norv-Mnopl". One driver layer.
//
// Wire: binary frames without start byte or checksum, delimited by their length word
//     0..1 code (BE)  2..3 word (BE)  4 sender byte  5 kind  6..7 total length (BE, >= 8)
// parameter frames carry the item address (HLSD, BE) at 8..11; top bit set = target.
//
// Life of a connection:
//     reset -> hello 0xF2A2 every 2 s (first after 1 s) -> log-on answer (sender byte, flags)
//     -> active (server and core active): notifications, subscriptions, item list 0xF2A5
//        passive: link-group standby, nothing else
//     -> item list answer: mapping loaded for the router's OID, items made, crosspoints and
//        labels queried, mapping file written, routing accepted
//     no frame for "Connection Timeout" + 21 s: port item restarted
//
// The mapping file ("Mapping/Norv-Nova73[-<id>].ini") ties router items to layer positions; one
// CNorvMapping per file, shared by every driver naming it (norv_mapping.cpp).
//
// Devices, GPIs, GPOs, silence inputs and label carriers come from the file's hand-written sections
// at every device load ("GPI", "GPO", "Silence Detect", "Labels", "Devices: SDI"); their items
// are asked for their device type (GPIs and GPOs one per 100 ms, devices in one go) and, from
// "Delay-Silence-Query" after becoming active, for their silence state one per tick.
//
// The driver is a target of the published tree under its "Reflect Identifier", registered again
// at every device load and announced offline and online at every activation.
//
// Threads: ReceiveByte (I/O) and OnTick ("Timer") run under the port item's lock. The engine's
// salvo calls ("Requests" thread) read the item arrays and maps under m_ItemLock shared; the
// I/O side rebuilds them under it exclusively. Lock order: m_ItemLock, then a mapping's lock,
// then the label lock; m_ItemLock is never held into a write, the layer lock, the model or a
// crosspoint report.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "drivers/routers/norv_parameter_tables.h"
#include "drivers/routers/xswitch.h"
#include "gadgets/reflect_hub.h"

class CmLayer;

namespace norv {

// Message codes and frame kinds.
inline constexpr uint16_t kCodeLogOn = 0xF2A2;
inline constexpr uint16_t kCodeHeartbeat = 0xFE62;
inline constexpr uint16_t kCodeSubscriptionStart = 0xF2A3;
inline constexpr uint16_t kCodeSubscribe = 0xF2A0;
inline constexpr uint16_t kCodeItemList = 0xF2A5;
inline constexpr uint16_t kCodeActiveStatus = 0xFEA5;
inline constexpr uint16_t kCodeActiveRequest = 0xF2A7;
inline constexpr uint16_t kCodeCrosspoints = 0xFE21;
inline constexpr uint16_t kCodeLabels = 0xF2A6;
inline constexpr uint16_t kCodeNotifications = 0xFE30;
inline constexpr uint16_t kCodeRouterText = 0xF441;
inline constexpr uint16_t kCodeProxyRouterChange = 0xF301;
inline constexpr uint16_t kCodeEvents = 0xF291;

enum ENorvFrameKind : uint8_t
{
    eeNorvKind_Notify = 1,
    eeNorvKind_Set = 2,
    eeNorvKind_Get = 5,
    eeNorvKind_Reply = 6,
    eeNorvKind_ReplyWithoutValue = 7,
};

inline constexpr size_t kHeaderSize = 8;
inline constexpr uint32_t kAllRouters = 0xFFFFFFFFu;
inline constexpr uint32_t kDefaultSourceAddress = 0xFFFFFFFFu;
/// Addresses per crosspoint or label query frame.
inline constexpr size_t kQueryAddresses = 1024;
/// Pairs per crosspoint set frame (the 16-bit length word).
inline constexpr size_t kSalvoPairs = (0xFFFF - kHeaderSize) / 8;
/// Addresses kept of one item-list answer.
inline constexpr size_t kItemListLimit = 262144;
/// Characters of a router label.
inline constexpr size_t kLabelLength = 8;

inline uint16_t ReadWord(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t ReadLong(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline void PutWord(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void PutLong(uint8_t* p, uint32_t v)
{
    PutWord(p, static_cast<uint16_t>(v >> 16));
    PutWord(p + 2, static_cast<uint16_t>(v));
}
inline bool IsTargetAddress(uint32_t address) { return (address & 0x80000000u) != 0 && address != kDefaultSourceAddress; }

/// A frame's bytes as traced: "f2,a2 - 00,00,00,02,00,38 - 4d,..." (bytes 2, 8 and 12 set apart;
/// from 42 bytes on the dump stops after byte 41 with ",...").
std::string FormatFrameBytes(const uint8_t* frame, size_t length);
/// The header of a frame to send: code, word, sender byte, kind, total length.
std::vector<uint8_t> NewFrame(uint16_t code, uint8_t kind, uint16_t word, uint8_t sender, size_t payload);

// ---- text helpers ------------------------------------------------------------------------------

/// Three-letter prefix of the address's type byte, "x%02X" for an unknown type.
std::string ItemTypePrefix(uint32_t address);
/// "INP:000:000:001".
std::string FormatHlsd(uint32_t address);
/// "Unknown Source", "No Source", "Generic", "Invalid" for 0xFFFC..0xFFFF, the type name of the
/// low byte, else the low byte as "%03d".
std::string DeviceTypeName(int32_t code);
/// Router mask of a list "1,3" or "*" (all ones); number n sets bit n mod 32.
uint32_t ParseRouterList(std::string_view text);
struct SRouterAddress
{
    uint32_t mask = 0;
    uint32_t address = 0xFFFFFFFFu;
    bool ok = false;
};
/// "<1;3> 80000001", "[*] 1", "80000001" (every router).
SRouterAddress ParseRouterAddress(std::string_view text);
/// "[1,3]" -> "<1;3>": square brackets become angle brackets, commas inside the list ";".
void NormalizeRouterList(std::string& line);
/// "<*> 80000001", "<1,3> 00000002".
std::string FormatRouterAddress(uint32_t mask, uint32_t address);
/// Cache key: bit number x 2^32 + address.
inline uint64_t MakeHandleKey(uint32_t bit, uint32_t address) { return (uint64_t{bit} << 32) | address; }
/// A label as written into a mapping line: quoted, comma, blank-padded to 12 characters; an
/// empty label as "?"; control characters and quotes as "?".
std::string FormatMappingLabel(const std::string& label);
/// Router text (Windows-1252) as UTF-8 with control characters bracketed ("<0D>").
std::string RouterTextToUtf8(std::string_view bytes);
/// A label as the router takes it: the first eight code points, blank-padded, in Windows-1252.
std::string LabelToRouter(std::string_view utf8);

}  // namespace norv

/// One mapped router item; shared between a mapping and the drivers' items.
class CNorvItemHandle
{
public:
    uint32_t address = 0;
    int32_t index = 0;
    uint32_t mask = 0;
    int32_t deviceType = -1;
    uint32_t meterIndex = 0;

    std::string GetFirstLabel() const;
    std::string GetSecondLabel() const;
    void SetFirstLabel(std::string_view text);
    void SetSecondLabel(std::string_view text);

private:
    std::string m_FirstLabel;   // label lock
    std::string m_SecondLabel;  // label lock
};
using CNorvItemHandlePtr = std::shared_ptr<CNorvItemHandle>;

/// The content of one mapping file, shared by every driver that names it.
class CNorvMapping
{
public:
    /// Reads "Targets" and "Sources" of the file (a missing file reads empty).
    explicit CNorvMapping(std::filesystem::path path);
    CNorvMapping(const CNorvMapping&) = delete;
    CNorvMapping& operator=(const CNorvMapping&) = delete;

    const std::filesystem::path& GetPath() const { return m_Path; }
    CNorvItemHandlePtr Find(uint32_t address, uint32_t router);
    void Add(uint32_t address, uint32_t router);
    void AddAll(const std::vector<uint32_t>& addresses, uint32_t router);
    std::vector<CNorvItemHandlePtr> GetSourceHandles();
    std::vector<CNorvItemHandlePtr> GetTargetHandles();
    /// The "Targets" and "Sources" lines as Save writes them (signal names from the layer).
    std::vector<std::string> FormatLines(bool targets, CmLayer* layer);
    /// Writes "Internal"/"Version" 4, "Targets" and "Sources" in one rewrite of the file; other
    /// sections stay. False when the file could not be written (traced).
    bool Save(CmLayer* layer);
    /// (number, item address) of a hand-written section ("Silence Detect", "GPI", "GPO",
    /// "Labels") that apply to the router number, in file order.
    std::vector<std::pair<int32_t, uint32_t>> ReadNumbered(std::string_view section, uint32_t router);
    std::vector<std::pair<int32_t, uint32_t>> ReadSilenceDetect(uint32_t router) { return ReadNumbered("Silence Detect", router); }
    std::vector<std::pair<int32_t, uint32_t>> ReadGpis(uint32_t router) { return ReadNumbered("GPI", router); }
    std::vector<std::pair<int32_t, uint32_t>> ReadGpos(uint32_t router) { return ReadNumbered("GPO", router); }
    std::vector<std::pair<int32_t, uint32_t>> ReadLabels(uint32_t router) { return ReadNumbered("Labels", router); }
    /// (number 0..255, name) of "Devices: GPC" that apply to the router number.
    std::vector<std::pair<int32_t, std::string>> ReadGpcDevices(uint32_t router);
    /// (device id, name) of "Devices: SDI" that apply to the router number.
    std::vector<std::pair<uint32_t, std::string>> ReadSdiDevices(uint32_t router);

    // Registry use.
    int32_t m_Users = 1;

private:
    void Load();
    void LoadSection(const char* section, bool targets);
    void File(const CNorvItemHandlePtr& handle, bool targets);

    std::recursive_mutex m_Lock;
    std::filesystem::path m_Path;
    std::unordered_map<uint64_t, CNorvItemHandlePtr> m_SourceCache;
    std::unordered_map<uint64_t, CNorvItemHandlePtr> m_TargetCache;
    std::unordered_map<uint32_t, std::vector<CNorvItemHandlePtr>> m_AddressLists;
    std::vector<CNorvItemHandlePtr> m_Sources;
    std::vector<CNorvItemHandlePtr> m_Targets;
};

CNorvMapping* AcquireNorvMapping(const std::filesystem::path& path);
void ReleaseNorvMapping(CNorvMapping* mapping);

/// Silence-detector settings of an item (0xEC00): thresholds in 1/32 dB, times in seconds.
struct SNorvSilenceBlock
{
    bool valid = false;
    uint8_t mode = 0;
    int16_t thresholdLeft = 0;
    int16_t thresholdRight = 0;
    uint8_t detectSilenceLeft = 0;
    uint8_t detectSilenceRight = 0;
    uint8_t detectSignalLeft = 0;
    uint8_t detectSignalRight = 0;
};

/// Mic/Line settings (0x30B1). The amplification is kept as the router sent it (1/32 dB) and
/// published in whole dB, so that a set of another field sends it back unrounded.
struct SNorvMicLineBlock
{
    bool valid = false;
    uint8_t mode = 0;
    int16_t amplification = 0;
    uint8_t phantom = 0;
    uint8_t lowCut = 0;
    uint8_t pad = 0;
};

/// Sum-matrix input (0xEB01): gain in 1/32 dB, times in milliseconds.
struct SNorvSumInputBlock
{
    bool valid = false;
    uint8_t mute = 0;
    uint8_t phase = 0;
    int16_t gain = 0;
    uint16_t fadeInTime = 0;
    uint16_t fadeInWaitTime = 0;
    uint16_t fadeOutTime = 0;
};

/// Sum-matrix output (0xEB02) with its eight inputs.
struct SNorvSumOutputBlock
{
    bool valid = false;
    uint8_t mute = 0;
    uint8_t phase = 0;
    int16_t gain = 0;
    std::array<uint8_t, 8> mix{};
    std::array<uint8_t, 8> inputPhase{};
    std::array<int16_t, 8> inputGain{};
};

/// What the router last reported of a timed fader; the "&Fade" commands send only what differs.
struct SNorvTimedFaderBlock
{
    bool initialised = false;
    bool fadeByTime = false;
    bool muteByTime = false;
    int16_t gain = 0;
    uint32_t fadeOutTime = 0;
    uint32_t fadeTime = 0;
    uint32_t fadeInTime = 0;
};

/// Meter flag bits (peak and correlation words alike).
inline constexpr uint32_t kMeterListed = 0x1;
inline constexpr uint32_t kMeterChanged = 0x2;
inline constexpr uint32_t kMeterAnnounce = 0x1000;

/// One router item the driver knows.
class CNorvItem
{
public:
    explicit CNorvItem(CNorvItemHandlePtr handle);
    CNorvItem(uint32_t address, uint32_t mask);

    uint32_t GetAddress() const { return m_Handle ? m_Handle->address : m_Address; }
    int32_t GetIndex() const { return m_Handle ? m_Handle->index : m_Index; }
    uint32_t GetRouterMask() const { return m_Handle ? m_Handle->mask : m_Mask; }
    int32_t GetDeviceType() const { return m_Handle ? m_Handle->deviceType : m_DeviceType; }
    void SetDeviceType(int32_t type);
    /// Types 0x70..0x72 and 0xF0..0xF2.
    static bool IsGpioAddress(uint32_t address)
    {
        const uint32_t type = address >> 24;
        return (type >= 0x70 && type <= 0x72) || (type >= 0xF0 && type <= 0xF2);
    }
    std::string GetFirstLabel() const;
    std::string GetSecondLabel() const;
    void SetFirstLabel(std::string_view text);
    void SetSecondLabel(std::string_view text);
    /// The second label compared without a copy.
    bool HasSecondLabel(std::string_view text) const;
    bool IsRouted(uint32_t oid) const { return (GetRouterMask() >> (oid % 32)) & 1u; }

    /// Meter stream index, 0 = none (kept in the handle when there is one).
    uint32_t GetMeterIndex() const { return m_Handle ? m_Handle->meterIndex : m_MeterIndex; }
    void SetMeterIndex(uint32_t index) { (m_Handle ? m_Handle->meterIndex : m_MeterIndex) = index; }
    /// Stores the value; true when it differs from the last or 1000 ms passed since the last true.
    bool UpdatePeak(int16_t value) { return UpdateMeter(m_LastPeak, m_PeakTime, value); }
    bool UpdateCorrelation(int16_t value) { return UpdateMeter(m_LastCorrelation, m_CorrelationTime, value); }
    int16_t GetLastPeak() const { return m_LastPeak; }
    int16_t GetLastCorrelation() const { return m_LastCorrelation; }

    // Parameter blocks, made on first use.
    SNorvSilenceBlock& GetSilenceBlock() { return Block(m_SilenceBlock); }
    SNorvMicLineBlock& GetMicLineBlock() { return Block(m_MicLineBlock); }
    SNorvSumInputBlock& GetSumInputBlock() { return Block(m_SumInputBlock); }
    SNorvSumOutputBlock& GetSumOutputBlock() { return Block(m_SumOutputBlock); }
    SNorvTimedFaderBlock& GetTimedFaderBlock() { return Block(m_TimedFaderBlock); }
    bool HasSilenceBlock() const { return m_SilenceBlock != nullptr; }

    bool m_bLabelPending = false;
    bool m_bCrosspointUnknown = true;
    bool m_bConfirmed = false;
    /// The name of the configuration signal the item stands for (from the device-type reply).
    std::string m_Name;
    // Channel values (the router's reports).
    int16_t m_Gain = 0;
    int16_t m_Balance = 0;
    bool m_bPhase = false;
    bool m_bMonoOn = false;
    uint8_t m_MonoMode = 0;
    /// 0xF2A8: byte 12 is the sum-matrix input count (0 = eight).
    std::array<uint8_t, 3> m_SumInfo{};
    /// Union of the delay kinds of the item's DSP modules.
    uint32_t m_ModuleFlags = 0;
    // Meters.
    uint32_t m_PeakFlags = 0;
    uint32_t m_CorrelationFlags = 0;
    /// Trace colour letter, 0 until the first meter trace.
    int32_t m_MeterColour = 0;
    // Silence detection and GPIO (from the mapping's hand-written sections).
    bool m_bSilenceInput = false;
    uint32_t m_SilenceNumber = 0;
    uint8_t m_SilenceState = 0;
    uint32_t m_GpioState = 0;
    int32_t m_GpiNumber = -1;
    int32_t m_GpoNumber = -1;

private:
    template <class T>
    static T& Block(std::unique_ptr<T>& block)
    {
        if (!block)
            block = std::make_unique<T>();
        return *block;
    }
    static bool UpdateMeter(int16_t& last, uint64_t& time, int16_t value);

    CNorvItemHandlePtr m_Handle;
    uint32_t m_MeterIndex = 0;
    int16_t m_LastPeak = 0x7FFF;
    int16_t m_LastCorrelation = 0x7FFF;
    uint64_t m_PeakTime = 0;
    uint64_t m_CorrelationTime = 0;
    std::unique_ptr<SNorvSilenceBlock> m_SilenceBlock;
    std::unique_ptr<SNorvMicLineBlock> m_MicLineBlock;
    std::unique_ptr<SNorvSumInputBlock> m_SumInputBlock;
    std::unique_ptr<SNorvSumOutputBlock> m_SumOutputBlock;
    std::unique_ptr<SNorvTimedFaderBlock> m_TimedFaderBlock;
    uint32_t m_Address = 0xFFFFFFFFu;
    int32_t m_Index = -1;
    uint32_t m_Mask = 0;
    int32_t m_DeviceType = -1;
    std::string m_FirstLabel;
    std::string m_SecondLabel;
};

/// A device of the router's device directory ("Devices: SDI"); its name is the identifier of its
/// node in the published tree.
class CNorv_Device
{
public:
    CNorv_Device(uint32_t address, std::string name) : m_Address(address), m_Name(std::move(name)) {}
    uint32_t GetAddress() const { return m_Address; }
    const std::string& GetName() const { return m_Name; }
    void SetName(std::string name) { m_Name = std::move(name); }
    /// The device type of its item, -1 until the item's type reply.
    int32_t GetDeviceType() const { return m_DeviceType; }
    void SetDeviceType(int32_t type) { m_DeviceType = type; }

private:
    int32_t m_DeviceType = -1;
    uint32_t m_Address = 0;
    int32_t m_Number = -1;
    std::string m_Name;
    int32_t m_Flag = 1;
};

/// A GPC of "Devices: GPC" waiting to be published: id = number x 256 + 0x01060000.
struct SNorvGpc
{
    uint32_t id = 0;
    std::string name;
};

/// A meter subscription to send: the item and 0xDF02, 0xDF03, 0xDF05 or 0xDF06.
struct SNorvSubscribe
{
    CNorvItem* item = nullptr;
    uint16_t code = 0;
};

namespace norv {
inline constexpr uint32_t kGpcIdBase = 0x01060000u;
/// True for number x 256 + 0x01060000 (number 0..255).
inline bool IsGpcId(uint32_t id) { return (id & 0xFFFF00FFu) == kGpcIdBase; }
/// Meter subscription records kept at most.
inline constexpr size_t kMeterQueueLimit = 4096;
/// The process-wide PPM batch size average ("PPMs: %d").
int32_t GetPpmAverage();
}  // namespace norv

struct SNorvSalvo
{
    int32_t target = 0;
    int32_t source = 0;
    int32_t unused = 0;
};

class CSerial_XSwitch_Norv_Mnopl : public CSerial_XSwitch, public CReflectTarget
{
    MV_DECLARE_DYNCREATE(CSerial_XSwitch_Norv_Mnopl)

public:
    CSerial_XSwitch_Norv_Mnopl();
    ~CSerial_XSwitch_Norv_Mnopl() override;

    // ---- CSerial_AdminItem / CSerial_XSwitch overrides ---------------------------------------
    void LoadSettings() override;
    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    void Initialize() override { CSerial_XSwitch::Initialize(); }
    void OnSerial_Attach() override {}
    void OnConnected() override;
    void OnDocumentAttached() override;
    /// Kind 1: the event's state goes to the router (0xF291 set).
    void OnControlEvent(uint32_t kind, uint32_t identifier, uint32_t value) override;
    bool AcceptsRouting() override { return m_bItemListValid.load(); }
    void BeginSalvo() override;
    /// False when the target or the source has no item routed through this router.
    bool SetCrosspoint(int target, int source, int layer) override;
    void ExecuteSalvo() override;

    virtual bool UpdateRunningState();
    virtual void ResetProtocolState() { ResetSessionState(); }

    // ---- state, for tests and diagnostics ---------------------------------------------------
    bool IsLoggedOn() const { return m_bLoggedOn; }
    bool IsServerActive() const { return m_bServerActive; }
    bool IsRouterActive() const { return m_bRouterActive; }
    uint8_t GetRouterOid() const { return m_RouterOid; }
    bool IsMappingLoaded() const { return m_bMappingLoaded; }
    /// The mapping file this driver uses; empty with a refused "Mapping Identifier".
    std::filesystem::path GetMappingPath();
    size_t GetItemCount();
    CNorvItem* FindItem(uint32_t address);
    uint32_t GetConnectionCountdown() const { return m_ConnectionCountdown; }
    /// The router's state of event 0..255: 0 unknown, 1 on, 2 off.
    uint8_t GetEventState(uint32_t number) const { return number < 256 ? m_EventStates[number] : 0; }

    /// Frame handler (one complete frame).
    void OnFrame(const uint8_t* frame, size_t length);
    /// Parameter frames to their table handler (every received frame passes here).
    void DispatchTableFrame(const uint8_t* frame, size_t length);
    /// Subscribes and asks for the parameters of one DSP module of the item; false when the
    /// table has no group for the module type.
    bool RequestModuleParameters(const CNorvItem& item, int32_t moduleType);
    /// The same for the item's device-type group.
    bool RequestDeviceParameters(const CNorvItem& item) { return RequestGroupParameters(item, item.GetDeviceType()); }
    bool RequestGroupParameters(const CNorvItem& item, int32_t deviceType);

    // ---- message builders (kind 2 set, kind 5 get; item address at 8, value after it) -------
    void GetItemParameter(const CNorvItem& item, uint16_t code) { GetItemParameterAt(item, 0, code); }
    void GetItemParameterAt(const CNorvItem& item, uint16_t index, uint16_t code);
    void GetGlobal(uint16_t index, uint16_t code) { SendHeader(code, norv::eeNorvKind_Get, index); }
    void SetItemByte(const CNorvItem& item, uint16_t code, uint8_t value) { SetItemByteAt(item, 0, code, value); }
    void SetItemWord(const CNorvItem& item, uint16_t code, uint16_t value) { SetItemWordAt(item, 0, code, value); }
    void SetItemLong(const CNorvItem& item, uint16_t code, uint32_t value);
    void SetItemByteAt(const CNorvItem& item, uint16_t index, uint16_t code, uint8_t value);
    void SetItemWordAt(const CNorvItem& item, uint16_t index, uint16_t code, uint16_t value);

    // ---- GPIOs, silence inputs and devices ----------------------------------------------------
    /// Appends the item to the device-type query list (once); 100 ms to the next query.
    void AddTypeQuery(CNorvItem* item);
    /// Appends the item to the silence query list (once); an empty list waits 10 s first.
    void AddSilenceQuery(CNorvItem* item);
    /// 0xF291 gets for the events 1..127.
    void QueryEvents();
    /// Next tick: the devices are loaded and the tree target registered again.
    void RequestDeviceLoad() { m_bLoadDevices = true; }
    int32_t GetBaseInputs() const { return m_BaseInputs; }
    int32_t GetBaseOutputs() const { return m_BaseOutputs; }
    int32_t GetBaseSilence() const { return m_BaseSilence; }
    int32_t GetDelaySilenceQuery() const { return m_DelaySilenceQuery; }
    /// Items by GPI or GPO number; null where none.
    CNorvItem* GetGpiItem(int32_t number) const;
    CNorvItem* GetGpoItem(int32_t number) const;
    size_t GetTypeQueryCount() const { return m_TypeQueryList.size(); }
    size_t GetSilenceQueryCount() const { return m_SilenceQueryList.size(); }
    size_t GetLabelItemCount() const { return m_LabelItems.size(); }
    /// The device of that id, null when none.
    const CNorv_Device* FindDevice(uint32_t id) const;
    size_t GetDeviceCount() const { return m_Devices.size(); }
    std::string GetReflectIdentifier() const { return m_ReflectIdentifier; }
    size_t GetPendingGpcCount() const { return m_PendingGpcs.size(); }

    // ---- published tree -----------------------------------------------------------------------
    /// A client's request at the driver's node: with a holder it is queued to the item's strand
    /// (false); without one (on the strand, under the item lock) it is answered (true).
    bool HandleRequest(CReflectHub* holder, const CEmber_Node& element, CEmber_Container& response) override;

    // ---- metering -----------------------------------------------------------------------------
    /// Time of the last meter batch handled while metering was active (0: never).
    uint64_t GetMeterTime() const { return m_MeterTime.load(std::memory_order_acquire); }
    bool IsMeteringActive() const { return m_bMeteringActive; }
    size_t GetMeterQueueCount();
    size_t GetMeterListCount() const { return m_PpmItems.size() + m_CorrelationItems.size(); }
    /// Of the link-group partner, when that is a Norv driver: active when it handled no batch for
    /// 500 ms. Traces a change of the state.
    bool EvaluateMeteringActive();
    /// The item's meter stream index, given once from one process-wide counter (1, 9, 17, ...).
    static uint32_t AssignMeterIndex(CNorvItem& item);

    /// Item-level channel sets (0xED23 gain, 0xED03 phase, 0xED24 balance, 0xED83/0xED84 mono).
    void SetGain(const CNorvItem& item, int32_t value);
    void SetPhase(const CNorvItem& item, bool on);
    void SetBalance(const CNorvItem& item, int32_t value);
    void SetMonoOn(const CNorvItem& item, bool on);
    void SetMonoMode(const CNorvItem& item, int32_t mode);
    /// 0x1351 with the GPC id.
    void GetGpcLevel(uint32_t id);
    void SetGpcLevel(uint32_t id, int32_t level);

private:
    // ---- value handlers (norv_gpio.cpp, norv_dsp.cpp, norv_meters.cpp, norv_channels.cpp) ----
    void OnTableValue(norv::ENorvValueHandler handler, const uint8_t* frame, size_t length, CNorvItem& item);
    /// The frame holds `count` value bytes after the item address; traced when it does not.
    bool HasValue(const uint8_t* frame, size_t length, size_t count);
    std::string ItemText(const CNorvItem& item) const;

    // GPIOs, silence, GPCs, events.
    void OnGpioState(const uint8_t* frame, CNorvItem& item);
    /// base + number as a GPI request of the table; the line variant without a number (nothing
    /// posted) outside 0..65535.
    void PostGpiState(const char* what, int32_t table, int32_t base, int64_t number, const CNorvItem& item, bool state);
    void GpoPass();
    void SetGpo(const CNorvItem& item, bool on);
    void OnSilenceState(const uint8_t* frame, CNorvItem& item);
    void OnSilenceSettings(const uint8_t* frame, CNorvItem& item, uint8_t kind);
    void PublishSilenceSettings(const CNorvItem& item, bool full);
    void SetSilenceParameter(CNorvItem& item, uint32_t number, int32_t value);
    void BuildGpcTree();
    void OnGpcLevel(const uint8_t* frame, size_t length);
    void OnEventState(const uint8_t* frame, size_t length);

    // DSP and SDI blocks.
    void OnModuleList(const uint8_t* frame, size_t length, CNorvItem& item, uint8_t kind);
    void OnDspValue(norv::ENorvValueHandler handler, const uint8_t* frame, size_t length, CNorvItem& item);
    void OnTimedFaderValue(const uint8_t* frame, size_t length, CNorvItem& item);
    void OnSdiDeviceValue(const uint8_t* frame, size_t length, CNorvItem& item);
    void OnSdiChannelValue(const uint8_t* frame, size_t length, CNorvItem& item);
    void SetDspParameter(norv::ENorvBlockHandler handler, CNorvItem& item, uint32_t number, int32_t value);
    void SetTimedFaderParameter(CNorvItem& item, uint32_t number, int32_t value);
    void SetSdiParameter(CNorvItem& item, uint32_t number, int32_t value);
    /// A write on an SDI device node: PRIVATE (channel << 16 | code); false for an unknown code.
    bool SetSdiDeviceParameter(const CNorvItem& item, uint32_t number, int32_t value);

    // Meters.
    void OnMeterRequest(CNorvItem& item, uint32_t number, const CEmber_Node& request);
    void OnMeterValue(bool peak, const uint8_t* frame, CNorvItem& item);
    void TraceMeterValue(bool peak, const CNorvItem& item, int16_t value, bool changed);
    void QueueMeterSubscription(CNorvItem* item, uint16_t code);
    void SendNextMeterSubscription();
    void RequestMeterStreams(CNorvItem& item, bool correlation);

    // Device types and channel parameters.
    void OnDeviceType(const uint8_t* frame, size_t length, CNorvItem& item, uint8_t kind);
    void RequestTypeParameters(CNorvItem& item);
    void OnChannelValue(norv::ENorvValueHandler handler, const uint8_t* frame, CNorvItem& item, uint8_t kind);
    void OnMicLine(const uint8_t* frame, size_t length, CNorvItem& item, uint8_t kind);
    void OnSumInput(const uint8_t* frame, size_t length, CNorvItem& item, uint8_t kind);
    void OnSumOutput(const uint8_t* frame, size_t length, CNorvItem& item, uint8_t kind);
    void OnSumInfo(const uint8_t* frame, size_t length, CNorvItem& item);
    void OnSumInputValue(const uint8_t* frame, size_t length, CNorvItem& item);
    void OnSumOutputValue(const uint8_t* frame, size_t length, CNorvItem& item);
    void OnDspSumInputValue(const uint8_t* frame, size_t length, CNorvItem& item);
    void OnDspSumOutputValue(const uint8_t* frame, size_t length, CNorvItem& item);
    void OnDspChannelValue(const uint8_t* frame, size_t length, CNorvItem& item);
    void SetMicLineParameter(CNorvItem& item, uint32_t number, int32_t value);
    void SetSumInputParameter(CNorvItem& item, uint32_t number, int32_t value);
    void SetSumOutputParameter(CNorvItem& item, uint32_t node, uint32_t number, int32_t value);
    void SetDspSumInputParameter(CNorvItem& item, uint32_t number, int32_t value);
    void SetDspSumOutputParameter(CNorvItem& item, uint32_t node, uint32_t number, int32_t value);
    void SetDspChannelParameter(CNorvItem& item, uint32_t number, int32_t value);
    void PublishChannelParameter(const CNorvItem& item, uint32_t number, bool described);

    // Published tree (norv_tree.cpp).
    /// The block node (owned) under the item's node, under 1 (sources) or 2 (targets).
    void PublishForItem(const CNorvItem& item, CEmber_Node* node);
    void PublishDeviceNode(const CNorv_Device& device);
    void OnDeviceTypeKnown(const CNorvItem& item);
    void OnMonitoringValue(const uint8_t* frame, size_t length, const CNorvItem& item);
    bool SetMonitoringParameter(const CNorvItem& item, uint32_t id, int32_t value);
    void AnswerItems(bool targets, const CEmber_Node& request, CEmber_Container& answer);
    void AnswerItem(CNorvItem& item, const CEmber_Node& request, CEmber_Container& answer);
    void WalkBlock(CNorvItem& item, const norv::SNorvCommandRow& row, const CEmber_Node& request,
                   CEmber_Container& answer, uint32_t depth, uint32_t parent);
    void RunBlockSet(CNorvItem& item, const norv::SNorvCommandRow& row, uint32_t parent, uint32_t number,
                     const CEmber_Node& request);
    void AnswerEvents(const CEmber_Node& request, CEmber_Container& answer, uint32_t event);
    void AnswerDevices(const CEmber_Node& request, CEmber_Container& answer);
    void AnswerDevice(const CNorv_Device& device, const CEmber_Node& request, CEmber_Container& answer);
    std::string SignalName(const CNorvItem& item) const;

    void ResetSessionState();
    void ReregisterReflectTarget();
    bool RequestTableGroup(const CNorvItem& item, uint16_t headerFlags, int32_t code);
    void QueryNextItemType();
    void QueryNextSilenceState();
    void OnProxyRouterChange(const uint8_t* frame, size_t length);
    void SendFrame(const std::vector<uint8_t>& frame);
    void SendHeader(uint16_t code, uint8_t kind, uint16_t word = 0);
    void SendHello();
    void TraceFrame(const char* direction, const uint8_t* frame, size_t length, char colour);
    void TraceLine(const std::string& text, char colour);

    void OnLogOnAnswer(const uint8_t* frame, size_t length);
    void OnActiveStatusReply(const uint8_t* frame, size_t length);
    void OnActiveRequest();
    void SetServerActive(bool on);
    void SetRouterActive(bool on);
    void EvaluateActiveState();
    bool MarkSubscribed(uint16_t id);
    void Subscribe(uint16_t id);
    void SubscribeStandardParameters();
    void RequestSubscriptions();
    void RequestItemList();

    void OnItemListReply(const uint8_t* frame, size_t length);
    void OnCrosspointFrame(const uint8_t* frame, size_t length);
    void OnLabelReply(const uint8_t* frame, size_t length);
    void OnRouterMessage(const uint8_t* frame, size_t length);
    void QueryCrosspoints();
    void SetEventState(uint32_t number, bool on);
    void QueryLabels(uint16_t kind);
    void SendAddressQueries(uint16_t code, uint16_t word, const std::vector<uint32_t>& addresses);

    CNorvMapping* GetMapping();
    void LoadMapping();
    void SaveMapping();
    void LoadDevices();
    void ClearItems();
    CNorvItem* FindOrCreateItem(uint32_t address);
    bool EnsureDefaultSource();
    CNorvItem* SourceByIndex(int32_t n) const;
    CNorvItem* TargetByIndex(int32_t n) const;
    void RefreshLabels();
    void SendLabel(CNorvItem& item);

    // ---- settings ---------------------------------------------------------------------------
    int32_t m_BaseOutputs = -1;
    int32_t m_BaseInputs = -1;
    int32_t m_BaseSilence = -1;
    int32_t m_DelaySilenceQuery = 11000;
    int32_t m_NativeMapping = 0;
    int32_t m_LabelMode = 1;
    int32_t m_ConnectionTimeout = 4000;
    std::string m_ReflectIdentifier;

    // ---- session (item lock) ----------------------------------------------------------------
    std::atomic<uint8_t> m_SenderByte{0};
    std::atomic<uint8_t> m_RouterOid{255};
    bool m_bLoggedOn = false;
    bool m_bServerActive = false;
    bool m_bRouterActive = false;
    bool m_bSubscribed = false;
    bool m_bLoadDevices = false;
    bool m_bMappingLoaded = false;
    bool m_bRunning = false;
    bool m_bInitialSync = true;
    bool m_bSyncStartTraced = true;
    std::atomic<bool> m_bItemListValid{false};
    uint32_t m_HelloCountdown = 1000;
    uint32_t m_CommCountdown = 21000;
    uint32_t m_ConnectionCountdown = 25000;
    uint32_t m_SubscribeCountdown = 0;
    uint32_t m_WorkCountdown = 10000;
    uint32_t m_MappingSaveCountdown = 0;
    uint32_t m_SilenceQueryCountdown = 11000;
    std::map<uint16_t, uint16_t> m_SubscribedIds;
    std::array<uint8_t, 256> m_EventStates{};
    std::vector<uint32_t> m_ItemListAnswer;
    bool m_bItemListTruncated = false;

    // ---- receiver ---------------------------------------------------------------------------
    std::vector<uint8_t> m_ReceiveBuffer;
    uint32_t m_ReceivePos = 0;
    uint32_t m_ExpectedLength = 8;

    // ---- items (m_ItemLock: "Requests" reads, I/O rebuilds) ---------------------------------
    mutable std::shared_mutex m_ItemLock;
    std::vector<std::unique_ptr<CNorvItem>> m_Owned;
    std::vector<CNorvItem*> m_Targets;
    std::vector<CNorvItem*> m_Sources;
    std::unordered_map<uint32_t, CNorvItem*> m_TargetsByAddress;
    std::unordered_map<uint32_t, CNorvItem*> m_SourcesByAddress;
    std::vector<CNorvItem*> m_UnmappedTargets;
    std::vector<CNorvItem*> m_UnmappedSources;
    std::vector<CNorvItem*> m_LabelItems;
    std::vector<CNorvItem*> m_GpiItems;  // by GPI number
    std::vector<CNorvItem*> m_GpoItems;  // by GPO number
    std::deque<CNorvItem*> m_TypeQueryList;
    std::deque<CNorvItem*> m_SilenceQueryList;
    std::unordered_map<uint32_t, std::unique_ptr<CNorv_Device>> m_Devices;
    std::deque<CNorv_Device*> m_DeviceQueue;
    std::deque<SNorvGpc> m_PendingGpcs;
    uint64_t m_GpiGeneration = ~uint64_t{0};

    // ---- metering -----------------------------------------------------------------------------
    std::mutex m_MeterLock;
    std::deque<SNorvSubscribe> m_MeterSubscriptions;  // m_MeterLock; each (item, code) once
    std::vector<CNorvItem*> m_PpmItems;
    std::vector<CNorvItem*> m_CorrelationItems;
    std::atomic<uint64_t> m_MeterTime{0};
    bool m_bMeteringActive = false;

    std::mutex m_SalvoLock;
    std::vector<SNorvSalvo> m_Salvo;                            // m_SalvoLock
    std::unordered_map<int32_t, size_t> m_SalvoPositions;  // target -> entry, m_SalvoLock

    std::mutex m_MappingLock;
    CNorvMapping* m_Mapping = nullptr;  // m_MappingLock
    bool m_bMappingResolved = false;    // m_MappingLock
};

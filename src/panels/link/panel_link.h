// CSerial_S101_Slave_tqzPanel: the driver of one of the system's own control panels (a hardware
// panel or the software panel) as a slave of device type 1416 on an S101 bus. The bus master
// makes one per identified address, hands it the address's messages, ticks it and takes it
// online and offline.
//
// The driver binds the device to one configured panel through that panel's run-time context
// (by the GUID a software panel reports, else by a score of panel number, name and user),
// forwards key presses, releases and encoder steps to the context, keeps the panel's picture
// slots, follows RFID security tags, and sends the panel what it must show.
//
// Link states (the tick):
//
//     0 idle --first tick--> 1 settle (500 ms; status request a 10 every 1000 ms until the init
//       report a 90 came) --settled and initialised: slots reset, blank picture--> 2 waiting
//       for a panel (setup a 11 01, blank tree) --a context is found--> 3 running (the render
//       pass on every tick) --the context is lost--> 2
//     any state --Reinitialize once initialised--> 1
//
// Threads: none of its own. The bus master calls every operation under its item lock (messages
// on I/O threads, ticks on the "Timer" thread). Work on the configuration holds a document
// reference; the context is reached through its own locks.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <deque>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "comm/s101/s101_slave.h"
#include "core/component_pointer.h"
#include "core/rsn.h"
#include "panels/model/panel.h"
#include "panels/runtime/panel_context.h"

namespace pugi {
class xml_node;
}
namespace panel_link_event_detail {
struct SEventCommand;
struct SOccurrence;
}

class CAsset_ButtonBitmap;
class CExpress;
class CxSharedResource;
class CPanelPage_Item;
class CGadget_Parameter;
class CExpressNode;
class CMatrix;
class CPanel_Context;
class CPanel_Item;
class CPanel_Page;
class CPanel_Button;
class CmSignal;
class CmSignal_Connect;
class CmReportingEvent;
class CGpi;
class CMatrix_ViewInformation;
class CNotificationQueue;
class CTimeline_Event;
class CTimeline_ModifiedOccurrence;
class CMatrix_Store;
class CMatrix_StorageBin;
struct CPanel_Scope;

class CSerial_S101_Slave_tqzPanel : public CSerial_S101_Slave, public IPanelNotificationReceiver
{
public:
    static constexpr uint16_t kDeviceType = 1416;

    /// Commands of the panel link (byte 1).
    enum ECommand : uint8_t
    {
        eeName = 0x01,             // from the panel: from byte 9 a name text
        eeStatusRequest = 0x10,    // to the panel
        eeSetup = 0x11,            // to the panel: a 11 value
        eePictureUpload = 0x40,    // to the panel: a 40 slot-lo slot-hi picture bytes
        eeReinitRequest = 0x50,    // to the panel: a 50 01
        eeRender = 0x52,           // to the panel: a 52 flattened element tree
        eeDownload = 0x54,         // to the panel: a 54 resource
        eeInitReport = 0x90,       // from the panel: a 90 slots(2) keys(2) v3(2) v4(1)
        eeKeys = 0xC0,             // from the panel: one byte per key, bit 7 release
        eeWideKeys = 0xC1,         // from the panel: 16-bit words, bit 15 release
        eeEncoder = 0xC2,          // from the panel: signed 16-bit steps
        eeEncoderButton = 0xC3,    // from the panel: 00 pressed, 80 released
        eeRfid = 0xC8,             // from the panel: 01 t0..t4 present, 02 lost
        eeRfidOther = 0xC9,        // from the panel: ignored
        eeXmlCommand = 0xD1,       // from the panel: an XML command
        eePeripheral = 0xD3,       // from the panel: peripheral modules
    };

    /// Link states.
    enum ELinkState : int32_t
    {
        eeLinkIdle = 0,
        eeLinkSettle = 1,
        eeLinkWaitingForPanel = 2,
        eeLinkRunning = 3,
    };

    /// Shortest message of each received kind (address and command included).
    static constexpr size_t kInitReportLength = 9;
    static constexpr size_t kEncoderLength = 4;
    static constexpr size_t kEncoderButtonLength = 3;
    static constexpr size_t kRfidPresentLength = 8;
    static constexpr size_t kRfidLength = 3;
    /// Peripheral modules: the shortest module message, report and fader report; module types.
    static constexpr size_t kPeripheralLength = 5;
    static constexpr size_t kPeripheralReportLength = 12;
    static constexpr size_t kFaderReportLength = 10;
    static constexpr uint16_t kModuleEncoders = 1427;
    static constexpr uint16_t kModuleFaders = 1431;
    /// Timers (ms).
    static constexpr uint32_t kSettleMs = 500;
    static constexpr uint32_t kStatusRequestMs = 1000;
    static constexpr uint32_t kForcedRenderDelayMs = 100;
    /// Picture slots: 0..63 are never handed out; the table holds 8192.
    static constexpr int32_t kFirstPictureSlot = 64;
    static constexpr int32_t kPictureSlotTable = 8192;
    static constexpr uint32_t kSlotAgeUsed = 9999;
    static constexpr uint32_t kSlotPending = 1u << 0;
    static constexpr uint32_t kSlotInUse = 1u << 1;
    /// Bytes of the blank picture message (address, 0x40, 110 zero bytes).
    static constexpr size_t kBlankPictureLength = 112;
    /// Key records at construction.
    static constexpr int32_t kInitialKeyStates = 256;
    /// Default of the setting "Panel Link Memory Limit (MB)": key records and downloads beyond
    /// it are refused.
    static constexpr uint32_t kDefaultMemoryLimitMb = 16;
    /// The published parameter with the bound panel's number.
    static constexpr uint32_t kPanelNumberParameter = 14;
    /// The published parameter with the bus port's name.
    static constexpr uint32_t kAddressParameter = 15;
    /// Firmware versions from this one on make ENABLE keys latch.
    static constexpr uint16_t kLatchingVersion = 0x300;
    /// The connection attribute listing the panel numbers a device may bind to ("1,3-5";
    /// empty: every panel).
    static constexpr char kAllowedPanelsSetting[] = "Allowed Panels";

    /// Key flags of a key record: a press reached the context and its release is due; the key
    /// is held.
    static constexpr uint16_t kKeyPressPassed = 1u << 0;
    static constexpr uint16_t kKeyHeld = 1u << 1;

    /// What the driver last sent for one key slot.
    struct KeyState
    {
        int32_t rcKey[4] = {0, 0, 0, 0};
        int32_t nFunction = -1;
        CMatrix_Component* pKey = nullptr;
        CMatrix_Component* pMimicKey = nullptr;
        CMatrix_Component* pPicture = nullptr;
        CMatrix_Component* pAttachment = nullptr;
        CMatrix_Component* pParameter = nullptr;
        int32_t nKeySerial = -2323;
        uint64_t nFlags = ~0ull;
        uint64_t nParameterStamp = ~0ull;
        uint16_t nPictureSlot = 0xFFFF;
        uint16_t nKeyFlags = 0;
        int32_t nParameterValue = 0;
        bool bHadParameter = false;
        int32_t nLockBits = 0;
        std::string strLabel;
        std::string strClass;
        std::string strPanelText;
        std::string strPictureName;
        std::string strLockText;
        std::string strLayoutText;
        int32_t nLayoutId = 0;
        std::string strLockHolder;
        uint32_t clrNormalBackground = 0;
        uint32_t clrNormalText = 0;
        uint32_t clrActiveBackground = 0;
        uint32_t clrActiveText = 0;
        /// The panel resource of the key's picture file last sent (looked up by its name).
        std::shared_ptr<CxSharedResource> spFaceResource;

        bool IsHeld() const { return (nKeyFlags & kKeyHeld) != 0; }
        /// Back to the reset values; the colours stay.
        void Reset();
    };

    /// A named text layout of key displays: its name and markup (static data).
    struct TextLayoutDefinition
    {
        const char* name;
        const char* markup;
    };
    /// A layout announced on this link, numbered from 1 in the order of first use.
    struct LayoutHandle
    {
        const TextLayoutDefinition* m_pDefinition = nullptr;
        int32_t m_nId = 0;
    };

    /// A peripheral module of the panel, made when its index first appears.
    struct SPeripheral
    {
        uint8_t m_nIndex = 0;
        uint8_t m_nBase = 0;    // its first control in the driver's sequence
        uint16_t m_nType = 0;   // 1427 encoders, 1431 motor faders; 0 until reported
        uint16_t m_nInfo = 0;   // encoder modules: the high byte counts the encoders
        uint32_t m_nLamps = 0;  // motor-fader modules: lamp bits 0..3
    };

    /// One entry of the picture slot table.
    struct SPictureSlot
    {
        uint32_t flags = 0;
        uint32_t serial = 0;
        uint32_t age = 0;
    };

    CSerial_S101_Slave_tqzPanel(CSerial_S101_BusMaster* master, uint8_t address,
                                const s101::SIdentification& identification);
    /// Lets go of the context.
    ~CSerial_S101_Slave_tqzPanel() override;

    // ---- slave operations --------------------------------------------------------------------------

    /// Sets the rendered change count to 0 and wants the document node; FF 0F 05 01.
    void OnOnline() override;
    /// FF 0F 05 00.
    void OnOffline() override;
    /// Not initialised: a 50 01 and a 10. In any case a reinitialisation is due.
    void Reinitialize() override;
    /// The link state machine.
    void Tick(uint32_t elapsedMs) override;
    /// One message of the panel.
    bool HandleMessage(uint8_t address, const uint8_t* message, size_t length) override;
    /// The bus link became standby (non-zero) or active: traced, the panel shown anew; an active
    /// link starts a fresh notification queue. Nothing when the state stays.
    void SetRedundancyState(uint8_t standby) override;
    /// The base's parameters, then "Panel #" (14, writable) and "IP" (15, the bus port's name);
    /// a write of "Panel #" with an integer asks for a panel swap.
    void HandleReflectRequest(const CEmber_Container& request, CEmber_Container& answer) override;
    /// The tick's part of a swap: once no key of the bound context is held, binds the first
    /// panel of the requested number; true when it bound one (a number no panel has is dropped).
    bool PerformPanelSwap();
    int32_t GetRequestedPanel() const { return m_nRequestedPanel.load(); }

    // ---- context notifications (queued work only) -----------------------------------------------
    void PushParameterData(CMatrix_Component* parameter, const uint8_t* data, uint32_t length) override;
    void PushParameterValue(CMatrix_Component* parameter, int32_t value) override;
    void DeliverNotification(const std::shared_ptr<CNotificationEntry>& entry) override;
    /// Unbinds a device bound to `context` (its panel number goes to 0; the next tick shows the
    /// blank tree or binds another panel).
    void ReleasePanelContext(CPanel_Context* context) override;

    // ---- binding ----------------------------------------------------------------------------------

    /// Stores the state; true once, on the first call with the same state after a change.
    bool SetLinkState(int32_t state);
    int32_t GetLinkState() const { return m_nLinkState; }
    CPanel_Context* GetContext() const { return m_pContext.Get(); }
    /// Binds a context (nothing when it is the bound one); a panel the bus connection does not
    /// allow is refused and traced.
    void SetContext(CPanel_Context* context);
    /// Initialised: binds FindPanelContext's choice; the bound context afterwards.
    CPanel_Context* UpdateContext();
    /// The panel this device shows: a live bound panel stays; a GUID picks the software panel
    /// of that key; else the best score of number, name and user.
    CPanel_Context* FindPanelContext();
    /// Forgets what the panel shows, so that the next pass sends everything.
    void ForceFullRender();

    // ---- keys and RFID ------------------------------------------------------------------------------

    /// False for an index outside the key records.
    bool OnKeyDown(int32_t index);
    bool OnKeyUp(int32_t index);
    /// A tag appeared (its 40 bits) or vanished (0).
    void OnRfid(uint64_t tag);
    /// Binds the panel shown before an RFID binding; false when there is none (any more).
    bool ReturnFromRfidPanel();
    /// a 11 value.
    void SendSetup(uint8_t value);

    // ---- picture slots ------------------------------------------------------------------------------

    void ResetPictureSlots();
    /// The panel slot for a key picture; 0 when it cannot have one.
    uint16_t AcquirePictureSlot(CAsset_ButtonBitmap* picture);
    /// Uploads every slot marked pending.
    void FlushPictureUploads();

    // ---- the render pass --------------------------------------------------------------------------

    /// Sends what changed since the last pass.
    void RenderPanel();
    /// a 52 and the tree flattened behind it; the bytes sent, 0 when the tree could not be
    /// flattened (traced; the next pass then sends in full).
    size_t SendRenderMessage(CExpress& tree);
    /// Describes every referenced component of the tree that is new or changed since it was
    /// last described on this link.
    void ExportReferencedComponents(CExpress& tree);
    /// The label-type names node (0x1027).
    void AddLabelTypesNode(CExpressNode& parent);
    /// The page items the panel shows: those of the page scope 0 shows, and the items marked
    /// visible in their group that lie inside a section showing their page.
    struct SShownPageItems
    {
        std::vector<CPanelPage_Item*> items;
        const CPanel_Page* mainPage = nullptr;
        /// CRC-32 (reflected table, from 0xFFFFFFFF, not complemented) over each shown page's
        /// identity and serial and each sent candidate's identity, state serial and serial; the
        /// sum of those serials.
        uint32_t crc = 0xFFFFFFFF;
        uint32_t stampSum = 0;
    };
    static SShownPageItems CollectShownPageItems(CPanel_Context& context, CPanel& panel);
    /// The page-item node (0x1004 of the main page) under `parent` when the shown set or one of
    /// its items changed since it was last sent; true when added.
    bool RenderPageItems(CExpressNode& parent, CPanel_Context& context, CPanel& panel);
    /// a 54, the resource number (1-based) and the data length (32-bit little-endian each),
    /// then the data; nothing for a resource that does not load or is empty. Data beyond the
    /// memory limit are refused and traced. The bytes of the header sent, 0 when nothing went.
    size_t SendResource(const std::shared_ptr<CxSharedResource>& resource);
    /// The layout's number on this link; announced inside the key's node on its first use.
    struct SKeyWork;
    int32_t RegisterTextLayout(SKeyWork& work, const TextLayoutDefinition& definition);
    /// True when the handle was made now.
    bool AcquireLayoutHandle(std::shared_ptr<LayoutHandle>& out, const TextLayoutDefinition& definition);
    /// Empty for no signal or label number 0; the label of that number, else of number 1.
    static std::string GetSignalLabel(const CmSignal* signal, int32_t mode, int32_t number);
    static int32_t EffectiveLabelNumber(int32_t number, bool labelsWanted);
    /// Target row: bit 0 locked. Source row: 0.
    static int32_t GetLockBits(const CmSignal* signal, bool sourceRow);
    /// "L" (or "L:<holder>"), "P", "U" for bits 0, 1, 2, joined by ",".
    static std::string FormatLockBits(int32_t bits, const std::string& holder);
    /// The panel node (0x1000) with the panel's values under the tree's root.
    CExpressNode* AddPanelNode(CExpress& tree, CPanel_Context& context, CPanel& panel);
    /// Every key record back to its reset values.
    void ResetAllKeyStates();
    /// The record of a slot, grown when the slot lies beyond the array; null when the growth is
    /// refused (memory limit).
    KeyState* GetKeyState(int32_t slot);
    /// Grows the records to `count` (never shrinks); false when the memory limit refuses it.
    bool GrowKeyStates(int32_t count);

    // ---- peripheral modules (panel_link_modules.cpp) -------------------------------------------

    /// One a D3 message; false.
    bool OnPeripheralMessage(const uint8_t* message, size_t length);
    /// The record of a module index, made empty on first use.
    SPeripheral& GetPeripheral(uint8_t index);
    /// The modules' first controls, in index order.
    void NumberPeripheralControls();
    /// The lamp or LED ring of a control on a module; nothing for other controls.
    void SetPeripheralKeyLamp(uint16_t control, uint32_t colour, bool on);
    /// Drives motor 0 or 1 of the motor-fader module to the parameter's value; releases it
    /// without a parameter.
    void SetMotorFader(int32_t motor, CGadget_Parameter* parameter);
    /// 16..2032 for the value within minimum..maximum (clamped).
    static int32_t MotorPosition(int32_t value, int32_t minimum, int32_t maximum);
    const SPeripheral* PeekPeripheral(uint8_t index) const { return m_apPeripherals[index].get(); }

    // ---- signal paths of visual links (panel_link_paths.cpp) ------------------------------------

    /// A target's source changed: the signal is described to the panel; a signal of a sent path
    /// makes the next pass, 100 ms after the first such change, send the paths again.
    void OnTargetChanged(CmSignal* signal) override;
    /// The path of every shown visual link (the default target's for links without a signal).
    void RenderVisualLinks(CExpress& tree, CPanel_Context& context, CPanel& panel, CmSignal* defaultTarget);
    void AddSignalPath(CExpress& tree, CmSignal* signal, bool isDefault);
    void WatchPathSignal(const CmSignal* signal);
    bool IsPathSignal(const CmSignal* signal) const;
    int32_t GetForceRender() const { return m_nForceRender; }

    // ---- notifications and parameter pushes (panel_link_notifications.cpp) ---------------------

    /// Reporting events younger than this (100-ns units, 36 h) are primed one by one; older ones
    /// one a day plus those still open or waiting for an acknowledgement.
    static constexpr uint64_t kRecentReportSpan = 129600000ull * 10000ull;
    static constexpr uint64_t kDaySpan = 864000000000ull;
    /// The kind of a primed older reporting event that is the first of its day.
    static constexpr int32_t kFirstOfDayKind = 10000;
    /// The drain waits while the bus has more writes than this pending.
    static constexpr size_t kMaxPendingWrites = 256;
    /// Time a drain may take (ms); it stops after the entry that passes it.
    static constexpr uint64_t kDrainBudgetMs = 1;
    /// Parameter pushes waiting for the tick; beyond it the oldest are dropped (traced).
    static constexpr size_t kMaxPendingPushes = 4096;

    /// Makes and primes the queue when there is none; true when it made one.
    bool EnsureNotificationQueue();
    /// Posts the configuration's timeline channels, scheduled events and reporting events.
    void PrimeNotifications(CNotificationQueue& queue);
    /// The reporting events of the priming, newest first, as of `now`.
    static void PrimeReportingEvents(CMatrix& root, CNotificationQueue& queue, uint64_t now);
    /// Describes at most the entries pending at its start to the panel in one render message;
    /// nothing while the bus is backed up. The entries taken.
    size_t DrainNotifications();
    /// The queue (empty until the first render pass of an active link).
    std::shared_ptr<CNotificationQueue> GetNotificationQueue() const;
    void DropNotificationQueue();
    /// Sends the parameter pushes queued since the last tick, one message each; the number sent.
    size_t SendParameterPushes();
    /// The scaling attribute a parameter's pushed values go out with: 2 sends them in user units.
    static constexpr int32_t kUserUnitsScaling = 2;
    /// The value a push sends: with scaling 2 the value in user units times 32, truncated toward
    /// zero and held to the 32-bit range (not a number: 0); else the value itself.
    static int32_t PanelPushValue(int32_t scaling, double userValue, int32_t pushed);
    /// Takes a panel's edit of the event's modified occurrences over (owning every record of
    /// `added`), logging each change.
    void MergeModifiedOccurrences(std::vector<CTimeline_ModifiedOccurrence*> added, CTimeline_Event& event);
    /// The same with the editor's name given (the log names who changed the records).
    static void MergeModifiedOccurrences(std::vector<CTimeline_ModifiedOccurrence*> added, CTimeline_Event& event,
                                         const std::string& editor);

    // ---- XML commands, message 0xD1 (panel_link_xml.cpp) --------------------------------------

    /// Largest XML document taken from one message; longer ones are refused and traced.
    static constexpr size_t kMaxXmlCommandBytes = 64 * 1024;

    /// Parses the document (from byte 2 up to the end or a 0 byte) and runs one handler per
    /// top-level element; a document that does not parse, is too long or carries a document
    /// type declaration is traced and dropped. False.
    bool OnXmlCommand(const uint8_t* message, size_t length);

    /// What an alarm management page item gives the alarm actions: the panels, GPIs and the
    /// view filter of processing and viewing.
    struct SAlarmsItemLinks
    {
        CMatrix_Component* item = nullptr;  // requester of the GPI pulses
        CPanel* processingPanel = nullptr;
        CGpi* processingGpi = nullptr;
        CGpi* processingOutputGpi = nullptr;
        CPanel* viewPanel = nullptr;
        CGpi* viewGpi = nullptr;
        CMatrix_ViewInformation* viewFilter = nullptr;
    };
    /// Runs an alarm action word ("Process", "SendToXY", "Acknowledge", "CancelAcknowledge",
    /// "SetNuisance", "ClearNuisance", "CancelProcessLock"; any case) on the events; without
    /// events only "SendToXY" acts, on the module's signal. `item` null: no page item.
    void ApplyAlarmAction(const std::vector<CmReportingEvent*>& events, const std::string& action,
                          const SAlarmsItemLinks* item, CMatrix_Component* module);
    /// The bin a panel's recording goes into; null when none.
    CMatrix_Component* GetRecordBinComponent() const { return m_pRecordBin.Get(); }
    /// The user name the panel gave (User, Panel).
    const std::string& GetUser() const { return m_strUser; }
    int32_t GetEncoderRemainder() const { return m_nEncoderRemainder; }
    void SetEncoderScaling(int32_t steps, int32_t divisor);

    // ---- state, for tests and diagnostics -------------------------------------------------------

    bool IsInitialized() const { return m_bInitialized; }
    int32_t GetPictureSlotCount() const { return m_nPictureSlotCount; }
    int32_t GetPanelKeyCount() const { return m_nPanelKeyCount; }
    int32_t GetKeyStateCount() const { return static_cast<int32_t>(m_KeyStates.size()); }
    const KeyState& PeekKeyState(int32_t slot) const { return m_KeyStates.at(static_cast<size_t>(slot)); }
    const SPictureSlot& GetPictureSlot(int32_t slot) const { return m_aPictureSlots.at(static_cast<size_t>(slot)); }
    uint32_t GetSettleMs() const { return m_nSettleMs; }
    uint32_t GetLogoffMs() const { return m_nLogoffMs; }
    uint64_t GetRfidTag() const { return m_nRfidTag; }
    int32_t GetRfidMode() const { return m_nRfidMode; }
    CPanel* GetRfidReturnPanel() const { return m_pRfidReturnPanel.Get(); }
    int32_t GetEncoderSteps() const { return m_nEncoderSteps; }
    int32_t GetEncoderDivisor() const { return m_nEncoderDivisor; }
    uint64_t GetRenderedChangeCount() const { return m_nRenderedChangeCount; }
    uint32_t GetPageItemsCrc() const { return m_nPageItemsCrc; }
    uint32_t GetPageItemsStampSum() const { return m_nPageItemsStampSum; }
    bool IsDocumentNodeWanted() const { return m_bDocumentNodeWanted; }
    /// Bytes of every render message sent so far.
    uint64_t GetRenderBytesSent() const { return m_nRenderBytesSent; }
    /// "<port> <address>/<panel id>", the device's name in trace lines and key events.
    std::string DeviceText() const;
    /// The GUID a software panel reported (its key text), empty for a hardware panel.
    std::string GetGuidText() const;
    /// The byte limit of key records and downloads ("Panel Link Memory Limit (MB)").
    static size_t MemoryLimitBytes();

private:
    // Messages (panel_link.cpp).
    void OnInitReport(const uint8_t* message, size_t length);
    void OnKeyBytes(const uint8_t* message, size_t length);
    void OnWideKeys(const uint8_t* message, size_t length);
    void OnEncoderMessage(const uint8_t* message, size_t length);
    void OnEncoderButton(const uint8_t* message, size_t length);
    void OnRfidMessage(const uint8_t* message, size_t length);
    /// A message shorter than its kind needs: traced, dropped.
    void TraceShortMessage(uint8_t command, size_t length, size_t needed) const;
    /// The "Key:" trace line of one key.
    void TraceKey(bool release, uint32_t index, bool wide) const;

    // Link states (panel_link.cpp).
    void TickSettle(uint32_t elapsedMs, bool entry);
    void TickWaitingForPanel(bool entry);
    void TickRunning(uint32_t elapsedMs, bool entry);
    /// The tree of state 2: the panel node without panel holding 16 zero bytes of identity.
    void SendBlankTree();
    void SendBlankPicture();
    void ReadDeviceSettings();
    void OnEncoderModuleMessage(SPeripheral& module, const uint8_t* data, size_t n);
    void OnFaderModuleMessage(SPeripheral& module, const uint8_t* data, size_t n);
    /// a 53 00 and the bytes.
    void SendModuleMessage(std::initializer_list<uint8_t> bytes);
    /// Marks the slot pending and builds the picture's upload message for it.
    void MarkUploadPending(uint16_t slot, CAsset_ButtonBitmap* picture);

    // XML commands (panel_link_xml.cpp).
    void DispatchXmlElement(const pugi::xml_node& element, bool documentOpen);
    void OnXmlUser(const pugi::xml_node& element);
    void OnXmlPanel(const pugi::xml_node& element);
    void OnXmlEncoder(const pugi::xml_node& element);
    /// Connect, Disconnect, Insert and Remove (by the element's name).
    void OnXmlSwitch(const pugi::xml_node& element, int32_t operation);
    void OnXmlButtonLabel(const pugi::xml_node& element);
    void OnXmlSet(const pugi::xml_node& element);
    bool SetParameterValue(CPanel_Button* key, CMatrix_Component* parameter, const std::string& type,
                           const std::string& value);
    void OnXmlTargetState(const pugi::xml_node& element);
    void OnXmlDownload(const pugi::xml_node& element);
    void OnXmlCommands(const pugi::xml_node& element);
    void OnXmlReportingEvent(const pugi::xml_node& element);
    // Recording into a scheduled event (panel_link_recording.cpp).
    void OnEventDialogOpen(const pugi::xml_node& element);
    void OnEventDialogClose(const pugi::xml_node& element);
    void OnRecordBegin(const pugi::xml_node& element);
    void OnRecordMode(const pugi::xml_node& element);
    void OnRecordEnd(const pugi::xml_node& element);
    void OnRecordAbort(const pugi::xml_node& element);
    /// Store, Load, Remove, Rename, NewDisc, NewFolder on the storage tree of a storage list
    /// item of the bound panel: only what the item's options allow, only below its folder.
    void OnStorageAction(const pugi::xml_node& element);
    CTimeline_Event* LookupRecordEvent(const std::string& text) const;
    /// The event recorded: by its RSN, else the first with the panel's creation identifier.
    CTimeline_Event* FindRecordedEvent() const;
    /// The bin the recording goes into (null when none).
    CMatrix_StorageBin* RecordBin() const;
    /// Deletes the recording's bin (the context lets go of it first); nothing without one.
    void DeleteRecordBin();
    /// 0x1030 the event: [0x213E creation id], 0x2142 phase, [0x2141 the bin].
    void SendRecordingReport(CTimeline_Event* event, const char* phase, bool withBin);
    /// 0x1031 (0): 0x2143 the event: [0x213E creation id], 0x2141 the bin recorded into.
    void SendDialogState(CTimeline_Event* event, uint64_t creationId);
    // The scheduled-event command (panel_link_event.cpp).
    void OnXmlEvent(const pugi::xml_node& element);
    /// The event takes the command (on the user-interface thread, where the timeline views read
    /// the events): a created one is added to the configuration's events.
    static void ApplyXmlEvent(CMatrix& root, const panel_link_event_detail::SEventCommand& command,
                              CTimeline_Event& event, bool created, const std::string& editor);
    static void ApplyXmlOccurrences(CMatrix& root, const std::vector<panel_link_event_detail::SOccurrence>& list,
                                    CTimeline_Event& event, bool exclusions);
    static void ApplyXmlEventActions(CTimeline_Event& event, const std::vector<CMatrix_Store*>& actions, bool created);
    void OnAlarmSelection(const pugi::xml_node& element);
    void OnAlarmSelectionMulti(const pugi::xml_node& element);
    void OnEnquireReports(const pugi::xml_node& element);
    /// The bound context for a command that changes something; null (traced "refused") without.
    CPanel_Context* RequireContext(const char* command);
    /// "%s.%03d/%03d" of port name, address and panel id.
    std::string XmlTracePrefix() const;
    /// The bound context's log text and " (port)": who did it, for log lines.
    std::string RequesterText() const;
    void ProcessAlarmEvents(const std::vector<CmReportingEvent*>& events, const SAlarmsItemLinks& item);
    void ViewAlarmTargets(CmSignal* source, const SAlarmsItemLinks& item, bool withSource);

    // Notifications (panel_link_notifications.cpp).
    bool DescribeNotified(CExpress& tree, CExpressNode*& timeline, CMatrix_Component& component, int32_t kind);
    void QueueParameterPush(CMatrix_Component* parameter, int32_t value, const uint8_t* data, uint32_t length);
    struct SParameterPush
    {
        std::shared_ptr<CNotificationEntry> parameter;  // reads null once the parameter went
        int32_t value = 0;
        bool isData = false;
        std::vector<uint8_t> data;
    };

    // Binding (panel_link_binding.cpp).
    /// The configuration's panels when the document is the bound one; empty otherwise.
    std::vector<CPanel*> ConfiguredPanels() const;
    bool IsPanelListed(const CPanel* panel) const;
    /// Whether the bus connection lets this device show the panel.
    bool IsPanelAllowed(const CPanel* panel);
    /// Binds the panel's context (created on first use).
    void BindPanel(CPanel* panel);
    /// Whether the caller's document reference holds the configuration this device is bound to
    /// (contexts and panels are only touched then).
    bool HoldsConfiguration() const;
    void ReadAllowedPanels();

    // The render pass (panel_link_render.cpp).
    void RenderChanges(CPanel_Context& context, CPanel& panel);
    /// The end of a working pass that changed something: pictures, document node, paths,
    /// component exports, the message.
    void SendChanges(CExpress& tree, CPanel_Context& context, CPanel& panel, CmSignal* mainTarget);
    /// The timer-key message (sent after every working pass, also without timers).
    void SendTimerKeys(CPanel_Context& context, const std::vector<CPanel_Button*>& keys);
    bool RenderKey(CPanel_Context& context, CPanel& panel, CPanel_Item& item, SKeyWork& work);
    CExpressNode* CreateKeyNode(SKeyWork& work);
    void EmitKey(SKeyWork& work);
    void ApplyStateRule(CPanel_Context& context, SKeyWork& work, int32_t function, CmSignal* signal, int32_t number);
    static std::string SourceAvailability(CPanel_Context& context, CPanel_Scope& scope, CmSignal* source);
    void TargetLockDisplay(SKeyWork& work, CmSignal* shown, int32_t number);
    // The rules of panel_link_rules.cpp beside the switch of ApplyStateRule.
    void SourceRule(CPanel_Context& context, SKeyWork& work, CmSignal* source);
    void SourceDisplayRule(SKeyWork& work, CmSignal* s);
    void TargetsOfSourceRule(SKeyWork& work, CmSignal* s, int32_t number);
    void MultiTargetRule(SKeyWork& work, int32_t number);
    void RotationRule(CPanel_Context& context, SKeyWork& work, int32_t function, int32_t number);
    void ControlRule(CPanel_Context& context, SKeyWork& work, int32_t number);
    void AssignmentRule(CPanel_Context& context, SKeyWork& work, int32_t function);
    void InduceLabelRule(CPanel_Context& context, SKeyWork& work, CmSignal* s);
    void QueueControlRule(CPanel_Context& context, SKeyWork& work);
    void StorageRule(CPanel_Context& context, SKeyWork& work);
    void PushToTalkRule(CPanel_Context& context, SKeyWork& work);
    CMatrix_Component* ComposeSourceDisplay(CPanel_Button* key, CmSignal* target, CmSignal* shown);
    static bool IsConnectComplete(const CmSignal_Connect& connect);
    /// A picture of the configuration's named picture library (".left", ".right", ".empty").
    CMatrix_Component* NamedPicture(const CPanel_Button* key, const char* name) const;
    void ApplyModifiers(CPanel_Context& context, SKeyWork& work, CmSignal* signal);
    void RenderParameter(SKeyWork& work, CGadget_Parameter* parameter);
    static void ResetKeyTexts(KeyState& state);
    void SetSlotLamp(const SKeyWork& work);
    void ChangePanel(CPanel_Context* oldContext, CPanel_Button* key, int32_t slot);

    bool m_bInitialized = false;
    int32_t m_nInitParam3 = 0;
    int32_t m_nInitParam4 = 0;
    int32_t m_nPanelKeyCount = 0;
    int32_t m_nPictureSlotCount = 0;
    int32_t m_nLinkState = eeLinkIdle;
    bool m_bStateEntry = true;
    bool m_bStorageBound = false;
    bool m_bDocumentNodeWanted = true;
    std::array<int32_t, 2> m_sizePanel{0, 0};
    std::array<std::unique_ptr<SPeripheral>, 256> m_apPeripherals;
    std::vector<KeyState> m_KeyStates;
    std::vector<SPictureSlot> m_aPictureSlots;
    /// Which picture occupies which slot. The pictures are not held (they belong to the
    /// configuration and may go with it): a pending slot's upload is built when it is marked.
    std::unordered_map<const CAsset_ButtonBitmap*, uint16_t> m_mapPictureSlot;
    std::map<uint16_t, std::vector<uint8_t>> m_PendingUploads;
    std::unordered_map<std::string, std::shared_ptr<LayoutHandle>> m_mapTextLayouts;
    // Components described to the panel, with the change count they had then.
    std::mutex m_lockExported;
    std::unordered_map<const CMatrix_Component*, uint32_t> m_mapExported;
    std::unordered_set<const CmSignal*> m_mapSignals;  // every signal of a path sent; only grows
    uint32_t m_nPageItemsCrc = 0x22222222;
    uint32_t m_nPageItemsStampSum = 0x22222222;
    std::string m_strUser;
    int32_t m_nPictureKind = 1;
    CComponentPointer<CPanel> m_pRfidReturnPanel{nullptr, eeComponentPointer_Refer};
    CComponentPointer<CPanel_Context> m_pContext{nullptr, eeComponentPointer_Refer};
    // Written by the object tree's thread ("Panel #"), taken by the tick.
    std::atomic<int32_t> m_nRequestedPanel{0};
    // The bound panel's number, read by the object tree's thread.
    std::atomic<int32_t> m_nShownPanelNumber{0};
    uint32_t m_nSettleMs = 0;
    uint32_t m_nInitRequestMs = kStatusRequestMs;
    uint32_t m_nLogoffMs = 0;
    uint32_t m_nLogoffDelayMs = 0;
    int32_t m_nForceRender = 0;
    uint64_t m_tForceRender = 0;
    uint64_t m_nRenderedChangeCount = 0;
    int32_t m_nEncoderSteps = 1;
    int32_t m_nEncoderDivisor = 1;
    int32_t m_nEncoderRemainder = 0;
    int32_t m_nRfidMode = 0;
    bool m_bFlushPicturesFirst = true;
    bool m_bReinitRequest = true;
    uint64_t m_nRfidTag = 0;
    uint64_t m_nRenderBytesSent = 0;
    std::vector<CPanel_Button*> m_TimerKeys;  // of the pass under way
    // The notification queue, also read by the bound context's tick.
    mutable std::mutex m_lockNotifications;
    std::shared_ptr<CNotificationQueue> m_spNotifications;
    // Parameter pushes from the gadgets' threads, sent on the tick.
    std::mutex m_lockPushes;
    std::deque<SParameterPush> m_Pushes;
    uint32_t m_nDroppedPushes = 0;
    // The recording into a scheduled event (all under the item lock).
    CComponentPointer<CMatrix_Component> m_pRecordBin{nullptr, eeComponentPointer_Refer};
    RSN m_rsnRecordEvent;
    uint64_t m_nRecordCreationId = 0;
    bool m_bRecordModal = false;
    // The bus connection's "Allowed Panels", read on first need after going online.
    bool m_bAllowedPanelsRead = false;
    std::vector<std::pair<int32_t, int32_t>> m_AllowedPanels;  // inclusive ranges; empty: all
};

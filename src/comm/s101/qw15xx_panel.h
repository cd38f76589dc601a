// CSerial_S101_Slave_QW15xx: the driver of one QW15xx hardware control panel at one address of an
// S101 bus (announced device types 1411, 1429, 1432, 1433 and 1500 to 1599). The model code of
// the device's initialisation report decides the protocol's details (lamp message form, picture
// size, layout-file mapping, texts).
//
// The driver binds the device to the configured panel that owns its device number (or one a
// badge or the "Panel #" parameter names), passes key presses, releases and encoder turns to that
// panel's run-time context, turns badge readings into panel switches and contact inputs into GPI
// changes, and keeps the device in step with the context: a picture slot and a lamp word per key,
// texts, key geometry, timer records and encoder LED colours (RefreshKeys).
//
// States (the tick):
//
//     0 --> 1 waiting for initialisation (a 10 every 1000 ms until the a 90 report came)
//       --initialised: blank picture, lamps off--> 2 no panel (info screen, key test, running
//       light) --a context is found--> 3 operating (RefreshKeys on every tick; lock gesture)
//       --dark timer--> 4 dark (screen saver on two random keys) --a key or activity--> 3
//     2, 3, 4 --the context is lost--> 2;   Reinitialize --> 0
//
// Threads: none of its own and no lock: the bus master calls every operation under its item
// lock (messages on I/O threads, ticks on the "Timer" thread). Work on the configuration holds a
// document reference; the context is reached through its own locks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "comm/s101/qw15xx_lamps.h"
#include "comm/s101/qw15xx_messages.h"
#include "comm/s101/s101_slave.h"
#include "core/component_pointer.h"
#include "panels/panel_layout_manager.h"
#include "panels/runtime/panel_context.h"

class CAsset_ButtonBitmap;
class CPanel;
class CPanel_Button;
class CPanel_Item;
class CmSignal;
struct CPanel_Scope;

namespace platform {
class MonoBitmap;
}

class CSerial_S101_Slave_QW15xx : public CSerial_S101_Slave
{
public:
    /// Commands of the messages (byte 1) beyond those of qw15xx_messages.h.
    enum ECommand : uint8_t
    {
        eeName = 0x01,                // from the device: a name text at byte 9
        eeJoinedPanel = 0x0F,         // to 0xFF: FF 0F 03 01
        eePicture = 0x40,             // to the device: a 40 slot-lo slot-hi picture data
        eeKeyGeometry = 0x45,         // to the device: width, height, then 4 words a key
        eeBackgroundBrightness = 0x46,// to the device (1411): background, dim
        eeBadgeFeedback = 0x48,       // to the device: kind, value (16-bit)
        eeTimers = 0x4A,              // to the device: timer records
        eeEncoderButton = 0xC3,       // from the device
        eeEncoderLedCount = 0xCB,     // from the device: 00 count
        eeInputReport = 0xE2,         // from the device (1435): 00 bit field
    };

    /// Device states.
    enum EState : int32_t
    {
        eeStateNone = 0,
        eeStateWaitingForInit = 1,
        eeStateNoPanel = 2,
        eeStateOperating = 3,
        eeStateDark = 4,
    };

    /// Key functions the refresh tells apart.
    static constexpr int32_t kFunctionMimic = 32835;

    /// Key records and picture slots are capped at this many.
    static constexpr int32_t kMaxKeyRecords = 4096;
    static constexpr int32_t kPictureSlotTable = 4096;
    static constexpr int32_t kInitialKeyRecords = 256;
    /// Panel keys the refresh handles for one device.
    static constexpr int32_t kMaxRefreshKeys = 256;
    /// The first slot given to key pictures (13 for model 1412 below firmware 404).
    static constexpr int32_t kFirstPictureSlot = 64;
    static constexpr int32_t kFirstPictureSlotOld1412 = 13;
    static constexpr int32_t kFirmwareTimers1412 = 404;
    static constexpr uint32_t kSlotAgeUsed = 9999;
    static constexpr uint32_t kSlotToSend = 1u << 0;
    static constexpr uint32_t kSlotInUse = 1u << 1;
    /// Picture reference bit: the slot's picture is new or changed.
    static constexpr uint16_t kPictureNew = 0x8000;

    /// Key flag bits.
    static constexpr uint16_t kKeyReleasePending = 1u << 0;
    static constexpr uint16_t kKeyHeldTransient = 1u << 1;
    static constexpr uint16_t kKeyHeld = 1u << 2;
    static constexpr uint16_t kKeyReleasedMark = 1u << 5;
    static constexpr uint16_t kKeyPressBits = 0xFF;

    /// Lamp state codes the driver itself shows.
    enum ELamp : uint16_t
    {
        eeLampKeyTest = 22,
        eeLampKeyHeld = 23,
        eeLampScreenSaver = 24,
        eeLampLockKeys = 25,
    };

    /// Timers (ms).
    static constexpr uint32_t kStartupDelayMs = 5000;
    static constexpr uint32_t kInitRequestMs = 1000;
    static constexpr uint32_t kLampThrottleMs = 50;
    static constexpr uint32_t kLockArmingMs = 500;
    static constexpr uint32_t kLockHoldMs = 1000;
    static constexpr uint32_t kLampTimerMs = 60000;
    static constexpr uint32_t kKeyTestMs = 10000;
    static constexpr uint32_t kRunningLightMs = 5000;
    static constexpr uint32_t kScreenSaverMs = 5000;

    /// Published parameters.
    enum EParameter : uint32_t
    {
        eeParameterContrast = 10,
        eeParameterRed = 11,
        eeParameterGreen = 12,
        eeParameterBrightness = 13,
        eeParameterPanelNumber = 14,
    };

    /// The system picture whose first two pictures are the screen-saver pictures.
    static constexpr int32_t kScreenSaverSystemPicture = 300;

    struct SKeyRecord
    {
        std::array<int32_t, 4> rect{0, 0, 0, 0};  // left, top, right, bottom
        uint16_t picture = 0;
        uint16_t lamp = 0;
        uint16_t flags = 0;
        uint8_t changed = 0;
        std::string text;

        /// Everything but the held bit (bit 2).
        void Reset();
    };

    struct SPictureSlot
    {
        uint32_t flags = 0;
        uint32_t stamp = 0;
        uint32_t age = 0;
    };

    CSerial_S101_Slave_QW15xx(CSerial_S101_BusMaster* master, uint8_t address, const s101::SIdentification& identification);
    /// Unbinds the context, drops the picture cache.
    ~CSerial_S101_Slave_QW15xx() override;

    // ---- slave operations ---------------------------------------------------------------------------

    void SetRedundancyState(uint8_t standby) override;
    /// Clears the initialised flag, sends the initialisation request, unbinds, state 0.
    void Reinitialize() override;
    void Tick(uint32_t elapsedMs) override;
    bool HandleMessage(uint8_t address, const uint8_t* message, size_t length) override;
    /// The base's parameters, then contrast, LCD background, brightness and "Panel #"; sets.
    void HandleReflectRequest(const CEmber_Container& request, CEmber_Container& answer) override;

    // ---- binding ---------------------------------------------------------------------------------------

    /// The panel this device shows (none during the start-up delay, for model 1501, without a
    /// configuration or for device number 0).
    CPanel_Context* FindPanelContext();
    /// Initialised: binds FindPanelContext's choice; else unbinds. The bound context.
    CPanel_Context* GetActiveContext();
    void SetContext(CPanel_Context* context);
    CPanel_Context* GetContext() const { return m_pContext.Get(); }
    /// Binds the context of the configuration's panel `panel` (when it is one).
    void BindPanel(CPanel* panel);

    // ---- keys, encoders, lamps --------------------------------------------------------------------------

    bool OnKeyPressed(int32_t index);
    bool OnKeyReleased(int32_t index);
    /// Layout devices: the key map; others the number itself; -1 outside the map.
    int32_t MapKeyInput(int32_t number) const;
    int32_t MapLampIndex(int32_t index) const;
    int32_t GetLampCount() const;
    void SendLamps(bool forced);
    void ShowLockKeys();
    void ReleaseAllKeys();
    bool SetEncoderLedWord(int32_t index, uint16_t word);
    void SendEncoderLedColours();
    void ToggleLock();

    // ---- the refresh ----------------------------------------------------------------------------------

    /// Brings the device in step with the bound context (see qw15xx_refresh.cpp).
    void RefreshKeys();
    /// The lamp word of `defaultWord` for the key's active or inactive colour.
    uint16_t KeyColour(uint16_t defaultWord, bool active, const CPanel_Button* key) const;

    // ---- pictures, info screens, texts --------------------------------------------------------------

    uint16_t AllocPictureSlot(CAsset_ButtonBitmap* picture);
    void ClearPictureCache();
    void SendPictures();
    void SendInfoScreen();
    void SendKeyGeometry();
    void SendTimers(const std::vector<int32_t>& timerKeys);
    void SendKeyText(int32_t key, const std::string& text);
    void SendText(int32_t index, const std::string& text);
    void SendDisplayTexts();

    // ---- badges, contacts ---------------------------------------------------------------------------

    void OnBadge(uint64_t badge);
    void BadgeReturn();

    // ---- state, for tests and diagnostics -------------------------------------------------------

    int32_t GetState() const { return m_nState; }
    bool IsInitialized() const { return m_bInitialized; }
    bool IsLocked() const { return m_bLocked; }
    int32_t GetModel() const { return m_nModel; }
    int32_t GetKeyCount() const { return m_nKeyCount; }
    int32_t GetPictureSlotCount() const { return m_nPictureSlots; }
    int32_t GetKeyOffset() const { return m_nKeyOffset; }
    int32_t GetKeysHeld() const { return m_nKeysHeld; }
    int32_t GetKeyRecordCount() const { return static_cast<int32_t>(m_Keys.size()); }
    const SKeyRecord& PeekKey(int32_t index) const { return m_Keys.at(static_cast<size_t>(index)); }
    const SPictureSlot& PeekSlot(int32_t slot) const { return m_Slots.at(static_cast<size_t>(slot)); }
    int32_t GetPictureSize() const { return m_nPictureSize; }
    bool IsDisplayDim() const { return m_bDisplayDim; }
    uint64_t GetBadge() const { return m_nBadge; }
    CPanel* GetRememberedPanel() const { return m_pRememberedPanel.Get(); }
    int32_t GetEncoderRemainder() const { return m_Encoder.GetRemainder(); }
    const qw15xx::SDisplaySettings& GetDisplaySettings() const { return m_Display; }
    int32_t GetPendingPanelNumber() const { return m_nPendingPanel; }
    int32_t GetInputBase() const { return m_nInputBase; }
    int32_t GetInputCount() const { return m_nInputCount; }
    int32_t GetEncoderLedCount() const { return m_nLedCount; }
    /// Forces the per-key work of the next refresh.
    void ForceRefresh() { m_nChangeStamp = 0; }
    /// Ends the start-up delay at once (tests that bind without waiting).
    void SkipStartupDelay() { m_nStartupDelay = 0; }
    /// "<bus> <address>/<device number>".
    std::string DeviceText() const;

private:
    // Messages (qw15xx_panel.cpp).
    void OnInitReport(const uint8_t* message, size_t length);
    void OnKeyReport(const uint8_t* message, size_t length);
    void OnEncoderReport(const uint8_t* message, size_t length);
    void OnEncoderButton(const uint8_t* message, size_t length);
    void OnDisplayReport(const uint8_t* message, size_t length);
    void OnInputReport(const uint8_t* message, size_t length);
    void OnEncoderLedCount(const uint8_t* message, size_t length);

    // States (qw15xx_panel.cpp).
    bool SetState(int32_t state);
    void TickWaitingForInit(uint32_t elapsedMs, bool entry);
    void TickNoPanel(uint32_t elapsedMs, bool entry);
    void TickOperating(uint32_t elapsedMs, bool entry);
    void TickDark(uint32_t elapsedMs, bool entry);
    void KeyTest(uint32_t elapsedMs);
    void RestartIdleTimers();
    void NoteActivity();
    bool CheckPendingPanel();
    void ReadOperatingSettings();
    void ReadDriverSettings();
    /// Every key record reset; picture 0, lamp 0.
    void ResetKeys();
    /// Reset keys, lamps off (sent).
    void ResetKeysAndLamps();
    void SendBlankPicture();
    void ChangePanel(CPanel_Context* old, CPanel_Button* key, int32_t index);
    /// The record, growing the records first (null beyond the cap).
    SKeyRecord* KeyRecord(int32_t index);
    void SizeKeyRecords(int32_t count);
    bool HoldsConfiguration() const;
    std::vector<CPanel*> ConfiguredPanels() const;
    bool IsLayoutDevice() const;
    bool HasEncoderColours() const;
    qw15xx::SLampDevice LampDevice() const;
    /// The trace prefix "%s %03d/%03d".
    std::string Origin() const;

    // The refresh (qw15xx_refresh.cpp).
    struct SRefreshKey;
    void RefreshKey(CPanel_Context& context, CPanel& panel, int32_t i, std::vector<int32_t>& timerKeys,
                    bool& layoutChanged, bool& coloursChanged);
    void ApplyRule(CPanel_Context& context, SRefreshKey& work, std::vector<int32_t>& timerKeys);
    uint16_t SourceLamp(CPanel_Context& context, SRefreshKey& work, CmSignal* x, bool allRules);
    void SourceDisplayRule(SRefreshKey& work);
    void ControlRule(CPanel_Context& context, SRefreshKey& work);
    void QueueControlRule(CPanel_Context& context, SRefreshKey& work);
    void EntryListRule(CPanel_Context& context, SRefreshKey& work);
    CMatrix_Component* NamedPicture(const CPanel_Button* key, const char* name) const;
    std::string KeyText(SRefreshKey& work) const;

    // Pictures and screens (qw15xx_pictures.cpp).
    void SendPictureData(uint16_t slot, const std::vector<uint8_t>& image);
    void SendInfoPictures(const platform::MonoBitmap& image, int32_t width, int32_t height);
    bool UsesWideInfoScreen() const;
    int32_t FirstPictureSlot() const;
    int32_t UsableSlots() const;

    // Device record.
    bool m_bInitialized = false;
    bool m_bLocked = false;
    int32_t m_nKeyOffset = 0;
    int32_t m_nModel = 0;
    int32_t m_nVariant = 0;
    int32_t m_nKeyCount = 0;
    int32_t m_nPictureSlots = 0;
    uint32_t m_nTimerA = 0;
    uint32_t m_nTimerB = 0;
    uint64_t m_nActivity = 0;
    int32_t m_nState = eeStateNone;
    bool m_bStateEntry = true;
    std::array<int32_t, 2> m_PanelSize{0, 0};
    std::vector<SKeyRecord> m_Keys;
    std::vector<SPictureSlot> m_Slots;
    std::unordered_map<const CAsset_ButtonBitmap*, uint16_t> m_PictureMap;
    qw15xx::SDisplaySettings m_Display;
    std::vector<std::optional<std::string>> m_TextsSent;  // by display index; none: never sent
    qw15xx::CEncoderScale m_Encoder;
    int32_t m_nPictureSize = 0;
    std::string m_strDeviceName;
    CComponentPointer<CPanel> m_pRememberedPanel{nullptr, eeComponentPointer_Refer};
    int32_t m_nRememberedMode = 0;
    CComponentPointer<CPanel_Context> m_pContext{nullptr, eeComponentPointer_Refer};
    /// On the bound context's reflect targets while bound: told when the panel is deleted, so
    /// that the device lets go before the panel leaves the list. Takes none of the pushes.
    class CPanelRelease final : public IPanelNotificationReceiver
    {
    public:
        explicit CPanelRelease(CSerial_S101_Slave_QW15xx& owner) : m_Owner(owner) {}
        void PushParameterData(CMatrix_Component*, const uint8_t*, uint32_t) override {}
        void PushParameterValue(CMatrix_Component*, int32_t) override {}
        void DeliverNotification(const std::shared_ptr<CNotificationEntry>&) override {}
        void ReleasePanelContext(CPanel_Context* context) override;

    private:
        CSerial_S101_Slave_QW15xx& m_Owner;
    };
    CPanelRelease m_PanelRelease{*this};
    std::shared_ptr<const CPanel_LayoutManager::LayoutDefinition> m_pLayout;
    int32_t m_nPendingPanel = 0;
    std::array<CComponentPointer<CMatrix_Component>, 2> m_ScreenSaver{
        CComponentPointer<CMatrix_Component>{nullptr, eeComponentPointer_Refer},
        CComponentPointer<CMatrix_Component>{nullptr, eeComponentPointer_Refer}};
    uint32_t m_nDarkTimer = 0;
    uint32_t m_nReturnTimer = 0;
    uint32_t m_nReturnReload = 0;
    uint32_t m_nLockArming = 0;
    uint32_t m_nLockHold = 0;
    uint32_t m_nStartupDelay = kStartupDelayMs;
    uint32_t m_nInitRequest = kInitRequestMs;
    uint32_t m_nLampThrottle = 0;
    bool m_bLampsWaiting = false;
    uint32_t m_nKeyEvents = 0;
    int32_t m_nKeysHeld = 0;
    uint32_t m_nKeyEventsSeen = 0;
    uint64_t m_nChangeStamp = 0;
    int32_t m_nInputBase = -1;
    int32_t m_nInputCount = 0;
    int32_t m_nLedCount = -1;
    std::array<uint16_t, 256> m_LedWords{};
    bool m_bDisplayDim = false;
    bool m_bPicturesDirty = true;
    bool m_bReinitialise = true;
    int32_t m_nBackgroundBrightness = 6;
    int32_t m_nDimBrightness = 2;
    uint64_t m_nBadge = 0;
    uint32_t m_nRandom = 0x2545F491;
};

// CSerial_S101_Slave_MPK (type 1408): a gateway to an MPK bus of up to four button panels with
// six destination buttons each and tally units of the MI3040 kind, grouped by tally colour. The
// slave registers the configured MPK devices with the gateway, mirrors ranges of GPOs onto the
// tally lamps, turns tally inputs into GPI changes, turns a source chosen on a panel into an
// inbound connect on one layer ("Layer-00"), and as a router on that layer shows the engine's
// crosspoints on the panels.
//
// To the gateway (a the address):
//
//     a 10 n i3 i2 i1 i0 [k]     register device identifier i in slot n (kind k from version 259)
//     a 20 p 42 k v              lamp byte k of the tally unit with poll number p
//     a 20 p 11 01 b 01          poll button b (24..29) of panel p
//     a 20 p 11 02 b 01 s 01     show source s on button b of panel p (s + 8 from 24)
//
// From the gateway, all a B0 ..., the bytes from index 2 summing to 0 modulo 256:
//
//     FF 04 00 p n               slot n got poll number p
//     FF 03 01 n                 slot n lost its connection
//     FF 03 02                   the last MPK frame was taken
//     p x 44 d c bytes           tally inputs of unit p from input byte d
//     p x 21 ...                 ignored
//     p x 22 02 b y s ...        panel p selected source s on button b
//
// MPK frames (20 ...) leave one at a time and wait for FF 03 02, at most 800 ms.
//
// Threads: Connect runs on the "Requests" thread without the bus item's lock, the tick and the
// messages under it; the MPK message list and the crosspoint cache are shared under the slave's
// own innermost lock.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "comm/s101/s101_slave.h"
#include "comm/s101/s101_layer_router.h"

class CmLayer;

class CSerial_S101_Slave_MPK : public CSerial_S101_Slave
{
public:
    static constexpr uint16_t kDeviceType = 1408;
    static constexpr int kDeviceSlots = 12;
    static constexpr int kTallyColours = 4;
    static constexpr int kPanels = 4;
    static constexpr int kButtonsPerPanel = 6;
    static constexpr int kButtons = kPanels * kButtonsPerPanel;
    static constexpr uint8_t kFirstButton = 24;
    static constexpr int kSources = 48;
    static constexpr size_t kLampBytes = 16;
    static constexpr uint16_t kKindByteVersion = 259;
    static constexpr uint32_t kConfirmationMs = 800;
    static constexpr uint32_t kPollRateMs = 100;
    static constexpr uint32_t kFirstPollMs = 2000;
    /// Bound on the frames that wait for the gateway.
    static constexpr size_t kMaxQueuedFrames = 256;

    enum ECommand : uint8_t
    {
        eeRegister = 0x10,
        eeMpkFrame = 0x20,
        eeReport = 0xB0,
    };
    enum EMpk : uint8_t
    {
        eeButtons = 0x11,
        eeIgnored = 0x21,
        eeSelect = 0x22,
        eeLamps = 0x42,
        eeInputs = 0x44,
        eeGateway = 0xFF,
    };
    enum EKind : uint8_t
    {
        eeKindTally = 0,
        eeKindPanel = 1,
    };
    static constexpr uint8_t kLost = 0xFF;

    struct SDevice
    {
        uint32_t identifier = 0;
        uint8_t kind = 0;
        uint8_t poll = kLost;
    };
    struct STally
    {
        uint32_t identifier = 0;
        uint32_t gpiBase = 0;
        uint32_t gpoBase = 0;
        std::array<uint8_t, kLampBytes> lamps{};
        std::array<bool, kLampBytes> dirty{};
        std::array<uint8_t, kLampBytes> inputs{};
        uint8_t poll = kLost;
        bool active = false;
    };
    struct SPanel
    {
        uint32_t identifier = 0;
        uint8_t poll = kLost;
        bool active = false;
    };

    CSerial_S101_Slave_MPK(CSerial_S101_BusMaster* master, uint8_t address, const s101::SIdentification& identification);
    ~CSerial_S101_Slave_MPK() override;

    void OnOnline() override;
    void OnOffline() override;
    void Reinitialize() override;
    void Tick(uint32_t elapsedMs) override;
    bool HandleMessage(uint8_t address, const uint8_t* message, size_t length) override;
    /// Shows source index s on button t (0..23) of its panel.
    virtual void ShowCrosspoint(int32_t button, int32_t source);

    CInterface_XSwitch* GetRouterInterface() { return &m_Router; }
    CmLayer* GetBoundLayer() const;
    const STally& GetTally(int colour) const { return m_Tallies[static_cast<size_t>(colour)]; }
    const SPanel& GetPanel(int panel) const { return m_Panels[static_cast<size_t>(panel)]; }
    const SDevice& GetDevice(int slot) const { return m_Devices[static_cast<size_t>(slot)]; }
    int32_t GetCachedSource(int button) const;
    size_t GetQueuedFrameCount() const;
    uint32_t GetConfirmationWait() const { return m_ConfirmationWait; }

private:

    void RegisterDevice(uint32_t identifier, uint8_t kind);
    /// An MPK frame a 20 p ... for the gateway, behind the others.
    void QueueMpk(std::vector<uint8_t> frame);
    void HandleGateway(const uint8_t* message, size_t length);
    void HandleInputs(STally& tally, int colour, const uint8_t* message, size_t length, bool first);
    void HandleSelection(int panel, const uint8_t* message, size_t length);
    /// The lamps from the GPOs; true when a byte went out.
    bool UpdateLamps();
    void TraceMessage(const uint8_t* message, size_t length);

    CS101_LayerRouter<CSerial_S101_Slave_MPK> m_Router{*this};
    mutable std::mutex m_Lock;  // innermost: the frames, the crosspoint cache, the bound layer
    CmLayer* m_pLayer = nullptr;
    std::deque<std::vector<uint8_t>> m_Frames;
    bool m_bTalliesFresh = false;
    int m_PollCounter = 0;
    uint32_t m_PollCountdown = kFirstPollMs;
    uint32_t m_ConfirmationWait = 0;
    std::array<int32_t, kButtons> m_Crosspoints{};
    std::array<SDevice, kDeviceSlots> m_Devices{};
    std::array<STally, kTallyColours> m_Tallies{};
    std::array<SPanel, kPanels> m_Panels{};
    uint64_t m_OutputStamp = 0;
};

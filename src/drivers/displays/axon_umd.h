// CSerial_UMD_Axon ("Axon-HQW09"): the labels and tallies of four signals ("ID-00" .. "ID-03")
// on the quadrants A to D of a quad-split card in an Axon frame, and the card's view mode. It has
// no connection of its own: it listens to the frame devices of "IpAddress" (made when missing)
// and talks to the card in "Slot" through them, setting the card's string and enumerated
// parameters by the names it learnt from the card.
//
//     Startup --card label HQW/HDW/SQW/SDW/GQW--> RequestCardInformation --root-->
//     RequestParameters --the last control object--> Active (sends)
//     any state --40 s without a reply of the slot (30 s after start)--> Startup
//
// The root of the slot is asked for every 10 s in Startup, every 40 s otherwise; a reply of the
// slot puts both off.
//
// Parameters by family of the card: "Displ_qA" and "qA_Displ" (menu texts of 8 characters and
// tally colours per quadrant), "Inp1_UMDText" (texts, colours and border per input), or one
// combined text of the four quadrants (cards with "UMDOverACP" or "UMD/ACP"): per quadrant its
// control byte as two hex digits and its text padded or cut to 16 characters.
//
// Threads: the tick ("Timer") runs under the item's lock and handles the messages the frame
// devices handed over since the last tick (they call in under their own locks and only touch the
// inbox, under its own lock). The frame devices are reached under g_AxonFramesLock and then each
// device's lock, never the other way round.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/admin_item.h"
#include "core/component_pointer.h"
#include "core/text_compare.h"
#include "gadgets/axon_frame.h"
#include "model/signal.h"

class CSerial_UMD_Axon : public CSerial_AdminItem, public IAxonFrameListener
{
    MV_DECLARE_DYNCREATE(CSerial_UMD_Axon)

public:
    enum EState : int32_t
    {
        eeStartup = 0,
        eeRequestCardInformation = 1,
        eeRequestParameters = 2,
        eeActive = 3,
    };
    /// How the card takes its displays.
    enum EControlMode : int32_t
    {
        eeControlNone = 0,
        eeControlUmdOverAcp = 1,  // "UMDOverACP"
        eeControlUmdAcp = 2,      // "UMD/ACP"
    };
    /// The names of the card's menu parameters.
    enum EFamily : int32_t
    {
        eeFamilyNone = 0,
        eeFamilyDisplFirst = 1,  // "Displ_qA"
        eeFamilyQuadFirst = 2,   // "qA_Displ"
        eeFamilyInputs = 3,      // "Inp1_UMDText"
    };
    /// Tally bits of a quadrant.
    static constexpr uint32_t kRed = 1;
    static constexpr uint32_t kGreen = 2;
    static constexpr uint32_t kYellow = 4;

    static constexpr size_t kQuadrants = 4;
    static constexpr uint32_t kFirstPollMs = 1000;
    static constexpr uint32_t kStartupPollMs = 10000;
    static constexpr uint32_t kPollMs = 40000;
    static constexpr uint32_t kFirstRestartMs = 30000;
    static constexpr uint32_t kReplyPollMs = 35000;
    static constexpr uint32_t kReplyRestartMs = 40000;
    static constexpr size_t kMenuTextCharacters = 8;
    static constexpr size_t kCombinedCharacters = 16;
    static constexpr size_t kInboxLimit = 512;

    /// The colour settings a quadrant's control byte follows.
    struct SColours
    {
        int32_t defaultTextColour = 2;  // 0 White, 1 Red, 2 Green, 3 Yellow
        bool frameRed = true;
        bool frameGreen = false;
        bool frameYellow = false;
        bool textFollowsFrame = true;
    };

    struct SQuadrant
    {
        std::string text;
        uint32_t tally = 0;
        bool changed = false;
    };

    CSerial_UMD_Axon();
    /// Leaves every frame device it listens to.
    ~CSerial_UMD_Axon() override;

    // ---- port item -----------------------------------------------------------------------------

    void Initialize() override;
    void OnTick(uint32_t elapsedMs) override;
    /// Startup, settings read again, resend forced, running cleared; countdowns as at start.
    void OnDocumentAttached() override;
    /// The display drivers' ResetState: the running flag inverted (the next tick reloads or
    /// drops the signals), the view mode pending, a resend forced. True.
    bool ReloadSettings() override;

    // ---- IAxonFrameListener --------------------------------------------------------------------

    /// Every message a frame device accepted (under the device's lock): kept for the next tick,
    /// at most kInboxLimit (older ones are dropped, traced).
    void OnFrameMessage(CSerial_Gadget_AxonFrame& device, const uint8_t* message, size_t length) override;
    void KeepAlive() override {}
    void MarkFrameTcp(uint32_t) override {}
    void ForgetFrame(CSerial_Gadget_AxonFrame&) override {}

    // ---- the driver's steps (under the item's lock) --------------------------------------------

    /// One ACP message of the card (others are ignored).
    void HandleReply(const uint8_t* message, size_t length);
    /// Follows the item's running state; on start the settings and the four signals are read.
    bool CheckRunning();
    void UpdateQuadrants();
    void SendUpdates();
    /// Sets a card parameter by name: a string to `value`, an enumeration to its first item that
    /// begins with `value`. Unchanged values are sent only when forced.
    void SetParameter(const std::string& name, const std::string& value, bool force);
    /// Asks every frame device of the address for the slot's root object.
    void RequestRoot();
    void SetState(EState state);

    /// The control byte of a quadrant with tally bits `bits`.
    static uint8_t ControlByte(const SColours& colours, uint32_t bits);
    /// The combined text of the four quadrants: per quadrant "%02X" of its control byte, then its
    /// text padded with blanks or cut to 16 characters.
    static std::string CombinedText(const SColours& colours, const std::array<SQuadrant, kQuadrants>& quadrants);
    static const char* StateName(EState state);

    EState GetState() const { return m_State; }
    EControlMode GetControlMode() const { return m_ControlMode; }
    EFamily GetFamily() const { return m_Family; }
    uint32_t GetAddress() const { return m_Address; }
    uint8_t GetSlot() const { return m_Slot; }
    int32_t GetControlCount() const { return m_ControlCount; }
    bool IsRunning() const { return m_bRunning; }
    const std::array<SQuadrant, kQuadrants>& GetQuadrants() const { return m_Quadrants; }
    /// The card's parameter names learnt so far.
    std::vector<std::string> GetParameterNames() const;

private:
    using Description = std::shared_ptr<const std::vector<uint8_t>>;

    void ReadSettings();
    void HandleInbox();
    void HandleControlObject(const uint8_t* message, size_t length);
    void LearnName(const std::string& name);
    void SendMenuTexts();
    void SendViewMode();
    /// Calls `use` for every frame device of the address under the device's lock; with `create`
    /// the devices are made first when there are none.
    template <class F>
    void ForEachFrame(bool create, F&& use);
    /// Stops listening to every frame device not at `keep` (0: to all).
    void LeaveFrames(uint32_t keep);
    void SetString(const std::string& name, const std::string& value, const Description& description, bool force);
    void SetEnumeration(const std::string& name, const std::string& value, const Description& description,
                        bool force);
    std::string Name();

    EState m_State = eeStartup;
    bool m_bRunning = false;
    bool m_bForce = true;
    bool m_bViewModePending = true;
    bool m_bModeDetected = false;
    EControlMode m_ControlMode = eeControlNone;
    EFamily m_Family = eeFamilyNone;
    uint32_t m_PollCountdown = kFirstPollMs;
    uint32_t m_RestartCountdown = kFirstRestartMs;

    uint32_t m_Address = 0;  // host order
    uint8_t m_Slot = 0;
    int32_t m_ViewMode = 0;
    bool m_bForceMenuMode = false;
    SColours m_Colours;

    std::array<SQuadrant, kQuadrants> m_Quadrants{};
    CComponentPointerArray<CmSignal> m_Signals{nullptr, eeComponentPointer_Plain, false};

    std::mutex m_InboxLock;  // the two below
    std::vector<std::vector<uint8_t>> m_Inbox;
    bool m_bInboxOverflowTraced = false;

    std::map<std::string, Description, SLessNoCase> m_Parameters;
    std::array<Description, 256> m_Objects{};
    int32_t m_ControlCount = -1;
};

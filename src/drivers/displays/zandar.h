// CSerial_UMD_Zandar ("Zandar-Z-Protocol"): labels and three tally lamps of up to 128
// multiviewer windows on the display-slot scheme (slot n is window n + 1), in ASCII command
// lines; two device controls ("Load Preset", "Full Screen") published in the system's own tree.
//
//     TALLY_SET <w> <1..3> <0|1>;...\r\n     every changed tally of one tick, in one line
//     UMD_SET <w> 1 '<label>';...\r\n        else every changed label (windows 1..127)
//     Z_ShowFile <v>\r\n, FULLSCREEN <v>\r\n, FULLSCREEN_RET\r\n    the published controls
//     \r\n                                     keep-alive
//
// After a line the driver pauses 200 ms, or until the device ends a line. Link supervision: a
// line end from the device makes the link good; after 5 s without one the driver sends a
// keep-alive, and when that goes unanswered for another 5 s the link is lost. 10 s after the
// link became good every window is sent again once.
#pragma once

#include <cstdint>
#include <string>

#include "drivers/displays/display_slots.h"
#include "gadgets/reflect_hub.h"

class CSerial_UMD_Zandar : public CSerial_UMD_DisplaySlots, public CReflectTarget
{
    MV_DECLARE_DYNCREATE(CSerial_UMD_Zandar)

public:
    static constexpr int32_t kSlots = 128;
    static constexpr uint32_t kStartMs = 1000;
    static constexpr uint32_t kKeepAliveMs = 5000;
    static constexpr uint32_t kRefreshAfterGoodMs = 10000;
    static constexpr uint32_t kSendPauseMs = 200;
    /// Published parameters.
    static constexpr uint32_t kLoadPreset = 1;
    static constexpr uint32_t kFullScreen = 2;

    CSerial_UMD_Zandar();
    /// Leaves the hub before the members its requests use go.
    ~CSerial_UMD_Zandar() override;

    void ReceiveByte(uint8_t byte) override;
    /// "Reflect Identifier" ("Zandar <item>" when missing); registered again when it changed.
    void LoadSettings() override;
    bool HandleRequest(CReflectHub* holder, const CEmber_Node& element, CEmber_Container& response) override;

    /// The line of the tally changes of slot n's change byte (without separator), empty when none.
    static std::string TallyCommands(int32_t n, uint8_t change, uint32_t tally);
    /// "UMD_SET <n + 1> 1 '<label>'", the label's quotes, separators and controls as blanks.
    static std::string LabelCommand(int32_t n, const std::string& label);
    /// The command of a written parameter value; empty when it sends nothing.
    static std::string ParameterCommand(uint32_t number, int32_t value);

    bool IsLinkGood() const { return m_bLinkGood; }
    const std::string& GetActiveReflectIdentifier() const { return m_ReflectIdentifier; }

protected:
    void TickTimers(uint32_t elapsedMs) override;
    void ReadDriverSettings() override;
    void SendChanges(uint32_t elapsedMs) override;
    void OnAttached() override { m_bLinkGood = false; }

private:
    void Send(const std::string& text);

    std::string m_ReflectIdentifier;
    uint32_t m_KeepAlive = kStartMs;
    uint32_t m_Refresh = kStartMs;
    uint32_t m_SendPause = kStartMs;
    bool m_bLinkGood = false;
    bool m_bLineEnd = false;
    bool m_bSlow = false;
};

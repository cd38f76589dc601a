// CSerial_UMD_Zandar_DMX16 ("Zandar-DMX16"): the sixteen picture-in-picture windows of a Zandar
// DMX16 splitter, each bound by "PiP-%02d" to a signal: its name is label 1 of the signal's
// current source, its frame and text colour follow the signal's tallies ("Tally Mode": text,
// frame or both). The device's command line is prompt-driven: a batch of commands, each ended by
// ",", then "SC\r"; the next batch waits for the next ">".
//
//     no prompt for 1 s -> "SC\r" (poll); the echo is switched off again at the next prompt
//     prompt seen -> echo off yet? no: "ECHO_OFF\r", refresh
//                                  yes: the batch made at the tick before, or make one
//
// A received line other than "S" holds the next batch back 10 ms.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "drivers/displays/display_slots.h"

class CSerial_UMD_Zandar_DMX16 : public CSerial_UMD_DisplaySlots
{
    MV_DECLARE_DYNCREATE(CSerial_UMD_Zandar_DMX16)

public:
    static constexpr int32_t kPips = 16;
    static constexpr uint32_t kSilenceMs = 1000;
    static constexpr uint32_t kLineHoldMs = 10;
    static constexpr size_t kMaxLine = 4095;
    /// Tally mode bits.
    static constexpr uint32_t kModeText = 1;
    static constexpr uint32_t kModeFrame = 2;
    /// Tally states: none, red, green, yellow.
    enum ETallyState : uint8_t
    {
        kNone = 0,
        kRed = 1,
        kGreen = 2,
        kYellow = 3,
    };

    CSerial_UMD_Zandar_DMX16();

    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    /// Nothing: the echo and the running state are decided at the prompts. False.
    bool ReloadSettings() override { return false; }

    /// The state of a tally word: bit 0 before bit 1 before bit 2.
    static ETallyState TallyState(uint32_t tally);
    /// The commands of PiP n (0..15) whose label or tally state changed (`refresh`: both).
    /// `named`: the PiP was named before (PL_ON follows its first name).
    static std::string PipCommands(int32_t n, uint32_t mode, const std::string* label, bool named,
                                   ETallyState previous, ETallyState state, bool refresh);

    uint32_t GetTallyMode() const { return m_TallyMode; }
    bool IsEchoOff() const { return m_bEchoOff; }

protected:
    void ReadSlotIds(int32_t n, SSlot& slot) override;
    void ReadDriverSettings() override;
    void MarkResolvedSlots() override {}
    void ShowIdentification() override;
    void SendChanges(uint32_t) override {}
    void OnAttached() override { m_bEchoOff = false; }

private:
    void UpdateRunning();
    void Send(const std::string& text);

    uint32_t m_TallyMode = kModeText | kModeFrame;
    std::string m_Pending;
    uint32_t m_Silence = kSilenceMs;
    uint32_t m_Hold = 0;
    bool m_bEchoOff = false;
    bool m_bPrompt = false;
    std::string m_Line;
    std::array<uint8_t, kPips> m_States{};
    std::array<bool, kPips> m_Named{};
};

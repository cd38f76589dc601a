// CSerial_Gadget_RG500 ("McCurdy-RG500"): the McCurdy RG-500 on a serial line. The line carries
// one-byte polls and four-byte commands for up to 64 units; every poll is answered with the unit's
// status byte, commands become GPI changes and daily-log lines, and each unit's last fade times
// are published as the read-only parameters "FadeInTime" and "FadeOutTime" of node "Unit %02d".
//
//     poll      80 + u                      answer: status (bit 0 program, 1 faded down, 2 up)
//     command   C0 + u, command, data, ~(b0 + b1 + b2) & 7F
//               1x gain; 20 t fade down; 21 t fade up (t x 0.2 s); 30 4F reset; 40 40 program;
//               41 41 apology
//
//     fade up of unit 5 with 2 s:  C5 21 0A 0F
//
// GPIs (from "Base-Inputs", -1 none): base + 10 u + 0 program, + 1 apology, + 2 faded up,
// + 3 faded down. The link is valid at every poll and lost 1 s after start without one, then
// 10 s after the last. Published: CONTEXT (u + 1) { PRIVATE 1 in / 2 out { APPLICATION 3 ms } }.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "gadgets/serial_gadget_driver.h"

class CSerial_Gadget_RG500 : public CSerial_Gadget_SerialDriver
{
    MV_DECLARE_DYNCREATE(CSerial_Gadget_RG500)

public:
    static constexpr size_t kUnitCount = 64;
    static constexpr uint32_t kFirstLinkMs = 1000;
    static constexpr uint8_t kStatusProgram = 0x01;
    static constexpr uint8_t kStatusFadedDown = 0x02;
    static constexpr uint8_t kStatusFadedUp = 0x04;
    static constexpr uint32_t kFadeInParameter = 1;
    static constexpr uint32_t kFadeOutParameter = 2;

    CSerial_Gadget_RG500();
    ~CSerial_Gadget_RG500() override;

    /// Registers the interfaces.
    void Initialize() override;
    /// "Base-Inputs", "Base-Outputs" and "Reflect Identifier" ("RG-500 " + the item's name),
    /// each written back when missing.
    void LoadSettings() override;
    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    /// Nothing of its own. True.
    bool ReloadSettings() override { return true; }
    /// A directory request lists the units seen; sets are not answered.
    bool HandleRequest(CReflectHub* holder, const CEmber_Node& element, CEmber_Container& response) override;

    /// The checksum byte of a command: ~(b0 + b1 + b2) & 7F.
    static uint8_t Checksum(uint8_t b0, uint8_t b1, uint8_t b2);
    /// A fade time of `t` steps in whole milliseconds (t x 0.2 s in single precision).
    static int32_t FadeMilliseconds(uint8_t t);

    uint8_t GetStatus(size_t unit) const { return unit < kUnitCount ? m_Status[unit] : 0; }
    bool IsUnitSeen(size_t unit) const { return unit < kUnitCount && m_Seen[unit]; }
    int32_t GetBaseInputs() const { return m_BaseInputs; }
    int32_t GetBaseOutputs() const { return m_BaseOutputs; }

private:
    void Poll(uint8_t unit);
    void HandleCommand();
    void SetGpi(uint8_t unit, uint32_t k, bool on);
    void PublishFade(uint8_t unit, uint32_t parameter, int32_t ms);
    void Report(const std::string& line, bool log);

    int32_t m_BaseOutputs = -1;
    int32_t m_BaseInputs = -1;
    std::array<uint8_t, kUnitCount> m_Status{};
    std::array<uint8_t, kUnitCount> m_Seen{};
    size_t m_Count = 0;
    std::array<uint8_t, 4> m_Buffer{};
};

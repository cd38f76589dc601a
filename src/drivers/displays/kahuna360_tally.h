// CSerial_Tally_Kahuna360 ("Tally-Kahuna360"): the tally frames of a Kahuna 360 switcher on a
// serial line, up to eight tally bits per reported number as GPI inputs. Nothing is sent and
// nothing routed; the router base gives registration, settings and life cycle.
//
// Frames (big-endian numbers), opened by their first byte:
//     F1, 24 bytes: tally   byte 4 = 1, byte 5 = 0, bytes 6..7 number N, bytes 8..11 mask
//     F2, 16 bytes; F3, 24 bytes: keep-alive
// Tally bit i is mask bit 31 - i; with "%02d-Tally Signal" i set, GPI input N + base i takes it.
#pragma once

#include <array>
#include <cstdint>

#include "drivers/routers/xswitch.h"

class CSerial_Tally_Kahuna360 : public CSerial_XSwitch
{
    MV_DECLARE_DYNCREATE(CSerial_Tally_Kahuna360)

public:
    static constexpr size_t kMaxFrame = 24;
    static constexpr int kBits = 32;
    static constexpr int kConfiguredBits = 8;
    static constexpr uint32_t kSupervisionMs = 2000;

    CSerial_Tally_Kahuna360();

    void LoadSettings() override;
    void OnSerial_Attach() override;
    void OnDocumentAttached() override;
    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;

    int32_t GetSignalBase(int bit) const { return m_SignalBases[static_cast<size_t>(bit)]; }

private:
    void ReadSettings();
    void HandleFrame();

    size_t m_Expected = 0;
    size_t m_Fill = 0;
    std::array<uint8_t, kMaxFrame> m_Frame{};
    uint32_t m_Supervision = 0;
    std::array<int32_t, kBits> m_SignalBases{};
};

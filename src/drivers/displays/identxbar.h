// CSerial_UMD_IdentXBar ("IdentXBar"): four-character mnemonics for up to 128 source numbers of a
// Thomson IDENT XBAR, one short message at most every 200 ms (the first a second after start).
// An entry shows label 3 of its signal, label 1 when label 3 is empty.
//
//     95 nn c c c c     mnemonic of source nn: the first four characters, blank padded
//     BE (received)     the device asks for everything again
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "drivers/displays/label_entries.h"

class CSerial_UMD_IdentXBar : public CSerial_UMD_LabelEntries
{
    MV_DECLARE_DYNCREATE(CSerial_UMD_IdentXBar)

public:
    static constexpr int32_t kEntries = 128;
    static constexpr uint8_t kMnemonic = 0x95;
    static constexpr uint8_t kRefreshRequest = 0xBE;
    static constexpr uint32_t kFirstSendMs = 1000;
    static constexpr uint32_t kSendGapMs = 200;
    static constexpr size_t kMessageLength = 6;

    CSerial_UMD_IdentXBar();

    void ReceiveByte(uint8_t byte) override;

    static std::array<uint8_t, kMessageLength> BuildMessage(int32_t entry, const std::string& text);

protected:
    /// "Slow" is read (it does not change this driver's timing).
    void ReadDriverSettings() override;
    /// Label 3, else label 1.
    std::string LoadLabelOf(const CmSignal& signal) const override;
    void UpdateEntries() override;
    void WhileNotRunning() override { MarkPlaceholders(); }
    /// The lowest marked entry, once the send gap is over.
    void SendNext(uint32_t elapsedMs) override;

private:
    bool m_bSlow = false;
    uint32_t m_SendDelay = kFirstSendMs;
};

// CSerial_UMD_BarcoDurarer ("Barco-Durarer"): a 12-character text and a tally command to each
// configured unit of a Barco Durarer quad splitter, one picture-in-picture entry per unit. A unit
// exists when its "Unit %d/Identifer" setting does; it shows its fixed text, else label 1 of its
// signal. A unit quiet for 2 s is sent again, one unit per 500 ms at most.
//
// Messages, plain bytes (address 0x40 + unit, low 8 bits):
//
//     text    3 groups of 7: address ';' '|' and 4 of the 12 characters (blank padded)
//     tally   address '<' value 0 0 0 0 0; value = tally bits 0 and 1 when set, else 4
//
// Received frames (02 n data..., n + 3 bytes, 8-bit sum after the STX 0) are checked, not read.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "comm/admin_item.h"
#include "core/component_pointer.h"
#include "core/rsn.h"
#include "model/signal.h"

class CSerial_UMD_BarcoDurarer : public CSerial_AdminItem
{
    MV_DECLARE_DYNCREATE(CSerial_UMD_BarcoDurarer)

public:
    static constexpr int32_t kUnitNumbers = 255;
    static constexpr size_t kTextCharacters = 12;
    static constexpr size_t kTextLength = 21;
    static constexpr size_t kTallyLength = 8;
    static constexpr uint8_t kAddressBase = 0x40;
    static constexpr uint32_t kFirstQuietMs = 500;
    static constexpr uint32_t kQuietMs = 2000;
    static constexpr uint32_t kRefreshStepMs = 500;
    static constexpr uint8_t kNoTally = 4;
    static constexpr size_t kReceiveLimit = 1024;

    struct SUnit
    {
        int32_t number = 0;
        RSN signalId;
        std::string fixedText;
        std::string lastLabel;
        const CmSignal* lastSignal = nullptr;
        uint32_t lastTally = 0;
        bool changed = true;
        uint32_t quiet = kFirstQuietMs;
    };

    CSerial_UMD_BarcoDurarer();
    ~CSerial_UMD_BarcoDurarer() override;

    void Initialize() override;
    void OnTick(uint32_t elapsedMs) override;
    void ReceiveByte(uint8_t byte) override;
    /// The display drivers' ResetState: the next tick reloads the units. True.
    bool ReloadSettings() override;
    void OnDocumentAttached() override;
    /// Reloads the units when a configuration came, or the running state changed.
    virtual bool CheckRunning();

    static std::array<uint8_t, kTextLength> BuildText(int32_t unit, const std::string& text);
    static std::array<uint8_t, kTallyLength> BuildTally(int32_t unit, uint8_t value);
    /// The tally value of a unit's signal: its tally bits 0 and 1, or 4 when neither is on.
    static uint8_t TallyValue(const CmSignal* signal);

    const std::vector<SUnit>& GetUnits() const { return m_Units; }
    size_t GetAcceptedFrames() const { return m_AcceptedFrames; }

private:
    void LoadUnits();
    void SendUnits();
    void WriteTraced(const uint8_t* bytes, size_t length);

    std::vector<SUnit> m_Units;
    CComponentPointerArray<CmSignal> m_Signals{nullptr, eeComponentPointer_Plain, false};
    size_t m_Cursor = 0;
    uint32_t m_Refresh = 0;
    bool m_bDocumentValid = false;
    bool m_bRunning = false;
    std::vector<uint8_t> m_Frame;
    size_t m_FrameLength = 0;
    size_t m_AcceptedFrames = 0;
};

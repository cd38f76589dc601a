// CSerial_UMD_VTS ("VTS"): in-monitor displays and tallies of VTS units (and devices that speak
// their protocol) sharing one line. Units are numbered, each with numbered displays; "ID-%02d"
// binds display n of unit 1, "unit-<u>-<d>" display d of unit u. One line per changed display,
// a poll of every unit each ten seconds (which also sends every display again), and three unit
// controls published in the system's own tree:
//
//     PN=<u>;IN=<mask>;T1="<label>";Y0=<b0>;Y1=<b1>;Y2=<b2>;\r\n     mask 2^(d-1), 0 for display 0
//     ?V;?IN;?TS;?SW;PN=<u>;?RP;?SR;?SI;...\r\n                      the poll
//     PN=<u>;RP=<v>;\r\n  PN=<u>;SI=<v>;\r\n  PN=<u>;SR=<v>;\r\n       the controls
//
// Replies are traced item by item, not interpreted.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "drivers/displays/display_slots.h"
#include "gadgets/reflect_hub.h"

struct CxxUnit;

/// One display of a unit.
struct CxxUnit_Entry
{
    CxxUnit* unit = nullptr;
    bool queued = false;
    int32_t display = 0;
    /// Position of its signal in the driver's signal array.
    int32_t signalIndex = -1;
    std::string label;
    uint32_t tally = 0;
};

/// A unit and its displays in ascending display number.
struct CxxUnit
{
    int32_t number = 0;
    std::vector<std::unique_ptr<CxxUnit_Entry>> entries;
};

/// The units in ascending unit number.
using CxxUnitList = std::vector<std::unique_ptr<CxxUnit>>;

class CSerial_UMD_VTS : public CSerial_UMD_DisplaySlots, public CReflectTarget
{
    MV_DECLARE_DYNCREATE(CSerial_UMD_VTS)

public:
    static constexpr int32_t kUnitOneDisplays = 128;
    /// The display mask has 32 bits.
    static constexpr int32_t kMaxDisplay = 32;
    static constexpr uint32_t kFirstPollMs = 1000;
    static constexpr uint32_t kPollMs = 10000;
    static constexpr size_t kMaxLine = 1024;
    static constexpr uint32_t kLoadPreset = 1;
    static constexpr uint32_t kSelectInput = 2;
    static constexpr uint32_t kScreenSaver = 3;

    CSerial_UMD_VTS();
    ~CSerial_UMD_VTS() override;

    void ReceiveByte(uint8_t byte) override;
    void OnTick(uint32_t elapsedMs) override;
    bool ReloadSettings() override;
    /// "Reflect Identifier" ("VTS <item>" when missing); registered again when it changed.
    void LoadSettings() override;
    void OnDocumentDetached() override;
    /// Builds the unit list when the item starts running; the target is online while it runs.
    bool CheckRunning() override;
    bool HandleRequest(CReflectHub* holder, const CEmber_Node& element, CEmber_Container& response) override;

    /// The display line of an entry.
    static std::string DisplayLine(int32_t unit, int32_t display, const std::string& label, uint32_t tally);
    /// The poll line of the units.
    static std::string PollLine(const CxxUnitList& units);
    /// The command of a written control value; empty when it sends nothing.
    static std::string ControlCommand(int32_t unit, uint32_t number, int32_t value);

    const CxxUnitList& GetUnits() const { return m_Units; }
    bool IsSingleUnit() const { return m_bSingleUnit; }

protected:
    void SendChanges(uint32_t) override;
    void OnAttached() override;

private:
    void BuildUnits();
    void Bind(int32_t unit, int32_t display, const RSN& id);
    void CollectUnitChanges();
    CxxUnit* FindUnit(int32_t number) const;
    void AnswerUnit(CxxUnit& unit, const CEmber_Node& request, CEmber_Container& answer);
    void HandleLine();
    void Send(const std::string& text);

    CxxUnitList m_Units;
    std::deque<CxxUnit_Entry*> m_Queue;
    CComponentPointerArray<CmSignal> m_Signals{nullptr, eeComponentPointer_Plain, false};
    bool m_bSingleUnit = true;
    std::string m_ReflectIdentifier;
    uint32_t m_Poll = kFirstPollMs;
    bool m_bRefresh = false;
    bool m_bUnitsRunning = false;
    bool m_bSlow = false;
    std::string m_Line;
};

// CModule_AdvancedOCP ("Advanced OCP/RCP"): follows operators at camera control panels. Each slot
// stands for a camera source whose "Joystick" GPI is found as a meta entry on the source's
// upstream chain (the nearest wins); each workstation switches its monitor to the source of the
// assigned slot whose joystick was activated last, back to the one before when that joystick is
// released, and to its default source when none is held.
//
// The slot assignment is set by clients of the own tree and lives in memory only:
//
//     Modules / M%08x
//         CONTEXT 1000 + i "WS%02d"            workstation i (its name as description)
//             CONTEXT 1 "Slot Assignment"
//                 PRIVATE 2000 + j "S%02d"     Off/On: slot j belongs to the workstation
//
// Threads: joystick and signal notifications on the thread that changed them, tree requests on
// the gadget server's thread. A workstation keeps its run-time lists under its own lock, a slot
// its joystick state under its own; connects leave after the lock is released.
//
// Stored forms (after the module part): byte 0; workstations and slots, owned, as object arrays.
//     workstation   byte 0; module reference; text name; int32 number; monitor, default source
//     slot          byte 0; module reference; int32 number; text name; signal
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/component_pointer.h"
#include "core/cx_archive.h"
#include "model/signal.h"
#include "modules/module.h"
#include "timing/gpi.h"

class CModule_AdvancedOCP;

/// What a workstation and a slot share: their position in the module's list, a name and the
/// owning module.
class CModule_AdvancedOCP_Entry : public CMatrix_Component
{
    MV_DECLARE_DYNAMIC(CModule_AdvancedOCP_Entry)

public:
    CModule_AdvancedOCP_Entry() = default;
    explicit CModule_AdvancedOCP_Entry(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}

    void SetModule(CModule_AdvancedOCP* module);
    int32_t GetNumber() const { return m_Number; }
    void SetNumber(int32_t number) { m_Number = number; }
    std::string GetName() const { return m_Name; }
    void SetName(const std::string& name) { m_Name = name; }

protected:
    /// The component part, byte 0 and the module reference: the head of both records.
    CxArchive& SerializeHead(CArchive& archive, const char* what);

    int32_t m_Number = 0;
    std::string m_Name;
    CComponentPointer<CModule_AdvancedOCP> m_Module{this, eeComponentPointer_Plain};
};

class CModule_AdvancedOCP_Slot : public CModule_AdvancedOCP_Entry
{
    MV_DECLARE_SERIAL(CModule_AdvancedOCP_Slot)

public:
    CModule_AdvancedOCP_Slot();
    explicit CModule_AdvancedOCP_Slot(CCommissioner* commissioner);

    void Serialize(CArchive& ar) override;
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;

    CmSignal* GetSignal() const { return m_Signal.Get(); }
    void SetSignal(CmSignal* signal) { m_Signal = signal; }
    CGpi* GetJoystick() const { return m_Joystick.Get(); }

    /// The nearest "Joystick" meta entry that is a GPI on the signal's upstream chain.
    void FindJoystick();
    /// Reads the joystick; notifies kind 2 on a change and at the first evaluation.
    void UpdateJoystickState();
    /// Evaluated and the joystick on.
    bool IsActive() const;
    /// The first signal of the slot's upstream chain that `target` can take; null for none.
    CmSignal* FindSourceFor(CmSignal* target) const;

private:
    CComponentPointer<CmSignal> m_Signal{this, eeComponentPointer_Watch};
    CComponentPointer<CGpi> m_Joystick{this, eeComponentPointer_Watch};
    mutable std::mutex m_Lock;
    bool m_bEvaluated = false;  // m_Lock
    bool m_bState = false;      // m_Lock
};

class CModule_AdvancedOCP_Workstation : public CModule_AdvancedOCP_Entry
{
    MV_DECLARE_SERIAL(CModule_AdvancedOCP_Workstation)

public:
    CModule_AdvancedOCP_Workstation();
    explicit CModule_AdvancedOCP_Workstation(CCommissioner* commissioner);

    void Serialize(CArchive& ar) override;
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;

    CmSignal* GetMonitor() const { return m_Monitor.Get(); }
    void SetMonitor(CmSignal* signal) { m_Monitor = signal; }
    CmSignal* GetDefaultSource() const { return m_Default.Get(); }
    void SetDefaultSource(CmSignal* signal) { m_Default = signal; }

    /// False beyond the end of the set.
    bool IsSlotAssigned(int32_t number) const;
    void SetSlotAssigned(int32_t number, bool on);
    /// A slot's state changed: the monitor follows the active assigned slots.
    void OnSlotChanged(CModule_AdvancedOCP_Slot* slot);
    CModule_AdvancedOCP_Slot* GetCurrentSlot() const;

private:
    void ConnectSource(CmSignal* source);
    void ConnectDefault();

    CComponentPointer<CmSignal> m_Monitor{this, eeComponentPointer_Refer};
    CComponentPointer<CmSignal> m_Default{this, eeComponentPointer_Refer};
    mutable std::mutex m_Lock;
    std::vector<bool> m_Assigned;                   // m_Lock
    std::vector<CModule_AdvancedOCP_Slot*> m_Active;  // m_Lock; most recent first
    CModule_AdvancedOCP_Slot* m_pCurrent = nullptr;   // m_Lock; compared only
};

class CModule_AdvancedOCP : public CPublishedModule
{
    MV_DECLARE_SERIAL(CModule_AdvancedOCP)

public:
    static constexpr uint8_t kSchema = 0;
    static constexpr uint32_t kFirstWorkstationNode = 1000;
    static constexpr uint32_t kFirstSlotParameter = 2000;
    static constexpr uint32_t kPositions = 100;

    CModule_AdvancedOCP();
    explicit CModule_AdvancedOCP(CCommissioner* commissioner);
    ~CModule_AdvancedOCP() override;

    void Serialize(CArchive& ar) override;
    void Delete() override;
    /// Registers, then searches every slot's joystick.
    void OnActivate() override;
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    void HandleReflectRequest(const CEmber_Container& request, CEmber_Container& answer) override;

    /// Appends an entry (the module owns it); its number is its position.
    CModule_AdvancedOCP_Workstation* AddWorkstation(const std::string& name, CmSignal* monitor, CmSignal* defaultSource);
    CModule_AdvancedOCP_Slot* AddSlot(const std::string& name, CmSignal* signal);
    /// Appends an entry made or taken before; it is bound to the module and numbered by its
    /// position.
    void AppendWorkstation(CModule_AdvancedOCP_Workstation* workstation);
    void AppendSlot(CModule_AdvancedOCP_Slot* slot);
    /// Empties an array and hands its entries to the caller (the editor keeps some and parks the
    /// others for deletion).
    std::vector<CModule_AdvancedOCP_Workstation*> TakeAllWorkstations();
    std::vector<CModule_AdvancedOCP_Slot*> TakeAllSlots();
    std::vector<CModule_AdvancedOCP_Workstation*> GetWorkstations() const;
    std::vector<CModule_AdvancedOCP_Slot*> GetSlots() const;
    /// FindJoystick on every slot.
    void RefreshSlots();

private:
    void BuildTree(CEmber_Container& answer) const;
    void HandleWorkstationRequest(CModule_AdvancedOCP_Workstation& workstation, const CEmber_Container& request,
                                  CEmber_Container& reply, size_t slotCount);

    CComponentPointerArray<CModule_AdvancedOCP_Workstation> m_Workstations{this, eeComponentPointer_Watch, false};
    CComponentPointerArray<CModule_AdvancedOCP_Slot> m_Slots{this, eeComponentPointer_Watch, false};
};

// Priority stacks: the first entry of an ordered list whose boolean input is true wins; the bottom
// entry is the default when none is.
//
//   CModule_PriorityStack ("Priority Stack - Visual"): a colour stack and a picture stack; the
//   winners are the current colour and picture entries that panel keys showing the module read.
//   CModule_PriorityStackLogic ("Priority Stack - Logic"): one stack; the winner's output GPI is
//   switched on and the GPO switched on before is switched off.
//
//     input --notify--> entry --notify--> module --10 ms ("PriorityStack(%s): Evaluate")--> Evaluate
//
// An input counts when it implements IBooleanState: a GPI by its raw level, a crosspoint while
// its target is fed by its source, a device parameter while not 0. The module owns its entries.
//
// Stored forms (after the module part; entries after their component part):
//   visual:  byte 1; colour stack; picture stack (version >= 1)
//   logic:   byte 0; stack
//   stack:   count, then each slot as an object of the entry class (null for an empty slot)
//   visual entry: byte 2; tagged input; tagged GPI (version 0: plain references); picture object
//                 (version >= 2); colour set; flag byte
//   logic entry:  byte 0; tagged input; tagged output GPI
#pragma once

#include <memory>
#include <vector>

#include "core/color.h"
#include "core/component_pointer.h"
#include "modules/module.h"
#include "panels/button_bitmap.h"
#include "timing/gpi.h"

class CModule_PriorityStackEntry : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CModule_PriorityStackEntry)

public:
    static constexpr uint8_t kVersion = 2;

    CModule_PriorityStackEntry();
    explicit CModule_PriorityStackEntry(CCommissioner* commissioner);

    void Serialize(CArchive& ar) override;
    /// A change of the input is passed on as a change of the entry, with the same kind.
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;

    /// The input implements IBooleanState and reads true.
    bool IsActive() const;

    CMatrix_Component* GetInput() const { return m_Input.Get(); }
    void SetInput(CMatrix_Component* input) { m_Input = input; }
    CAsset_ButtonBitmap* GetPicture() const { return m_Picture.Get(); }
    void SetPicture(CAsset_ButtonBitmap* picture) { m_Picture = picture; }
    /// The picture's holder, for interning a picture into the configuration's pool.
    CComponentPointerBase& PictureHolder() { return m_Picture; }
    CGpi* GetGpi() const { return m_Gpi.Get(); }
    void SetGpi(CGpi* gpi) { m_Gpi = gpi; }
    bool GetFlag() const { return m_bFlag; }
    void SetFlag(bool flag) { m_bFlag = flag; }
    ColorSet GetColors() const;
    void SetColors(const ColorSet& colors);

private:
    CComponentPointer<CMatrix_Component> m_Input{this, eeComponentPointer_Watch};
    CComponentPointer<CAsset_ButtonBitmap> m_Picture{this, eeComponentPointer_Refer};
    CComponentPointer<CGpi> m_Gpi{this, eeComponentPointer_Refer};
    bool m_bFlag = true;
    ColorSet m_Colors;  // guarded by the component lock
};

class CModule_PriorityStackLogicEntry : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CModule_PriorityStackLogicEntry)

public:
    CModule_PriorityStackLogicEntry();
    explicit CModule_PriorityStackLogicEntry(CCommissioner* commissioner);

    void Serialize(CArchive& ar) override;
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    bool IsActive() const;

    CMatrix_Component* GetInput() const { return m_Input.Get(); }
    void SetInput(CMatrix_Component* input) { m_Input = input; }
    CGpi* GetOutput() const { return m_Output.Get(); }
    void SetOutput(CGpi* gpi) { m_Output = gpi; }

private:
    CComponentPointer<CMatrix_Component> m_Input{this, eeComponentPointer_Watch};
    CComponentPointer<CGpi> m_Output{this, eeComponentPointer_Refer};
};

/// The first active entry of the slots, else the entry of the last slot (none for no slots or an
/// empty last slot).
template <class Entry>
Entry* SelectPriorityEntry(const std::vector<Entry*>& slots)
{
    for (Entry* entry : slots)
        if (entry && entry->IsActive())
            return entry;
    return slots.empty() ? nullptr : slots.back();
}

/// The entries of a stack's slots, in order (null for an empty slot).
template <class Entry>
std::vector<Entry*> StackSlots(const CComponentPointerArray<Entry>& stack)
{
    std::vector<Entry*> slots;
    slots.reserve(static_cast<size_t>(stack.GetSize()));
    for (int i = 0; i < stack.GetSize(); ++i)
        slots.push_back(stack.GetAt(i));
    return slots;
}

class CModule_PriorityStack : public CModule
{
    MV_DECLARE_SERIAL(CModule_PriorityStack)

public:
    static constexpr uint8_t kVersion = 1;

    CModule_PriorityStack();
    explicit CModule_PriorityStack(CCommissioner* commissioner);
    ~CModule_PriorityStack() override;

    void Serialize(CArchive& ar) override;
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    void OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer) override;
    void OnActivate() override;
    /// Deletes the entries of both stacks too.
    void Delete() override;

    /// Appends an entry (the module owns it from now on) and evaluates after 10 ms.
    void AddColourEntry(CModule_PriorityStackEntry* entry);
    void AddPictureEntry(CModule_PriorityStackEntry* entry);
    /// Empties both stacks and hands back their entries (the caller keeps or deletes them).
    std::vector<CModule_PriorityStackEntry*> TakeAllEntries();
    int GetColourEntryCount() const;
    int GetPictureEntryCount() const;
    CModule_PriorityStackEntry* GetColourEntry(int index) const;
    CModule_PriorityStackEntry* GetPictureEntry(int index) const;
    CModule_PriorityStackEntry* GetCurrentColourEntry() const { return m_CurrentColour.Get(); }
    CModule_PriorityStackEntry* GetCurrentPictureEntry() const { return m_CurrentPicture.Get(); }

    /// Picks the winners of both stacks; each changed winner notifies kind 2.
    void Evaluate();
    void ScheduleEvaluation(uint32_t delayMs);

private:
    void Add(CComponentPointerArray<CModule_PriorityStackEntry>& stack, CModule_PriorityStackEntry* entry);

    std::shared_ptr<CTimeline_Timer> m_EvaluationTimer;
    CComponentPointerArray<CModule_PriorityStackEntry> m_ColourStack{this, eeComponentPointer_Watch, false};
    CComponentPointerArray<CModule_PriorityStackEntry> m_PictureStack{this, eeComponentPointer_Watch, false};
    CComponentPointer<CModule_PriorityStackEntry> m_CurrentColour{this, eeComponentPointer_Plain};
    CComponentPointer<CModule_PriorityStackEntry> m_CurrentPicture{this, eeComponentPointer_Plain};
};

class CModule_PriorityStackLogic : public CModule
{
    MV_DECLARE_SERIAL(CModule_PriorityStackLogic)

public:
    static constexpr uint8_t kVersion = 0;

    CModule_PriorityStackLogic();
    explicit CModule_PriorityStackLogic(CCommissioner* commissioner);
    ~CModule_PriorityStackLogic() override;

    void Serialize(CArchive& ar) override;
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    void OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer) override;
    void OnActivate() override;
    void Delete() override;

    void AddEntry(CModule_PriorityStackLogicEntry* entry);
    /// Empties the stack and hands back its entries (the caller keeps or deletes them).
    std::vector<CModule_PriorityStackLogicEntry*> TakeAllEntries();
    int GetEntryCount() const;
    CModule_PriorityStackLogicEntry* GetEntry(int index) const;
    CModule_PriorityStackLogicEntry* GetCurrentEntry() const { return m_CurrentEntry.Get(); }
    CGpi* GetCurrentGpo() const { return m_CurrentGpo.Get(); }

    /// Picks the winner; a new winner with another output switches the old GPO off, then the
    /// new one on, and notifies kind 2.
    void Evaluate();
    void ScheduleEvaluation(uint32_t delayMs);

private:
    std::shared_ptr<CTimeline_Timer> m_EvaluationTimer;
    CComponentPointerArray<CModule_PriorityStackLogicEntry> m_Stack{this, eeComponentPointer_Watch, false};
    CComponentPointer<CGpi> m_CurrentGpo{this, eeComponentPointer_Plain};
    CComponentPointer<CModule_PriorityStackLogicEntry> m_CurrentEntry{this, eeComponentPointer_Plain};
};

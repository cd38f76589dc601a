// CGpi_Item: the binding of a GPI to one other component. A GPI owns two arrays of items:
//
//   input items   feed a logic output: each evaluates a condition on its target (a GPI's raw
//                 level, a tally bit of a signal, a crosspoint's state, a parameter compared
//                 with a text), filtered by an on-delay and an off-delay and, with a clock item,
//                 latched at the clock's rising edge; the GPI's row table combines them;
//   target items  are what a GPI drives: another GPI, a tally bit of a signal (the side's
//                 "GPIs" word), a crosspoint (taken when the level rises), a monitor display,
//                 and for any target a vBit.
//
//     condition ──> raw value ──(on/off delay)──> debounced value ──(clock edge)──> latched
//
// An item is a configuration component in name only: it has no serial number of its own, is not
// registered, and its stored form has no component base part.
//
// Stored form, schema 16 (an object embedded in its GPI's arrays, after MapObjectIfLegacy):
//
//     byte    16
//     int32   flags: 0x2000 off-delay, 0x1000 on-delay, 0x0800 clock, 0x0400 compare text,
//             0x0200 compare operator, 0x0100 word mode, 0x0080 extra word, 0x0040 invert,
//             0x0020 edge controlled, 0x0010 bit, 0x0008 target, 0x0004 highlight,
//             0x0002 vBit index, 0x0001 input item
//     object  owner (the GPI)
//     int32   off-delay, on-delay             (their flags)
//     int32   bit, vBit index                 (their flags)
//     ref     target (RSN), int32 side flags  (flag 0x0008)
//     byte    3, then the cells (count, bytes)
//     int32   extra word, word mode           (their flags)
//     int32   compare operator; text          (their flags)
//
// Link form, version 2 (partner servers): byte 2, the flags (0x0100 .. 0x0001 only), the owner's
// RSN, bit and vBit index, for a target a kind byte (1: crosspoint by its source's and target's
// RSN, 0: the target's RSN) and the side flags, the cells (count, bytes), extra word, word mode.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/component_pointer.h"
#include "core/matrix_component.h"

class CGpi;
class CMatrix;
class CMatrix_Component;
class CmNode;
class CmSignal;
class CTimeline_Timer;
class CxArchive;

/// A target that a GPI item compares with a text (gadget parameters implement it): the
/// operator 1 "==", 2 "!=", 3 "<", 4 "<=", 5 ">", 6 ">=", the parameter's value on the left.
class IGpiCompareTarget
{
public:
    virtual bool CompareForGpi(int32_t op, const std::string& text) const = 0;

protected:
    ~IGpiCompareTarget() = default;
};

/// A target that keeps the GPI item made for it (monitor displays read their GPI through it).
class IGpiItemHolder
{
public:
    virtual void SetGpiItem(CComponent* item) = 0;

protected:
    ~IGpiItemHolder() = default;
};

class CGpi_Item : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CGpi_Item)

public:
    static constexpr uint8_t kSchema = 16;
    static constexpr uint8_t kLinkVersion = 2;
    static constexpr uint8_t kCellsVersion = 3;
    /// A cell array count that stands for memory never written (0xCDCD).
    static constexpr uint32_t kUninitialisedCount = 52685;
    /// The highest vBit index a propagation writes.
    static constexpr int32_t kMaxVBitIndex = 8191;
    /// Bits of the signal tally words.
    static constexpr int32_t kSignalBits = 32;

    enum EFlags : int32_t
    {
        eeFlag_InputItem = 0x0001,
        eeFlag_VBitIndex = 0x0002,
        eeFlag_Highlight = 0x0004,
        eeFlag_Target = 0x0008,
        eeFlag_Bit = 0x0010,
        eeFlag_EdgeControlled = 0x0020,
        eeFlag_Invert = 0x0040,
        eeFlag_ExtraWord = 0x0080,
        eeFlag_WordMode = 0x0100,
        eeFlag_CompareOperator = 0x0200,
        eeFlag_CompareText = 0x0400,
        eeFlag_Clock = 0x0800,
        eeFlag_OnDelay = 0x1000,
        eeFlag_OffDelay = 0x2000,
    };
    /// Side flags of signal targets.
    enum ESide : int32_t
    {
        eeSide_Either = 0,  // input items only: either side's word
        eeSide_Source = 1,
        eeSide_Target = 2,
    };
    /// Compare operators ("?" compares nothing and is false).
    enum ECompare : int32_t
    {
        eeCompare_None = 0,
        eeCompare_Equal = 1,
        eeCompare_NotEqual = 2,
        eeCompare_Less = 3,
        eeCompare_LessOrEqual = 4,
        eeCompare_Greater = 5,
        eeCompare_GreaterOrEqual = 6,
    };

    /// As the archive makes it.
    CGpi_Item();
    /// An item of `owner` bound to `target`.
    CGpi_Item(CGpi* owner, CMatrix_Component* target);
    /// Frees its signal slot and releases its delay timer.
    ~CGpi_Item() override;

    // --- settings ----------------------------------------------------------------------------

    CGpi* GetOwner() const { return m_pOwner; }
    void SetOwner(CGpi* owner) { m_pOwner = owner; }
    CMatrix_Component* GetTarget() const;
    /// The target as a plain component (also while it is being destroyed).
    CComponent* GetTargetComponent() const;
    void SetTarget(CMatrix_Component* target);
    /// The target by kind; null when it is of another kind.
    CGpi* GetTargetGpi() const;
    CmSignal* GetTargetSignal() const;
    CmNode* GetTargetNode() const;
    int32_t GetSideFlags() const { return m_SideFlags; }
    void SetSideFlags(int32_t flags) { m_SideFlags = flags; }
    /// Side flags holding 2: the target side of a signal.
    bool IsTargetSide() const { return (m_SideFlags & eeSide_Target) != 0; }
    int32_t GetBit() const { return m_Bit; }
    /// Stores the bit without touching the signal's slots (loading, copies).
    void SetBitRaw(int32_t bit) { m_Bit = bit; }
    /// Moves a signal target item to `bit` (below 32): a target item with a side leaves its old
    /// slot and takes the new one (refused when another item holds it); an input item changes
    /// freely; a target item without a side and other targets are refused.
    bool AssignBit(int32_t bit);
    bool IsInverted() const { return m_bInvert; }
    void SetInverted(bool on) { m_bInvert = on; }
    bool IsEdgeControlled() const { return m_bEdgeControlled; }
    void SetEdgeControlled(bool on) { m_bEdgeControlled = on; }
    bool IsClock() const { return m_bClock; }
    void SetClockFlag(bool on) { m_bClock = on; }
    bool IsInputItem() const { return m_bInputItem; }
    void SetInputItem(bool on) { m_bInputItem = on; }
    bool IsHighlighted() const { return m_bHighlight; }
    void SetHighlighted(bool on) { m_bHighlight = on; }
    int32_t GetExtraWord() const { return m_ExtraWord; }
    void SetExtraWord(int32_t word) { m_ExtraWord = word; }
    int32_t GetWordMode() const { return m_WordMode; }
    void SetWordMode(int32_t mode) { m_WordMode = mode; }
    int32_t GetCompareOperator() const { return m_CompareOperator; }
    /// Stores the operator; a parameter target's owner is evaluated again.
    void SetCompareOperator(int32_t op);
    const std::string& GetCompareText() const { return m_CompareText; }
    void SetCompareText(const std::string& text);
    uint32_t GetOnDelay() const { return m_OnDelay; }
    void SetOnDelay(uint32_t ms) { m_OnDelay = ms; }
    uint32_t GetOffDelay() const { return m_OffDelay; }
    void SetOffDelay(uint32_t ms) { m_OffDelay = ms; }
    /// "?", "==", "!=", "<", "<=", ">", ">=" ("?" for any other value).
    static const char* OperatorText(int32_t op);

    // --- cells -------------------------------------------------------------------------------

    const std::vector<uint8_t>& GetCells() const { return m_Cells; }
    /// 0 outside the cells.
    uint8_t GetCell(int32_t row) const;
    /// Nothing outside the cells.
    void SetCell(int32_t row, uint8_t value);
    void ResizeCells(int32_t rows);
    void ClearCells();

    // --- state -------------------------------------------------------------------------------

    bool GetRawValue() const { return m_bRaw; }
    bool GetDebouncedValue() const { return m_bDebounced; }
    bool GetLatchedValue() const { return m_bLatched; }
    uint64_t GetChangeTime() const { return m_ChangeTime; }
    /// The condition through the delays and the latch (the owner's EvaluateOutput calls it once
    /// per evaluation).
    bool Evaluate();
    /// The condition on the target, now.
    bool GetCondition() const;
    /// latched := debounced.
    void RefreshLatch() { m_bLatched = m_bDebounced; }
    /// The cached vBit index.
    int32_t GetCachedVBitIndex() const { return m_VBitIndex; }
    /// The cached index while the vBit there still refers to this item; else the root's vBit
    /// that does (0 when none), cached.
    int32_t FindVBitIndex();

    /// The settings InsertInputItem copies: clock, edge, invert, bit, cells, side flags, input
    /// flag, word mode, compare operator and text, both delays.
    void CopyFrom(const CGpi_Item& other);

    /// Removal from its GPI: the delay timer is released, the signal slot freed, every pointer
    /// aimed at the item reset and its own dropped; it is then parked for deferred deletion
    /// (a GPIs-thread walk may still hold it).
    void Retire();
    /// Takes a signal slot for a new target item; false when all 32 are taken.
    bool TakeSignalSlot();
    /// Frees the signal slot when it still holds this item.
    void FreeSignalSlot();
    /// A target item on a signal takes the slot of its bit on its side (the source side without
    /// side flags) when the slot is free (items of old files, and of partner servers).
    bool RetakeSignalSlot();

    // --- stored forms ------------------------------------------------------------------------

    void Serialize(CArchive& ar) override;
    /// The link form (partner servers). Loading resolves the owner and the target through the
    /// archive's configuration (a crosspoint is made when missing).
    void SerializeLink(CxArchive& ar);
    /// True while the item's own stored form is being read (its owner must not delete it).
    bool IsBeingRead() const { return m_bReading; }

    // --- notifications -----------------------------------------------------------------------

    /// A parameter target changed: its owner is evaluated again (the parameter as requester).
    bool OnReferenceNotify(CComponent* source, uint32_t kind) override;
    /// The target went away: the owner removes the item.
    void OnComponentRemoved(CComponent* component) override;
    /// The delay passed: the owner is evaluated again.
    void OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer) override;

private:
    int32_t StoredFlags() const;
    void StoreCurrent(CxArchive& ar);
    void LoadCurrent(CxArchive& ar, uint8_t version);
    void LoadVersion12(CxArchive& ar, uint8_t version);
    void LoadOld(CxArchive& ar, uint8_t version);
    void ReadOwner(CxArchive& ar);
    void ReadCells(CArchive& ar);
    void ReadLegacyCells(CArchive& ar);
    /// The cells after their version byte (3: the byte array; 2 and below: the mask form).
    void ReadVersionedCells(CArchive& ar);
    /// The flags every form shares: invert, edge controlled, highlight, input item.
    void TakeFlags(int32_t flags);
    void WriteCells(CArchive& ar);
    /// Schedules the delay of the direction the raw value took (`delay` ms from now).
    void ScheduleDelay(uint32_t delay);
    bool SignalCondition(const CmSignal& signal) const;

    int32_t m_VBitIndex = 0;
    CComponentPointer<CMatrix_Component> m_Target{this, eeComponentPointer_Watch};
    int32_t m_CompareOperator = eeCompare_None;
    std::string m_CompareText;
    bool m_bLatched = false;
    bool m_bDebounced = false;
    bool m_bRaw = false;
    bool m_bClock = false;
    CGpi* m_pOwner = nullptr;
    bool m_bInvert = false;
    bool m_bEdgeControlled = false;
    std::vector<uint8_t> m_Cells;
    int32_t m_Bit = 0;
    uint32_t m_OffDelay = 0;
    uint32_t m_OnDelay = 0;
    uint64_t m_ChangeTime = 0;
    std::shared_ptr<CTimeline_Timer> m_DelayTimer;
    int32_t m_SideFlags = 0;
    int32_t m_WordMode = 0;
    bool m_bInputItem = false;
    bool m_bHighlight = false;
    int32_t m_ExtraWord = 0;
    bool m_bReading = false;
};

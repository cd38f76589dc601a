/*
 * Links a GPI to one target (another GPI, a signal, a node or a comparable component) and turns
 * the target's state into a delayed, optionally clocked level. Compare setters, target
 * notifications and the delay timer only queue a pulse for the owning GPI; Evaluate then takes
 * GetCondition's result through the delay to the latch. An item that is not an input item can also
 * hold a tally slot on its signal, found again through target, side flags and m_Bit, so it must be
 * freed while those still describe it. Serialize handles several stored generations, SerializeLink
 * a shorter form naming components by RSN.
 */
#include "timing/gpi_item.h"

#include <algorithm>
#include <cstdio>

#include "core/cx_archive.h"
#include "core/matrix_component.h"
#include "core/precise_clock.h"
#include "core/trace.h"
#include "engine/queued_gpis.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/signal.h"
#include "model/vbit_information.h"
#include "timing/gpi.h"
#include "timing/timeline_timer.h"

MV_IMPLEMENT_SERIAL(CGpi_Item, CMatrix_Component, 1)

namespace gpi_item_detail {

/// Order key of delay entries.
constexpr int32_t kDelayOrder = -999;
/// Cells an item can hold (one per row); counts above this come from damaged streams.
constexpr uint64_t kMaxCells = 65535;
/// Kind bytes of the link form's target.
constexpr uint8_t kLinkTarget = 0;
constexpr uint8_t kLinkCrosspoint = 1;
/// Flags the link form carries.
constexpr int32_t kLinkFlags = CGpi_Item::eeFlag_WordMode | CGpi_Item::eeFlag_ExtraWord | CGpi_Item::eeFlag_Invert |
                               CGpi_Item::eeFlag_EdgeControlled | CGpi_Item::eeFlag_Bit | CGpi_Item::eeFlag_Target |
                               CGpi_Item::eeFlag_Highlight | CGpi_Item::eeFlag_VBitIndex |
                               CGpi_Item::eeFlag_InputItem;
/// Flags-byte bits of versions 12 to 15.
constexpr uint8_t kOldExtraWord = 0x80;

// Prefers the owner's matrix and falls back on the one of the archive's commissioner, which serves
// items that have no owner yet. The result can be null, so callers must test it.
CMatrix* RootOf(CxArchive& ar, const CGpi* owner)
{
    if (owner)
        if (CMatrix* root = owner->GetMatrix())
            return root;
    CCommissioner* commissioner = ar.GetCommissioner();
    return commissioner ? commissioner->GetMatrix() : nullptr;
}

}  // namespace gpi_item_detail

namespace gid = gpi_item_detail;

CGpi_Item::CGpi_Item() = default;

// Sets the owner and the target only. No signal slot is claimed here; that takes AssignBit or
// TakeSignalSlot.
CGpi_Item::CGpi_Item(CGpi* owner, CMatrix_Component* target) : m_pOwner(owner) { m_Target = target; }

CGpi_Item::~CGpi_Item()
{
    // The timer was created with this item as its receiver, and the signal's slot holds a pointer
    // to it, so both ties are cut before the memory goes.
    ReleaseTimelineTimer(m_DelayTimer);
    FreeSignalSlot();
}

// ---------------------------------------------------------------------------------------------
// Settings

CMatrix_Component* CGpi_Item::GetTarget() const { return m_Target.Get(); }

CComponent* CGpi_Item::GetTargetComponent() const { return m_Target.GetTarget(); }

// Only the pointer changes. FreeSignalSlot looks at the target held at the time of its call, so a
// slot on the former signal can no longer be found through this item afterwards.
void CGpi_Item::SetTarget(CMatrix_Component* target) { m_Target = target; }

CGpi* CGpi_Item::GetTargetGpi() const { return dynamic_cast<CGpi*>(m_Target.Get()); }

CmSignal* CGpi_Item::GetTargetSignal() const { return dynamic_cast<CmSignal*>(m_Target.Get()); }

CmNode* CGpi_Item::GetTargetNode() const { return dynamic_cast<CmNode*>(m_Target.Get()); }

const char* CGpi_Item::OperatorText(int32_t op)
{
    // The position in the table is the operator's value, so the order must match the eeCompare
    // constants. Zero and values out of range give "?".
    static const char* const kTexts[] = {"?", "==", "!=", "<", "<=", ">", ">="};
    return op >= 0 && op <= eeCompare_GreaterOrEqual ? kTexts[op] : kTexts[0];
}

void CGpi_Item::SetCompareOperator(int32_t op)
{
    m_CompareOperator = op;
    // A new operator can change the outcome of GetCondition without the target changing, so the
    // owner gets a pulse of its own. Other kinds of target ignore the operator and need none.
    if (m_pOwner && dynamic_cast<const IGpiCompareTarget*>(m_Target.Get()))
        CQueued_GPIs::QueuePulse(GetPreciseTime(), m_pOwner, m_pOwner);
}

void CGpi_Item::SetCompareText(const std::string& text)
{
    m_CompareText = text;
    if (m_pOwner && dynamic_cast<const IGpiCompareTarget*>(m_Target.Get()))
        CQueued_GPIs::QueuePulse(GetPreciseTime(), m_pOwner, m_pOwner);
}

// Moves the item to a given bit of its signal. An input item only reads the tally, so it just
// records the bit, and many can share one. Any other item must have a side and gets the slot only
// if it is empty or already its own; on refusal the old bit and slot stay as they were.
bool CGpi_Item::AssignBit(int32_t bit)
{
    CmSignal* signal = GetTargetSignal();
    if (!signal || bit < 0 || bit >= kSignalBits)
        return false;
    if (!m_bInputItem)
    {
        if ((m_SideFlags & (eeSide_Source | eeSide_Target)) == 0)
            return false;
        const bool target = IsTargetSide();
        CMatrix_Component* holder = target ? signal->GetTargetTallyItem(bit) : signal->GetSourceTallyItem(bit);
        if (holder && holder != this)
            return false;
        // Must come before m_Bit changes, because the old slot is looked up by the old bit. Going
        // from bit 3 to bit 7 clears slot 3, fills slot 7 and only then stores 7.
        FreeSignalSlot();
        if (target)
            signal->SetTargetTallyItem(bit, this);
        else
            signal->SetSourceTallyItem(bit, this);
    }
    m_Bit = bit;
    return true;
}

// Lets the signal choose the slot, unlike AssignBit. A negative answer means that none was given,
// and m_Bit then keeps its value.
bool CGpi_Item::TakeSignalSlot()
{
    CmSignal* signal = GetTargetSignal();
    if (!signal)
        return false;
    const int32_t slot = IsTargetSide() ? signal->AddTargetTallyItem(this) : signal->AddSourceTallyItem(this);
    if (slot < 0)
        return false;
    m_Bit = slot;
    return true;
}

// Claims the slot that m_Bit already names, for an item whose bit was set without registering it,
// as CopyFrom does. A slot held by another item is left alone and the call fails.
bool CGpi_Item::RetakeSignalSlot()
{
    CmSignal* signal = GetTargetSignal();
    if (!signal || m_bInputItem || m_Bit < 0 || m_Bit >= kSignalBits)
        return false;
    const bool target = IsTargetSide();
    CMatrix_Component* holder = target ? signal->GetTargetTallyItem(m_Bit) : signal->GetSourceTallyItem(m_Bit);
    if (holder && holder != this)
        return false;
    if (target)
        signal->SetTargetTallyItem(m_Bit, this);
    else
        signal->SetSourceTallyItem(m_Bit, this);
    return true;
}

void CGpi_Item::FreeSignalSlot()
{
    CmSignal* signal = GetTargetSignal();
    if (!signal || m_bInputItem)
        return;
    if (IsTargetSide())
    {
        // The slot is cleared only if it holds this item. After CopyFrom, m_Bit may name a slot
        // that belongs to another item, and that entry must survive.
        if (signal->GetTargetTallyItem(m_Bit) == this)
            signal->SetTargetTallyItem(m_Bit, nullptr);
    }
    else if (signal->GetSourceTallyItem(m_Bit) == this)
        signal->SetSourceTallyItem(m_Bit, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Cells

uint8_t CGpi_Item::GetCell(int32_t row) const
{
    return row >= 0 && static_cast<size_t>(row) < m_Cells.size() ? m_Cells[static_cast<size_t>(row)] : 0;
}

void CGpi_Item::SetCell(int32_t row, uint8_t value)
{
    if (row >= 0 && static_cast<size_t>(row) < m_Cells.size())
        m_Cells[static_cast<size_t>(row)] = value;
}

// Rows added at the end start as 0, rows cut off lose their value, and a negative count is taken
// as 0.
void CGpi_Item::ResizeCells(int32_t rows) { m_Cells.resize(static_cast<size_t>(std::max(rows, 0)), 0); }

void CGpi_Item::ClearCells() { std::fill(m_Cells.begin(), m_Cells.end(), uint8_t{0}); }

// Copies settings and cells but not the owner, the target or the evaluation state. m_Bit is copied
// as a plain number, so the signal does not know of this item until a slot is claimed.
void CGpi_Item::CopyFrom(const CGpi_Item& other)
{
    m_bClock = other.m_bClock;
    m_bEdgeControlled = other.m_bEdgeControlled;
    m_bInvert = other.m_bInvert;
    m_Bit = other.m_Bit;
    m_Cells = other.m_Cells;
    m_SideFlags = other.m_SideFlags;
    m_bInputItem = other.m_bInputItem;
    m_WordMode = other.m_WordMode;
    m_CompareOperator = other.m_CompareOperator;
    m_CompareText = other.m_CompareText;
    m_OnDelay = other.m_OnDelay;
    m_OffDelay = other.m_OffDelay;
}

// ---------------------------------------------------------------------------------------------
// Evaluation

bool CGpi_Item::SignalCondition(const CmSignal& signal) const
{
    // Bit 5 gives the mask 0x20. A bit outside the word gives mask 0, which makes every case below
    // false and avoids an invalid shift.
    const uint32_t mask = m_Bit >= 0 && m_Bit < kSignalBits ? 1u << m_Bit : 0;
    // The lowest bit of the word mode picks the tally word: set reads the signals tally, clear the
    // effect tally.
    const bool signals = (m_WordMode & 1) != 0;
    const auto word = [&](bool targetSide) {
        return signals ? signal.GetSignalsTally(targetSide) : signal.GetEffectTally(targetSide);
    };
    switch (m_SideFlags)
    {
    case eeSide_Target: return (word(true) & mask) != 0;
    case eeSide_Source: return (word(false) & mask) != 0;
    case eeSide_Either: return ((word(true) | word(false)) & mask) != 0;
    default: return false;
    }
}

// Asks the target for its present state, in the way its type calls for. A missing target, an
// unknown type or an operator out of range counts as false. Delays and the clock play no part
// here; Evaluate adds them.
bool CGpi_Item::GetCondition() const
{
    CMatrix_Component* target = m_Target.Get();
    if (!target)
        return false;
    if (const auto* gpi = dynamic_cast<const CGpi*>(target))
        return gpi->GetRawState();
    if (const auto* signal = dynamic_cast<const CmSignal*>(target))
        return SignalCondition(*signal);
    if (const auto* node = dynamic_cast<const CmNode*>(target))
        return node->GetState();
    if (const auto* compared = dynamic_cast<const IGpiCompareTarget*>(target))
        return m_CompareOperator >= eeCompare_Equal && m_CompareOperator <= eeCompare_GreaterOrEqual &&
               compared->CompareForGpi(m_CompareOperator, m_CompareText);
    return false;
}

void CGpi_Item::ScheduleDelay(uint32_t delay)
{
    // The delay is widened to 64 bits before the multiplication, so a long delay in milliseconds
    // cannot wrap at 32 bits.
    const uint64_t due = GetPreciseTime() + static_cast<uint64_t>(delay) * kTicksPerMillisecond;
    // One timer serves both the on and the off delay. A new change moves its due time, so the
    // earlier deadline is dropped.
    if (m_DelayTimer)
    {
        m_DelayTimer->SetDueTime(due);
        return;
    }
    char label[48];
    std::snprintf(label, sizeof label, "GpiItem(%08x): Delayed",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(this) & 0xFFFFFFFFu));
    m_DelayTimer = CTimeline_Timer::Create(this, label);
    m_DelayTimer->SetQuiet(true);
    m_DelayTimer->SetDueTimeAndOrder(due, gid::kDelayOrder);
}

// Works in three stages: m_bRaw follows the condition at once, m_bDebounced follows m_bRaw once
// the delay has run, and m_bLatched is the level handed out. With an on delay of 200 ms, a
// condition turning true at time T returns false at first; the timer pulses the owner at T + 200
// ms, and the next call finds 200 >= 200 and lets the change through.
bool CGpi_Item::Evaluate()
{
    const bool condition = GetCondition();
    const uint64_t now = GetPreciseTime();
    if (condition != m_bRaw)
    {
        m_bRaw = condition;
        m_ChangeTime = now;
        if (const uint32_t delay = condition ? m_OnDelay : m_OffDelay)
            ScheduleDelay(delay);
    }
    // If the condition falls back before its delay has run, m_bRaw equals m_bDebounced again and
    // the short change never gets through. A timer still pending then does no more than cause
    // another pulse.
    if (m_bDebounced != m_bRaw)
    {
        const uint32_t delay = m_bRaw ? m_OnDelay : m_OffDelay;
        if (delay == 0 || m_ChangeTime == 0 || (now - m_ChangeTime) / kTicksPerMillisecond >= delay)
            m_bDebounced = m_bRaw;
    }
    // Without a clock item the debounced level passes straight to the latch. With one, the other
    // items keep returning their old latch until the clock rises.
    CGpi_Item* clock = m_pOwner ? m_pOwner->GetClockItem() : nullptr;
    if (!clock)
    {
        m_bLatched = m_bDebounced;
        return m_bLatched;
    }
    if (clock != this)
        return m_bLatched;
    // The edge has to be worked out before m_bLatched is overwritten, as the clock item's latch
    // serves as its previous level.
    const bool rising = !m_bLatched && m_bDebounced;
    m_bLatched = m_bDebounced;
    if (rising)
        for (CGpi_Item* item : m_pOwner->GetInputItems())
            if (item)
                item->RefreshLatch();
    // The clock item itself always reports false; its effect is the refresh of the input items'
    // latches.
    return false;
}

// Finds the VBit entry that names this item. The remembered index is tried first and trusted only
// if its entry still points here; otherwise the list is searched from 1, since index 0 stands for
// none. Without a matrix the remembered index is returned unchecked.
int32_t CGpi_Item::FindVBitIndex()
{
    CMatrix* root = m_pOwner ? m_pOwner->GetMatrix() : nullptr;
    if (!root)
        return m_VBitIndex;
    auto& vbits = root->GetVBits();
    if (m_VBitIndex > 0)
        if (auto* vbit = dynamic_cast<CMatrix_VBitInformation*>(vbits.GetAt(m_VBitIndex));
            vbit && vbit->GetGpiItem() == this)
            return m_VBitIndex;
    m_VBitIndex = 0;
    for (int i = 1; i < vbits.GetSize(); ++i)
        if (auto* vbit = dynamic_cast<CMatrix_VBitInformation*>(vbits.GetAt(i)); vbit && vbit->GetGpiItem() == this)
        {
            m_VBitIndex = i;
            break;
        }
    return m_VBitIndex;
}

// ---------------------------------------------------------------------------------------------
// Life

void CGpi_Item::Retire()
{
    // The order matters: the timer goes first so that it cannot pulse a retiring item, and the
    // slot is freed while m_Target still leads to the signal. Pointers are released after that,
    // and deletion is scheduled last.
    ReleaseTimelineTimer(m_DelayTimer);
    FreeSignalSlot();
    DetachReferrers();
    ReleaseOwnPointers();
    ScheduleDeletion();
}

bool CGpi_Item::OnReferenceNotify(CComponent* source, uint32_t /*kind*/)
{
    if (!source)
        return true;  // the probe: items watch their targets
    // Only comparable targets are handled here. The pulse names the target as its source and the
    // owner as the GPI to work on.
    if (source == m_Target.GetTarget() && m_pOwner && dynamic_cast<const IGpiCompareTarget*>(source))
        CQueued_GPIs::QueuePulse(GetPreciseTime(), dynamic_cast<CMatrix_Component*>(source), m_pOwner);
    return true;
}

void CGpi_Item::OnComponentRemoved(CComponent* component)
{
    CMatrix_Component::OnComponentRemoved(component);
    if (component != m_Target.GetTarget())
        return;
    // The target is cleared before the owner drops the item, so a later FreeSignalSlot finds no
    // signal and does not reach into the one being removed.
    m_Target.Reset();  // a signal going away takes its slots with it
    if (m_pOwner)
        m_pOwner->RemoveItem(this);
}

// The event changes no level itself; the pulse leads to a new evaluation, where Evaluate compares
// the elapsed time. A timer other than the current one is ignored.
void CGpi_Item::OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer)
{
    if (timer && timer == m_DelayTimer && m_pOwner)
        CQueued_GPIs::QueuePulse(GetPreciseTime(), m_pOwner, m_pOwner);
}

// ---------------------------------------------------------------------------------------------
// Stored form

int32_t CGpi_Item::StoredFlags() const
{
    int32_t flags = 0;
    const auto set = [&](bool on, int32_t flag) {
        if (on)
            flags |= flag;
    };
    set(m_OffDelay != 0, eeFlag_OffDelay);
    set(m_OnDelay != 0, eeFlag_OnDelay);
    set(m_bClock, eeFlag_Clock);
    set(!m_CompareText.empty(), eeFlag_CompareText);
    set(m_CompareOperator != 0, eeFlag_CompareOperator);
    set(m_WordMode != 0, eeFlag_WordMode);
    set(m_ExtraWord != 0, eeFlag_ExtraWord);
    set(m_bInvert, eeFlag_Invert);
    set(m_bEdgeControlled, eeFlag_EdgeControlled);
    set(m_Bit != 0, eeFlag_Bit);
    set(!m_Target.IsNull(), eeFlag_Target);
    set(m_bHighlight, eeFlag_Highlight);
    set(m_VBitIndex != 0, eeFlag_VBitIndex);
    set(m_bInputItem, eeFlag_InputItem);
    return flags;
}

void CGpi_Item::WriteCells(CArchive& ar)
{
    ar.WriteCount(m_Cells.size());
    if (!m_Cells.empty())
        ar.Write(m_Cells.data(), m_Cells.size());
}

void CGpi_Item::ReadCells(CArchive& ar)
{
    const uint64_t count = ar.ReadCount(1);
    // The limit is tested before the cells are allocated, so a damaged count cannot ask for a huge
    // block.
    if (count > gid::kMaxCells)
    {
        TraceAlert("\v*** GPI item: %llu cells refused\v", static_cast<unsigned long long>(count));
        ar.ThrowArchive(CArchiveException::badIndex);
    }
    m_Cells.assign(static_cast<size_t>(count), 0);
    if (count > 0)
        ar.ReadExact(m_Cells.data(), m_Cells.size());
}

void CGpi_Item::ReadLegacyCells(CArchive& ar)
{
    // Cells of version 2 and below: a mask and a bit per row; every marked row takes the mask.
    uint8_t mask = 0;
    ar >> mask;
    // The old form names rows but not the item's own size, so the size comes from the owner, which
    // must be known by now. Without an owner there are no cells, yet the bytes below are still
    // consumed.
    m_Cells.assign(static_cast<size_t>(m_pOwner ? std::max(m_pOwner->GetRowCount(), 0) : 0), 0);
    // With a zero mask no row count or bits follow in the stream, so reading on would eat into the
    // next field.
    if (mask == 0)
        return;
    uint16_t rows = 0;
    ar >> rows;
    // Rounds up to whole bytes: 10 rows take (10 + 7) / 8 = 2 bytes, and row 9 is bit 1 of the
    // second byte. Marked rows beyond the item's size are skipped.
    std::vector<uint8_t> bits((static_cast<size_t>(rows) + 7) / 8);
    ar.EnsureAvailable(bits.size());
    if (!bits.empty())
        ar.ReadExact(bits.data(), bits.size());
    for (size_t row = 0; row < rows && row < m_Cells.size(); ++row)
        if (bits[row / 8] & (1u << (row % 8)))
            m_Cells[row] |= mask;
}

void CGpi_Item::ReadVersionedCells(CArchive& ar)
{
    uint8_t cellsVersion = 0;
    ar >> cellsVersion;
    if (cellsVersion <= 2)
        ReadLegacyCells(ar);
    else
        ReadCells(ar);
}

void CGpi_Item::TakeFlags(int32_t flags)
{
    m_bInvert = (flags & eeFlag_Invert) != 0;
    m_bEdgeControlled = (flags & eeFlag_EdgeControlled) != 0;
    m_bHighlight = (flags & eeFlag_Highlight) != 0;
    m_bInputItem = (flags & eeFlag_InputItem) != 0;
}

void CGpi_Item::ReadOwner(CxArchive& ar)
{
    auto* owner = static_cast<CGpi*>(ar.ReadObject(CGpi::GetThisClass()));
    // An owner already set by the holder must agree with the stored one. A null in the stream is
    // accepted and leaves the present owner in place.
    if (owner && m_pOwner && owner != m_pOwner)
    {
        TraceAlert("\v*** GPI item: held by one GPI, naming another as its owner\v");
        ar.ThrowArchive(CArchiveException::badIndex);
    }
    if (owner)
        m_pOwner = owner;
}

// Writes the flags first, then the fields they announce. LoadCurrent reads in this same order, off
// delay before on delay and the side flags directly after the target, so a change in one needs the
// same change in the other.
void CGpi_Item::StoreCurrent(CxArchive& ar)
{
    const int32_t flags = StoredFlags();
    ar << kSchema << flags;
    ar.WriteObject(m_pOwner);
    if (flags & eeFlag_OffDelay)
        ar << m_OffDelay;
    if (flags & eeFlag_OnDelay)
        ar << m_OnDelay;
    if (flags & eeFlag_Bit)
        ar << m_Bit;
    if (flags & eeFlag_VBitIndex)
        ar << m_VBitIndex;
    if (flags & eeFlag_Target)
    {
        ar.SerializePointer(m_Target);
        ar << m_SideFlags;
    }
    if (m_Cells.size() == kUninitialisedCount && m_pOwner)
        ResizeCells(m_pOwner->GetRowCount());
    ar << kCellsVersion;
    WriteCells(ar);
    if (flags & eeFlag_ExtraWord)
        ar << m_ExtraWord;
    if (flags & eeFlag_WordMode)
        ar << m_WordMode;
    if (flags & eeFlag_CompareOperator)
        ar << m_CompareOperator;
    if (flags & eeFlag_CompareText)
        ar << m_CompareText;
}

void CGpi_Item::LoadCurrent(CxArchive& ar, uint8_t /*version*/)
{
    int32_t flags = 0;
    ar >> flags;
    ReadOwner(ar);
    if (flags & eeFlag_OffDelay)
        ar >> m_OffDelay;
    if (flags & eeFlag_OnDelay)
        ar >> m_OnDelay;
    // A clear flag means bit 0, so the member is set to 0 first instead of keeping what it held.
    m_Bit = 0;
    if (flags & eeFlag_Bit)
        ar >> m_Bit;
    if (flags & eeFlag_VBitIndex)
        ar >> m_VBitIndex;
    if (flags & eeFlag_Target)
    {
        ar.SerializePointer(m_Target);
        ar >> m_SideFlags;
    }
    else
        m_Target.Reset();
    ReadVersionedCells(ar);
    if (flags & eeFlag_ExtraWord)
        ar >> m_ExtraWord;
    if (flags & eeFlag_WordMode)
        ar >> m_WordMode;
    if (flags & eeFlag_CompareOperator)
        ar >> m_CompareOperator;
    if (flags & eeFlag_CompareText)
        ar >> m_CompareText;
    TakeFlags(flags);
    m_bClock = (flags & eeFlag_Clock) != 0;
}

// Reads versions 12 to 15, whose flags take one byte instead of four. Below 13 the target is a
// stored object, from 13 on a serialized pointer, and the side flags follow it only from version
// 15. Delays, clock, word mode and compare fields do not occur here.
void CGpi_Item::LoadVersion12(CxArchive& ar, uint8_t version)
{
    uint8_t flags = 0;
    ar >> flags;
    ReadOwner(ar);
    m_Bit = 0;
    if (flags & eeFlag_Bit)
        ar >> m_Bit;
    if (flags & eeFlag_VBitIndex)
        ar >> m_VBitIndex;
    if (flags & eeFlag_Target)
    {
        if (version < 13)
            m_Target = static_cast<CMatrix_Component*>(ar.ReadObject(CMatrix_Component::GetThisClass()));
        else
            ar.SerializePointer(m_Target);
        if (version >= 15)
            ar >> m_SideFlags;
    }
    ReadVersionedCells(ar);
    if (flags & gid::kOldExtraWord)
        ar >> m_ExtraWord;
    TakeFlags(flags);
}

// Reads versions 0 to 11, which have no flags: the version alone decides which fields are present.
// Version 7, for example, holds invert, edge control, two object references and the cells, but no
// owner and no bit.
void CGpi_Item::LoadOld(CxArchive& ar, uint8_t version)
{
    if (version > 10)
        ReadOwner(ar);
    ar >> m_bInvert;
    if (version > 4)
        ar >> m_bEdgeControlled;
    if (version > 9)
        ar >> m_Bit;
    if (version == 6)
    {
        // Version 6 alone has one more boolean here. It is read and dropped to keep the stream in
        // step.
        bool ignored = false;
        ar >> ignored;
    }
    if (version < 9)
    {
        auto* first = static_cast<CMatrix_Component*>(ar.ReadObject(CMatrix_Component::GetThisClass()));
        CMatrix_Component* gpi = nullptr;
        if (version > 3)
            gpi = static_cast<CMatrix_Component*>(ar.ReadObject(CGpi::GetThisClass()));
        // Versions 4 to 8 store a second reference for a GPI target, which wins if it is set.
        m_Target = gpi ? gpi : first;
    }
    else
        ar.SerializePointer(m_Target);
    if (version > 2)
        ReadCells(ar);
}

void CGpi_Item::Serialize(CArchive& archive)
{
    CxArchive& ar = RequireConfigurationArchive(archive, "GPI item");
    ar.MapObjectIfLegacy(this);
    if (ar.IsStoring())
    {
        StoreCurrent(ar);
        return;
    }
    m_bReading = true;
    uint8_t version = 0;
    ar >> version;
    // A newer layout is unknown, so it is refused before any field is read. Older ones go to the
    // loader for their range: 16 and up, 12 to 15, or below 12.
    if (version > kSchema)
    {
        TraceAlert("\v*** GPI item: stored version %u is newer than %u\v", version, kSchema);
        ar.ThrowArchive(CArchiveException::badSchema);
    }
    if (version >= 16)
        LoadCurrent(ar, version);
    else if (version >= 12)
        LoadVersion12(ar, version);
    else
        LoadOld(ar, version);
    m_bReading = false;
}

void CGpi_Item::SerializeLink(CxArchive& ar)
{
    if (ar.IsStoring())
    {
        // Masking drops the flags for delays, clock and compare settings, as the link form has no
        // such fields and must not announce them.
        const int32_t flags = StoredFlags() & gid::kLinkFlags;
        ar << kLinkVersion << flags;
        ar.WriteRsn(ComponentRsn(m_pOwner));
        if (flags & eeFlag_Bit)
            ar << m_Bit;
        if (flags & eeFlag_VBitIndex)
            ar << m_VBitIndex;
        if (flags & eeFlag_Target)
        {
            if (const CmNode* node = GetTargetNode())
            {
                ar << gid::kLinkCrosspoint;
                // A node is stored as the RSNs of its source and target signals, so the reader can
                // look it up by that pair or create it.
                ar.WriteRsn(ComponentRsn(node->GetSource()));
                ar.WriteRsn(ComponentRsn(node->GetTarget()));
            }
            else
            {
                ar << gid::kLinkTarget;
                ar.WriteRsn(ComponentRsn(m_Target.Get()));
            }
            ar << m_SideFlags;
        }
        WriteCells(ar);
        if (flags & eeFlag_ExtraWord)
            ar << m_ExtraWord;
        if (flags & eeFlag_WordMode)
            ar << m_WordMode;
        return;
    }
    uint8_t version = 0;
    int32_t flags = 0;
    ar >> version >> flags;
    if (version > kLinkVersion)
    {
        TraceAlert("\v*** GPI item link: version %u is newer than %u\v", version, kLinkVersion);
        ar.ThrowArchive(CArchiveException::badSchema);
    }
    RSN ownerRsn;
    ar.ReadRsn(ownerRsn);
    CMatrix* root = gid::RootOf(ar, m_pOwner);
    // An owner that cannot be found leaves the present one in place.
    if (CGpi* owner = root ? root->LookupRsnAs<CGpi>(ownerRsn) : nullptr)
        m_pOwner = owner;
    m_Bit = 0;
    if (flags & eeFlag_Bit)
        ar >> m_Bit;
    if (flags & eeFlag_VBitIndex)
        ar >> m_VBitIndex;
    m_Target.Reset();
    if (flags & eeFlag_Target)
    {
        uint8_t kind = gid::kLinkTarget;
        // Version 1 has no kind byte; its target is always a single RSN, which the preset value
        // covers.
        if (version >= 2)
            ar >> kind;
        if (kind == gid::kLinkCrosspoint)
        {
            RSN source;
            RSN target;
            ar.ReadRsn(source);
            ar.ReadRsn(target);
            CmSignal* s = root ? root->LookupRsnAs<CmSignal>(source) : nullptr;
            CmSignal* t = root ? root->LookupRsnAs<CmSignal>(target) : nullptr;
            // Both signals must be found, or the target stays empty. The stream gives the source
            // first, while FindOrCreateNode takes the target first.
            if (s && t)
                m_Target = root->FindOrCreateNode(t, s);
        }
        else
        {
            RSN target;
            // The RSN is read even without a matrix, because the side flags and cells behind it
            // must still be reached.
            ar.ReadRsn(target);
            m_Target = root ? root->LookupComponent(target) : nullptr;
        }
        ar >> m_SideFlags;
    }
    ReadCells(ar);
    if (flags & eeFlag_ExtraWord)
        ar >> m_ExtraWord;
    if (flags & eeFlag_WordMode)
        ar >> m_WordMode;
    TakeFlags(flags);
}

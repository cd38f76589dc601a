/*
 * Compares the signals bound to a table of slots with what each slot last held, and leaves the
 * differences as marks for the derived driver's SendChanges. Settings are read and identifiers
 * resolved only when the item is found to have started running, so a reload works by clearing the
 * stored running state. The refresh flag is raised by a document attach and by each change of the
 * running state; the next collecting pass or placeholder step uses it up. Marks only accumulate
 * here: clearing a slot's change byte is left to the derived driver.
 */
#include "drivers/displays/display_slots.h"

#include <algorithm>
#include <cstdio>

#include "comm/communication_service.h"
#include "drivers/displays/display_setting_names.h"
#include "drivers/displays/display_support.h"

MV_IMPLEMENT_DYNAMIC(CSerial_UMD_DisplaySlots, CSerial_AdminItem)

CSerial_UMD_DisplaySlots::CSerial_UMD_DisplaySlots(const SScheme& scheme) : m_Scheme(scheme)
{
    // A negative count becomes an empty table; cast directly to size_t it would ask for a huge
    // one.
    m_Slots.resize(static_cast<size_t>(std::max(scheme.slotCount, 0)));
}

CSerial_UMD_DisplaySlots::~CSerial_UMD_DisplaySlots() { CSerial_Admin::UnregisterInterfaces(this); }

void CSerial_UMD_DisplaySlots::Initialize()
{
    CSerial_Admin::RegisterInterfaces(this);
    if (m_Scheme.reportGoodAtStart)
        ReportCommState(true);
}

bool CSerial_UMD_DisplaySlots::ReloadSettings()
{
    // Called from the editor's thread: the tick reads the flag under the item lock.
    CxLockGuard hold(&GetItemLock(), CxLockGuard::eLockWrite);
    // The next CheckRunning then sees a running item as just started and reads everything again.
    // For a stopped item the two states already agree, and nothing is read until it starts.
    m_bRunning = false;
    return true;
}

void CSerial_UMD_DisplaySlots::OnDocumentAttached()
{
    LoadSettings();
    // Needed for a stopped item: CheckRunning sees no change there and would not raise the flag,
    // so the placeholder texts would not be renewed.
    m_bRefresh = true;
    m_bRunning = false;
    OnAttached();
}

void CSerial_UMD_DisplaySlots::OnTick(uint32_t elapsedMs)
{
    TickTimers(elapsedMs);
    if (CheckRunning())
        CollectChanges();
    else
        ShowIdentification();
    // Runs in both states, so placeholder texts marked just above go out in the same tick.
    SendChanges(elapsedMs);
}

std::string CSerial_UMD_DisplaySlots::SlotKey(const char* format, int32_t n)
{
    char name[48];
    std::snprintf(name, sizeof name, format, n);
    return name;
}

bool CSerial_UMD_DisplaySlots::CheckRunning()
{
    const bool running = CSerial_Admin::IsItemRunning(this);
    if (running == m_bRunning)
        return running;
    m_bRunning = running;
    // Both directions need it: after a start every bound slot is marked again, after a stop the
    // placeholders are shown once.
    m_bRefresh = true;
    if (!running)
        return false;
    InvalidateSettings();
    LoadSettings();
    ReadDriverSettings();
    for (int32_t n = 0; n < GetSlotCount(); ++n)
        ReadSlotIds(n, Slot(n));
    // The order is fixed: the lookup needs the identifiers read above, and the marking needs the
    // signals found by the lookup.
    ResolveSlots();
    MarkResolvedSlots();
    return true;
}

void CSerial_UMD_DisplaySlots::ReadSlotIds(int32_t n, SSlot& slot)
{
    // A missing (or unreadable) setting keeps the identifier the slot had.
    RSN id;
    if (GetSettingRsn(display_names::IdName(n), id))
        slot.outboundId = id;
    if (!m_Scheme.extendedIds)
        return;
    if (GetSettingRsn(display_names::OutboundIdName(n), id))
        slot.outboundId = id;
    if (GetSettingRsn(display_names::InboundIdName(n), id))
        slot.inboundId = id;
}

void CSerial_UMD_DisplaySlots::ResolveSlots()
{
    const int32_t count = GetSlotCount();
    m_Outbound.SetSize(count);
    m_Inbound.SetSize(m_Scheme.extendedIds ? count : 0);
    for (int32_t n = 0; n < count; ++n)
    {
        SSlot& slot = Slot(n);
        CmSignal* signal = display_support::FindSignal(*this, slot.outboundId);
        m_Outbound.SetAt(n, signal);
        slot.identification = signal ? signal->GetLabelText(1, 1) : std::string();
        // Forgets what was last shown, so that old texts are not compared with a newly bound
        // signal. The change byte is left alone, and marks not yet sent survive.
        slot.lastLabel.clear();
        slot.labelToSend.clear();
        slot.lastSource = nullptr;
        slot.tally = 0;
        if (m_Scheme.extendedIds)
            m_Inbound.SetAt(n, display_support::FindSignal(*this, slot.inboundId));
    }
}

void CSerial_UMD_DisplaySlots::MarkResolvedSlots()
{
    for (int32_t n = 0; n < GetSlotCount(); ++n)
        if (m_Outbound.GetAt(n))
            Slot(n).change = kChangeAll;
}

bool CSerial_UMD_DisplaySlots::ReadSlot(CmSignal& signal, SReading& reading)
{
    reading.label = signal.GetSourceLabel(0, 1, true);
    reading.tally = signal.GetTally();
    CmSignal* origin = signal.GetOriginSource(false);
    // A reading made here therefore has a source, while ResolveSlots leaves lastSource null: with
    // compareSource the first reading afterwards marks the label.
    reading.source = origin ? origin : &signal;
    return true;
}

void CSerial_UMD_DisplaySlots::MarkSlot(SSlot& slot, const SReading& reading, bool refresh)
{
    if (refresh || reading.label != slot.lastLabel || (m_Scheme.compareSource && reading.source != slot.lastSource))
    {
        slot.lastLabel = reading.label;
        slot.labelToSend = reading.label;
        slot.lastSource = reading.source;
        slot.change |= m_Scheme.wholeSlot ? kChangeAll : kLabelChanged;
    }
    // Under a refresh the previous tally counts as all ones: the exclusive-or marks the bits
    // that are now off.
    const uint32_t previous = refresh ? 0xFFFFFFFFu : slot.tally;
    // With tallyMask 0x03, a stored tally of 0x01 and a reading of 0x03, the exclusive-or gives
    // 0x02 and only bit 1 is marked. A change outside the mask is stored but marks nothing, unless
    // wholeSlot is set, which ignores the mask.
    if (refresh || reading.tally != previous)
    {
        slot.tally = reading.tally;
        if (m_Scheme.wholeSlot)
            slot.change = kChangeAll;
        else
            slot.change |= static_cast<uint8_t>((reading.tally ^ previous) & m_Scheme.tallyMask);
    }
    // The rule above leaves the bits that are on unmarked in a refresh; this adds them for the
    // schemes that ask for it.
    if (refresh && m_Scheme.refreshMarksAll)
        slot.change = kChangeAll;
}

void CSerial_UMD_DisplaySlots::CollectChanges()
{
    gpio_driver::CItemDocument document(*this);
    // Leaves before the refresh flag is cleared, so the refresh stays due for a later tick.
    if (!document.IsValid())
        return;
    const bool refresh = m_bRefresh;
    for (int32_t n = 0; n < GetSlotCount(); ++n)
    {
        CmSignal* signal = m_Outbound.GetAt(n);
        SReading reading;
        if (signal && ReadSlot(*signal, reading))
            MarkSlot(Slot(n), reading, refresh);
    }
    m_bRefresh = false;
}

void CSerial_UMD_DisplaySlots::ShowPlaceholders(uint8_t mark, bool markUnbound)
{
    if (!TakeRefresh())
        return;
    for (int32_t n = 0; n < GetSlotCount(); ++n)
    {
        SSlot& slot = Slot(n);
        // Judged by the identifier and not by the signal found: slot 2 with an identifier that
        // matches no signal shows "ID-03" without the "(N/A)" ending.
        const bool bound = !slot.outboundId.IsNull();
        slot.labelToSend = display_support::PlaceholderText(n, slot.identification, bound);
        if (bound || markUnbound)
            slot.change |= mark;
    }
}

/*
 * Keeps a table of label entries bound to signals and marks those whose output must be sent again.
 * Each tick first follows the running state; a start reloads settings and resolves signals, then
 * the derived driver updates or shows placeholders and sends at its own pace. The refresh flag
 * links these steps: it is set on every change of running state and consumed by one update or
 * placeholder pass. Labels from the peer take the opposite way, through PostInboundLabel.
 */
#include "drivers/displays/label_entries.h"

#include <algorithm>

#include "comm/communication_service.h"
#include "drivers/displays/display_setting_names.h"
#include "drivers/displays/display_support.h"

MV_IMPLEMENT_DYNAMIC(CSerial_UMD_LabelEntries, CSerial_AdminItem)

CSerial_UMD_LabelEntries::CSerial_UMD_LabelEntries(int32_t entries, bool extendedIds)
    : m_bExtendedIds(extendedIds), m_Entries(static_cast<size_t>(std::max(entries, 0)))
{
}

CSerial_UMD_LabelEntries::~CSerial_UMD_LabelEntries() { CSerial_Admin::UnregisterInterfaces(this); }

void CSerial_UMD_LabelEntries::Initialize() { CSerial_Admin::RegisterInterfaces(this); }

bool CSerial_UMD_LabelEntries::ReloadSettings()
{
    // Clearing the running flag makes the next CheckRunning see a start if the item runs, and that
    // calls Load.
    CxLockGuard hold(&GetItemLock(), CxLockGuard::eLockWrite);
    m_bRunning = false;
    return true;
}

void CSerial_UMD_LabelEntries::OnDocumentAttached()
{
    LoadSettings();
    m_bRefresh = true;
    m_bRunning = false;
}

void CSerial_UMD_LabelEntries::OnTick(uint32_t elapsedMs)
{
    TickTimers(elapsedMs);
    if (CheckRunning())
        UpdateEntries();
    else
        WhileNotRunning();
    SendNext(elapsedMs);
}

bool CSerial_UMD_LabelEntries::CheckRunning()
{
    const bool running = CSerial_Admin::IsItemRunning(this);
    if (running == m_bRunning)
        return running;
    m_bRunning = running;
    // Needed on a start as well: MarkPlaceholders replaces displayText but not currentLabel, so
    // without a refresh an unchanged label would leave the placeholder in place.
    m_bRefresh = true;
    if (running)
        Load();
    return running;
}

void CSerial_UMD_LabelEntries::Load()
{
    InvalidateSettings();
    LoadSettings();
    ReadDriverSettings();
    const int32_t count = GetEntryCount();
    m_Outbound.SetSize(count);
    m_Inbound.SetSize(m_bExtendedIds ? count : 0);
    for (int32_t n = 0; n < count; ++n)
    {
        SEntry& entry = Entry(n);
        // A missing setting keeps the identifier the entry had.
        RSN id;
        // Read first so that the outbound setting below, when present, overwrites it.
        if (GetSettingRsn(display_names::IdName(n), id))
            entry.outboundId = id;
        if (m_bExtendedIds && GetSettingRsn(display_names::OutboundIdName(n), id))
            entry.outboundId = id;
        if (m_bExtendedIds && GetSettingRsn(display_names::InboundIdName(n), id))
            entry.inboundId = id;
        CmSignal* signal = display_support::FindSignal(*this, entry.outboundId);
        m_Outbound.SetAt(n, signal);
        if (signal)
        {
            entry.loadLabel = LoadLabelOf(*signal);
            entry.changed = true;
        }
        entry.tally = 0;
        if (m_bExtendedIds)
            m_Inbound.SetAt(n, display_support::FindSignal(*this, entry.inboundId));
    }
}

bool CSerial_UMD_LabelEntries::ShowLabel(SEntry& entry, const CmSignal* signal, const std::string& label, bool refresh)
{
    // The signal is compared too, so a different signal with the same label text still marks the
    // entry.
    if (!refresh && signal == entry.lastShown && label == entry.currentLabel)
        return false;
    entry.currentLabel = label;
    entry.displayText = label;
    entry.lastShown = signal;
    entry.changed = true;
    return true;
}

void CSerial_UMD_LabelEntries::VisitBoundEntries(
    const std::function<void(int32_t, const CmSignal&, SEntry&, bool)>& visit)
{
    gpio_driver::CItemDocument document(*this);
    if (!document.IsValid())
        return;
    // Read once and cleared only after the loop, so every entry sees the same value. The early
    // return above leaves the refresh pending for a later update.
    const bool refresh = IsRefreshPending();
    for (int32_t n = 0; n < GetEntryCount(); ++n)
        if (const CmSignal* signal = GetOutboundSignal(n))
            visit(n, *signal, Entry(n), refresh);
    TakeRefresh();
}

void CSerial_UMD_LabelEntries::ShowEntries(const std::function<std::string(const CmSignal&)>& labelOf,
                                           bool followTally)
{
    VisitBoundEntries([&](int32_t, const CmSignal& signal, SEntry& entry, bool refresh) {
        ShowLabel(entry, &signal, labelOf(signal), refresh);
        const uint32_t tally = signal.GetTally();
        // Without followTally a new tally is stored only on a refresh and does not mark the entry
        // by itself.
        if (refresh || (followTally && tally != entry.tally))
        {
            entry.tally = tally;
            entry.changed = true;
        }
    });
}

CSerial_UMD_LabelEntries::SEntry* CSerial_UMD_LabelEntries::TakeNextChanged(int32_t& n)
{
    for (n = 0; n < GetEntryCount(); ++n)
    {
        SEntry& entry = Entry(n);
        if (!entry.changed)
            continue;
        // The mark is cleared before the entry is handed out, so the caller must send it or the
        // change is lost.
        entry.changed = false;
        return &entry;
    }
    return nullptr;
}

void CSerial_UMD_LabelEntries::MarkPlaceholders()
{
    if (!TakeRefresh())
        return;
    for (int32_t n = 0; n < GetEntryCount(); ++n)
    {
        SEntry& entry = Entry(n);
        entry.displayText = display_support::PlaceholderText(n, entry.loadLabel, !entry.outboundId.IsNull());
        // Every entry gets its placeholder text, but one that never showed a signal is not marked.
        if (entry.lastShown)
            entry.changed = true;
    }
}

void CSerial_UMD_LabelEntries::PostInboundLabel(int64_t index, const std::string& text)
{
    // The check is made on the 64-bit index, before it is narrowed to 32 bits.
    if (index < 0 || index >= GetEntryCount())
        return;
    CheckRunning();  // a label before the first tick finds its inbound signal
    gpio_driver::CItemDocument document(*this);
    if (document.IsValid())
        display_support::PostReceivedLabel(*this, GetInboundSignal(static_cast<int32_t>(index)), text);
}

// Requests of the panel context on behalf of the panel, the recording of presets that replaces
// them while a storage bin is being recorded, and the acknowledgement of collected alarms.
//
// Recording: not recording --StartRecording--> recording --FinishRecording / CancelRecording /
// DiscardRecordingBin--> not recording. While recording, connects, GPI toggles and secondary
// commands become stored entries of the bin instead of running; GPI set and clear, disconnects,
// inserts and removes are neither run nor stored, and say so in the trace.

#include <cctype>
#include <cstring>

#include "core/precise_clock.h"
#include "core/trace.h"
#include "model/component_command.h"
#include "model/gpi_seam.h"
#include "model/matrix.h"
#include "model/module_seam.h"
#include "model/reporting_event.h"
#include "model/signal.h"
#include "model/storage_seam.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/runtime/panel_collection.h"
#include "panels/runtime/panel_context.h"
#include "panels/runtime/panel_context_entry.h"

namespace panel_requests_detail {

/// The parameter bit of storage keys that records user actions.
constexpr uint64_t kRecordUserActions = 0x800;

/// The next stored GPI action of the cycle "Set / Clear" -> "Set" -> "Clear" -> "Toggle" ->
/// "Pulse" -> "Set / Clear".
int32_t NextGpiAction(int32_t action)
{
    // The numbers behind the names show up in the recording tests as 5 (Set / Clear), 2 (Set), 1
    // (Clear), 3 (Toggle) and 4 (Pulse), so the cycle does not follow numeric order and cannot be
    // replaced by adding one.
    switch (action)
    {
    // Zero has the same successor as Set / Clear.
    case 0: return SStoredEntry::eeGpiAction_Set;
    case SStoredEntry::eeGpiAction_Clear: return SStoredEntry::eeGpiAction_Toggle;
    case SStoredEntry::eeGpiAction_Set: return SStoredEntry::eeGpiAction_Clear;
    case SStoredEntry::eeGpiAction_Toggle: return SStoredEntry::eeGpiAction_Pulse;
    case SStoredEntry::eeGpiAction_Pulse: return SStoredEntry::eeGpiAction_SetClear;
    case SStoredEntry::eeGpiAction_SetClear: return SStoredEntry::eeGpiAction_Set;
    // An unknown value leads to Set / Clear, which RecordGpiToggle takes as the end of the cycle,
    // so such an entry is removed on the next toggle.
    default: return SStoredEntry::eeGpiAction_SetClear;
    }
}

/// A request a recording neither runs nor stores, written to the trace.
void TraceNotRecorded(const CPanel_Context& context, const char* what, const std::string& subject)
{
    // The string returned by Describe is a temporary that lives until the call ends, which keeps
    // its c_str() valid here.
    TracePlain("\v*** %s - Recording: %s %s not recorded\v", CMatrix_Component::Describe(&context).c_str(), what,
               subject.c_str());
}

// Compares byte by byte over the length of the prefix. With "Event", the names "Event1" and
// "event2" match and "Alarm1" does not; an empty prefix matches any text.
bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    const size_t length = std::strlen(prefix);
    if (text.size() < length)
        return false;
    // The casts matter because std::tolower is undefined for negative values, which a signed char
    // above 127 would give.
    for (size_t i = 0; i < length; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

}  // namespace panel_requests_detail

namespace prd = panel_requests_detail;

// --- requests -------------------------------------------------------------------------------------------------

void CPanel_Context::RequestConnect(CmSignal* target, CmSignal* source, uint32_t maskLow, uint32_t maskHigh)
{
    // A request with an end missing is dropped before the context is entered.
    if (!target || !source)
        return;
    // The entry lasts to the end of the call, so the recording test and the branch chosen from it
    // belong together. Entries nest: methods below hold one while they call others that make their
    // own.
    Entry entry(*this);
    if (IsRecording())
        RecordConnect(target, source, maskLow, maskHigh);
    else
        target->RequestConnectEx(this, source, static_cast<int32_t>(maskLow), static_cast<int32_t>(maskHigh), 0);
}

// Returns what the target's request returns, and false for a null target or while recording, so
// false does not tell these cases apart.
bool CPanel_Context::RequestDisconnect(CmSignal* target, uint32_t maskLow, uint32_t maskHigh)
{
    if (!target)
        return false;
    Entry entry(*this);
    // Traced before the recording test, so the line appears whether or not the request goes on to
    // the target.
    TraceText("---------------- Queue_Disconnect: " + target->GetDecoratedName() + "\v", 'F');
    if (IsRecording())
        return false;
    return target->RequestDisconnect(this, static_cast<int32_t>(maskLow), static_cast<int32_t>(maskHigh));
}

void CPanel_Context::RequestInsert(CmSignal* target, CmSignal* source, uint32_t maskLow, uint32_t maskHigh)
{
    if (!target || !source)
        return;
    Entry entry(*this);
    // The masks are left out of the trace; the subject names the target first and then the source.
    if (IsRecording())
        prd::TraceNotRecorded(*this, "insert", target->GetDecoratedName() + " <- " + source->GetDecoratedName());
    else
        target->RequestInsert(this, source, static_cast<int32_t>(maskLow), static_cast<int32_t>(maskHigh));
}

void CPanel_Context::RequestRemove(CmSignal* target, CmSignal* source, uint32_t maskLow, uint32_t maskHigh)
{
    if (!target || !source)
        return;
    Entry entry(*this);
    if (IsRecording())
        prd::TraceNotRecorded(*this, "remove", target->GetDecoratedName() + " <- " + source->GetDecoratedName());
    else
        target->RequestRemove(this, source, static_cast<int32_t>(maskLow), static_cast<int32_t>(maskHigh));
}

void CPanel_Context::RequestGpiSet(CMatrix_Component* gpi)
{
    // A component without GPI control, like a null one, ends the request here, with neither a
    // trace nor an entry.
    IGpiControl* control = AsGpiControl(gpi);
    if (!control)
        return;
    // Set, clear and toggle hand the panel to the GPI as the requester, whereas the signal
    // requests above hand over the context itself.
    Entry entry(*this);
    if (IsRecording())
        prd::TraceNotRecorded(*this, "GPI set", Describe(gpi));
    else
        control->SetOutput(m_pPanel);
}

void CPanel_Context::RequestGpiClear(CMatrix_Component* gpi)
{
    IGpiControl* control = AsGpiControl(gpi);
    if (!control)
        return;
    Entry entry(*this);
    if (IsRecording())
        prd::TraceNotRecorded(*this, "GPI clear", Describe(gpi));
    else
        control->Clear(m_pPanel);
}

void CPanel_Context::RequestGpiToggle(CMatrix_Component* gpi)
{
    IGpiControl* control = AsGpiControl(gpi);
    if (!control)
        return;
    // Unlike set and clear, a toggle has a recorded form: each request moves the stored action one
    // step along the cycle in NextGpiAction.
    Entry entry(*this);
    if (IsRecording())
        RecordGpiToggle(gpi);
    else
        control->Toggle(m_pPanel);
}

// --- recording ------------------------------------------------------------------------------------------------

bool CPanel_Context::IsRecording() const { return !m_pRecordingBin.IsNull(); }

// Null when nothing is being recorded, and also when the component held is no recording bin.
// Callers therefore test this result even after IsRecording has said yes.
IRecordingBin* CPanel_Context::GetRecordingBin() const { return AsRecordingBin(m_pRecordingBin.Get()); }

// Marks the bin as changed at the current precise time. It reads m_pRecordingBin, so it does
// nothing before that is set or after it is cleared.
void CPanel_Context::StampRecordingBin()
{
    if (CMatrix_Component* bin = m_pRecordingBin.Get())
        bin->Touch(GetPreciseTime(), 0);
}

// Records into the bin given, or into a scratch bin when it is null. It does not end a recording
// that is still running, so a caller that may interrupt one calls DiscardRecordingBin first, as
// StoreOrRecord does.
void CPanel_Context::StartRecording(IRecordingBin* bin)
{
    Entry entry(*this);
    // Each recording starts with the default flags, so SetRecordingFlags has an effect only when
    // called after this.
    m_nRecordingFlags = SStoredEntry::kDefaultFlags;
    // This also records who owns the bin: null means a scratch bin, which FinishRecording and
    // DiscardRecordingBin delete, and anything else means a bin they leave alone.
    m_pRecordingOriginal = bin ? bin->GetRecordingBinComponent() : nullptr;
    IRecordingBin* recording = bin;
    if (!recording)
    {
        CMatrix* root = GetMatrix();
        const CStorageRecordingServices services = GetStorageRecordingServices();
        recording = root && services.createScratchBin ? services.createScratchBin(*root) : nullptr;
        if (!recording)
        {
            // Left before m_pRecordingBin is assigned, so a failed start does not turn recording
            // on.
            TracePlain("\v*** %s - Recording: no storage bin can be made; not recording\v", Describe(this).c_str());
            return;
        }
    }
    m_pRecordingBin = recording->GetRecordingBinComponent();
    // Gives for example: Recording Panel "Desk 1". Bins handed over are renamed too, and without a
    // panel the quotes stay empty.
    recording->RenameBin("Recording Panel \"" + (m_pPanel ? m_pPanel->GetDisplayName() : std::string()) + "\"");
    StampRecordingBin();
    BumpChangeCount();
}

// Applies to what is recorded from now on. A stored entry keeps its flags until a later connect or
// toggle with an overlapping flag matches it.
void CPanel_Context::SetRecordingFlags(uint32_t flags)
{
    Entry entry(*this);
    m_nRecordingFlags = flags;
}

// Keeps one entry per target and set of overlapping flags. Under flags 1536, In 1 onto Out 1 adds
// an entry, In 2 onto Out 1 then replaces its source and masks, and In 2 once more removes it.
void CPanel_Context::RecordConnect(CmSignal* target, CmSignal* source, uint32_t maskLow, uint32_t maskHigh)
{
    IRecordingBin* bin = GetRecordingBin();
    if (!bin)
        return;
    for (int i = 0; i < bin->GetStoredCount(); ++i)
    {
        SStoredEntry stored = bin->GetStored(i);
        // Flags match when they share a bit: 0x600 and 0x100 share none, so after such a change
        // the same target gets a second entry. With flags of 0 nothing matches and each take is
        // appended.
        if (stored.kind != SStoredEntry::EKind::Connect || stored.target != target ||
            !(stored.flags & m_nRecordingFlags))
            continue;
        // GetStored returned a copy, so this reaches the bin only through UpdateStored. An entry
        // that overlapped in part takes over the current flags entirely.
        stored.flags = m_nRecordingFlags;
        if (stored.source == source)
            bin->RemoveStored(i);  // the same take again withdraws it
        else
        {
            stored.source = source;
            stored.maskLow = static_cast<int32_t>(maskLow);
            stored.maskHigh = static_cast<int32_t>(maskHigh);
            bin->UpdateStored(i, stored);
        }
        StampRecordingBin();
        // Leaving after the first match also means the loop never goes on with indexes that
        // RemoveStored has shifted.
        return;
    }
    SStoredEntry added;
    added.kind = SStoredEntry::EKind::Connect;
    added.flags = m_nRecordingFlags;
    added.target = target;
    added.source = source;
    added.maskLow = static_cast<int32_t>(maskLow);
    added.maskHigh = static_cast<int32_t>(maskHigh);
    // A connect entry has no command to go with it, hence the null.
    bin->AppendStored(added, nullptr);
    StampRecordingBin();
}

// The first toggle stores Set / Clear, the next four step through Set, Clear, Toggle and Pulse,
// and the sixth removes the entry. Entries are matched by GPI and overlapping flags, as in
// RecordConnect.
void CPanel_Context::RecordGpiToggle(CMatrix_Component* gpi)
{
    IRecordingBin* bin = GetRecordingBin();
    if (!bin)
        return;
    for (int i = 0; i < bin->GetStoredCount(); ++i)
    {
        SStoredEntry stored = bin->GetStored(i);
        if (stored.kind != SStoredEntry::EKind::Gpi || stored.gpi != gpi || !(stored.flags & m_nRecordingFlags))
            continue;
        stored.flags = m_nRecordingFlags;
        stored.action = prd::NextGpiAction(stored.action);
        // A stored entry comes back to Set / Clear only by going round, since a new one gets that
        // action further down without passing here.
        if (stored.action == SStoredEntry::eeGpiAction_SetClear)
            bin->RemoveStored(i);  // round the cycle: the entry goes
        else
            bin->UpdateStored(i, stored);
        StampRecordingBin();
        return;
    }
    SStoredEntry added;
    added.kind = SStoredEntry::EKind::Gpi;
    added.flags = m_nRecordingFlags;
    added.gpi = gpi;
    added.action = SStoredEntry::eeGpiAction_SetClear;
    bin->AppendStored(added, nullptr);
    StampRecordingBin();
}

// Treats the commands of a component as one group: if the bin holds some of them they all go,
// otherwise they are all added. Flags are neither compared nor set from the recording flags here.
void CPanel_Context::RecordCommands(CMatrix_Component* component)
{
    if (!component)
        return;
    Entry entry(*this);
    IRecordingBin* bin = GetRecordingBin();
    if (!bin)
        return;
    bool removed = false;
    // Runs from the end so that a removal does not shift the entries still to be looked at.
    for (int i = bin->GetStoredCount() - 1; i >= 0; --i)
    {
        const SStoredEntry stored = bin->GetStored(i);
        if (stored.kind == SStoredEntry::EKind::SecondaryCommand && stored.component == component)
        {
            bin->RemoveStored(i);
            removed = true;
        }
    }
    if (!removed)
        if (CMatrix_ComponentCommandArray* commands = component->GetCommandArray())
            for (int i = 0; i < commands->GetSize(); ++i)
                if (CMatrix_ComponentCommand* command = commands->GetAt(i))
                {
                    // The entry names just the component; the command itself goes to the bin as
                    // the second argument, and empty places in the array are skipped.
                    SStoredEntry added;
                    added.kind = SStoredEntry::EKind::SecondaryCommand;
                    added.component = component;
                    bin->AppendStored(added, command);
                }
    StampRecordingBin();
}

// A key with the record bit starts a new recording into a scratch bin; other keys save the current
// state into their folder at once.
void CPanel_Context::StoreOrRecord(CPanel_Button* key)
{
    if (!key)
        return;
    Entry entry(*this);
    if (key->TestParameter(prd::kRecordUserActions))
    {
        // Remembered so that FinishRecording can find the folder to fill. DiscardRecordingBin
        // leaves this field alone, whereas CancelRecording would clear it again.
        m_pRecordingKey = key;
        DiscardRecordingBin();
        StartRecording(nullptr);
        return;
    }
    // Without an attached folder nothing is saved, but the hold still ends and the key is still
    // refreshed.
    if (IStorageFolder* folder = AsStorageFolder(GetAttachedStorage(key)))
        folder->SaveState(key);
    m_pHoldKey = nullptr;
    NotifyItemChanged(key->GetItem());
}

// With a recording key, the entries move into the bin of that key's folder; without one, a bin
// handed over simply keeps them and a scratch bin is deleted with them.
void CPanel_Context::FinishRecording()
{
    Entry entry(*this);
    if (IRecordingBin* bin = GetRecordingBin())
    {
        if (CPanel_Button* key = m_pRecordingKey.Get())
            if (IStorageFolder* folder = AsStorageFolder(GetAttachedStorage(key)))
            {
                // The comparison keeps a bin from taking from itself, which would lose the entries
                // in a bin that empties itself before copying.
                if (IRecordingBin* target = folder->GetOrCreateRecordingBin(); target && target != bin)
                {
                    target->TakeStoredFrom(*bin);
                    target->SetRecorded(true);
                }
                NotifyItemChanged(key->GetItem());
            }
        // Comes after TakeStoredFrom, which still reads the scratch bin.
        if (m_pRecordingOriginal.IsNull())
            bin->DeleteBin();
        m_pRecordingBin = nullptr;
        m_pRecordingOriginal = nullptr;
    }
    // From here on the steps run even when no recording was active, so the call also deselects the
    // target then.
    m_pRecordingKey = nullptr;
    BumpChangeCount();
    ClearTarget(GetScopeRaw(0));
}

// Ends the recording without a change count and without forgetting the key; CancelRecording adds
// both, and StoreOrRecord relies on the key staying.
void CPanel_Context::DiscardRecordingBin()
{
    Entry entry(*this);
    if (IRecordingBin* bin = GetRecordingBin())
    {
        // Only a scratch bin is thrown away: a bin handed to StartRecording (a scheduled
        // event's, a preset's) stays with what it holds.
        if (m_pRecordingOriginal.IsNull())
        {
            bin->ClearStored();
            bin->DeleteBin();
        }
    }
    m_pRecordingBin = nullptr;
    m_pRecordingOriginal = nullptr;
}

// Unlike FinishRecording, this copies nothing into the key's folder and leaves the selected target
// as it is.
void CPanel_Context::CancelRecording()
{
    Entry entry(*this);
    DiscardRecordingBin();
    m_pRecordingKey = nullptr;
    m_pRecordingOriginal = nullptr;
    BumpChangeCount();
}

// --- alarms -----------------------------------------------------------------------------------------------------

void CPanel_Context::AcknowledgeAlarmEvents(uint64_t time, CMatrix_Component* acknowledger)
{
    Entry entry(*this);
    // Without an alarm collection the call ends here, and the alarm GPI is not cleared either.
    CPanel_Collection* alarms = FindCollection("iAlarm");
    if (!alarms)
        return;
    // Gathered before the collection is cleared, because the names the choice depends on go with
    // it.
    std::vector<CmReportingEvent*> events;
    for (const auto& [name, component] : alarms->GetNamedEntries())
    {
        auto* event = DynamicDowncast<CmReportingEvent>(component);
        // All three conditions must hold: a reporting event, a name starting with "Event" in any
        // case, and an alarm module as origin.
        if (event && prd::StartsWithNoCase(name, "Event") && AsAlarmModule(event->GetOrigin()))
            events.push_back(event);
    }
    // Drops all the entries, including those the filter passed over, which are therefore never
    // acknowledged from here.
    alarms->Clear();
    // A module may go on into the context of a secondary panel: after this context's lock.
    Entry::Defer([events, time, acknowledger, gpi = m_pGpi.Get(), self = this] {
        // The event list and the GPI were captured by value, so this needs neither the emptied
        // collection nor m_pGpi as it may be by then.
        for (CmReportingEvent* event : events)
            if (IAlarmAcknowledgement* module = AsAlarmAcknowledgement(event->GetOrigin()))
                module->AcknowledgeEvent(time, event, acknowledger);
        // Cleared after the modules have been told, and even when no event was chosen. The context
        // is the requester here, not the panel.
        if (IGpiControl* control = AsGpiControl(gpi))
            control->Clear(self);
    });
}

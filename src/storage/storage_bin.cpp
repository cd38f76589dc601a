/*
 * Keeps an ordered array of stored entries, recalls them, captures new ones through the template
 * entries of the parent folder tree, and reports whether the stored state matches the live one.
 * Load and Save only queue a request; RecallEntries and CaptureEntries do the work under the
 * storage section. Both paths then restart the update timer, whose event runs EvaluateStatus, so
 * status follows a change with a delay. The storage section guards the entries and is entered
 * again by nested calls, so it has to be recursive, while m_TimerLock guards just the two timer
 * pointers. The rest serves commands, snapshots and the archive forms.
 */
#include "storage/storage_bin.h"

#include <algorithm>
#include <climits>

#include "comm/express.h"
#include "core/block_allocator.h"
#include "core/cx_archive.h"
#include "core/cx_time.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "document/storage_groups.h"
#include "engine/queued.h"
#include "engine/queued_storage.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "model/pseudo_device.h"
#include "model/signal.h"
#include "storage/boxed_entries.h"
#include "storage/boxing.h"
#include "storage/pointer_table.h"
#include "storage/storage_prefetch.h"
#include "storage/storage_template.h"
#include "storage/stored_entries.h"
#include "timing/timeline_timer.h"

MV_IMPLEMENT_SERIAL(CMatrix_StorageBin, CMatrix_Storage, 1)

namespace storage_bin_detail {

// The %s takes the bin's name once, when RestartTimer creates the timer; later restarts move the
// due time and leave the label alone.
constexpr const char* kUpdateLabel = "Storage(%s): Update";
constexpr const char* kPendingLabel = "Storage(%s): Pending";
// Due times count in units of 100 ns, so a delay of 50 ms becomes 500,000 units.
constexpr uint32_t kHundredNsPerMs = 10'000;
/// Slots of a pseudo device (one bit each in a slot mask).
constexpr int kSlots = 64;

// Both the offered command names and the parsing in TakeParameter are built here, so the two
// cannot drift apart.
std::string DegreeCommand(const char* name) { return std::string(name) + std::string(CMatrix_Component::kArgumentMarker); }

/// The box name after "Load°" / "Save°" when `text` begins with it (no regard to case).
bool TakeParameter(const std::string& text, const char* name, std::string& parameter)
{
    const std::string head = DegreeCommand(name);
    if (text.size() < head.size() || !EqualsNoCase(std::string_view(text).substr(0, head.size()), head))
        return false;
    // The rest is passed on as typed, blanks included, and is empty when nothing follows the
    // marker.
    parameter = text.substr(head.size());
    return true;
}

CMatrix_PseudoDevice* AsDevice(CMatrix_Component* component)
{
    return component && component->IsKindOf(CMatrix_PseudoDevice::GetThisClass())
               ? static_cast<CMatrix_PseudoDevice*>(component)
               : nullptr;
}

/// A recall of thousands of entries misses the cache on each entry and on both of its signals
/// (a connect request holds them and the entry first thing): it asks for them this many entries
/// ahead.
constexpr size_t kRecallAhead = 8;
/// The first bytes of a signal hold its reference count.
constexpr size_t kSignalBytesTouched = 128;
/// How many entries ahead a save's merge and capture ask for the memory they read next.
constexpr size_t kSaveAhead = 8;

/// The template entries a save captures: the folders' entries in order, an entry dropped when
/// one kept before names the same component with the same capture kind (one hash look-up each).
/// An entry without a component captures nothing and is left out.
std::vector<CMatrix_StorageTemplateEntry*> MergeTemplates(const std::vector<CMatrix_Storage*>& folders)
{
    // Flattening the folders first gives the total needed to size the table and lets the loop
    // below look ahead across folder borders.
    std::vector<CMatrix_StorageTemplateEntry*> named;
    for (const CMatrix_Storage* folder : folders)
        for (const auto& slot : folder->GetTemplate())
            if (CMatrix_StorageTemplateEntry* entry = slot.Get())
                named.push_back(entry);
    // Sized for the case that nothing is dropped, so it does not grow: 3 entries give bit_ceil(3 *
    // 2 + 2) = 8 slots, at most half of them used.
    CPointerKindTable<bool> kept(named.size());
    std::vector<CMatrix_StorageTemplateEntry*> merged;
    merged.reserve(named.size());
    for (size_t i = 0; i < named.size(); ++i)
    {
        if (i + kSaveAhead < named.size())
            named[i + kSaveAhead]->PrefetchMergeKey();
        CMatrix_StorageTemplateEntry* entry = named[i];
        const CMatrix_Component* component = entry->GetComponent();
        // The component is tested first because null marks a free slot in the table. With X/1 in
        // the parent, then X/1 and X/108 in a child folder, the child's X/1 is dropped and its
        // X/108 is kept.
        if (component && kept.Insert(component, entry->GetCaptureKind()))
            merged.push_back(entry);
    }
    return merged;
}

}  // namespace storage_bin_detail

namespace sbd = storage_bin_detail;

CMatrix_StorageBin::CMatrix_StorageBin() = default;

CMatrix_StorageBin::CMatrix_StorageBin(CCommissioner* commissioner) : CMatrix_Storage(commissioner) {}

// Timers go before entries: a timer event leads to EvaluateStatus, which walks m_Entries. Moving
// the pointers out under the lock also makes a late event fail the comparison in OnTimelineEvent.
CMatrix_StorageBin::~CMatrix_StorageBin()
{
    std::shared_ptr<CTimeline_Timer> update, pending;
    {
        std::lock_guard lock(m_TimerLock);
        update = std::move(m_pUpdateTimer);
        pending = std::move(m_pPendingTimer);
    }
    // Outside the timer lock: a firing call into the bin may be waiting for it.
    ReleaseTimelineTimer(update);
    ReleaseTimelineTimer(pending);
    m_Entries.DeleteAll();  // the bin owns its entries
}

// Must stay paired with the operator delete below: both name the same class and block constant, so
// memory returns to the pool it came from.
void* CMatrix_StorageBin::operator new(size_t size) { return AllocateFromBlocks<CMatrix_StorageBin, kPoolBlock>(size); }

void CMatrix_StorageBin::operator delete(void* pointer, size_t size)
{
    FreeToBlocks<CMatrix_StorageBin, kPoolBlock>(pointer, size);
}

// --- entries ---------------------------------------------------------------------------------------

void CMatrix_StorageBin::AddStoreEntry(CMatrix_Store* entry)
{
    // A null is ignored here, whereas SetStoreEntryAt and AppendStoreEntries accept one as an
    // empty slot.
    if (!entry)
        return;
    std::lock_guard section(GetStorageSection());
    entry->SetOwnerBin(this);
    m_Entries.Add(entry);
}

// Null means either an index out of range or an empty slot; callers cannot tell the two apart from
// the result.
CMatrix_Store* CMatrix_StorageBin::GetStoreEntry(int index) const
{
    std::lock_guard section(GetStorageSection());
    return index >= 0 && index < m_Entries.GetSize() ? m_Entries.GetAt(index) : nullptr;
}

// Counts slots, not entries: after RemoveStoreEntry on one of three entries the result is still 3.
int CMatrix_StorageBin::GetStoreEntryCount() const
{
    std::lock_guard section(GetStorageSection());
    return m_Entries.GetSize();
}

void CMatrix_StorageBin::SetStoreEntryAt(int index, CMatrix_Store* entry)
{
    if (index < 0)
        return;
    std::lock_guard section(GetStorageSection());
    if (entry)
        entry->SetOwnerBin(this);
    m_Entries.SetAtGrow(index, entry);
}

bool CMatrix_StorageBin::RemoveStoreEntry(CMatrix_Store* entry)
{
    std::lock_guard section(GetStorageSection());
    const int index = m_Entries.IndexOf(entry);
    if (index < 0)
        return false;
    // The slot is emptied and not closed up, so the indexes of the entries behind it stay as they
    // were.
    m_Entries.SetAtGrow(index, nullptr);
    return true;
}

void CMatrix_StorageBin::AppendStoreEntries(const std::vector<CMatrix_Store*>& entries)
{
    std::lock_guard section(GetStorageSection());
    const int first = m_Entries.GetSize();
    // The old size is read before growing, as it is the index of the first new slot; with 4 slots
    // and 3 new entries, slots 4 to 6 are filled.
    m_Entries.SetSize(first + static_cast<int>(entries.size()));  // one growth, not one per entry
    for (size_t i = 0; i < entries.size(); ++i)
    {
        if (entries[i])
            entries[i]->SetOwnerBin(this);
        m_Entries.SetAt(first + static_cast<int>(i), entries[i]);
    }
}

void CMatrix_StorageBin::AddEntry(CMatrix_Component* store) { AddStoreEntry(AsStore(store)); }

// Takes no lock itself, so the caller must hold the storage section. Reading adds entries straight
// to the array, without the owner that AddStoreEntry would set, and this makes up for it.
void CMatrix_StorageBin::AdoptEntries()
{
    for (const auto& slot : m_Entries)
        if (CMatrix_Store* entry = slot.Get())
            entry->SetOwnerBin(this);
}

// Looks for a filled slot instead of asking for the size, since an array that holds nothing but
// emptied slots counts as empty.
bool CMatrix_StorageBin::IsEmpty() const
{
    std::lock_guard section(GetStorageSection());
    for (const auto& slot : m_Entries)
        if (slot.Get())
            return false;
    return true;
}

// The entries are listed and the array emptied under the section, and Delete runs after that
// block, on entries the array no longer holds. CaptureEntries calls this with the section already
// held, so there the deletes still run inside it.
void CMatrix_StorageBin::ClearEntries()
{
    std::vector<CMatrix_Store*> entries;
    {
        std::lock_guard section(GetStorageSection());
        for (const auto& slot : m_Entries)
            if (CMatrix_Store* entry = slot.Get())
                entries.push_back(entry);
        m_Entries.RemoveAll();
        m_bRecorded = false;
    }
    for (CMatrix_Store* entry : entries)
        entry->Delete();
}

void CMatrix_StorageBin::ReplaceEntries(const std::vector<CMatrix_Store*>& entries,
                                        const std::vector<CMatrix_Store*>* unused)
{
    std::vector<CMatrix_Store*> retired;
    // The unused list names the old entries that may go when others were taken over. With old A,
    // B, C, new A, D and unused B, C, entry A stays alive. Without a list each old entry is
    // retired, so none of them may appear among the new ones. The old entries must be gathered
    // before the slots are overwritten below. The caller holds the storage section.
    if (unused)
        retired = *unused;
    else
        for (const auto& slot : m_Entries)
            if (CMatrix_Store* entry = slot.Get())
                retired.push_back(entry);
    // Slot by slot: a slot that keeps its entry (a re-save in the same order) changes nothing.
    const int count = static_cast<int>(entries.size());
    m_Entries.SetSize(count);  // one growth at most
    for (int i = 0; i < count; ++i)
    {
        CMatrix_Store* entry = entries[static_cast<size_t>(i)];
        if (entry)
            entry->SetOwnerBin(this);
        m_Entries.SetAt(i, entry);
    }
    // Deleting comes last, when no slot refers to a retired entry any more.
    for (CMatrix_Store* entry : retired)
        entry->Delete();
}

// --- node operations -------------------------------------------------------------------------------

void CMatrix_StorageBin::OnTimelinePhase(CMatrix_Component* requester, int32_t eventKind, int32_t code,
                                         int32_t reserved)
{
    std::lock_guard section(GetStorageSection());
    for (const auto& slot : m_Entries)
        if (CMatrix_Store* entry = slot.Get())
            entry->OnTimelinePhase(requester, eventKind, code, reserved);
}

// The deadline keeps a recall whose completion does not arrive from blocking later ones: once it
// has passed, the flag alone no longer counts.
bool CMatrix_StorageBin::IsRecallPending() const
{
    return m_bRecallPending.load() && CxTime::GetCurrentTime() < m_RecallDeadline.load();
}

// Saving needs the parent's template entries, so a bin without a parent cannot be saved.
bool CMatrix_StorageBin::CanSave() const
{
    const CMatrix_Storage* parent = GetParent();
    return parent && parent->CanSave();
}

void CMatrix_StorageBin::Load(CMatrix_Component* requester, int32_t mode) { QueueStorageLoad(requester, this, mode); }

void CMatrix_StorageBin::LoadIntoBox(CMatrix_Component* requester, CBoxing_Box* box, int32_t mode)
{
    if (box)
        QueueStorageLoadInto(requester, this, box, mode);
}

void CMatrix_StorageBin::Save(CMatrix_Component* requester) { QueueStorageSave(requester, this); }

void CMatrix_StorageBin::SaveFromBox(CMatrix_Component* requester, CBoxing_Box* box)
{
    if (box)
        QueueStorageSaveFrom(requester, this, box);
}

// --- recall ----------------------------------------------------------------------------------------

bool CMatrix_StorageBin::RecallEntries(CMatrix_Component* requester, int32_t mode)
{
    return Recall(requester, nullptr, mode);
}

bool CMatrix_StorageBin::RecallEntriesIntoBox(CMatrix_Component* requester, CMatrix_Component* box, int32_t mode)
{
    auto* target = box && box->IsKindOf(CBoxing_Box::GetThisClass()) ? static_cast<CBoxing_Box*>(box) : nullptr;
    // False would tell the caller that the recall was dropped because another is pending, so a
    // missing box or a component of another class answers true.
    if (!target)
        return true;  // nothing to load into (not a drop)
    return Recall(requester, target, mode);
}

// Must run under the storage section. The result keeps the order of the slots but leaves out empty
// ones, so "last" is an index into the result and not into m_Entries; it is -1 when there is no
// connect entry. Slots holding connect, empty, connect, GPI give three items and last = 1.
std::vector<CMatrix_StorageBin::SRecallItem> CMatrix_StorageBin::GatherRecall(const CBoxing_Box* box, int& last,
                                                                           bool& anyDevice) const
{
    // One look at every entry: the slot pass, the last connect entry and the recall itself all
    // work from what is gathered here.
    std::vector<SRecallItem> items;
    items.reserve(static_cast<size_t>(m_Entries.GetSize()));
    last = -1;
    anyDevice = false;
    for (const auto& slot : m_Entries)
    {
        CMatrix_Store* entry = slot.Get();
        if (!entry)
            continue;
        SRecallItem& item = items.emplace_back();
        item.entry = entry;
        // A boxed connect counts as the last connect only when a box is given, because a plain
        // load does nothing with it.
        auto* connect = DynamicDowncast<CMatrix_StoreSignal>(entry);
        if (connect || (box && DynamicDowncast<CMatrix_StoreBoxedSignal>(entry)))
            last = static_cast<int>(items.size()) - 1;
        if (!connect || box)
            continue;  // into a box every entry recalls as itself
        item.connect = connect;
        item.target = connect->GetTarget();
        item.source = connect->GetSource();
        // A copy, so that SlotPass can clear bits for this recall without changing the stored
        // entry.
        item.mask = connect->GetSlotMask();
        if (item.target && item.source)
        {
            item.hasDevice = sbd::AsDevice(item.target->GetTargetDevice()) || sbd::AsDevice(item.source->GetSourceDevice());
            anyDevice = anyDevice || item.hasDevice;
        }
    }
    return items;
}

// Walks the items in order and marks each complete item's target, then looks at the slots its mask
// selects on the pseudo devices of both sides. The first selected slot whose target is already
// marked loses its bit, and the search for that item ends there. With mask 0b0110 and the target
// of slot 1 marked, 0b0100 remains.
void CMatrix_StorageBin::SlotPass(std::vector<SRecallItem>& items)
{
    // The marks live in this table, not in the signals, so nothing is left to clear.
    CPointerKindTable<bool> marked(items.size());
    for (SRecallItem& item : items)
    {
        // Null must be ruled out before Insert, since it cannot be a key. The mark is set before
        // the device test, so targets without a pseudo device are seen by later items too.
        if (!item.connect || !item.target || !item.source || !marked.Insert(item.target, 0))
            continue;  // a later entry of the same target is left as it is
        if (!item.hasDevice)
            continue;
        const CMatrix_PseudoDevice* devices[2] = {sbd::AsDevice(item.target->GetTargetDevice()),
                                                  sbd::AsDevice(item.source->GetSourceDevice())};
        uint64_t& mask = item.mask;
        // The bound is tested before the shift, because shifting a 64-bit value by 64 is
        // undefined. The second test ends the loop once no higher bit is set.
        for (int n = 0; n < sbd::kSlots && (mask >> n) != 0; ++n)
        {
            if (!(mask & (uint64_t{1} << n)))
                continue;
            const bool taken = std::any_of(std::begin(devices), std::end(devices), [&](const CMatrix_PseudoDevice* d) {
                // A null from GetTargetAt is harmless here: Contains answers false for it.
                return d && marked.Contains(d->GetTargetAt(n));
            });
            if (taken)
            {
                mask &= ~(uint64_t{1} << n);
                break;
            }
        }
    }
}

bool CMatrix_StorageBin::Recall(CMatrix_Component* requester, CBoxing_Box* box, int32_t mode)
{
    {
        std::lock_guard section(GetStorageSection());
        // The test and the setting of the flag share one section, so of two recalls arriving
        // together the second is dropped and returns false.
        if (IsRecallPending())
            return false;
        // The deadline is stored before the flag: IsRecallPending reads both without the section
        // and would otherwise pair a new flag with an old deadline.
        m_RecallDeadline.store(CxTime::GetCurrentTime() + kPendingSpan);
        m_bRecallPending.store(true);
        // Kept so that OnConnectDone can pass the result on to whoever asked for the recall.
        m_LastRequester = requester;
        NotifyWithParent(kNotifyRecallStarted);

        int last = -1;
        bool anyDevice = false;
        std::vector<SRecallItem> items = GatherRecall(box, last, anyDevice);
        // Marks matter only where a pseudo device's slots are looked at.
        if (anyDevice)
            SlotPass(items);
        // Without a connect entry no completion will come back to the bin, so the pending state
        // ends at once instead of waiting for its deadline.
        if (last < 0)
            ClearPending();
        for (size_t i = 0; i < items.size(); ++i)
        {
            if (i + sbd::kRecallAhead < items.size())
            {
                const SRecallItem& ahead = items[i + sbd::kRecallAhead];
                PrefetchStoreBytes(ahead.connect, sizeof(CMatrix_StoreSignal));
                PrefetchStoreBytes(ahead.target, sbd::kSignalBytesTouched);
                PrefetchStoreBytes(ahead.source, sbd::kSignalBytesTouched);
            }
            const SRecallItem& item = items[i];
            // The last connect entry is recalled in the bin's own name, so its completion reaches
            // the bin's OnConnectDone and ends the pending state. The others name themselves: with
            // three items and last = 1, items 0 and 2 do so.
            CMatrix_Component* entryRequester =
                static_cast<int>(i) == last ? static_cast<CMatrix_Component*>(this) : item.entry;
            // Connects gathered for a plain load use the mask that SlotPass may have reduced;
            // everything else, and each entry of a load into a box, resolves itself through
            // Recall.
            if (item.connect)
                item.connect->RecallOverSlots(entryRequester, mode, item.mask);
            else
                item.entry->Recall(entryRequester, box, mode);
        }
    }
    // Restarted after the section is left. Both events run EvaluateStatus; the second one gives it
    // a chance to report that the pending state has ended.
    RestartTimer(m_pUpdateTimer, sbd::kUpdateLabel, kUpdateDelayMs);
    RestartTimer(m_pPendingTimer, sbd::kPendingLabel, kPendingDelayMs);
    return true;
}

void CMatrix_StorageBin::ClearPending()
{
    m_LastRequester = nullptr;
    m_bRecallPending.store(false);
    NotifyWithParent(kNotifyRecallEnded);
}

void CMatrix_StorageBin::OnConnectDone(CMatrix_Component* target, CMatrix_Component* source, int32_t result)
{
    // The requester has to be read before ClearPending, which drops it.
    if (CMatrix_Component* requester = m_LastRequester.Get())
        requester->OnConnectDone(target, source, result);
    ClearPending();
}

void CMatrix_StorageBin::NotifyWithParent(uint32_t kind)
{
    NotifyChanged(kind);
    if (CMatrix_Storage* parent = GetParent())
        parent->NotifyChanged(kind);
}

// --- save ------------------------------------------------------------------------------------------

void CMatrix_StorageBin::CaptureEntries(CMatrix_Component*, CMatrix_Component* boxComponent)
{
    // A component that is not a box turns this into a plain save, unlike RecallEntriesIntoBox,
    // which then does nothing.
    auto* box = boxComponent && boxComponent->IsKindOf(CBoxing_Box::GetThisClass())
                    ? static_cast<CBoxing_Box*>(boxComponent)
                    : nullptr;
    {
        std::lock_guard section(GetStorageSection());
        CMatrix_Storage* parent = GetParent();
        // No parent means no template entries: the bin ends up empty, and its saved time is left
        // alone because StampSaved is not reached.
        if (!parent)
        {
            ClearEntries();
            return;
        }
        m_bRecorded = false;
        // Folders: the parent, then depth first every descendant folder with template entries.
        std::vector<CMatrix_Storage*> folders;
        // A stack replaces recursion. Children are pushed last to first so that they come off in
        // order: a parent P with children A and B, where A holds A1, gives P, A, A1, B. A child
        // whose template count is zero is not pushed, so nothing below it is visited. This order
        // decides which duplicate MergeTemplates keeps.
        std::vector<CMatrix_Storage*> pending{parent};
        while (!pending.empty())
        {
            CMatrix_Storage* folder = pending.back();
            pending.pop_back();
            folders.push_back(folder);
            const auto& children = folder->GetChildren();
            for (int i = children.GetSize() - 1; i >= 0; --i)
                if (CMatrix_Storage* child = children.GetAt(i); child && child->GetTemplateCount() != 0)
                    pending.push_back(child);
        }
        std::vector<CMatrix_StorageTemplateEntry*> merged = sbd::MergeTemplates(folders);
        std::vector<CMatrix_Store*> captured;
        std::vector<CMatrix_Store*> unused;
        {
            // The connects of the last save are taken over where the capture makes the same
            // target's again (not into a box: those are other entries).
            std::vector<CMatrix_Store*> previous;
            // For a box the list stays empty, so no old entry is offered for reuse.
            if (!box)
            {
                previous.reserve(static_cast<size_t>(m_Entries.GetSize()));
                for (const auto& slot : m_Entries)
                    if (CMatrix_Store* entry = slot.Get())
                        previous.push_back(entry);
            }
            CStoreConnectReuse reuse(previous, captured);
            captured.reserve(merged.size());
            for (size_t i = 0; i < merged.size(); ++i)
            {
                // The entry first, then (once it is there) its component.
                if (i + 2 * sbd::kSaveAhead < merged.size())
                    merged[i + 2 * sbd::kSaveAhead]->PrefetchMergeKey();
                if (i + sbd::kSaveAhead < merged.size())
                    PrefetchStoreBytes(merged[i + sbd::kSaveAhead]->GetComponent(), kStoreCacheLine);
                merged[i]->CaptureInto(captured, box);
            }
            // Asked after the loop, since only then is it settled which old entries the capture
            // has taken over.
            unused = reuse.TakeUnused();
        }
        if (IsFormattedTraceOn())
            for (CMatrix_Store* entry : captured)
                TraceHighlighted("Stored: %s\v", entry->GetShortName().c_str());
        // With a box nothing was offered for reuse and the unused list is empty, so null is passed
        // to retire each old entry; otherwise the old ones would be left behind undeleted.
        ReplaceEntries(captured, box ? nullptr : &unused);
    }
    StampSaved();
    RestartTimer(m_pUpdateTimer, sbd::kUpdateLabel, kUpdateDelayMs);
}

void CMatrix_StorageBin::StampSaved()
{
    // One reading of the clock serves both the saved time and Touch, so the two stamps agree.
    const uint64_t now = CxTime::GetCurrentTime();
    SetSavedTimeValue(now);
    Touch(now, static_cast<int32_t>(kNotifyStatus));
    PostUpdateAllViews(eeStorageHint_BinChanged, this);
    // The group snapshot belongs to the matrix, so a bin that is not part of one skips it.
    if (CMatrix* root = GetMatrix())
        UpdateStorageGroupSnapshot(*root, this);
}

// --- status ----------------------------------------------------------------------------------------

void CMatrix_StorageBin::EvaluateStatus()
{
    bool changed = false;
    {
        std::lock_guard section(GetStorageSection());
        // Starts as a match and looks for one contradiction, so an empty bin matches, as do
        // entries that lack a signal and entries of kinds not compared here.
        bool match = true;
        for (const auto& slot : m_Entries)
        {
            CMatrix_Store* entry = slot.Get();
            if (auto* connect = DynamicDowncast<CMatrix_StoreSignal>(entry))
            {
                CmSignal* target = connect->GetTarget();
                CmSignal* stored = connect->GetSource();
                if (!target || !stored)
                    continue;
                // The stored source may be the target's direct source or its upstream one; either
                // counts as a match.
                const CmSignal* current = target->GetSource();
                const CmSignal* upstream = target->GetUpstreamSource();
                // A concealed source that matches neither is replaced by its own upstream source
                // for one more comparison. If S is concealed and fed by U, a target now showing U
                // still matches.
                if (stored->IsConcealed() && stored != current && stored != upstream)
                    stored = stored->GetUpstreamSource();
                if (stored != current && stored != upstream)
                {
                    match = false;
                    break;
                }
            }
            else if (auto* gpi = DynamicDowncast<CMatrix_StoreGPI>(entry))
            {
                const CGpi* object = gpi->GetGpi();
                if (!object)
                    continue;
                const bool high = object->GetRawState();
                // An entry that is neither set nor clear contradicts neither state, so it cannot
                // break the match.
                if ((high && gpi->IsClear()) || (!high && gpi->IsSet()))
                {
                    match = false;
                    break;
                }
            }
        }
        // The exchange returns the previous value, so a change is seen once, on the evaluation
        // where it happens.
        const bool wasActive = m_bActive.exchange(match);
        if (wasActive != match)
        {
            changed = true;
            // Reaching the stored state ends the pending state even if no completion has come in.
            if (match)
                m_bRecallPending.store(false);
        }
        const bool pending = IsRecallPending();
        // The pending state can lapse by time alone, without a call, so it is compared with the
        // value last reported. The exchange runs even when a change has been found already, which
        // keeps that value current.
        changed |= m_bPendingReported.exchange(pending) != pending;
    }
    // Sent after the section is left, so listeners are not called while the entries are locked.
    if (changed)
        NotifyChanged(kNotifyStatus);
}

void CMatrix_StorageBin::RestartTimer(std::shared_ptr<CTimeline_Timer>& timer, const char* label, uint32_t delayMs)
{
    const uint64_t due = CxTime::GetCurrentTime() + uint64_t{delayMs} * sbd::kHundredNsPerMs;
    std::lock_guard lock(m_TimerLock);
    // An existing timer is only moved, so several restarts within the delay lead to one
    // evaluation. The lock also covers creation, which keeps two threads from making a timer each.
    if (timer)
    {
        timer->SetDueTime(due);
        return;
    }
    timer = CTimeline_Timer::Create(this, FormatStoreText(label, GetName().c_str()));
    timer->SetDueTimeAndOrder(due, kTimerOrder);
}

// Returns a shared copy made under the lock, so the caller's timer stays alive even if the bin
// gives up its own; it is null before the first restart.
std::shared_ptr<CTimeline_Timer> CMatrix_StorageBin::GetUpdateTimer() const
{
    std::lock_guard lock(m_TimerLock);
    return m_pUpdateTimer;
}

std::shared_ptr<CTimeline_Timer> CMatrix_StorageBin::GetPendingTimer() const
{
    std::lock_guard lock(m_TimerLock);
    return m_pPendingTimer;
}

bool CMatrix_StorageBin::OnReferenceNotify(CComponent*, uint32_t)
{
    // Runs under the notifying component's lock: only the timer moves here.
    RestartTimer(m_pUpdateTimer, sbd::kUpdateLabel, kUpdateDelayMs);
    return true;
}

void CMatrix_StorageBin::OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer)
{
    bool ours = false;
    {
        std::lock_guard lock(m_TimerLock);
        // Only the comparison needs the lock. EvaluateStatus takes the storage section, and
        // running it outside keeps the two locks from being nested here.
        ours = timer && (timer == m_pUpdateTimer || timer == m_pPendingTimer);
    }
    if (ours)
        EvaluateStatus();
    else
        CMatrix_Storage::OnTimelineEvent(std::move(timer));
}

// --- commands and texts ----------------------------------------------------------------------------

bool CMatrix_StorageBin::GetCommandNames(CMatrix_Component*, std::string& names) const
{
    // A bin bound to a space offers the forms that take a box name, the others the plain ones; a
    // line break separates the names.
    names = GetBoundSpace() ? sbd::DegreeCommand("Load") + "\n" + sbd::DegreeCommand("Save") : "Load\nSave";
    return true;
}

void CMatrix_StorageBin::ExecuteCommand(CMatrix_Component* requester, const std::string& command, int32_t)
{
    if (EqualsNoCase(command, "Load"))
        return Load(requester, kStoreLoadMode);
    if (EqualsNoCase(command, "Save"))
        return Save(requester);
    std::string boxName;
    // The plain commands were handled above, even for a bin bound to a space. "Save" is tried only
    // if "Load" did not match, so with "New Box 1" after the save marker, load is false and
    // SaveFromBox gets that box. An unknown command, a bin without a space or an unknown box is
    // ignored.
    const bool load = sbd::TakeParameter(command, "Load", boxName);
    if (!load && !sbd::TakeParameter(command, "Save", boxName))
        return;
    const CBoxing_Space* space = GetBoundSpace();
    CBoxing_Box* box = space ? space->FindBoxByName(boxName) : nullptr;
    if (!box)
        return;
    if (load)
        LoadIntoBox(requester, box, kStoreLoadMode);
    else
        SaveFromBox(requester, box);
}

std::string CMatrix_StorageBin::GetTypeName() const { return "Storage Disk"; }

// With a parent "Cams", its default bin reads "Cams.default", or "Cams.default (Day)" when it is
// named "Day"; another bin of that name reads just "Day".
std::string CMatrix_StorageBin::GetShortName() const
{
    const CMatrix_Storage* parent = GetParent();
    if (!parent || parent->PeekDefaultBin() != this)
        return GetName();
    if (GetName().empty())
        return parent->GetName() + ".default";
    return parent->GetName() + ".default (" + GetName() + ")";
}

void CMatrix_StorageBin::ExportExpress(CExpressNode* parent)
{
    if (!parent)
        return;
    auto* node = new CExpressNode(parent, eeStorageTag_Bin, this);
    node->AddText(eeStorageTag_Name, GetShortName());
    node->AddByte(eeStorageTag_Empty, IsEmpty() ? 1 : 0);
    node->AddQword(eeStorageTag_SavedTime, GetSavedTimeValue());
    auto* list = new CExpressNode(node, eeStorageTag_Entries, this);
    CxFormatter_Scheduler formatter;
    std::lock_guard section(GetStorageSection());
    // Empty slots are left out, so the position of an exported entry can differ from its slot
    // index.
    for (const auto& slot : m_Entries)
        if (CMatrix_Store* entry = slot.Get())
        {
            auto* item = new CExpressNode(list, eeStorageTag_Entry, entry);
            std::string text;
            formatter.Format(text, entry);
            item->AddText(eeStorageTag_EntryText, text);
        }
}

// --- ITransitoryStorageBin ---------------------------------------------------------------------------

uint64_t CMatrix_StorageBin::GetStamp1() const { return GetStateTime().GetValue(); }

std::string CMatrix_StorageBin::GetText(int index) const
{
    switch (index)
    {
    case 0: return GetName();
    case 1: return GetSecondText();
    case 2: return GetThirdText();
    default: return std::string();
    }
}

void CMatrix_StorageBin::SetText(int index, const std::string& text)
{
    switch (index)
    {
    case 0: SetNameValue(text); break;
    case 1: SetSecondText(text); break;
    case 2: SetThirdText(text); break;
    default: break;
    }
}

void CMatrix_StorageBin::SetStamps(uint64_t stamp1, uint64_t stamp2)
{
    // A zero first stamp leaves the state time as it is, while the second stamp is stored even
    // when it is zero.
    if (stamp1 != 0)
        SetStateTime(CxTime(stamp1));
    SetSavedTimeValue(stamp2);
}

// --- copies ------------------------------------------------------------------------------------------

std::shared_ptr<Transitory_StorageBin> CMatrix_StorageBin::MakeSnapshot() const
{
    auto snapshot = std::make_shared<Transitory_StorageBin>(*this);
    // UpdateFrom runs under the section, so the snapshot shows the entries of one moment and can
    // be written later without the lock.
    std::lock_guard section(GetStorageSection());
    snapshot->UpdateFrom(*this);
    return snapshot;
}

std::shared_ptr<Transitory_StorageBin> CMatrix_StorageBin::GetLastSnapshot() const
{
    std::lock_guard section(GetStorageSection());
    return m_pLastSnapshot;
}

int32_t CMatrix_StorageBin::WriteSyncRecord(CArchive& ar)
{
    if (!ar.IsStoring())
        return 0;
    std::shared_ptr<Transitory_StorageBin> snapshot = MakeSnapshot();
    {
        // The section covers the pointer alone; the record below is written from the snapshot, so
        // a slow archive does not hold up the entries.
        std::lock_guard section(GetStorageSection());
        m_pLastSnapshot = snapshot;
    }
    // ReadServerSyncRecord reads these fields in the same order: kind, version, stamp, then the
    // snapshot object.
    ar << kRecordKind << kRecordVersion << snapshot->GetStamp1();
    ar.WriteObject(snapshot.get());
    return kRecordWeight;
}

// Both callers rule out null and the bin itself beforehand. Empty slots of the other bin are not
// carried over.
void CMatrix_StorageBin::MoveEntriesFrom(CMatrix_StorageBin& other)
{
    std::lock_guard section(GetStorageSection());
    std::vector<CMatrix_Store*> moved;
    for (const auto& slot : other.m_Entries)
        if (CMatrix_Store* entry = slot.Get())
            moved.push_back(entry);
    for (CMatrix_Store* entry : moved)
        entry->AddRef();  // kept alive between the two arrays
    other.m_Entries.RemoveAll();
    AppendStoreEntries(moved);
    for (CMatrix_Store* entry : moved)
        entry->Release();
    AdoptEntries();
}

// Replaces the bin's content and stamps it as saved, whereas AppendEntriesFrom adds to the content
// and leaves the saved time alone. The other bin ends up without entries in both cases.
void CMatrix_StorageBin::TakeEntriesFrom(CMatrix_StorageBin* other)
{
    if (!other || other == this)
        return;
    ClearEntries();
    MoveEntriesFrom(*other);
    StampSaved();
}

void CMatrix_StorageBin::AppendEntriesFrom(CMatrix_StorageBin* other)
{
    if (other && other != this)
        MoveEntriesFrom(*other);
}

// Copies the entries alone, not the name, texts or times. Empty slots and entries whose Clone
// gives null are skipped, so slot indexes in the copy can differ.
CMatrix_StorageBin* CMatrix_StorageBin::CloneBin() const
{
    auto* copy = new CMatrix_StorageBin(GetCommissioner());
    std::lock_guard section(GetStorageSection());
    std::vector<CMatrix_Store*> clones;
    for (const auto& slot : m_Entries)
        if (const CMatrix_Store* entry = slot.Get())
            if (CMatrix_Store* clone = entry->Clone())
                clones.push_back(clone);
    copy->AppendStoreEntries(clones);
    return copy;
}

void CMatrix_StorageBin::WriteBoxFile(CArchive& archive) const
{
    if (!archive.IsStoring())
        return;
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockRead);
    const CMatrix* root = GetMatrix();
    const platform::Guid identity = root ? root->GetConfigurationId() : platform::Guid{};
    archive << uint16_t{0};
    // The configuration's identity goes ahead of the snapshot, so ReadBoxFile can turn down a file
    // from another configuration before reading any object.
    archive.Write(&identity, sizeof identity);
    std::shared_ptr<Transitory_StorageBin> snapshot = MakeSnapshot();
    archive.WriteObject(snapshot.get());
}

std::unique_ptr<Transitory_StorageBin> CMatrix_StorageBin::ReadBoxFile(CArchive& archive, CMatrix& root,
                                                                       int32_t& error)
{
    // Null comes back both for a storing archive and for a foreign file; error is set only for the
    // latter.
    error = 0;
    if (archive.IsStoring())
        return nullptr;
    CxArchive& ar = RequireConfigurationArchive(archive, "Storage box file");
    uint16_t head = 0;
    ar >> head;  // not used
    platform::Guid identity;
    ar.ReadExact(&identity, sizeof identity);
    if (!(identity == root.GetConfigurationId()))
    {
        error = kBoxFileOtherConfiguration;
        TraceHighlighted("\v*** %s\v", kBoxFileOtherConfigurationText);
        return nullptr;
    }
    // Only the snapshot classes come from a file.
    ar.AddReadableClass(Transitory_StorageBin::GetThisClass());
    // The readable classes and the restriction must be in place before ReadOwnedObject, which
    // creates objects from what the archive names.
    ar.AddReadableClass(Transitory_StorageBinEntry::GetThisClass());
    ar.RestrictToOwnedClasses();
    return std::unique_ptr<Transitory_StorageBin>(
        static_cast<Transitory_StorageBin*>(ar.ReadOwnedObject(Transitory_StorageBin::GetThisClass())));
}

std::shared_ptr<Transitory_StorageBin> ReadServerSyncRecord(CArchive& archive)
{
    CxArchive& ar = RequireConfigurationArchive(archive, "Storage sync record");
    uint16_t kind = 0;
    uint16_t version = 0;
    uint64_t stamp = 0;
    ar >> kind >> version;
    if (kind != IServerSync::kRecordKind || version != IServerSync::kRecordVersion)
        return nullptr;  // older records take another path of the link
    // Read to move past it to the object; the value itself is not used here.
    ar >> stamp;
    ar.AddReadableClass(Transitory_StorageBin::GetThisClass());
    ar.AddReadableClass(Transitory_StorageBinEntry::GetThisClass());
    ar.RestrictToOwnedClasses();
    return std::shared_ptr<Transitory_StorageBin>(
        static_cast<Transitory_StorageBin*>(ar.ReadOwnedObject(Transitory_StorageBin::GetThisClass())));
}

// --- stored forms ------------------------------------------------------------------------------------

void CMatrix_StorageBin::Serialize(CArchive& archive)
{
    CxArchive& ar = RequireConfigurationArchive(archive, "Storage Disk");
    // References to bins inside a bin are written as references.
    const bool owned = ar.RemoveOwnedClass(GetThisClass());
    struct Restore
    {
        CxArchive& ar;
        bool owned;
        ~Restore()
        {
            if (owned)
                ar.AddOwnedClass(CMatrix_StorageBin::GetThisClass());
        }
    } restore{ar, owned};
    SerializeFolder(ar);
    ar.MapObjectIfLegacy(this);
    std::lock_guard section(GetStorageSection());
    if (ar.IsStoring())
    {
        ar << kBinVersion << m_bRecorded;
        // Empty slots are counted and written as null objects, so slot indexes survive a round
        // trip.
        ar.WriteCount(static_cast<uint64_t>(m_Entries.GetSize()));
        for (const auto& slot : m_Entries)
            ar.WriteObject(slot.Get());
        return;
    }
    uint8_t version = 0;
    ar >> version;
    // Version 1 has entries but no recorded flag, and version 0 has neither, in which case the
    // members keep their present values.
    if (version >= 2)
        ar >> m_bRecorded;
    if (version >= 1)
    {
        const uint64_t count = ar.ReadCount(2);
        // The array is indexed with int, so a larger count is refused before the old entries are
        // removed.
        if (count > static_cast<uint64_t>(INT_MAX))
            ar.ThrowArchive(CArchiveException::badIndex);
        m_Entries.RemoveAll();
        for (uint64_t i = 0; i < count; ++i)
            m_Entries.Add(static_cast<CMatrix_Store*>(ar.ReadOwnedObject(CMatrix_Store::GetThisClass())));
    }
    AdoptEntries();
}

void CMatrix_StorageBin::SerializeByRsn(CArchive& archive)
{
    CxArchive& ar = RequireConfigurationArchive(archive, "Storage Disk");
    SerializeFolder(ar);
    ar.MapObjectIfLegacy(this);
    std::lock_guard section(GetStorageSection());
    if (ar.IsStoring())
    {
        ar << kBinVersion << m_bRecorded << static_cast<int32_t>(m_Entries.GetSize());
        for (const auto& slot : m_Entries)
        {
            CMatrix_Store* entry = slot.Get();
            if (!entry)
            {
                // Two zero bytes stand for an empty slot where a class tag would be, so the reader
                // keeps the position.
                ar << uint16_t{0};
                continue;
            }
            ar.WriteClass(entry->GetRuntimeClass());
            entry->SerializeByRsn(ar);
        }
        return;
    }
    uint8_t version = 0;
    int32_t count = 0;
    // Unlike Serialize, this form reads the flag and the count whatever the version says.
    ar >> version >> m_bRecorded >> count;
    if (count < 0)
        ar.ThrowArchive(CArchiveException::badIndex);
    ar.EnsureAvailable(static_cast<uint64_t>(count), sizeof(uint16_t));  // a slot takes a tag at least
    m_Entries.RemoveAll();
    for (int32_t i = 0; i < count; ++i)
    {
        uint32_t objectTag = 0;
        const CRuntimeClass* cls = ar.ReadClass(CMatrix_Store::GetThisClass(), nullptr, &objectTag);
        if (!cls)
        {
            // Tag 0 is the empty slot; another tag that yields no class does not belong here and
            // is an error.
            if (objectTag != 0)
                ar.ThrowArchive(CArchiveException::badIndex);
            m_Entries.Add(nullptr);
            continue;
        }
        // Held by a unique_ptr until it enters the array, so an entry half read when the archive
        // throws is freed.
        std::unique_ptr<CMatrix_Store> entry(static_cast<CMatrix_Store*>(cls->CreateObject()));
        if (!entry)
            ar.ThrowArchive(CArchiveException::badClass);
        // Attached before the entry reads its fields, and registered only once they have been
        // read.
        entry->AttachCommissioner(ar.GetCommissioner());
        entry->SerializeByRsn(ar);
        if (CCommissioner* commissioner = ar.GetCommissioner())
            commissioner->Register(entry.get());
        m_Entries.Add(entry.release());
    }
    AdoptEntries();
}

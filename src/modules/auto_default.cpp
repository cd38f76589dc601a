/*
 * Watches the source signals of a view and runs one action when a source comes into use and
 * another when it falls free. A delayed refresh rebuilds one entry per source from the view; a
 * notification about a source then starts that entry's own short timer, whose event inspects the
 * source. The inspection compares the result with the usage kept in the entry and, on a relevant
 * change, looks up the configured alias and drives the GPI or storage found there. Entries, signal
 * lists, aliases and delays share the state lock, while timers are released and actions executed
 * after it is dropped.
 */
#include "modules/auto_default.h"

#include <algorithm>

#include "core/cx_archive.h"
#include "core/trace.h"
#include "model/meta_object.h"
#include "model/signal.h"
#include "model/signal_state.h"
#include "model/view_information.h"
#include "storage/storage_bin.h"  // the folder header needs the bin complete
#include "storage/storage_folder.h"
#include "timing/gpi.h"
#include "timing/timeline_timer.h"

MV_IMPLEMENT_SERIAL(CModule_AutoDefault, CModule, 1)

namespace auto_default_detail {

constexpr const char* kKind = "AutoDefault";
constexpr uint32_t kLoadedRefreshMs = 10;
constexpr uint32_t kChangedRefreshMs = 1000;
constexpr uint32_t kInspectMs = 10;
constexpr uint32_t kStateChanged = 2;
constexpr uint32_t kSourceTaken = 4;
/// The mode of a folder's "Load" command.
constexpr int32_t kLoadMode = 6;

}  // namespace auto_default_detail

namespace add = auto_default_detail;

CModule_AutoDefault::CModule_AutoDefault() = default;

CModule_AutoDefault::CModule_AutoDefault(CCommissioner* commissioner) : CModule(commissioner) {}

// The refresh timer goes first, because its event would fill the entries again after they were
// taken.
CModule_AutoDefault::~CModule_AutoDefault()
{
    ReleaseAction(m_RefreshTimer);
    std::vector<EntryPointer> entries;
    {
        std::lock_guard lock(StateLock());
        entries = TakeEntries();
    }
    ReleaseEntries(entries);
}

// Call with the state lock held. Empty places left by OnComponentRemoved are skipped, so the
// caller gets entries it can dereference.
std::vector<CModule_AutoDefault::EntryPointer> CModule_AutoDefault::TakeEntries()
{
    std::vector<EntryPointer> entries;
    for (EntryPointer& entry : m_Entries)
        if (entry)
            entries.push_back(std::move(entry));
    m_Entries.clear();
    return entries;
}

// Callers pass entries already taken out of m_Entries and hold no state lock here, since the timer
// event takes that lock itself. A timer that still fires finds no matching entry and does nothing.
void CModule_AutoDefault::ReleaseEntries(std::vector<EntryPointer>& entries)
{
    for (EntryPointer& entry : entries)
        ReleaseTimelineTimer(entry->inspect);
    entries.clear();
}

// --- settings ----------------------------------------------------------------------------------------

void CModule_AutoDefault::SetView(CMatrix_ViewInformation* view)
{
    m_View = view;
    ScheduleRefresh(add::kChangedRefreshMs);
}

std::string CModule_AutoDefault::GetUsedAlias() const
{
    std::lock_guard lock(StateLock());
    return m_UsedAlias;
}

std::string CModule_AutoDefault::GetFreeAlias() const
{
    std::lock_guard lock(StateLock());
    return m_FreeAlias;
}

void CModule_AutoDefault::SetAliases(const std::string& used, const std::string& free)
{
    std::lock_guard lock(StateLock());
    m_UsedAlias = used;
    m_FreeAlias = free;
}

int32_t CModule_AutoDefault::GetUsedDelay() const
{
    std::lock_guard lock(StateLock());
    return m_UsedDelay;
}

int32_t CModule_AutoDefault::GetFreeDelay() const
{
    std::lock_guard lock(StateLock());
    return m_FreeDelay;
}

void CModule_AutoDefault::SetDelays(int32_t used, int32_t free)
{
    std::lock_guard lock(StateLock());
    m_UsedDelay = used;
    m_FreeDelay = free;
}

// The view pointer follows the version byte in all versions; aliases and delays follow from
// version 2 on. An older archive leaves those four as they are. The order of reading must match
// the order of writing: used alias, used delay, free alias, free delay.
void CModule_AutoDefault::Serialize(CArchive& archive)
{
    CModule::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "auto default module");
    if (ar.IsStoring())
    {
        ar << kVersion;
        ar.SerializePointer(m_View);
        std::lock_guard lock(StateLock());
        ar << m_UsedAlias << m_UsedDelay << m_FreeAlias << m_FreeDelay;
        return;
    }
    uint8_t version = 0;
    ar >> version;
    ar.SerializePointer(m_View);
    if (version >= 2)
    {
        // Read into locals first, so the lock is held just for the assignment and other threads
        // see the four values change together.
        std::string used = ar.ReadString();
        int32_t usedDelay = 0;
        ar >> usedDelay;
        std::string free = ar.ReadString();
        int32_t freeDelay = 0;
        ar >> freeDelay;
        std::lock_guard lock(StateLock());
        m_UsedAlias = std::move(used);
        m_UsedDelay = usedDelay;
        m_FreeAlias = std::move(free);
        m_FreeDelay = freeDelay;
    }
    // The entries are not stored, so they are rebuilt by timer shortly after loading.
    ScheduleRefresh(add::kLoadedRefreshMs);
}

// --- run time ----------------------------------------------------------------------------------------

void CModule_AutoDefault::ScheduleRefresh(uint32_t delayMs)
{
    ScheduleAction(m_RefreshTimer, delayMs, ActionLabel(add::kKind, "Refresh"));
}

// Two kinds matter: a state change of this module or its view leads to a refresh after 1000 ms,
// and a taken source leads to an inspection after 10 ms. Anything else, a null source included, is
// ignored, and the result is true in every case.
bool CModule_AutoDefault::OnReferenceNotify(CComponent* source, uint32_t kind)
{
    if (!source)
        return true;
    if (kind == add::kStateChanged && (source == this || source == m_View.Get()))
    {
        ScheduleRefresh(add::kChangedRefreshMs);
        return true;
    }
    if (kind != add::kSourceTaken)
        return true;
    std::lock_guard lock(StateLock());
    // Runs through the whole list without stopping, so a signal that appears at several places of
    // the view has each of its entries inspected.
    for (EntryPointer& entry : m_Entries)
        if (entry && entry->signal == source)
            ScheduleAction(entry->inspect, add::kInspectMs,
                           ActionLabel(add::kKind, ("Inspect " + Text(entry->signal)).c_str()));
    return true;
}

// Moving the entry out leaves a null place in m_Entries until the next refresh, which is why loops
// over it test the pointer first.
void CModule_AutoDefault::OnComponentRemoved(CComponent* component)
{
    std::vector<EntryPointer> removed;
    {
        std::lock_guard lock(StateLock());
        for (EntryPointer& entry : m_Entries)
            if (entry && entry->signal == component)
            {
                removed.push_back(std::move(entry));
                break;
            }
    }
    ReleaseEntries(removed);
}

// Rebuilds everything from the view. The signals are collected before the lock is taken, then both
// lists and the entries are swapped under one lock, so readers never see new sources with old
// targets. Without a view all lists end up empty.
void CModule_AutoDefault::Refresh()
{
    CMatrix_ViewInformation* view = m_View.Get();
    std::vector<CmSignal*> sources, targets;
    if (view)
    {
        for (int n = 0; n < view->GetSourceCount(); ++n)
            if (CmSignal* signal = view->GetFirstEdgeSignal(n))
                sources.push_back(signal);
        for (int n = 0; n < view->GetTargetCount(); ++n)
            if (CmSignal* signal = view->GetSecondEdgeSignal(n))
                targets.push_back(signal);
    }
    std::vector<EntryPointer> old;
    {
        std::lock_guard lock(StateLock());
        old = TakeEntries();
        m_Sources.RemoveAll();
        m_Targets.RemoveAll();
        for (CmSignal* signal : sources)
        {
            m_Sources.Add(signal);
            // A new entry does not inherit the usage of the one it replaces, even for the same
            // signal, so the next inspection compares with the starting value of SEntry.
            auto entry = std::make_shared<SEntry>();
            entry->signal = signal;
            m_Entries.push_back(std::move(entry));
        }
        for (CmSignal* signal : targets)
            m_Targets.Add(signal);
    }
    ReleaseEntries(old);
}

// A signal that is not among the current entries gives the same answer, unknown, as one not yet
// inspected.
EAutoDefaultUsage CModule_AutoDefault::GetUsage(const CmSignal* source) const
{
    std::lock_guard lock(StateLock());
    for (const EntryPointer& entry : m_Entries)
        if (entry && entry->signal == source)
            return entry->usage;
    return eeAutoDefault_Unknown;
}

void CModule_AutoDefault::OnTimelineEvent(std::shared_ptr<CTimeline_Timer> timer)
{
    if (IsAction(m_RefreshTimer, timer))
    {
        Refresh();
        return;
    }
    // The shared pointer is copied under the lock, which keeps the entry alive during Inspect even
    // if a refresh replaces it meanwhile.
    EntryPointer due;
    {
        std::lock_guard lock(StateLock());
        for (const EntryPointer& entry : m_Entries)
            if (entry && entry->inspect == timer)
                due = entry;
    }
    if (due)
        Inspect(due);
}

// A source counts as used when at least one state in its list belongs to a signal among the view's
// targets; connections to signals outside the view do not count. Takes the state lock, so call it
// without holding it.
bool CModule_AutoDefault::IsUsed(CmSignal* source) const
{
    std::vector<CmSignal_State*> fed = source->GetState()->GetFedByList(false);
    std::lock_guard lock(StateLock());
    return std::any_of(fed.begin(), fed.end(),
                       [this](CmSignal_State* state) { return state && m_Targets.IndexOf(state->GetSignal()) >= 0; });
}

// Decides on the change, not on the state: a source found used again runs nothing. Going from
// unknown to used runs the used action, but going from unknown to free runs none, because the free
// action needs a source seen in use before.
void CModule_AutoDefault::Inspect(const EntryPointer& entry)
{
    CmSignal* source = entry->signal;
    const bool used = IsUsed(source);
    EAutoDefaultUsage previous;
    {
        std::lock_guard lock(StateLock());
        // An entry replaced by a refresh meanwhile is left alone.
        if (std::find(m_Entries.begin(), m_Entries.end(), entry) == m_Entries.end())
            return;
        // Old usage is read and new usage written under one lock, so two inspections of the same
        // entry cannot both see the same change.
        previous = entry->usage;
        entry->usage = used ? eeAutoDefault_Used : eeAutoDefault_Free;
    }
    // Both tables are indexed by the previous usage, in the order unknown, free, used. A source
    // now used that was free takes kUsedLines[1], "was Unconnected". Changing the enumeration
    // means changing both tables.
    static const char* const kUsedLines[] = {"\v~CGAutoDefault: Verify: %s - ~CAUsed - (was Unknown)\v",
                                             "\v~CGAutoDefault: Verify: %s - ~CAUsed - (was Unconnected)\v",
                                             "\v~CGAutoDefault: Verify: %s - ~CAUsed\v"};
    static const char* const kFreeLines[] = {"\v~CGAutoDefault: Verify: %s - ~CBFree - (was Unknown)\v",
                                             "\v~CGAutoDefault: Verify: %s - ~CBFree\v",
                                             "\v~CGAutoDefault: Verify: %s - ~CBFree - (was Connected)\v"};
    const char* line = (used ? kUsedLines : kFreeLines)[previous];
    if (IsTraceIfOn(kTraceModules))
        TraceIf(kTraceModules, line, Text(source).c_str());
    if (used && previous != eeAutoDefault_Used)
        Execute(source, true);
    else if (!used && previous == eeAutoDefault_Used)
        Execute(source, false);
}

// Takes the state lock through the alias getters, so Inspect calls it after its own lock has
// ended. A signal without meta data, or an alias that finds no object, ends it silently.
void CModule_AutoDefault::Execute(CmSignal* source, bool used)
{
    CmAssociated* meta = source->GetMeta(false);
    if (!meta)
        return;
    const std::string alias = used ? GetUsedAlias() : GetFreeAlias();
    CMatrix_Component* component = meta->FindObjectByAlias(alias);
    if (!component)
        return;
    TraceHighlighted("\v~CGAutoDefault: Execute: %s:%s - %s\v", Text(source).c_str(), alias.c_str(),
                     Text(component).c_str());
    // A GPI is set and cleared with this module as the argument both times. A storage is loaded in
    // either case, so the used and the free alias decide which one; a component of another type is
    // traced but not acted on.
    if (auto* gpi = DynamicDowncast<CGpi>(component))
    {
        if (used)
            gpi->SetOutput(this);
        else
            gpi->Clear(this);
    }
    else if (auto* storage = DynamicDowncast<CMatrix_Storage>(component))
        storage->Load(this, add::kLoadMode);
}

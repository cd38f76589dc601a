/*
 * Each page here is an editable copy of one module. Load fills it from the module, the edit
 * methods change only the copy, and Apply hands a lambda to a shared helper that writes the copy
 * back, so a page that is never applied leaves its module's settings alone. The apology and OCP
 * rows also carry a pointer to the module object they were read from, which lets Apply reuse that
 * object instead of making a new one. Cells are addressed by row and column, and most methods
 * answer an address outside the lists with null, empty text or false.
 */
#include "ui/dialogs/modules/module_list_rules.h"

#include <cstdio>
#include <cstdlib>

#include "model/signal.h"
#include "modules/advanced_ocp.h"
#include "gadgets/gadget_parameter.h"
#include "modules/ember_function.h"
#include "modules/multi_source_apology.h"
#include "modules/source_replacement.h"
#include "timing/gpi.h"
#include "ui/dialogs/modules/module_page_apply.h"

namespace module_pages {

namespace {

// Marks a channel that follows the module's default. It cannot collide with a typed time, since
// ResponseTimeOf otherwise returns 100 or more.
constexpr int32_t kDefaultResponse = -1;
constexpr int32_t kShortestResponseMs = 100;

SApologyChannel ChannelOf(const CModule_ApologyMultiSourceEntry::SChannel& channel)
{
    return {channel.signal.Get(), channel.gpi.Get(), channel.second.Get(), channel.responseTime};
}

// The cell methods hand out one non-const base pointer for both signals and GPIs; null passes
// through as null.
CMatrix_Component* Shown(const CMatrix_Component* component) { return const_cast<CMatrix_Component*>(component); }

}  // namespace

bool SApologyEntry::Empty() const
{
    // A backup or secondary reference alone keeps the entry alive. This is stricter than the blank
    // test in NormalizeEntries, which looks at the primary signal and silence GPI only.
    return !primary.signal && !primary.silence && !primary.secondary && !backup.signal && !backup.silence && !backup.secondary;
}

// Parsing stops at the first character that is not part of a number, so "250 ms" gives 250. Text
// without a leading number parses as 0 and, like a negative number, selects the default. "40" is
// raised to 100.
int32_t ResponseTimeOf(const std::string& text)
{
    const std::string collapsed = CollapseBlanks(text);
    const long value = std::strtol(collapsed.c_str(), nullptr, 10);
    if (value < 1)
        return kDefaultResponse;
    if (value < kShortestResponseMs)
        return kShortestResponseMs;
    // strtol saturates on overflow, so an overlong number ends up as INT32_MAX. The comparison
    // matters where long is wider than 32 bits.
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

void SApologyMultiSourcePage::Load(const CModule_ApologyMultiSource& module)
{
    name = module.GetName();
    target = module.GetTarget();
    allSilenceGpo = module.GetAllSilenceGpo();
    disableGpi = module.GetDisableGpi();
    const CModule_ApologyMultiSource::SSettings settings = module.GetSettings();
    recoverMs = settings.recoveryDelay;
    recoverEnabled = settings.recoveryEnabled;
    reserved = settings.reserved;
    suspendMs = settings.suspendTime;
    defaultResponseTime = settings.defaultResponseTime;
    recoverOnPrimaryChange = settings.recoverOnFirstSourceChange;
    // A page starts with one blank entry and may be loaded again, so the list is emptied first;
    // NormalizeEntries below puts the blank back.
    entries.clear();
    // Null entries are skipped. The entry pointer is stored with the two channels so that Apply
    // can write to the same object again.
    for (int i = 0; i < module.GetEntryCount(); ++i)
        if (CModule_ApologyMultiSourceEntry* entry = module.GetEntry(i))
            entries.push_back({ChannelOf(entry->Source()), ChannelOf(entry->Backup()), entry});
    NormalizeEntries();
}

CModule* SApologyMultiSourcePage::Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const
{
    return ApplyModuleRecord<CModule_ApologyMultiSource>(
        document, module, bind, *this, [this](CModule_ApologyMultiSource& apology, CMatrix_Document& doc) {
            apology.SetTarget(target);
            apology.SetGpis(allSilenceGpo, disableGpi);
            // Starts from the module's current settings rather than a fresh struct, so a field
            // that is not assigned below keeps its value.
            CModule_ApologyMultiSource::SSettings settings = apology.GetSettings();
            settings.recoveryDelay = static_cast<uint32_t>(recoverMs);
            settings.recoveryEnabled = recoverEnabled;
            settings.reserved = reserved;
            settings.suspendTime = static_cast<uint32_t>(suspendMs);
            settings.defaultResponseTime = defaultResponseTime;
            settings.recoverOnFirstSourceChange = recoverOnPrimaryChange;
            apology.SetSettings(settings);
            // Filtering comes before parking. An entry read from the module and since cleared of
            // all its references is missing from this list, so it counts as removed, and the blank
            // entry at the end never reaches the module.
            std::vector<SApologyEntry> kept;
            for (const SApologyEntry& entry : entries)
                if (!entry.Empty())
                    kept.push_back(entry);
            // The module's entries are taken out before any is added back. The loop below then
            // rebuilds the list in page order, with the surviving entries put back as the same
            // objects.
            ParkRemovedEntries(apology.TakeAllEntries(), kept);
            for (const SApologyEntry& row : kept)
            {
                CModule_ApologyMultiSourceEntry* entry = row.entry;
                // A null pointer means the row was made on the page, so it needs a new entry
                // object.
                if (!entry)
                    entry = new CModule_ApologyMultiSourceEntry(&doc.GetCommissioner());
                entry->SetSource(row.primary.signal, row.primary.silence, row.primary.secondary, row.primary.responseTime);
                entry->SetBackup(row.backup.signal, row.backup.silence, row.backup.secondary, row.backup.responseTime);
                apology.AddEntry(entry);
            }
        });
}

// Run after loading and after each change to an entry. With entries A, B and a blank, dropping a
// signal on the blank leaves no empty entry, so a new blank becomes index 3. Clearing the last
// reference of A instead erases A and keeps the old blank, and B moves to index 0. Rows and
// channel pointers obtained before the call may therefore no longer fit.
void SApologyMultiSourcePage::NormalizeEntries()
{
    for (auto it = entries.begin(); it != entries.end(); ++it)
        if (it->Empty())
        {
            // The loop has to end here because erase invalidates the iterator. One removal is
            // enough after an edit: an edit touches one entry, so a second empty one is the blank
            // that should stay.
            entries.erase(it);
            break;
        }
    const bool blankThere = std::any_of(entries.begin(), entries.end(),
                                        [](const SApologyEntry& e) { return !e.primary.signal && !e.primary.silence; });
    if (!blankThere)
        entries.push_back({});
}

// For example, an entry with a primary signal and silence GPI but no backup, followed by the
// blank, gives four rows: primary, primary secondary and backup of entry 0, then primary of entry
// 1.
std::vector<SApologyRow> SApologyMultiSourcePage::Rows() const
{
    std::vector<SApologyRow> rows;
    for (int i = 0; i < static_cast<int>(entries.size()); ++i)
    {
        const SApologyEntry& entry = entries[static_cast<size_t>(i)];
        rows.push_back({i, eeApologyPrimary});
        if (entry.primary.silence)
            rows.push_back({i, eeApologyPrimarySecondary});
        // The backup's own signal counts too, so the backup row stays reachable after the primary
        // signal has been cleared.
        const bool backupRow = entry.primary.signal || entry.backup.signal;
        if (backupRow)
            rows.push_back({i, eeApologyBackup});
        if (backupRow && entry.backup.silence)
            rows.push_back({i, eeApologyBackupSecondary});
    }
    return rows;
}

// A secondary row yields the same channel as its main row; the caller picks the silence or the
// secondary GPI by row kind. Only the entry index is checked, not whether Rows would currently
// list that kind. The pointer refers into the entries and is good only until they change.
const SApologyChannel* SApologyMultiSourcePage::Channel(const SApologyRow& row) const
{
    if (row.entry < 0 || row.entry >= static_cast<int>(entries.size()))
        return nullptr;
    const SApologyEntry& entry = entries[static_cast<size_t>(row.entry)];
    return row.kind == eeApologyPrimary || row.kind == eeApologyPrimarySecondary ? &entry.primary : &entry.backup;
}

SApologyChannel* SApologyMultiSourcePage::Channel(const SApologyRow& row)
{
    // Reuses the const lookup. Casting const away is fine because this overload runs on a
    // non-const page.
    return const_cast<SApologyChannel*>(static_cast<const SApologyMultiSourcePage*>(this)->Channel(row));
}

CMatrix_Component* SApologyMultiSourcePage::CellReference(const SApologyRow& row, int column) const
{
    const SApologyChannel* channel = Channel(row);
    if (!channel)
        return nullptr;
    const bool main = row.kind == eeApologyPrimary || row.kind == eeApologyBackup;
    if (column == kApologySourceColumn)
        return main ? Shown(channel->signal) : nullptr;
    // One column serves two GPIs: the main rows show the silence GPI, the rows below them the
    // secondary GPI.
    if (column == kApologySilenceColumn)
        return Shown(main ? channel->silence : channel->secondary);
    return nullptr;
}

std::string SApologyMultiSourcePage::CellText(const SApologyRow& row, int column) const
{
    const bool main = row.kind == eeApologyPrimary || row.kind == eeApologyBackup;
    // A held component wins; the texts below are reached only by empty cells and by columns that
    // hold no reference, such as the response time.
    if (const CMatrix_Component* held = CellReference(row, column))
        return held->GetShortName();
    if (column == kApologySourceColumn)
        return !main ? "" : row.kind == eeApologyPrimary ? "<empty>" : "<empty> ( backup )";
    if (column == kApologySilenceColumn)
        return main ? "<empty> ( via Tally )" : "<empty> (Secondary)";
    if (column == kApologyTimeColumn && main && !IsLastEntry(row))
    {
        const SApologyChannel* channel = Channel(row);
        if (!channel)
            return "";
        // Angle brackets mark an inherited time: with a default of 10000 the cell reads "< 10000
        // ms >", while a channel's own 250 reads "250 ms".
        if (channel->responseTime == kDefaultResponse)
            return "< " + std::to_string(defaultResponseTime) + " ms >";
        return std::to_string(channel->responseTime) + " ms";
    }
    return "";
}

// The cast of a null component is null, so null is refused in both columns. Drop relies on this.
bool SApologyMultiSourcePage::Accepts(int column, const CMatrix_Component* component)
{
    if (column == kApologySourceColumn)
        return dynamic_cast<const CmSignal*>(component) != nullptr;
    if (column == kApologySilenceColumn)
        return dynamic_cast<const CGpi*>(component) != nullptr;
    return false;
}

bool SApologyMultiSourcePage::IsDropCell(const SApologyRow& row, int column)
{
    if (column == kApologySourceColumn)
        return row.kind == eeApologyPrimary || row.kind == eeApologyBackup;
    return column == kApologySilenceColumn;
}

EDropTint SApologyMultiSourcePage::CellTint(const SApologyRow& row, int column, const CMatrix_Component* dragged)
{
    // The cell is tested first because Accepts does not know the row: a signal over the source
    // column of a secondary row must get no tint.
    return IsDropCell(row, column) ? DragTint(dragged, Accepts(column, dragged)) : EDropTint::None;
}

bool SApologyMultiSourcePage::Drop(const SApologyRow& row, int column, CMatrix_Component* component)
{
    SApologyChannel* channel = Channel(row);
    if (!channel || !Accepts(column, component))
        return false;
    const bool main = row.kind == eeApologyPrimary || row.kind == eeApologyBackup;
    // Accepts has let only two columns through, so the else branch is the silence column and its
    // cast cannot give null.
    if (column == kApologySourceColumn)
    {
        if (!main)
            return false;  // a secondary row has no source
        channel->signal = dynamic_cast<CmSignal*>(component);
    }
    else
        (main ? channel->silence : channel->secondary) = dynamic_cast<CGpi*>(component);
    // Has to come last: it can reallocate or shift the entries, after which the channel pointer
    // dangles.
    NormalizeEntries();
    return true;
}

bool SApologyMultiSourcePage::Clear(const SApologyRow& row, int column)
{
    SApologyChannel* channel = Channel(row);
    // Requiring a held reference also rules out the time column and the source cell of a secondary
    // row, so the branches below need no further column check.
    if (!channel || !CellReference(row, column))
        return false;
    const bool main = row.kind == eeApologyPrimary || row.kind == eeApologyBackup;
    if (column == kApologySourceColumn)
        channel->signal = nullptr;
    else
        (main ? channel->silence : channel->secondary) = nullptr;
    NormalizeEntries();
    return true;
}

std::string SApologyMultiSourcePage::ResponseEditText(const SApologyRow& row) const
{
    const SApologyChannel* channel = Channel(row);
    if (!channel)
        return "";
    const int32_t time = channel->responseTime == kDefaultResponse ? defaultResponseTime : channel->responseTime;
    // A time of 0 or less starts the edit with empty text, which ResponseTimeOf would read back as
    // the default.
    return time <= 0 ? "" : std::to_string(time);
}

bool SApologyMultiSourcePage::EditResponseTime(const SApologyRow& row, const std::string& text)
{
    SApologyChannel* channel = Channel(row);
    // Secondary rows have no time of their own. The last entry is refused because times do not
    // count as content: NormalizeEntries would erase a blank entry and append a fresh one, losing
    // the edit.
    if (!channel || (row.kind != eeApologyPrimary && row.kind != eeApologyBackup) || IsLastEntry(row))
        return false;
    channel->responseTime = ResponseTimeOf(text);
    NormalizeEntries();
    return true;
}

// --- advanced OCP ------------------------------------------------------------------------------

void SAdvancedOCPPage::Load(const CModule_AdvancedOCP& module)
{
    name = module.GetName();
    lists[kOcpWorkstations].clear();
    lists[kOcpSlots].clear();
    // For a workstation, first is the monitor and second the default source. A slot uses first for
    // its signal and leaves second null.
    for (CModule_AdvancedOCP_Workstation* workstation : module.GetWorkstations())
        if (workstation)
            lists[kOcpWorkstations].push_back(
                {workstation->GetName(), workstation->GetMonitor(), workstation->GetDefaultSource(), workstation});
    for (CModule_AdvancedOCP_Slot* slot : module.GetSlots())
        if (slot)
            lists[kOcpSlots].push_back({slot->GetName(), slot->GetSignal(), nullptr, slot});
}

CModule* SAdvancedOCPPage::Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const
{
    return ApplyModuleRecord<CModule_AdvancedOCP>(document, module, bind, *this, [this](CModule_AdvancedOCP& ocp, CMatrix_Document& doc) {
        // Taking everything out and appending again in row order is what carries a Move on the
        // page over to the module. Unlike the apology entries, rows without any content are
        // written too.
        ParkRemovedEntries(ocp.TakeAllWorkstations(), lists[kOcpWorkstations]);
        for (const SOcpRow& row : lists[kOcpWorkstations])
        {
            // The row holds the common base type. The cast gives null for a row added on the page,
            // and a new workstation is made for it.
            auto* workstation = dynamic_cast<CModule_AdvancedOCP_Workstation*>(row.entry);
            if (!workstation)
                workstation = new CModule_AdvancedOCP_Workstation(&doc.GetCommissioner());
            workstation->SetName(row.description);
            workstation->SetMonitor(row.first);
            workstation->SetDefaultSource(row.second);
            ocp.AppendWorkstation(workstation);
        }
        ParkRemovedEntries(ocp.TakeAllSlots(), lists[kOcpSlots]);
        for (const SOcpRow& row : lists[kOcpSlots])
        {
            auto* slot = dynamic_cast<CModule_AdvancedOCP_Slot*>(row.entry);
            if (!slot)
                slot = new CModule_AdvancedOCP_Slot(&doc.GetCommissioner());
            slot->SetName(row.description);
            slot->SetSignal(row.first);
            ocp.AppendSlot(slot);
        }
    });
}

// The one place that maps a cell to its stored signal, shared by reading, dropping and clearing.
// The result points into the row, so it must not be kept across Add, Remove or Move.
CmSignal** SAdvancedOCPPage::Slot(int list, int row, int column)
{
    if (list < 0 || list > 1 || row < 0 || row >= static_cast<int>(lists[list].size()))
        return nullptr;
    SOcpRow& at = lists[list][static_cast<size_t>(row)];
    if (column == 2)
        return &at.first;
    if (column == 3 && list == kOcpWorkstations)
        return &at.second;
    return nullptr;
}

CmSignal* SAdvancedOCPPage::CellSignal(int list, int row, int column) const
{
    // Slot is non-const only because it returns a writable address; it changes nothing itself.
    CmSignal** slot = const_cast<SAdvancedOCPPage*>(this)->Slot(list, row, column);
    return slot ? *slot : nullptr;
}

std::string SAdvancedOCPPage::CellText(int list, int row, int column) const
{
    if (list < 0 || list > 1 || row < 0 || row >= static_cast<int>(lists[list].size()))
        return "";
    char number[16];
    // Row 0 shows "01" and row 99 shows "100"; the buffer has room for any 32-bit int.
    std::snprintf(number, sizeof(number), "%02d", row + 1);
    if (column == 0)
        return number;
    if (column == 1)
    {
        // The fallback is built for display only, so the stored description stays empty and the
        // text follows the row's position when it moves.
        const std::string& description = lists[list][static_cast<size_t>(row)].description;
        if (!description.empty())
            return description;
        return (list == kOcpWorkstations ? "Workstation " : "Slot ") + std::to_string(row + 1);
    }
    if (column < Columns(list))
    {
        const CmSignal* signal = CellSignal(list, row, column);
        return signal ? signal->GetShortName() : "<empty>";
    }
    return "";
}

bool SAdvancedOCPPage::IsPlaceholder(int list, int row, int column) const
{
    return column == 1 && list >= 0 && list <= 1 && row >= 0 && row < static_cast<int>(lists[list].size()) &&
           lists[list][static_cast<size_t>(row)].description.empty();
}

bool SAdvancedOCPPage::IsSignalColumn(int list, int column)
{
    return column == 2 || (column == 3 && list == kOcpWorkstations);
}

bool SAdvancedOCPPage::Accepts(int list, int column, const CMatrix_Component* component)
{
    return IsSignalColumn(list, column) && dynamic_cast<const CmSignal*>(component) != nullptr;
}

EDropTint SAdvancedOCPPage::CellTint(int list, int column, const CMatrix_Component* dragged)
{
    return IsSignalColumn(list, column) ? DragTint(dragged, Accepts(list, column, dragged)) : EDropTint::None;
}

bool SAdvancedOCPPage::Drop(int list, int row, int column, CMatrix_Component* component)
{
    // Slot checks the row and column and Accepts the type, so the cast below cannot store null.
    CmSignal** slot = Slot(list, row, column);
    if (!slot || !Accepts(list, column, component))
        return false;
    *slot = dynamic_cast<CmSignal*>(component);
    return true;
}

bool SAdvancedOCPPage::Clear(int list, int row, int column)
{
    CmSignal** slot = Slot(list, row, column);
    if (!slot || !*slot)
        return false;
    *slot = nullptr;
    return true;
}

// The list index is not checked here, nor in Remove, Move and SetDescription: it must be
// kOcpWorkstations or kOcpSlots. The new row has no module object until Apply makes one.
int SAdvancedOCPPage::Add(int list)
{
    lists[list].push_back({});
    return static_cast<int>(lists[list].size()) - 1;
}

bool SAdvancedOCPPage::Remove(int list, int row)
{
    // The button state doubles as the bounds check. The module object behind the row is not
    // touched here; Apply parks it.
    if (!OcpButtons(row, static_cast<int>(lists[list].size())).remove)
        return false;
    lists[list].erase(lists[list].begin() + row);
    return true;
}

bool SAdvancedOCPPage::Move(int list, int row, int delta)
{
    // The button state proves only that the direct neighbour exists, so delta must be -1 or 1. The
    // whole row is swapped, module object included.
    const SStackButtons buttons = OcpButtons(row, static_cast<int>(lists[list].size()));
    if (!(delta < 0 ? buttons.up : buttons.down))
        return false;
    std::swap(lists[list][static_cast<size_t>(row)], lists[list][static_cast<size_t>(row + delta)]);
    return true;
}

bool SAdvancedOCPPage::SetDescription(int list, int row, const std::string& text)
{
    if (row < 0 || row >= static_cast<int>(lists[list].size()))
        return false;
    lists[list][static_cast<size_t>(row)].description = CollapseBlanks(text);
    return true;
}

// With three rows, selecting row 0 allows remove and down, row 2 remove and up. A single row can
// only be removed, and an index outside the list allows nothing, which the Remove and Move methods
// use as their range check.
SStackButtons OcpButtons(int selected, int count)
{
    if (selected < 0 || selected >= count)
        return {};
    return {true, selected > 0, selected < count - 1};
}

// --- conditional source replacement ------------------------------------------------------------

void SConditionalSourceReplacementPage::Load(const CModule_ConditionalSourceReplacement& module)
{
    name = module.GetName();
    sourceToReplace = module.GetSourceToReplace();
    rows.clear();
    // Replacements without a source are skipped, so row numbers can differ from module indexes:
    // sources at 0 and 2 become rows 0 and 1, and Apply writes them back as two.
    for (int i = 0; i < module.GetReplacementCount(); ++i)
        if (CmSignal* source = module.GetReplacement(i))
            rows.push_back({source, module.GetFirstGpi(i), module.GetSecondGpi(i)});
}

namespace {

/// A reference whose component has been deleted since it was dropped counts as empty.
template <class T>
T* Live(T* component)
{
    // The check runs at each read and leaves the page's pointer as it is.
    return component && !component->IsDeletePending() ? component : nullptr;
}

}  // namespace

CModule* SConditionalSourceReplacementPage::Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const
{
    return ApplyModuleRecord<CModule_ConditionalSourceReplacement>(
        document, module, bind, *this, [this](CModule_ConditionalSourceReplacement& replacement, CMatrix_Document&) {
            // Sized first so that each index written below exists and leftover replacements go
            // when rows were removed.
            replacement.SetReplacementCount(static_cast<int>(rows.size()));
            for (size_t i = 0; i < rows.size(); ++i)
                replacement.SetReplacement(static_cast<int>(i), Live(rows[i].source), Live(rows[i].condition),
                                           Live(rows[i].reserve));
            replacement.SetSourceToReplace(Live(sourceToReplace));
        });
}

std::string SConditionalSourceReplacementPage::CellText(int row, int column) const
{
    if (row < 0 || row >= static_cast<int>(rows.size()))
        return "";
    const SReplacementRow& at = rows[static_cast<size_t>(row)];
    switch (column)
    {
    case 0:
        return Live(at.source) ? at.source->GetShortName() : "< missing source >";
    case 1:
        return Live(at.condition) ? at.condition->GetShortName() : "< missing condition >";
    case 2:
        // An empty reserve shows nothing, whereas a row without a source or condition is reported
        // as missing.
        return Live(at.reserve) ? at.reserve->GetShortName() : "";
    default:
        return "";
    }
}

bool SConditionalSourceReplacementPage::MarkedRed(int row) const
{
    return row >= 0 && row < static_cast<int>(rows.size()) && Live(rows[static_cast<size_t>(row)].source) &&
           !Live(rows[static_cast<size_t>(row)].condition);
}

uint32_t SConditionalSourceReplacementPage::DropEffect(int row, int column, const CMatrix_Component* first, bool control) const
{
    const bool onRow = row >= 0 && row < static_cast<int>(rows.size());
    // The condition groups as (not on a row, or control) before the choice. A signal on row 1
    // links, the same with control held copies, and below the rows it copies either way. Only the
    // first dragged component decides; Drop sorts out the rest.
    if (column == 0 && dynamic_cast<const CmSignal*>(first))
        return !onRow || control ? kDropCopy : kDropLink;
    if ((column == 1 || column == 2) && onRow && dynamic_cast<const CGpi*>(first))
        return kDropLink;
    return kDropNone;
}

bool SConditionalSourceReplacementPage::Drop(int row, int column, uint32_t effect, const std::vector<CMatrix_Component*>& dragged)
{
    bool changed = false;
    if (effect == kDropCopy)
    {
        size_t at = row >= 0 && row < static_cast<int>(rows.size()) ? static_cast<size_t>(row) : rows.size();
        for (CMatrix_Component* component : dragged)
            if (auto* signal = dynamic_cast<CmSignal*>(component))
            {
                // The position advances with each insert, which keeps the drag order: X and Y
                // dropped on row 1 of A, B give A, X, Y, B. Without the step they would end up
                // reversed.
                rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at++), SReplacementRow{signal});
                changed = true;
            }
        return changed;
    }
    // A negative row must be refused before the conversion to an unsigned index below.
    if (effect != kDropLink || row < 0)
        return false;
    size_t at = static_cast<size_t>(row);
    for (CMatrix_Component* component : dragged)
    {
        if (at >= rows.size())
            break;
        // The row advances for each dragged item, even one that fits nothing and changes nothing.
        // Three signals dropped on row 1 of three rows set rows 1 and 2, and the third is ignored.
        SReplacementRow& target = rows[at++];
        // A signal goes to the source whatever the column, while a GPI needs column 1 or 2.
        if (auto* signal = dynamic_cast<CmSignal*>(component))
        {
            target.source = signal;
            changed = true;
        }
        else if (auto* gpi = dynamic_cast<CGpi*>(component); gpi && (column == 1 || column == 2))
        {
            (column == 1 ? target.condition : target.reserve) = gpi;
            changed = true;
        }
    }
    return changed;
}

int SConditionalSourceReplacementPage::Remove(int row)
{
    if (row < 0 || row >= static_cast<int>(rows.size()))
        return -1;
    rows.erase(rows.begin() + row);
    // Of three rows, removing row 0 selects the new row 0, and removing row 2 selects row 1.
    if (row < static_cast<int>(rows.size()))
        return row;
    return row - 1;  // -1 when none is left
}

bool SConditionalSourceReplacementPage::Move(int row, int delta)
{
    const SStackButtons buttons = OcpButtons(row, static_cast<int>(rows.size()));
    if (!(delta < 0 ? buttons.up : buttons.down))
        return false;
    std::swap(rows[static_cast<size_t>(row)], rows[static_cast<size_t>(row + delta)]);
    return true;
}

// --- Ember+ function --------------------------------------------------------------------------

void SEmberPlusFunctionPage::Load(const CModule_EmberPlusFunction& module)
{
    name = module.GetName();
    function = module.GetFunction();
    // The types come from the module's signature and not from its arguments, so their count may
    // differ from that of the names and values.
    signature = module.GetSignature().GetTypes();
    names.clear();
    values.clear();
    for (const CModule_EmberPlusFunction::SArgument& argument : module.GetArguments())
    {
        names.push_back(argument.name);
        values.push_back(argument.value);
    }
}

CModule* SEmberPlusFunctionPage::Apply(CMatrix_Document* document, CModule* module, const BindModule& bind) const
{
    return ApplyRecordAsIs<CModule_EmberPlusFunction>(document, module, bind, *this, [this](CModule_EmberPlusFunction& ember, CMatrix_Document&) {
        ember.SetFunction(function);
        std::vector<CModule_EmberPlusFunction::SArgument> arguments;
        // The names decide how many arguments are written. With three names and two types, the
        // third argument gets type 0; a missing value becomes empty text.
        for (size_t i = 0; i < names.size(); ++i)
            arguments.push_back({names[i], i < signature.size() ? signature[i] : 0, i < values.size() ? values[i] : ""});
        ember.SetArguments(arguments);
    });
}

// Only decides and changes nothing; the caller acts on the answer. The order matters: null is
// answered before the declaration is read, and the signatures are compared only while a function
// is held, so the first function is taken without a question.
SEmberPlusFunctionPage::EDrop SEmberPlusFunctionPage::Check(const CGadget_Parameter* dropped) const
{
    if (!dropped)
        return EDrop::Cleared;
    const auto declaration = dropped->GetFunctionDeclaration();
    if (!declaration)
        return EDrop::NoFunction;
    if (function && declaration->types != signature)
        return EDrop::Ask;
    return EDrop::Take;
}

// The parameter must not be null; Check answers that case with Cleared. A parameter without a
// function declaration leaves the page unchanged.
void SEmberPlusFunctionPage::Take(CGadget_Parameter* dropped)
{
    const auto declaration = dropped->GetFunctionDeclaration();
    if (!declaration)
        return;
    // A declaration without an identifier falls back on the parameter's own name.
    name = declaration->identifier.empty() ? dropped->GetName() : declaration->identifier;
    function = dropped;
    signature = declaration->types;
    names = declaration->arguments;
    // Discards the typed values, even when the signature is the same, and sets the row count that
    // SetValue accepts.
    values.assign(names.size(), std::string());
}

bool SEmberPlusFunctionPage::SetValue(int row, const std::string& text)
{
    if (row < 0 || row >= static_cast<int>(values.size()))
        return false;
    // Stored as typed, without a check against the argument's type.
    values[static_cast<size_t>(row)] = text;
    return true;
}

}  // namespace module_pages

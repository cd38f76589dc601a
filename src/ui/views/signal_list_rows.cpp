/*
 * Holds the rows behind the signal list: one per target or source side of a signal, with cell
 * texts, sorting, searching and label editing. BuildColumns sets the headings and the matrix that
 * tag texts are formatted with, and Rebuild then fills and sorts the rows. Later changes are
 * gathered by CSignalListBatcher, whose due set has the shape ApplyChanges takes. ApplyChanges
 * replaces rows in place and does not sort; the batcher schedules a later resort for that.
 */
#include "ui/views/signal_list_rows.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "core/cx_time.h"
#include "core/read_write_lock.h"
#include "core/utility.h"
#include "document/drag_components.h"
#include "engine/request_queue.h"
#include "engine/ticket_connect.h"
#include "model/header.h"
#include "model/family.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/signal_layer_info.h"
#include "model/pool_tags.h"
#include "model/signal_pool.h"
#include "model/signal_state.h"

namespace {

using signal_tags::ERowKind;

// The values are column positions, and BuildColumns puts kFixedHeadings first, so the order here
// must match those headings. Label columns follow from kFixedColumns on.
enum EColumn
{
    eName = 0,
    eNumber = 1,
    eLayer = 2,
    eIndex = 3,
    ePool = 4,
    eSourceTag = 5,
    eTargetTag = 6,
    eFlags = 7,
    eFamily = 8,
};

std::string Printed(const char* format, int value)
{
    // The formats used here need at most 14 characters for a 32-bit value; snprintf would cut
    // longer text and still terminate it.
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

int HeaderNumber(const CMatrix_Component* header)
{
    const auto* typed = dynamic_cast<const CMatrix_Header*>(header);
    // Covers both a missing header and a component of another type; CellText shows an empty cell
    // for a negative number.
    return typed ? static_cast<int>(typed->GetIndex()) : -1;
}

std::string PoolName(const CmSignal& signal)
{
    const auto* pool = dynamic_cast<const CMatrix_SignalPool*>(signal.GetPool());
    return pool ? pool->GetName() : std::string();
}

std::string FamilyName(const CmSignal& signal)
{
    const auto* family = dynamic_cast<const CmSignal_Family*>(signal.GetFamily());
    if (!family)
        return {};
    // The short name wins, and the full name stands in when there is none.
    return family->GetShort().empty() ? family->GetName() : family->GetShort();
}

// Rows that tie are ordered by the enumerator values, so reordering ERowKind changes the sorting.
int KindOrder(ERowKind kind) { return static_cast<int>(kind); }

/// The model's one switching restriction: a signal of the virtual connection type.
bool IsSwitchRestricted(const CmSignal& signal) { return signal.IsVirtual(); }

// A null list means that the relation does not exist and counts as empty.
bool HasEntries(const CComponentPointerArray<CmSignal>* list) { return list && !list->IsEmpty(); }

/// "Sec." (the signal carries secondary commands) and, on a target row, "n:n", "Follows",
/// "Sync", joined by ",".
std::string FlagsText(CmSignal& signal, bool target)
{
    const bool secondary = signal.HasCommands();
    if (!target)
        return secondary ? "Sec." : "";
    std::vector<const char*> flags;
    if (secondary)
        flags.push_back("Sec.");
    if (IsSwitchRestricted(signal) && !signal.GetState()->GetVirtualSources().empty())
        flags.push_back("n:n");
    // The follow list is read only where the relation lists exist (reading makes them).
    if (signal.FindFollowedBy() && !signal.GetFollows().IsEmpty())
        flags.push_back("Follows");
    if (HasEntries(signal.FindSynchronous()))
        flags.push_back("Sync");
    std::string text;
    for (const char* flag : flags)
        text += (text.empty() ? "" : ",") + std::string(flag);
    return text;
}

std::string SourceTagText(CmSignal& signal, const CmLayer* layer, CMatrix* root)
{
    // The first layer info on the row's layer supplies the tags. A signal can have several source
    // rows, one per info, so the layer tells them apart.
    for (const auto& slot : signal.GetLayerInfos())
        if (CmSignal_LayerInfo* info = slot.Get(); info && info->GetLayer() == layer)
            return info->GetFlags().FormatTags(root);
    return {};
}

std::string TargetTagText(CmSignal& signal, CMatrix* root)
{
    // The tags are brought up to date on each read, so filling one cell does real work; Sort reads
    // each text once for that reason too.
    signal.RecalculateTags();
    return signal.GetOwnTags().FormatTags(root);
}

std::string Lowered(std::string text)
{
    // Works byte by byte. The unsigned char parameter matters, because std::tolower is undefined
    // for negative values other than EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

void CSignalListRows::BuildColumns(CMatrix& root)
{
    m_pRoot = &root;
    m_LabelLevels.clear();
    m_Headings.assign(std::begin(kFixedHeadings), std::end(kFixedHeadings));
    // Level 0 gets no column, which leaves 0 free as the "not a label column" answer of
    // LabelLevelOf.
    for (int32_t level = 1; level < CMatrix::GetLabelTypeCount(); ++level)
    {
        std::string name = root.GetLabelTypeName(level, true);
        if (name.empty())
            continue;
        // Unnamed levels are skipped, so columns and levels drift apart: with levels 1 and 3 named
        // and 2 unnamed, column kFixedColumns + 1 shows level 3. Go through LabelLevelOf rather
        // than calculating the level.
        m_LabelLevels.push_back(level);
        m_Headings.push_back(std::move(name));
    }
}

std::string CSignalListRows::Heading(int column) const
{
    return column >= 0 && static_cast<size_t>(column) < m_Headings.size() ? m_Headings[static_cast<size_t>(column)]
                                                                         : std::string();
}

int32_t CSignalListRows::LabelLevelOf(int column) const
{
    const int j = column - kFixedColumns;
    return j >= 0 && j < static_cast<int>(m_LabelLevels.size()) ? m_LabelLevels[static_cast<size_t>(j)] : 0;
}

// The filter judges the signal, not the row: if its target side or any source side lies on the
// layer, RowsOf still yields its rows on other layers as well. Without a filter every signal
// passes.
bool CSignalListRows::IsInFilter(const CmSignal& signal) const
{
    if (!m_Filter || signal.GetLayer() == m_Filter)
        return true;
    auto& infos = const_cast<CmSignal&>(signal).GetLayerInfos();
    return std::any_of(infos.begin(), infos.end(),
                       [this](const auto& info) { return info.Get() && info.Get()->GetLayer() == m_Filter; });
}

// A target with two source infos on layers gives three rows, the target first. Infos without a
// layer give none, and a signal left with no row gets a single unassigned one, so it never
// vanishes from the list.
std::vector<SSignalListRow> CSignalListRows::RowsOf(CmSignal* signal)
{
    std::vector<SSignalListRow> rows;
    if (signal->IsTarget())
        rows.push_back({ERowKind::Target, signal, signal->GetLayer(), signal->GetLayerIndex()});
    for (const auto& slot : signal->GetLayerInfos())
        if (const CmSignal_LayerInfo* info = slot.Get(); info && info->GetLayer())
            rows.push_back({ERowKind::Source, signal, info->GetLayer(), info->GetLayerIndex()});
    if (rows.empty())
        rows.push_back({ERowKind::Unassigned, signal, nullptr, 0});
    return rows;
}

void CSignalListRows::Rebuild(CMatrix& root)
{
    m_Rows.clear();
    for (CMatrix_Component* element : root.GetSignals())
        if (auto* signal = dynamic_cast<CmSignal*>(element); signal && IsInFilter(*signal))
            for (const SSignalListRow& row : RowsOf(signal))
                m_Rows.push_back(row);
    Sort(m_SortColumn, m_Ascending);
}

void CSignalListRows::RemoveSignal(const CmSignal* signal)
{
    // Compares pointers without reading the signal, and keeps the order of the remaining rows.
    std::erase_if(m_Rows, [signal](const SSignalListRow& row) { return row.signal == signal; });
}

void CSignalListRows::UpdateSignal(CmSignal* signal) { ApplyChanges({{signal, CSignalListBatcher::kChanged}}); }

// Rebuilds the list in one pass. With rows A, B, B, C and a change to B, all new rows of B go
// where its first row stood; a deleted B leaves A, C. Changed signals that had no row are appended
// at the end.
void CSignalListRows::ApplyChanges(const std::map<CmSignal*, uint32_t>& changes)
{
    const std::unordered_map<const CmSignal*, uint32_t> flags(changes.begin(), changes.end());
    std::unordered_set<const CmSignal*> placed;
    std::vector<SSignalListRow> rows;
    rows.reserve(m_Rows.size());
    const auto place = [&](CmSignal* signal, uint32_t signalFlags) {
        // The order of these tests matters: the deleting flag is checked before IsInFilter, so a
        // signal being deleted is not read. The insert comes first so that a signal's second row,
        // or the closing loop, does not place it again.
        if (!placed.insert(signal).second || (signalFlags & CSignalListBatcher::kDeleting) || !IsInFilter(*signal))
            return;
        for (const SSignalListRow& row : RowsOf(signal))
            rows.push_back(row);
    };
    for (const SSignalListRow& row : m_Rows)
    {
        const auto changed = flags.find(row.signal);
        if (changed == flags.end())
            rows.push_back(row);
        else
            place(row.signal, changed->second);
    }
    // Signals already met above are turned away by the `placed` set, so this adds just the new
    // ones, or those that now pass the filter.
    for (const auto& [signal, signalFlags] : changes)
        place(signal, signalFlags);
    m_Rows.swap(rows);
}

std::string CSignalListRows::CellText(const SSignalListRow& row, int column) const
{
    CmSignal& signal = *row.signal;
    // Label columns are answered before the unassigned test, so unassigned rows show their labels
    // too.
    if (const int32_t level = LabelLevelOf(column))
        return signal.GetLabelOrName(level, false);
    const bool target = row.kind == ERowKind::Target;
    if (row.kind == ERowKind::Unassigned && column != eName && column != eFamily)
        return {};
    switch (column)
    {
    case eName:
        return signal.GetName();
    case eNumber: {
        const int number = HeaderNumber(target ? signal.GetTargetHeader() : signal.GetSourceHeader());
        // Indexes count from 0 and are shown from 1: index 41 on a target gives "T: 000042".
        return number < 0 ? std::string() : Printed(target ? "T: %06d" : "S: %06d", number + 1);
    }
    case eLayer:
        return row.layer ? row.layer->GetName() : std::string();
    case eIndex:
        // Index -3 and any target of the virtual type show the V mark instead of a number; this
        // must precede the numeric format.
        if (row.index == -3 || (target && IsSwitchRestricted(signal)))
            return target ? "T:  - V -" : "S:  - V -";
        if (!target && row.index == -2)
            return "S:  D/C";
        return Printed(target ? "T: %05d" : "S: %05d", row.index + 1);
    case ePool:
        return PoolName(signal);
    case eFamily:
        return FamilyName(signal);
    case eSourceTag:
        return target ? std::string() : SourceTagText(signal, row.layer, m_pRoot);
    case eTargetTag:
        return target ? TargetTagText(signal, m_pRoot) : std::string();
    case eFlags:
        return FlagsText(signal, target);
    default:
        return {};
    }
}

// Orders two rows by the current sort column; negative means a comes first. `textA` and `textB`
// are cell texts already read by Sort, and without both the cells are read here. For text columns
// the last argument of CompareNatural flips with the direction, so that empty cells stay last
// after the result is negated.
int CSignalListRows::Compare(const SSignalListRow& a, const SSignalListRow& b, const std::string* textA,
                             const std::string* textB) const
{
    if (!a.signal || !b.signal)
        return 0;
    const bool aLoose = a.kind == ERowKind::Unassigned;
    const bool bLoose = b.kind == ERowKind::Unassigned;
    // Unassigned rows lead the list in both directions, since this result is not passed through
    // `directed`.
    if (aLoose != bLoose)
        return aLoose ? -1 : 1;
    const int kinds = KindOrder(a.kind) - KindOrder(b.kind);
    const auto byNames = [&a, &b] { return CompareNatural(a.signal->GetName(), b.signal->GetName(), true); };
    const auto directed = [this](int result) { return m_Ascending ? result : -result; };
    const int column = m_SortColumn;
    if (column == eName)
    {
        const int byName = directed(byNames());
        // The kind is not reversed, so the rows of one signal keep their order among themselves in
        // a descending sort.
        return byName ? byName : kinds;
    }
    // Label columns are grouped by kind before their text counts, in both directions.
    if (column >= kFixedColumns && kinds)
        return kinds;
    if (column == eLayer || column == eIndex)
    {
        int result = 0;
        if (a.layer && b.layer && a.layer != b.layer)
            result = CompareNatural(a.layer->GetName(), b.layer->GetName(), true);
        if (!result)
            result = kinds;
        if (!result && a.layer && b.layer)
            result = (a.index == -1 || b.index == -1) ? b.index - a.index : a.index - b.index;
        // Here the kind is part of the result and is reversed with it, while the names that break
        // a tie stay ascending.
        result = directed(result);
        return result ? result : byNames();
    }
    // Text columns: empty cells last in both directions, ties by name, then kind.
    const int byText = directed(textA && textB ? CompareNatural(*textA, *textB, !m_Ascending)
                                               : CompareNatural(CellText(a, column), CellText(b, column), !m_Ascending));
    if (byText)
        return byText;
    const int names = byNames();
    return names ? names : kinds;
}

void CSignalListRows::Sort(int column, bool ascending)
{
    // A column that no longer exists, such as after the label columns shrank, falls back to the
    // last one. The choice is kept for the next Rebuild.
    m_SortColumn = std::clamp(column, 0, std::max(0, ColumnCount() - 1));
    m_Ascending = ascending;
    // For these columns Compare uses the row's own fields and names, so no cell texts need
    // preparing. Both sorts are stable: rows that compare equal keep their previous order.
    if (m_SortColumn == eName || m_SortColumn == eLayer || m_SortColumn == eIndex)
    {
        std::stable_sort(m_Rows.begin(), m_Rows.end(),
                         [this](const SSignalListRow& a, const SSignalListRow& b) { return Compare(a, b) < 0; });
        return;
    }
    // A text column: each row's cell is read once, not once per comparison.
    std::vector<std::pair<SSignalListRow, std::string>> keyed;
    keyed.reserve(m_Rows.size());
    for (const SSignalListRow& row : m_Rows)
        keyed.emplace_back(row, CellText(row, m_SortColumn));
    std::stable_sort(keyed.begin(), keyed.end(), [this](const auto& a, const auto& b) {
        return Compare(a.first, b.first, &a.second, &b.second) < 0;
    });
    for (size_t i = 0; i < keyed.size(); ++i)
        m_Rows[i] = keyed[i].first;
}

void CSignalListRows::ClickColumn(int column)
{
    // A click on the current column turns the direction round; another column starts ascending.
    Sort(column, column == m_SortColumn ? !m_Ascending : true);
}

std::vector<CmSignal*> CSignalListRows::DistinctSignals(const std::vector<SSignalListRow>& rows)
{
    std::vector<CmSignal*> signals;
    // Signals come out in order of their first row, so a signal with a target and a source row
    // appears once. The search is linear for each row, which makes long lists quadratic.
    for (const SSignalListRow& row : rows)
        if (row.signal && std::find(signals.begin(), signals.end(), row.signal) == signals.end())
            signals.push_back(row.signal);
    return signals;
}

uint32_t CSignalListRows::DragFlagOf(const SSignalListRow& row)
{
    switch (row.kind)
    {
    case ERowKind::Source:
        return kDragSideSource;
    case ERowKind::Target:
        return kDragSideTarget;
    // An unassigned row has no side to drag.
    default:
        return 0;
    }
}

// A whole-word match compares the entire cell: "Cam" matches the cell "Cam" but not "Cam 1".
bool CSignalListRows::CellMatches(const std::string& cell, const std::string& text, const SFindOptions& options)
{
    if (options.matchCase)
        return options.wholeWord ? cell == text : cell.find(text) != std::string::npos;
    const std::string lowered = Lowered(cell);
    const std::string wanted = Lowered(text);
    return options.wholeWord ? lowered == wanted : lowered.find(wanted) != std::string::npos;
}

std::optional<CSignalListRows::SCell> CSignalListRows::FindNext(const std::string& text, int startRow,
                                                                const SFindOptions& options) const
{
    const int count = static_cast<int>(m_Rows.size());
    const int step = options.down ? 1 : -1;
    // The search begins next to startRow, so that row itself is left out and repeated calls move
    // on. A startRow of -1 searching down begins at row 0. It stops at the end of the list without
    // wrapping round.
    for (int row = startRow + step; row >= 0 && row < count; row += step)
        for (int column = 0; column < ColumnCount(); ++column)
            if (CellMatches(CellText(m_Rows[static_cast<size_t>(row)], column), text, options))
                return SCell{row, column};
    return std::nullopt;
}

std::optional<CSignalListRows::SCell> CSignalListRows::NextEditCell(SCell at, EEditMove move, int clickedColumn) const
{
    SCell next = at;
    switch (move)
    {
    case EEditMove::Tab:
        // Past the last label column, Tab goes to the first label column of the next row.
        if (LabelLevelOf(at.column + 1))
            next.column = at.column + 1;
        else
            next = {at.row + 1, kFixedColumns};
        break;
    case EEditMove::Enter:
        // Enter goes down in the column where editing was clicked open, so a run of Tabs returns
        // to it; a click outside the label columns keeps the current column.
        next = {at.row + 1, clickedColumn >= kFixedColumns ? clickedColumn : at.column};
        break;
    case EEditMove::FocusLost:
        return std::nullopt;
    }
    // Editing ends below the last row, and also when there is no label column to go to.
    if (next.row >= static_cast<int>(m_Rows.size()) || !LabelLevelOf(next.column))
        return std::nullopt;
    return next;
}

int CSignalListRows::EditLimitOf(int column) const { return LabelLevelOf(column) == 3 ? 4 : 0; }

bool CSignalListRows::ApplyLabelEdit(CmSignal& signal, int32_t level, const std::string& text)
{
    // The targets this signal feeds show its label: they are published with it.
    CxTicket_Connect ticket(CxTime::GetCurrentTime());
    {
        // The inner block releases the write lock before the ticket is committed. The sources must
        // be collected inside it, after the label has been set.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        // If SetLabel reports false, nothing is marked, collected or committed.
        if (!signal.SetLabel(level, text))
            return false;
        signal.InvalidateKeyBitmaps();
        signal.RebuildLabelMasks();
        signal.SetModified(&signal);
        signal.CollectSourceChain(&ticket);
    }
    ticket.Commit();
    return true;
}

// --- the batcher -------------------------------------------------------------------------------

void CSignalListBatcher::Mark(CmSignal* signal, uint32_t flags)
{
    // Flags of repeated marks add up, so a signal marked changed and later deleting carries both,
    // and ApplyChanges lets deleting win.
    m_Pending[signal] |= flags;
    const int64_t now = m_Clock();
    // Each mark pushes the due time back, so a burst goes out as one batch. The cap is set by the
    // first mark of a batch and not moved: with a delay of 100 ms and a cap of 500, marks every 50
    // ms are still due after 500 ms.
    m_PendingAt = now + kDelayMs;
    if (m_MaxWaitMs > 0 && m_CapAt < 0)
        m_CapAt = now + m_MaxWaitMs;
}

void CSignalListBatcher::RequestRebuild()
{
    // A rebuild reads every signal afresh, so the changes collected so far are dropped, together
    // with their deadlines.
    m_Pending.clear();
    m_PendingAt = -1;
    m_CapAt = -1;
    m_RebuildAt = m_Clock() + kDelayMs;
}

void CSignalListBatcher::RequestResort() { m_ResortAt = m_Clock() + kDelayMs; }

// Hands out what is due and resets it; a deadline of -1 means that nothing is waiting. The three
// kinds of work are tested separately, so one call can return several of them.
CSignalListBatcher::SDue CSignalListBatcher::TakeDue()
{
    SDue due;
    const int64_t now = m_Clock();
    if (m_RebuildAt >= 0 && now >= m_RebuildAt)
    {
        due.rebuild = true;
        m_RebuildAt = -1;
    }
    if (m_ResortAt >= 0 && now >= m_ResortAt)
    {
        due.resort = true;
        m_ResortAt = -1;
    }
    if (m_PendingAt >= 0 && (now >= m_PendingAt || (m_CapAt >= 0 && now >= m_CapAt)))
    {
        // The swap with the empty map of `due` takes the batch and leaves m_Pending empty for the
        // next marks.
        due.signals.swap(m_Pending);
        m_PendingAt = -1;
        m_CapAt = -1;
        // The batch may have changed sort keys or appended rows, so a resort is scheduled. It is
        // set after the resort test above and thus comes with a later call, and a new batch pushes
        // a waiting resort back.
        m_ResortAt = now + kDelayMs;
    }
    return due;
}

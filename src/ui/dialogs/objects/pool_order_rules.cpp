/*
 * Translates between a pool order and the rows of the list that shows it. PoolOrderLayout builds
 * the rows and notes where the signal and the separator stand; the insert and remove functions
 * read a row number against that layout, so they must be given the layout on display. Apart from
 * this, the name check decides whether a pool order may take a name.
 */
#include "ui/dialogs/objects/pool_order_rules.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "core/utility.h"
#include "model/pool_information.h"
#include "model/signal_pool.h"

namespace pool_order_rules {

// The short layout just holds its largest case: two source-side pools and their heading fit in the
// 5 rows above the signal, and Signal, three target-side pools, the separator and "[Signal] to
// Target" fill the other 6. The limits in PoolOrderLayout depend on these sizes.
constexpr int kShortRows = 11;
constexpr int kShortSignalRow = 5;

bool SameNameNoCase(std::string_view a, std::string_view b)
{
    // The form with both ends also compares lengths, and unsigned char keeps bytes above 127 from
    // reaching tolower as negative values.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

// An entry without a pool still gets a text and thus a row, so it can be selected and removed.
std::string PoolName(const CMatrix_PoolInformationEntry* entry)
{
    return entry && entry->GetPool() ? entry->GetPool()->GetName() : std::string("<Missing Pool>");
}

SPoolOrderRow Fixed(SPoolOrderRow::EKind kind)
{
    // The table is indexed by kind, so its order must follow EKind. Index -1 marks a row without
    // an entry.
    static const char* const texts[] = {"", "Signal", "Source to [Signal]", "[Signal] to Target", "------------------", ""};
    return {kind, texts[kind], false, -1};
}

/// The target-side rows from the signal row down: pools with the separator before the first
/// lettered entry (after the last when none is), then "[Signal] to Target".
void AddTargetSide(SPoolOrderLayout& layout, const CMatrix_PoolInformation& information)
{
    const auto& entries = information.GetTargetSideEntries();
    int i = 0;
    bool separated = false;
    for (const CMatrix_PoolInformationEntry* entry : entries)
    {
        if (!separated && entry && entry->IsLettered())
        {
            separated = true;
            layout.separatorRow = static_cast<int>(layout.rows.size());
            layout.rows.push_back(Fixed(SPoolOrderRow::Separator));
        }
        layout.lettered.push_back(separated);
        layout.rows.push_back({SPoolOrderRow::Pool, PoolName(entry), false, i++});
    }
    // The separator is shown even with no lettered entry, which leaves a row on which to insert
    // the first one.
    if (!separated)
    {
        layout.separatorRow = static_cast<int>(layout.rows.size());
        layout.rows.push_back(Fixed(SPoolOrderRow::Separator));
    }
    layout.rows.push_back(Fixed(SPoolOrderRow::ToTarget));
}

}  // namespace pool_order_rules

SPoolOrderLayout PoolOrderLayout(const CMatrix_PoolInformation* information)
{
    using namespace pool_order_rules;
    SPoolOrderLayout layout;
    if (!information)
    {
        layout.rows.assign(kShortRows, Fixed(SPoolOrderRow::Blank));
        layout.rows[5] = Fixed(SPoolOrderRow::Signal);
        layout.rows[6] = Fixed(SPoolOrderRow::Separator);
        layout.rows[7] = Fixed(SPoolOrderRow::ToTarget);
        layout.rows[10] = Fixed(SPoolOrderRow::SourceTo);
        layout.signalRow = 5;
        layout.separatorRow = 6;
        return layout;
    }
    const auto& sources = information->GetSourceSideEntries();
    const int sourceCount = sources.GetCount();
    layout.longLayout = information->GetTargetSideEntries().GetCount() > 3 || sourceCount > 2;
    // Above the signal: "Source to [Signal]", then the source-side pools, the first entry nearest.
    std::vector<SPoolOrderRow> above;
    above.push_back(Fixed(SPoolOrderRow::SourceTo));
    std::vector<const CMatrix_PoolInformationEntry*> list(sources.begin(), sources.end());
    // Sources A, B appear as B, A above the signal, but each row keeps its index in the model's
    // list, so removal needs no conversion.
    for (int i = sourceCount - 1; i >= 0; --i)
        above.push_back({SPoolOrderRow::Pool, PoolName(list[static_cast<size_t>(i)]), true, i});
    if (!layout.longLayout)
        while (static_cast<int>(above.size()) < kShortSignalRow)
            above.insert(above.begin(), Fixed(SPoolOrderRow::Blank));
    layout.rows = std::move(above);
    layout.signalRow = static_cast<int>(layout.rows.size());
    layout.rows.push_back(Fixed(SPoolOrderRow::Signal));
    AddTargetSide(layout, *information);
    if (!layout.longLayout)
        while (static_cast<int>(layout.rows.size()) < kShortRows)
            layout.rows.push_back(Fixed(SPoolOrderRow::Blank));
    return layout;
}

SPoolInsert PoolInsertPosition(int row, const SPoolOrderLayout& layout)
{
    // With the signal in row 5, row 4 gives index 0, nearest to it, and row 3 gives 1. The row
    // must not be negative; OnInsert checks that first.
    if (row < layout.signalRow)
        return {true, std::max(layout.signalRow - 1 - row, 0), false};
    const bool below = layout.separatorRow >= 0 && row >= layout.separatorRow;
    return {false, row - layout.signalRow - (below ? 1 : 0), below};
}

bool PoolRemovePosition(int row, const SPoolOrderLayout& layout, bool& sourceSide, int& index)
{
    if (row < 0 || row >= static_cast<int>(layout.rows.size()))
        return false;
    const SPoolOrderRow& shown = layout.rows[static_cast<size_t>(row)];
    // Only a row that shows an entry removes one.
    if (shown.kind != SPoolOrderRow::Pool)
        return false;
    sourceSide = shown.sourceSide;
    index = shown.index;
    return true;
}

// A blank name counts as taken. When adding, renamed is null and excludes nothing.
bool IsPoolInformationNameFree(const std::string& name, const std::vector<const CMatrix_PoolInformation*>& all,
                               const CMatrix_PoolInformation* renamed)
{
    if (CollapseBlanks(name).empty())
        return false;
    return std::none_of(all.begin(), all.end(), [&](const CMatrix_PoolInformation* other) {
        return other && other != renamed && pool_order_rules::SameNameNoCase(other->GetName(), CollapseBlanks(name));
    });
}

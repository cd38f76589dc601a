/*
 * Works out which GPIs the chosen tab lists, in what order and with which text and picture, and
 * hands out numbers for new ones. SelectTab only fixes the tab and its group; the old rows stay
 * until Fill collects the GPIs that pass Lists and sorts them. The rows hold bare pointers into
 * the configuration, so a GPI has to leave through Remove before it is destroyed. Nothing here
 * takes a lock or tells a view, which leaves both to the caller.
 */
#include "ui/views/gpi_list_rows.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "core/iterator_string.h"
#include "core/trace.h"
#include "core/utility.h"
#include "model/matrix.h"
#include "timing/gpi.h"
#include "timing/gpi_group.h"

namespace gpi_list_rows {

constexpr size_t kShortNameLength = 12;
constexpr int32_t kOutputTerms = 8;
constexpr int32_t kMaxCopyCount = 999;

/// The first `count` code points of a UTF-8 text.
std::string FirstCodePoints(const std::string& text, size_t count)
{
    size_t end = 0;
    for (size_t taken = 0; end < text.size() && taken < count; ++taken)
    {
        // Steps over a lead byte, then over its continuation bytes (10xxxxxx), so that the cut
        // does not split a character: "é" is C3 A9 and counts as one.
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
    }
    return text.substr(0, end);
}

std::string Lower(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values. It
    // works byte by byte, so in the C locale only A to Z change.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

/// The numbers of one direction that GPIs of the configuration use.
std::set<int32_t> UsedNumbers(CMatrix& root, int32_t direction)
{
    std::set<int32_t> used;
    for (CMatrix_Component* element : root.GetGpis())
        if (const CGpi* gpi = AsGpiComponent(element); gpi && gpi->GetDirection() == direction)
            used.insert(gpi->GetNumber());
    return used;
}

/// The first number from `from` up that `used` lacks; -1 past 65535.
int32_t FreeNumberFrom(const std::set<int32_t>& used, int32_t from)
{
    // With 1, 2 and 4 used, a start at 1 gives 3; a start at 65536 skips the loop and gives -1.
    int32_t number = std::max(from, 0);
    while (number <= CGpi::kMaxNumber && used.count(number))
        ++number;
    return number <= CGpi::kMaxNumber ? number : -1;
}

}  // namespace gpi_list_rows

// Group k lands at index k + 2, and components that are no group are skipped here just as in
// SelectTab, so strip and selection count alike.
std::vector<std::string> CGpiListRows::TabTexts(CMatrix& root)
{
    std::vector<std::string> texts{"GPIs", "GPOs"};
    for (CMatrix_Component* element : root.GetGpiGroups())
        if (auto* group = dynamic_cast<CGpi_Group*>(element))
            texts.push_back(gpi_list_rows::FirstCodePoints(group->GetName(), gpi_list_rows::kShortNameLength));
    return texts;
}

void CGpiListRows::SelectTab(CMatrix& root, int tab)
{
    m_Tab = std::max(tab, 0);
    m_Group = nullptr;
    if (tab >= 2)
    {
        int index = tab - 2;
        // The countdown moves only at groups: tab 3 starts with index 1, the first group lowers it
        // to 0 and the second one matches. Afterwards it is negative, so no later group can match.
        for (CMatrix_Component* element : root.GetGpiGroups())
            if (auto* group = dynamic_cast<CGpi_Group*>(element); group && index-- == 0)
                m_Group = group;
    }
}

bool CGpiListRows::Lists(const CGpi& gpi) const
{
    // The null test matters on tabs 0 and 1, where m_Group is null too: without it each ungrouped
    // GPI would pass, whatever its direction.
    auto* group = dynamic_cast<CGpi_Group*>(gpi.GetGroup());
    if (group && group == m_Group)
        return true;
    if (group && !group->IsShownInGpiGroups())
        return false;
    return (m_Tab == kInputsTab && gpi.GetDirection() == CGpi::kInput) ||
           (m_Tab == kOutputsTab && gpi.GetDirection() == CGpi::kOutput);
}

void CGpiListRows::Fill(CMatrix& root)
{
    m_Rows.clear();
    for (CMatrix_Component* element : root.GetGpis())
        if (CGpi* gpi = AsGpiComponent(element); gpi && Lists(*gpi))
            m_Rows.push_back({gpi, 0});
    Resort();
}

int CGpiListRows::FindRow(const CGpi* gpi) const
{
    for (size_t row = 0; row < m_Rows.size(); ++row)
        if (m_Rows[row].gpi == gpi)
            return static_cast<int>(row);
    return -1;
}

int CGpiListRows::Refresh(CGpi* gpi)
{
    if (!gpi)
        return -1;
    const int row = FindRow(gpi);
    const bool listed = gpi->GetMatrix() && Lists(*gpi);
    if (!listed)
    {
        Remove(gpi);
        return -1;
    }
    if (row >= 0)
        return row;
    // Goes to the end without sorting; the row finds its sorted place at the next Fill, Sort or
    // Resort.
    m_Rows.push_back({gpi, 0});
    return static_cast<int>(m_Rows.size()) - 1;
}

void CGpiListRows::Remove(const CGpi* gpi)
{
    m_Rows.erase(std::remove_if(m_Rows.begin(), m_Rows.end(), [gpi](const SRow& row) { return row.gpi == gpi; }),
                 m_Rows.end());
}

void CGpiListRows::ClickColumn(int column)
{
    Sort(column, column == m_SortColumn ? !m_Ascending : true);
}

void CGpiListRows::Sort(int column, bool ascending)
{
    m_SortColumn = column;
    m_Ascending = ascending;
    // Equal rows must compare false both ways for std::stable_sort, hence the strict tests in both
    // directions. They keep their former order, so sorting by a column that Compare does not know
    // changes nothing but the remembered column and direction.
    std::stable_sort(m_Rows.begin(), m_Rows.end(), [column, ascending](const SRow& a, const SRow& b) {
        const int order = Compare(*a.gpi, *b.gpi, column);
        return ascending ? order < 0 : order > 0;
    });
}

int CGpiListRows::Compare(const CGpi& a, const CGpi& b, int column)
{
    auto three = [](int32_t x, int32_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
    const int byName = CompareNatural(a.GetName(), b.GetName(), true);
    switch (column)
    {
    case kKindColumn:
        // Falls through on a tie: GPIs of one direction go on to the number and then to the name.
        if (int order = three(a.GetDirection(), b.GetDirection()))
            return order;
        [[fallthrough]];
    case kNumberColumn:
        if (int order = three(a.GetNumber(), b.GetNumber()))
            return order;
        return byName;
    case kNameColumn:
        return byName;
    default:
        return 0;
    }
}

std::string CGpiListRows::CellText(const CGpi& gpi, int column)
{
    switch (column)
    {
    case kNumberColumn:
        return gpi.GetLabel(false);
    case kNameColumn:
        return gpi.GetName();
    case kUsageColumn:
        if (auto* range = dynamic_cast<CGpi_Range*>(gpi.GetRange()))
            return range->GetName();
        return {};
    default:
        return {};
    }
}

// The first matching flag wins: a GPO both persistent and set at start-up gets 15 or 16, never 18
// or 19. Inputs look only at the start-up flag, and a direction that is neither gives 2.
int CGpiListRows::KindPicture(const CGpi& gpi)
{
    const bool drives = !gpi.GetTargetItems().empty();
    if (gpi.GetDirection() == CGpi::kOutput)
    {
        if (gpi.GetPersistentFlag())
            return drives ? 16 : 15;
        if (gpi.GetStartupFlag())
            return drives ? 18 : 19;
        return drives ? 9 : 1;
    }
    if (gpi.GetDirection() == CGpi::kInput)
    {
        if (gpi.GetStartupFlag())
            return 17;
        return drives ? 8 : 0;
    }
    return 2;
}

std::optional<int> CGpiListRows::FindNext(const std::string& text, int start, bool down, bool matchCase,
                                          bool wholeWord) const
{
    using gpi_list_rows::Lower;
    const int count = static_cast<int>(m_Rows.size());
    if (count == 0)
        return std::nullopt;
    const std::string wanted = matchCase ? text : Lower(text);
    const int step = down ? 1 : -1;
    for (int row = start + step; row >= 0 && row < count; row += step)
    {
        const std::string name = matchCase ? m_Rows[static_cast<size_t>(row)].gpi->GetName()
                                           : Lower(m_Rows[static_cast<size_t>(row)].gpi->GetName());
        if (wholeWord ? name == wanted : name.find(wanted) != std::string::npos)
            return row;
    }
    return std::nullopt;
}

std::vector<int> CGpiListRows::PollChanges(int first, int last)
{
    std::vector<int> changed;
    last = std::min(last, static_cast<int>(m_Rows.size()) - 1);
    for (int row = std::max(first, 0); row <= last; ++row)
    {
        SRow& entry = m_Rows[static_cast<size_t>(row)];
        const uint64_t time = entry.gpi->GetLastChangeTime();
        if (time > entry.shownChange)
        {
            // Storing the time makes the next poll silent: shown 100 and changed 130 is reported
            // once, then only a time over 130.
            entry.shownChange = time;
            changed.push_back(row);
        }
    }
    return changed;
}

int32_t CGpiListRows::ProposeNumber(CMatrix& root) const
{
    // Also guards the array: m_NextNumber has just two elements, and the tab number serves as
    // index and as direction value alike.
    if (m_Tab != kInputsTab && m_Tab != kOutputsTab)
        return -1;
    return gpi_list_rows::FreeNumberFrom(gpi_list_rows::UsedNumbers(root, m_Tab), m_NextNumber[m_Tab]);
}

std::vector<CGpi*> CGpiListRows::CreateGpis(CMatrix& root, int32_t firstNumber, const std::string& namePattern,
                                            std::string& error)
{
    std::vector<CGpi*> made;
    if (m_Tab != kInputsTab && m_Tab != kOutputsTab)
        return made;
    const int32_t direction = m_Tab;
    CIteratorString pattern(namePattern);
    std::vector<std::string> names;
    if (pattern.Expand(kMaxNewNames) && !pattern.m_Names.empty())
        names = pattern.m_Names;
    else
        names = {namePattern};
    std::set<int32_t> used = gpi_list_rows::UsedNumbers(root, direction);
    int32_t number = firstNumber;
    for (const std::string& name : names)
    {
        const int32_t unique = gpi_list_rows::FreeNumberFrom(used, number);
        if (unique < 0)
        {
            // Stops without undoing: the GPIs made so far stay and are returned along with the
            // error.
            error = "No GPI number up to 65535 is free for \"" + name + "\"";
            TraceAlert("\v*** GP-I/O List: %s\v", error.c_str());
            break;
        }
        auto* gpi = new CGpi(&root.GetCommissioner());
        gpi->SetName(CollapseBlanks(name));
        gpi->SetNumberAndDirection(unique, direction);
        if (direction == CGpi::kOutput)
            gpi->SetRowCount(gpi_list_rows::kOutputTerms);
        // The set was read once before the loop, so numbers given out must be added by hand. From
        // 5 with 6 in use, three names get 5, 7 and 8.
        used.insert(unique);
        number = unique + 1;
        m_NextNumber[direction] = unique + 1;
        root.GetGpis().AddTail(gpi);
        m_Rows.push_back({gpi, 0});
        made.push_back(gpi);
    }
    Resort();
    return made;
}

std::vector<CGpi*> CGpiListRows::CopyGpis(CGpi& gpi, int32_t copies, int32_t mode, std::string& error)
{
    CMatrix* root = gpi.GetMatrix();
    if (!root || copies < 1 || copies > gpi_list_rows::kMaxCopyCount)
    {
        error = "Copies: 1 to 999";
        return {};
    }
    // Each copy takes the first free number from the original's on: all of them must fit.
    const std::set<int32_t> used = gpi_list_rows::UsedNumbers(*root, gpi.GetDirection());
    int32_t free = 0;
    // Counts before anything is created, so a refusal leaves no partial set. An original at 65533
    // with 65534 and 65535 free finds 2 places, so 3 copies are refused.
    for (int32_t number = std::max(gpi.GetNumber(), 0); number <= CGpi::kMaxNumber && free < copies; ++number)
        free += used.count(number) ? 0 : 1;
    if (free < copies)
    {
        error = "Not enough free GPI numbers up to 65535 for " + std::to_string(copies) + " copies";
        TraceAlert("\v*** GP-I/O List: %s\v", error.c_str());
        return {};
    }
    return CopyGpi(gpi, copies, mode);
}

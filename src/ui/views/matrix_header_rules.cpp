/*
 * Decides what the headers of a matrix show and how their slots are selected, searched, dropped
 * and rearranged. The free functions work from their arguments and return a result or edit the
 * Arrangement passed in. State between calls lives in CSlotSelection, where Press may return a
 * pending index for a later ApplyPending. JumpPointItems and LabelLevelItems build item lists of
 * the kind BuildSlotMenu takes in its facts.
 */
#include "ui/views/matrix_header_rules.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "core/utility.h"

namespace matrix_header {

int ClampHeaderSize(int32_t size)
{
    return std::clamp(size, static_cast<int32_t>(kMinHeaderSize), static_cast<int32_t>(kMaxHeaderSize));
}

// The first matching rule wins. After selection, a source header looks only at hasHeader and
// named, so lock and relation never show there. In a target header a lock shows even when
// hasHeader is false, while relation needs it.
ESlotFill SlotFill(const SSlotState& slot)
{
    if (slot.selected)
        return ESlotFill::Selected;
    if (!slot.targetHeader)
        return slot.hasHeader && slot.named ? ESlotFill::Named : ESlotFill::Face;
    if (slot.locked)
        return ESlotFill::Locked;
    if (!slot.hasHeader)
        return ESlotFill::Face;
    if (slot.related)
        return slot.named ? ESlotFill::NamedRelated : ESlotFill::Related;
    return slot.named ? ESlotFill::Named : ESlotFill::Face;
}

// An empty slot gets a placeholder counted from 1, so index 0 reads "Senke 1" or "Quelle 1". A
// signal without a label shows its name in grey, unless selection or tie-line state sets the
// colour first.
SSlotText SlotText(const SSlotSignal& signal, bool targetHeader, bool selected, int index)
{
    SSlotText text;
    if (!signal.present)
    {
        text.text = (targetHeader ? "Senke " : "Quelle ") + std::to_string(index + 1);
        text.colour = selected ? ESlotTextColour::Highlight : ESlotTextColour::Grey;
        text.embossed = !selected;
        return text;
    }
    text.text = signal.label.empty() ? signal.name : signal.label;
    if (selected)
        text.colour = ESlotTextColour::Highlight;
    else if (signal.tieLine)
        text.colour = signal.tieLineLinked ? ESlotTextColour::Purple : ESlotTextColour::Red;
    else
        text.colour = signal.label.empty() ? ESlotTextColour::Grey : ESlotTextColour::Normal;
    return text;
}

// Widens from index in both directions while the family value stays equal; both ends are
// inclusive. Families 7, 7, 3 with index 1 give {0, 1}. index must lie in 0 to count - 1, because
// it goes to familyOf unchecked.
std::pair<int, int> FamilyRun(int index, int count, const std::function<uintptr_t(int)>& familyOf)
{
    const uintptr_t family = familyOf(index);
    int first = index;
    int last = index;
    while (first > 0 && familyOf(first - 1) == family)
        --first;
    while (last + 1 < count && familyOf(last + 1) == family)
        ++last;
    return {first, last};
}

std::string FamilyCaption(const std::string& name, const std::string& shortName, int runPixels,
                          const std::function<int(const std::string&)>& textWidth)
{
    if (textWidth(name) <= runPixels)
        return name;
    if (!shortName.empty() && textWidth(shortName) <= runPixels)
        return shortName;
    return {};
}

std::pair<int, int> PaintedSlots(int from, int to, int slotSize, int count)
{
    if (slotSize <= 0 || count <= 0)
        return {0, 0};
    // The range is half-open with two spare slots on each side. Pixels 100 to 199 with slots of 20
    // and a count of 50 give 5 - 2 = 3 and 9 + 3 = 12, so slots 3 to 11. Past the final slot,
    // first is pulled down to last and the range is empty.
    const int first = std::max(0, from / slotSize - 2);
    const int last = std::min(count, to / slotSize + 3);
    return {std::min(first, last), last};
}

bool CSlotSelection::IsSelected(int index) const
{
    return index >= 0 && index < static_cast<int>(m_Bits.size()) && m_Bits[index] != 0;
}

// The anchors m_Lowest and m_Highest survive, which Press needs: a plain shift press clears first
// and then builds its range from them.
void CSlotSelection::Clear()
{
    m_Order.clear();
    std::fill(m_Bits.begin(), m_Bits.end(), 0);
}

void CSlotSelection::Select(int index, bool on)
{
    // Returning when nothing changes keeps m_Order free of duplicates. It also means that
    // deselecting an index beyond m_Bits does not grow the vector.
    if (index < 0 || IsSelected(index) == on)
        return;
    if (index >= static_cast<int>(m_Bits.size()))
        m_Bits.resize(index + 1, 0);
    m_Bits[index] = on ? 1 : 0;
    if (on)
        m_Order.push_back(index);
    else
        m_Order.erase(std::remove(m_Order.begin(), m_Order.end(), index), m_Order.end());
}

// Returns -1, or the index when an already selected slot is pressed without modifiers. The whole
// selection is then kept, and ApplyPending with that index narrows it to the one slot later.
int CSlotSelection::Press(int index, int count, bool shift, bool ctrl)
{
    index = std::clamp(index, 0, std::max(0, count));
    if (shift)
    {
        if (!ctrl)
            Clear();
        // Shift presses leave the anchor alone, so repeated ones pivot on the same slot: from 4,
        // shift on 7 selects 4 to 7, then shift on 2 selects 2 to 4. A negative m_Lowest means
        // there is no anchor yet.
        const int from = std::max(0, m_Lowest < 0 ? index : std::min(m_Lowest, index));
        const int to = std::min(count - 1, std::max(m_Highest, index));
        for (int i = from; i <= to; ++i)
            Select(i, true);
        return -1;
    }
    if (!ctrl)
    {
        if (IsSelected(index))
        {
            m_Lowest = m_Highest = index;
            return index;
        }
        Clear();
    }
    m_Lowest = m_Highest = index;
    // With ctrl this toggles the slot. Without it the selection has just been cleared, so the slot
    // ends up selected.
    Select(index, !IsSelected(index));
    return -1;
}

void CSlotSelection::ApplyPending(int pending)
{
    if (pending < 0)
        return;
    Clear();
    Select(pending, true);
}

void CSlotSelection::SetAnchor(int lowest, int highest)
{
    m_Lowest = lowest;
    m_Highest = highest;
}

std::vector<SMenuItem> BuildSlotMenu(const SSlotMenuFacts& f)
{
    std::vector<SMenuItem> menu;
    if (f.targetHeader && f.mode == 0 && f.hasSignal)
    {
        menu.push_back({kCommandScrollToSource, "Zur Quelle springen: " + f.upstream.value_or(""), f.upstream.has_value()});
        if (!f.tieLine)
        {
            menu.push_back({});
            menu.push_back({kCommandConnectBlind, "Mit \"Blind\" verbinden", !f.switchingLock && f.hasSelection});
            if (f.locked)
            {
                menu.push_back({kCommandMasterUnlock, "Master Unlock"});
                if (!f.locks.empty())
                {
                    SMenuItem unlock{0, "&Unlock"};
                    // Lock n gets the id kCommandUnlockFirst + n, so the list is cut where the
                    // unlock ids end.
                    for (size_t n = 0; n < f.locks.size() && n <= kCommandUnlockLast - kCommandUnlockFirst; ++n)
                        unlock.submenu.push_back({kCommandUnlockFirst + static_cast<int>(n), f.locks[n]});
                    menu.push_back(unlock);
                }
            }
            else
                menu.push_back({kCommandMasterLock, "Master Lock"});
        }
    }
    if (!f.jumpPoints.empty())
    {
        if (!menu.empty())
            menu.push_back({});
        menu.insert(menu.end(), f.jumpPoints.begin(), f.jumpPoints.end());
    }
    if (f.mode == -1 && f.hasView)
    {
        menu.push_back({});
        if (f.targetHeader)
        {
            menu.push_back({kCommandInsert, "Spalte Einfügen"});
            menu.push_back({kCommandRemove, "Spalte(n) Entfernen", f.hasSelection});
            menu.push_back({kCommandClear, "Signal(e) entfernen", f.hasSelection});
        }
        else
        {
            menu.push_back({kCommandInsert, "Reihe Einfügen"});
            menu.push_back({kCommandRemove, "Reihe(n) Entfernen"});
            menu.push_back({kCommandClear, "Signal(e) entfernen"});
        }
    }
    if (!f.labelLevels.empty())
    {
        if (!menu.empty())
            menu.push_back({});
        menu.push_back({0, "&Select Visible Label", true, f.labelLevels});
    }
    return menu;
}

std::vector<SMenuItem> JumpPointItems(const std::vector<SJumpPoint>& points, bool sorted, bool clickedSignal)
{
    std::vector<SMenuItem> items;
    // The cut comes before the sorting, so the points listed are the first ones in stored order
    // even when the menu is alphabetical.
    const size_t listed = std::min(points.size(), static_cast<size_t>(kMaxJumpPoints));
    for (size_t k = 0; k < listed; ++k)
    {
        // The id follows the position in points, not the place in the menu, so it still identifies
        // its point when the list is sorted.
        SMenuItem item{kCommandJumpFirst + static_cast<int>(k), "\u2022 " + points[k].name};
        auto at = items.end();
        if (sorted)
            at = std::find_if(items.begin(), items.end(), [&](const SMenuItem& listedItem) {
                // The bullet takes three bytes in UTF-8 and the space one, so substr(4) leaves the
                // bare name. A change to the prefix must change this number too. Names that
                // compare equal stay in stored order.
                return CompareNatural(listedItem.text.substr(4), points[k].name, true) > 0;
            });
        items.insert(at, std::move(item));
    }
    if (clickedSignal)
        items.push_back({kCommandEditJumpPoint, "Sprungmarken setzen oder bearbeiten"});
    SMenuItem sort{kCommandSortJumpPoints, "Sprungmarken Alphabetisch Sortieren"};
    sort.checked = sorted;
    items.push_back(sort);
    return items;
}

std::vector<SMenuItem> LabelLevelItems(const std::vector<std::string>& levelNames)
{
    std::vector<SMenuItem> items;
    for (size_t n = 0; n < levelNames.size() && n <= kCommandLabelLast - kCommandLabelFirst; ++n)
    {
        // Skipping leaves a gap and does not renumber: names A, empty, C give "00 - A" and "02 -
        // C", with ids that still match the level.
        if (levelNames[n].empty())
            continue;
        char text[16];
        std::snprintf(text, sizeof text, "%02d - ", static_cast<int>(n));
        items.push_back({kCommandLabelFirst + static_cast<int>(n), text + levelNames[n]});
    }
    return items;
}

namespace {
std::string Upper(std::string text)
{
    // The cast is needed because toupper is undefined for negative values other than EOF, and char
    // may be signed.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}
}  // namespace

// Starts behind position and wraps once, so passing in the last hit moves on to the next matching
// slot. With count 5 and position 3 it tries slot 4, then 0 to 3, reaching the current slot last.
// Slots outrank levels: a hit in an earlier slot wins whatever its level.
SSearchHit SearchSlots(const std::string& text, int level, int position, int count,
                       const std::function<std::string(int slot, int level)>& textAt)
{
    // The combined search leaves out levels 4, 6 and 7, which are searched only when requested by
    // number.
    static const int kAllLevels[] = {0, 1, 2, 3, 5, 8};
    const std::string wanted = Upper(text);
    if (wanted.empty())
        return {};
    const auto matchAt = [&](int slot, int l) {
        const std::string shown = textAt(slot, l);
        return !shown.empty() && Upper(shown).find(wanted) != std::string::npos;
    };
    int from = std::max(-1, position) + 1;
    for (int pass = 0; pass < 2; ++pass, from = 0)
        for (int slot = from; slot < count; ++slot)
        {
            if (level != kSearchAllLevels)
            {
                if (matchAt(slot, level))
                    return {slot, level};
                continue;
            }
            for (int l : kAllLevels)
                if (matchAt(slot, l))
                    return {slot, l};
        }
    return {};
}

// Icons stack: each takes its y from the offset built up so far and then enlarges it, so
// reordering the blocks moves the icons. The final offset is returned with the list.
SSlotIcons TargetSlotIcons(const SSlotIconFacts& f)
{
    SSlotIcons out;
    int& o = out.offset;
    const auto add = [&](ESlotIcon kind, int level, int y, int grow) {
        out.icons.push_back({kind, level, y});
        o += grow;
    };
    if (f.layoutMode && f.related)
    {
        out.icons.push_back({ESlotIcon::Related, -1, 2});
        o = 3;
    }
    if (!f.layoutMode)
    {
        const uint32_t combined = f.signalsTally | f.staticTally | f.gpiTally | (f.targetEffect & f.tallyMask);
        for (int n = 0; n < 32; ++n)
        {
            const uint32_t bit = 1u << n;
            ESlotIcon kind;
            if (f.staticTally & bit)
                kind = ESlotIcon::Sun;
            else if (f.gpiItems & bit)
                kind = (f.gpiTally & bit) ? ESlotIcon::Lamp : (combined & bit) ? ESlotIcon::Dot : ESlotIcon::OutlinedSun;
            else if (combined & bit)
                kind = (f.signalsTally & bit) ? ESlotIcon::Bars : (f.effectTally & bit) ? ESlotIcon::Dots : ESlotIcon::Level;
            else
                continue;
            add(kind, n, -o - 8, 11);
            // Bars take less room than the 11 just added: 9 for bits 16 and 17, otherwise 6. From
            // offset 0, Bars on bit 0 sits at y -8 and the next tally icon at -14; after bit 16 it
            // would be at -17.
            if (kind == ESlotIcon::Bars)
                o -= (n == 16 || n == 17) ? 2 : 5;
        }
    }
    else if (f.reconnectToBlind || f.onlyViaBlind)
    {
        const ESlotIcon kind = f.reconnectToBlind && f.onlyViaBlind ? ESlotIcon::BothBlind
                               : f.reconnectToBlind                 ? ESlotIcon::ReconnectToBlind
                                                                    : ESlotIcon::OnlyViaBlind;
        add(kind, -1, -o + 2, 3);
    }
    if (f.secondTallyActive || f.tallyActive)
        add(f.secondTallyActive ? ESlotIcon::Failed : ESlotIcon::Disabled, -1, -o - 2, 7);
    if (f.nnLinked)
        add(ESlotIcon::NnLinked, -1, -o + 1, 3);
    if (f.reserved || f.stateMarked)
        add(ESlotIcon::Reserved, -1, -o - 2, 7);
    if (f.assignedSourceBound)
        add(ESlotIcon::Assigned, -1, -o - 2, 7);
    else if (f.locked || f.firstGpiActive)
        add(ESlotIcon::Padlock, -1, -o - 6, 11);
    // The marker appears only when no other icon was added; in layout mode the related icon is
    // enough to suppress it.
    if (out.icons.empty())
    {
        const ESlotMarker marker = f.switchRestricted ? ESlotMarker::Restricted
                                   : f.tieLine        ? ESlotMarker::TieLine
                                                      : ESlotMarker::Plain;
        out.icons.push_back({ESlotIcon::Marker, -1, 1, marker});
        o = 3;
    }
    return out;
}

SSlotIcon SourceSlotMarker(bool switchRestricted, bool tieLine)
{
    const ESlotMarker marker = switchRestricted ? ESlotMarker::Restricted
                               : tieLine        ? ESlotMarker::TieLine
                                                : ESlotMarker::Plain;
    return {ESlotIcon::SourceMarker, -1, 0, marker};
}

std::string MarkerTraceText(int hours, int minutes, int seconds, int milliseconds)
{
    char time[32];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d.%03d", hours, minutes, seconds, milliseconds);
    const std::string rule(60, '-');
    return rule + "\n" + time + "\n" + rule + "\n";
}

void InsertEmptySlot(Arrangement& arrangement, int index)
{
    index = std::clamp(index, 0, static_cast<int>(arrangement.size()));
    arrangement.insert(arrangement.begin() + index, std::nullopt);
}

// Later slots move up and empty ones are appended, so the length stays the same. A, marked B,
// empty, C becomes A, empty, C, empty.
void RemoveMarkedSlots(Arrangement& arrangement)
{
    const auto marked = [](const std::optional<SArrangeEntry>& e) { return e && e->marked; };
    const size_t size = arrangement.size();
    arrangement.erase(std::remove_if(arrangement.begin(), arrangement.end(), marked), arrangement.end());
    arrangement.resize(size);
}

// Each slot to be cut is checked before the resize, so a refusal leaves the arrangement untouched.
// An entry with a name but no signal does not block the cut and is lost.
bool FitArrangement(Arrangement& arrangement, int count)
{
    const size_t slots = static_cast<size_t>(std::max(0, count));
    for (size_t i = slots; i < arrangement.size(); ++i)
        if (arrangement[i] && arrangement[i]->signal)
            return false;
    arrangement.resize(slots);
    return true;
}

bool CanDropSlots(int at, int items, int count, bool shift, bool fromThisHeader,
                  const std::function<bool(int)>& isEmpty, const std::function<bool(int)>& isSelected)
{
    if (items <= 0)
        return false;
    if (shift)
        return true;
    // Slots selected in this header count as free, since their own content is what is being
    // dragged. The range test comes first, so the callbacks never see an index outside the header.
    for (int k = at; k < at + items; ++k)
        if (k < 0 || k >= count || !(isEmpty(k) || (fromThisHeader && isSelected(k))))
            return false;
    return true;
}

// Marks the slots to vacate, removes or empties them, then writes the items from the target
// onwards. Entries already marked at the call are vacated as well. With move, slots are taken out
// and inserted; without it, positions stay and the target slots are overwritten.
void DropIntoArrangement(Arrangement& arrangement, const std::vector<SDroppedItem>& items, int at, bool move,
                         bool masterView, bool singleStep)
{
    // Names travel with the slots they came from: read them before anything moves.
    std::vector<std::string> names(items.size());
    for (size_t i = 0; i < items.size(); ++i)
    {
        const int from = items[i].fromSlot;
        if (items[i].fromThisHeader && from >= 0 && from < static_cast<int>(arrangement.size()) && arrangement[from])
            names[i] = arrangement[from]->name;
    }
    const auto mark = [&](int index) {
        if (index < 0 || index >= static_cast<int>(arrangement.size()))
            return;
        // An empty slot needs an entry to carry the mark, otherwise a move would leave the slot
        // behind.
        if (!arrangement[index])
            arrangement[index] = SArrangeEntry{};
        arrangement[index]->marked = true;
    };
    for (const SDroppedItem& item : items)
    {
        // In the master view, a signal from elsewhere is taken out of each slot that already holds
        // it; otherwise those slots keep it.
        if (item.fromThisHeader)
            mark(item.fromSlot);
        else if (masterView && item.signal)
            for (size_t k = 0; k < arrangement.size(); ++k)
                if (arrangement[k] && arrangement[k]->signal == item.signal)
                    mark(static_cast<int>(k));
    }
    int p = std::max(0, at);
    if (move)
    {
        const size_t size = arrangement.size();
        int before = 0;
        for (int k = 0; k < std::min(p, static_cast<int>(size)); ++k)
            before += arrangement[k] && arrangement[k]->marked;
        // Marked slots before the target disappear, so the target slides with them: a drop at 5
        // with slots 1 and 3 marked lands at 3.
        p -= before;
        arrangement.erase(std::remove_if(arrangement.begin(), arrangement.end(),
                                         [](const std::optional<SArrangeEntry>& e) { return e && e->marked; }),
                          arrangement.end());
        // Restores the original length; each insert below then adds one slot.
        arrangement.resize(size);
    }
    else
        for (auto& entry : arrangement)
            if (entry && entry->marked)
                entry.reset();
    for (size_t i = 0; i < items.size(); ++i)
    {
        if (move)
            InsertEmptySlot(arrangement, p);
        if (p >= static_cast<int>(arrangement.size()))
            arrangement.resize(static_cast<size_t>(p) + 1);
        arrangement[p] = SArrangeEntry{false, true, names[i], items[i].signal};
        ++p;
        if (singleStep)
            break;
    }
}

// Slots outside the header are left out, not shifted: a drop at 6 with 4 GPIs and a count of 8
// gives 6 and 7. With singleStep only the first position is considered, so the result may be
// empty.
std::vector<int> GpiDropSlots(int at, int gpis, int count, bool singleStep)
{
    std::vector<int> slots;
    for (int k = 0; k < gpis; ++k)
    {
        if (at + k >= 0 && at + k < count)
            slots.push_back(at + k);
        if (singleStep)
            break;
    }
    return slots;
}

}  // namespace matrix_header

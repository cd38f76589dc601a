/*
 * Turns the facts of a GPI and the header's column edges into fixed pixel positions, and maps a
 * point back to the action it asks for. The constructor computes the positions from top to bottom,
 * each section starting where the previous one ended; the hit tests then read them without
 * changing anything. BoundOf and FactsOf are the link to the model: they reduce live items to
 * plain values, so a layout keeps no pointer to the GPI.
 */
#include "ui/views/gpi_edit_layout.h"

#include <algorithm>

#include "model/node.h"
#include "model/signal.h"
#include "timing/gpi.h"
#include "timing/gpi_item.h"

namespace gpi_edit {

namespace {
constexpr int kHeadBottom = 38;
constexpr int kCommentLine = 14;
constexpr uint32_t kLeastDelayMs = 500;
}  // namespace

// With the default columns, no comment, 4 terms and 2 inputs: the root line is at 40, left is 488,
// G 508, B 52, T 66, W 46, and the driven rows start at 66 + 38 + 44 = 148. Without a logic
// section they start at 42.
CLayout::CLayout(const SGpiFacts& facts, const SColumns& columns) : m_Facts(facts), m_Columns(columns)
{
    int y = kHeadBottom + (facts.hasComment ? kCommentLine : 0) + 2;
    m_RootY = y;
    y += 2;
    m_bLogic = facts.direction != CGpi::kInput || !facts.inputs.empty();
    const int n = static_cast<int>(facts.inputs.size());
    if (m_bLogic)
    {
        const int left = columns.x2 + 58;
        // Room is (684 - 488 - 26) / 10 = 17 terms with the default columns, cut to the number of
        // terms. A narrow column would give a negative count, which becomes 0; the inner max keeps
        // the upper bound from falling below the lower one.
        m_Visible = std::clamp((columns.x3 - left - 26) / kTermWidth, 0, std::max(facts.terms, 0));
        m_W = kTermWidth * m_Visible + 6;
        m_G = left + 20;
        m_B = y + 10;
        m_OutputBox = {m_G, m_B, m_G + m_W, m_B + 14};
        m_AddTerm = {m_G - 11, m_B + 3, m_G - 2, m_B + 12};
        m_T = m_B + 14;
        m_Grid = {m_G + 8, m_T + 16, m_G + kTermWidth * m_Visible, m_T + 7 + kRowHeight * n};
        y = m_T + 38 + kRowHeight * n;
    }
    m_OutputsTop = y;
    m_ReferencesTop = y + kRowHeight * static_cast<int>(facts.outputs.size()) + 12;
}

int CLayout::ScrollWidth() const
{
    return 300 + (m_Facts.direction == CGpi::kOutput ? kTermWidth * m_Facts.terms : 0);
}

int CLayout::ScrollHeight() const
{
    return kRowHeight * static_cast<int>(m_Facts.outputs.size() + m_Facts.inputs.size() + m_Facts.references) + 200;
}

uint8_t CLayout::NextCell(uint8_t current, bool lowerHalf)
{
    // A click on the half already set clears the cell; a click on the other half switches it
    // directly. So 0 becomes 1 or 2, and 2 clicked on its upper half becomes 1.
    const uint8_t value = lowerHalf ? 2 : 1;
    return current == value ? 0 : value;
}

uint32_t CLayout::NormalizeDelay(uint32_t ms)
{
    return ms > 0 && ms < kLeastDelayMs ? kLeastDelayMs : ms;
}

SHit CLayout::HitTest(int x, int y) const
{
    // Driven rows are tried first. A point there without an action falls through to HitLogic,
    // whose row band ends at T + 15 + 22n, above the driven rows at T + 38 + 22n, so the answer is
    // an empty hit.
    if (y >= m_OutputsTop)
    {
        const SHit hit = HitOutputs(x, y);
        if (hit.action != EAction::None)
            return hit;
    }
    if (m_bLogic)
        return HitLogic(x, y);
    return {};
}

SHit CLayout::HitOutputs(int x, int y) const
{
    // With the driven rows starting at 148, a click at (22, 178) gives j = 1 and d = 8, which
    // toggles the inversion of row 1. The row-high strip right below the last row does nothing;
    // from the next strip on, a click clears the selection.
    const int j = (y - m_OutputsTop) / kRowHeight;
    const int d = (y - m_OutputsTop) % kRowHeight;
    const int count = static_cast<int>(m_Facts.outputs.size());
    if (j > count)
        return {EAction::ClearSelection};
    if (j >= count)
        return {};
    const SItemFacts& item = m_Facts.outputs[static_cast<size_t>(j)];
    SHit hit{EAction::None, j};
    if (x >= 10 && x <= 47)
    {
        if (x < 18)
            hit.action = EAction::ToggleEdgeTriggered;
        else if (x > 28)
            hit.action = item.bound == EBound::Signal ? EAction::OutputTallyMenu : EAction::None;
        else if (x < 28 && d > 3 && d < 12)
            hit.action = EAction::ToggleInverted;
        else if (d >= 12)
            hit.action = item.bound == EBound::Gpi ? EAction::None : EAction::InvertEdgeMenu;
        return hit;
    }
    if (x >= 48)
        hit.action = EAction::SelectOutput;
    return hit;
}

SHit CLayout::HitLogic(int x, int y) const
{
    if (m_OutputBox.Inflated(1).Contains(x, y))
        return {x < m_OutputBox.left + 16 ? EAction::TogglePulse : EAction::None};
    if (m_AddTerm.Inflated(1).Contains(x, y))
        return {EAction::AddTerm};
    SRect band = m_Grid.Inflated(3);
    // Only the height of the band counts: rows are clickable from the left edge up to 6 pixels
    // before column 3 ends. The band reaches 2 pixels past the last row, which is why the row
    // index is checked again below.
    band.left = 0;
    band.right = 2000;
    band.bottom += 5;
    if (!band.Contains(x, y) || x >= m_Columns.x3 - 6)
        return {};
    const int offset = y - m_T - 13;
    if (offset < 0)
        return {};
    const int i = offset / kRowHeight;
    const int d = offset % kRowHeight;
    if (i >= static_cast<int>(m_Facts.inputs.size()))
        return {};
    const SItemFacts& item = m_Facts.inputs[static_cast<size_t>(i)];
    // Division truncates toward zero, so x from G - 4 to G + 14 is term 0. With G 508 and T 66, a
    // click at (530, 119) gives row 1, term 1 and h = 3; an odd h is the lower half, so the cell
    // is set to false.
    const int c = (x - m_G - 5) / kTermWidth;
    const int h = (y - m_T - 16) / 11;
    SHit hit{EAction::SelectInput, i, -1, true};
    if (x - m_G - 5 > -kTermWidth && c >= 0 && c < m_Facts.terms)
    {
        if (!item.clock)
        {
            hit.action = (h % 2 != 0) ? EAction::SetCellFalse : EAction::SetCellTrue;
            hit.term = c;
        }
        return hit;
    }
    if (d < 12 || x > 53)
    {
        if (!item.clock && x > m_Columns.x2 + 18 && x < m_Columns.x2 + 48)
            hit.action = EAction::DelayDialog;
        else if (item.bound == EBound::Parameter && x > m_Columns.x1 && x < m_Columns.x1 + 32)
            hit.action = EAction::ComparatorMenu;
        else if (item.bound == EBound::Parameter && x > m_Columns.x1 + 32 && x < m_Columns.x2 - 2)
            hit.action = EAction::ValueEditor;
        return hit;
    }
    if (item.bound == EBound::Signal)
        hit.action = EAction::InputTallyMenu;
    return hit;
}

SHit CLayout::RightHitTest(int x, int y) const
{
    if (y >= m_OutputsTop && x > 24)
    {
        const int j = (y - m_OutputsTop) / kRowHeight;
        if (j < static_cast<int>(m_Facts.outputs.size()))
            return {EAction::SelectOutput, j};
    }
    // Raising x to the grid's left edge makes the rectangle test the height alone for points left
    // of the grid; the real x is limited by the two comparisons after it.
    if (m_bLogic && m_Grid.Inflated(3).Contains(std::max(x, m_Grid.left), y) && x > 30 && x < m_G + 5)
    {
        const int h = (y - m_T - 16) / 11;
        const int i = h / 2;
        if (h >= 0 && i < static_cast<int>(m_Facts.inputs.size()))
            return {EAction::SelectInput, i};
    }
    return {EAction::ClearSelection};
}

EBound BoundOf(const CGpi_Item& item)
{
    CMatrix_Component* target = item.GetTarget();
    if (!target)
        return EBound::None;
    // The first matching kind wins, so the order of these tests decides for a target that would
    // pass more than one of them.
    if (dynamic_cast<CmNode*>(target))
        return EBound::Crosspoint;
    if (AsGpiComponent(target))
        return EBound::Gpi;
    if (dynamic_cast<CmSignal*>(target))
        return EBound::Signal;
    if (dynamic_cast<IGpiCompareTarget*>(target))
        return EBound::Parameter;
    return EBound::None;
}

SGpiFacts FactsOf(const CGpi& gpi, int references)
{
    SGpiFacts facts;
    facts.direction = gpi.GetDirection();
    facts.terms = gpi.GetRowCount();
    facts.hasComment = !gpi.GetComment().empty();
    for (CGpi_Item* item : gpi.GetInputItems())
        if (item)
            facts.inputs.push_back({BoundOf(*item), item->IsClock()});
    for (CGpi_Item* item : gpi.GetTargetItems())
        if (item)
            facts.outputs.push_back({BoundOf(*item), false});
    facts.references = references;
    return facts;
}

}  // namespace gpi_edit

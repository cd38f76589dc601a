#pragma once

// The GPI editor's drawing without the toolkit: where the head, the logic section (output box,
// add-term button, one row per input item, one column per term), the driven objects and the
// references go for a GPI and the header's column edges, and what a left click at a point of the
// document asks for. The widget paints along these positions and applies the actions.

#include <cstdint>
#include <vector>

class CGpi;
class CGpi_Item;

namespace gpi_edit {

struct SRect
{
    int left = 0, top = 0, right = 0, bottom = 0;
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    SRect Inflated(int by) const { return {left - by, top - by, right + by, bottom + by}; }
};

/// What an input or driven item is bound to.
enum class EBound
{
    None,
    Crosspoint,
    Gpi,
    Signal,
    Parameter,
};

struct SItemFacts
{
    EBound bound = EBound::None;
    bool clock = false;
};

/// What the layout needs of the edited GPI.
struct SGpiFacts
{
    int32_t direction = 0;
    int terms = 0;
    bool hasComment = false;
    std::vector<SItemFacts> inputs;
    std::vector<SItemFacts> outputs;
    int references = 0;
};

/// The right edges of header columns 1, 2 and 3 ("Name", "Condition", "Logic").
struct SColumns
{
    int x1 = 180;
    int x2 = 430;
    int x3 = 684;
};

/// What a left click asks for.
enum class EAction
{
    None,
    ClearSelection,
    ToggleEdgeTriggered,    ///< driven row `row`
    OutputTallyMenu,        ///< driven signal row: the tally bits
    ToggleInverted,         ///< driven row
    InvertEdgeMenu,         ///< driven row (not a GPI): "&Inverted", "&Edge Triggered"
    SelectOutput,           ///< driven row
    TogglePulse,
    AddTerm,
    SetCellTrue,            ///< input `row`, term `term`: 1, or 0 when it was 1
    SetCellFalse,           ///< input `row`, term `term`: 2, or 0 when it was 2
    DelayDialog,            ///< input row
    ComparatorMenu,         ///< input row bound to a parameter
    ValueEditor,            ///< input row bound to a parameter
    InputTallyMenu,         ///< input row bound to a signal
    SelectInput,            ///< input row, nothing else asked
};

struct SHit
{
    EAction action = EAction::None;
    int row = -1;
    int term = -1;
    /// Every click on an input row also selects it and evaluates the GPI again.
    bool inputRow = false;
};

class CLayout
{
public:
    static constexpr int kRowHeight = 22;
    static constexpr int kTermWidth = 10;

    CLayout(const SGpiFacts& facts, const SColumns& columns);

    /// The tree root line's y (below the head).
    int RootY() const { return m_RootY; }
    bool HasLogic() const { return m_bLogic; }
    /// Terms the Logic column shows.
    int VisibleTerms() const { return m_Visible; }
    /// Grid left G, box top B, term top T, grid width W.
    int GridLeft() const { return m_G; }
    int BoxTop() const { return m_B; }
    int TermTop() const { return m_T; }
    int GridWidth() const { return m_W; }
    const SRect& OutputBox() const { return m_OutputBox; }
    const SRect& AddTermButton() const { return m_AddTerm; }
    const SRect& Grid() const { return m_Grid; }
    /// The top of input row i.
    int InputTop(int i) const { return m_T + 16 + kRowHeight * i; }
    /// The x of term column c.
    int TermX(int c) const { return m_G + kTermWidth * c + 8; }
    /// The first driven row's top and the top of driven row j.
    int OutputsTop() const { return m_OutputsTop; }
    int OutputTop(int j) const { return m_OutputsTop + kRowHeight * j; }
    /// The top of the first reference line.
    int ReferencesTop() const { return m_ReferencesTop; }
    /// Width and height the scroll area needs.
    int ScrollWidth() const;
    int ScrollHeight() const;

    /// What a left click at (x, y) in document coordinates asks for.
    SHit HitTest(int x, int y) const;
    /// Right button: the driven row right of x 24, or the input row between x 30 and G + 5.
    SHit RightHitTest(int x, int y) const;

    /// The cell after a click on its upper (1) or lower (2) half.
    static uint8_t NextCell(uint8_t current, bool lowerHalf);
    /// A delay from the delay dialog: 1..499 ms become 500, 0 stays "no delay".
    static uint32_t NormalizeDelay(uint32_t ms);
    /// Column 3's least width while a GPI with `terms` terms is edited.
    static int LogicColumnWidth(int terms) { return kTermWidth * terms + 104; }

private:
    SHit HitOutputs(int x, int y) const;
    SHit HitLogic(int x, int y) const;

    SGpiFacts m_Facts;
    SColumns m_Columns;
    int m_RootY = 0;
    bool m_bLogic = false;
    int m_Visible = 0;
    int m_G = 0, m_B = 0, m_T = 0, m_W = 0;
    SRect m_OutputBox, m_AddTerm, m_Grid;
    int m_OutputsTop = 0;
    int m_ReferencesTop = 0;
};

/// What an item is bound to.
EBound BoundOf(const CGpi_Item& item);
/// The facts of a GPI, read from its item snapshots.
SGpiFacts FactsOf(const CGpi& gpi, int references);

}  // namespace gpi_edit

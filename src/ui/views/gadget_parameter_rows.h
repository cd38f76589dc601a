#pragma once

// The gadget parameter list without the toolkit: the five cells of a parameter's row, the rows
// of a gadget in sort order, which in-place editor a click on the value cell opens, and the
// row's HTML tool tip.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class CGadget;
class CGadget_Parameter;

struct SParameterRow
{
    CGadget_Parameter* parameter = nullptr;
    /// Image, alias, description, value, modifier (column 0 holds no text).
    std::array<std::string, 5> cells;
    /// 13 writable, 12 read-only (bitmap 328).
    int image = 12;
};

class CParameterRows
{
public:
    static constexpr int kImageColumn = 0;
    static constexpr int kAliasColumn = 1;
    static constexpr int kDescriptionColumn = 2;
    static constexpr int kValueColumn = 3;
    static constexpr int kModifierColumn = 4;
    static constexpr int kColumns = 5;

    /// One row of the parameter as the list shows it now.
    static SParameterRow RowOf(CGadget_Parameter* parameter);

    /// The gadget's parameters in its order, then sorted (null: none).
    void Fill(CGadget* gadget);
    void Clear() { m_Rows.clear(); }
    /// A click on a header: columns 0..3 sort (the sorted one again turns the direction,
    /// another one sorts ascending); the modifier column does not. True when the order changed.
    bool SortBy(int column);
    /// The rows by the sort column's texts in natural order.
    void Sort();
    /// The row of `parameter`, or -1.
    int Find(const CGadget_Parameter* parameter) const;
    /// Rewrites the row of `parameter`; its index, or -1 when it is not listed.
    int Refresh(const CGadget_Parameter* parameter);

    const std::vector<SParameterRow>& Rows() const { return m_Rows; }
    int SortColumn() const { return m_SortColumn; }
    bool Ascending() const { return m_bAscending; }

private:
    std::vector<SParameterRow> m_Rows;
    int m_SortColumn = kDescriptionColumn;
    bool m_bAscending = true;
};

/// What a click on the value cell of the selected row opens.
enum class EValueEdit
{
    None,     ///< read-only, or its gadget is offline
    Trigger,  ///< a push button: pressed, fired on release inside the cell
    List,     ///< the enumeration's entries dropped down
    Text,     ///< the value as text (strings limited to their maximum length)
    Slider,   ///< the pop-up fader (an integer range, the button at the cell's right end)
};
/// `onButton`: the click lies within the rightmost cell-height of the cell.
EValueEdit ValueEditFor(const CGadget_Parameter& parameter, bool onButton);

/// The buttons drawn in the selected row's value cell (images of bitmap 328).
struct SValueButtons
{
    bool shown = false;       ///< only for an online parameter that is writable or a trigger
    bool pushButton = false;  ///< a trigger: the whole cell is a push button
    int squareImage = -1;     ///< the square button at the cell's right end
    bool squareFlat = false;  ///< while the drop-down list is open
    int secondImage = -1;     ///< a second button left of the square (the text edit of a range)
    bool operator==(const SValueButtons&) const = default;
};
SValueButtons ValueButtonsFor(const CGadget_Parameter& parameter, bool listOpen, bool sliderShown);

/// "This field contains a <b>kind</b>.<br>", a rule, then the parameter's tip text with every
/// "</b> " made " </b>"; names in it are HTML-escaped; tab marks become spaces.
std::string ParameterToolTip(const CGadget_Parameter& parameter);

/*
 * Builds the rows of a gadget's parameter list and decides how a value cell can be edited. Fill
 * makes one row per non-null parameter through RowOf and then sorts by the remembered column and
 * direction, which SortBy changes. Refresh rebuilds a single row in place through Find and RowOf.
 * The rows hold plain pointers to the parameters, so they must be refilled or cleared before those
 * parameters are deleted. The free functions at the end keep no state and derive the editor, the
 * buttons and the tool tip from the parameter.
 */
#include "ui/views/gadget_parameter_rows.h"

#include <algorithm>

#include "core/html_escape.h"
#include "core/utility.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"

namespace gadget_parameter_rows {

// Sort subtracts these numbers, so their order, not just their pictures, decides how the image
// column sorts.
constexpr int kImageWritable = 13;
constexpr int kImageReadOnly = 12;

/// The description's second line when it has a non-empty one, else its first.
std::string DescriptionCell(const std::string& description)
{
    const size_t end = description.find('\n');
    if (end == std::string::npos)
        return description;
    // "Gain\r\nInput level\r\nmore" is cut to "Input level\r" and then loses the carriage return;
    // "Gain\n" leaves nothing here and falls back to "Gain".
    std::string second = description.substr(end + 1);
    second = second.substr(0, second.find('\n'));
    if (!second.empty() && second.back() == '\r')
        second.pop_back();
    if (!second.empty())
        return second;
    std::string first = description.substr(0, end);
    if (!first.empty() && first.back() == '\r')
        first.pop_back();
    return first;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a replacement that contains the pattern is
    // not replaced again: "a" to "aa" turns "ba" into "baa" and ends. The pattern must not be
    // empty.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace gadget_parameter_rows

SParameterRow CParameterRows::RowOf(CGadget_Parameter* parameter)
{
    using namespace gadget_parameter_rows;
    SParameterRow row;
    row.parameter = parameter;
    if (!parameter)
        return row;
    row.image = parameter->IsWritable() ? kImageWritable : kImageReadOnly;
    row.cells[kAliasColumn] = parameter->GetAlias();
    // A device that describes nothing: the parameter's name, so that the row says what it is.
    row.cells[kDescriptionColumn] = DescriptionCell(parameter->GetDescriptionText());
    if (row.cells[kDescriptionColumn].empty())
        row.cells[kDescriptionColumn] = parameter->GetName();
    std::string value = parameter->FormatValue(true, false);
    if (!value.empty() && value.front() == '~')
        value.erase(0, 1);
    row.cells[kValueColumn] = value;
    // An enumeration wins over a factor; a factor of 10 shows "/ 10", and a factor of 1 or less
    // leaves the cell empty.
    if (parameter->HasEnumeration())
        row.cells[kModifierColumn] = "Enums";
    else if (parameter->GetIntegerFactor() > 1)
        row.cells[kModifierColumn] = "/ " + std::to_string(parameter->GetIntegerFactor());
    return row;
}

void CParameterRows::Fill(CGadget* gadget)
{
    m_Rows.clear();
    if (gadget)
        for (CGadget_Parameter* parameter : gadget->GetParameters())
            if (parameter)
                m_Rows.push_back(RowOf(parameter));
    Sort();
}

bool CParameterRows::SortBy(int column)
{
    if (column < 0 || column >= kModifierColumn)
        return false;
    m_bAscending = column == m_SortColumn ? !m_bAscending : true;
    m_SortColumn = column;
    Sort();
    return true;
}

void CParameterRows::Sort()
{
    const int column = m_SortColumn;
    const bool ascending = m_bAscending;
    std::stable_sort(m_Rows.begin(), m_Rows.end(), [column, ascending](const SParameterRow& a, const SParameterRow& b) {
        // The image column sorts writable rows after read-only ones.
        const int order = column == kImageColumn ? a.image - b.image
                                                 : CompareNatural(a.cells[static_cast<size_t>(column)],
                                                                  b.cells[static_cast<size_t>(column)], true);
        // Descending swaps the test instead of negating the result, so equal rows never count as
        // less, and the stable sort keeps their previous order.
        return ascending ? order < 0 : order > 0;
    });
}

int CParameterRows::Find(const CGadget_Parameter* parameter) const
{
    for (size_t i = 0; i < m_Rows.size(); ++i)
        if (m_Rows[i].parameter == parameter)
            return static_cast<int>(i);
    return -1;
}

int CParameterRows::Refresh(const CGadget_Parameter* parameter)
{
    const int row = Find(parameter);
    // The stored pointer is used because RowOf needs a non-const one. The row keeps its index even
    // if its sort text changed; the next Sort moves it.
    if (row >= 0)
        m_Rows[static_cast<size_t>(row)] = RowOf(m_Rows[static_cast<size_t>(row)].parameter);
    return row;
}

EValueEdit ValueEditFor(const CGadget_Parameter& parameter, bool onButton)
{
    if (parameter.IsOffline())
        return EValueEdit::None;
    // Tested before writability, so a trigger that is not writable can still be fired.
    if (parameter.IsTrigger())
        return EValueEdit::Trigger;
    if (!parameter.IsWritable())
        return EValueEdit::None;
    if (parameter.HasEnumeration())
        return EValueEdit::List;
    if (parameter.IsString())
        return EValueEdit::Text;
    // Limits of 0 and 0 count as no range. With 0 to 100, a click on the button gives the slider
    // and a click elsewhere in the cell gives the text edit.
    if (onButton && (parameter.GetIntegerMinimum() != 0 || parameter.GetIntegerMaximum() != 0))
        return EValueEdit::Slider;
    return EValueEdit::Text;
}

SValueButtons ValueButtonsFor(const CGadget_Parameter& parameter, bool listOpen, bool sliderShown)
{
    constexpr int kDropDown = 20;
    constexpr int kDropDownOpen = 21;
    constexpr int kEdit = 22;
    constexpr int kSlider = 25;
    SValueButtons buttons;
    if (parameter.IsOffline() || !(parameter.IsWritable() || parameter.IsTrigger()))
        return buttons;
    buttons.shown = true;
    if (parameter.IsTrigger())
        buttons.pushButton = true;
    else if (listOpen)
    {
        buttons.squareImage = kDropDownOpen;
        buttons.squareFlat = true;
    }
    else if (parameter.HasEnumeration())
        buttons.squareImage = kDropDown;
    else if (parameter.HasRange() && !sliderShown)
    {
        // With the slider up, this branch is skipped and the square becomes the text edit button.
        buttons.squareImage = kSlider;
        buttons.secondImage = kEdit;
    }
    else
        buttons.squareImage = kEdit;
    return buttons;
}

std::string ParameterToolTip(const CGadget_Parameter& parameter)
{
    using gadget_parameter_rows::ReplaceAll;
    std::string title;
    std::string body;
    parameter.GetToolTip(title, body);
    std::string tip = "This field contains a <b>" + HtmlEscape(title) + "</b>.<br><hr color=#000080><br>" +
                      ReplaceAll(body, "</b> ", " </b>");
    return ReplaceAll(std::move(tip), "<t>", "&nbsp;&nbsp;&nbsp;&nbsp;");
}

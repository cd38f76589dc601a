/*
 * Builds and runs a modal form for choosing a panel's size from preset radio buttons, a typed
 * width and height, or a named layout. The preset table drives the radio buttons, and m_Selection
 * holds the current preset, type and size that the handlers share. OnInitDialog reads what
 * SetPanelSize and SetLayoutName stored, so both must run before it. After that, a user's choice
 * goes through OnPresetChosen, which recomputes the selection, writes it back to the widgets and
 * then updates what is enabled. TakeValues checks the final input, and GetChoice and GetLayoutName
 * hand out the result.
 */
#include "ui/panel_editor/panel_layout_dialog.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cstdlib>

#include "app/application.h"
#include "app/user_interface.h"
#include "ui/panel_editor/panel_arrangement.h"

namespace panel_layout_dialog {

/// A layout name as the list shows it: a final carriage return dropped, the others " - ".
std::string Prepared(std::string name)
{
    // Just one trailing return is dropped, so "A\rB\r" becomes "A - B" while "A\r\r" becomes "A -
    // ".
    if (!name.empty() && name.back() == '\r')
        name.pop_back();
    std::string out;
    for (const char c : name)
        out += c == '\r' ? std::string(" - ") : std::string(1, c);
    return out;
}

/// The number at the start of an edit's text, as the platform's conversion reads it (0 for none).
int32_t NumberOf(const QString& text)
{
    const std::string s = text.toStdString();
    const long value = std::strtol(s.c_str(), nullptr, 10);
    // strtol saturates at the limits of long, which is wider than 32 bits on some platforms;
    // clamping keeps the narrowing cast from wrapping. "12abc" gives 12.
    return static_cast<int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

/// The preset columns of the hardware group: half 19 inch, 19 inch, vertical, joined; then the
/// screen sizes (table indexes, end exclusive).
constexpr int kColumnEnds[] = {4, 11, 14, 17};
// The two table entries after this end, 27 and 28, are the radios placed beside the size edits and
// the layout list, so the table needs at least 29 entries in this order.
constexpr int kScreenEnd = 27;

}  // namespace panel_layout_dialog

CDialog_PanelLayout::CDialog_PanelLayout(QWidget* parent)
    : CCheckedOkDialog(parent),
      m_Width(new QLineEdit(this)),
      m_Height(new QLineEdit(this)),
      m_Layouts(new QComboBox(this)),
      m_Columns(new QSpinBox(this)),
      m_Rows(new QSpinBox(this)),
      m_MaxColumns(new QLabel(this)),
      m_MaxRows(new QLabel(this)),
      m_Ok(nullptr)
{
    using namespace panel_layout_dialog;
    setObjectName("CDialog_PanelLayout");
    setWindowTitle("Panel Layout");
    auto* layout = new QVBoxLayout(this);
    // An entry with control 0 ends the table. Each radio's position in m_Radios equals its table
    // index, which Radio and ShowChoice depend on.
    for (size_t i = 0; g_PanelLayoutPresets[i].control != 0; ++i)
    {
        auto* radio = new QRadioButton(QString::fromUtf8(g_PanelLayoutPresets[i].text), this);
        radio->setObjectName(QString::number(g_PanelLayoutPresets[i].control));
        // Adding radios to the layouts below gives them different parents, and Qt's automatic
        // exclusivity works per parent; the shared group keeps a single radio checked across the
        // whole dialog.
        m_Group.addButton(radio, static_cast<int>(i));
        m_Radios.push_back(radio);
        // clicked fires on user action but not on setChecked, so ShowChoice can check a radio
        // without coming back into OnPresetChosen.
        connect(radio, &QRadioButton::clicked, this, [this] { OnPresetChosen(); });
    }
    auto* hardware = new QGroupBox("Hardware Panel Layouts:", this);
    auto* columns = new QHBoxLayout(hardware);
    int start = 0;
    for (const int end : kColumnEnds)
    {
        auto* column = new QVBoxLayout;
        for (int i = start; i < end; ++i)
            column->addWidget(m_Radios[static_cast<size_t>(i)]);
        column->addStretch(1);
        columns->addLayout(column);
        start = end;
    }
    layout->addWidget(hardware);
    auto* screens = new QGroupBox("Screen Panel Sizes:", this);
    auto* grid = new QGridLayout(screens);
    // Fills downwards, five to a column: with start at 17, index 21 lands in row 4, column 0 and
    // index 22 in row 0, column 1.
    for (int i = start; i < kScreenEnd; ++i)
        grid->addWidget(m_Radios[static_cast<size_t>(i)], (i - start) % 5, (i - start) / 5);
    layout->addWidget(screens);
    auto* user = new QHBoxLayout;
    user->addWidget(m_Radios[kScreenEnd]);
    user->addWidget(m_Width);
    user->addWidget(new QLabel("*", this));
    user->addWidget(m_Height);
    layout->addLayout(user);
    auto* other = new QHBoxLayout;
    other->addWidget(m_Radios[kScreenEnd + 1]);
    other->addWidget(m_Layouts, 1);
    layout->addLayout(other);
    m_Width->setObjectName("1731");
    m_Height->setObjectName("1730");
    m_Layouts->setObjectName("1861");
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    layout->addWidget(line);
    auto* array = new QGridLayout;
    auto* caption = new QLabel("Create array of buttons (X * Y):", this);
    auto* times = new QLabel("*", this);
    array->addWidget(caption, 0, 0);
    array->addWidget(m_Columns, 0, 1);
    array->addWidget(times, 0, 2);
    array->addWidget(m_Rows, 0, 3);
    array->addWidget(m_MaxColumns, 1, 1);
    array->addWidget(m_MaxRows, 1, 3);
    layout->addLayout(array);
    m_GridControls = {caption, m_Columns, times, m_Rows, m_MaxColumns, m_MaxRows};
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_Ok = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // textEdited is not emitted by setText, so ShowChoice does not trigger this. Typing refreshes
    // just the maxima; calling ShowChoice here would rewrite the text under the user's cursor.
    connect(m_Width, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_Selection.width = panel_layout_dialog::NumberOf(text);
        UpdateMaxima();
    });
    connect(m_Height, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_Selection.height = panel_layout_dialog::NumberOf(text);
        UpdateMaxima();
    });
    connect(m_Layouts, &QComboBox::activated, this, [this](int index) { OnLayoutChosen(index); });
    m_Width->setEnabled(false);
    m_Height->setEnabled(false);
    m_Ok->setEnabled(false);
    for (QWidget* control : m_GridControls)
        control->hide();
}

void CDialog_PanelLayout::SetPanelSize(int32_t width, int32_t height)
{
    m_PanelWidth = width;
    m_PanelHeight = height;
}

void CDialog_PanelLayout::SetLayoutName(const std::string& name)
{
    // The given name stays as the fallback for OnLayoutChosen, while m_ChosenName follows the
    // user's picks.
    m_GivenName = name;
    m_ChosenName = name;
}

QRadioButton* CDialog_PanelLayout::Radio(int32_t control) const
{
    for (size_t i = 0; i < m_Radios.size(); ++i)
        if (g_PanelLayoutPresets[i].control == control)
            return m_Radios[i];
    return nullptr;
}

void CDialog_PanelLayout::OnInitDialog()
{
    // A stored width of 0 marks a new panel; this later decides whether the array counts reach
    // GetChoice.
    m_NewPanel = m_PanelWidth == 0;
    m_Selection = PreselectLayoutPreset(m_ChosenName, m_PanelWidth, m_PanelHeight);
    // When preselection yields no size at all, the panel's own size is shown instead.
    if (m_Selection.width == 0 && m_Selection.height == 0)
    {
        m_Selection.width = m_PanelWidth;
        m_Selection.height = m_PanelHeight;
    }
    FillLayoutList();
    // Must follow FillLayoutList, which sets the current index this reads.
    m_LayoutChosen = m_Layouts->currentIndex() >= 0;
    ShowChoice();
    UpdateControls();
}

void CDialog_PanelLayout::FillLayoutList()
{
    m_Layouts->clear();
    std::string current = panel_layout_dialog::Prepared(m_ChosenName);
    for (const SPanelLayoutGeometry& layout : GetPanelLayouts())
    {
        if (!layout.hasGeometry)
            continue;
        const std::string shown = panel_layout_dialog::Prepared(layout.name);
        // The item's data keeps the raw name, carriage returns included, because the shown text
        // cannot be turned back into it.
        m_Layouts->addItem(QString::fromStdString(shown), QString::fromStdString(layout.name));
        if (!current.empty() && shown == current)
        {
            m_Layouts->setCurrentIndex(m_Layouts->count() - 1);
            // Clearing marks the name as found: later duplicates are not selected, and the
            // fallback entry below is not added.
            current.clear();
        }
    }
    if (!current.empty())
    {
        // A name absent from the list is still shown, but without item data; OnLayoutChosen
        // recognises the entry by that.
        m_Layouts->addItem(QString::fromStdString(current));
        m_Layouts->setCurrentIndex(m_Layouts->count() - 1);
    }
    // QComboBox selects the first item added to an empty list by itself, so having no name needs
    // an explicit reset.
    if (m_ChosenName.empty())
        m_Layouts->setCurrentIndex(-1);
}

void CDialog_PanelLayout::ShowChoice()
{
    if (m_Selection.index >= 0 && static_cast<size_t>(m_Selection.index) < m_Radios.size())
        m_Radios[static_cast<size_t>(m_Selection.index)]->setChecked(true);
    m_Width->setText(QString::number(m_Selection.width));
    m_Height->setText(QString::number(m_Selection.height));
}

void CDialog_PanelLayout::UpdateControls()
{
    const SPanelLayoutControls controls = LayoutDialogControls(m_Selection.type, m_NewPanel, m_LayoutChosen);
    m_Width->setEnabled(controls.sizeEnabled);
    m_Height->setEnabled(controls.sizeEnabled);
    m_Layouts->setEnabled(controls.layoutEnabled);
    for (QWidget* control : m_GridControls)
    {
        control->setVisible(controls.gridShown);
        control->setEnabled(controls.gridEnabled);
    }
    m_Ok->setEnabled(m_Selection.index >= 0 && controls.okEnabled);
    // Runs last because the selection's size may have changed along with the preset.
    UpdateMaxima();
}

void CDialog_PanelLayout::UpdateMaxima()
{
    const panel_arrangement::SKeyArrayMaxima maxima =
        panel_arrangement::KeyArrayMaxima(m_Selection.width, m_Selection.height);
    m_MaxColumns->setText(QString("max. %1").arg(maxima.columns));
    m_MaxRows->setText(QString("max. %1").arg(maxima.rows));
    // setRange also pulls a current value above the new maximum down to it, so shrinking the size
    // can lower the entered counts.
    m_Columns->setRange(0, maxima.columns);
    m_Rows->setRange(0, maxima.rows);
}

void CDialog_PanelLayout::OnPresetChosen()
{
    // The callback lets the preset lookup ask by control number which radio is checked; the
    // current size is passed along with it.
    m_Selection = SelectLayoutPreset(
        [this](int32_t control) {
            const QRadioButton* radio = Radio(control);
            return radio && radio->isChecked();
        },
        m_Selection.width, m_Selection.height);
    ShowChoice();
    UpdateControls();
}

void CDialog_PanelLayout::OnLayoutChosen(int index)
{
    const QVariant data = m_Layouts->itemData(index);
    m_LayoutChosen = data.isValid();
    // An entry without data stands for the name passed to SetLayoutName, so that raw name is
    // restored rather than the shown text.
    m_ChosenName = m_LayoutChosen ? data.toString().toStdString() : m_GivenName;
    OnPresetChosen();
}

bool CDialog_PanelLayout::TakeValues()
{
    // Reads the edits again, so the check and GetChoice work on the numbers as they stand in the
    // fields.
    m_Selection.width = panel_layout_dialog::NumberOf(m_Width->text());
    m_Selection.height = panel_layout_dialog::NumberOf(m_Height->text());
    const std::optional<std::string> refused = panel_arrangement::CheckLayoutChoice(
        m_Selection.type, m_Selection.width, m_Selection.height, m_NewPanel, m_Columns->value(), m_Rows->value());
    if (!refused)
        return true;
    // An interface set on the dialog takes precedence over the application's; with neither, the
    // choice is still refused, but without a message.
    IUserInterface* ui = m_Ui ? m_Ui : (GetApp() ? GetApp()->GetUserInterface() : nullptr);
    if (ui)
        ui->ShowMessage({"Morvantis", *refused, EMessageButtons::Ok, EMessageIcon::Exclamation, EMessageAnswer::Ok});
    return false;
}

std::string CDialog_PanelLayout::GetLayoutName() const
{
    // Other panel types yield an empty name even if a layout was picked earlier and m_ChosenName
    // still holds it.
    return m_Selection.type == eePanelType_LayoutFile ? m_ChosenName : std::string();
}

SPanelTypeChoice CDialog_PanelLayout::GetChoice() const
{
    // An existing panel reports a 0 by 0 button array, whatever the spin boxes contain.
    return MakeTypeChoice(m_Selection, m_NewPanel ? m_Columns->value() : 0, m_NewPanel ? m_Rows->value() : 0,
                          GetLayoutName());
}

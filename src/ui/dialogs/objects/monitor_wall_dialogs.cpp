/*
 * Builds the three modal dialogs and moves values between their widgets and their public members.
 * Each DoModal() first calls OnInitDialog() to fill the widgets and then runs the dialog, so an
 * opener has to set the members before that call. The two segment dialogs copy the widgets back in
 * done(), and only when accepted. The new-display dialog instead updates its choice and number
 * with each change, keeping its list, its edit field and the OK button in step.
 */
#include "ui/dialogs/objects/monitor_wall_dialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cstdio>

#include "model/monitor_display.h"
#include "ui/controls/picture_buttons.h"
#include "ui/dialogs/objects/group_list_page.h"

namespace monitor_wall_dialogs {

/// A group box of radio buttons, their ids their indices.
QButtonGroup* Radios(QDialog* dialog, QBoxLayout* layout, const char* title, const std::vector<std::pair<int, const char*>>& buttons)
{
    auto* box = new QGroupBox(title, dialog);
    auto* column = new QVBoxLayout(box);
    auto* group = new QButtonGroup(dialog);
    int index = 0;
    for (const auto& [id, text] : buttons)
    {
        auto* radio = new QRadioButton(text, box);
        radio->setObjectName(QString::number(id));
        // The id is the position in the list, not the number used as object name, so checkedId()
        // gives the value stored in the dialog's member. Reordering a list changes what the stored
        // values mean.
        group->addButton(radio, index++);
        column->addWidget(radio);
    }
    layout->addWidget(box);
    return group;
}

QComboBox* Combo(QDialog* dialog, int id, const QStringList& items)
{
    auto* combo = new QComboBox(dialog);
    combo->setObjectName(QString::number(id));
    combo->addItems(items);
    return combo;
}

// Must format like the list texts from FreeDisplays, because OnNumberChanged looks up entries by
// this text as a prefix.
QString Hex2(uint32_t number)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02X", number);
    return text;
}

}  // namespace monitor_wall_dialogs

using namespace monitor_wall_dialogs;

// --- CDialog_NewMonitorDisplay ---------------------------------------------------------------------

CDialog_NewMonitorDisplay::CDialog_NewMonitorDisplay(CMatrix& root, CMonitorWall& wall, CMonitorWall_Display* place,
                                                     QWidget* parent)
    : QDialog(parent), m_Root(root), m_Wall(wall), m_Place(place), m_NumberEdit(new QLineEdit(this)),
      m_Displays(new QComboBox(this))
{
    setObjectName("CDialog_NewMonitorDisplay");
    setWindowTitle("New Monitor Display");
    m_NumberEdit->setObjectName("1123");
    m_Displays->setObjectName("1210");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    form->addRow("Number (in Hex):", m_NumberEdit);
    form->addRow(m_Displays);
    m_Ok = AddOkCancelButtons(this, layout);
    // Nothing is chosen or typed yet; OnSelectionChanged and OnNumberChanged enable it.
    m_Ok->setEnabled(false);
    // currentIndexChanged also fires for changes made by code, so code that moves the selection
    // blocks signals first.
    connect(m_Displays, &QComboBox::currentIndexChanged, this, [this] { OnSelectionChanged(); });
    // textEdited fires for user input only. The setText() in OnSelectionChanged therefore does not
    // come back through OnNumberChanged.
    connect(m_NumberEdit, &QLineEdit::textEdited, this, [this] { OnNumberChanged(); });
}

int CDialog_NewMonitorDisplay::DoModal()
{
    OnInitDialog();
    return RunObjectDialog(*this);
}

void CDialog_NewMonitorDisplay::OnInitDialog()
{
    m_NumberEdit->setMaxLength(2);
    // The combo box is filled in this order, so a combo index is also an index into m_Choices.
    m_Choices = monitor_wall_dialog::FreeDisplays(m_Root, m_Wall);
    // A combo box selects its first item when filled from empty. Unblocked, that would choose the
    // first display and enable OK before the user did anything.
    const QSignalBlocker quiet(m_Displays);
    m_Displays->clear();
    for (const monitor_wall_dialog::SDisplayChoice& choice : m_Choices)
        m_Displays->addItem(QString::fromStdString(choice.text));
    // Starts with no entry selected, so that m_Chosen stays null until the user picks or types.
    m_Displays->setCurrentIndex(-1);
}

void CDialog_NewMonitorDisplay::OnSelectionChanged()
{
    const int index = m_Displays->currentIndex();
    // Index -1, no selection, gives null. The number and the OK state are then left as they were.
    m_Chosen = index >= 0 && index < static_cast<int>(m_Choices.size()) ? m_Choices[static_cast<size_t>(index)].display : nullptr;
    if (m_Chosen)
    {
        m_NumberEdit->setText(Hex2(m_Chosen->GetNumber()));
        // Taken from the display itself rather than parsed back from the edit field.
        m_Number = static_cast<int32_t>(m_Chosen->GetNumber());
        m_Ok->setEnabled(true);
    }
}

void CDialog_NewMonitorDisplay::OnNumberChanged()
{
    const std::string text = m_NumberEdit->text().toStdString();
    const std::optional<uint32_t> parsed = monitor_wall_dialog::ParseHex(text);
    // A typed number picks the entry of that number; a plain 0 only when typed as a digit.
    if (parsed && (*parsed != 0 || text.starts_with('0')))
    {
        // Padding lets a single digit match: "1" becomes "01" and finds "01 - Name"; typing on to
        // "1A" looks for "1A" instead.
        const QString prefix = Hex2(*parsed);
        int found = -1;
        // The condition on found ends the loop at the first match, so the earliest entry in list
        // order wins.
        for (int i = 0; i < m_Displays->count() && found < 0; ++i)
            if (m_Displays->itemText(i).startsWith(prefix))
                found = i;
        // Without the blocker, OnSelectionChanged would rewrite a typed "1" as "01", and the
        // two-character limit would then leave no room for the next digit.
        const QSignalBlocker quiet(m_Displays);
        m_Displays->setCurrentIndex(found);
        // Set by hand because the blocked signal does not do it. With no match it becomes null,
        // which stands for a new display.
        m_Chosen = found >= 0 ? m_Choices[static_cast<size_t>(found)].display : nullptr;
    }
    const std::optional<uint32_t> number = monitor_wall_dialog::AcceptableNumber(m_Root, m_Wall, text);
    // Zero is a valid number, so -1 marks an unusable one. The limit of two hexadecimal digits
    // keeps the value at 255 or less, well inside int32_t.
    m_Number = number ? static_cast<int32_t>(*number) : -1;
    m_Ok->setEnabled(number.has_value());
}

// --- CDialog_ModifyMonitorDisplayItem --------------------------------------------------------------

CDialog_ModifyMonitorDisplayItem::CDialog_ModifyMonitorDisplayItem(QWidget* parent)
    : QDialog(parent), m_CaptionLabel(new QLabel(this)), m_TextEdit(new QLineEdit(this))
{
    setObjectName("CDialog_ModifyMonitorDisplayItem");
    setWindowTitle("Modify Segment");
    m_CaptionLabel->setObjectName("1363");
    m_TextEdit->setObjectName("1007");
    m_TextEdit->setMaxLength(64);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_CaptionLabel);
    auto* form = new QFormLayout;
    form->addRow("Text:", m_TextEdit);
    layout->addLayout(form);
    auto* options = new QHBoxLayout;
    layout->addLayout(options);
    m_FontGroup = Radios(this, options, "Font:", {{1230, "Normal"}, {1231, "Small"}});
    // Listed in the order of EOrientation, so the button ids 0, 1 and 2 are eLeft, eCentered and
    // eRight. The object names follow a different order and play no part in the value.
    m_OrientationGroup = Radios(this, options, "Orientation:", {{1234, "Left"}, {1232, "Centered"}, {1233, "Right"}});
    auto* attributes = new QGroupBox("Attributes:", this);
    auto* column = new QVBoxLayout(attributes);
    m_InvertedBox = new QCheckBox("Inverted", attributes);
    m_InvertedBox->setObjectName("1236");
    column->addWidget(m_InvertedBox);
    options->addWidget(attributes);
    // Button 1, "Time", is the one connected below; it has to stay second in this list.
    m_SpecialGroup = Radios(this, options, "Special:", {{1364, "Text / Target-Text"}, {1131, "Time"}});
    AddOkCancelButtons(this, layout);
    // "Time" shows the clock: the segment's own text goes.
    connect(m_SpecialGroup->button(1), &QAbstractButton::clicked, m_TextEdit, &QLineEdit::clear);
}

int CDialog_ModifyMonitorDisplayItem::DoModal()
{
    OnInitDialog();
    return RunObjectDialog(*this);
}

void CDialog_ModifyMonitorDisplayItem::OnInitDialog()
{
    m_CaptionLabel->setText(QString::fromStdString(m_Caption));
    m_TextEdit->setText(QString::fromStdString(m_Text));
    // button() returns null for an id the group lacks, so an out-of-range member checks nothing
    // instead of crashing. The same holds for the next two groups.
    if (QAbstractButton* font = m_FontGroup->button(m_Font))
        font->setChecked(true);
    if (QAbstractButton* orientation = m_OrientationGroup->button(m_Orientation))
        orientation->setChecked(true);
    // setChecked() does not emit clicked(), so opening a "Time" segment does not clear the text
    // loaded above; only a user's click does.
    if (QAbstractButton* special = m_SpecialGroup->button(m_Special))
        special->setChecked(true);
    m_InvertedBox->setChecked(m_Inverted);
}

// accept() and reject() both end here, so this is the one place where the widgets are read back.
// After a cancel the members still hold what the opener set.
void CDialog_ModifyMonitorDisplayItem::done(int result)
{
    if (result == QDialog::Accepted)
    {
        // Copied before QDialog::done(), which hides the dialog and emits its signals, so that a
        // slot connected to them already sees the new values.
        m_Text = m_TextEdit->text().toStdString();
        m_Font = m_FontGroup->checkedId();
        m_Orientation = m_OrientationGroup->checkedId();
        m_Special = m_SpecialGroup->checkedId();
        m_Inverted = m_InvertedBox->isChecked();
    }
    QDialog::done(result);
}

// --- CDialog_ModifyMonitorDisplayItem_HD -----------------------------------------------------------

CDialog_ModifyMonitorDisplayItem_HD::CDialog_ModifyMonitorDisplayItem_HD(QWidget* parent)
    : QDialog(parent),
      m_BaselineBox(Combo(this, 1719, {"+3", "+2", "+1", "0", "-1", "-2", "-3"})),
      m_FontBox(Combo(this, 1717, {"5 Pixel", "7 Pixel", "10 Pixel", "16 Pixel"})),
      m_OrientationBox(Combo(this, 1718, {"Left", "Right", "Center"})),
      m_UsageBox(Combo(this, 1392, {"Text", "Time", "Peak Meter", "Special"})),
      m_TallyBox(Combo(this, 1222,
                       {"Classic Tally Bar", "Tally Text", "Tally Text with Tally Bar for secondary Colours",
                        "Tally Text with Tally Ears for secondary Colours"})),
      m_TextEdit(new QLineEdit(this)),
      m_ColorButton(new CControl_ColorButton(this))
{
    setObjectName("CDialog_ModifyMonitorDisplayItem_HD");
    setWindowTitle("Modify Segment");
    m_TextEdit->setObjectName("1007");
    m_ColorButton->setObjectName("1375");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    form->addRow("Text:", m_TextEdit);
    form->addRow("Font:", m_FontBox);
    form->addRow("Baseline:", m_BaselineBox);
    form->addRow("Orientation:", m_OrientationBox);
    form->addRow("Usage:", m_UsageBox);
    form->addRow("Tally:", m_TallyBox);
    form->addRow("Text Colour:", m_ColorButton);
    AddOkCancelButtons(this, layout);
}

// The colour table and the combo selections are set on each run, so a dialog object can be run
// again after its members change.
int CDialog_ModifyMonitorDisplayItem_HD::DoModal()
{
    OnInitDialog();
    return RunObjectDialog(*this);
}

void CDialog_ModifyMonitorDisplayItem_HD::OnInitDialog()
{
    // The list runs downwards from "+3", so the baseline shown is 3 minus the index: index 1 is
    // "+2", index 3 is "0" and index 6 is "-3".
    m_BaselineBox->setCurrentIndex(m_Baseline);
    m_FontBox->setCurrentIndex(m_Font);
    m_TextEdit->setText(QString::fromStdString(m_Text));
    // The order here is Left, Right, Center, unlike the SD dialog's radios: 2 means Center here
    // but Right there. The two dialogs' orientation values must not be mixed.
    m_OrientationBox->setCurrentIndex(m_Orientation);
    // An index of -1 leaves the box with no entry selected, which is how "none" is shown for usage
    // and tally.
    m_UsageBox->setCurrentIndex(m_Usage);
    m_TallyBox->setCurrentIndex(m_Tally);
    // Kept in a member so that Palette() can return it; the list is empty until this method has
    // run.
    m_Palette = monitor_wall_dialog::HdPalette();
    m_ColorButton->Init("Text", true, false);
    m_ColorButton->SetColorTable(m_Palette);
    m_ColorButton->SetColors(m_Colors);
}

// Follows the SD dialog's pattern: the members change only on acceptance and before the base class
// closes the dialog.
void CDialog_ModifyMonitorDisplayItem_HD::done(int result)
{
    if (result == QDialog::Accepted)
    {
        m_Baseline = m_BaselineBox->currentIndex();
        m_Font = m_FontBox->currentIndex();
        m_Text = m_TextEdit->text().toStdString();
        m_Orientation = m_OrientationBox->currentIndex();
        // currentIndex() is -1 if nothing was selected, so a usage or tally of "none" comes back
        // unchanged when the user leaves the box alone.
        m_Usage = m_UsageBox->currentIndex();
        m_Tally = m_TallyBox->currentIndex();
        // Reads back the whole colour pair given to the button in OnInitDialog, not just the text
        // colour.
        m_Colors = m_ColorButton->GetColors();
    }
    QDialog::done(result);
}

/*
 * Edits one colour set through a row of four linked controls and wraps that row in a modal dialog
 * with a copy button. A click writes straight into the set through module_pages, then Changed()
 * redraws the row from the set and runs the owner's callback. The row holds only a reference, so
 * the set must outlive it; in the dialog both are members. Run() builds the widgets on first use,
 * so the preview text has to be set before it, while colours may be loaded before or after.
 */
#include "ui/dialogs/modules/stack_entry_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/controls/modal_runner.h"
#include "ui/controls/picture_buttons.h"
#include "ui/dialogs/modules/module_page_rules.h"

namespace stack_entry_dialog {

std::vector<ColorValue> KeyPaletteTable()
{
    const auto& palette = GetPalette64();
    return {palette.begin(), palette.end()};
}

// The id in decimal becomes the object name, so 1623 is found as "1623". A key button ignores
// `sample` and shows no text, as only its background is edited.
CControl_ColorButton* MakeColorButton(QWidget* parent, const QString& sample, bool key, int id)
{
    auto* button = new CControl_ColorButton(parent);
    button->setObjectName(QString::number(id));
    button->setMinimumSize(80, 22);
    if (key)
    {
        button->Init(QString(), false, false);
        button->SetShowText(false);
        button->SetSingleModeEditsText(false);  // a click edits the background
        button->SetColorTable(KeyPaletteTable());
    }
    else
        button->Init(sample, true, true);
    return button;
}

/// The buttons draw colours with their opacity byte set; the colour sets hold plain colours.
constexpr ColorValue kOpaque = 0xFF000000u;
// Shown() and Chosen() undo each other for plain colours: 0x00FF00 goes to the button as
// 0xFF00FF00 and comes back as 0x00FF00, so the opacity byte never reaches the colour set.
constexpr ColorValue kRgbMask = 0x00FFFFFFu;
ColorPair Shown(const ColorPair& pair) { return {pair.first | kOpaque, pair.second | kOpaque}; }
ColorPair Chosen(const ColorPair& pair) { return {pair.first & kRgbMask, pair.second & kRgbMask}; }

}  // namespace stack_entry_dialog

// The lambdas capture `this`, so the row must stay at its address for as long as the buttons can
// emit. `parent` is the connection context: Qt drops the connections when it is destroyed.
CStateColorControls::CStateColorControls(QWidget* parent, QGridLayout* grid, int row, const QString& sample,
                                         ColorSet& colors, const int (&ids)[4], std::function<void()> changed)
    : m_Colors(colors), m_Changed(std::move(changed))
{
    using namespace stack_entry_dialog;
    m_pPanel = MakeColorButton(parent, sample, false, ids[0]);
    m_pBlink = new QCheckBox(parent);
    m_pBlink->setObjectName(QString::number(ids[1]));
    m_pBlinkPair = MakeColorButton(parent, sample, false, ids[2]);
    m_pKey = MakeColorButton(parent, sample, true, ids[3]);
    grid->addWidget(m_pPanel, row, 1);
    grid->addWidget(m_pBlink, row, 2, Qt::AlignCenter);
    grid->addWidget(m_pBlinkPair, row, 3);
    grid->addWidget(m_pKey, row, 4);
    QObject::connect(m_pPanel, &CControl_ColorButton::ColorChosen, parent, [this] { OnPanelChosen(); });
    // clicked, unlike toggled, is not emitted by setChecked(), so Show() and Changed() can set the
    // box without coming back into OnBlinkClicked().
    QObject::connect(m_pBlink, &QCheckBox::clicked, parent, [this] { OnBlinkClicked(); });
    QObject::connect(m_pBlinkPair, &CControl_ColorButton::ColorChosen, parent, [this] { OnBlinkPairChosen(); });
    QObject::connect(m_pKey, &CControl_ColorButton::ColorChosen, parent, [this] { OnKeyChosen(); });
    Show();
}

void CStateColorControls::Show()
{
    using namespace stack_entry_dialog;
    m_pPanel->SetColors(Shown(m_Colors.Pair1()));
    m_pBlinkPair->SetColors(Shown(m_Colors.Pair2()));
    m_pKey->SetBkColor(module_pages::KeyColor(m_Colors) | kOpaque);
    m_pBlink->setChecked(module_pages::Blinks(m_Colors));
    // Must follow setChecked(): the blink pair button is enabled from the state of the box.
    SetEnabled(m_bEnabled);
}

void CStateColorControls::SetEnabled(bool enabled)
{
    m_bEnabled = enabled;
    m_pPanel->setEnabled(enabled);
    m_pBlink->setEnabled(enabled);
    m_pKey->setEnabled(enabled);
    m_pBlinkPair->setEnabled(enabled && m_pBlink->isChecked());
}

void CStateColorControls::OnPanelChosen()
{
    // The blink state comes from the box, not from the colours, because the box can stay ticked
    // while both pairs are equal.
    module_pages::SetPanelPair(m_Colors, stack_entry_dialog::Chosen(m_pPanel->GetColors()), m_pBlink->isChecked());
    Changed();
}

void CStateColorControls::OnBlinkClicked()
{
    module_pages::SetBlink(m_Colors, m_pBlink->isChecked());
    Changed();
}

void CStateColorControls::OnBlinkPairChosen()
{
    module_pages::SetBlinkPair(m_Colors, stack_entry_dialog::Chosen(m_pBlinkPair->GetColors()));
    Changed();
}

void CStateColorControls::OnKeyChosen()
{
    module_pages::SetKeyColor(m_Colors, m_pKey->GetBkColor() & stack_entry_dialog::kRgbMask);
    Changed();
}

void CStateColorControls::CopyKeyColor()
{
    module_pages::CopyKeyColor(m_Colors);
    Changed();
}

// Every edit ends here. The tick is read before Show(), which resets the box from the colours, and
// is put back afterwards; the callback runs last, so it sees the finished row.
void CStateColorControls::Changed()
{
    const bool blink = m_pBlink->isChecked();
    Show();
    m_pBlink->setChecked(blink);  // a blink pair that equals the first keeps the box as ticked
    m_pBlinkPair->setEnabled(m_bEnabled && blink);
    if (m_Changed)
        m_Changed();
}

// --- the dialog -------------------------------------------------------------------------------

CDialog_Module_PriorityStackEntry::CDialog_Module_PriorityStackEntry(QWidget* parent, const char* className)
    : CDialogDropTarget(parent), m_Colors(module_pages::PlainColors(kColorBlack, 0x00FF00))
{
    setObjectName(className);
    setWindowTitle("Modify Color");
}

// Only stored here; the buttons take the text when Build() creates them, so a later call leaves
// them as they are.
void CDialog_Module_PriorityStackEntry::SetPreviewText(const std::string& text)
{
    m_Preview = QString::fromStdString(text);
}

// Assigns into the existing member because the controls refer to it. Before Build() there is
// nothing to redraw, as the row's constructor shows the set itself.
void CDialog_Module_PriorityStackEntry::LoadColors(const ColorSet& colors)
{
    m_Colors.Assign(colors);
    if (m_pControls)
        m_pControls->Show();
}

// Runs once; a second Run() keeps the same widgets. Controls() may be called only after this,
// since it dereferences m_pControls.
void CDialog_Module_PriorityStackEntry::Build()
{
    if (m_pControls)
        return;
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("tqzPanel", this), 0, 1);
    grid->addWidget(new QLabel("Blink", this), 0, 2);
    grid->addWidget(new QLabel("KRPxx", this), 0, 4);
    grid->addWidget(new QLabel("Color:", this), 1, 0);
    static constexpr int kIds[4] = {1623, 1257, 1624, 1369};
    m_pControls = std::make_unique<CStateColorControls>(this, grid, 1, m_Preview, m_Colors, kIds);
    m_pCopy = new QPushButton("CPY", this);
    m_pCopy->setObjectName("1614");
    grid->addWidget(m_pCopy, 1, 5);
    connect(m_pCopy, &QPushButton::clicked, this, [this] { m_pControls->CopyKeyColor(); });
    layout->addLayout(grid);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Builds first so that a runner can already use Controls(). Edits land in m_Colors at once, so
// StoreColors() returns them even after Cancel; the caller has to check the result.
bool CDialog_Module_PriorityStackEntry::Run()
{
    Build();
    return RunModalDialog<CDialog_Module_PriorityStackEntry>(*this, Runner());
}

// One runner shared by all instances, under either dialog name; it is set by assigning to the
// returned reference.
std::function<bool(CDialog_Module_PriorityStackEntry&)>& CDialog_Module_PriorityStackEntry::Runner()
{
    static std::function<bool(CDialog_Module_PriorityStackEntry&)> runner;
    return runner;
}

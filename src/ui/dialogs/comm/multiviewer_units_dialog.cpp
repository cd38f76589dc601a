/*
 * Shows one unit at a time in a single set of controls and keeps the values of all units in
 * m_Units. A tab change, an add or a remove first calls TakeControls to store what the controls
 * show, then switches, then refills them through FillControls; without the first step the user's
 * window and layout choices would be lost. Adding and removing also remake the tabs in
 * RebuildTabs. Signals and fixed texts are written straight into the unit by their buttons.
 * Validate collects the last edits, so it has to run before SaveAttributes.
 */
#include "ui/dialogs/comm/multiviewer_units_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>

#include "model/signal.h"
#include "ui/dialogs/comm/binding_signal_choice.h"
#include "ui/dialogs/comm/comm_modal.h"
#include "ui/dialogs/objects/text_dialogs.h"

namespace multiviewer_units_dialog {

// The index in this list is the stored value of `primary`, so the order is fixed: ApplyDisplayRule
// counts on full screen and quad split being 0 and 1, and a new unit's 2 is "Nine Way Split".
constexpr const char* kPrimaryLayouts[] = {
    "Full Screen", "Quad Split", "Nine Way Split", "Six Way (Large in Upper Left)", "Six Way (Large in Upper Right)",
    "Six Way (Large in Lower Left)", "Six Way (Large in Lower Right)", "Eight Way (Large in Upper Left)",
    "Eight Way (Large in Upper Right)", "Eight Way (Large in Lower Left)", "Eight Way (Large in Lower Right)"};
constexpr const char* kSecondaryLayouts[] = {"Full Screen", "Quad Split"};

/// The unit number typed, or -1 when it is not a number.
int32_t TypedNumber(const QLineEdit& edit)
{
    bool ok = false;
    const int number = edit.text().trimmed().toInt(&ok);
    return ok ? number : -1;
}

}  // namespace multiviewer_units_dialog

namespace mud = multiviewer_units_dialog;

// Keeps the `className` pointer, not a copy, so the string has to outlive the dialog; the
// registrations below pass literals. No unit is present until LoadAttributes or OnAdd brings one.
CDialog_CommPorts_MultiviewerUnits::CDialog_CommPorts_MultiviewerUnits(const char* className, bool sony, QWidget* parent)
    : CDialog_CommPorts(parent),
      m_ClassName(className),
      m_bSony(sony),
      m_Units(sony ? SMultiviewerUnit::kMaxInputs : 1),
      m_pUnit(new QLineEdit("1", this)),
      m_pAdd(new QPushButton("Add", this)),
      m_pRemove(new QPushButton("Remove", this)),
      m_pTabs(new QTabBar(this))
{
    // The units belong to the open configuration.
    SetPerConfiguration(true);
    m_pUnit->setObjectName("edit1125");
    m_pUnit->setMaxLength(3);
    m_pAdd->setObjectName("button1333");
    m_pRemove->setObjectName("button1094");
    m_pTabs->setObjectName("tab1331");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* unitRow = new QHBoxLayout;
    unitRow->addWidget(new QLabel("Unit-ID:", this));
    unitRow->addWidget(m_pUnit);
    unitRow->addWidget(m_pAdd);
    unitRow->addWidget(m_pRemove);
    unitRow->addStretch();
    layout->addLayout(unitRow);
    layout->addWidget(m_pTabs);
    auto* inputs = new QGridLayout;
    for (size_t j = 0; j < m_Units.Inputs(); ++j)
    {
        // `window` stays null without the Sony controls, so code that goes over the rows tests it
        // first.
        SRow row{new QLineEdit(this), new QPushButton("...", this), new QPushButton("T", this), nullptr};
        row.edit->setReadOnly(true);
        row.choose->setFixedWidth(28);
        row.text->setFixedWidth(28);
        const int r = static_cast<int>(j);
        inputs->addWidget(new QLabel(QString("IN %1:").arg(r + 1, 2, 10, QChar('0')), this), r, 0);
        inputs->addWidget(row.edit, r, 1);
        inputs->addWidget(row.choose, r, 2);
        inputs->addWidget(row.text, r, 3);
        if (sony)
        {
            row.window = new QComboBox(this);
            for (int k = 1; k <= static_cast<int>(SMultiviewerUnit::kMaxInputs); ++k)
                row.window->addItem(QString("%1").arg(k, 2, 10, QChar('0')));
            inputs->addWidget(row.window, r, 4);
        }
        m_Rows.push_back(row);
        // `j` is captured by value so that each row's buttons keep their own input number after
        // the loop.
        QObject::connect(row.choose, &QPushButton::clicked, this, [this, j] { OnChooseSignal(j); });
        QObject::connect(row.text, &QPushButton::clicked, this, [this, j] { OnFixedText(j); });
    }
    if (sony)
        inputs->addWidget(new QLabel("IN on PIP:", this), 0, 5);
    layout->addLayout(inputs);
    if (sony)
        AddDisplayControls(*layout);
    layout->addStretch();

    QObject::connect(m_pUnit, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
    QObject::connect(m_pAdd, &QPushButton::clicked, this, [this] { OnAdd(); });
    QObject::connect(m_pRemove, &QPushButton::clicked, this, [this] { OnRemove(); });
    // The controls still show the old unit when the tab changes, so they are stored before
    // `current` moves on. The bar reports -1 when it has no tab left.
    QObject::connect(m_pTabs, &QTabBar::currentChanged, this, [this](int index) {
        if (index < 0)
            return;
        TakeControls();
        m_Units.current = m_pTabs->tabData(index).toInt();
        FillControls();
    });
}

void CDialog_CommPorts_MultiviewerUnits::AddDisplayControls(QVBoxLayout& layout)
{
    auto* grid = new QGridLayout;
    m_pPrimary = new QComboBox(this);
    for (const char* text : mud::kPrimaryLayouts)
        m_pPrimary->addItem(text);
    m_pSecondary = new QComboBox(this);
    for (const char* text : mud::kSecondaryLayouts)
        m_pSecondary->addItem(text);
    m_pText = new QCheckBox("Display Text", this);
    m_pTally = new QCheckBox("Display Tally", this);
    m_pSwap = new QCheckBox("Primary Display on Output 2", this);
    m_pSame = new QCheckBox("Same Picture on both Outputs", this);
    grid->addWidget(new QLabel("Primary Display:", this), 0, 0);
    grid->addWidget(m_pPrimary, 0, 1);
    grid->addWidget(new QLabel("Secondary Display:", this), 1, 0);
    grid->addWidget(m_pSecondary, 1, 1);
    grid->addWidget(m_pText, 2, 0);
    grid->addWidget(m_pTally, 2, 1);
    grid->addWidget(m_pSwap, 3, 0);
    grid->addWidget(m_pSame, 3, 1);
    layout.addLayout(grid);
    // `activated` and `clicked` come from the user, not from setCurrentIndex or setChecked, so
    // FillControls can set these controls without starting the rule again.
    QObject::connect(m_pPrimary, QOverload<int>::of(&QComboBox::activated), this, [this] { ShowDisplayRule(); });
    QObject::connect(m_pSame, &QCheckBox::clicked, this, [this] { ShowDisplayRule(); });
}

void CDialog_CommPorts_MultiviewerUnits::LoadAttributes(const CPersistConnectionAttributes& store)
{
    m_Units.Load(store, GetConfiguration());
    RebuildTabs();
}

// Turns nothing down; it brings the current unit up to date, since SaveAttributes writes m_Units
// without looking at the controls.
bool CDialog_CommPorts_MultiviewerUnits::Validate(std::string*)
{
    TakeControls();
    return true;
}

void CDialog_CommPorts_MultiviewerUnits::SaveAttributes(CPersistConnectionAttributes& store) { m_Units.Save(store); }

void CDialog_CommPorts_MultiviewerUnits::RebuildTabs()
{
    {
        // Removing and adding tabs would emit currentChanged, whose handler could store the
        // controls of one unit into another.
        const QSignalBlocker block(m_pTabs);
        while (m_pTabs->count() > 0)
            m_pTabs->removeTab(0);
        int selected = 0;
        for (int32_t u : m_Units.PresentUnits())
        {
            const int index = m_pTabs->addTab(QString("Unit %1").arg(u));
            // The tab's position is not the unit number: units 3 and 7 sit on tabs 0 and 1.
            m_pTabs->setTabData(index, u);
            if (u == m_Units.current)
                selected = index;
        }
        if (m_pTabs->count() > 0)
        {
            m_pTabs->setCurrentIndex(selected);
            m_Units.current = m_pTabs->tabData(selected).toInt();
        }
    }
    // Enabling comes before FillControls, which then disables the same-picture box and the
    // secondary list again where the layout demands it. With no unit left, all input and display
    // controls are disabled.
    const bool any = m_pTabs->count() > 0;
    for (const SRow& row : m_Rows)
        for (QWidget* widget : {static_cast<QWidget*>(row.edit), static_cast<QWidget*>(row.choose),
                                static_cast<QWidget*>(row.text), static_cast<QWidget*>(row.window)})
            if (widget)
                widget->setEnabled(any);
    for (QWidget* widget : {static_cast<QWidget*>(m_pPrimary), static_cast<QWidget*>(m_pSecondary),
                            static_cast<QWidget*>(m_pText), static_cast<QWidget*>(m_pTally),
                            static_cast<QWidget*>(m_pSwap), static_cast<QWidget*>(m_pSame)})
        if (widget)
            widget->setEnabled(any);
    UpdateButtons();
    FillControls();
}

void CDialog_CommPorts_MultiviewerUnits::UpdateButtons()
{
    const int32_t number = mud::TypedNumber(*m_pUnit);
    if (number < 0 || number > CMultiviewerUnits::kUnitCount)
        return;  // the buttons stay as they were
    // 255 gets this far and finds no unit, so both buttons go off; 300, or text that is not a
    // number, has already returned.
    const SMultiviewerUnit* unit = m_Units.Unit(number);
    m_pAdd->setEnabled(unit && !unit->present);
    m_pRemove->setEnabled(unit && unit->present);
}

void CDialog_CommPorts_MultiviewerUnits::FillControls()
{
    const SMultiviewerUnit* unit = m_Units.Unit(m_Units.current);
    if (!unit || !unit->present)
        return;
    for (size_t j = 0; j < m_Rows.size(); ++j)
    {
        m_Rows[j].edit->setText(QString::fromStdString(CMultiviewerUnits::InputText(*unit, j)));
        if (m_Rows[j].window)
            m_Rows[j].window->setCurrentIndex(unit->pipInputs[j]);
    }
    if (!m_bSony)
        return;
    m_pPrimary->setCurrentIndex(unit->primary);
    // -1, the value for no secondary layout, clears the list's selection, and TakeControls reads
    // it back as -1.
    m_pSecondary->setCurrentIndex(unit->secondary);
    m_pText->setChecked(unit->enableText);
    m_pTally->setChecked(unit->enableBorders);
    m_pSwap->setChecked(unit->swapOutputs);
    m_pSame->setChecked(unit->samePicture);
    // From layout 2 on the same picture is forced, so the box cannot be changed; the secondary
    // list is open only while the outputs may differ.
    m_pSame->setEnabled(unit->primary < 2);
    m_pSecondary->setEnabled(!unit->samePicture);
}

// The inputs' edits are read-only and left out here, as OnChooseSignal and OnFixedText have
// already changed the unit.
void CDialog_CommPorts_MultiviewerUnits::TakeControls()
{
    SMultiviewerUnit* unit = m_Units.Unit(m_Units.current);
    if (!unit || !unit->present)
        return;  // a removed unit takes nothing
    // A list without a selection has index -1, which would become 255 as uint8_t; it is stored as
    // 0.
    for (size_t j = 0; j < m_Rows.size(); ++j)
        if (m_Rows[j].window)
            unit->pipInputs[j] = static_cast<uint8_t>(std::max(0, m_Rows[j].window->currentIndex()));
    if (!m_bSony)
        return;
    unit->primary = m_pPrimary->currentIndex();
    unit->secondary = m_pSecondary->currentIndex();
    unit->enableText = m_pText->isChecked();
    unit->enableBorders = m_pTally->isChecked();
    unit->swapOutputs = m_pSwap->isChecked();
    unit->samePicture = m_pSame->isChecked();
}

void CDialog_CommPorts_MultiviewerUnits::ShowDisplayRule()
{
    // The rule needs the user's new choice in the unit first, and its outcome then goes back to
    // the controls. Going from nine way (2) to quad split (1) with the same picture ticked turns
    // the secondary from -1 into 1 and frees the box.
    TakeControls();
    if (SMultiviewerUnit* unit = m_Units.Unit(m_Units.current); unit && unit->present)
        CMultiviewerUnits::ApplyDisplayRule(*unit);
    FillControls();
}

void CDialog_CommPorts_MultiviewerUnits::OnAdd()
{
    // Has to come before Add, which makes the new unit current; after it the old unit's controls
    // would be written into the new one.
    TakeControls();
    const int32_t number = mud::TypedNumber(*m_pUnit);
    if (!m_Units.Add(number))
        return;
    RebuildTabs();
}

void CDialog_CommPorts_MultiviewerUnits::OnRemove()
{
    // Matters when a unit other than the shown one is removed: RebuildTabs refills the controls
    // from the shown unit and would undo choices not yet stored.
    TakeControls();
    if (!m_Units.Remove(mud::TypedNumber(*m_pUnit)))
        return;
    RebuildTabs();
}

void CDialog_CommPorts_MultiviewerUnits::OnChooseSignal(size_t input)
{
    CMatrix* configuration = GetConfiguration();
    SMultiviewerUnit* unit = m_Units.Unit(m_Units.current);
    if (!configuration || !unit || !unit->present || input >= unit->signals.size())
        return;
    // An empty optional changes nothing. The last choice is passed in again next time, also for
    // other inputs and units.
    const std::optional<CmSignal*> choice =
        ChooseBindingSignal(*configuration, window(), unit->signals[input], m_pLastChosen, false);
    if (!choice)
        return;
    m_pLastChosen = *choice;
    unit->signals[input] = m_pLastChosen;
    // InputText prefers a text, so without this the new signal's name would not show.
    unit->texts[input].clear();  // a signal replaces the fixed text
    m_Rows[input].edit->setText(QString::fromStdString(CMultiviewerUnits::InputText(*unit, input)));
}

void CDialog_CommPorts_MultiviewerUnits::OnFixedText(size_t input)
{
    SMultiviewerUnit* unit = m_Units.Unit(m_Units.current);
    if (!GetConfiguration() || !unit || !unit->present || input >= unit->texts.size())
        return;
    CDialog_ModifyLayerName dialog(window());
    dialog.setWindowTitle("Change Text");
    dialog.m_Text = unit->texts[input];
    dialog.m_MaxLength = CMultiviewerUnits::kMaxTextLength;
    dialog.OnInitDialog();
    if (RunCommModal(dialog) != QDialog::Accepted)
        return;
    // Emptying the text brings the signal's name back, since InputText falls through to it.
    unit->texts[input] = dialog.m_Text;  // the signal stays
    m_Rows[input].edit->setText(QString::fromStdString(CMultiviewerUnits::InputText(*unit, input)));
}

void RegisterMultiviewerUnitsDialogs()
{
    RegisterCommPortsDialog("CDialog_CommPorts_SonyBKSI9100", [] {
        return std::make_unique<CDialog_CommPorts_MultiviewerUnits>("CDialog_CommPorts_SonyBKSI9100", true);
    });
    RegisterCommPortsDialog("CDialog_CommPorts_BarcoDurarer", [] {
        return std::make_unique<CDialog_CommPorts_MultiviewerUnits>("CDialog_CommPorts_BarcoDurarer", false);
    });
}

/*
 * Builds the GPI dialogs and moves their values between the controls and plain data. The opener
 * presets the public fields, or calls LoadFrom or SetNumber, and then DoModal, which fills the
 * controls in OnInitDialog before the dialog runs. Closing goes through done(), where an accepted
 * result copies the controls back and any other result leaves the public fields as they were.
 * CDialog_ModifyGpi instead keeps a working record, m_Settings, which its colour rows are built on
 * and which ApplyTo writes to a GPI afterwards. In CDialog_GpiRanges, signal blockers and a
 * loading flag keep the linked spin boxes from triggering each other.
 */
#include "ui/dialogs/objects/gpi_dialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

#include "app/application.h"
#include "app/user_interface.h"
#include "document/gpio_state.h"
#include "document/matrix_document.h"
#include "timing/gpi.h"
#include "ui/dialogs/modules/stack_entry_dialog.h"
#include "ui/dialogs/objects/group_list_page.h"
#include "ui/dialogs/objects/matrix_list_pages.h"

namespace gpi_dialogs {

/// String 593.
constexpr const char* kAskSuppressLogging =
    "Are you sure that you want to disable the default logging?\n"
    "Without it the state changes of this GPI are no longer written to the log, which helps when "
    "it changes very often.";

// Both directions use UTF-8, so the two-byte middle dot of the enumeration line arrives as one
// character.
QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

}  // namespace gpi_dialogs

using namespace gpi_dialogs;

// --- CDialog_ModifyGpi -----------------------------------------------------------------------------

CDialog_ModifyGpi::CDialog_ModifyGpi(CMatrix_Document* document, bool input, QWidget* parent)
    : CDialogDropTarget(parent), m_Document(document), m_bInput(input)
{
    setObjectName("CDialog_ModifyGpi");
    setWindowTitle("GP-I/O-Properties");
    Build();
}

// Defined here rather than in the header because the unique_ptr members need the complete
// CStateColorControls to delete it, and the header only forward-declares that class.
CDialog_ModifyGpi::~CDialog_ModifyGpi() = default;

void CDialog_ModifyGpi::Build()
{
    auto* layout = new QVBoxLayout(this);
    auto* top = new QGridLayout;
    layout->addLayout(top);
    m_Number = NamedSpin(this, 1123, 1, gpi_dialog::kNumberLimit);
    m_Range = new QLabel(this);
    m_Range->setObjectName("1651");
    m_Name = NamedEdit(this, 1007);
    m_EnumerationLabel = new QLabel("Resulting Enumeration:", this);
    m_EnumerationLabel->setObjectName("1652");
    m_Enumeration = new QLabel(this);
    m_Enumeration->setObjectName("1650");
    // The minimum also matters before the first layout: OnNameOrNumberChanged measures against
    // this label's width() during OnInitDialog, when the dialog is not yet running.
    m_Enumeration->setMinimumWidth(360);
    m_Comment = NamedEdit(this, 1010);
    top->addWidget(new QLabel("Number:", this), 0, 0);
    top->addWidget(m_Number, 0, 1);
    top->addWidget(m_Range, 0, 2);
    top->addWidget(new QLabel("Name:", this), 1, 0);
    top->addWidget(m_Name, 1, 1, 1, 2);
    top->addWidget(m_EnumerationLabel, 2, 0);
    top->addWidget(m_Enumeration, 2, 1, 1, 2);
    top->addWidget(new QLabel("Comment:", this), 3, 0);
    top->addWidget(m_Comment, 3, 1, 1, 2);
    top->setColumnStretch(2, 1);

    m_Persistent = NamedBox(this, 1710, "Persistent *");
    m_Startup = NamedBox(this, 1251, "Set to \"True\" on Startup *");
    m_Suppress = NamedBox(this, 1628, "Suppress default logging.");
    m_SignalledWhenFalse = NamedBox(this, 1634, "Is Signalled when \"False\"");
    auto* flags = new QGridLayout;
    flags->addWidget(m_Persistent, 0, 0);
    flags->addWidget(m_Startup, 0, 1);
    flags->addWidget(m_Suppress, 1, 0);
    flags->addWidget(m_SignalledWhenFalse, 1, 1);
    layout->addLayout(flags);

    auto* colours = new QGroupBox(this);
    auto* grid = new QGridLayout(colours);
    m_ColorPreset = NamedBox(colours, 1629, "Enable Color Preset");
    grid->addWidget(m_ColorPreset, 0, 0);
    grid->addWidget(new QLabel("tqzPanel", colours), 0, 1, Qt::AlignCenter);
    grid->addWidget(new QLabel("Blink", colours), 0, 2, Qt::AlignCenter);
    grid->addWidget(new QLabel("KRPxx", colours), 0, 4, Qt::AlignCenter);
    grid->addWidget(new QLabel("Non-Signalled:", colours), 1, 0);
    grid->addWidget(new QLabel("Signalled:", colours), 2, 0);
    const int notSignalledIds[4] = {1630, 1252, 1631, 1632};
    const int signalledIds[4] = {1623, 1257, 1624, 1369};
    // Both rows are given the colour sets inside m_Settings itself, which is why TakeValues reads
    // no colours. LoadFrom may still replace the record's contents later, because the two sets
    // keep their place in memory and Show() then refreshes the rows.
    m_NotSignalledRow =
        std::make_unique<CStateColorControls>(colours, grid, 1, "Text", m_Settings.notSignalled, notSignalledIds);
    m_SignalledRow = std::make_unique<CStateColorControls>(colours, grid, 2, "Text", m_Settings.signalled, signalledIds);
    m_Copy = new QPushButton("CPY", colours);
    m_Copy->setObjectName("1614");
    grid->addWidget(m_Copy, 0, 5);
    layout->addWidget(colours);

    m_Reporting = NamedBox(this, 1633, "Enable Reporting");
    m_LogSignalled = NamedEdit(this, 1625);
    m_LogNotSignalled = NamedEdit(this, 1626);
    m_Instructions = new QPlainTextEdit(this);
    m_Instructions->setObjectName("1622");
    m_Instructions->setFixedHeight(60);
    auto* reporting = new QFormLayout;
    reporting->addRow(m_Reporting);
    reporting->addRow("Log on Signalled:", m_LogSignalled);
    reporting->addRow("Log on Non-Signalled:", m_LogNotSignalled);
    reporting->addRow("Instructions:", m_Instructions);
    layout->addLayout(reporting);
    m_Ok = AddOkCancelButtons(this, layout);

    connect(m_Number, &QSpinBox::valueChanged, this, [this] { OnNameOrNumberChanged(); });
    connect(m_Name, &QLineEdit::textChanged, this, [this] { OnNameOrNumberChanged(); });
    // QCheckBox emits clicked for user clicks but not for setChecked(), so filling the boxes in
    // OnInitDialog does not ask the logging question.
    connect(m_Suppress, &QCheckBox::clicked, this, [this] { OnSuppressClicked(); });
    connect(m_Persistent, &QCheckBox::clicked, this, [this] { OnPersistentClicked(); });
    connect(m_Copy, &QPushButton::clicked, this, [this] { OnCopyKeyColors(); });
}

void CDialog_ModifyGpi::LoadFrom(const CGpi& gpi)
{
    // Replaces the whole record, so a number given earlier through SetNumber is lost. Call it
    // before DoModal, which fills the controls from the record. From here on m_bExisting locks the
    // number, turns off pattern expansion and makes ApplyTo leave the GPI's number alone.
    m_Settings = gpi_dialog::LoadSettings(gpi);
    m_bExisting = true;
}

void CDialog_ModifyGpi::ApplyTo(CGpi& gpi) const { gpi_dialog::ApplySettings(m_Settings, gpi, !m_bExisting); }

int CDialog_ModifyGpi::DoModal()
{
    OnInitDialog();
    return RunObjectDialog(*this);
}

void CDialog_ModifyGpi::OnInitDialog()
{
    // startupEditable is false when LoadSettings found something bound to the GPI. Both flags are
    // then cleared, and as their boxes are disabled too, OK followed by ApplyTo writes them as
    // false.
    if (!m_Settings.startupEditable)
        m_Settings.setTrueOnStartup = m_Settings.persistent = false;
    {
        // Without the blockers each of these two calls could run the check, the first one against
        // the old name. One call at the end of this method does it with both values in place.
        const QSignalBlocker quietNumber(m_Number);
        const QSignalBlocker quietName(m_Name);
        m_Number->setValue(m_Settings.number);
        m_Name->setText(Q(m_Settings.name));
    }
    m_Comment->setText(Q(m_Settings.comment));
    m_Persistent->setChecked(m_Settings.persistent);
    m_Startup->setChecked(m_Settings.setTrueOnStartup);
    m_Suppress->setChecked(m_Settings.suppressDefaultLogging);
    m_SignalledWhenFalse->setChecked(m_Settings.signalledWhenFalse);
    m_ColorPreset->setChecked(m_Settings.enableColorPreset);
    m_Reporting->setChecked(m_Settings.enableReporting);
    m_LogSignalled->setText(Q(m_Settings.logSignalled));
    m_LogNotSignalled->setText(Q(m_Settings.logNotSignalled));
    m_Instructions->setPlainText(Q(m_Settings.instructions));
    m_NotSignalledRow->Show();
    m_SignalledRow->Show();
    m_Number->setEnabled(!m_bExisting);
    m_EnumerationLabel->setVisible(!m_bExisting);
    m_Enumeration->setVisible(!m_bExisting);
    if (!m_bExisting)
        m_Name->setToolTip("A name pattern makes several GPIs: {1-8} counts from 1 to 8, {1+4} four from 1, "
                           "{A,B} gives each text in turn.");
    m_Persistent->setEnabled(m_Settings.persistentEditable);
    m_Startup->setEnabled(m_Settings.startupEditable && !m_Settings.persistent);
    OnNameOrNumberChanged();
}

void CDialog_ModifyGpi::OnNameOrNumberChanged()
{
    // An existing GPI keeps its number, so there is nothing to check, and its name is taken
    // literally instead of being expanded as a pattern.
    if (m_bExisting)
    {
        m_bErrorShown = false;
        m_Range->clear();
        m_Ok->setEnabled(true);
        return;
    }
    const int32_t number = m_Number->value();
    const std::vector<std::string> names = gpi_dialog::ExpandNames(S(m_Name->text()));
    const QFontMetrics metrics(m_Enumeration->font());
    m_Enumeration->setText(Q(gpi_dialog::EnumerationText(
        names, [&metrics](const std::string& text) { return metrics.horizontalAdvance(Q(text)); },
        m_Enumeration->width())));
    const int32_t table = m_bInput ? CGpi::kInput : CGpi::kOutput;
    // With number 7 and the name "CAM {1-4}" there are four names, so 7 to 10 are checked. If 9 is
    // bound, the label reads "Range: 7-10 <- Overlaps with existing" in red and OK is disabled.
    const gpi_dialog::SNumberCheck check =
        gpi_dialog::CheckNumbers(number, static_cast<int32_t>(names.size()), [this, table](int32_t n) {
            // Without a document no number counts as taken, and only the limits 1 and 65535 can
            // refuse one.
            return m_Document && m_Document->LookupGpiState(table, static_cast<uint32_t>(n))->GetGpi() != nullptr;
        });
    m_Range->setText(Q(check.text));
    m_bErrorShown = check.status != gpi_dialog::ENumberStatus::Ok;
    m_Range->setStyleSheet(m_bErrorShown ? "color: #FF0000;" : "");
    m_Ok->setEnabled(!m_bErrorShown);
}

void CDialog_ModifyGpi::OnSuppressClicked()
{
    if (!m_Suppress->isChecked())
        return;  // it was set: the click cleared it
    // The click has already ticked the box, so it is cleared while the question is open and ticked
    // again only after a yes.
    m_Suppress->setChecked(false);
    if (ConfirmYesNo(UserInterfaceOr(m_Ui), kAskSuppressLogging))
        m_Suppress->setChecked(true);
}

void CDialog_ModifyGpi::OnPersistentClicked()
{
    // Reads the live box, since m_Settings.persistent keeps its loaded value until TakeValues
    // runs. Only the enabled state changes here: a tick in the startup box stays visible, and
    // ApplySettings ignores it while persistent is set.
    m_Startup->setEnabled(m_Settings.startupEditable && !m_Persistent->isChecked());
}

void CDialog_ModifyGpi::OnCopyKeyColors()
{
    // Changes the working record at once rather than on OK; the GPI itself stays untouched until
    // ApplyTo.
    m_Settings.notSignalled.DeriveFromFirstPair();
    m_Settings.signalled.DeriveFromFirstPair();
    m_NotSignalledRow->Show();
    m_SignalledRow->Show();
}

// Runs from done() once the number check has passed. persistentEditable and startupEditable are
// left alone, as they only steer the controls.
void CDialog_ModifyGpi::TakeValues()
{
    m_Settings.number = m_Number->value();
    m_Settings.name = S(m_Name->text());
    m_Settings.comment = S(m_Comment->text());
    m_Settings.persistent = m_Persistent->isChecked();
    m_Settings.setTrueOnStartup = m_Startup->isChecked();
    m_Settings.suppressDefaultLogging = m_Suppress->isChecked();
    m_Settings.signalledWhenFalse = m_SignalledWhenFalse->isChecked();
    m_Settings.enableColorPreset = m_ColorPreset->isChecked();
    m_Settings.enableReporting = m_Reporting->isChecked();
    m_Settings.logSignalled = S(m_LogSignalled->text());
    m_Settings.logNotSignalled = S(m_LogNotSignalled->text());
    m_Settings.instructions = S(m_Instructions->toPlainText());
}

void CDialog_ModifyGpi::done(int result)
{
    if (result == QDialog::Accepted)
    {
        // Checks again because the document's table may have changed since the last edit.
        // Returning before QDialog::done keeps the dialog open with the reason shown. For an
        // existing GPI this call clears the error flag, so OK goes through.
        OnNameOrNumberChanged();
        if (m_bErrorShown)
            return;  // OK stays refused while the numbers do not fit
        TakeValues();
    }
    QDialog::done(result);
}

// --- CDialog_GpiGroup ------------------------------------------------------------------------------

CDialog_GpiGroup::CDialog_GpiGroup(QWidget* parent) : QDialog(parent)
{
    setObjectName("CDialog_GpiGroup");
    setWindowTitle("GPI Group");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    m_NameEdit = NamedEdit(this, 1007, gpi_dialog::kMaxGroupName);
    m_UsageEdit = NamedEdit(this, 1392);
    m_ShowAlsoBox = NamedBox(this, 1251, "Show GPIs in this group also in the GPI or GPO Groups");
    form->addRow("Name:", m_NameEdit);
    form->addRow("Usage:", m_UsageEdit);
    form->addRow(m_ShowAlsoBox);
    AddOkCancelButtons(this, layout);
}

int CDialog_GpiGroup::DoModal()
{
    OnInitDialog();
    return RunObjectDialog(*this);
}

void CDialog_GpiGroup::OnInitDialog()
{
    // Runs on each DoModal, so a second run starts from the fields and not from text left in the
    // controls by a Cancel.
    m_NameEdit->setText(Q(m_Name));
    m_UsageEdit->setText(Q(m_Usage));
    m_ShowAlsoBox->setChecked(m_ShowAlso);
}

void CDialog_GpiGroup::done(int result)
{
    if (result == QDialog::Accepted)
    {
        m_Name = S(m_NameEdit->text());
        m_Usage = S(m_UsageEdit->text());
        m_ShowAlso = m_ShowAlsoBox->isChecked();
    }
    QDialog::done(result);
}

// --- CDialog_GpiRanges -----------------------------------------------------------------------------

CDialog_GpiRanges::CDialog_GpiRanges(QWidget* parent) : QDialog(parent)
{
    setObjectName("CDialog_GpiRanges");
    setWindowTitle("GPI Group");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    m_NameEdit = NamedEdit(this, 1007, gpi_dialog::kMaxGroupName);
    m_UsageEdit = NamedEdit(this, 1392);
    // m_UpperLimit still has its default here, because the opener can change the field only after
    // construction. OnInitDialog sets the ranges again from the final value.
    m_FromEdit = NamedSpin(this, 1398, 1, m_UpperLimit);
    m_ToEdit = NamedSpin(this, 1399, 1, m_UpperLimit);
    m_AmountEdit = NamedSpin(this, 1125, 1, m_UpperLimit);
    form->addRow("Name:", m_NameEdit);
    form->addRow("Usage:", m_UsageEdit);
    auto* interval = new QHBoxLayout;
    interval->addWidget(m_FromEdit);
    interval->addWidget(new QLabel("to", this));
    interval->addWidget(m_ToEdit);
    form->addRow("From:", interval);
    form->addRow("Amount:", m_AmountEdit);
    AddOkCancelButtons(this, layout);
    connect(m_AmountEdit, &QSpinBox::valueChanged, this, [this] { OnAmountChanged(); });
    connect(m_FromEdit, &QSpinBox::valueChanged, this, [this] { OnFromChanged(); });
    connect(m_ToEdit, &QSpinBox::valueChanged, this, [this] { OnToChanged(); });
}

int CDialog_GpiRanges::DoModal()
{
    OnInitDialog();
    return RunObjectDialog(*this);
}

void CDialog_GpiRanges::OnInitDialog()
{
    // Filling the boxes emits valueChanged one by one. Without this flag, setting From would run
    // OnFromChanged and recompute "to" from an amount that is not loaded yet.
    m_bLoading = true;
    for (QSpinBox* spin : {m_FromEdit, m_ToEdit, m_AmountEdit})
        spin->setRange(1, m_UpperLimit - 1);
    m_FromEdit->setValue(m_From);
    m_ToEdit->setValue(m_To);
    m_AmountEdit->setValue(m_Amount);
    m_NameEdit->setText(Q(m_Name));
    m_UsageEdit->setText(Q(m_Usage));
    m_bLoading = false;
}

void CDialog_GpiRanges::OnAmountChanged()
{
    if (m_bLoading)
        return;
    // Both ends count: from 10 with amount 5 gives 10 + 5 - 1 = 14.
    const int32_t to = gpi_dialog::RangeTo(m_FromEdit->value(), m_AmountEdit->value());
    if (to != m_ToEdit->value())
    {
        // Keeps OnToChanged from answering this change by writing the amount again.
        const QSignalBlocker quiet(m_ToEdit);
        m_ToEdit->setValue(to);
    }
}

void CDialog_GpiRanges::OnFromChanged()
{
    if (m_bLoading)
        return;
    const int32_t from = m_FromEdit->value();
    {
        const QSignalBlocker quietTo(m_ToEdit);
        const QSignalBlocker quietAmount(m_AmountEdit);
        m_ToEdit->setRange(from > 0 ? from : 1, m_UpperLimit);
        // The maximum shrinks so that an interval set by amount ends at m_UpperLimit - 1 at the
        // latest. With the default 65536 and From at 65533 it is 3, so an amount of 5 is cut to 3
        // and "to" becomes 65535.
        m_AmountEdit->setRange(1, std::max(m_UpperLimit - from, 1));
    }
    // Called directly because the blockers above swallow the signal of a clamped amount. The
    // amount is kept where it still fits, and "to" moves along with From.
    OnAmountChanged();
}

void CDialog_GpiRanges::OnToChanged()
{
    if (m_bLoading)
        return;
    const QSignalBlocker quiet(m_AmountEdit);
    // From 10 to 14 gives 14 - 10 + 1 = 5. The blocker on the amount stops OnAmountChanged from
    // writing back to "to" while the user is editing it.
    m_AmountEdit->setValue(gpi_dialog::RangeAmount(m_FromEdit->value(), m_ToEdit->value()));
}

void CDialog_GpiRanges::done(int result)
{
    if (result == QDialog::Accepted)
    {
        m_From = m_FromEdit->value();
        m_To = m_ToEdit->value();
        m_Amount = m_AmountEdit->value();
        m_Name = S(m_NameEdit->text());
        m_Usage = S(m_UsageEdit->text());
    }
    QDialog::done(result);
}

// --- CDialog_CopyGpi -------------------------------------------------------------------------------

CDialog_CopyGpi::CDialog_CopyGpi(QWidget* parent) : QDialog(parent)
{
    setObjectName("CDialog_CopyGpi");
    setWindowTitle("Copy GPI");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    m_CopiesEdit = NamedSpin(this, 1125, 1, gpi_dialog::kMaxCopies);
    form->addRow("Number of Copies:", m_CopiesEdit);
    auto* box = new QGroupBox("Modify Crosspoint(s):", this);
    auto* radios = new QVBoxLayout(box);
    auto* group = new QButtonGroup(this);
    const char* texts[] = {"&No changes", "Increment &Source", "Increment &Target"};
    const int ids[] = {1214, 1131, 1132};
    for (int i = 0; i < 3; ++i)
    {
        // The index i is also the value stored in m_CrosspointChange, so reordering the texts
        // would change what a stored choice means.
        m_Change[i] = new QRadioButton(texts[i], box);
        m_Change[i]->setObjectName(QString::number(ids[i]));
        group->addButton(m_Change[i], i);
        radios->addWidget(m_Change[i]);
    }
    layout->addWidget(box);
    AddOkCancelButtons(this, layout);
}

int CDialog_CopyGpi::DoModal()
{
    OnInitDialog();
    return RunObjectDialog(*this);
}

void CDialog_CopyGpi::OnInitDialog()
{
    m_CopiesEdit->setValue(m_Copies);
    // Clamping keeps the index within the three buttons: 7 selects the last and -1 the first. With
    // one button checked in an exclusive group, the loop in done() finds exactly one choice.
    m_Change[std::clamp(m_CrosspointChange, 0, 2)]->setChecked(true);
}

void CDialog_CopyGpi::done(int result)
{
    if (result == QDialog::Accepted)
    {
        m_Copies = m_CopiesEdit->value();
        for (int i = 0; i < 3; ++i)
            if (m_Change[i]->isChecked())
                m_CrosspointChange = i;
    }
    QDialog::done(result);
}

// --- CDialog_GpiItemDelay --------------------------------------------------------------------------

CDialog_GpiItemDelay::CDialog_GpiItemDelay(int x, int y, QWidget* parent) : QDialog(parent), m_X(x), m_Y(y)
{
    setObjectName("CDialog_GpiItemDelay");
    setWindowTitle("GPI Delay");
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    layout->addLayout(grid);
    m_High = NamedSpin(this, 1125, 0, INT_MAX);
    m_Low = NamedSpin(this, 1126, 0, INT_MAX);
    grid->addWidget(new QLabel("Delay High Edge:", this), 0, 0);
    grid->addWidget(m_High, 0, 1);
    grid->addWidget(new QLabel("ms", this), 0, 2);
    grid->addWidget(new QLabel("Delay Low Edge:", this), 1, 0);
    grid->addWidget(m_Low, 1, 1);
    grid->addWidget(new QLabel("ms", this), 1, 2);
    AddOkCancelButtons(this, layout);
}

int CDialog_GpiItemDelay::DoModal()
{
    OnInitDialog();
    return RunObjectDialog(*this);
}

void CDialog_GpiItemDelay::OnInitDialog()
{
    // The spin box holds a signed int and the delay is unsigned, so larger values are capped
    // instead of turning negative: 3000000000 is shown as 2147483647, and OK then stores that.
    m_High->setValue(static_cast<int>(std::min<uint32_t>(m_HighEdgeDelay, INT_MAX)));
    m_Low->setValue(static_cast<int>(std::min<uint32_t>(m_LowEdgeDelay, INT_MAX)));
    // With either coordinate at 0 or below, no position is set and the placement is left to Qt.
    if (m_X > 0 && m_Y > 0)
        move(m_X, m_Y);
}

void CDialog_GpiItemDelay::done(int result)
{
    if (result == QDialog::Accepted)
    {
        m_HighEdgeDelay = static_cast<uint32_t>(m_High->value());
        m_LowEdgeDelay = static_cast<uint32_t>(m_Low->value());
    }
    QDialog::done(result);
}

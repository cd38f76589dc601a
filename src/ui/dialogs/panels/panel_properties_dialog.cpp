/*
 * Shows one set of panel values in a Qt form and takes them back after OK, and carries the create,
 * edit and copy commands of the document that run through that form. Values enter by SetValues,
 * OnInitDialog spreads them over the controls, and accepting leads through done to TakeValues,
 * which reads the controls, checks the result and replaces m_Values when nothing is refused.
 * SetValues has to come before DoModal, because the controls are filled from m_Values at that
 * moment. The free functions at the end pass the accepted values on to NewPanel, EditPanel or
 * AppendPanelCopy, so a cancelled dialog leaves the model as it was.
 */
#include "ui/dialogs/panels/panel_properties_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "app/user_interface.h"
#include "document/matrix_document.h"
#include "gadgets/gadget_parameter.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/signal.h"
#include "modules/module.h"
#include "panels/model/panel.h"
#include "storage/storage_bin.h"
#include "storage/storage_folder.h"
#include "timing/count_timer.h"
#include "timing/gpi.h"
#include "ui/controls/component_drop.h"
#include "ui/controls/picture_buttons.h"
#include "ui/dialogs/objects/group_list_page.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/panel_editor/panel_layout_dialog.h"

namespace panel_properties_dialog {

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

// Entries keep the order of `texts`, so a combo position doubles as the index into the matching
// seconds table. The id becomes the object name by which the control can be found.
QComboBox* List(QWidget* parent, int id, std::span<const char* const> texts)
{
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QString::number(id));
    for (const char* text : texts)
        combo->addItem(text);
    return combo;
}

/// The panel colour is shown as text on a dark face, so that the default white stays readable.
constexpr ColorValue kPreviewFace = 0xFF303030u;

}  // namespace panel_properties_dialog

// Builds the controls without values; OnInitDialog fills them. The dialog is the Qt parent of the
// controls and deletes them, so the members are plain pointers. `document` may be null: the
// additional colours and the group list are then left out.
CDialog_PanelProperties::CDialog_PanelProperties(CMatrix_Document* document, QWidget* parent)
    : CDialogDropTarget(parent), m_Document(document)
{
    using namespace panel_properties_dialog;
    using namespace panel_properties;
    setObjectName("CDialog_PanelProperties");
    setWindowTitle("Panel Properties");
    // One grid on the dialog itself: the drop buttons must be its direct children.
    auto* grid = new QGridLayout(this);
    const auto label = [this, grid](const char* text, int row, int column, int span = 1) {
        grid->addWidget(new QLabel(text, this), row, column, 1, span);
    };
    int row = 0;
    label("Number:", row, 0);
    // The minimum of 1 is provisional: OnInitDialog lowers it to 0 for a panel that already has
    // number 0.
    m_Number = NamedSpin(this, 1123, 1, kMaxNumber);
    grid->addWidget(m_Number, row, 1);
    m_Icon = new CControl_IconButton(this);
    m_Icon->setObjectName("1378");
    m_Icon->setMinimumSize(40, 24);
    grid->addWidget(m_Icon, row, 3);
    ++row;
    label("Name:", row, 0);
    m_Name = NamedEdit(this, 1007);
    grid->addWidget(m_Name, row, 1, 1, 2);
    m_Color = new CControl_ColorButton(this);
    m_Color->setObjectName("1365");
    m_Color->setMinimumSize(120, 24);
    m_Color->Init(QString(), false, true);  // one part: a click edits its text colour
    m_Color->SetBkColor(kPreviewFace);
    if (m_Document)
        m_Color->SetAdditionalColors(&m_Document->GetColors());
    grid->addWidget(m_Color, row, 3);
    ++row;
    label("Quick Launch Group:", row, 0);
    m_Group = new QComboBox(this);
    m_Group->setObjectName("1706");
    m_Group->setEditable(true);
    // Text typed and confirmed with Enter is not added to the list; ReadControls takes whatever
    // the edit line holds.
    m_Group->setInsertPolicy(QComboBox::NoInsert);
    // QLineEdit counts UTF-16 units while Check counts code points. Text never has more code
    // points than units, so what fits here also passes Check.
    m_Group->lineEdit()->setMaxLength(static_cast<int>(kMaxGroupLength));
    grid->addWidget(m_Group, row, 1, 1, 3);
    ++row;
    label("Return to \"Idle\" Page after:", row, 0);
    m_Idle = List(this, 1267, kIdleTexts);
    grid->addWidget(m_Idle, row, 1, 1, 3);
    ++row;
    label("Switch to dark after:", row, 0);
    m_Dark = List(this, 1268, kDarkTexts);
    grid->addWidget(m_Dark, row, 1, 1, 3);
    ++row;
    m_Connects = NamedBox(this, 1557, "Perform connects when buttons are pressed.");
    grid->addWidget(m_Connects, row++, 0, 1, 4);
    m_AutoOpen = NamedBox(this, 1729, "Automatically open panel when loading Configuration.");
    grid->addWidget(m_AutoOpen, row++, 0, 1, 4);
    label("Encoder Offset:", row, 0);
    m_EncoderOffset = NamedSpin(this, 1124, 0, kMaxOffset);
    grid->addWidget(m_EncoderOffset, row, 1);
    label("Encoder LED Offset:", row, 2);
    m_EncoderLedOffset = NamedSpin(this, 1126, 0, kMaxOffset);
    grid->addWidget(m_EncoderLedOffset, row, 3);
    ++row;
    m_Joined = NamedBox(this, 1559, "Joined Panel, split after");
    grid->addWidget(m_Joined, row, 0);
    m_Split = NamedSpin(this, 1127, 0, kMaxOffset);
    grid->addWidget(m_Split, row, 1);
    label("buttons.", row, 2);
    ++row;
    m_AllowKeys = NamedBox(this, 1558, "Allow tqzPanel specific buttons and items.");
    grid->addWidget(m_AllowKeys, row++, 0, 1, 4);
    m_RenderLabels = NamedBox(this, 1251, "Where possible let tqzPanel render labels.");
    grid->addWidget(m_RenderLabels, row++, 0, 1, 4);
    label("tqzPanel selection style:", row, 0);
    m_Selection = List(this, 1269, kSelectionStyles);
    grid->addWidget(m_Selection, row, 1, 1, 3);
    ++row;
    label("DAS:", row++, 0);
    // Labels, ids and m_Attachments share one index: 0 to 2 are the script registers, 3 is the
    // mimic enable. OnInitDialog and ReadControls rely on the same order.
    static constexpr const char* kAttachmentLabels[] = {"$panel.SR1 =", "$panel.SR2 =", "$panel.SR3 =", "Mimic Enable:"};
    static constexpr int kAttachmentIds[] = {1883, 1723, 1724, 1725};
    for (size_t i = 0; i < m_Attachments.size(); ++i)
    {
        label(kAttachmentLabels[i], row, 0);
        auto* drop = new CControl_ComponentDrop(this);
        drop->setObjectName(QString::number(kAttachmentIds[i]));
        drop->setMinimumSize(220, 24);
        // The three script registers accept the same list of classes; the last target accepts a
        // GPI and nothing else from that list.
        if (i < 3)
            for (const CRuntimeClass* accepted :
                 {CmSignal::GetThisClass(), CTimer::GetThisClass(), CPanel::GetThisClass(), CModule::GetThisClass(),
                  CGpi::GetThisClass(), CGadget_Parameter::GetThisClass(), CmNode::GetThisClass(),
                  CMatrix_Storage::GetThisClass(), CMatrix_StorageBin::GetThisClass()})
                drop->Rules().AcceptClass(accepted);
        else
            drop->Rules().AcceptClass(CGpi::GetThisClass());
        m_Attachments[i] = drop;
        grid->addWidget(drop, row++, 1, 1, 3);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // QDialog::accept calls the virtual done, so the OK button reaches the checks there without a
    // handler of its own.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    grid->addWidget(buttons, row, 0, 1, 4);

    // The name is the colour button's preview; "split after" counts only for a joined panel.
    connect(m_Name, &QLineEdit::textChanged, this, [this](const QString& name) {
        m_Color->Init(name, false, true);
        m_Color->update();
    });
    connect(m_Joined, &QCheckBox::toggled, m_Split, &QWidget::setEnabled);
}

// Stores a copy and leaves the controls alone; they change at the next OnInitDialog.
void CDialog_PanelProperties::SetValues(const SPanelProperties& values) { m_Values = values; }

// The controls are loaded on each call, so edits left over from an earlier run give way to
// m_Values.
int CDialog_PanelProperties::DoModal()
{
    OnInitDialog();
    return RunObjectDialog(*this);
}

// Loading can coarsen a value: an idle timeout of 45 seconds selects position 4, "30 Seconds", and
// OK then writes back 30 even if the user touched nothing.
void CDialog_PanelProperties::OnInitDialog()
{
    using namespace panel_properties_dialog;
    using namespace panel_properties;
    const SPanelProperties& v = m_Values;
    // Decided by the number loaded, not by what is typed later, so a panel opened with number 7
    // cannot be changed to 0. The minimum must be set before the value, because a spin box with
    // minimum 1 would turn 0 into 1.
    m_SoftwarePanel = v.number == 0;
    m_Number->setMinimum(m_SoftwarePanel ? 0 : 1);
    m_Number->setValue(v.number);
    m_Name->setText(Q(v.name));
    // textChanged is not emitted when the text stays the same, as with an empty name in a fresh
    // dialog, so the preview is set here as well.
    m_Color->Init(Q(v.name), false, true);
    m_Color->SetTextColor(v.iconColor);
    m_Icon->SetImage(v.icon);
    m_Idle->setCurrentIndex(TimeoutIndex(kIdleTimeouts, v.idleAfter));
    m_Dark->setCurrentIndex(TimeoutIndex(kDarkTimeouts, v.dimAfter));
    m_Connects->setChecked(v.switchOnPress);
    m_AutoOpen->setChecked(v.autoOpen);
    m_EncoderOffset->setValue(v.encoderOffset);
    m_EncoderLedOffset->setValue(v.encoderLedOffset);
    m_Joined->setChecked(v.joined);
    m_Split->setValue(v.splitAfter);
    // The toggled signal fires on a change only; loading "not joined" into a box that is already
    // clear would leave the count enabled without this line.
    m_Split->setEnabled(v.joined);
    m_AllowKeys->setChecked(v.allowSoftPanelKeys);
    m_RenderLabels->setChecked(v.softPanelRendersLabels);
    m_Selection->setCurrentIndex(SelectionStyleIndex(v.selectionStyle));
    for (size_t i = 0; i < 3; ++i)
        m_Attachments[i]->SetComponent(v.scriptRegisters[i], 0);
    m_Attachments[3]->SetComponent(v.mimicEnable, 0);

    // Emptied first so that loading a second time does not list the groups twice.
    m_Group->clear();
    if (m_Document)
    {
        std::vector<std::string> groups;
        for (CPanel* panel : GetPanels(m_Document->GetMatrix()))
            groups.push_back(panel->GetQuickStartGroup());
        for (const std::string& group : QuickLaunchGroups(groups))
            m_Group->addItem(Q(group));
    }
    // Must follow the filling: the first entry added to an empty combo becomes current and puts
    // its text in the edit line. The group is shown even if it is not in the list.
    m_Group->setEditText(Q(v.quickStartGroup));
}

// Starts from the loaded values, so a field not assigned below keeps what it had. With 12 loaded,
// 40 in the spin box and the join box clear, splitAfter stays 12.
SPanelProperties CDialog_PanelProperties::ReadControls() const
{
    using namespace panel_properties_dialog;
    using namespace panel_properties;
    SPanelProperties v = m_Values;
    v.number = m_Number->value();
    v.name = S(m_Name->text());
    v.iconColor = m_Color->GetTextColor();
    v.icon = m_Icon->GetImage();
    v.quickStartGroup = S(m_Group->currentText());
    // A combo without a selection reports -1, which TimeoutSeconds turns into 0, "Never".
    v.idleAfter = TimeoutSeconds(kIdleTimeouts, m_Idle->currentIndex());
    v.dimAfter = TimeoutSeconds(kDarkTimeouts, m_Dark->currentIndex());
    v.switchOnPress = m_Connects->isChecked();
    v.autoOpen = m_AutoOpen->isChecked();
    v.encoderOffset = m_EncoderOffset->value();
    v.encoderLedOffset = m_EncoderLedOffset->value();
    v.joined = m_Joined->isChecked();
    if (v.joined)
        v.splitAfter = m_Split->value();  // while clear, the count shown is not looked at
    v.allowSoftPanelKeys = m_AllowKeys->isChecked();
    v.softPanelRendersLabels = m_RenderLabels->isChecked();
    // Position 0, "Default", is stored as -1, position 1 as 0 and position 2 as 1.
    v.selectionStyle = StoredSelectionStyle(m_Selection->currentIndex());
    for (size_t i = 0; i < 3; ++i)
        v.scriptRegisters[i] = m_Attachments[i]->GetComponent();
    v.mimicEnable = m_Attachments[3]->GetComponent();
    return v;
}

// Works on a local copy and assigns m_Values last, so after a refusal GetValues still returns the
// values from before OK.
bool CDialog_PanelProperties::TakeValues()
{
    using namespace panel_properties;
    const SPanelProperties values = ReadControls();
    // Overwritten on each attempt, so LastRefusal goes back to None once the values pass.
    m_LastRefusal = Check(values, m_SoftwarePanel);
    if (m_LastRefusal != ERefusal::None)
    {
        // Without any user interface the refusal shows no message, but the values are refused all
        // the same.
        if (IUserInterface* ui = UserInterfaceOr(m_Ui))
            ui->ShowMessage({"Morvantis", RefusalText(m_LastRefusal), EMessageButtons::Ok, EMessageIcon::Exclamation,
                             EMessageAnswer::Ok});
        if (m_LastRefusal == ERefusal::Name)
            m_Name->setFocus();
        return false;
    }
    m_Values = values;
    return true;
}

// Both accept and reject end up here, which makes it the one place that can hold the dialog open.
// Cancel skips the checks.
void CDialog_PanelProperties::done(int result)
{
    if (result == QDialog::Accepted && !TakeValues())
        return;  // refused: the dialog stays open
    CDialogDropTarget::done(result);
}

// --- the document's commands -----------------------------------------------------------------------

bool RunPanelPropertiesDialog(CMatrix_Document& document, SPanelProperties& values, QWidget* parent)
{
    CDialog_PanelProperties dialog(&document, parent);
    dialog.SetValues(values);
    // Accepted is reported only after TakeValues has succeeded, so the values copied out below
    // have passed Check.
    if (dialog.DoModal() != QDialog::Accepted)
        return false;
    values = dialog.GetValues();
    return true;
}

// The number is merely proposed and nothing is added to the document until both dialogs are
// accepted; cancelling the layout also drops the properties already entered.
CPanel* CreateNewPanelWithDialogs(CMatrix_Document& document, QWidget* parent)
{
    SPanelProperties values;
    values.number = CPanel::NextFreePanelNumber(&document.GetMatrix());
    if (!RunPanelPropertiesDialog(document, values, parent))
        return nullptr;
    CDialog_PanelLayout layout(parent);
    // Loaded by hand before it runs, the step DoModal takes for the properties dialog.
    layout.OnInitDialog();
    if (RunObjectDialog(layout) != QDialog::Accepted)
        return nullptr;
    return NewPanel(document, values, layout.GetChoice());
}

bool EditPanelProperties(CMatrix_Document& document, CPanel& panel, QWidget* parent)
{
    // A snapshot of the panel: the dialog edits this copy, and the panel itself changes in
    // EditPanel.
    SPanelProperties values = SPanelProperties::From(panel);
    if (!RunPanelPropertiesDialog(document, values, parent))
        return false;
    EditPanel(document, panel, values);
    return true;
}

CPanel* CopyPanelWithDialog(CMatrix_Document& document, CPanel& panel, QWidget* parent)
{
    SPanelProperties values = SPanelProperties::From(panel);
    // The source's number and its automatic opening are replaced before the dialog opens, so the
    // user sees the new values and can still change them. The remaining values start as those of
    // the source.
    values.number = CPanel::NextFreePanelNumber(&document.GetMatrix());
    values.autoOpen = false;
    if (!RunPanelPropertiesDialog(document, values, parent))
        return nullptr;
    return AppendPanelCopy(document, panel, values);
}

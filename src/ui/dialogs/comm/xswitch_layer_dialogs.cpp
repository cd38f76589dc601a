/*
 * Builds the Qt side of the layer bindings: the settings dialog with the binding list, the dialog
 * that assigns one binding, and the option pages shown inside it. The settings dialog loads the
 * bindings from the store, fills its list and keeps the address of the selected binding as the
 * state shared by its buttons. Modify runs the assignment dialog on that binding, whose checked
 * result is copied back once it is accepted. An option page writes to the same binding directly
 * when its values are taken. After a change the list is rebuilt from the bindings, so these and
 * not the widgets hold the data.
 */
#include "ui/dialogs/comm/xswitch_layer_dialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>

#include "app/application.h"
#include "app/user_interface.h"
#include "comm/connection_attributes.h"
#include "comm/protocol_table.h"
#include "ui/controls/list_ctrl.h"
#include "ui/dialogs/comm/comm_modal.h"
#include "ui/dialogs/comm/port_setup_dialog.h"

namespace xswitch_layer_dialogs {

/// The protocol's driver class that offers "Auto Assign".
constexpr std::string_view kDummyDriverClass = "CSerial_XSwitch_Dummy";

// The edit belongs to its parent widget. Qt copies the object name, so the caller may pass the
// text of a local string.
QLineEdit* NumberEdit(QWidget* parent, const char* name, int64_t value)
{
    auto* edit = new QLineEdit(QString::number(value), parent);
    edit->setObjectName(name);
    return edit;
}

/// A number typed into an edit; on refusal the edit takes the focus.
std::optional<int64_t> TakeEdit(QLineEdit& edit, int64_t lo, int64_t hi, std::string* message)
{
    // Nullopt means refused, with the reason in `message`; a typed 0 is a valid value and must not
    // be confused with it.
    std::optional<int64_t> value = TakeIntegerText(edit.text().toStdString(), lo, hi, message);
    if (!value)
    {
        // Selects the whole text as well, so the next key typed replaces the refused entry.
        edit.setFocus();
        edit.selectAll();
    }
    return value;
}

// Null without an application object, so the result has to be allowed to be null wherever it is
// passed on.
IUserInterface* ProgramUi()
{
    CApplication* app = GetApp();
    return app ? app->GetUserInterface() : nullptr;
}

}  // namespace xswitch_layer_dialogs

// --- the layer option pages -------------------------------------------------------------------

CDialog_XSwitchLayers::CDialog_XSwitchLayers(QWidget* parent) : QWidget(parent) {}

// Puts the outer layout on the page itself. A widget takes only one layout, so a page calls this
// once, from its constructor, and adds its controls to the returned layout inside the group box.
QVBoxLayout* CDialog_XSwitchLayers::SpecialOptions()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* group = new QGroupBox("Special Options", this);
    outer->addWidget(group);
    return new QVBoxLayout(group);
}

// The controls start with neutral values, because the binding is set only after construction;
// OnInitDialog fills in the real ones.
CDialog_XSwitchLayers_Dummy::CDialog_XSwitchLayers_Dummy(QWidget* parent)
    : CDialog_XSwitchLayers(parent),
      m_pDelay(xswitch_layer_dialogs::NumberEdit(this, "edit1433", 0)),
      m_pStore(new QCheckBox("Load layer states", this))
{
    setObjectName(kClassName);
    m_pStore->setObjectName("check1251");
    QVBoxLayout* group = SpecialOptions();
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Delay:", this));
    row->addWidget(m_pDelay);
    row->addWidget(new QLabel("ms", this));
    row->addStretch();
    group->addLayout(row);
    group->addWidget(m_pStore);
}

void CDialog_XSwitchLayers_Dummy::OnInitDialog()
{
    // Without a binding the struct's own defaults are shown: delay 0 and the box ticked, since
    // "Store" defaults to 1.
    const SXSwitchDummyOptions options = m_pBinding ? SXSwitchDummyOptions::Read(*m_pBinding) : SXSwitchDummyOptions{};
    m_pDelay->setText(QString::number(options.delay));
    m_pStore->setChecked(options.store != 0);
}

bool CDialog_XSwitchLayers_Dummy::OnApply(std::string* message)
{
    // Accepts 0 to 10000; with anything else the edit takes the focus and the message is filled
    // for the caller to show.
    const std::optional<int64_t> delay =
        xswitch_layer_dialogs::TakeEdit(*m_pDelay, 0, SXSwitchDummyOptions::kMaxDelayMs, message);
    // Leaves before the write, so a refused delay changes neither of the two settings in the
    // binding.
    if (!delay)
        return false;
    // The range check above guarantees that the delay fits the unsigned field. A delay of 0 clears
    // the attribute instead of storing a zero.
    if (m_pBinding)
        SXSwitchDummyOptions{static_cast<uint32_t>(*delay), m_pStore->isChecked() ? 1 : 0}.Write(*m_pBinding);
    return true;
}

CDialog_XSwitchLayers_Network::CDialog_XSwitchLayers_Network(QWidget* parent)
    : CDialog_XSwitchLayers(parent),
      m_pAddress(xswitch_layer_dialogs::NumberEdit(this, "edit1077", 0)),
      m_pVideo(new QRadioButton("Video", this)),
      m_pAudio(new QRadioButton("Audio", this))
{
    setObjectName(kClassName);
    m_pVideo->setObjectName("radio1122");
    m_pAudio->setObjectName("radio1131");
    // The group keeps the two radio buttons exclusive, whatever widget the layouts make their
    // parent. Its ids are the stored type values, 0 for video and 1 for audio.
    auto* types = new QButtonGroup(this);
    types->addButton(m_pVideo, 0);
    types->addButton(m_pAudio, 1);
    QVBoxLayout* group = SpecialOptions();
    auto* form = new QFormLayout;
    form->addRow("Address:", m_pAddress);
    auto* row = new QHBoxLayout;
    row->addWidget(m_pVideo);
    row->addWidget(m_pAudio);
    row->addStretch();
    form->addRow("Type:", row);
    group->addLayout(form);
}

void CDialog_XSwitchLayers_Network::OnInitDialog()
{
    // With a binding that has no stored address, Read supplies the driver layer index. Only type 1
    // selects "Audio" below; any other value falls back to "Video", so one of the two is checked
    // in each case.
    const SXSwitchNetworkOptions options =
        m_pBinding ? SXSwitchNetworkOptions::Read(*m_pBinding) : SXSwitchNetworkOptions{};
    m_pAddress->setText(QString::number(options.identifier));
    (options.type == 1 ? m_pAudio : m_pVideo)->setChecked(true);
}

bool CDialog_XSwitchLayers_Network::OnApply(std::string* message)
{
    // Addresses run from 0 to 15, both included.
    const std::optional<int64_t> address =
        xswitch_layer_dialogs::TakeEdit(*m_pAddress, 0, SXSwitchNetworkOptions::kMaxIdentifier, message);
    if (!address)
        return false;
    // Writes address and type together, after the only value that can be refused has passed.
    if (m_pBinding)
        SXSwitchNetworkOptions{static_cast<uint32_t>(*address), m_pAudio->isChecked() ? 1 : 0}.Write(*m_pBinding);
    return true;
}

CDialog_XSwitchLayers_swp02::CDialog_XSwitchLayers_swp02(QWidget* parent)
    : CDialog_XSwitchLayers(parent), m_pDisable(new QCheckBox("Disable Spontaneous Connection Notifications", this))
{
    setObjectName(kClassName);
    m_pDisable->setObjectName("check1251");
    SpecialOptions()->addWidget(m_pDisable);
}

void CDialog_XSwitchLayers_swp02::OnInitDialog()
{
    // The test for a binding comes first, so that Read is not reached with a null pointer; the box
    // is then unticked.
    m_pDisable->setChecked(m_pBinding && SXSwitchSwp02Options::Read(*m_pBinding).disable != 0);
}

// The message parameter has no name because a check box holds nothing that could be refused, so
// this page accepts in each case.
bool CDialog_XSwitchLayers_swp02::OnApply(std::string*)
{
    if (m_pBinding)
        SXSwitchSwp02Options{m_pDisable->isChecked() ? 1 : 0}.Write(*m_pBinding);
    return true;
}

// Matches the protocol's page name exactly, including case. The page is created without a parent
// and belongs to the caller; null means that the protocol has no page here, which the assignment
// dialog accepts.
std::unique_ptr<CDialog_XSwitchLayers> CreateXSwitchLayersPage(std::string_view className)
{
    if (className == CDialog_XSwitchLayers_Dummy::kClassName)
        return std::make_unique<CDialog_XSwitchLayers_Dummy>();
    if (className == CDialog_XSwitchLayers_Network::kClassName)
        return std::make_unique<CDialog_XSwitchLayers_Network>();
    if (className == CDialog_XSwitchLayers_swp02::kClassName)
        return std::make_unique<CDialog_XSwitchLayers_swp02>();
    return nullptr;
}

// --- "Layer Assignment" -----------------------------------------------------------------------

CDialog_ModifyXSwitchLayer::CDialog_ModifyXSwitchLayer(CMatrix* matrix, CmLayer* chosen, SLayer_XSwitch* binding,
                                                       int layerNumber, int direction, std::string_view pageClass,
                                                       IUserInterface* ui, QWidget* parent)
    : CCheckedOkDialog(parent),
      m_Choices(XSwitchLayerChoices(matrix)),
      m_pUi(ui),
      m_pNumber(xswitch_layer_dialogs::NumberEdit(this, "edit1125", layerNumber)),
      m_pLayers(new QComboBox(this)),
      m_pRouter(new QRadioButton("The Attached Device is a Router", this)),
      m_pControlSystem(new QRadioButton("The Attached Device is a Contol-System ", this)),
      m_pPathLabel(new QLabel("Ember+ Path:", this)),
      m_pPath(new QLineEdit(this))
{
    setObjectName("CDialog_ModifyXSwitchLayer");
    setWindowTitle("Layer Assignment");
    // The direction comes from the parameter, while the six numbers come from the binding below.
    // Any value other than kXSwitchDirectionControlSystem checks the router button.
    m_Result.direction = direction;
    // Without a binding the numbers keep their initial zeros. The chosen layer is not copied in
    // either case: it enters the result only when TakeValues reads the list.
    if (binding)
    {
        const SXSwitchAssignment of = SXSwitchAssignment::Of(*binding);
        m_Result.sourceOffset = of.sourceOffset;
        m_Result.targetOffset = of.targetOffset;
        m_Result.targetMinimum = of.targetMinimum;
        m_Result.sourceMinimum = of.sourceMinimum;
        m_Result.targetMaximum = of.targetMaximum;
        m_Result.sourceMaximum = of.sourceMaximum;
    }
    // Shows the caller's number for orientation only; TakeValues does not read it.
    m_pNumber->setReadOnly(true);
    m_pLayers->setObjectName("combo1328");
    // Items are added in the order of m_Choices, so an index in the combo box is also an index
    // there. TakeValues relies on this to get back from the index to the layer.
    for (const SXSwitchLayerChoice& choice : m_Choices)
        m_pLayers->addItem(QString::fromStdString(choice.text));
    // A null layer, or one that is not in the configuration, selects the first entry, no
    // assignment.
    m_pLayers->setCurrentIndex(XSwitchLayerChoiceIndex(m_Choices, chosen));
    m_pRouter->setObjectName("radio1540");
    m_pControlSystem->setObjectName("radio1539");
    (direction == kXSwitchDirectionControlSystem ? m_pControlSystem : m_pRouter)->setChecked(true);
    m_pPath->setObjectName("edit1127");
    m_pPath->setReadOnly(true);

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow("Layer:", m_pNumber);
    form->addRow("Controlling ZQ Layer:", m_pLayers);
    layout->addLayout(form);
    // Hidden as a whole when there is no binding. The edits inside are created all the same and
    // hold zeros, so TakeValues needs no separate case.
    auto* upper = new QWidget(this);  // everything a binding has beyond its layer
    auto* upperLayout = new QVBoxLayout(upper);
    upperLayout->setContentsMargins(0, 0, 0, 0);
    upperLayout->addWidget(m_pRouter);
    upperLayout->addWidget(m_pControlSystem);
    auto* offsets = new QGroupBox("Offsets", upper);
    auto* grid = new QGridLayout(offsets);
    // Ties each edit's id to its field and grid place. The member pointer serves twice: here to
    // read the initial value and in TakeValues to store the typed one.
    const struct
    {
        int id;
        int32_t SXSwitchAssignment::*value;
        const char* label;
        int row, column;
    } numbers[] = {
        {1442, &SXSwitchAssignment::sourceMinimum, "Source Minimum:", 0, 0},
        {1443, &SXSwitchAssignment::sourceMaximum, "Source Maximum:", 1, 0},
        {1438, &SXSwitchAssignment::sourceOffset, "Source Offset:", 2, 0},
        {1440, &SXSwitchAssignment::targetMinimum, "Target Minimum:", 0, 2},
        {1441, &SXSwitchAssignment::targetMaximum, "Target Maximum:", 1, 2},
        {1439, &SXSwitchAssignment::targetOffset, "Target Offset:", 2, 2},
    };
    for (const auto& number : numbers)
    {
        // The id becomes part of the object name, so 1442 gives "edit1442".
        const std::string name = "edit" + std::to_string(number.id);
        QLineEdit* edit = xswitch_layer_dialogs::NumberEdit(offsets, name.c_str(), m_Result.*number.value);
        // Labels stand in columns 0 and 2 and each edit one column to the right, which gives a
        // source half and a target half of three rows each.
        grid->addWidget(new QLabel(number.label, offsets), number.row, number.column);
        grid->addWidget(edit, number.row, number.column + 1);
        // Keeps the edits in table order, which is also the order in which TakeValues checks them:
        // source numbers first, then target numbers.
        m_Numbers.push_back({number.id, number.value, edit});
    }
    auto* note = new QLabel("Zeros indicate default behavior, do not change without reason.", offsets);
    note->setWordWrap(true);
    // Row 3, below the three rows of numbers, across all four columns.
    grid->addWidget(note, 3, 0, 1, 4);
    upperLayout->addWidget(offsets);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(m_pPathLabel);
    pathRow->addWidget(m_pPath, 1);
    upperLayout->addLayout(pathRow);
    // The path row stays hidden unless the binding has a path, which only the gadget connector's
    // bindings are loaded with.
    m_pPathLabel->hide();
    m_pPath->hide();
    layout->addWidget(upper);

    if (binding)
    {
        if (!binding->path.empty())
        {
            m_pPathLabel->show();
            m_pPath->show();
            m_pPath->setText(QString::fromStdString(binding->path));
        }
        // The capabilities only decide which directions can be clicked. The check mark set above
        // stays, so a disabled button can still show the current direction.
        m_pRouter->setEnabled((binding->capabilities & kXSwitchMayBeRouter) != 0);
        m_pControlSystem->setEnabled((binding->capabilities & kXSwitchMayBeControlSystem) != 0);
        // The further settings belong to the driver layer and not to one alias, so an alias gets
        // no page and m_pPage stays null.
        if (binding->IsMain())
            m_pPage = CreateXSwitchLayersPage(pageClass);
        if (m_pPage)
        {
            // The page receives its layer, configuration and binding before OnInitDialog, because
            // that call fills the controls from the binding and would otherwise show defaults.
            m_pPage->SetLayer(chosen);
            m_pPage->SetConfiguration(matrix);
            m_pPage->SetBinding(binding);
            m_pPage->setParent(this);
            m_pPage->OnInitDialog();
            layout->addWidget(m_pPage.get());
        }
    }
    else
        upper->hide();  // only the layer list: the dialog ends below its buttons

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    layout->addStretch();
    // OK goes through OnOK and not straight to accept, which leaves room for checking the values
    // while the dialog is still open. Cancel closes without reading any edit.
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    m_pLayers->setFocus();
}

CDialog_ModifyXSwitchLayer::~CDialog_ModifyXSwitchLayer()
{
    // The page is owned here, not by its parent widget.
    if (m_pPage)
        m_pPage->setParent(nullptr);
}

// Finds an edit by its number from the table in the constructor; null for an id that is not one of
// the six.
QLineEdit* CDialog_ModifyXSwitchLayer::NumberEdit(int id) const
{
    for (const SNumberEdit& number : m_Numbers)
        if (number.id == id)
            return number.edit;
    return nullptr;
}

// Checks and collects the dialog's values. They gather in a local copy, and m_Result changes only
// at the end, so a refusal leaves the previous result whole. The first refused value ends the
// pass, with its message shown and its edit focused.
bool CDialog_ModifyXSwitchLayer::TakeValues()
{
    std::string message;
    SXSwitchAssignment result = m_Result;
    for (const SNumberEdit& number : m_Numbers)
    {
        // The limits are those of the 32-bit fields, so the cast below loses nothing. Negative
        // numbers are allowed, as offsets need them.
        const std::optional<int64_t> value =
            xswitch_layer_dialogs::TakeEdit(*number.edit, INT32_MIN, INT32_MAX, &message);
        if (!value)
        {
            ShowCommSetupRefusal(m_pUi, message);
            return false;
        }
        result.*number.value = static_cast<int32_t>(*value);
    }
    // Reads one button only, so the direction is either the control system or 0 for a router.
    result.direction = m_pControlSystem->isChecked() ? kXSwitchDirectionControlSystem : 0;
    // Comes after the six numbers because the page writes straight into the binding when it
    // accepts. Run earlier, it would already have changed the binding when one of the numbers was
    // then refused.
    if (m_pPage && !m_pPage->OnApply(&message))
    {
        ShowCommSetupRefusal(m_pUi, message);
        return false;
    }
    // Index 0 is the entry for no assignment and -1 means no current item; both give a null layer.
    // Index 3, for example, gives m_Choices[3], the third layer of the configuration.
    const int index = m_pLayers->currentIndex();
    result.layer = index > 0 && index < static_cast<int>(m_Choices.size()) ? m_Choices[static_cast<size_t>(index)].layer : nullptr;
    m_Result = result;
    return true;
}

// --- the settings dialog ------------------------------------------------------------------------

CDialog_CommPorts_XSwitch::CDialog_CommPorts_XSwitch(bool gadgetConnector, QWidget* parent)
    : CDialog_CommPorts(parent),
      m_bGadgetConnector(gadgetConnector),
      m_pAutoAssign(new QPushButton("Auto Assign", this)),
      m_pAddAlias(new QPushButton("Add Alias", this)),
      m_pModify(new QPushButton("Modify", this)),
      m_pList(new CListCtrlEx(this))
{
    // The bindings belong to the open configuration.
    SetPerConfiguration(true);
    m_pAutoAssign->setObjectName("button1375");
    m_pAddAlias->setObjectName("button1329");
    m_pModify->setObjectName("button1097");
    m_pList->setObjectName("list1003");
    // Hidden until LoadAttributes knows the protocol and can tell whether its driver offers the
    // function.
    m_pAutoAssign->hide();
    m_pAddAlias->setEnabled(false);
    // The gadget connector's list can show aliases loaded from the store, but this dialog offers
    // no button to add one there.
    m_pAddAlias->setVisible(!gadgetConnector);
    m_pModify->setEnabled(false);
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pList->verticalHeader()->setDefaultSectionSize(QFontMetrics(m_pList->font()).height() + 6);
    const QFontMetrics metrics(m_pList->font());
    m_pList->InsertColumnAutoWidth("Layer", 0);
    if (gadgetConnector)
    {
        m_pList->InsertColumnAutoWidth("Ember+ Identifier", 1);
        m_pList->InsertColumnAutoWidth("Usage within Configuration", 2);
        // Measures a sample text in the list's own font, so the column fits its row texts at any
        // font size; 8 pixels are left as a margin.
        m_pList->setColumnWidth(0, metrics.horizontalAdvance("000.000") + 8);
        m_pList->setColumnWidth(1, std::max(100, m_pList->columnWidth(1)));  // the heading stays readable
    }
    else
    {
        m_pList->InsertColumnAutoWidth("Usage within Configuration", 1);
        m_pList->setColumnWidth(0, metrics.horizontalAdvance("00-A [T+999, S+999]") + 8);
    }
    m_pList->horizontalHeader()->setStretchLastSection(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pList, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_pAutoAssign);
    buttons->addStretch();
    buttons->addWidget(m_pAddAlias);
    buttons->addWidget(m_pModify);
    layout->addLayout(buttons);

    // The selection handler is what sets m_pSelected, and the handlers below work on that pointer.
    // The row and column that a double click reports are therefore not used.
    QObject::connect(m_pList, &QTableWidget::itemSelectionChanged, this, [this] { OnSelectionChanged(); });
    QObject::connect(m_pList, &QTableWidget::cellDoubleClicked, this, [this] { OnModify(); });
    QObject::connect(m_pModify, &QPushButton::clicked, this, [this] { OnModify(); });
    QObject::connect(m_pAddAlias, &QPushButton::clicked, this, [this] { OnAddAlias(); });
    QObject::connect(m_pAutoAssign, &QPushButton::clicked, this, [this] { OnAutoAssign(); });
}

// Runs again for each store that is shown. Without a protocol nothing is loaded, and the list is
// rebuilt from the bindings already there.
void CDialog_CommPorts_XSwitch::LoadAttributes(const CPersistConnectionAttributes& store)
{
    const SSerialProtocolInfo* protocol = GetProtocol();
    // The driver class is tested for null before the comparison, which reads its text: a
    // string_view on the other side makes this a comparison of characters and not of addresses.
    m_pAutoAssign->setVisible(!m_bGadgetConnector && protocol && protocol->driverClass &&
                              protocol->driverClass == xswitch_layer_dialogs::kDummyDriverClass);
    if (protocol && m_bGadgetConnector)
        m_Bindings.LoadGadgetConnector(store, *protocol, GetConfiguration());
    else if (protocol)
        m_Bindings.Load(store, *protocol, GetConfiguration());
    FillRows();
}

void CDialog_CommPorts_XSwitch::SaveAttributes(CPersistConnectionAttributes& store)
{
    // Must branch the same way as the load: the gadget connector also saves the identifier and
    // path of each main binding, which the plain save leaves out.
    if (m_bGadgetConnector)
        m_Bindings.SaveGadgetConnector(store);
    else
        m_Bindings.Save(store);
}

// Rebuilds the list from the bindings and finds the selected one again, even if its row has moved
// because its text changed.
void CDialog_CommPorts_XSwitch::FillRows()
{
    const SLayer_XSwitch* keep = m_pSelected;
    // Emptying the list and selecting again would otherwise call OnSelectionChanged, which would
    // reset m_pSelected midway. With the signals blocked, the row, pointer and buttons are set by
    // hand at the end.
    const QSignalBlocker block(m_pList);
    m_pList->setRowCount(0);
    int row = 0;
    for (const SXSwitchBindingRow& line : m_bGadgetConnector ? m_Bindings.GadgetConnectorRows() : m_Bindings.Rows())
    {
        // The row carries the binding's address as its data. This is the only link from a row to
        // its binding, since sorted rows need not follow the order of the bindings.
        m_pList->InsertItemWithData(row, QString::fromStdString(line.text),
                                    static_cast<qint64>(reinterpret_cast<intptr_t>(line.binding)));
        // Usage is the last column in both forms of the list: column 1 normally, column 2 when the
        // gadget connector's identifier stands in between.
        m_pList->SetSubItemText(row, m_pList->columnCount() - 1, QString::fromStdString(line.usage));
        if (m_bGadgetConnector)
        {
            m_pList->SetSubItemText(row, 1, QString::fromStdString(line.binding->identifier));
            // The tip shows the matrix's path (at most 63 characters).
            const QString tip = QString::fromStdString(line.binding->path).left(63);
            // Sets the tip on each cell, so it appears wherever the pointer rests in the row;
            // cells without an item are passed over.
            for (int column = 0; column < m_pList->columnCount(); ++column)
                if (QTableWidgetItem* cell = m_pList->item(row, column))
                    cell->setToolTip(tip);
        }
        ++row;
    }
    // The earlier pointer is only compared as a number here. After a load its binding may no
    // longer exist, so it must not be followed until a row with that address is found.
    const int selected = keep ? m_pList->FindItemByData(static_cast<qint64>(reinterpret_cast<intptr_t>(keep))) : -1;
    m_pList->SelectSingleItem(selected);
    m_SelectedRow = selected;
    // Drops the selection when no row matches. The two button states below depend on this having
    // been done.
    m_pSelected = selected >= 0 ? m_pSelected : nullptr;
    m_pModify->setEnabled(m_pSelected != nullptr);
    m_pAddAlias->setEnabled(m_pSelected && m_pSelected->IsMain());
}

void CDialog_CommPorts_XSwitch::OnSelectionChanged()
{
    const int row = m_pList->GetFirstSelectedItem();
    m_SelectedRow = row;
    // Turns the address stored by FillRows back into the binding, or null when no row is selected.
    // The buttons may then still be enabled, which has no effect: OnModify returns on null and
    // AddAlias adds nothing.
    m_pSelected = row >= 0 ? reinterpret_cast<SLayer_XSwitch*>(static_cast<intptr_t>(m_pList->GetItemData(row))) : nullptr;
    if (row < 0)
        return;  // a row left: the buttons stay as they were
    m_pModify->setEnabled(true);
    m_pAddAlias->setEnabled(m_pSelected && m_pSelected->IsMain());
}

// Selects by the binding's own numbers, with driver layer and alias counted from 0 and not as the
// row text prints them. False if there is no such binding or it has no row.
bool CDialog_CommPorts_XSwitch::SelectBinding(int driverLayer, int alias)
{
    for (const XSwitchBinding& binding : m_Bindings.Bindings())
    {
        if (binding->driverLayer != driverLayer || binding->alias != alias)
            continue;
        const int row = m_pList->FindItemByData(static_cast<qint64>(reinterpret_cast<intptr_t>(binding.get())));
        if (row < 0)
            return false;
        // Selecting the row triggers OnSelectionChanged, which sets m_pSelected; the return value
        // checks that this took place.
        m_pList->selectRow(row);
        return m_pSelected == binding.get();
    }
    return false;
}

void CDialog_CommPorts_XSwitch::OnModify()
{
    // The button can be enabled without a configuration, but then there are no layers to choose
    // from, so nothing opens.
    if (!GetConfiguration() || !m_pSelected)
        return;
    const SSerialProtocolInfo* protocol = GetProtocol();
    // The number shown is the row's position counted from 1 and not the driver layer. If driver
    // layer 3 has an alias on the fifth row, the dialog shows 5 for it, although its text starts
    // with "04.01".
    CDialog_ModifyXSwitchLayer dialog(GetConfiguration(), m_pSelected->pLayer, m_pSelected, m_SelectedRow + 1,
                                      m_pSelected->direction, protocol && protocol->layersDialog ? protocol->layersDialog : "",
                                      xswitch_layer_dialogs::ProgramUi(), this);
    if (RunCommModal(dialog) != QDialog::Accepted)
        return;
    // Copies the layer, the six numbers and the direction. The option page's settings are not part
    // of the result: they were written to the binding when the dialog took its values.
    CXSwitchBindings::TakeAssignment(*m_pSelected, dialog.Result());
    // Layer, offsets and direction all appear in the row, so the list is rebuilt; the binding's
    // address is unchanged and the row stays selected.
    FillRows();
}

void CDialog_CommPorts_XSwitch::OnAddAlias()
{
    // The result is not needed: if no alias could be added, the rebuilt list is the same as
    // before. The selection stays on the main binding, so pressing the button again adds the next
    // free number.
    m_Bindings.AddAlias(m_pSelected);
    FillRows();
}

void CDialog_CommPorts_XSwitch::OnAutoAssign()
{
    // Fills only unbound main bindings, so it can be pressed repeatedly without changing an
    // assignment made by hand.
    if (CMatrix* configuration = GetConfiguration())
        m_Bindings.AutoAssign(*configuration);
    FillRows();
}

// Enters both dialogs under their class names, each with a function that creates a new instance
// per call. This has to run before a settings dialog is requested by one of these names.
void RegisterXSwitchLayerDialogs()
{
    RegisterCommPortsDialog(CDialog_CommPorts_XSwitch::kClassName, [] { return std::make_unique<CDialog_CommPorts_XSwitch>(); });
    RegisterCommPortsDialog(CDialog_CommPorts_Ember::kClassName, [] { return std::make_unique<CDialog_CommPorts_Ember>(); });
}

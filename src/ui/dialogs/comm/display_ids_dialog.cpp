/*
 * Shows the signal bound to each display ID and lets the user change it, with extra controls
 * chosen by the kind given at construction. LoadAttributes fills m_Bindings from the store and
 * then the controls from m_Bindings. A chosen signal goes into m_Bindings at once, but the other
 * controls are read back only in Validate. Validate must therefore succeed before SaveAttributes,
 * which writes m_Bindings without looking at the controls. Controls a kind lacks stay null or
 * empty, and loading and validating test for that rather than for the kind.
 */
#include "ui/dialogs/comm/display_ids_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "model/signal.h"
#include "ui/controls/list_ctrl.h"
#include "ui/dialogs/comm/binding_signal_choice.h"
#include "ui/dialogs/comm/xswitch_layer_bindings.h"

namespace display_ids_dialog {

struct SClass
{
    // The dialog keeps this pointer and does not copy the text, so it must outlive the dialog; a
    // string literal does.
    const char* className;
    EDisplayIdKind kind;
};

// One dialog class serves all these names; the kind alone decides which controls and attribute
// names it uses.
constexpr SClass kClasses[] = {
    {"CDialog_CommPorts_Generic_UMDs", EDisplayIdKind::Generic},
    {"CDialog_CommPorts_TSL_UMDs", EDisplayIdKind::Tsl},
    {"CDialog_CommPorts_Axon_Splitter", EDisplayIdKind::Axon},
    {"CDialog_CommPorts_ProBel_UMDs", EDisplayIdKind::Probel},
    {"CDialog_CommPorts_ZandarDMX16", EDisplayIdKind::Pip},
};

/// "a.b.c.d" (host order), empty for 0.
QString AddressText(uint32_t address)
{
    if (address == 0)
        return {};
    return QString("%1.%2.%3.%4").arg(address >> 24).arg((address >> 16) & 0xFF).arg((address >> 8) & 0xFF).arg(address & 0xFF);
}

}  // namespace display_ids_dialog

CDialog_CommPorts_DisplayIds::CDialog_CommPorts_DisplayIds(const char* className, EDisplayIdKind kind, QWidget* parent)
    : CDialog_CommPorts(parent),
      m_ClassName(className),
      m_Kind(kind),
      m_pList(new CListCtrlEx(this)),
      m_pModify(new QPushButton("Modify", this))
{
    // The bindings belong to the open configuration.
    SetPerConfiguration(true);
    m_pList->setObjectName("list1445");
    m_pModify->setObjectName("button1097");
    // Stays off until a row is selected, since OnModify needs an ID to work on.
    m_pModify->setEnabled(false);
    // m_SelectedId holds a single ID, so only one row may be selected at a time.
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pList->verticalHeader()->setDefaultSectionSize(QFontMetrics(m_pList->font()).height() + 6);
    m_pList->InsertColumnAutoWidth("ID", 0);
    m_pList->InsertColumnAutoWidth("Description", 1);
    // Measured with one of the longest row texts, so the same width serves the shorter ones of the
    // other kinds.
    m_pList->setColumnWidth(0, QFontMetrics(m_pList->font()).horizontalAdvance("Right ID 00") + 16);
    m_pList->horizontalHeader()->setStretchLastSection(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Added before the list, which places the splitter's settings above it.
    if (kind == EDisplayIdKind::Axon)
        AddAxonControls(*layout);
    layout->addWidget(m_pList, 1);
    auto* buttons = new QHBoxLayout;
    if (kind == EDisplayIdKind::Tsl)
    {
        m_pSlow = new QCheckBox("Slow Device", this);
        m_pSlow->setObjectName("check1251");
        buttons->addWidget(m_pSlow);
    }
    if (kind == EDisplayIdKind::Pip)
    {
        auto* tally = new QGroupBox("Tally", this);
        auto* row = new QHBoxLayout(tally);
        // The order is the stored number: Text 0, Frame 1, Both 2. Sharing the group box as parent
        // makes the buttons exclude one another.
        for (const char* mode : {"Text", "Frame", "Both"})
        {
            m_TallyModes.push_back(new QRadioButton(mode, tally));
            row->addWidget(m_TallyModes.back());
        }
        buttons->addWidget(tally);
    }
    buttons->addStretch();
    buttons->addWidget(m_pModify);
    layout->addLayout(buttons);

    // Turns the selected row into the ID that OnModify works on. If the selection becomes empty,
    // the last ID stays.
    QObject::connect(m_pList, &QTableWidget::itemSelectionChanged, this, [this] {
        const int row = m_pList->GetFirstSelectedItem();
        if (row < 0)
            return;
        m_SelectedId = static_cast<int32_t>(m_pList->GetItemData(row));
        m_pModify->setEnabled(true);
    });
    // The first click of a double click has already selected the row, so m_SelectedId is up to
    // date when OnModify runs.
    QObject::connect(m_pList, &QTableWidget::cellDoubleClicked, this, [this] { OnModify(); });
    QObject::connect(m_pModify, &QPushButton::clicked, this, [this] { OnModify(); });
}

// Creates the splitter's controls together, so a non-null m_pAddress tells the other methods that
// the rest exist too.
void CDialog_CommPorts_DisplayIds::AddAxonControls(QVBoxLayout& layout)
{
    auto* form = new QFormLayout;
    m_pAddress = new QLineEdit(this);
    m_pAddress->setObjectName("address1458");
    form->addRow("Rack IP-Address (*)", m_pAddress);
    form->addRow(new QLabel("(* Only updated on protocol reset or system restart)", this));
    m_pSlot = new QLineEdit(this);
    m_pSlot->setObjectName("edit1125");
    // Two characters are enough for the highest slot, 99.
    m_pSlot->setMaxLength(2);
    form->addRow("Slot #", m_pSlot);
    m_pViewMode = new QComboBox(this);
    // Items are added in list order, so the combo box row equals the stored number and needs no
    // conversion.
    for (const char* mode : CDisplayIdBindings::AxonViewModes())
        m_pViewMode->addItem(mode);
    form->addRow("View Mode", m_pViewMode);
    m_pColour = new QComboBox(this);
    for (const char* colour : CDisplayIdBindings::AxonColours())
        m_pColour->addItem(colour);
    form->addRow("UMD Text Default Colour", m_pColour);
    layout.addLayout(form);
    auto* frame = new QGroupBox("Frame Tally:", this);
    auto* checks = new QVBoxLayout(frame);
    // The captions differ from the attribute names, so a box is tied to its setting by the member
    // pointer and not by its text.
    const std::pair<const char*, bool SAxonSplitterSettings::*> boxes[] = {
        {"Frames Displays Red Tally", &SAxonSplitterSettings::red},
        {"Frames Displays Green Tally", &SAxonSplitterSettings::green},
        {"Frames Displays Yellow Tally", &SAxonSplitterSettings::yellow},
        {"Text Color Follows Frame", &SAxonSplitterSettings::textFollowsFrame},
        {"Force \"ACP Menu\" Mode", &SAxonSplitterSettings::forceAcpMenu},
    };
    for (const auto& [text, member] : boxes)
    {
        auto* box = new QCheckBox(text, frame);
        checks->addWidget(box);
        m_AxonChecks.emplace_back(box, member);
    }
    layout.addWidget(frame);
}

void CDialog_CommPorts_DisplayIds::LoadAttributes(const CPersistConnectionAttributes& store)
{
    const SSerialProtocolInfo* protocol = GetProtocol();
    // Without a protocol the count is 0: Probel and Pip still show their 16 rows, the other kinds
    // none.
    m_Bindings.Load(store, m_Kind, protocol ? protocol->maxCount : 0, GetConfiguration());
    if (m_pSlow)
        m_pSlow->setChecked(m_Bindings.slow);
    // In a fresh dialog a stored mode outside 0 to 2 checks no button, and Validate then leaves
    // the number as it was.
    if (!m_TallyModes.empty())
        for (size_t mode = 0; mode < m_TallyModes.size(); ++mode)
            m_TallyModes[mode]->setChecked(static_cast<int32_t>(mode) == m_Bindings.tallyMode);
    if (m_pAddress)
    {
        const SAxonSplitterSettings& axon = m_Bindings.axon;
        m_pAddress->setText(display_ids_dialog::AddressText(axon.address));
        m_pSlot->setText(QString::number(axon.slot));
        m_pViewMode->setCurrentIndex(axon.viewMode);
        m_pColour->setCurrentIndex(axon.defaultColour);
        for (const auto& [box, member] : m_AxonChecks)
            box->setChecked(axon.*member);
    }
    FillRows();
}

// Both splitter texts are checked before any splitter field is assigned, so a refused entry leaves
// those settings as they were. The flag and tally mode have no invalid state and are taken at
// once.
bool CDialog_CommPorts_DisplayIds::Validate(std::string* message)
{
    if (m_pSlow)
        m_Bindings.slow = m_pSlow->isChecked();
    for (size_t mode = 0; mode < m_TallyModes.size(); ++mode)
        if (m_TallyModes[mode]->isChecked())
            m_Bindings.tallyMode = static_cast<int32_t>(mode);
    if (!m_pAddress)
        return true;
    SAxonSplitterSettings& axon = m_Bindings.axon;
    const std::string address = m_pAddress->text().trimmed().toStdString();
    in_addr parsed{};
    if (!address.empty() && ::inet_pton(AF_INET, address.c_str(), &parsed) != 1)
    {
        if (message)
            *message = "Please enter a valid IP address.";
        m_pAddress->setFocus();
        return false;
    }
    // A splitter without a stored slot shows the default 0, which lies below the minimum passed
    // here, so a slot has to be entered first.
    const std::optional<int64_t> slot =
        TakeIntegerText(m_pSlot->text().toStdString(), CDisplayIdBindings::kMinAxonSlot, CDisplayIdBindings::kMaxAxonSlot, message);
    if (!slot)
    {
        m_pSlot->setFocus();
        m_pSlot->selectAll();
        return false;
    }
    // inet_pton delivers network order, while the settings and AddressText use host order; without
    // ntohl the parts would appear reversed on a little-endian machine.
    axon.address = address.empty() ? 0 : ntohl(parsed.s_addr);
    axon.slot = static_cast<int32_t>(*slot);
    axon.viewMode = m_pViewMode->currentIndex();
    axon.defaultColour = m_pColour->currentIndex();
    for (const auto& [box, member] : m_AxonChecks)
        axon.*member = box->isChecked();
    return true;
}

void CDialog_CommPorts_DisplayIds::SaveAttributes(CPersistConnectionAttributes& store) { m_Bindings.Save(store); }

void CDialog_CommPorts_DisplayIds::FillRows()
{
    // Removing the rows can change the selection; blocked signals keep the handler from altering
    // m_SelectedId or enabling the button meanwhile.
    const QSignalBlocker block(m_pList);
    m_pList->setRowCount(0);
    for (int32_t id = 0; id < m_Bindings.Count(); ++id)
    {
        // The row number equals the ID. SelectId and OnModify rely on this when they pass an ID as
        // a row.
        m_pList->InsertItemWithData(id, QString::fromStdString(m_Bindings.RowText(id)), id);
        const CmSignal* signal = m_Bindings.Signal(id);
        m_pList->SetSubItemText(id, 1, signal ? QString::fromStdString(signal->GetName()) : QString());
    }
    // The rebuilt rows have no selection yet; selecting one enables the button again.
    m_pModify->setEnabled(false);
}

bool CDialog_CommPorts_DisplayIds::SelectId(int32_t id)
{
    if (id < 0 || id >= m_pList->rowCount())
        return false;
    // The selection handler runs within this call and sets m_SelectedId, so the comparison below
    // shows whether the selection took effect.
    m_pList->selectRow(id);
    return m_SelectedId == id;
}

void CDialog_CommPorts_DisplayIds::OnModify()
{
    CMatrix* configuration = GetConfiguration();
    // Nothing can be chosen without an open configuration, and -1 means that no row has been
    // selected yet.
    if (!configuration || m_SelectedId < 0)
        return;
    const std::optional<CmSignal*> choice =
        ChooseBindingSignal(*configuration, window(), m_Bindings.Signal(m_SelectedId), m_pLastChosen, false);
    // An empty result leaves the binding alone. A result holding a null signal goes on: it unbinds
    // the ID and empties the row's description.
    if (!choice)
        return;
    CmSignal* chosen = *choice;
    // Handed to the next choice, whichever ID that is for.
    m_pLastChosen = chosen;
    m_Bindings.SetSignal(m_SelectedId, chosen);
    // Only this cell is updated, because FillRows would lose the selection.
    m_pList->SetSubItemText(m_SelectedId, 1, chosen ? QString::fromStdString(chosen->GetName()) : QString());
}

void RegisterDisplayIdsDialogs()
{
    // The factory captures entry by value, so it keeps its own name and kind after the loop has
    // moved on, and each call makes a new dialog.
    for (const display_ids_dialog::SClass& entry : display_ids_dialog::kClasses)
        RegisterCommPortsDialog(entry.className, [entry] {
            return std::make_unique<CDialog_CommPorts_DisplayIds>(entry.className, entry.kind);
        });
}

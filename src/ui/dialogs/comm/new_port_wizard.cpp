/*
 * Leads through two steps: choosing a protocol, then the free ports it is assigned to. The sheet
 * owns one CNewPortChoice and both pages work on it by reference: the tree stores the selected
 * node in it, the port table the selected rows. Each page answers isComplete() from that shared
 * object, so the object is updated before completeChanged() is emitted. Network ports come from a
 * modal dialog that checks its own fields; the table is then rebuilt from the choice and the new
 * row selected.
 */
#include "ui/dialogs/comm/new_port_wizard.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "comm/attribute_codecs.h"
#include "ui/dialogs/comm/comm_modal.h"
#include "ui/dialogs/comm/comm_tree_images.h"
#include "ui/dialogs/comm/port_setup_dialog.h"

namespace new_port_wizard {

/// The radio indexes in the order of the dialog and the kind codes the caller reads.
constexpr int kKindOfRadio[] = {SNewNetworkPort::eTcpOutbound, SNewNetworkPort::eTcpInbound,
                                SNewNetworkPort::eUdpOutbound};

// Copies the node and, by recursion, its whole subtree into tree items. Each item keeps the bare
// address of its node, so the protocol tree must neither move nor go away while the items are in
// use.
void AddProtocolNode(QTreeWidgetItem& parent, const SProtocolTreeNode& node)
{
    auto* item = new QTreeWidgetItem(&parent, QStringList(QString::fromStdString(node.name)));
    item->setIcon(0, CommTreeIcon(node.image));
    item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(&node)));
    for (const auto& child : node.children)
        AddProtocolNode(*item, *child);
}

// Reads back the address stored by AddProtocolNode(). No item, as when the tree has no current
// one, gives null.
const SProtocolTreeNode* NodeOf(const QTreeWidgetItem* item)
{
    return item ? reinterpret_cast<const SProtocolTreeNode*>(item->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

}  // namespace new_port_wizard

// --- CDialog_NewTcpIpPort ----------------------------------------------------------------------

CDialog_NewTcpIpPort::CDialog_NewTcpIpPort(IUserInterface* ui, QWidget* parent)
    : QDialog(parent), m_pUi(ui), m_pDescription(new QLineEdit(this)), m_pKinds(new QButtonGroup(this)),
      m_pAddress(new QLineEdit(this)), m_pPort(new QLineEdit(this))
{
    setWindowTitle("Create new Tcp/IP Port");
    m_pDescription->setObjectName("edit1567");
    m_pAddress->setObjectName("address1458");
    m_pPort->setObjectName("edit1069");
    m_pAddress->setText("0.0.0.0");
    m_pPort->setText("0");
    // Without a validator any text can be typed, so accept() has to sort out what is not a port
    // number.
    m_pPort->setValidator(nullptr);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow("Description:", m_pDescription);
    auto* kinds = new QGroupBox("Type of Port:", this);
    auto* kindLayout = new QVBoxLayout(kinds);
    int index = 0;
    for (const char* text : {"TCP - Outbound", "TCP - Inbound", "UDP - Outbound"})
    {
        auto* radio = new QRadioButton(text, kinds);
        kindLayout->addWidget(radio);
        // The button id is the radio's position, and accept() uses it as the index into
        // kKindOfRadio; the texts above and that array must keep the same order.
        m_pKinds->addButton(radio, index++);
    }
    m_pKinds->button(0)->setChecked(true);
    form->addRow(kinds);
    form->addRow("Remote IP Address:", m_pAddress);
    form->addRow("Port:", m_pPort);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // QDialog::accept is virtual, so OK runs the override below with its checks.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// An index without a button is ignored and leaves the checked radio as it was.
void CDialog_NewTcpIpPort::SetRadio(int index)
{
    if (QAbstractButton* button = m_pKinds->button(index))
        button->setChecked(true);
}

bool CDialog_NewTcpIpPort::Refuse(QWidget* field, const std::string& text)
{
    m_LastRefusal = text;
    ShowCommSetupRefusal(m_pUi, text);
    field->setFocus();
    return false;
}

void CDialog_NewTcpIpPort::accept()
{
    m_LastRefusal.clear();
    SNewNetworkPort port;
    port.description = m_pDescription->text().toStdString();
    // checkedId() is -1 when no radio is checked; max() turns that into index 0, outbound TCP,
    // instead of reading before the array.
    port.kind = new_port_wizard::kKindOfRadio[std::max(0, m_pKinds->checkedId())];
    // The checks in the dialog's order: description, address, port.
    std::string message;
    if (port.description.empty())
    {
        Refuse(m_pDescription, "You must specify a description.");
        return;
    }
    const std::string addressText = m_pAddress->text().trimmed().toStdString();
    int32_t address = 0;
    // An empty address is not parsed and leaves the value at 0.
    if (!addressText.empty() && !ParseIpAddress(addressText, address, &message))
    {
        Refuse(m_pAddress, message);
        return;
    }
    // The cast keeps the bits: an address with its top bit set is negative as int32_t and becomes
    // the same pattern unsigned.
    port.address = static_cast<uint32_t>(address);
    bool number = false;
    const qulonglong value = m_pPort->text().trimmed().toULongLong(&number);
    // "8000" stays 8000, an empty field gives 0, and "70000" gives 65536, one above the highest
    // port. The cap comes before the cast because 4294967297 would otherwise wrap to 1.
    port.port = !number ? 0 : value > 65535 ? 65536 : static_cast<uint32_t>(value);
    if (!number && !m_pPort->text().trimmed().isEmpty())
        port.port = 65536;  // not a number at all: the range message
    if (!port.Validate(&message))
    {
        // The field to focus is found by searching the message, so new wording in Validate() can
        // send the focus to the port instead of the address.
        Refuse(message.find("IP address") != std::string::npos ? static_cast<QWidget*>(m_pAddress) : m_pPort, message);
        return;
    }
    // Set only here, after the checks have passed, so a refused OK leaves the earlier result in
    // place.
    m_Result = port;
    QDialog::accept();
}

// --- the protocol page -------------------------------------------------------------------------

CPropertyPage_NewCommunicationProtocolSelect::CPropertyPage_NewCommunicationProtocolSelect(CNewPortChoice& choice)
    : m_Choice(choice), m_pTree(new QTreeWidget(this))
{
    setTitle("Ports");
    m_pTree->setObjectName("tree1431");
    m_pTree->setHeaderHidden(true);
    m_pTree->setRootIsDecorated(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pTree);
    for (const auto& category : m_Choice.GetProtocolTree())
        new_port_wizard::AddProtocolNode(*m_pTree->invisibleRootItem(), *category);
    // SelectProtocolNode() comes first, because the calls after it answer from the choice it
    // changes. completeChanged() makes the wizard ask isComplete() again and update its buttons.
    connect(m_pTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
        m_Choice.SelectProtocolNode(new_port_wizard::NodeOf(current));
        // A protocol without a port makes this the last page: "Finish" instead of "Next".
        setFinalPage(m_Choice.CanFinishWithoutPort());
        Q_EMIT completeChanged();
    });
}

// Walks the items depth first and stops at the first match. The vendor is compared with the parent
// item's text, so equal model names under different vendors are told apart. Making the item
// current runs the handler connected in the constructor, which updates the choice; without a match
// the selection stays as it was.
bool CPropertyPage_NewCommunicationProtocolSelect::SelectModel(const std::string& vendor, const std::string& model)
{
    for (QTreeWidgetItemIterator it(m_pTree); *it; ++it)
    {
        const SProtocolTreeNode* node = new_port_wizard::NodeOf(*it);
        if (node && node->kind == SProtocolTreeNode::EKind::Model && node->name == model && (*it)->parent() &&
            (*it)->parent()->text(0).toStdString() == vendor)
        {
            m_pTree->scrollToItem(*it);
            m_pTree->setCurrentItem(*it);
            return true;
        }
    }
    return false;
}

bool CPropertyPage_NewCommunicationProtocolSelect::isComplete() const { return m_Choice.GetChosenProtocol() != nullptr; }

// -1 tells QWizard that no page follows. The test is the same one that feeds setFinalPage(); the
// two must agree, or the buttons would not fit the page order.
int CPropertyPage_NewCommunicationProtocolSelect::nextId() const
{
    // A protocol without a port finishes here.
    return m_Choice.CanFinishWithoutPort() ? -1 : CPropertySheet_NewCommunicationPort::kPortPage;
}

// --- the port page -----------------------------------------------------------------------------

CPropertyPage_NewCommunicationPortSelect::CPropertyPage_NewCommunicationPortSelect(CNewPortChoice& choice,
                                                                                   IUserInterface* ui)
    : m_Choice(choice), m_pUi(ui), m_pList(new QTableWidget(0, 2, this)), m_pNew(new QPushButton("New Port", this)),
      m_pRemove(new QPushButton("Remove", this))
{
    setTitle("Ports");
    m_pList->setObjectName("list1242");
    m_pList->setHorizontalHeaderLabels({"Port", "Device"});
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_pList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pList->verticalHeader()->hide();
    m_pList->horizontalHeader()->setStretchLastSection(true);
    // The width is measured from a sample as long as a full dotted address with a four-digit port,
    // plus a margin.
    m_pList->setColumnWidth(0, m_pList->fontMetrics().horizontalAdvance("333.333.333.333:8000") + 16);
    m_pRemove->setEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Select one or more ports to which this protocol should be assigned to:", this));
    layout->addWidget(m_pList, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_pNew);
    buttons->addWidget(m_pRemove);
    layout->addLayout(buttons);
    connect(m_pList, &QTableWidget::itemSelectionChanged, this, &CPropertyPage_NewCommunicationPortSelect::OnSelectionChanged);
    connect(m_pNew, &QPushButton::clicked, this, &CPropertyPage_NewCommunicationPortSelect::OnNewPort);
    connect(m_pRemove, &QPushButton::clicked, this, &CPropertyPage_NewCommunicationPortSelect::OnRemove);
    Fill();
}

// Rebuilds the table from the free ports and drops the selection. Row i must stay port i, because
// OnSelectionChanged() passes row numbers to the choice as indexes.
void CPropertyPage_NewCommunicationPortSelect::Fill()
{
    // While blocked, the table reports no selection changes, so OnSelectionChanged() does not run
    // on a half-filled list. The choice, the Remove button and the completeness are therefore
    // reset by hand after the loop.
    const QSignalBlocker block(m_pList);
    m_pList->clearContents();
    const auto& ports = m_Choice.GetFreePorts();
    m_pList->setRowCount(static_cast<int>(ports.size()));
    for (size_t i = 0; i < ports.size(); ++i)
    {
        const SFreePort& port = ports[i];
        const bool serial = port.kind == SFreePort::EKind::Serial;
        m_pList->setItem(static_cast<int>(i), 0, new QTableWidgetItem(QString::fromStdString(port.GetColumn0())));
        m_pList->setItem(static_cast<int>(i), 1,
                         new QTableWidgetItem(QString::fromStdString(serial ? port.device : port.portText)));
    }
    m_Choice.SelectPorts({});
    m_pRemove->setEnabled(false);
    Q_EMIT completeChanged();
}

// The text must match exactly. Selecting the row reaches the choice through OnSelectionChanged().
bool CPropertyPage_NewCommunicationPortSelect::SelectPort(const std::string& portText)
{
    const auto& ports = m_Choice.GetFreePorts();
    for (size_t i = 0; i < ports.size(); ++i)
        if (ports[i].portText == portText)
        {
            m_pList->selectRow(static_cast<int>(i));
            return true;
        }
    return false;
}

// The table is not refilled here, so a selection made earlier is still there when the user comes
// back to this page.
void CPropertyPage_NewCommunicationPortSelect::initializePage() { Q_EMIT completeChanged(); }

bool CPropertyPage_NewCommunicationPortSelect::isComplete() const { return !m_Choice.GetChosenPorts().empty(); }

void CPropertyPage_NewCommunicationPortSelect::OnSelectionChanged()
{
    std::vector<size_t> rows;
    for (const QModelIndex& index : m_pList->selectionModel()->selectedRows())
        rows.push_back(static_cast<size_t>(index.row()));
    // selectedRows() promises no order; sorting hands the ports over in table order, whichever way
    // they were clicked.
    std::sort(rows.begin(), rows.end());
    m_Choice.SelectPorts(rows);
    // Asked after SelectPorts(), since the answer concerns the rows just stored.
    m_pRemove->setEnabled(m_Choice.CanRemovePort());
    Q_EMIT completeChanged();
}

void CPropertyPage_NewCommunicationPortSelect::OnNewPort()
{
    CDialog_NewTcpIpPort dialog(m_pUi, this);
    if (RunCommModal(dialog) != QDialog::Accepted)
        return;
    int row = -1;
    std::string message;
    // The dialog has checked the fields on their own, but the choice can still refuse the port;
    // the table is then left alone.
    if (!m_Choice.AddNetworkPort(dialog.GetPort(), &row, &message))
    {
        ShowCommSetupRefusal(m_pUi, message);
        return;
    }
    Fill();
    // Fill() has emptied the choice, so the row is selected after it, which makes the new port the
    // chosen one. A row of -1 leaves nothing selected.
    if (row >= 0)
    {
        m_pList->selectRow(row);
        m_pList->setCurrentCell(row, 0);
    }
}

void CPropertyPage_NewCommunicationPortSelect::OnRemove()
{
    // A removal shifts the rows behind it, so the table is rebuilt, which also clears the
    // selection.
    if (m_Choice.RemoveSelectedPort())
        Fill();
}

// --- the sheet ---------------------------------------------------------------------------------

CPropertySheet_NewCommunicationPort::CPropertySheet_NewCommunicationPort(IUserInterface* ui, QWidget* parent,
                                                                         CNewPortChoice::SSources sources)
    : QWizard(parent), m_Choice(std::move(sources)), m_pProtocolPage(new CPropertyPage_NewCommunicationProtocolSelect(m_Choice)),
      m_pPortPage(new CPropertyPage_NewCommunicationPortSelect(m_Choice, ui))
{
    // Both pages already hold a reference to m_Choice. It is declared before them in the class,
    // and members are built in that order.
    setWindowTitle("Assign new Communication Port");
    setWizardStyle(QWizard::ClassicStyle);
    // The wizard takes ownership of the pages. The ids matter, because nextId() of the protocol
    // page returns kPortPage.
    setPage(kProtocolPage, m_pProtocolPage);
    setPage(kPortPage, m_pPortPage);
    setStartId(kProtocolPage);
    resize(520, 420);
}

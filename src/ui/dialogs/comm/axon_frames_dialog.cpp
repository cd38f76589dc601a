/*
 * Lets the user edit the list of Axon frames of one connection. The frame list is the data, and
 * the table is only a view of it, rebuilt in full after loading, adding or removing. Each row
 * carries the pointer of its frame, which the selection handler turns back into the selected frame
 * that Remove works on. Add is enabled only while the typed text parses as a frame's address.
 */
#include "ui/dialogs/comm/axon_frames_dialog.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <optional>

#include "ui/controls/list_ctrl.h"

CDialog_CommPorts_Axon_Frames::CDialog_CommPorts_Axon_Frames(QWidget* parent)
    : CDialog_CommPorts(parent),
      m_pAddress(new QLineEdit(this)),
      m_pAdd(new QPushButton("Add", this)),
      m_pRemove(new QPushButton("Remove", this)),
      m_pList(new CListCtrlEx(this))
{
    // The frames belong to the connection itself, not to a configuration.
    m_pAddress->setObjectName("address1458");
    m_pAdd->setObjectName("button1333");
    m_pRemove->setObjectName("button1094");
    m_pList->setObjectName("list1974");
    // Checks only the form while typing: up to four groups of at most three digits, unfinished or
    // empty text included. Something like "999.1" gets through, so whether Add is allowed is
    // decided by TypedAddress().
    m_pAddress->setValidator(new QRegularExpressionValidator(
        QRegularExpression(R"(^(\d{1,3}(\.\d{0,3}){0,3})?$)"), m_pAddress));
    m_pAdd->setEnabled(false);
    m_pRemove->setEnabled(false);
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pList->InsertColumnAutoWidth("Frame IP-Address", 0);
    m_pList->InsertColumnAutoWidth("Mode", 1);
    m_pList->setColumnWidth(0, 200);
    m_pList->setColumnWidth(1, QFontMetrics(m_pList->font()).horizontalAdvance("tcp/udp") + 16);
    m_pList->horizontalHeader()->setStretchLastSection(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* address = new QHBoxLayout;
    address->addWidget(new QLabel("Rack IP-Address:", this));
    address->addWidget(m_pAddress, 1);
    address->addWidget(m_pAdd);
    address->addWidget(m_pRemove);
    layout->addLayout(address);
    layout->addWidget(m_pList, 1);

    QObject::connect(m_pAddress, &QLineEdit::textChanged, this, [this] { CheckAddress(); });
    QObject::connect(m_pAdd, &QPushButton::clicked, this, [this] { OnAdd(); });
    QObject::connect(m_pRemove, &QPushButton::clicked, this, [this] { OnRemove(); });
    // No selected row gives a negative index and so a null frame, which also disables Remove.
    QObject::connect(m_pList, &QTableWidget::itemSelectionChanged, this, [this] {
        const int row = m_pList->GetFirstSelectedItem();
        m_pSelected = row >= 0 ? reinterpret_cast<SAxonFrame*>(static_cast<intptr_t>(m_pList->GetItemData(row))) : nullptr;
        m_pRemove->setEnabled(m_pSelected != nullptr);
    });
}

void CDialog_CommPorts_Axon_Frames::LoadAttributes(const CPersistConnectionAttributes& store)
{
    m_Frames.Load(store);
    FillRows();
}

void CDialog_CommPorts_Axon_Frames::SaveAttributes(CPersistConnectionAttributes& store) { m_Frames.Save(store); }

// The parser expects a whole frame name, so the prefix is put before the typed text. Text that
// does not parse and an address that is not a frame's both give no value.
std::optional<uint32_t> CDialog_CommPorts_Axon_Frames::TypedAddress() const
{
    uint32_t address = 0;
    if (!ParseAxonFrameName("frames/" + m_pAddress->text().toStdString(), address) || !IsAxonFrameAddress(address))
        return std::nullopt;
    return address;
}

void CDialog_CommPorts_Axon_Frames::CheckAddress() { m_pAdd->setEnabled(TypedAddress().has_value()); }

void CDialog_CommPorts_Axon_Frames::OnAdd()
{
    // OnAdd() is public and can be called without the button, so the text is judged again here;
    // without a valid address nothing is added.
    CheckAddress();
    if (const std::optional<uint32_t> address = TypedAddress())
        m_Frames.Add(*address);
    FillRows();
}

void CDialog_CommPorts_Axon_Frames::OnRemove()
{
    // Taken before the refill below, which clears the selection.
    SAxonFrame* frame = m_pSelected;
    if (!frame || !m_Frames.Remove(frame))
        return;
    m_pAddress->setText(QString::fromStdString(DottedAxonAddress(frame->address)));
    FillRows();
    // Setting the text signals a change only if it differs, so the check is repeated for a field
    // that already held this address.
    CheckAddress();
}

void CDialog_CommPorts_Axon_Frames::FillRows()
{
    // Keeps the selection handler from running while rows are being replaced; the selection and
    // the Remove button are therefore reset by hand at the end.
    const QSignalBlocker block(m_pList);
    m_pList->setRowCount(0);
    int row = 0;
    // The row stores the frame's pointer next to the padded text, so the address never has to be
    // read back from the table.
    for (SAxonFrame* frame : m_Frames.ActiveFrames())
    {
        m_pList->InsertItemWithData(row, QString::fromStdString(PaddedAxonAddress(frame->address)),
                                    static_cast<qint64>(reinterpret_cast<intptr_t>(frame)));
        m_pList->SetSubItemText(row, 1, frame->tcp ? kAxonFrameModeTcp : kAxonFrameModeUdpTcp);
        ++row;
    }
    m_pSelected = nullptr;
    m_pRemove->setEnabled(false);
}

/*
 * Lets the user edit one signal per display ID for numbered units, with the units as tabs and the
 * IDs of the shown unit as list rows. The widgets hold no bindings of their own: changes go into
 * m_Bindings first, and Fill rebuilds tabs and rows from it after a load, an added or removed
 * unit, or a tab change. m_ShownUnit and m_SelectedId tie the two sides together, with -1 meaning
 * none. Nothing reaches the attribute store until SaveAttributes is called.
 */
#include "ui/dialogs/comm/unit_ids_dialog.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>

#include "comm/protocol_table.h"
#include "model/signal.h"
#include "ui/controls/list_ctrl.h"
#include "ui/dialogs/comm/binding_signal_choice.h"

CDialog_CommPorts_Generic_UMDsWithUnits::CDialog_CommPorts_Generic_UMDsWithUnits(QWidget* parent)
    : CDialog_CommPorts(parent),
      m_pTabs(new QTabBar(this)),
      m_pUnit(new QLineEdit("0", this)),
      m_pAdd(new QPushButton("Add Unit", this)),
      m_pRemove(new QPushButton("Remove Unit", this)),
      m_pModify(new QPushButton("Modify", this)),
      m_pList(new CListCtrlEx(this))
{
    // The bindings belong to the open configuration.
    SetPerConfiguration(true);
    m_pTabs->setObjectName("tab1690");
    m_pUnit->setObjectName("edit1125");
    // Three characters cap the number at 999, the highest unit. A minus sign can still be typed,
    // so AddUnit's own range check remains necessary.
    m_pUnit->setMaxLength(3);
    m_pModify->setObjectName("button1097");
    m_pModify->setEnabled(false);
    m_pList->setObjectName("list1445");
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pList->InsertColumnAutoWidth("ID", 0);
    m_pList->InsertColumnAutoWidth("Description", 1);
    // The sample has the same shape as RowText's output, for example "255 / FF" for ID 255.
    m_pList->setColumnWidth(0, QFontMetrics(m_pList->font()).horizontalAdvance("000 / 00") + 16);
    m_pList->horizontalHeader()->setStretchLastSection(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* unit = new QGroupBox("Unit", this);
    auto* unitRow = new QHBoxLayout(unit);
    unitRow->addWidget(m_pUnit);
    unitRow->addWidget(m_pAdd);
    unitRow->addWidget(m_pRemove);
    layout->addWidget(unit);
    layout->addWidget(m_pTabs);
    layout->addWidget(m_pList, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_pModify);
    layout->addLayout(buttons);

    QObject::connect(m_pAdd, &QPushButton::clicked, this, [this] { OnAddUnit(); });
    QObject::connect(m_pRemove, &QPushButton::clicked, this, [this] { OnRemoveUnit(); });
    QObject::connect(m_pModify, &QPushButton::clicked, this, [this] { OnModify(); });
    QObject::connect(m_pList, &QTableWidget::cellDoubleClicked, this, [this] { OnModify(); });
    QObject::connect(m_pList, &QTableWidget::itemSelectionChanged, this, [this] {
        const int row = m_pList->GetFirstSelectedItem();
        // A cleared selection leaves m_SelectedId as it was; Fill is what resets it to -1.
        if (row < 0)
            return;
        m_SelectedId = static_cast<int32_t>(m_pList->GetItemData(row));
        m_pModify->setEnabled(true);
    });
    QObject::connect(m_pTabs, &QTabBar::currentChanged, this, [this](int index) {
        // The index is -1 once the last tab is gone. A tab whose unit is already shown needs no
        // refill.
        if (index < 0 || m_pTabs->tabData(index).toInt() == m_ShownUnit)
            return;
        m_ShownUnit = m_pTabs->tabData(index).toInt();
        Fill();
    });
}

void CDialog_CommPorts_Generic_UMDsWithUnits::LoadAttributes(const CPersistConnectionAttributes& store)
{
    const SSerialProtocolInfo* protocol = GetProtocol();
    // Without a protocol the count is 0, which leaves the list without rows.
    m_Bindings.Load(store, protocol ? protocol->maxCount : 0, GetConfiguration());
    // The smallest unit is shown first.
    m_ShownUnit = m_Bindings.UnitToShow(0);
    Fill();
}

void CDialog_CommPorts_Generic_UMDsWithUnits::SaveAttributes(CPersistConnectionAttributes& store)
{
    m_Bindings.Save(store);
}

// Rebuilds everything from m_Bindings, so callers change the bindings or m_ShownUnit first and
// then call this.
void CDialog_CommPorts_Generic_UMDsWithUnits::Fill()
{
    // The shown unit may just have been removed: with 3, 7 and 12, removing 12 while it is shown
    // moves the view to 7.
    m_ShownUnit = m_Bindings.UnitToShow(m_ShownUnit);
    {
        // Removing and adding tabs changes the current tab; unblocked, that would run the
        // currentChanged handler, which overwrites m_ShownUnit and calls Fill again in the middle
        // of the rebuild.
        const QSignalBlocker block(m_pTabs);
        while (m_pTabs->count() > 0)
            m_pTabs->removeTab(0);
        for (int32_t unit : m_Bindings.Units())
        {
            const int index = m_pTabs->addTab(QString("Unit %1").arg(unit));
            // The tab handler reads the unit number from here, so the label can change without
            // affecting it.
            m_pTabs->setTabData(index, unit);
            if (unit == m_ShownUnit)
                m_pTabs->setCurrentIndex(index);
        }
    }
    const QSignalBlocker block(m_pList);
    m_pList->setRowCount(0);
    m_SelectedId = -1;
    m_pModify->setEnabled(false);
    m_pList->setEnabled(m_ShownUnit >= 0);
    if (m_ShownUnit < 0)
        return;
    // Row number and ID are the same here; SelectId and OnModify rely on that when they use an ID
    // as a row.
    for (int32_t id = 0; id < m_Bindings.Count(); ++id)
    {
        m_pList->InsertItemWithData(id, QString::fromStdString(CUnitIdBindings::RowText(id)), id);
        const CmSignal* signal = m_Bindings.Signal(m_ShownUnit, id);
        m_pList->SetSubItemText(id, 1, signal ? QString::fromStdString(signal->GetName()) : QString());
    }
}

bool CDialog_CommPorts_Generic_UMDsWithUnits::SelectId(int32_t id)
{
    if (id < 0 || id >= m_pList->rowCount())
        return false;
    // selectRow runs the selection handler at once, and that handler sets m_SelectedId; the
    // comparison below therefore tells whether the selection took effect.
    m_pList->selectRow(id);
    return m_SelectedId == id;
}

void CDialog_CommPorts_Generic_UMDsWithUnits::OnModify()
{
    CMatrix* configuration = GetConfiguration();
    if (!configuration || m_ShownUnit < 0 || m_SelectedId < 0)
        return;
    const std::optional<CmSignal*> choice = ChooseBindingSignal(
        *configuration, window(), m_Bindings.Signal(m_ShownUnit, m_SelectedId), m_pLastChosen, false);
    // No value means the choice was abandoned and nothing changes. A value holding a null pointer
    // is a real choice: it unbinds the ID and empties the row's text.
    if (!choice)
        return;
    CmSignal* chosen = *choice;
    if (chosen)
        m_pLastChosen = chosen;
    m_Bindings.SetSignal(m_ShownUnit, m_SelectedId, chosen);
    m_pList->SetSubItemText(m_SelectedId, 1, chosen ? QString::fromStdString(chosen->GetName()) : QString());
}

void CDialog_CommPorts_Generic_UMDsWithUnits::OnAddUnit()
{
    // Not a number gives unit 0.
    const int32_t unit = m_pUnit->text().trimmed().toInt();
    if (!m_Bindings.AddUnit(unit))
        return;
    // Set before Fill, which keeps this unit because AddUnit has just made sure it exists.
    m_ShownUnit = unit;
    Fill();
}

void CDialog_CommPorts_Generic_UMDsWithUnits::OnRemoveUnit()
{
    // The typed number decides, not the tab on show. Text that is no number counts as unit 0 here
    // too.
    if (m_Bindings.RemoveUnit(m_pUnit->text().trimmed().toInt()))
        Fill();
}

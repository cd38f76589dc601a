/*
 * Shows the signals the rules offer as rows of a list and collects the user's choice. The caller
 * sets options, exclusions and preselection first, because OnInitDialog reads them once to build
 * m_Rows and the list. Each list item stores its index into m_Rows, which OnOK uses to get from
 * selected items back to signals.
 */
#include "ui/dialogs/objects/select_signals.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "model/matrix.h"

CDialog_SelectSignals::CDialog_SelectSignals(CMatrix* root, QWidget* parent)
    : QDialog(parent),
      m_Root(root),
      m_List(new QTreeWidget(this)),
      m_Select(new QPushButton("&Select", this)),
      m_Back(new QPushButton("&Back", this)),
      m_NoSignal(new QPushButton("&No Signal", this))
{
    setObjectName("CDialog_SelectSignals");
    setWindowTitle("Signal Paths");
    m_List->setObjectName("signals");
    m_List->setRootIsDecorated(false);
    m_List->setHeaderLabels({"Devices"});
    m_List->header()->setStretchLastSection(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_List);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_NoSignal);
    buttons->addStretch();
    buttons->addWidget(m_Select);
    buttons->addWidget(m_Back);
    layout->addLayout(buttons);
    m_Select->setDefault(true);
    // Stays hidden until OnInitDialog applies the options.
    m_NoSignal->hide();
    QObject::connect(m_Select, &QPushButton::clicked, this, [this] { OnOK(); });
    QObject::connect(m_Back, &QPushButton::clicked, this, &QDialog::reject);
    QObject::connect(m_NoSignal, &QPushButton::clicked, this, [this] { OnNoSignal(); });
    QObject::connect(m_List, &QTreeWidget::itemSelectionChanged, this,
                     [this] { m_Select->setEnabled(!m_List->selectedItems().isEmpty()); });
    QObject::connect(m_List, &QTreeWidget::itemDoubleClicked, this, [this] { OnOK(); });
    resize(320, 420);
}

int CDialog_SelectSignals::DoModal()
{
    OnInitDialog();
    return exec();
}

void CDialog_SelectSignals::OnInitDialog()
{
    m_List->setSelectionMode(m_Options.several ? QAbstractItemView::ExtendedSelection
                                               : QAbstractItemView::SingleSelection);
    Fill();
    m_NoSignal->setVisible(m_Options.offerNoSignal);
}

void CDialog_SelectSignals::Fill()
{
    m_List->setUpdatesEnabled(false);
    m_List->clear();
    std::vector<const CmSignal*> excluded;
    for (int i = 0; i < m_Excluded.GetCount(); ++i)
        excluded.push_back(m_Excluded.GetAt(i));
    // Without a root there are no signals, but the no-signal row still appears if the options
    // offer it.
    m_Rows = SelectSignalRows(m_Root ? SelectableSignals(*m_Root) : std::vector<SSelectableSignal>{}, m_Options,
                              excluded);
    QTreeWidgetItem* preselected = nullptr;
    for (size_t i = 0; i < m_Rows.size(); ++i)
    {
        auto* item = new QTreeWidgetItem(m_List, {QString::fromStdString(m_Rows[i].text)});
        item->setData(0, Qt::UserRole, static_cast<int>(i));
        // The no-signal row has a null signal too; without the first test, a dialog with no
        // preselection would preselect that row.
        if (m_Preselected && m_Rows[i].signal == m_Preselected)
            preselected = item;
    }
    m_List->setUpdatesEnabled(true);
    // Must come before the preselection, whose setSelected call runs the selection handler and
    // enables the button again.
    m_Select->setEnabled(false);
    if (preselected)
    {
        // The row and the two below it in sight.
        const int row = m_List->indexOfTopLevelItem(preselected);
        // The target is capped at the last row: with 10 rows and row 8 preselected, min(10, 9)
        // scrolls to row 9. Scrolling to the preselected row comes last, so that row wins if the
        // list is too low for all three.
        if (QTreeWidgetItem* below = m_List->topLevelItem(std::min(row + 2, m_List->topLevelItemCount() - 1)))
            m_List->scrollToItem(below);
        m_List->scrollToItem(preselected);
        preselected->setSelected(true);
        m_List->setCurrentItem(preselected);
    }
}

void CDialog_SelectSignals::OnOK()
{
    std::vector<int> selected;
    // Walking the list from the top yields the choice in row order, whatever order the user
    // clicked in.
    for (int i = 0; i < m_List->topLevelItemCount(); ++i)
        if (m_List->topLevelItem(i)->isSelected())
            selected.push_back(m_List->topLevelItem(i)->data(0, Qt::UserRole).toInt());
    for (CmSignal* signal : ChosenSignals(m_Rows, selected))
        m_Chosen.AddUnique(signal);
    accept();
}

void CDialog_SelectSignals::OnNoSignal()
{
    // An accepted dialog with an empty choice means "no signal", which the caller can tell from
    // Back by the dialog's result.
    m_Chosen.RemoveAll();
    accept();
}

/*
 * Shows one pool order as a list of rows and turns actions on those rows into changes of the
 * configuration. A tab picks m_Current, ShowCurrent computes m_Layout from it and fills the list
 * row for row, and OnInsert and OnRemove use that same m_Layout to map the selected row back to an
 * entry. They change the model under the engine write lock, mark the document modified and redraw,
 * so the list and m_Layout must be refreshed together. Adding, renaming or deleting an order
 * rebuilds the tabs, with m_Current telling FillTabs which one to show.
 */
#include "ui/dialogs/objects/pool_order_page.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QVBoxLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTreeWidget>

#include "app/application.h"
#include "app/user_interface.h"
#include "core/read_write_lock.h"
#include "core/utility.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/pool_information.h"
#include "model/signal_pool.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/dialogs/objects/signal_pool_dialogs.h"

CPropertyPage_PoolInformation::CPropertyPage_PoolInformation(CMatrix_Document* document, IUserInterface* ui,
                                                             QWidget* parent)
    : CMatrixSheetPage(parent),
      m_Document(document),
      m_Ui(ui),
      m_Tabs(new QTabBar(this)),
      m_Order(new QTreeWidget(this)),
      m_Pools(new QListWidget(this)),
      m_Insert(new QPushButton("<", this)),
      m_Remove(new QPushButton(">", this)),
      m_Rename(new QPushButton("&Rename", this)),
      m_Delete(new QPushButton("&Delete", this))
{
    setObjectName("CPropertyPage_PoolInformation");
    auto* layout = new QGridLayout(this);
    auto* add = new QPushButton("&Add", this);
    auto* manage = new QPushButton("Manage Pools", this);
    layout->addWidget(m_Tabs, 0, 0, 1, 3);
    layout->addWidget(new QLabel("Pool Order:", this), 1, 0);
    layout->addWidget(new QLabel("Avaliable Pools:", this), 1, 2);
    layout->addWidget(m_Order, 2, 0, 4, 1);
    layout->addWidget(m_Insert, 2, 1);
    layout->addWidget(m_Remove, 3, 1);
    layout->addWidget(m_Pools, 2, 2, 4, 1);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {add, m_Rename, m_Delete})
        buttons->addWidget(button);
    buttons->addStretch();
    buttons->addWidget(manage);
    layout->addLayout(buttons, 6, 0, 1, 3);
    layout->setRowStretch(5, 1);  // the lists take the height, the labels stay on them
    m_Order->setHeaderHidden(true);
    m_Order->setRootIsDecorated(false);
    m_Order->setObjectName("order");
    // Tab numbers are positions in All(), because FillTabs adds the tabs in that order. An index
    // outside the list, such as -1 for no tab, clears m_Current.
    QObject::connect(m_Tabs, &QTabBar::currentChanged, this, [this](int index) {
        const std::vector<const CMatrix_PoolInformation*> all = All();
        m_Current = index >= 0 && index < static_cast<int>(all.size())
                        ? const_cast<CMatrix_PoolInformation*>(all[static_cast<size_t>(index)])
                        : nullptr;
        ShowCurrent();
    });
    // item() returns null for row -1, so losing the current row also clears m_Chosen and disables
    // both arrows.
    QObject::connect(m_Pools, &QListWidget::currentRowChanged, this, [this](int row) {
        QListWidgetItem* item = m_Pools->item(row);
        m_Chosen = item ? static_cast<CMatrix_SignalPool*>(item->data(Qt::UserRole).value<void*>()) : nullptr;
        m_Insert->setEnabled(m_Chosen != nullptr);
        m_Remove->setEnabled(m_Chosen != nullptr);
    });
    QObject::connect(m_Insert, &QPushButton::clicked, this, [this] { OnInsert(); });
    QObject::connect(m_Remove, &QPushButton::clicked, this, [this] { OnRemove(); });
    QObject::connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
    QObject::connect(m_Rename, &QPushButton::clicked, this, [this] { OnRename(); });
    QObject::connect(m_Delete, &QPushButton::clicked, this, [this] { OnDelete(); });
    QObject::connect(manage, &QPushButton::clicked, this, [this] { OnManagePools(); });
    FillPools();
    FillTabs();
}

// Rebuilds the pool list and carries the choice over by address. m_Chosen may point to a pool that
// has gone by now, so it is compared here and not dereferenced.
void CPropertyPage_PoolInformation::FillPools()
{
    CMatrix_SignalPool* chosen = m_Chosen;
    {
        // Without the blocker, clear() and setCurrentItem() would run the row handler and change
        // m_Chosen and the arrows halfway through. The lines after the block do the handler's work
        // once.
        const QSignalBlocker quiet(m_Pools);
        m_Pools->clear();
        if (m_Document)
            for (CMatrix_Component* element : m_Document->GetMatrix().GetSignalPools())
                if (auto* pool = dynamic_cast<CMatrix_SignalPool*>(element))
                {
                    auto* item = new QListWidgetItem(QString::fromStdString(pool->GetName()), m_Pools);
                    // The void pointer is made from the same type that the readers cast back to;
                    // one made from the base class pointer could come back as a wrong address.
                    item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(pool)));
                    if (pool == chosen)
                        m_Pools->setCurrentItem(item);
                }
    }
    // A pool the manager removed is no longer chosen.
    QListWidgetItem* current = m_Pools->currentItem();
    m_Chosen = current ? static_cast<CMatrix_SignalPool*>(current->data(Qt::UserRole).value<void*>()) : nullptr;
    m_Insert->setEnabled(m_Chosen != nullptr);
    m_Remove->setEnabled(m_Chosen != nullptr);
}

void CPropertyPage_PoolInformation::OnManagePools()
{
    CDialog_ManageSignalPool dialog(m_Document, this);
    dialog.m_Selected = m_Chosen;
    dialog.OnInitDialog();
    RunSheetDialog(dialog);
    FillPools();
    if (m_Chosen)
        ShowCurrent();
}

// Returns the pool orders in model order; null elements and those of another type are skipped.
// Without a document the result is empty, so a non-null m_Current implies that m_Document is set,
// and the handlers that check just m_Current rely on this.
std::vector<const CMatrix_PoolInformation*> CPropertyPage_PoolInformation::All() const
{
    std::vector<const CMatrix_PoolInformation*> all;
    if (m_Document)
        for (CMatrix_Component* element : m_Document->GetMatrix().GetPoolInformations())
            if (auto* information = dynamic_cast<CMatrix_PoolInformation*>(element))
                all.push_back(information);
    return all;
}

void CPropertyPage_PoolInformation::FillTabs()
{
    // Removing and adding tabs moves the current index, and the handler would then overwrite
    // m_Current before the loop below has looked it up.
    const QSignalBlocker quiet(m_Tabs);
    while (m_Tabs->count() > 0)
        m_Tabs->removeTab(0);
    // Position 0 stands when m_Current is not found, so after a deletion the first remaining tab
    // is shown.
    int at = 0;
    const std::vector<const CMatrix_PoolInformation*> all = All();
    for (size_t i = 0; i < all.size(); ++i)
    {
        m_Tabs->addTab(QString::fromStdString(all[i]->GetName()));
        if (all[i] == m_Current)
            at = static_cast<int>(i);
    }
    m_Current = all.empty() ? nullptr : const_cast<CMatrix_PoolInformation*>(all[static_cast<size_t>(at)]);
    m_Tabs->setCurrentIndex(all.empty() ? -1 : at);
    ShowCurrent();
}

void CPropertyPage_PoolInformation::ShowCurrent()
{
    m_Delete->setEnabled(m_Current != nullptr);
    m_Rename->setEnabled(m_Current != nullptr);
    m_Layout = PoolOrderLayout(m_Current);
    if (m_Current)
    {
        // The separator decides the lettered flags of the target-side entries.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        // For example, entry flags no, yes, no come back from the layout as no, yes, yes: the
        // separator stands before the first lettered entry, and what lies below it counts as
        // lettered. Writing this back keeps the model in step with the rows drawn.
        int i = 0;
        for (CMatrix_PoolInformationEntry* entry : m_Current->GetTargetSideEntries())
            if (entry)
                entry->SetLettered(m_Layout.lettered[static_cast<size_t>(i++)]);
    }
    // Clearing drops the current row as well, so a row must become current again before the next
    // insert or remove can act.
    m_Order->clear();
    for (const SPoolOrderRow& row : m_Layout.rows)
        new QTreeWidgetItem(m_Order, {QString::fromStdString(row.text)});
    m_Order->setVerticalScrollBarPolicy(m_Layout.longLayout ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
}

void CPropertyPage_PoolInformation::SelectRow(int row)
{
    if (QTreeWidgetItem* item = m_Order->topLevelItem(row))
        m_Order->setCurrentItem(item);
}

void CPropertyPage_PoolInformation::OnInsert()
{
    const int row = m_Order->indexOfTopLevelItem(m_Order->currentItem());
    if (row < 0 || !m_Current || !m_Chosen)
        return;
    const SPoolInsert at = PoolInsertPosition(row, m_Layout);
    {
        // The lock ends with this block because ShowCurrent below takes the same write lock
        // itself.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        if (at.sourceSide)
            m_Current->InsertSourceSideEntry(at.index, m_Chosen, false);
        else
            m_Current->InsertTargetSideEntry(at.index, m_Chosen, at.lettered);
    }
    m_Document->SetModifiedFlag(true);
    ShowCurrent();
}

void CPropertyPage_PoolInformation::OnRemove()
{
    // PoolRemovePosition rejects both -1, the row when nothing is selected, and rows that show no
    // entry, such as Signal and the separator.
    const int row = m_Order->indexOfTopLevelItem(m_Order->currentItem());
    bool sourceSide = false;
    int index = -1;
    if (!m_Current || !PoolRemovePosition(row, m_Layout, sourceSide, index))
        return;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        if (sourceSide)
            m_Current->RemoveSourceSideEntry(index);
        else
            m_Current->RemoveTargetSideEntry(index);
    }
    m_Document->SetModifiedFlag(true);
    ShowCurrent();
}

void CPropertyPage_PoolInformation::Message(const char* text)
{
    // The application's user interface stands in when the page was given none; with neither, the
    // message is dropped.
    IUserInterface* ui = m_Ui ? m_Ui : (GetApp() ? GetApp()->GetUserInterface() : nullptr);
    if (ui)
        ui->ShowMessage({"Error", text, EMessageButtons::Ok, EMessageIcon::Exclamation, EMessageAnswer::Ok});
}

void CPropertyPage_PoolInformation::OnAdd()
{
    if (!m_Document)
        return;
    CDialog_EditPoolInformation dialog("", this);
    if (RunSheetDialog(dialog) != QDialog::Accepted)
        return;
    // Blanks are collapsed before the check, so the name compared is the very name that gets
    // stored.
    const std::string name = CollapseBlanks(dialog.GetText());
    if (!IsPoolInformationNameFree(name, All(), nullptr))
    {
        Message("Pool Information with that name already exists");
        return;
    }
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        m_Current = m_Document->GetMatrix().FindPoolInformation(name, true);
    }
    m_Document->SetModifiedFlag(true);
    FillTabs();
}

void CPropertyPage_PoolInformation::OnRename()
{
    if (!m_Current)
        return;
    CDialog_EditPoolInformation dialog(m_Current->GetName(), this);
    if (RunSheetDialog(dialog) != QDialog::Accepted)
        return;
    // m_Current is left out of the comparison below, so changing just the case of its own name, as
    // from "Studio" to "STUDIO", is accepted.
    const std::string name = CollapseBlanks(dialog.GetText());
    // Two pool orders of one name could not be told apart by the layers that name them.
    if (!IsPoolInformationNameFree(name, All(), m_Current))
    {
        Message("Pool Information with that name already exists");
        return;
    }
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        m_Current->SetName(name);
    }
    m_Document->SetModifiedFlag(true);
    FillTabs();
}

void CPropertyPage_PoolInformation::OnDelete()
{
    if (!m_Current)
        return;
    SUserMessage question{"Confirm", "Delete selected Pool Information?", EMessageButtons::YesNo, EMessageIcon::Question,
                          EMessageAnswer::Yes};
    // Yes is the preset answer but the unattended one is No, and without a Yes or without a user
    // interface nothing is deleted.
    question.unattendedAnswer = EMessageAnswer::No;
    IUserInterface* ui = m_Ui ? m_Ui : (GetApp() ? GetApp()->GetUserInterface() : nullptr);
    if (!ui || ui->Ask(question).answer != EMessageAnswer::Yes)
        return;
    CMatrix& root = m_Document->GetMatrix();
    {
        // The layers that use it are left without one ("<Not Specified>"); it is parked, not freed.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        // The layers let go of the order before it leaves the list and is parked. One write lock
        // spans these steps, so code that takes the engine lock does not meet a layer pointing at
        // an order already removed.
        for (int i = 0; i < root.GetLayerCount(); ++i)
            if (CmLayer* layer = GetLayerAt(root, i); layer && layer->GetPoolInformation() == m_Current)
                layer->SetPoolInformation(nullptr);
        root.GetPoolInformations().Remove(m_Current);
        m_Current->Delete();
    }
    m_Current = nullptr;
    m_Document->SetModifiedFlag(true);
    FillTabs();
}

// The page is a child of the sheet, so Page() and its Current() can still be read after the sheet
// has closed, until the sheet itself is destroyed.
CPropertySheet_PoolEditor::CPropertySheet_PoolEditor(CMatrix_Document* document, IUserInterface* ui, QWidget* parent)
    : QDialog(parent), m_Page(new CPropertyPage_PoolInformation(document, ui, this))
{
    setObjectName("CPropertySheet_PoolEditor");
    setWindowTitle("Pooling");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_Page, 1);
    // The page changes the configuration at once: both buttons only close the sheet.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(560, 420);
}

#include "ui/dialogs/objects/views_sheet.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "app/application.h"
#include "app/user_interface.h"
#include "core/read_write_lock.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "timing/gpi_group.h"
#include "ui/dialogs/objects/matrix_list_pages.h"

// --- CDialog_GpiGroup -----------------------------------------------------------------------------

CDialog_GpiGroup::CDialog_GpiGroup(QWidget* parent)
    : QDialog(parent),
      m_NameEdit(new QLineEdit(this)),
      m_UsageEdit(new QLineEdit(this)),
      m_ShowAlso(new QCheckBox("Show GPIs in this group also in the GPI or GPO Groups", this))
{
    setObjectName("CDialog_GpiGroup");
    setWindowTitle("GPI Group");
    m_NameEdit->setMaxLength(kMaxName);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow("Name:", m_NameEdit);
    form->addRow("Usage:", m_UsageEdit);
    layout->addLayout(form);
    layout->addWidget(m_ShowAlso);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        TakeValues();
        accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void CDialog_GpiGroup::OnInitDialog()
{
    m_NameEdit->setText(QString::fromStdString(m_Name));
    m_UsageEdit->setText(QString::fromStdString(m_Usage));
    m_ShowAlso->setChecked(m_bShowAlso);
}

void CDialog_GpiGroup::TakeValues()
{
    m_Name = m_NameEdit->text().toStdString();
    m_Usage = m_UsageEdit->text().toStdString();
    m_bShowAlso = m_ShowAlso->isChecked();
}

// --- CPropertyPage_Views --------------------------------------------------------------------------

namespace views_sheet {

/// The groups of the configuration's GPI group array, in order (slots of other classes skipped).
std::vector<CGpi_Group*> Groups(CMatrix& root)
{
    std::vector<CGpi_Group*> groups;
    for (CMatrix_Component* element : root.GetGpiGroups())
        if (auto* group = dynamic_cast<CGpi_Group*>(element))
            groups.push_back(group);
    return groups;
}

int IndexOf(CMatrix& root, const CMatrix_Component* group)
{
    CComponentArray<CMatrix_Component>& array = root.GetGpiGroups();
    for (int i = 0; i < array.GetSize(); ++i)
        if (array.GetAt(i) == group)
            return i;
    return -1;
}

}  // namespace views_sheet

CPropertyPage_Views::CPropertyPage_Views(CMatrix_Document* document, IUserInterface* ui, QWidget* parent)
    : QWidget(parent),
      m_Document(document),
      m_Ui(ui),
      m_List(new QTreeWidget(this)),
      m_Add(new QPushButton("Add", this)),
      m_Modify(new QPushButton("Modify", this)),
      m_Remove(new QPushButton("Remove", this)),
      m_Up(new QPushButton(QString::fromUtf8("\u25B2"), this)),
      m_Down(new QPushButton("Down", this))
{
    setObjectName("CPropertyPage_Views");
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel("GPI Groups:", this), 0, 0);
    layout->addWidget(m_List, 1, 0, 6, 1);
    m_List->setRootIsDecorated(false);
    m_List->setAllColumnsShowFocus(true);
    m_List->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_List->setHeaderLabels({"", "Name", "Usage", "Show"});
    m_List->header()->setStretchLastSection(false);
    m_List->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_List->header()->setSectionResizeMode(2, QHeaderView::Stretch);
    m_Up->setToolTip("Up");
    int row = 1;
    for (QPushButton* button : {m_Add, m_Modify, m_Remove, m_Up, m_Down})
        layout->addWidget(button, row++, 1);
    layout->setRowStretch(6, 1);
    for (QPushButton* button : {m_Modify, m_Remove, m_Up, m_Down})
        button->setEnabled(false);
    QObject::connect(m_Add, &QPushButton::clicked, this, [this] { OnAdd(); });
    QObject::connect(m_Modify, &QPushButton::clicked, this, [this] { OnModify(); });
    QObject::connect(m_Remove, &QPushButton::clicked, this, [this] { OnRemove(); });
    QObject::connect(m_Up, &QPushButton::clicked, this, [this] { OnMove(-1); });
    QObject::connect(m_Down, &QPushButton::clicked, this, [this] { OnMove(1); });
    QObject::connect(m_List, &QTreeWidget::itemSelectionChanged, this, [this] { OnRowsChanged(); });
    QObject::connect(m_List, &QTreeWidget::itemDoubleClicked, this, [this] { OnModify(); });
    Fill();
}

std::string CPropertyPage_Views::ShowText(const CGpi_Group& group) { return group.IsShownInGpiGroups() ? "Both" : "Group"; }

void CPropertyPage_Views::Fill()
{
    if (!m_Document)
        return;
    const QSignalBlocker quiet(m_List);
    m_List->setUpdatesEnabled(false);
    m_List->clear();
    for (CGpi_Group* group : views_sheet::Groups(m_Document->GetMatrix()))
    {
        auto* item = new QTreeWidgetItem(m_List, {QString(), QString::fromStdString(group->GetName()),
                                                  QString::fromStdString(group->GetUsage()),
                                                  QString::fromStdString(ShowText(*group))});
        item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(group)));
    }
    m_List->setUpdatesEnabled(true);
    // The selected group again; gone, the remembered row, else the one above it.
    int select = -1;
    for (int i = 0; i < m_List->topLevelItemCount() && m_SelectedGroup; ++i)
        if (m_List->topLevelItem(i)->data(0, Qt::UserRole).value<void*>() == m_SelectedGroup)
            select = i;
    if (select < 0 && m_SelectedRow >= 0)
        select = std::min(m_SelectedRow, m_List->topLevelItemCount() - 1);
    if (QTreeWidgetItem* item = select >= 0 ? m_List->topLevelItem(select) : nullptr)
    {
        item->setSelected(true);
        m_List->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    }
    OnRowsChanged();
}

void CPropertyPage_Views::OnRowsChanged()
{
    const QList<QTreeWidgetItem*> selected = m_List->selectedItems();
    int first = -1;
    for (QTreeWidgetItem* item : selected)
    {
        const int row = m_List->indexOfTopLevelItem(item);
        if (first < 0 || row < first)
            first = row;
    }
    m_SelectedRow = first;
    m_SelectedGroup = first >= 0 ? static_cast<CGpi_Group*>(m_List->topLevelItem(first)->data(0, Qt::UserRole).value<void*>())
                                 : nullptr;
    m_Modify->setEnabled(first >= 0);
    m_Remove->setEnabled(first >= 0);
    m_Up->setEnabled(first > 0);
    m_Down->setEnabled(first >= 0 && first < m_List->topLevelItemCount() - 1);
}

bool CPropertyPage_Views::RunGroupDialog(CDialog_GpiGroup& dialog)
{
    dialog.OnInitDialog();
    return RunSheetDialog(dialog) == QDialog::Accepted;
}

void CPropertyPage_Views::OnAdd()
{
    if (!m_Document)
        return;
    CDialog_GpiGroup dialog(this);
    if (RunGroupDialog(dialog))
    {
        CMatrix& root = m_Document->GetMatrix();
        auto* group = new CGpi_Group(&root.GetCommissioner());
        group->SetName(dialog.m_Name);
        group->SetUsage(dialog.m_Usage);
        group->SetShownInGpiGroups(dialog.m_bShowAlso);
        {
            CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
            root.GetGpiGroups().Add(group);
        }
        group->SetModified(group);
        m_Document->SetModifiedFlag(true);
        m_SelectedGroup = group;
        Fill();
    }
    m_List->setFocus();
}

void CPropertyPage_Views::OnModify()
{
    CGpi_Group* group = m_SelectedGroup;
    if (!group || !m_Document)
        return;
    CDialog_GpiGroup dialog(this);
    dialog.m_Name = group->GetName();
    dialog.m_Usage = group->GetUsage();
    dialog.m_bShowAlso = group->IsShownInGpiGroups();
    if (RunGroupDialog(dialog))
    {
        {
            CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
            group->SetName(dialog.m_Name);
            group->SetUsage(dialog.m_Usage);
            group->SetShownInGpiGroups(dialog.m_bShowAlso);
        }
        group->SetModified(group);
        m_Document->SetModifiedFlag(true);
        Fill();
    }
    m_List->setFocus();
}

void CPropertyPage_Views::OnRemove()
{
    if (!m_Document || m_List->selectedItems().isEmpty())
        return;
    IUserInterface* ui = m_Ui ? m_Ui : (GetApp() ? GetApp()->GetUserInterface() : nullptr);
    if (!ConfirmYesNo(ui, "Delete the selected Item?"))
        return;
    std::vector<CGpi_Group*> going;
    for (QTreeWidgetItem* item : m_List->selectedItems())
        going.push_back(static_cast<CGpi_Group*>(item->data(0, Qt::UserRole).value<void*>()));
    CMatrix& root = m_Document->GetMatrix();
    for (CGpi_Group* group : going)
    {
        CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
        const int index = views_sheet::IndexOf(root, group);
        if (index < 0)
            continue;
        root.GetGpiGroups().RemoveAt(index);
        delete group;  // whatever refers to it lets go
    }
    m_Document->SetModifiedFlag(true);
    m_SelectedGroup = nullptr;
    Fill();
    m_List->setFocus();
}

void CPropertyPage_Views::OnMove(int delta)
{
    CGpi_Group* group = m_SelectedGroup;
    if (!group || !m_Document)
        return;
    CMatrix& root = m_Document->GetMatrix();
    CComponentArray<CMatrix_Component>& array = root.GetGpiGroups();
    const int index = views_sheet::IndexOf(root, group);
    const int other = index + delta;
    if (index < 0 || other < 0 || other >= array.GetSize())
        return;
    {
        CxLockGuard hold(&g_EngineLock, CxLockGuard::eLockWrite);
        CMatrix_Component* neighbour = array.GetAt(other);
        array.SetAt(other, group);
        array.SetAt(index, neighbour);
    }
    m_Document->SetModifiedFlag(true);
    Fill();
    m_List->setFocus();
}

// --- CPropertySheet_Views -------------------------------------------------------------------------

CPropertySheet_Views::CPropertySheet_Views(CMatrix_Document* document, int wizard, QWidget* parent)
    : QDialog(parent), m_Wizard(wizard), m_Page(nullptr)
{
    setObjectName("CPropertySheet_Views");
    setWindowTitle("Views");
    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget(this);
    m_Page = new CPropertyPage_Views(document, nullptr, tabs);
    tabs->addTab(m_Page, "GPI Groups");
    layout->addWidget(tabs);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

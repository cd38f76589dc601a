/*
 * Runs a list of groups with Add, Modify, Remove, Up and Down, and provides the tabbed sheet and
 * small widget helpers used around it. CGroupListPage handles selection, buttons, confirmation and
 * refilling, and leaves reading and changing the groups to virtual methods of the derived page.
 * m_SelectedGroup and m_SelectedRow carry the selection over a refill, so a handler sets or clears
 * the group before it calls Fill. TakeOut and Swap are called with the engine write lock held,
 * whereas AddGroup and ModifyGroup are called without it because they may open a dialog.
 */
#include "ui/dialogs/objects/group_list_page.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "app/application.h"
#include "app/user_interface.h"
#include "core/matrix_component.h"
#include "core/read_write_lock.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "ui/dialogs/objects/group_list_rules.h"
#include "ui/dialogs/objects/matrix_list_pages.h"

namespace group_list_page {

// Fill stores the pointer as a CMatrix_Component turned into void*, so it has to be read back as
// that same type and not as a derived one.
CMatrix_Component* RowGroup(const QTreeWidgetItem* item)
{
    return item ? static_cast<CMatrix_Component*>(item->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

}  // namespace group_list_page

// On the offscreen platform nobody could close a modal dialog, so without an installed runner it
// counts as cancelled instead of blocking for good.
int RunObjectDialog(QDialog& dialog)
{
    if (!HasSheetDialogRunner() && QGuiApplication::platformName() == "offscreen")
        return QDialog::Rejected;
    return RunSheetDialog(dialog);
}

// The id becomes the object name, by which the widget can be looked up. A maxLength of 0 or less
// keeps Qt's own limit.
QLineEdit* NamedEdit(QWidget* parent, int id, int maxLength)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::number(id));
    if (maxLength > 0)
        edit->setMaxLength(maxLength);
    return edit;
}

// A new spin box holds 0, so a low limit above 0 also moves the starting value up to that limit.
QSpinBox* NamedSpin(QWidget* parent, int id, int low, int high)
{
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QString::number(id));
    spin->setRange(low, high);
    return spin;
}

QCheckBox* NamedBox(QWidget* parent, int id, const char* text)
{
    auto* box = new QCheckBox(QString::fromUtf8(text), parent);
    box->setObjectName(QString::number(id));
    return box;
}

// Returns the OK button for callers that need to enable or disable it; the dialog owns the button
// box.
QPushButton* AddOkCancelButtons(QDialog* dialog, QBoxLayout* layout)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons->button(QDialogButtonBox::Ok);
}

// An interface set on the page wins over the application's, which lets a test answer the
// questions. The result is null when neither exists.
IUserInterface* UserInterfaceOr(IUserInterface* ui)
{
    return ui ? ui : (GetApp() ? GetApp()->GetUserInterface() : nullptr);
}

bool AskDeleteSelectedItem(IUserInterface* ui) { return ConfirmYesNo(UserInterfaceOr(ui), "Delete the selected Item?"); }

CGroupListPage::CGroupListPage(const char* objectName, const char* label, CMatrix_Document* document, QWidget* parent)
    : QWidget(parent),
      m_Document(document),
      m_List(new QTreeWidget(this)),
      m_Add(new QPushButton("Add", this)),
      m_Modify(new QPushButton("Modify", this)),
      m_Remove(new QPushButton("Remove", this)),
      m_Up(new QPushButton(QString::fromUtf8("\xE2\x96\xB2"), this)),
      m_Down(new QPushButton(QString::fromUtf8("\xE2\x96\xBC"), this))
{
    setObjectName(objectName);
    m_List->setObjectName("1389");
    m_Add->setObjectName("1333");
    m_Modify->setObjectName("1097");
    m_Remove->setObjectName("1330");
    m_Up->setObjectName("1120");
    m_Down->setObjectName("1121");
    // Both buttons show their arrow; the words are their tool tips.
    m_Up->setToolTip("Up");
    m_Down->setToolTip("Down");
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(label, this), 0, 0);
    // The list spans grid rows 1 to 6 while the five buttons fill rows 1 to 5. Row 6 takes the
    // spare height, which keeps the buttons together at the top.
    layout->addWidget(m_List, 1, 0, 6, 1);
    int row = 1;
    for (QPushButton* button : {m_Add, m_Modify, m_Remove, m_Up, m_Down})
        layout->addWidget(button, row++, 1);
    layout->setRowStretch(6, 1);
    m_List->setRootIsDecorated(false);
    m_List->setAllColumnsShowFocus(true);
    // Several rows can be selected, but only Remove acts on all of them; Modify, Up and Down use
    // the topmost.
    m_List->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_List->setHeaderLabels({"", "Name", "Usage", "Show"});
    m_List->header()->setStretchLastSection(false);
    m_List->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Has to come after the call for all columns, which would otherwise override it. "Usage" then
    // takes the width that the others leave.
    m_List->header()->setSectionResizeMode(2, QHeaderView::Stretch);
    m_List->setColumnWidth(0, 24);
    connect(m_List, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelectionChanged(); });
    connect(m_List, &QTreeWidget::itemDoubleClicked, this, [this] { OnModify(); });
    connect(m_Add, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(m_Modify, &QPushButton::clicked, this, [this] { OnModify(); });
    connect(m_Remove, &QPushButton::clicked, this, [this] { OnRemove(); });
    connect(m_Up, &QPushButton::clicked, this, [this] { OnUp(); });
    connect(m_Down, &QPushButton::clicked, this, [this] { OnDown(); });
    // The list is still empty here. The derived constructor has to call Fill, since the virtual
    // methods that Fill needs do not reach the derived class yet.
    for (QPushButton* button : {m_Modify, m_Remove, m_Up, m_Down})
        button->setEnabled(false);
}

// Rebuilds the list from the document and then selects the same group at its new row or, if it is
// gone, the nearest row to the old one.
void CGroupListPage::Fill()
{
    int groupRow = -1;
    {
        // Without the blocker, clear would trigger OnSelectionChanged, which resets
        // m_SelectedGroup and m_SelectedRow before they are used below.
        const QSignalBlocker quiet(m_List);
        m_List->clear();
        for (int row = 0; row < Count(); ++row)
        {
            CMatrix_Component* group = GroupAt(row);
            if (!group)
                continue;
            const SCells cells = Cells(*group);
            auto* item = new QTreeWidgetItem(m_List, {QString(), QString::fromStdString(cells.name),
                                                      QString::fromStdString(cells.usage), QString::fromStdString(cells.show)});
            item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(group)));
            // The item has just been appended, so its row is the count minus one.
            if (group == m_SelectedGroup)
                groupRow = m_List->topLevelItemCount() - 1;
        }
    }
    // If row 1 of three is removed, groupRow is -1 and two rows remain, so row 1 is kept and now
    // shows the next group. If row 2 was removed, the result is 1.
    const int row = group_list::RowAfterFill(groupRow, m_SelectedRow, m_List->topLevelItemCount());
    // The old pointer may belong to a deleted group; SelectRows sets it again from the row it
    // selects.
    m_SelectedGroup = nullptr;
    m_SelectedRow = row;
    SelectRows(row >= 0 ? std::vector<int>{row} : std::vector<int>{});
}

void CGroupListPage::SelectRows(const std::vector<int>& rows)
{
    {
        // Silences the list while several rows change, so that the state is worked out once, by
        // the call at the end. Row numbers outside the list give a null item and are skipped.
        const QSignalBlocker quiet(m_List);
        m_List->clearSelection();
        for (int row : rows)
            if (QTreeWidgetItem* item = m_List->topLevelItem(row))
                item->setSelected(true);
        // The current item is where keyboard movement starts. NoUpdate is needed because making an
        // item current would otherwise change the selection just made.
        if (!rows.empty())
            if (QTreeWidgetItem* item = m_List->topLevelItem(rows.front()))
                m_List->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    }
    OnSelectionChanged();
}

// Takes the topmost selected row as the selection for Modify, Up and Down. The rows are scanned in
// order because selectedItems does not promise list order.
void CGroupListPage::OnSelectionChanged()
{
    int first = -1;
    for (int row = 0; row < m_List->topLevelItemCount(); ++row)
        if (m_List->topLevelItem(row)->isSelected())
        {
            first = row;
            break;
        }
    if (first < 0)
    {
        m_SelectedRow = -1;
        m_SelectedGroup = nullptr;
    }
    else
    {
        m_SelectedRow = first;
        m_SelectedGroup = group_list_page::RowGroup(m_List->topLevelItem(first));
    }
    // With nothing selected, first is -1 and all the buttons go off; row 0 of three leaves only Up
    // disabled.
    const group_list::SButtons buttons = group_list::Buttons(first, m_List->topLevelItemCount());
    m_Modify->setEnabled(buttons.modify);
    m_Remove->setEnabled(buttons.remove);
    m_Up->setEnabled(buttons.up);
    m_Down->setEnabled(buttons.down);
}

void CGroupListPage::Changed()
{
    if (m_Document)
        m_Document->SetModifiedFlag(true);
}

void CGroupListPage::OnAdd()
{
    if (!m_Document)
        return;
    if (CMatrix_Component* group = AddGroup())
    {
        // Set before Fill, which looks for this group and selects its row.
        m_SelectedGroup = group;
        Changed();
        Fill();
    }
    m_List->setFocus();
}

void CGroupListPage::OnModify()
{
    // Null when nothing is selected, in which case only the focus is set.
    CMatrix_Component* group = m_SelectedGroup;
    if (group && ModifyGroup(*group))
    {
        Changed();
        Fill();
    }
    m_List->setFocus();
}

void CGroupListPage::OnRemove()
{
    // The groups are collected before anything is removed, so the loop below does not depend on
    // list items or on the selection.
    std::vector<CMatrix_Component*> selected;
    for (QTreeWidgetItem* item : m_List->selectedItems())
        if (CMatrix_Component* group = group_list_page::RowGroup(item))
            selected.push_back(group);
    if (selected.empty() || !AskDeleteSelectedItem(m_Ui))
        return;
    {
        // Taken after the question has been answered, so the engine does not wait for the user,
        // and held once for the whole set of groups.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        for (CMatrix_Component* group : selected)
            if (TakeOut(*group))
                group->Delete();  // detaches everything that points to it, then parks it
    }
    // The group may just have been deleted, so Fill must not look for it. m_SelectedRow keeps the
    // old row, from which Fill picks the neighbour.
    m_SelectedGroup = nullptr;
    Changed();
    Fill();
    m_List->setFocus();
}

// Moves the topmost selected group. m_SelectedGroup stays as it is, so Fill finds the group at its
// new row: A in A, B, C moved down ends up selected in row 1.
void CGroupListPage::OnMove(int delta)
{
    if (m_SelectedRow < 0)
        return;
    // Carries the result out of the locked block, so that the list is refilled after the lock is
    // released.
    bool moved = false;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        moved = Swap(m_SelectedRow, delta);
    }
    if (moved)
    {
        Changed();
        Fill();
    }
    m_List->setFocus();
}

// --- CObjectPropertySheet --------------------------------------------------------------------------

CObjectPropertySheet::CObjectPropertySheet(const char* objectName, const char* caption, QWidget* parent)
    : QDialog(parent), m_Tabs(new QTabWidget(this))
{
    setObjectName(objectName);
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_Tabs);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(560, 400);
}

// Goes through RunObjectDialog, so the sheet obeys the same offscreen rule as the smaller dialogs.
int CObjectPropertySheet::DoModal() { return RunObjectDialog(*this); }

// The tab widget becomes the parent of the page and deletes it along with itself.
void CObjectPropertySheet::AddPage(QWidget* page, const char* title) { m_Tabs->addTab(page, title); }

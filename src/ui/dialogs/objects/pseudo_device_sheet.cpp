/*
 * Builds the two pages of the sheet and carries their edits into the configuration. The groups
 * page fills in the hooks of CGroupListPage with the document's pseudo-device group array. The
 * columns page works on the static slot names and slot order of CMatrix_PseudoDevice: Fill
 * rebuilds m_Rows and the list from them, and OnSelectionChanged derives the selected row, the
 * selected slot and the button states. An edit there runs its dialog first, then changes the slots
 * under the engine lock, then calls Changed, which marks the document and fills again.
 * m_SelectedSlot carries the selection across that refill.
 */
#include "ui/dialogs/objects/pseudo_device_sheet.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>

#include "core/read_write_lock.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "model/pseudo_device.h"
#include "ui/controls/header_ctrl.h"
#include "ui/dialogs/objects/find_group_rack_dialogs.h"
#include "ui/dialogs/objects/group_list_rules.h"
#include "ui/dialogs/objects/text_dialogs.h"

namespace pseudo_device_sheet {

// Null when the component is null or of another type, so callers test the result before using it.
CMatrix_PseudoDevice_Group* AsGroup(CMatrix_Component* component)
{
    return dynamic_cast<CMatrix_PseudoDevice_Group*>(component);
}

/// The lock of strip 223 (image 7), or an empty picture when the strip is missing.
QPixmap LockPicture()
{
    CImageListEx images;
    images.CreateFromBitmap(223, 22);
    // Index 7 needs at least eight images in the strip; Fill shows a star when the picture is
    // null.
    return images.GetImageCount() > 7 ? images.GetImage(7) : QPixmap();
}

// Has the signature the column rules expect of a name callback. Callers hold the engine write lock
// even though they just read, because a look-up may grow the name table.
std::optional<std::string> SlotName(int slot) { return CMatrix_PseudoDevice::GetSlotName(slot); }

}  // namespace pseudo_device_sheet

// --- CPropertyPage_PseudoDeviceGroups --------------------------------------------------------------

CPropertyPage_PseudoDeviceGroups::CPropertyPage_PseudoDeviceGroups(CMatrix_Document* document, QWidget* parent)
    : CGroupListPage("CPropertyPage_PseudoDeviceGroups", "Pseudo Device Groups", document, parent)
{
    // Called here and not left to the base constructor, where virtual calls would not yet reach
    // this class's Count, GroupAt and Cells.
    Fill();
}

int CPropertyPage_PseudoDeviceGroups::Count() const
{
    return m_Document ? m_Document->GetMatrix().GetPseudoDeviceGroups().GetSize() : 0;
}

CMatrix_Component* CPropertyPage_PseudoDeviceGroups::GroupAt(int row) const
{
    return m_Document ? pseudo_device_sheet::AsGroup(m_Document->GetMatrix().GetPseudoDeviceGroups().GetAt(row)) : nullptr;
}

CGroupListPage::SCells CPropertyPage_PseudoDeviceGroups::Cells(const CMatrix_Component& component) const
{
    // The cast is unchecked: the component must be a pseudo-device group, as those returned by
    // GroupAt are.
    const auto& group = static_cast<const CMatrix_PseudoDevice_Group&>(component);
    // ShowText takes the opposite of the stored flag: a hidden group reads "Group", the others
    // "Both".
    return {group.GetName(), group.GetComment(), group_list::ShowText(!group.IsHiddenFromGlobal())};
}

// Returns null when the dialog is cancelled; nothing has been created or changed by then.
CMatrix_Component* CPropertyPage_PseudoDeviceGroups::AddGroup()
{
    CDialog_PseudoDeviceGroup dialog(&m_Document->GetMatrix(), this);
    dialog.m_HideFromGlobal = true;  // a new group keeps its devices to itself
    if (dialog.DoModal() != QDialog::Accepted)
        return nullptr;
    auto* group = new CMatrix_PseudoDevice_Group(&m_Document->GetCommissioner());
    group->SetName(dialog.m_Name);
    group->SetComment(dialog.m_Usage);
    group->SetHiddenFromGlobal(dialog.m_HideFromGlobal);
    group->SetColumnMask(dialog.m_ColumnMask);
    group->SetSortKey(1);
    {
        // The group gets its values before it enters the array, so the lock need cover just the
        // insertion and whoever takes the lock next finds the group complete.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        m_Document->GetMatrix().GetPseudoDeviceGroups().Add(group);
    }
    group->SetModified(group);
    return group;
}

// Loads the group into the dialog and writes it back on OK. False means that it was cancelled or
// the component is no pseudo-device group, and the group is then unchanged.
bool CPropertyPage_PseudoDeviceGroups::ModifyGroup(CMatrix_Component& component)
{
    auto* group = pseudo_device_sheet::AsGroup(&component);
    if (!group)
        return false;
    CDialog_PseudoDeviceGroup dialog(&m_Document->GetMatrix(), this);
    dialog.m_Name = group->GetName();
    dialog.m_Usage = group->GetComment();
    dialog.m_HideFromGlobal = group->IsHiddenFromGlobal();
    dialog.m_ColumnMask = group->GetColumnMask();
    if (dialog.DoModal() != QDialog::Accepted)
        return false;
    {
        // This group is already in the configuration, so the four values change within one lock
        // scope and no other holder of the lock meets a mix of old and new. The dialog has closed
        // before, so the lock is not held while the user types.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        group->SetName(dialog.m_Name);
        group->SetComment(dialog.m_Usage);
        group->SetHiddenFromGlobal(dialog.m_HideFromGlobal);
        group->SetColumnMask(dialog.m_ColumnMask);
    }
    group->SetModified(group);
    return true;
}

// Finds the group by its address and removes it by index; false means the array does not hold it.
// No lock is taken in this method.
bool CPropertyPage_PseudoDeviceGroups::TakeOut(CMatrix_Component& group)
{
    auto& groups = m_Document->GetMatrix().GetPseudoDeviceGroups();
    const int index = groups.IndexOf(&group);
    if (index < 0)
        return false;
    groups.RemoveAt(index);
    return true;
}

bool CPropertyPage_PseudoDeviceGroups::Swap(int row, int delta)
{
    return m_Document && group_list::MoveInArray(m_Document->GetMatrix().GetPseudoDeviceGroups(), row, delta);
}

// --- CPropertyPage_PseudoDeviceColumns -------------------------------------------------------------

CPropertyPage_PseudoDeviceColumns::CPropertyPage_PseudoDeviceColumns(CMatrix_Document* document, QWidget* parent)
    : QWidget(parent),
      m_Document(document),
      m_List(new QTreeWidget(this)),
      m_Up(new QPushButton(QString::fromUtf8("\xE2\x96\xB2"), this)),
      m_Down(new QPushButton(QString::fromUtf8("\xE2\x96\xBC"), this)),
      m_Add(new QPushButton("Add", this)),
      m_Modify(new QPushButton("Modify", this)),
      m_Remove(new QPushButton("Remove", this))
{
    setObjectName("CPropertyPage_PseudoDeviceColumns");
    m_List->setObjectName("1389");
    m_Up->setObjectName("1120");
    m_Down->setObjectName("1121");
    // Both buttons show their arrow; the words are their tool tips.
    m_Up->setToolTip("Up");
    m_Down->setToolTip("Down");
    m_Add->setObjectName("1333");
    m_Modify->setObjectName("1097");
    m_Remove->setObjectName("1330");
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel("Pseudo Device Columns", this), 0, 0);
    layout->addWidget(m_List, 1, 0, 6, 1);
    int row = 1;
    for (QPushButton* button : {m_Add, m_Modify, m_Remove, m_Up, m_Down})
        layout->addWidget(button, row++, 1);
    // The list covers rows 1 to 6 and the five buttons take rows 1 to 5 beside it, so stretching
    // row 6 puts spare height below the buttons instead of between them. Another button would need
    // the span, this row and the note's row 7 moved along.
    layout->setRowStretch(6, 1);
    layout->addWidget(new QLabel("*) The Lock indicates that the Column has members and can not be removed.", this), 7, 0,
                      1, 2);
    m_List->setRootIsDecorated(false);
    m_List->setAllColumnsShowFocus(true);
    // Several rows can be selected for Remove; Modify, Up and Down act on the topmost selected
    // one.
    m_List->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_List->setHeaderLabels({"", "Name"});
    m_List->setColumnWidth(0, 40);
    m_List->setIconSize(QSize(22, 16));
    connect(m_List, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelectionChanged(); });
    connect(m_List, &QTreeWidget::itemDoubleClicked, this, [this] { OnModify(); });
    connect(m_Add, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(m_Modify, &QPushButton::clicked, this, [this] { OnModify(); });
    connect(m_Remove, &QPushButton::clicked, this, [this] { OnRemove(); });
    connect(m_Up, &QPushButton::clicked, this, [this] { OnMove(true); });
    connect(m_Down, &QPushButton::clicked, this, [this] { OnMove(false); });
    // Comes last because Fill ends in OnSelectionChanged, which uses the list and all five
    // buttons.
    Fill();
}

// Rebuilds rows and list from the model, then restores the selection by slot, since a slot's row
// may have changed. A caller steers the result by setting m_SelectedSlot beforehand.
void CPropertyPage_PseudoDeviceColumns::Fill()
{
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);  // the name table may grow
        const pseudo_device_columns::InUse inUse =
            m_Document ? pseudo_device_columns::SlotsInUse(m_Document->GetMatrix()) : pseudo_device_columns::InUse{};
        m_Rows = pseudo_device_columns::Rows(&CMatrix_PseudoDevice::GetSlotAtPosition, &pseudo_device_sheet::SlotName, inUse);
    }
    const QPixmap lock = pseudo_device_sheet::LockPicture();
    int slotRow = -1;
    {
        // Clearing the list could otherwise run OnSelectionChanged, which would overwrite
        // m_SelectedSlot and m_SelectedRow while both are still needed below.
        const QSignalBlocker quiet(m_List);
        m_List->clear();
        for (const pseudo_device_columns::SRow& row : m_Rows)
        {
            auto* item = new QTreeWidgetItem(m_List, {QString(), QString::fromStdString(row.name)});
            // The item carries its slot number, because row and slot differ; selecting and
            // removing read it back from here.
            item->setData(0, Qt::UserRole, row.slot);
            if (row.locked)
            {
                item->setIcon(0, lock);
                item->setText(0, lock.isNull() ? "*" : "");
            }
            // The item was just appended, so its row is the count less one: the third item gives
            // 2. A selected slot of -1 matches nothing, as listed slots start at 0.
            if (row.slot == m_SelectedSlot)
                slotRow = m_List->topLevelItemCount() - 1;
        }
    }
    // Decided from the row where the selected slot now stands (-1 if it is gone), the old row and
    // the new row count.
    const int row = group_list::RowAfterFill(slotRow, m_SelectedRow, static_cast<int>(m_Rows.size()));
    m_SelectedSlot = -1;
    // Sets m_SelectedRow and m_SelectedSlot anew through OnSelectionChanged; with an empty vector
    // both end at -1 and the buttons that need a row go off.
    SelectSlots(row >= 0 ? std::vector<int>{m_Rows[static_cast<size_t>(row)].slot} : std::vector<int>{});
    if (row >= 0)
        m_List->scrollToItem(m_List->topLevelItem(row));
}

void CPropertyPage_PseudoDeviceColumns::SelectSlots(const std::vector<int>& slots)
{
    {
        // Silences the list so that the single call below handles the whole change, instead of one
        // call per item. Slots that are not listed are skipped without notice.
        const QSignalBlocker quiet(m_List);
        m_List->clearSelection();
        for (int i = 0; i < m_List->topLevelItemCount(); ++i)
        {
            QTreeWidgetItem* item = m_List->topLevelItem(i);
            if (std::find(slots.begin(), slots.end(), item->data(0, Qt::UserRole).toInt()) != slots.end())
                item->setSelected(true);
        }
    }
    OnSelectionChanged();
}

// Takes the topmost selected row as the current one. Its index serves for both m_List and m_Rows,
// which Fill keeps in the same order.
void CPropertyPage_PseudoDeviceColumns::OnSelectionChanged()
{
    m_SelectedRow = -1;
    m_SelectedSlot = -1;
    for (int i = 0; i < m_List->topLevelItemCount(); ++i)
        if (m_List->topLevelItem(i)->isSelected())
        {
            m_SelectedRow = i;
            m_SelectedSlot = m_List->topLevelItem(i)->data(0, Qt::UserRole).toInt();
            break;
        }
    bool free = false;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        // Asked again here so that Add follows the current names after each refill, whether or not
        // a row is selected.
        free = pseudo_device_columns::FreeSlot(&pseudo_device_sheet::SlotName).has_value();
    }
    const pseudo_device_columns::SButtons buttons = pseudo_device_columns::Buttons(m_Rows, m_SelectedRow, free);
    m_Add->setEnabled(buttons.add);
    m_Modify->setEnabled(buttons.modify);
    m_Remove->setEnabled(buttons.remove);
    m_Up->setEnabled(buttons.up);
    m_Down->setEnabled(buttons.down);
}

// The last step of an edit. Callers leave their own lock scope first, because Fill takes the
// engine lock itself.
void CPropertyPage_PseudoDeviceColumns::Changed()
{
    if (m_Document)
        m_Document->SetModifiedFlag(true);
    Fill();
    m_List->setFocus();
}

void CPropertyPage_PseudoDeviceColumns::OnAdd()
{
    std::optional<int> slot;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        // Only the search runs under the lock; it is released before the dialog opens.
        slot = pseudo_device_columns::FreeSlot(&pseudo_device_sheet::SlotName);
    }
    if (!slot)
        return;
    CDialog_ModifyLayerName dialog(this);
    dialog.OnInitDialog();
    if (RunObjectDialog(dialog) != QDialog::Accepted || dialog.m_Text.empty())
        return;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        CMatrix_PseudoDevice::SetSlotName(*slot, dialog.m_Text);
        // Stays in the same lock scope as the naming, so the new name and the updated order appear
        // together.
        CMatrix_PseudoDevice::SortSlotOrder();
    }
    // The new slot has no row yet; naming it here makes Fill select the row it gets.
    m_SelectedSlot = *slot;
    Changed();
}

void CPropertyPage_PseudoDeviceColumns::OnModify()
{
    // A double click also leads here and does not depend on the Modify button being enabled, so
    // the row is checked again.
    if (m_SelectedRow < 0 || m_SelectedRow >= static_cast<int>(m_Rows.size()))
        return;
    const int slot = m_Rows[static_cast<size_t>(m_SelectedRow)].slot;
    CDialog_ModifyLayerName dialog(this);
    dialog.m_Text = m_Rows[static_cast<size_t>(m_SelectedRow)].name;
    // Set before OnInitDialog so that the old name and the rule are in place when it runs.
    dialog.m_MustNotBeEmpty = true;
    dialog.OnInitDialog();
    if (RunObjectDialog(dialog) != QDialog::Accepted)
        return;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        CMatrix_PseudoDevice::SetSlotName(slot, dialog.m_Text);
    }
    Changed();
}

// Works on the whole selection, while the Remove button's state follows the topmost row alone.
// With slot 0 free and slot 1 in use both selected, the button is on if slot 0 comes first, and
// just slot 0 loses its name.
void CPropertyPage_PseudoDeviceColumns::OnRemove()
{
    std::vector<int> slots;
    for (QTreeWidgetItem* item : m_List->selectedItems())
        slots.push_back(item->data(0, Qt::UserRole).toInt());
    if (slots.empty() || !AskDeleteSelectedItem(m_Ui))
        return;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        // Worked out afresh after the question instead of read from the rows' locked flags, so a
        // slot taken by a device since the last Fill is kept as well.
        const pseudo_device_columns::InUse inUse =
            m_Document ? pseudo_device_columns::SlotsInUse(m_Document->GetMatrix()) : pseudo_device_columns::InUse{};
        for (int slot : slots)
            if (!inUse[static_cast<size_t>(slot)])  // a slot in use keeps its name
                CMatrix_PseudoDevice::ClearSlotName(slot);
    }
    // Forgets the slot, so Fill has no slot to look for and chooses from the old row number.
    m_SelectedSlot = -1;
    Changed();
}

// Moves by slot and leaves m_SelectedSlot as it is, so Fill finds the slot at its new row and
// repeated clicks keep moving the same one.
void CPropertyPage_PseudoDeviceColumns::OnMove(bool up)
{
    if (m_SelectedSlot < 0)
        return;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        if (up)
            CMatrix_PseudoDevice::MoveSlotUp(m_SelectedSlot);
        else
            CMatrix_PseudoDevice::MoveSlotDown(m_SelectedSlot);
    }
    Changed();
}

// --- CPropertySheet_PseudoDevice -------------------------------------------------------------------

CPropertySheet_PseudoDevice::CPropertySheet_PseudoDevice(CMatrix_Document* document, QWidget* parent)
    : CObjectPropertySheet("CPropertySheet_PseudoDevice", "Manage Pseudo Device View", parent),
      m_Groups(new CPropertyPage_PseudoDeviceGroups(document, this)),
      m_Columns(new CPropertyPage_PseudoDeviceColumns(document, this))
{
    AddPage(m_Groups, "Groups");
    AddPage(m_Columns, "Columns");
    // Chosen explicitly, so the opening page does not depend on the order of the AddPage calls.
    Tabs()->setCurrentWidget(m_Groups);
}

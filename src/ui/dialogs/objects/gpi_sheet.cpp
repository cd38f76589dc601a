/*
 * Fills the pages of the GP-I/O property sheet from the document and carries out the user's edits.
 * The groups page only supplies the steps that its base class CGroupListPage calls, while the
 * ranges page runs its two lists itself and shares one selected range, m_Range, between them. An
 * edit follows the same path on both pages: a dialog gathers the values, the document is changed
 * under the engine write lock, then the change is marked and the list is rebuilt. That rebuild
 * replaces the list items, so a selection has to be restored or dropped each time.
 */
#include "ui/dialogs/objects/gpi_sheet.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <cstdio>

#include "core/read_write_lock.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "timing/gpi_group.h"
#include "ui/dialogs/objects/gpi_dialogs.h"
#include "ui/dialogs/objects/group_list_rules.h"

namespace gpi_sheet {

// A dynamic_cast of null gives null, so callers need one test for both a missing component and one
// of another type.
CGpi_Group* AsGroup(CMatrix_Component* component) { return dynamic_cast<CGpi_Group*>(component); }

// Pads each end with zeros to at least four digits, so 10 to 20 reads "0010 - 0020"; a longer
// number is written in full. Two ints of up to eleven characters and the separator fit well within
// the buffer.
std::string RangeText(const CGpi_Range& range)
{
    char text[40];
    std::snprintf(text, sizeof text, "%04d - %04d", range.GetFrom(), range.GetTo());
    return text;
}

}  // namespace gpi_sheet

// --- CPropertyPage_GPIsGroups ----------------------------------------------------------------------

CPropertyPage_GPIsGroups::CPropertyPage_GPIsGroups(CMatrix_Document* document, QWidget* parent)
    : CPropertyPage_GPIsGroups("CPropertyPage_GPIsGroups", "GP I/O Groups:", document, parent)
{
}

// The public constructor delegates here, so the list is filled once whichever constructor is used.
CPropertyPage_GPIsGroups::CPropertyPage_GPIsGroups(const char* objectName, const char* label, CMatrix_Document* document,
                                                   QWidget* parent)
    : CGroupListPage(objectName, label, document, parent)
{
    // Called here rather than in the base constructor: while the base is being built, a virtual
    // call does not reach the overrides of this class, and Fill depends on Count, GroupAt and
    // Cells.
    Fill();
}

int CPropertyPage_GPIsGroups::Count() const { return m_Document ? m_Document->GetMatrix().GetGpiGroups().GetSize() : 0; }

// Null, for a component that is not a CGpi_Group, makes the base class skip the row.
CMatrix_Component* CPropertyPage_GPIsGroups::GroupAt(int row) const
{
    return m_Document ? gpi_sheet::AsGroup(m_Document->GetMatrix().GetGpiGroups().GetAt(row)) : nullptr;
}

CGroupListPage::SCells CPropertyPage_GPIsGroups::Cells(const CMatrix_Component& component) const
{
    // The static_cast relies on Fill passing only what GroupAt returned, which has already been
    // checked to be a CGpi_Group.
    const auto& group = static_cast<const CGpi_Group&>(component);
    return {group.GetName(), group.GetUsage(), group_list::ShowText(group.IsShownInGpiGroups())};
}

// Returns null when the dialog is cancelled, and the base class then leaves list and document
// alone. OnAdd has checked m_Document before calling this.
CMatrix_Component* CPropertyPage_GPIsGroups::AddGroup()
{
    CDialog_GpiGroup dialog(this);
    if (dialog.DoModal() != QDialog::Accepted)
        return nullptr;
    auto* group = new CGpi_Group(&m_Document->GetCommissioner());
    group->SetName(dialog.m_Name);
    group->SetUsage(dialog.m_Usage);
    group->SetShownInGpiGroups(dialog.m_ShowAlso);
    {
        // The group gets its values before it joins the array, so the engine does not meet a
        // half-filled one and the lock is needed just for adding it. It ends with the block,
        // before the group is marked as modified.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        m_Document->GetMatrix().GetGpiGroups().Add(group);
    }
    group->SetModified(group);
    return group;
}

// Loads the dialog from the group and writes back only on OK. False tells OnModify to skip both
// the modified flag and the refill.
bool CPropertyPage_GPIsGroups::ModifyGroup(CMatrix_Component& component)
{
    auto* group = gpi_sheet::AsGroup(&component);
    if (!group)
        return false;
    CDialog_GpiGroup dialog(this);
    dialog.m_Name = group->GetName();
    dialog.m_Usage = group->GetUsage();
    dialog.m_ShowAlso = group->IsShownInGpiGroups();
    if (dialog.DoModal() != QDialog::Accepted)
        return false;
    {
        // Unlike in AddGroup, the group is already part of the configuration, so the setters
        // themselves have to run under the lock. The dialog is closed by then, so the engine does
        // not wait for the user.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        group->SetName(dialog.m_Name);
        group->SetUsage(dialog.m_Usage);
        group->SetShownInGpiGroups(dialog.m_ShowAlso);
    }
    group->SetModified(group);
    return true;
}

// Takes no lock because OnRemove already holds the engine write lock around the call. It only
// removes the group from the array; OnRemove deletes it on true, so a group that was not found
// must give false.
bool CPropertyPage_GPIsGroups::TakeOut(CMatrix_Component& group)
{
    auto& groups = m_Document->GetMatrix().GetGpiGroups();
    const int index = groups.IndexOf(&group);
    if (index < 0)
        return false;
    groups.RemoveAt(index);
    return true;
}

// OnMove holds the engine write lock during this call and refills the list only if the result is
// true.
bool CPropertyPage_GPIsGroups::Swap(int row, int delta)
{
    return m_Document && group_list::MoveInArray(m_Document->GetMatrix().GetGpiGroups(), row, delta);
}

// --- CPropertyPage_GPIsRanges ----------------------------------------------------------------------

CPropertyPage_GPIsRanges::CPropertyPage_GPIsRanges(CMatrix_Document* document, QWidget* parent)
    : QWidget(parent), m_Document(document)
{
    setObjectName("CPropertyPage_GPIsRanges");
    auto* layout = new QGridLayout(this);
    // Index 1 the inputs (list 1394, buttons 1395/1396/1397), 0 the outputs (1390, 1334/1392/1331).
    const char* labels[2] = {"GPO Ranges:", "GPI Ranges:"};
    const int listIds[2] = {1390, 1394};
    const int buttonIds[2][3] = {{1334, 1392, 1331}, {1395, 1396, 1397}};
    // The flag doubles as an array index throughout this class: false is 0 for outputs, true is 1
    // for inputs.
    for (const bool input : {true, false})
    {
        // Inputs take grid rows 0 to 3 and outputs rows 4 to 7: a label, then a list spanning the
        // three rows of its buttons.
        const int base = input ? 0 : 4;
        auto* list = new QTreeWidget(this);
        list->setObjectName(QString::number(listIds[input]));
        list->setRootIsDecorated(false);
        list->setAllColumnsShowFocus(true);
        list->setHeaderLabels({"Range", "", "Name", "Usage"});
        list->header()->setStretchLastSection(true);
        list->setColumnWidth(0, 110);
        list->setColumnWidth(1, 28);
        list->setColumnWidth(2, 100);
        m_Lists[input] = list;
        layout->addWidget(new QLabel(labels[input], this), base, 0);
        layout->addWidget(list, base + 1, 0, 3, 1);
        layout->setRowStretch(base + 3, 1);
        const char* texts[3] = {"Add", "Modify", "Remove"};
        // Holds the addresses of the member pointers, so the loop below fills the members that the
        // connections then use.
        QPushButton** buttons[3] = {&m_AddButtons[input], &m_ModifyButtons[input], &m_RemoveButtons[input]};
        for (int i = 0; i < 3; ++i)
        {
            *buttons[i] = new QPushButton(texts[i], this);
            (*buttons[i])->setObjectName(QString::number(buttonIds[input][i]));
            layout->addWidget(*buttons[i], base + 1 + i, 1);
        }
        m_ModifyButtons[input]->setEnabled(false);
        m_RemoveButtons[input]->setEnabled(false);
        // The flag is captured by value, as each list needs its own and the loop variable is gone
        // when the signal arrives. Modify and Remove need no flag: they act on m_Range, whichever
        // list it came from.
        connect(list, &QTreeWidget::itemSelectionChanged, this, [this, input] { OnSelection(input); });
        connect(m_AddButtons[input], &QPushButton::clicked, this, [this, input] { OnAdd(input); });
        connect(m_ModifyButtons[input], &QPushButton::clicked, this, [this] { OnModify(); });
        connect(m_RemoveButtons[input], &QPushButton::clicked, this, [this] { OnRemove(); });
    }
    Fill();
}

void CPropertyPage_GPIsRanges::Fill()
{
    for (QTreeWidget* list : m_Lists)
    {
        // Without the blocker, clearing a list with a selection would call OnSelection in the
        // middle of the rebuild.
        const QSignalBlocker quiet(list);
        list->clear();
    }
    if (m_Document)
        for (CMatrix_Component* component : m_Document->GetMatrix().GetGpiRanges())
            if (auto* range = dynamic_cast<CGpi_Range*>(component))
            {
                QTreeWidget* list = m_Lists[range->IsInputRange()];
                const QSignalBlocker quiet(list);
                auto* item = new QTreeWidgetItem(list, {QString::fromStdString(gpi_sheet::RangeText(*range)),
                                                        range->IsInputRange() ? "I" : "O",
                                                        QString::fromStdString(range->GetName()),
                                                        QString::fromStdString(range->GetUsage())});
                // The item keeps a plain pointer to the range, so the lists must be rebuilt
                // whenever a range leaves the document; OnRemove does so through Changed.
                item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(range)));
            }
    // No row is selected after a fill.
    m_Range = nullptr;
    // The lists were silent during the rebuild, so OnSelection did not run and the buttons have to
    // be turned off by hand.
    for (const bool input : {false, true})
    {
        m_ModifyButtons[input]->setEnabled(false);
        m_RemoveButtons[input]->setEnabled(false);
    }
}

// Keeps the selection to one list at a time. A row selected here takes over m_Range and the
// buttons, and the other list is cleared.
void CPropertyPage_GPIsRanges::OnSelection(bool input)
{
    const QList<QTreeWidgetItem*> selected = m_Lists[input]->selectedItems();
    // An emptied list drops m_Range only if it is the active one; otherwise it would discard the
    // range selected in the other list.
    if (selected.isEmpty())
    {
        // The active list stays as it was.
        if (m_ActiveInput == input)
            m_Range = nullptr;
        m_ModifyButtons[input]->setEnabled(false);
        m_RemoveButtons[input]->setEnabled(false);
        return;
    }
    m_ActiveInput = input;
    m_Range = static_cast<CGpi_Range*>(selected.front()->data(0, Qt::UserRole).value<void*>());
    m_ModifyButtons[input]->setEnabled(true);
    m_RemoveButtons[input]->setEnabled(true);
    m_ModifyButtons[!input]->setEnabled(false);
    m_RemoveButtons[!input]->setEnabled(false);
    // Keeps clearSelection from calling this method again for the other list.
    const QSignalBlocker quiet(m_Lists[!input]);
    m_Lists[!input]->clearSelection();
}

// Common last step of add, modify and remove. Pass null after a removal, as there is no range left
// to mark. The refill sets m_Range to null, so the user has to select a row again before the next
// Modify or Remove.
void CPropertyPage_GPIsRanges::Changed(CGpi_Range* range)
{
    if (range)
        range->SetModified(range);
    Fill();
    if (m_Document)
    {
        m_Document->SetModifiedFlag(true);
        m_Document->UpdateAllViews(nullptr, kHintGpiListChanged, nullptr);
    }
}

void CPropertyPage_GPIsRanges::OnAdd(bool input)
{
    if (!m_Document)
        return;
    CDialog_GpiRanges dialog(this);
    if (dialog.DoModal() == QDialog::Accepted)
    {
        auto* range = new CGpi_Range(&m_Document->GetCommissioner());
        {
            // Taken only after the dialog has closed, so the engine is not held up while the user
            // types.
            CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
            // The kind is set before SetBounds binds the GPIs, because an input range takes inputs
            // only: 10 to 20 binds input 12 but leaves output 12 alone.
            range->SetInputRange(input);
            range->SetName(dialog.m_Name);
            range->SetUsage(dialog.m_Usage);
            // In the array first: binding walks the configuration of the range's root.
            m_Document->GetMatrix().GetGpiRanges().Add(range);
            range->SetBounds(dialog.m_From, dialog.m_To);
        }
        Changed(range);
    }
    m_Lists[input]->setFocus();
}

void CPropertyPage_GPIsRanges::OnModify()
{
    CGpi_Range* range = m_Range;
    if (!range)
        return;
    CDialog_GpiRanges dialog(this);
    dialog.m_From = range->GetFrom();
    dialog.m_To = range->GetTo();
    // Preset along with both ends, so that the three linked fields of the dialog agree when it
    // opens.
    dialog.m_Amount = gpi_dialog::RangeAmount(range->GetFrom(), range->GetTo());
    dialog.m_Name = range->GetName();
    dialog.m_Usage = range->GetUsage();
    if (dialog.DoModal() != QDialog::Accepted)
        return;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        range->SetName(dialog.m_Name);
        range->SetUsage(dialog.m_Usage);
        // Sets both ends in one call, which also renews the binding: going from 10-20 to 10-15
        // keeps input 12 and lets go of input 18.
        range->SetBounds(dialog.m_From, dialog.m_To);
    }
    Changed(range);
}

void CPropertyPage_GPIsRanges::OnRemove()
{
    CGpi_Range* range = m_Range;
    // The question comes last in the condition, so the user is asked only when there is a range to
    // delete.
    if (!range || !m_Document || !AskDeleteSelectedItem(m_Ui))
        return;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        auto& ranges = m_Document->GetMatrix().GetGpiRanges();
        const int index = ranges.IndexOf(range);
        // A range that is not in the array is left alone; the return releases the lock and no
        // change is reported.
        if (index < 0)
            return;
        ranges.RemoveAt(index);
        range->Delete();  // the GPIs let go of it, then it is parked
    }
    Changed(nullptr);
    m_Lists[m_ActiveInput]->setFocus();
}

// --- CPropertySheet_GPIs ---------------------------------------------------------------------------

CPropertySheet_GPIs::CPropertySheet_GPIs(CMatrix_Document* document, QWidget* parent)
    : CObjectPropertySheet("CPropertySheet_GPIs", "GP-I/O Properties", parent),
      m_Ranges(new CPropertyPage_GPIsRanges(document, this)),
      m_Groups(new CPropertyPage_GPIsGroups(document, this))
{
    AddPage(m_Ranges, "GP I/O Ranges");
    AddPage(m_Groups, "GP I/O Groups");
    // Has to follow AddPage, since a tab widget can only switch to a page it already holds. The
    // groups page opens first although its tab comes second.
    Tabs()->setCurrentWidget(m_Groups);
}

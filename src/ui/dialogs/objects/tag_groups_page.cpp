/*
 * Shows the tag groups on the left and the selected group's tags on the right, and writes
 * additions, removals and renames to the model at once under the engine's write lock. A group
 * selection sets m_Group, clears m_Tag and refills the tags; FillTags ends by setting the buttons.
 * Rows carry raw model pointers, so after a removal the matching member is cleared before the list
 * is rebuilt. The lists also signal when code changes them, so refills run with signals blocked
 * and the follow-up work is called by hand.
 */
#include "ui/dialogs/objects/tag_groups_page.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

#include "core/read_write_lock.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "model/pool_tags.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/dialogs/objects/tag_groups_rules.h"
#include "ui/dialogs/objects/text_dialogs.h"

namespace tag_groups_page {

// The cast is unchecked: T must be the very type whose pointer was stored as void* in the row.
// Data that holds no pointer gives null.
template <class T>
T* RowObject(const QVariant& data)
{
    return static_cast<T*>(data.value<void*>());
}

}  // namespace tag_groups_page

CPropertyPage_PoolTags::CPropertyPage_PoolTags(CMatrix_Document* document, QWidget* parent)
    : CMatrixSheetPage(parent),
      m_Document(document),
      m_Groups(new QListWidget(this)),
      m_Tags(new QTreeWidget(this)),
      m_AddGroup(new QPushButton("Add Tag Group", this)),
      m_RemoveGroup(new QPushButton("Remove Tag Group", this)),
      m_AddTag(new QPushButton("Add Tag", this)),
      m_RemoveTag(new QPushButton("Remove Tag", this))
{
    setObjectName("CPropertyPage_PoolTags");
    m_Groups->setObjectName("groups1763");
    m_Tags->setObjectName("tags1753");
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel("Tag Groups:", this), 0, 0);
    layout->addWidget(new QLabel("Tags:", this), 0, 1);
    layout->addWidget(m_Groups, 1, 0);
    layout->addWidget(m_Tags, 1, 1);
    auto* groupButtons = new QHBoxLayout;
    groupButtons->addWidget(m_AddGroup);
    groupButtons->addWidget(m_RemoveGroup);
    groupButtons->addStretch();
    auto* tagButtons = new QHBoxLayout;
    tagButtons->addWidget(m_AddTag);
    tagButtons->addWidget(m_RemoveTag);
    tagButtons->addStretch();
    layout->addLayout(groupButtons, 2, 0);
    layout->addLayout(tagButtons, 2, 1);
    layout->setRowStretch(1, 1);

    m_Groups->setSelectionMode(QAbstractItemView::SingleSelection);
    m_Groups->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    m_Tags->setColumnCount(2);
    m_Tags->setHeaderHidden(true);
    m_Tags->setRootIsDecorated(false);
    m_Tags->setSelectionMode(QAbstractItemView::SingleSelection);
    m_Tags->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    // The number column takes just the width of its text and the name column the rest; a stretched
    // last section would work against that.
    m_Tags->header()->setStretchLastSection(false);
    m_Tags->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_Tags->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);

    QObject::connect(m_Groups, &QListWidget::itemSelectionChanged, this, [this] { OnGroupSelection(); });
    QObject::connect(m_Tags, &QTreeWidget::itemSelectionChanged, this, [this] {
        const QList<QTreeWidgetItem*> selected = m_Tags->selectedItems();
        m_Tag = selected.isEmpty() ? nullptr
                                   : tag_groups_page::RowObject<CMatrix_PoolTagGroupEntry>(selected[0]->data(0, Qt::UserRole));
        UpdateButtons();
    });
    // itemChanged comes for changes made by code as well as for the user's edits, which is why the
    // fills and the rename handlers block signals while they write to rows.
    QObject::connect(m_Groups, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) { OnGroupRenamed(item); });
    QObject::connect(m_Tags, &QTreeWidget::itemChanged, this,
                     [this](QTreeWidgetItem* item, int column) { OnTagRenamed(item, column); });
    QObject::connect(m_AddGroup, &QPushButton::clicked, this, [this] { OnAddGroup(); });
    QObject::connect(m_RemoveGroup, &QPushButton::clicked, this, [this] { OnRemoveGroup(); });
    QObject::connect(m_AddTag, &QPushButton::clicked, this, [this] { OnAddTag(); });
    QObject::connect(m_RemoveTag, &QPushButton::clicked, this, [this] { OnRemoveTag(); });
    // FillGroups is silent, so the selection handler is called by hand; it also fills the tags and
    // sets the buttons for the first time.
    FillGroups();
    OnGroupSelection();
}

// Selects the row of m_Group again but leaves m_Group itself alone; callers follow with
// OnGroupSelection, which takes it anew from the list.
void CPropertyPage_PoolTags::FillGroups()
{
    const QSignalBlocker quiet(m_Groups);
    m_Groups->clear();
    if (!m_Document)
        return;
    for (CMatrix_PoolTagGroup* group : TagGroupRows(m_Document->GetMatrix()))
    {
        auto* item = new QListWidgetItem(QString::fromStdString(group->GetName()), m_Groups);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(group)));
        if (group == m_Group)
        {
            item->setSelected(true);
            m_Groups->setCurrentItem(item);
        }
    }
}

void CPropertyPage_PoolTags::OnGroupSelection()
{
    // Cleared before the refill: the old tag may belong to another group or be removed already,
    // and FillTags would compare the rows with it.
    m_Tag = nullptr;
    m_Group = nullptr;
    const QList<QListWidgetItem*> selected = m_Groups->selectedItems();
    if (!selected.isEmpty())
        m_Group = tag_groups_page::RowObject<CMatrix_PoolTagGroup>(selected[0]->data(Qt::UserRole));
    FillTags();
}

// Keeps m_Tag if its row is still there. It also runs with no group selected, and the list is then
// empty.
void CPropertyPage_PoolTags::FillTags()
{
    {
        const QSignalBlocker quiet(m_Tags);
        m_Tags->clear();
        for (CMatrix_PoolTagGroupEntry* tag : TagRows(m_Group))
        {
            auto* item = new QTreeWidgetItem(
                m_Tags, {QString::fromStdString(tag->GetName()), QString::fromStdString(TagNumberText(tag->GetTagBit()))});
            item->setFlags(item->flags() | Qt::ItemIsEditable);
            item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(tag)));
            if (tag == m_Tag)
            {
                // The selection handler does not see this because signals are blocked; m_Tag has
                // the right value already, and the buttons are set at the end.
                item->setSelected(true);
                m_Tags->setCurrentItem(item);
            }
        }
    }
    // A tag that is no longer listed is not selected.
    if (m_Tags->selectedItems().isEmpty())
        m_Tag = nullptr;
    UpdateButtons();
}

void CPropertyPage_PoolTags::UpdateButtons()
{
    // A mask with the free bit set, not the bit's number: with bits 0 and 1 taken it is 4. Zero
    // means that all 64 are taken or there is no document, and keeps "Add Tag" off.
    const uint64_t free = m_Document ? m_Document->GetMatrix().NextFreeTagBit() : 0;
    const STagGroupsButtons buttons = TagGroupsButtons(m_Group != nullptr, m_Tag != nullptr, free);
    m_AddGroup->setEnabled(m_Document != nullptr);
    m_RemoveGroup->setEnabled(buttons.removeGroup);
    m_AddTag->setEnabled(buttons.addTag);
    m_RemoveTag->setEnabled(buttons.removeTag);
}

void CPropertyPage_PoolTags::Changed()
{
    if (m_Document)
        m_Document->SetModifiedFlag(true);
}

void CPropertyPage_PoolTags::OnAddGroup()
{
    if (!m_Document)
        return;
    CDialog_EditString dialog("", "Enter the name of the new tag group", this);
    if (RunSheetDialog(dialog) != QDialog::Accepted)
        return;
    {
        // An existing group of that name is chosen instead of a second one.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        // m_Group is set first, so that FillGroups selects the new or found group and
        // OnGroupSelection then reads it back and shows its tags.
        m_Group = m_Document->GetMatrix().GetOrCreateTagGroup(dialog.GetText(), true);
    }
    Changed();
    FillGroups();
    OnGroupSelection();
}

void CPropertyPage_PoolTags::OnRemoveGroup()
{
    if (!m_Document || !m_Group)
        return;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        m_Document->GetMatrix().RemoveTagGroup(m_Group);
    }
    // Cleared before FillGroups compares pointers. m_Tag may still point to a tag of the removed
    // group until OnGroupSelection clears it, so nothing in between may use it.
    m_Group = nullptr;
    Changed();
    FillGroups();
    OnGroupSelection();
}

void CPropertyPage_PoolTags::OnAddTag()
{
    if (!m_Document || !m_Group)
        return;
    CDialog_EditString dialog("", "Enter the name of the new tag", this);
    if (RunSheetDialog(dialog) != QDialog::Accepted)
        return;
    {
        // Null, and nothing made, when all 64 tag bits are taken.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        m_Tag = m_Document->GetMatrix().GetOrCreateTag(m_Group, dialog.GetText(), true);
    }
    Changed();
    // The group stays the same, so only the tags are refilled; FillTags selects the tag just made
    // or found.
    FillTags();
}

void CPropertyPage_PoolTags::OnRemoveTag()
{
    if (!m_Document || !m_Group || !m_Tag)
        return;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        m_Document->GetMatrix().RemoveTag(m_Group, m_Tag);
    }
    m_Tag = nullptr;
    Changed();
    FillTags();
}

void CPropertyPage_PoolTags::OnGroupRenamed(QListWidgetItem* item)
{
    auto* group = tag_groups_page::RowObject<CMatrix_PoolTagGroup>(item->data(Qt::UserRole));
    const std::string text = item->text().toStdString();
    // Only the selected group takes a new name, and not an empty one. Otherwise the row goes back
    // to the model's name, with signals blocked so that this does not call the handler again.
    if (!group || group != m_Group || text.empty())
    {
        const QSignalBlocker quiet(m_Groups);
        item->setText(group ? QString::fromStdString(group->GetName()) : QString());
        return;
    }
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        group->Rename(text);
    }
    Changed();
    const QSignalBlocker quiet(m_Groups);
    // The model may store the text differently, so the row takes over the stored name: "Camera
    // Tags " becomes "Camera Tags".
    item->setText(QString::fromStdString(group->GetName()));
}

void CPropertyPage_PoolTags::OnTagRenamed(QTreeWidgetItem* item, int column)
{
    if (column != 0)
        return;
    auto* tag = tag_groups_page::RowObject<CMatrix_PoolTagGroupEntry>(item->data(0, Qt::UserRole));
    const std::string text = item->text(0).toStdString();
    if (!tag || tag != m_Tag || text.empty())
    {
        const QSignalBlocker quiet(m_Tags);
        item->setText(0, tag ? QString::fromStdString(tag->GetName()) : QString());
        return;
    }
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        tag->Rename(text);
    }
    // The row keeps its place after a rename; the order by name is applied when FillTags next
    // runs.
    Changed();
}

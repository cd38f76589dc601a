/*
 * Shows the boxing spaces, boxes and map entries of a matrix in Qt trees and turns edits, menu
 * commands and drops into model calls. Selecting in the space tree sends a hint through the
 * document; the aspect tree takes the space from it, offers sources and targets, and swaps the
 * detail pane, handing the mapping list its space and aspect. Model changes come back as hints to
 * OnUpdate, which rebuilds or refills the view concerned. Items and vectors hold plain pointers to
 * model objects, so they have to be dropped when a removal hint arrives.
 */
#include "ui/views/boxing_views.h"

#include <QHeaderView>
#include <QMenu>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <set>

#include "app/editor/floating_wnd.h"
#include "app/editor/frame_family.h"
#include "core/trace.h"
#include "document/drag_components.h"
#include "document/matrix_document.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/signal.h"
#include "storage/boxing.h"
#include "ui/controls/component_drag.h"
#include "ui/controls/header_ctrl.h"
#include "ui/views/boxing_rules.h"

namespace boxing_views {

// Sent by the boxing tree with the chosen space, or null, as its object; the aspect tree and the
// mapping list listen for it.
constexpr int32_t kHintSpaceSelected = 71;
// Holds the object as a void pointer. It must be stored from and read back as CMatrix_Component*,
// because a void pointer carries no type by which a cast could correct the address.
constexpr int kObjectRole = Qt::UserRole;
// The boxing tree keeps kSpaceItem or kBoxItem here, the aspect tree an eeBoxingEntry value, so
// the number has a meaning only within its own tree.
constexpr int kKindRole = Qt::UserRole + 1;
constexpr int kSpaceItem = 1;
constexpr int kBoxItem = 2;
constexpr char kTitle[] = "Boxing";
constexpr int kTreeBitmap = 652;

CMatrix_Component* ObjectOf(const QTreeWidgetItem* item)
{
    return item ? static_cast<CMatrix_Component*>(item->data(0, kObjectRole).value<void*>()) : nullptr;
}

// A null item gives 0, which is neither a space nor a box, so callers can pass the result of a
// failed search straight in.
int KindOf(const QTreeWidgetItem* item)
{
    return item ? item->data(0, kKindRole).toInt() : 0;
}

// The item comes back without a parent; the caller has to add it to a tree or to another item,
// which then owns it. The object may be null, as for the aspect items.
QTreeWidgetItem* MakeItem(const std::string& text, CMatrix_Component* object, int kind, int image)
{
    auto* item = new QTreeWidgetItem(QStringList(QString::fromStdString(text)));
    item->setData(0, kObjectRole, QVariant::fromValue(static_cast<void*>(object)));
    item->setData(0, kKindRole, kind);
    item->setIcon(0, ListPicture(image, kTreeBitmap));
    return item;
}

// A vector of plain pointers does not convert to a vector of const pointers, so the pointers are
// copied; the components themselves are not.
std::vector<const CMatrix_Component*> ConstDragged(const std::vector<CMatrix_Component*>& dragged)
{
    return {dragged.begin(), dragged.end()};
}

/// The boxing window a view of the box frame sits in (the box frame's outer frame), or null.
CFloatingWnd* OuterFrameOf(const CView& view)
{
    CFloatingWnd* frame = view.GetParentFrame();
    if (!frame || !frame->IsNested())
        return nullptr;
    // The climb starts above the nested frame, so that frame itself cannot be the answer.
    for (QWidget* up = frame->parentWidget(); up; up = up->parentWidget())
        if (auto* outer = dynamic_cast<CFloatingWnd*>(up))
            return outer;
    return nullptr;
}

/// A menu item that hands its command to `target`.
void AddMenuCommand(QMenu& menu, const char* text, uint32_t id, bool enabled)
{
    QAction* action = menu.addAction(QString::fromUtf8(text));
    // The menu handlers read the id back from the chosen action with data() after exec and pass it
    // to OnCommand.
    action->setData(id);
    action->setEnabled(enabled);
}

/// Only the description column is edited in place.
class CDescriptionDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Qt's editable flag belongs to the whole item, not to a column. Returning no editor is what
    // keeps the first column and the box columns from opening one.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return index.column() == 1 ? QStyledItemDelegate::createEditor(parent, option, index) : nullptr;
    }
};

}  // namespace boxing_views

// --- the trees' shared drop answer -------------------------------------------------------------------

CBoxingTreeDropBase::CBoxingTreeDropBase()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_Tree = new CDragTreeWidget(this);
    m_Tree->setHeaderHidden(true);
    m_Tree->setIconSize(QSize(18, 18));
    m_Tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Clicks and keys start no edit; a label is edited when the code calls editItem.
    m_Tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_Tree->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(m_Tree);
    m_DropHelper.SetView(this);
    m_DropTarget.Register(this);
}

// The effect found here is kept in m_DropEffect. A tab strip drag is answered before the helper
// hears of it, so no component picture is started for it.
uint32_t CBoxingTreeDropBase::OnDragEnter(const QMimeData*, Qt::KeyboardModifiers keys, const QPoint& point)
{
    if (IsTabStripDrag(keys))
        return m_DropEffect = kDropEffectNone;
    const std::vector<CMatrix_Component*> dragged = GetDraggedComponents();
    m_DropHelper.OnDragEnter(point, boxing_views::ConstDragged(dragged));
    // One signal or node among the dragged components is enough for the link answer.
    const bool linkable = std::any_of(dragged.begin(), dragged.end(), [](CMatrix_Component* c) {
        return dynamic_cast<CmSignal*>(c) || dynamic_cast<CmNode*>(c);
    });
    m_DropEffect = linkable ? kDropEffectLink : kDropEffectNone;
    return m_DropEffect;
}

uint32_t CBoxingTreeDropBase::OnDragOver(const QMimeData*, Qt::KeyboardModifiers, const QPoint& point)
{
    // The picture follows, but nothing is dropped on the trees.
    m_DropHelper.OnDragOver(point);
    return kDropEffectNone;
}

bool CBoxingTreeDropBase::OnDrop(const QMimeData*, uint32_t, const QPoint&)
{
    // The drag picture ends here just as it does when the pointer leaves.
    m_DropHelper.OnDragLeave();
    return false;
}

void CBoxingTreeDropBase::OnDragLeave()
{
    m_DropHelper.OnDragLeave();
}

// --- CView_BoxingTree --------------------------------------------------------------------------------

CView_BoxingTree::CView_BoxingTree()
{
    m_Tree->setRootIsDecorated(true);
    m_Tree->setSortingEnabled(true);
    // With sorting on, an item can change its place when its text changes. Positions are therefore
    // not remembered in this view; items are found again by their object.
    m_Tree->sortByColumn(0, Qt::AscendingOrder);
    connect(m_Tree, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelectionChanged(); });
    // Qt reports texts set by code in the same way as those typed by the user. m_Filling marks the
    // former, so that they are not taken for a rename.
    connect(m_Tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
        if (!m_Filling)
            EndLabelEdit(item, item->text(0));
    });
    connect(m_Tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QTreeWidgetItem* hit = m_Tree->itemAt(at);
        QTreeWidgetItem* previous = m_Tree->currentItem();
        // The commands work on the selection and not on the menu's target, so the item under the
        // pointer has to be selected before one is chosen. This also sends the selection hint, and
        // the other panes follow.
        if (hit && hit != previous)
            m_Tree->setCurrentItem(hit);
        // The menu is a child of the view and would otherwise stay until the view goes; the
        // pointer deletes it when the handler ends.
        std::unique_ptr<QMenu> menu(BuildContextMenu(hit ? hit : previous));
        if (QAction* chosen = menu->exec(m_Tree->viewport()->mapToGlobal(at)))
            OnCommand(chosen->data().toUInt());
        // The earlier selection comes back.
        if (hit && previous && hit != previous && m_Tree->currentItem() == hit)
            m_Tree->setCurrentItem(previous);
    });
}

// Null while the view has no document, so callers check the result before using it.
CBoxing_Core* CView_BoxingTree::Core() const
{
    CMatrix_Document* document = GetDocument();
    return document ? GetBoxingCore(document->GetMatrix()).get() : nullptr;
}

void CView_BoxingTree::OnInitialUpdate()
{
    if (CFloatingWnd* frame = GetParentFrame())
        frame->setWindowTitle(boxing_views::kTitle);
    RebuildAll();
}

// Notes the selected object and the expanded spaces, refills the tree from the core and puts both
// back. Existing items are deleted on the way, so an item pointer held across this call is no
// longer valid. The noted object pointers are only compared, not followed.
void CView_BoxingTree::RebuildAll()
{
    using namespace boxing_views;
    CMatrix_Component* keep = GetSelected();
    std::set<const CMatrix_Component*> expanded;
    for (int i = 0; i < m_Tree->topLevelItemCount(); ++i)
        if (m_Tree->topLevelItem(i)->isExpanded())
            expanded.insert(ObjectOf(m_Tree->topLevelItem(i)));
    m_Filling = true;
    {
        // Keeps the refill from being announced as selection changes or label edits. The block
        // ends before the selection is looked at again below.
        const QSignalBlocker blocker(m_Tree);
        m_Tree->clear();
        if (CBoxing_Core* core = Core())
            for (const auto& slot : core->GetSpaces())
            {
                CBoxing_Space* space = slot.Get();
                if (!space)
                    continue;
                QTreeWidgetItem* spaceItem = MakeItem(space->GetName(), space, kSpaceItem, 0);
                spaceItem->setFlags(spaceItem->flags() | Qt::ItemIsEditable);
                m_Tree->addTopLevelItem(spaceItem);
                for (const auto& boxSlot : space->GetBoxes())
                    if (CBoxing_Box* box = boxSlot.Get())
                    {
                        QTreeWidgetItem* boxItem = MakeItem(box->GetName(), box, kBoxItem, 2);
                        boxItem->setFlags(boxItem->flags() | Qt::ItemIsEditable);
                        spaceItem->addChild(boxItem);
                    }
                // An item can be expanded only once it belongs to a tree, so this has to come
                // after addTopLevelItem.
                spaceItem->setExpanded(expanded.count(space) != 0);
            }
        m_Tree->sortItems(0, Qt::AscendingOrder);
    }
    m_Filling = false;
    // When the object is still there, its item is selected quietly: the other views already show
    // that space and need no hint.
    if (QTreeWidgetItem* item = keep ? FindItem(keep) : nullptr)
    {
        const QSignalBlocker blocker(m_Tree);
        m_Tree->setCurrentItem(item);
    }
    else if (keep)
        OnSelectionChanged();  // the chosen space is gone
}

// Compares object pointers through both levels, spaces and then their boxes, and gives null for a
// null object or one that is not shown.
QTreeWidgetItem* CView_BoxingTree::FindItem(const CMatrix_Component* object) const
{
    if (!object)
        return nullptr;
    for (int i = 0; i < m_Tree->topLevelItemCount(); ++i)
    {
        QTreeWidgetItem* space = m_Tree->topLevelItem(i);
        if (boxing_views::ObjectOf(space) == object)
            return space;
        for (int j = 0; j < space->childCount(); ++j)
            if (boxing_views::ObjectOf(space->child(j)) == object)
                return space->child(j);
    }
    return nullptr;
}

// Makes the object's item current, opening the space first so that a box is visible. Signals are
// not blocked, so a changed selection reaches the other panes too. False means that nothing was
// found and the selection is as before.
bool CView_BoxingTree::Select(const CMatrix_Component* object)
{
    QTreeWidgetItem* item = FindItem(object);
    if (!item)
        return false;
    if (item->parent())
        item->parent()->setExpanded(true);
    m_Tree->setCurrentItem(item);
    return true;
}

CMatrix_Component* CView_BoxingTree::GetSelected() const
{
    const QList<QTreeWidgetItem*> selected = m_Tree->selectedItems();
    return selected.isEmpty() ? nullptr : boxing_views::ObjectOf(selected.front());
}

// Tells the document's views which space is chosen. A selected box counts as no space: the hint
// then carries null and the panes go empty, just as with an empty selection.
void CView_BoxingTree::OnSelectionChanged()
{
    const QList<QTreeWidgetItem*> selected = m_Tree->selectedItems();
    QTreeWidgetItem* item = selected.isEmpty() ? nullptr : selected.front();
    auto* space = boxing_views::KindOf(item) == boxing_views::kSpaceItem
                      ? static_cast<CBoxing_Space*>(boxing_views::ObjectOf(item))
                      : nullptr;
    // The view passes itself as the sender, because the receivers compare its frame with theirs
    // before they accept the space.
    if (CMatrix_Document* document = GetDocument())
        UpdateDocumentViewsNow(document, this, boxing_views::kHintSpaceSelected, space);
}

void CView_BoxingTree::OnUpdate(CView*, int32_t hint, CObject* object)
{
    switch (hint)
    {
    case eeBoxingHint_SpaceAdded:
    case eeBoxingHint_SpaceChanged:
        RebuildAll();
        break;
    case eeBoxingHint_SpaceRemoved:
        // The space is about to go: its item and its boxes' items go first.
        if (QTreeWidgetItem* item = FindItem(dynamic_cast<CMatrix_Component*>(object)); item && !item->parent())
        {
            // This is worked out before the item is deleted, as afterwards there is nothing left
            // to compare with. It covers the space itself and a selected box below it.
            const bool selected = GetSelected() && (FindItem(GetSelected()) == item || FindItem(GetSelected())->parent() == item);
            {
                const QSignalBlocker blocker(m_Tree);
                delete item;
            }
            // The deletion ran with signals blocked, so the new selection has to be announced by
            // hand, and only if the old one lay in the removed part.
            if (selected)
                OnSelectionChanged();
        }
        break;
    default:
        break;
    }
}

// Takes the text of a finished edit, asks the matching rename rule and writes back the name the
// model holds afterwards. Returns whether the name changed; false also stands for an item without
// an object or a view without a core.
bool CView_BoxingTree::EndLabelEdit(QTreeWidgetItem* item, const QString& text)
{
    using namespace boxing_views;
    // Fetched first because the rename below can bring a hint that rebuilds the tree and deletes
    // the item. From then on the object is what identifies the row.
    CMatrix_Component* object = ObjectOf(item);
    CBoxing_Core* core = Core();
    if (!object || !core)
        return false;
    // The name is cleaned before it is compared or stored: typing "  Studio   A  " asks for
    // "Studio A".
    const std::string name = CleanBoxingLabel(text.toStdString());
    bool changed = false;
    std::string shown;
    if (KindOf(item) == kSpaceItem)
    {
        auto* space = static_cast<CBoxing_Space*>(object);
        changed = RenameBoxingSpace(*core, *space, name);
        shown = space->GetName();
    }
    else
    {
        auto* box = static_cast<CBoxing_Box*>(object);
        changed = RenameBoxingBox(*box, name);
        shown = box->GetName();
    }
    if (changed)
        GetDocument()->SetModifiedFlag(true);
    // The tree never keeps the typed text itself: a refused name shows the old one again.
    if (QTreeWidgetItem* now = FindItem(object))
    {
        // Without the mark this setText would raise itemChanged and call EndLabelEdit again from
        // within itself.
        m_Filling = true;
        now->setText(0, QString::fromStdString(shown));
        m_Filling = false;
    }
    return changed;
}

// Offers commands by the kind of the target; with no target the kind is 0 and a new space is the
// one choice. The caller deletes the menu.
QMenu* CView_BoxingTree::BuildContextMenu(QTreeWidgetItem* target)
{
    using namespace boxing_command;
    auto* menu = new QMenu(this);
    switch (boxing_views::KindOf(target))
    {
    case boxing_views::kSpaceItem:
        boxing_views::AddMenuCommand(*menu, "&New Space", kNewSpace, true);
        boxing_views::AddMenuCommand(*menu, "New &Box", kNewBox, true);
        boxing_views::AddMenuCommand(*menu, "&Delete Space", kDelete, true);
        break;
    case boxing_views::kBoxItem:
        boxing_views::AddMenuCommand(*menu, "&Delete Box", kDelete, true);
        break;
    default:
        boxing_views::AddMenuCommand(*menu, "&New Space", kNewSpace, true);
        break;
    }
    return menu;
}

// The result says whether the id belongs to this view, not whether anything happened: a delete
// without a selection still gives true.
bool CView_BoxingTree::OnCommand(uint32_t id)
{
    using namespace boxing_command;
    switch (id)
    {
    case kNewSpace:
        NewSpace();
        return true;
    case kNewBox:
        NewBox();
        return true;
    case kDelete:
        DeleteSelected();
        return true;
    // This just opens the editor. The rename itself follows later, when the finished edit raises
    // itemChanged and reaches EndLabelEdit.
    case kRename:
        if (QTreeWidgetItem* item = FindItem(GetSelected()))
            m_Tree->editItem(item, 0);
        return true;
    default:
        return false;
    }
}

bool CView_BoxingTree::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    using namespace boxing_command;
    if (id != kNewSpace && id != kNewBox && id != kDelete && id != kRename)
        return false;
    state.enabled = true;  // each does nothing when it needs a selection and has none
    return true;
}

void CView_BoxingTree::NewSpace()
{
    CBoxing_Core* core = Core();
    if (!core)
        return;
    CBoxing_Space* space = core->AddSpace();  // hint 68 rebuilds the tree
    GetDocument()->SetModifiedFlag(true);
    // If no hint has produced the item by now, the tree is rebuilt directly, since the steps below
    // need an item to select and edit.
    if (!FindItem(space))
        RebuildAll();
    if (QTreeWidgetItem* item = FindItem(space))
    {
        // Selecting the new space also sends it to the aspect tree, so the pane is ready while the
        // name is still being typed.
        m_Tree->setCurrentItem(item);
        m_Tree->editItem(item, 0);  // the user types the name at once
    }
}

// Adds a box to the selected space and opens its label for editing. With a box or nothing selected
// it does nothing.
void CView_BoxingTree::NewBox()
{
    CMatrix_Component* selected = GetSelected();
    if (boxing_views::KindOf(FindItem(selected)) != boxing_views::kSpaceItem)
        return;
    auto* space = static_cast<CBoxing_Space*>(selected);
    CBoxing_Box* box = space->AddBox();  // hint 69 adds its item
    GetDocument()->SetModifiedFlag(true);
    if (!FindItem(box))
        RebuildAll();
    if (QTreeWidgetItem* item = FindItem(box))
    {
        // The space is opened first so that the new box has a visible row for the editor.
        item->parent()->setExpanded(true);
        // The selection moves from the space to its box, so the hint that follows carries null and
        // the panes let go of the space.
        m_Tree->setCurrentItem(item);
        m_Tree->editItem(item, 0);
    }
}

// Removes the selected space or box. The object is fetched at the top because the selection is
// cleared before the removal, and GetSelected gives null from then on.
void CView_BoxingTree::DeleteSelected()
{
    CMatrix_Component* selected = GetSelected();
    QTreeWidgetItem* item = FindItem(selected);
    CBoxing_Core* core = Core();
    if (!item || !core)
        return;
    if (boxing_views::KindOf(item) == boxing_views::kSpaceItem)
    {
        // The box pane lets go of the space before it goes.
        m_Tree->clearSelection();
        core->RemoveSpace(static_cast<CBoxing_Space*>(selected));
    }
    else
    {
        auto* box = static_cast<CBoxing_Box*>(selected);
        // The space is asked for while the box still exists. A box without one cannot be removed,
        // and the return comes before the document is marked as modified.
        CBoxing_Space* space = box->GetSpace();
        if (!space)
            return;
        TraceHighlighted("\vDelete: %08x\v", static_cast<unsigned>(reinterpret_cast<uintptr_t>(box)));
        m_Tree->clearSelection();
        space->RemoveBox(box);
    }
    GetDocument()->SetModifiedFlag(true);
    // Nothing is selected by now, so no selection is restored; the spaces that were open stay
    // open.
    RebuildAll();
}

// --- CView_BoxingAspectTree ---------------------------------------------------------------------------

CView_BoxingAspectTree::CView_BoxingAspectTree()
{
    m_Tree->setRootIsDecorated(false);
    // Turns the selected row into m_Aspect, with 0 for no row, and has the detail pane follow at
    // once.
    connect(m_Tree, &QTreeWidget::itemSelectionChanged, this, [this] {
        const QList<QTreeWidgetItem*> selected = m_Tree->selectedItems();
        m_Aspect = selected.isEmpty() ? 0 : selected.front()->data(0, boxing_views::kKindRole).toInt();
        ShowAspect();
    });
}

void CView_BoxingAspectTree::OnInitialUpdate()
{
    Rebuild();
    ShowAspect();
}

// Empties the tree and offers both aspects again if there is a space. The chosen aspect is reset
// to 0, so the user picks one anew after a change of space. Signals are blocked, hence the callers
// run ShowAspect themselves afterwards.
void CView_BoxingAspectTree::Rebuild()
{
    const QSignalBlocker blocker(m_Tree);
    m_Tree->clear();
    m_Aspect = 0;
    if (!m_Space)
        return;
    // "Sources" above "Targets", as sorted.
    m_Tree->addTopLevelItem(boxing_views::MakeItem("Sources", nullptr, eeBoxingEntry_Source, 0));
    m_Tree->addTopLevelItem(boxing_views::MakeItem("Targets", nullptr, eeBoxingEntry_Target, 0));
    m_Tree->clearSelection();
    // No row is left current or selected, which matches the m_Aspect of 0 set above.
    m_Tree->setCurrentItem(nullptr);
}

// Selecting the row raises the signal that sets m_Aspect and shows the pane, so nothing more is
// done here. Without a space the tree is empty and the result is false.
bool CView_BoxingAspectTree::SelectAspect(int32_t aspect)
{
    for (int i = 0; i < m_Tree->topLevelItemCount(); ++i)
        if (m_Tree->topLevelItem(i)->data(0, boxing_views::kKindRole).toInt() == aspect)
        {
            m_Tree->setCurrentItem(m_Tree->topLevelItem(i));
            return true;
        }
    return false;
}

// Puts the mapping list into the detail pane when both a space and an aspect are chosen, and the
// box details otherwise. It has an effect only inside a CFrame_Boxing_Box.
void CView_BoxingAspectTree::ShowAspect()
{
    auto* box = dynamic_cast<CFrame_Boxing_Box*>(GetParentFrame());
    if (!box)
        return;
    if (m_Space && (m_Aspect == eeBoxingEntry_Target || m_Aspect == eeBoxingEntry_Source))
    {
        if (auto* list = dynamic_cast<CView_BoxingMappingList*>(box->ReplaceDetailView("CView_BoxingMappingList")))
        {
            // Both setters return at once on an unchanged value, so a list that already shows this
            // space is rebuilt just for the new aspect.
            list->SetSpace(m_Space);
            list->SetAspect(m_Aspect);
        }
    }
    else
        box->ReplaceDetailView("CView_BoxDetails");
}

void CView_BoxingAspectTree::OnUpdate(CView* sender, int32_t hint, CObject* object)
{
    if (hint == eeBoxingHint_SpaceRemoved && object && object == static_cast<CObject*>(m_Space))
    {
        // The pointer is cleared first because Rebuild and ShowAspect both read it; together they
        // empty the tree and take the mapping list out of the pane.
        m_Space = nullptr;
        Rebuild();
        ShowAspect();
        return;
    }
    // Only the boxing tree of this window chooses the space.
    if (hint != boxing_views::kHintSpaceSelected || !sender || sender == this)
        return;
    // This view sits in a nested frame, the boxing tree directly in the outer one. Comparing the
    // sender's frame with the outer frame keeps a second boxing window on the same document from
    // changing the space here.
    CFloatingWnd* outer = boxing_views::OuterFrameOf(*this);
    if (!outer || sender->GetParentFrame() != outer)
        return;
    // A null object stays null through the cast, so choosing a box or nothing in the tree clears
    // the space here as well.
    auto* space = dynamic_cast<CBoxing_Space*>(object);
    if (space == m_Space)
        return;
    m_Space = space;
    Rebuild();
    ShowAspect();
}

// --- CView_BoxingMappingList ---------------------------------------------------------------------------

CView_BoxingMappingList::CView_BoxingMappingList()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_List = new CDragTreeWidget(this);
    m_List->beginDrag = [this] { BeginDrag(); };
    m_List->setRootIsDecorated(false);
    m_List->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_List->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A click on a row that is already selected starts the edit; the delegate then limits it to
    // the description.
    m_List->setEditTriggers(QAbstractItemView::SelectedClicked);
    m_List->setItemDelegate(new boxing_views::CDescriptionDelegate(m_List));
    m_List->setDragEnabled(true);
    // The list widget starts drags but takes no drops itself. Those arrive at this view, which is
    // registered as the drop target below.
    m_List->setDragDropMode(QAbstractItemView::DragOnly);
    m_List->setContextMenuPolicy(Qt::CustomContextMenu);
    m_List->header()->setSectionsMovable(true);  // the user may reorder the box columns
    m_List->header()->setSectionsClickable(true);
    m_List->header()->setSortIndicatorShown(true);
    m_List->header()->setStretchLastSection(false);
    layout->addWidget(m_List);
    m_DropHelper.SetView(this);
    m_DropTarget.Register(this);
    connect(m_List, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        // The end of an in-place edit of the description.
        if (m_Filling || column != 1)
            return;
        // Row numbers of the list and indexes of m_Rows run in step, and this is how an item leads
        // back to its entry. Whatever adds, removes or reorders rows has to change both in the
        // same way.
        const int row = m_List->indexOfTopLevelItem(item);
        if (row < 0 || static_cast<size_t>(row) >= m_Rows.size())
            return;
        if (CBoxing_MapEntry* entry = m_Rows[static_cast<size_t>(row)]; entry && entry->SetName(item->text(1).toStdString()))
        {
            entry->SetModified(entry);
            if (CMatrix_Document* document = GetDocument())
                document->SetModifiedFlag(true);
        }
        // Runs after a refused or unchanged name too, so the row shows the name the entry really
        // has instead of the typed text.
        Fill(row);
    });
    connect(m_List->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        // Every row compares equal: the order stays, the heading shows the key.
        const QHeaderView* header = m_List->header();
        // A click on the heading that is already ascending turns it to descending; a click on
        // another heading, or on a descending one, gives ascending.
        const bool turn = header->sortIndicatorSection() == column && header->sortIndicatorOrder() == Qt::AscendingOrder;
        m_List->header()->setSortIndicator(column, turn ? Qt::DescendingOrder : Qt::AscendingOrder);
    });
    connect(m_List, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QTreeWidgetItem* hit = m_List->itemAt(at);
        // A click on empty space falls back to the current row, but with column -1, so the menu
        // offers no signal to remove.
        const int row = hit ? m_List->indexOfTopLevelItem(hit) : m_List->indexOfTopLevelItem(m_List->currentItem());
        const int column = hit ? m_List->columnAt(at.x()) : -1;
        // A row that is already part of the selection leaves it as it is, so that a delete reaches
        // the whole selection. An unselected row becomes the sole one first.
        if (hit && !hit->isSelected())
        {
            m_List->clearSelection();
            hit->setSelected(true);
        }
        std::unique_ptr<QMenu> menu(BuildContextMenu(row, column));
        if (QAction* chosen = menu->exec(m_List->viewport()->mapToGlobal(at)))
            OnCommand(chosen->data().toUInt());
    });
}

void CView_BoxingMappingList::OnInitialUpdate()
{
    // The columns come before the rows, since filling a row needs m_Boxes to know which column
    // belongs to which box.
    RebuildColumns();
    m_List->header()->setSortIndicator(1, Qt::AscendingOrder);
    RebuildRows();
}

// Switches the list to another space, or to none with null, which leaves the two fixed columns and
// no rows.
void CView_BoxingMappingList::SetSpace(CBoxing_Space* space)
{
    if (space == m_Space)
        return;
    m_Space = space;
    RebuildColumns();
    RebuildRows();
}

void CView_BoxingMappingList::SetAspect(int32_t aspect)
{
    if (aspect == m_Aspect)
        return;
    m_Aspect = aspect;
    RebuildColumns();
    RebuildRows();
}

// Builds the two fixed columns and one for each box of the space. The rows are lost on the way, so
// callers run RebuildRows afterwards.
void CView_BoxingMappingList::RebuildColumns()
{
    const QSignalBlocker blocker(m_List);
    // The items, their entries and the boxes are dropped together: a leftover in m_Rows would make
    // RebuildRows believe that a row still exists.
    m_List->clear();
    m_Rows.clear();
    m_Boxes.clear();
    QStringList headings = {QString(), "Description"};
    if (m_Space)
        for (const auto& slot : m_Space->GetBoxes())
            if (CBoxing_Box* box = slot.Get())
            {
                // Box i of this vector belongs to logical column i + 2. Empty slots are skipped
                // for the vector and the headings alike, which keeps the two in step.
                m_Boxes.push_back(box);
                headings << QString::fromStdString(box->GetName());
            }
    m_List->setColumnCount(static_cast<int>(headings.size()));
    m_List->setHeaderLabels(headings);
    // A new set of columns starts in its own order.
    for (int logical = 0; logical < m_List->header()->count(); ++logical)
        if (const int visual = m_List->header()->visualIndex(logical); visual != logical)
            m_List->header()->moveSection(visual, logical);
    m_List->setColumnWidth(0, 20);
    m_List->setColumnWidth(1, 160);
    for (size_t i = 0; i < m_Boxes.size(); ++i)
        m_List->setColumnWidth(static_cast<int>(i) + 2, 96);
}

// Brings the rows in line with the entries of the current space and aspect. With rows {e1, e2, e3}
// and wanted entries {e1, e3, e4}, row 1 goes and e4 is appended, giving {e1, e3, e4}. Without a
// space nothing is wanted and the list empties.
void CView_BoxingMappingList::RebuildRows()
{
    std::vector<CBoxing_MapEntry*> wanted;
    if (m_Space)
        for (const auto& slot : m_Space->GetMapEntries())
            if (CBoxing_MapEntry* entry = slot.Get(); entry && entry->GetKind() == m_Aspect)
                wanted.push_back(entry);
    // Rows of entries that are gone or of the other aspect go; the others stay as they are.
    const QSignalBlocker blocker(m_List);
    // Runs from the bottom up, so a removal does not shift the rows still to be looked at. The
    // item and its entry go in the same step.
    for (int row = static_cast<int>(m_Rows.size()) - 1; row >= 0; --row)
        if (std::find(wanted.begin(), wanted.end(), m_Rows[static_cast<size_t>(row)]) == wanted.end())
        {
            delete m_List->takeTopLevelItem(row);
            m_Rows.erase(m_Rows.begin() + row);
        }
    // Rows that stayed are not refilled here; a changed entry reaches its row through
    // RefreshEntry.
    for (CBoxing_MapEntry* entry : wanted)
        if (RowOf(entry) < 0)
            AddRow(entry);
}

// Updates the row of one entry or appends it if it is new. Null stands for an unknown change and
// compares the whole list; an entry of another space or aspect is ignored.
void CView_BoxingMappingList::RefreshEntry(CBoxing_MapEntry* entry)
{
    if (!entry)
    {
        RebuildRows();
        return;
    }
    if (entry->GetSpace() != m_Space || entry->GetKind() != m_Aspect)
        return;
    if (const int row = RowOf(entry); row >= 0)
        Fill(row);
    else
        AddRow(entry);
}

void CView_BoxingMappingList::AddRow(CBoxing_MapEntry* entry)
{
    // Constructed with the list as parent, the item is appended at the end, which is where
    // push_back puts its entry. Fill needs both in place.
    auto* item = new QTreeWidgetItem(m_List);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    m_Rows.push_back(entry);
    Fill(static_cast<int>(m_Rows.size()) - 1);
}

int CView_BoxingMappingList::RowOf(const CBoxing_MapEntry* entry) const
{
    const auto it = std::find(m_Rows.begin(), m_Rows.end(), entry);
    return it == m_Rows.end() ? -1 : static_cast<int>(it - m_Rows.begin());
}

// Writes an entry's name and its linked signals into the row. Box columns without a link are
// blanked as well, so the text of a removed link does not stay behind.
void CView_BoxingMappingList::Fill(int row)
{
    QTreeWidgetItem* item = m_List->topLevelItem(row);
    if (!item || row < 0 || static_cast<size_t>(row) >= m_Rows.size())
        return;
    const CBoxing_MapEntry* entry = m_Rows[static_cast<size_t>(row)];
    // Setting column 1 raises itemChanged, whose handler would take the text for a user's edit and
    // call Fill again.
    m_Filling = true;
    item->setText(1, QString::fromStdString(entry->GetName()));
    std::vector<bool> filled(m_Boxes.size(), false);
    for (const auto& slot : entry->GetLinks())
    {
        const CBoxing_MapLink* link = slot.Get();
        if (!link)
            continue;
        // A link to a box that has no column here is passed over. Otherwise the position gives the
        // column: the box at index 1 is shown in column 3.
        const auto at = std::find(m_Boxes.begin(), m_Boxes.end(), link->GetBox());
        if (at == m_Boxes.end())
            continue;
        const size_t column = static_cast<size_t>(at - m_Boxes.begin());
        item->setText(static_cast<int>(column) + 2, QString::fromStdString(CmSignal::DecoratedNameOf(link->GetSignal())));
        filled[column] = true;
    }
    for (size_t column = 0; column < filled.size(); ++column)
        if (!filled[column])
            item->setText(static_cast<int>(column) + 2, QString());
    m_Filling = false;
}

void CView_BoxingMappingList::OnUpdate(CView* sender, int32_t hint, CObject* object)
{
    switch (hint)
    {
    case boxing_views::kHintSpaceSelected:
        // A selection counts only if the sending view shares this list's frame; other selections
        // of a space are ignored.
        if (sender && sender->GetParentFrame() == GetParentFrame())
            SetSpace(dynamic_cast<CBoxing_Space*>(object));
        break;
    case eeBoxingHint_SpaceChanged:
        if (object && object == static_cast<CObject*>(m_Space))
        {
            // The boxes decide the columns, so a changed space needs new columns and headings, and
            // the rows are then filled again for them.
            RebuildColumns();
            RebuildRows();
        }
        break;
    case eeBoxingHint_SpaceRemoved:
        // Dropping the space also clears the rows and boxes, so no pointers into it are kept.
        if (object && object == static_cast<CObject*>(m_Space))
            SetSpace(nullptr);
        break;
    case eeBoxingHint_MapEntries:
        // An object that is missing or not a map entry becomes null here, and RefreshEntry then
        // compares the whole list.
        RefreshEntry(dynamic_cast<CBoxing_MapEntry*>(object));
        break;
    default:
        break;
    }
}

// Collects the entries in row order, whatever order they were selected in. The result is a
// separate vector, so callers may remove rows while going through it.
std::vector<CBoxing_MapEntry*> CView_BoxingMappingList::SelectedEntries() const
{
    std::vector<CBoxing_MapEntry*> entries;
    for (size_t row = 0; row < m_Rows.size(); ++row)
        if (m_List->topLevelItem(static_cast<int>(row))->isSelected() &&
            std::find(entries.begin(), entries.end(), m_Rows[row]) == entries.end())
            entries.push_back(m_Rows[row]);
    return entries;
}

QMenu* CView_BoxingMappingList::BuildContextMenu(int row, int column)
{
    using namespace boxing_command;
    // The chosen command carries just its id, so the clicked cell is kept for OnCommand. It has to
    // be stored before the items are added, because OnUpdateCommand reads it to enable them.
    m_MenuRow = row;
    m_MenuColumn = column;
    auto* menu = new QMenu(this);
    SCommandState state;
    const auto add = [&](const char* text, uint32_t id) {
        OnUpdateCommand(id, state);
        boxing_views::AddMenuCommand(*menu, text, id, state.enabled);
    };
    add("&New Entry", kNewEntry);
    if (row >= 0)
        add("&Delete Entry", kDelete);
    if (row >= 0 && column >= 2)
        add("&Remove Signal", kRemoveSignal);
    return menu;
}

bool CView_BoxingMappingList::OnCommand(uint32_t id)
{
    using namespace boxing_command;
    CMatrix_Document* document = GetDocument();
    switch (id)
    {
    case kNewEntry:
        // An entry needs a kind, so nothing is added until the aspect is source or target.
        if (m_Space && (m_Aspect == eeBoxingEntry_Target || m_Aspect == eeBoxingEntry_Source))
        {
            m_Space->AddMapEntry(m_Aspect);  // hint 73 adds its row
            if (document)
                document->SetModifiedFlag(true);
        }
        return true;
    case kDelete:
        // The loop runs over a copy of the selection, which stays intact when a removal brings a
        // hint that takes rows out of m_Rows.
        if (m_Space)
            for (CBoxing_MapEntry* entry : SelectedEntries())
                if (m_Space->RemoveMapEntry(entry) && document)
                    document->SetModifiedFlag(true);
        // Brings the rows in line with the entries that are left, also when no hint has done so.
        RebuildRows();
        return true;
    case kRemoveSignal:
        // The row is checked again because the list may have changed since the menu was built.
        if (m_Space && m_MenuRow >= 0 && static_cast<size_t>(m_MenuRow) < m_Rows.size())
            if (CBoxing_Box* box = BoxOfMappingColumn(m_Boxes, m_MenuColumn);
                box && m_Rows[static_cast<size_t>(m_MenuRow)]->RemoveLink(box))
            {
                Fill(m_MenuRow);
                if (document)
                    document->SetModifiedFlag(true);
            }
        return true;
    default:
        return false;
    }
}

// Delete depends on the selected rows, while removing a signal depends on the cell noted by
// BuildContextMenu and needs a column that belongs to a box.
bool CView_BoxingMappingList::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    using namespace boxing_command;
    switch (id)
    {
    case kNewEntry:
        state.enabled = m_Space != nullptr;
        return true;
    case kDelete:
        state.enabled = m_Space && !SelectedEntries().empty();
        return true;
    case kRemoveSignal:
        state.enabled = m_Space && m_MenuRow >= 0 && static_cast<size_t>(m_MenuRow) < m_Rows.size() &&
                        BoxOfMappingColumn(m_Boxes, m_MenuColumn);
        return true;
    default:
        return false;
    }
}

void CView_BoxingMappingList::BeginDrag()
{
    const std::vector<CBoxing_MapEntry*> entries = SelectedEntries();
    if (entries.empty())
        return;
    // Components left from an earlier drag must go first, or they would travel along with the
    // selected entries.
    ClearDragComponents();
    for (CBoxing_MapEntry* entry : entries)
        AddDragComponent(entry, static_cast<uint32_t>(m_Aspect), this);
    RunComponentDrag(m_List, kDropEffectCopy | kDropEffectMove | kDropEffectLink);
}

uint32_t CView_BoxingMappingList::OnDragEnter(const QMimeData*, Qt::KeyboardModifiers keys, const QPoint& point)
{
    if (IsTabStripDrag(keys))
        return m_DropEffect = kDropEffectNone;
    const std::vector<CMatrix_Component*> dragged = GetDraggedComponents();
    m_DropHelper.OnDragEnter(point, boxing_views::ConstDragged(dragged));
    // One signal that is a target or a source is enough. Nodes, which the trees answer with a
    // link, are refused here, and the signal's direction is not compared with the aspect shown.
    const bool signals = std::any_of(dragged.begin(), dragged.end(), [](CMatrix_Component* c) {
        const auto* signal = dynamic_cast<CmSignal*>(c);
        return signal && (signal->IsTarget() || signal->IsSource());
    });
    m_DropEffect = signals ? kDropEffectLink : kDropEffectNone;
    return m_DropEffect;
}

uint32_t CView_BoxingMappingList::OnDragOver(const QMimeData*, Qt::KeyboardModifiers keys, const QPoint& point)
{
    m_DropHelper.OnDragOver(point);
    if (m_DropEffect != kDropEffectLink)
        return m_DropEffect;
    // With Ctrl held the answer is 1, with Shift added 9. Both contain the bit that OnDrop turns
    // down, so such a drop maps nothing. m_DropEffect is left alone, and letting go of Ctrl brings
    // the link back.
    if (keys.testFlag(Qt::ControlModifier))
        return keys.testFlag(Qt::ShiftModifier) ? 9u : 1u;
    return m_DropEffect;
}

bool CView_BoxingMappingList::OnDrop(const QMimeData*, uint32_t effect, const QPoint& point)
{
    m_DropHelper.OnDragLeave();
    m_DropEffect = kDropEffectNone;
    // Only the plain link drop maps signals.
    if (effect & 1u)
        return false;
    // The point is relative to this view, while itemAt and columnAt expect viewport coordinates;
    // without the mapping the header's height would shift the row.
    const QPoint at = m_List->viewport()->mapFrom(this, point);
    QTreeWidgetItem* item = m_List->itemAt(at);
    const int row = item ? m_List->indexOfTopLevelItem(item) : -1;
    const std::vector<CMatrix_Component*> dragged = GetDraggedComponents();
    if (row < 0 || static_cast<size_t>(row) >= m_Rows.size() || dragged.empty())
        return false;
    CBoxing_MapEntry* entry = m_Rows[static_cast<size_t>(row)];
    // Lists the logical columns as they stand from left to right, so the drop follows what the
    // user sees after moving columns.
    std::vector<int> order;
    for (int visual = 0; visual < m_List->header()->count(); ++visual)
        order.push_back(m_List->header()->logicalIndex(visual));
    // The result has one place per dragged component, which keeps boxes[i] in range below. Beside
    // the columns columnAt gives -1, so the places are all null and nothing is mapped.
    const std::vector<CBoxing_Box*> boxes = BoxesForMappingDrop(m_Boxes, order, m_List->columnAt(at.x()), dragged.size());
    bool mapped = false;
    // A component that is no signal still uses up its column. Dropping a signal, a node and a
    // signal on column 2 in the original order links boxes 0 and 2 and leaves box 1 as it was.
    for (size_t i = 0; i < dragged.size(); ++i)
        if (auto* signal = dynamic_cast<CmSignal*>(dragged[i]); signal && boxes[i])
        {
            entry->SetLink(boxes[i], signal);
            mapped = true;
        }
    if (mapped)
    {
        Fill(row);
        if (CMatrix_Document* document = GetDocument())
            document->SetModifiedFlag(true);
    }
    return mapped;
}

void CView_BoxingMappingList::OnDragLeave()
{
    m_DropHelper.OnDragLeave();
    // Forgets the answer of this drag; the next one sets its own on entry.
    m_DropEffect = kDropEffectNone;
}

// Has to run before a boxing window is built. ShowAspect asks for the mapping list and the box
// details by the same strings, so a name changed here must be changed there too.
void RegisterBoxingViews()
{
    RegisterViewClass("CView_BoxingTree", [] { return new CView_BoxingTree; });
    RegisterViewClass("CView_BoxingAspectTree", [] { return new CView_BoxingAspectTree; });
    RegisterViewClass("CView_BoxingMappingList", [] { return new CView_BoxingMappingList; });
    RegisterViewClass("CView_BoxDetails", [] { return new CView_BoxDetails; });
}

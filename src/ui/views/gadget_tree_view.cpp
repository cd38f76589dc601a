/*
 * Shows the gadgets of the document's matrix as a tree and keeps it in step with them. Build fills
 * it from the root's children; later, hint 30 rebuilds everything and hint 31 refreshes one
 * gadget, adding children not yet shown. m_Nodes maps each shown gadget to its item and its
 * expanded flag, and Insert relies on it to avoid duplicates. Expanding a node requests its
 * directory from the gadget, and a selection change is passed to the document's other views as
 * hint 33. Changes made by the code itself run with the tree's signals blocked, so that they are
 * not taken for user input.
 */
#include "ui/views/gadget_tree_view.h"

#include <QCursor>
#include <QHeaderView>
#include <QVBoxLayout>

#include "app/editor/document_templates.h"
#include "app/editor/editor_document.h"
#include "app/editor/floating_wnd.h"
#include "core/utility.h"
#include "document/matrix_document.h"
#include "gadgets/gadget.h"
#include "model/matrix.h"
#include "ui/controls/header_ctrl.h"

namespace gadget_tree_view {

constexpr int32_t kHintGadgetTreeChanged = 30;
constexpr int32_t kHintGadgetChanged = CGadget::kViewHint;  // 31
constexpr int32_t kHintGadgetSelected = 33;
constexpr size_t kGadgetsTemplate = 14;
constexpr char kTitle[] = "Gadgets";
constexpr int kImageOffline = 23;
constexpr int kImageOnline = 24;
const QColor kOwnLabel(0, 128, 255);

/// An item in natural order of its text (digit runs as numbers, letters without case).
class CGadgetItem final : public QTreeWidgetItem
{
public:
    explicit CGadgetItem(CGadget* gadget) : m_pGadget(gadget) {}
    CGadget* Gadget() const { return m_pGadget; }
    // Insert and sortChildren both use this comparison, so an item's first position agrees with
    // the later sort.
    bool operator<(const QTreeWidgetItem& other) const override
    {
        return CompareNatural(text(0).toStdString(), other.text(0).toStdString(), true) < 0;
    }

private:
    // Not owned; the item must not be used for its gadget after the gadget is deleted.
    CGadget* m_pGadget;
};

}  // namespace gadget_tree_view

CView_GadgetTree::CView_GadgetTree()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_Tree = new CTreeCtrlEx(this);
    m_Tree->setHeaderHidden(true);
    m_Tree->setRootIsDecorated(true);
    m_Tree->setIconSize(QSize(18, 18));
    m_Tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_Tree->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    m_Tree->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(m_Tree);
    connect(m_Tree, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelectionChanged(); });
    connect(m_Tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { OnExpanded(item, true); });
    connect(m_Tree, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) { OnExpanded(item, false); });
    // itemChanged is raised by any change to an item's data, not only by an edit, which is why
    // ShowName blocks the tree's signals.
    connect(m_Tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) { OnLabelEdited(item); });
    connect(m_Tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QTreeWidgetItem* item = m_Tree->itemAt(at);
        // Selecting the item first runs OnSelectionChanged, so m_pSelected is already the clicked
        // gadget when a menu command runs. A click on empty space leaves the selection as it is
        // and gives the shorter menu.
        if (item)
            m_Tree->setCurrentItem(item);
        if (m_ToolMenu)
            m_ToolMenu->close();
        m_ToolMenu = BuildContextMenu(GadgetOf(item) != nullptr);
        m_ToolMenu->setAttribute(Qt::WA_DeleteOnClose);
        m_ToolMenu->popup(m_Tree->viewport()->mapToGlobal(at));
    });
    m_SortTimer.setSingleShot(true);
    m_SortTimer.setInterval(kSortDelayMs);
    connect(&m_SortTimer, &QTimer::timeout, this, [this] { OnSortTimer(); });
}

CView_GadgetTree::~CView_GadgetTree()
{
    m_SortTimer.stop();
    m_Nodes.clear();
    {
        // Clearing a tree with a selection would otherwise call OnSelectionChanged and send a hint
        // from a view that is being destroyed.
        const QSignalBlocker blocker(m_Tree);
        m_Tree->clear();
    }
    CMatrix_Document* document = GetDocument();
    // Only the root of the configuration still open: a closed one took its gadgets with it.
    if (m_pRoot && document && dynamic_cast<CGadget*>(document->GetMatrix().GetGadgetTree()) == m_pRoot)
        m_pRoot->CheckUnsubscribe(0);
}

QTreeWidgetItem* CView_GadgetTree::ItemOf(const CGadget* gadget) const
{
    const auto found = m_Nodes.find(gadget);
    return found == m_Nodes.end() ? nullptr : found->second.item;
}

CGadget* CView_GadgetTree::GadgetOf(const QTreeWidgetItem* item) const
{
    // The cast gives null for a null item and for the tree's invisible root, so callers need no
    // check of their own.
    const auto* node = dynamic_cast<const gadget_tree_view::CGadgetItem*>(item);
    return node ? node->Gadget() : nullptr;
}

void CView_GadgetTree::OnInitialUpdate()
{
    if (CFloatingWnd* frame = GetParentFrame())
        frame->setWindowTitle(gadget_tree_view::kTitle);
    if (CMatrix_Document* document = GetDocument())
        UpdateDocumentViewsNow(document, this, gadget_tree_view::kHintGadgetSelected, nullptr);
    Build();
}

void CView_GadgetTree::Clear()
{
    // The pending sort points at a tree item, so it has to be dropped before the items are
    // deleted, or the timer would sort a freed one. The expanded flags go with m_Nodes, so a
    // rebuilt tree starts collapsed.
    m_SortTimer.stop();
    m_pPendingSort = nullptr;
    m_pSelected = nullptr;
    m_Nodes.clear();
    m_Tree->clear();
}

void CView_GadgetTree::Build()
{
    // While this is set, OnExpanded records the state but sends no directory request.
    m_bFilling = true;
    {
        const QSignalBlocker blocker(m_Tree);
        Clear();
    }
    if (CMatrix_Document* document = GetDocument())
    {
        CGadget* root = GetRootGadget(document->GetMatrix());
        // Kept so that the destructor can tell whether the open configuration still has this root
        // before it unsubscribes.
        m_pRoot = root;
        for (CGadget* child : root->GetChildren())
            InsertSubtree(child);
    }
    m_bFilling = false;
    // Clear ran with signals blocked, so the selection is reset and announced here by hand.
    OnSelectionChanged();
}

void CView_GadgetTree::InsertSubtree(CGadget* gadget)
{
    Insert(gadget);
    for (CGadget* child : gadget->GetChildren())
        InsertSubtree(child);
}

void CView_GadgetTree::ShowName(QTreeWidgetItem* item, CGadget* gadget)
{
    // OnLabelEdited itself ends in ShowName, so an unblocked change would call back into it. Only
    // the widget's signals are blocked; its model still tells the view to repaint.
    const QSignalBlocker blocker(m_Tree);
    item->setText(0, QString::fromStdString(gadget->GetLabel()));
    // A label of its own (not the device's name) is drawn in blue.
    item->setForeground(0, gadget->HasAlias() ? QBrush(gadget_tree_view::kOwnLabel) : QBrush());
    item->setIcon(0, ListPicture(gadget->IsOnline() ? gadget_tree_view::kImageOnline : gadget_tree_view::kImageOffline));
    // A gadget that can have children gets an expander even before any are known; without it the
    // user could not open the node and so trigger the directory request.
    item->setChildIndicatorPolicy(gadget->IsLeaf() ? QTreeWidgetItem::DontShowIndicatorWhenChildless
                                                   : QTreeWidgetItem::ShowIndicator);
}

QTreeWidgetItem* CView_GadgetTree::Insert(CGadget* gadget)
{
    if (!gadget)
        return nullptr;
    // Makes the call repeatable: a gadget already shown returns its existing item, unchanged.
    if (QTreeWidgetItem* item = ItemOf(gadget))
        return item;
    CGadget* parentGadget = gadget->GetParent();
    if (!parentGadget)
        return nullptr;  // the root itself is not shown
    // A parent without a parent is the root, so its children go to the top level. Otherwise the
    // recursion first creates missing ancestors.
    QTreeWidgetItem* parent = parentGadget->GetParent() ? Insert(parentGadget) : m_Tree->invisibleRootItem();
    if (!parent)
        return nullptr;
    auto* item = new gadget_tree_view::CGadgetItem(gadget);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    // The label must be set before the search below, because the comparison reads the item's text.
    ShowName(item, gadget);
    int at = 0;
    // Stops at the first sibling that sorts after the new item, so equal labels keep their order
    // of arrival. Between "Channel 2" and "Channel 10", "Channel 9" lands at index 1.
    while (at < parent->childCount() && !(*item < *parent->child(at)))
        ++at;
    {
        const QSignalBlocker blocker(m_Tree);
        parent->insertChild(at, item);
    }
    m_Nodes[gadget].item = item;
    if (parent != m_Tree->invisibleRootItem())
    {
        // The flag remembers that the user opened the node, perhaps before it had children, and
        // the item is opened again once one arrives.
        if (m_Nodes[parentGadget].expanded && !parent->isExpanded())
        {
            const QSignalBlocker blocker(m_Tree);  // its directory was asked for already
            parent->setExpanded(true);
        }
    }
    // The search above assumes sorted siblings, but ShowName can change a label without moving its
    // item; the delayed sort puts such items right.
    ScheduleSort(parent);
    return item;
}

void CView_GadgetTree::ScheduleSort(QTreeWidgetItem* parent)
{
    // Only one parent can wait at a time. Three inserts under one parent restart the timer and
    // cost one sort; an insert under another parent sorts the first at once and then waits for its
    // own.
    if (m_pPendingSort && m_pPendingSort != parent)
        SortChildren(m_pPendingSort);
    m_pPendingSort = parent;
    m_SortTimer.start();
}

void CView_GadgetTree::OnSortTimer()
{
    m_SortTimer.stop();
    QTreeWidgetItem* parent = m_pPendingSort;
    m_pPendingSort = nullptr;
    if (parent)
        SortChildren(parent);
}

void CView_GadgetTree::SortChildren(QTreeWidgetItem* parent)
{
    const QSignalBlocker blocker(m_Tree);
    parent->sortChildren(0, Qt::AscendingOrder);
}

void CView_GadgetTree::Refresh(CGadget* gadget)
{
    // Insert gives null for a null gadget and for the root, and the branch below tells the two
    // apart. Items are only added here; they are removed only when the tree is cleared.
    QTreeWidgetItem* item = Insert(gadget);
    if (!item)
    {
        // The root's new children are shown at the top.
        if (gadget && !gadget->GetParent())
            for (CGadget* child : gadget->GetChildren())
                if (!ItemOf(child))
                    InsertSubtree(child);
        return;
    }
    ShowName(item, gadget);
    for (CGadget* child : gadget->GetChildren())
        if (!ItemOf(child))
            InsertSubtree(child);
}

void CView_GadgetTree::OnUpdate(CView*, int32_t hint, CObject* object)
{
    using namespace gadget_tree_view;
    if (hint == kHintGadgetTreeChanged)
        Build();
    else if (hint == kHintGadgetChanged)
        if (auto* gadget = dynamic_cast<CGadget*>(object))
            Refresh(gadget);
}

void CView_GadgetTree::OnSelectionChanged()
{
    const QList<QTreeWidgetItem*> selected = m_Tree->selectedItems();
    // The commands act on m_pSelected, so it is updated before the other views hear of the change;
    // an empty selection is sent as null.
    m_pSelected = selected.isEmpty() ? nullptr : GadgetOf(selected.front());
    if (CMatrix_Document* document = GetDocument())
        UpdateDocumentViewsNow(document, this, gadget_tree_view::kHintGadgetSelected, m_pSelected);
}

void CView_GadgetTree::OnExpanded(QTreeWidgetItem* item, bool expanded)
{
    CGadget* gadget = GadgetOf(item);
    if (!gadget)
        return;
    m_Nodes[gadget].expanded = expanded;
    // The device answers with the node's directory; its gadgets arrive as hint 31.
    if (expanded && !m_bFilling)
        gadget->RequestDirectory();
}

void CView_GadgetTree::OnLabelEdited(QTreeWidgetItem* item)
{
    CGadget* gadget = GadgetOf(item);
    if (!gadget)
        return;
    const std::string text = item->text(0).toStdString();
    // An empty or unchanged text sets no alias and does not mark the document as modified;
    // ShowName below then puts the gadget's label back.
    if (!text.empty() && text != gadget->GetLabel())
    {
        gadget->SetAlias(text);
        if (CMatrix_Document* document = GetDocument())
            document->SetModifiedFlag(true);
    }
    ShowName(item, gadget);
}

void CView_GadgetTree::ExpandAll(QTreeWidgetItem* item)
{
    // Opening a closed item raises itemExpanded, so this also requests the directory of each
    // gadget it opens.
    item->setExpanded(true);
    for (int i = 0; i < item->childCount(); ++i)
        ExpandAll(item->child(i));
}

QMenu* CView_GadgetTree::BuildContextMenu(bool onGadget)
{
    using namespace gadget_tree_command;
    // The menu is a child of the view; the caller makes it delete itself when it closes.
    auto* menu = new QMenu(this);
    menu->setTitle(onGadget ? "Slot Selected" : "None Selected");
    auto add = [this, menu](const char* text, uint32_t id) { AddCommandAction(menu, this, *this, text, id); };
    if (onGadget)
    {
        add("Rebind", kRebind);
        add("Prune", kPrune);
        add("Export", kExport);
        menu->addSeparator();
    }
    add("Expand all used folders", kExpandUsed);
    add("Show Hidden", kShowHidden);
    menu->addSeparator();
    add("&New Meta Gadget", kNewMetaGadget);
    return menu;
}

bool CView_GadgetTree::OnCommand(uint32_t id)
{
    using namespace gadget_tree_command;
    switch (id)
    {
    case kPrune:
        if (m_pSelected)
            m_pSelected->PruneTree();
        return true;
    case kExpandUsed:
        // Without a selection ItemOf finds nothing and the command does nothing, yet it still
        // counts as handled. False is returned only for ids this view does not know.
        if (QTreeWidgetItem* item = ItemOf(m_pSelected))
            ExpandAll(item);
        return true;
    case kNewWindow:
        if (CMatrix_Document* document = GetDocument())
            if (const CDocTemplate* docTemplate = GetDocumentTemplates().Get(gadget_tree_view::kGadgetsTemplate))
                GetEditorDocument().OpenEditorFrame(*document, *docTemplate);
        return true;
    case kRebind:
    case kExport:
    case kShowHidden:
    case kNewMetaGadget:
        return true;  // disabled
    default:
        return false;
    }
}

bool CView_GadgetTree::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    using namespace gadget_tree_command;
    switch (id)
    {
    case kRebind:
    case kExport:
    case kShowHidden:     // offered; nothing on the command route handles it
    case kNewMetaGadget:  // offered; the meta gadgets window makes none either
        state.enabled = false;
        return true;
    case kPrune: state.enabled = m_pSelected != nullptr; return true;
    case kExpandUsed:
    case kNewWindow: state.enabled = true; return true;
    default: return false;
    }
}

void RegisterGadgetTreeView()
{
    // The factory is stored under the class name, so the view can be created from that string;
    // each call makes a new view.
    RegisterViewClass("CView_GadgetTree", [] { return new CView_GadgetTree; });
}

/*
 * Implements two tree controls. The item tree builds its search on two small steps, first child
 * and next sibling, and sorts by taking children out and putting them back in order. The
 * connection tree handles drags: entering starts a rest period and a timer, moving updates the
 * remembered point, each due period expands the collapsed item at that point, and leaving or
 * dropping stops both. What a drag may do on an item is left to the owner's callbacks.
 */
#include "ui/controls/tree_ctrl.h"

#include <QPainter>

#include <algorithm>
#include <chrono>
#include <vector>

namespace tree_ctrl {

constexpr int kDataRole = Qt::UserRole + 1;

// A steady clock never jumps when the system time is changed, so rest periods keep their length.
int64_t SteadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace tree_ctrl

CTreeCtrlEx::CTreeCtrlEx(QWidget* parent) : QTreeWidget(parent)
{
    setHeaderHidden(true);
    setColumnCount(1);
}

QTreeWidgetItem* CTreeCtrlEx::GetChildItem(const QTreeWidgetItem* item)
{
    return item && item->childCount() > 0 ? item->child(0) : nullptr;
}

QTreeWidgetItem* CTreeCtrlEx::GetNextSiblingItem(const QTreeWidgetItem* item) const
{
    if (!item)
        return nullptr;
    if (QTreeWidgetItem* parent = item->parent())
    {
        // The casts are needed only because Qt's index functions take non-const pointers; the item
        // is not changed.
        const int i = parent->indexOfChild(const_cast<QTreeWidgetItem*>(item));
        return i + 1 < parent->childCount() ? parent->child(i + 1) : nullptr;
    }
    // The index is -1 for an item that is not in this tree, and the result is then null.
    const int i = indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item));
    return i >= 0 && i + 1 < topLevelItemCount() ? topLevelItem(i + 1) : nullptr;
}

// The new item belongs to its parent or to the tree, which deletes it; callers must not.
QTreeWidgetItem* CTreeCtrlEx::InsertItem(const QString& text, qint64 data, QTreeWidgetItem* parent)
{
    auto* item = new QTreeWidgetItem(QStringList{text});
    item->setData(0, tree_ctrl::kDataRole, data);
    if (parent)
        parent->addChild(item);
    else
        addTopLevelItem(item);
    return item;
}

// Gives 0 for a null item and also for an item without data, so a stored 0 cannot be told from
// either.
qint64 CTreeCtrlEx::GetItemData(const QTreeWidgetItem* item)
{
    return item ? item->data(0, tree_ctrl::kDataRole).toLongLong() : 0;
}

void CTreeCtrlEx::SortChildren(QTreeWidgetItem* item)
{
    // Ignoring case makes "a" and "A" equal, and the stable sort then keeps them in their earlier
    // order.
    SortChildrenCB(item, [](const QTreeWidgetItem* a, const QTreeWidgetItem* b, CTreeCtrlEx&) {
        return a->text(0).compare(b->text(0), Qt::CaseInsensitive) < 0;
    });
}

void CTreeCtrlEx::SortChildrenCB(QTreeWidgetItem* item,
                                 const std::function<bool(const QTreeWidgetItem*, const QTreeWidgetItem*, CTreeCtrlEx&)>& less)
{
    // The children are out of the tree while they are compared, so `less` must not rely on their
    // parent or siblings. It must also be a strict ordering, false for equal items. A null `item`
    // sorts the root items.
    QList<QTreeWidgetItem*> children = item ? item->takeChildren() : QList<QTreeWidgetItem*>();
    if (!item)
        while (topLevelItemCount() > 0)
            children.push_back(takeTopLevelItem(0));
    std::stable_sort(children.begin(), children.end(),
                     [&](const QTreeWidgetItem* a, const QTreeWidgetItem* b) { return less(a, b, *this); });
    if (item)
        item->addChildren(children);
    else
        addTopLevelItems(children);
}

// Visits an item, then its subtree, then its next sibling. With roots A (children B and C) and D
// the order is A, B, C, D; starting at B it sees B and C but not D.
QTreeWidgetItem* CTreeCtrlEx::FindItemByData(qint64 data, QTreeWidgetItem* start) const
{
    for (QTreeWidgetItem* item = start ? start : GetRootItem(); item; item = GetNextSiblingItem(item))
    {
        if (GetItemData(item) == data)
            return item;
        // The child must be checked first: a null start means the root item, so recursing from a
        // leaf would begin the whole search again without end.
        if (QTreeWidgetItem* child = GetChildItem(item))
            if (QTreeWidgetItem* found = FindItemByData(data, child))
                return found;
    }
    return nullptr;
}

// --- CControl_ConnectionTreeCtrl --------------------------------------------------------------------

CControl_ConnectionTreeCtrl::CControl_ConnectionTreeCtrl(QWidget* parent, Clock clock)
    : QTreeView(parent), m_Clock(clock ? std::move(clock) : Clock(&tree_ctrl::SteadyMilliseconds))
{
    setObjectName("CControl_ConnectionTreeCtrl");
    setHeaderHidden(true);
    m_Timer.setSingleShot(true);  // rescheduled per period by OnTimer
    m_Timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_Timer, &QTimer::timeout, this, [this] { OnTimer(); });
    m_DropTarget.Register(viewport());  // the drags arrive at the viewport
}

uint32_t CControl_ConnectionTreeCtrl::OnDragEnter(const QMimeData*, Qt::KeyboardModifiers, const QPoint& point)
{
    m_Point = point;
    // The rest period and the timer start together. No effect is offered yet; OnDragOver decides
    // that once the drag moves on.
    m_Rest.Start(m_Clock());
    m_Timer.start(kHoverMs);
    return kDropEffectNone;
}

uint32_t CControl_ConnectionTreeCtrl::OnDragOver(const QMimeData* data, Qt::KeyboardModifiers, const QPoint& point)
{
    m_Point = point;
    const QModelIndex item = indexAt(point);
    // Over an item the owner sets the highlight itself, so it is cleared here only over empty
    // space. Without a callback nothing can be dropped.
    if (item.isValid())
        return dragOverItem ? dragOverItem(item, data) : kDropEffectNone;
    SetDropHighlight({});
    return kDropEffectNone;
}

bool CControl_ConnectionTreeCtrl::OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point)
{
    // The timer stops before the owner's callback runs, so no item expands while the drop is being
    // handled.
    StopTimer();
    const QModelIndex item = indexAt(point);
    SetDropHighlight({});
    return item.isValid() && dropOnItem && dropOnItem(item, data, effect);
}

void CControl_ConnectionTreeCtrl::OnDragLeave()
{
    StopTimer();
    SetDropHighlight({});
}

void CControl_ConnectionTreeCtrl::StopTimer()
{
    m_Rest.Stop();
    m_Timer.stop();
}

void CControl_ConnectionTreeCtrl::OnTimer()
{
    // A timeout after StopTimer must neither expand anything nor start the timer again.
    if (!m_Rest.IsRunning())
        return;
    const int64_t now = m_Clock();
    // The clock decides, not the timeout itself, so a timer that fires early just waits for the
    // remaining time.
    if (m_Rest.Due(now))
    {
        const QModelIndex item = indexAt(m_Point);
        if (item.isValid() && !isExpanded(item) && model() && model()->hasChildren(item))
            expand(item);
    }
    m_Timer.start(m_Rest.Remaining(now));
}

void CControl_ConnectionTreeCtrl::SetDropHighlight(const QModelIndex& item)
{
    if (QModelIndex(m_DropHighlight) == item)
        return;
    // The old row is repainted before the index is replaced, since its place is no longer known
    // afterwards. The stored index is persistent: it follows its row when the model changes and
    // turns invalid when the row is removed.
    if (m_DropHighlight.isValid())
        viewport()->update(visualRect(m_DropHighlight));
    m_DropHighlight = item;
    if (item.isValid())
        viewport()->update(visualRect(item));
}

void CControl_ConnectionTreeCtrl::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const
{
    // The drop target shows as selected while the drag is over it.
    if (!m_DropHighlight.isValid() || index != QModelIndex(m_DropHighlight))
    {
        QTreeView::drawRow(painter, option, index);
        return;
    }
    // Marks a copy of the option, so the row looks selected while the real selection stays as it
    // is.
    QStyleOptionViewItem marked(option);
    marked.state |= QStyle::State_Selected;
    QTreeView::drawRow(painter, marked, index);
}

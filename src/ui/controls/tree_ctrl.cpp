#include "ui/controls/tree_ctrl.h"

#include <algorithm>
#include <vector>

namespace tree_ctrl {

constexpr int kDataRole = Qt::UserRole + 1;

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
        const int i = parent->indexOfChild(const_cast<QTreeWidgetItem*>(item));
        return i + 1 < parent->childCount() ? parent->child(i + 1) : nullptr;
    }
    const int i = indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item));
    return i >= 0 && i + 1 < topLevelItemCount() ? topLevelItem(i + 1) : nullptr;
}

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

qint64 CTreeCtrlEx::GetItemData(const QTreeWidgetItem* item)
{
    return item ? item->data(0, tree_ctrl::kDataRole).toLongLong() : 0;
}

void CTreeCtrlEx::SortChildren(QTreeWidgetItem* item)
{
    SortChildrenCB(item, [](const QTreeWidgetItem* a, const QTreeWidgetItem* b, CTreeCtrlEx&) {
        return a->text(0).compare(b->text(0), Qt::CaseInsensitive) < 0;
    });
}

void CTreeCtrlEx::SortChildrenCB(QTreeWidgetItem* item,
                                 const std::function<bool(const QTreeWidgetItem*, const QTreeWidgetItem*, CTreeCtrlEx&)>& less)
{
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

QTreeWidgetItem* CTreeCtrlEx::FindItemByData(qint64 data, QTreeWidgetItem* start) const
{
    for (QTreeWidgetItem* item = start ? start : GetRootItem(); item; item = GetNextSiblingItem(item))
    {
        if (GetItemData(item) == data)
            return item;
        if (QTreeWidgetItem* child = GetChildItem(item))
            if (QTreeWidgetItem* found = FindItemByData(data, child))
                return found;
    }
    return nullptr;
}

// --- CControl_ConnectionTreeCtrl --------------------------------------------------------------------

CControl_ConnectionTreeCtrl::CControl_ConnectionTreeCtrl(QWidget* parent) : CTreeCtrlEx(parent)
{
    setObjectName("CControl_ConnectionTreeCtrl");
    m_Timer.setInterval(kHoverMs);  // runs until the drag leaves or drops
    QObject::connect(&m_Timer, &QTimer::timeout, this, [this] { OnTimer(); });
    m_DropTarget.Register(viewport());  // the drags arrive at the viewport
}

uint32_t CControl_ConnectionTreeCtrl::OnDragEnter(const QMimeData*, Qt::KeyboardModifiers, const QPoint& point)
{
    m_Point = point;
    m_Timer.start();
    return kDropEffectNone;
}

uint32_t CControl_ConnectionTreeCtrl::OnDragOver(const QMimeData*, Qt::KeyboardModifiers, const QPoint& point)
{
    m_Point = point;
    if (QTreeWidgetItem* item = HitTest(point))
        return dragOverItem ? dragOverItem(item) : kDropEffectNone;
    SetDropHighlight(nullptr);
    return kDropEffectNone;
}

bool CControl_ConnectionTreeCtrl::OnDrop(const QMimeData*, uint32_t effect, const QPoint& point)
{
    m_Timer.stop();
    QTreeWidgetItem* item = HitTest(point);
    return item && dropOnItem && dropOnItem(item, effect);
}

void CControl_ConnectionTreeCtrl::OnDragLeave()
{
    m_Timer.stop();
    SetDropHighlight(nullptr);
}

void CControl_ConnectionTreeCtrl::OnTimer()
{
    if (QTreeWidgetItem* item = HitTest(m_Point); item && !item->isExpanded())
        item->setExpanded(true);
}

void CControl_ConnectionTreeCtrl::SetDropHighlight(QTreeWidgetItem* item)
{
    if (m_DropHighlight == item)
        return;
    if (m_DropHighlight)
        m_DropHighlight->setBackground(0, QBrush());
    m_DropHighlight = item;
    if (item)
        item->setBackground(0, palette().highlight());
}

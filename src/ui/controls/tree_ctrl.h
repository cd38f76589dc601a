// CTreeCtrlEx: the editor's tree control with its item operations (root, child, sibling, hit
// test, sorting, depth-first search by item data). CControl_ConnectionTreeCtrl: the connection
// tree of the communication setup: a drag resting 750 ms on a collapsed item expands it (timer
// 722, running until the drag leaves or drops), and its owner decides about each drag-over and
// drop on an item.
#pragma once

#include <QTimer>
#include <QTreeWidget>

#include <functional>

#include "ui/controls/drop_target.h"

class CTreeCtrlEx : public QTreeWidget
{
public:
    explicit CTreeCtrlEx(QWidget* parent = nullptr);

    QTreeWidgetItem* HitTest(const QPoint& point) const { return itemAt(point); }
    QTreeWidgetItem* GetRootItem() const { return topLevelItemCount() > 0 ? topLevelItem(0) : nullptr; }
    static QTreeWidgetItem* GetChildItem(const QTreeWidgetItem* item);
    QTreeWidgetItem* GetNextSiblingItem(const QTreeWidgetItem* item) const;
    /// Appends an item with its text and data under `parent` (null: a root item).
    QTreeWidgetItem* InsertItem(const QString& text, qint64 data, QTreeWidgetItem* parent = nullptr);
    static qint64 GetItemData(const QTreeWidgetItem* item);
    /// The item's children in text order.
    void SortChildren(QTreeWidgetItem* item);
    /// The item's children by `less`, which also gets this tree.
    void SortChildrenCB(QTreeWidgetItem* item,
                        const std::function<bool(const QTreeWidgetItem*, const QTreeWidgetItem*, CTreeCtrlEx&)>& less);
    /// Depth-first from `start` (null: the root item) along the sibling chain; null when none.
    QTreeWidgetItem* FindItemByData(qint64 data, QTreeWidgetItem* start = nullptr) const;
};

class CControl_ConnectionTreeCtrl final : public CTreeCtrlEx, public IDropOperations
{
public:
    static constexpr int kHoverMs = 750;

    /// The owner's decisions: the drop effect over an item (it marks the item as drop target
    /// when it accepts), and the drop on an item.
    std::function<uint32_t(QTreeWidgetItem* item)> dragOverItem;
    std::function<bool(QTreeWidgetItem* item, uint32_t effect)> dropOnItem;

    explicit CControl_ConnectionTreeCtrl(QWidget* parent = nullptr);

    uint32_t OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    uint32_t OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    bool OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point) override;
    void OnDragLeave() override;
    /// Timer 722: the collapsed item under the drag expands.
    void OnTimer();
    void SetDropHighlight(QTreeWidgetItem* item);
    QTreeWidgetItem* GetDropHighlight() const { return m_DropHighlight; }
    bool IsTimerActive() const { return m_Timer.isActive(); }
    int TimerInterval() const { return m_Timer.interval(); }

private:
    QTimer m_Timer;
    QPoint m_Point;
    QTreeWidgetItem* m_DropHighlight = nullptr;
    COleDropTargetEx m_DropTarget;
};

// CTreeCtrlEx: the editor's tree control with its item operations (root, child, sibling, hit
// test, sorting, depth-first search by item data). CControl_ConnectionTreeCtrl: the connection
// tree of the communication setup: a drag resting 750 ms on a collapsed item expands it (timer
// 722, running until the drag leaves or drops, so further items expand while it rests), and its
// owner decides about each drag-over and drop on an item. The connection tree shows its owner's
// item model, so it is a tree view rather than an item tree.
#pragma once

#include <QPersistentModelIndex>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <functional>

#include "ui/controls/drag_rest_rules.h"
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

/// The connection tree of the communication setup, over its owner's item model. Timer 722
/// ticks while a drag is over the tree; the clock decides whether the drag rested a period.
class CControl_ConnectionTreeCtrl final : public QTreeView, public IDropOperations
{
public:
    static constexpr int kTimerId = 722;
    static constexpr int kHoverMs = 750;
    /// Milliseconds of a monotonic clock; the steady clock unless a test gives one.
    using Clock = std::function<int64_t()>;

    /// The owner's decisions: the drop effect over an item (it marks the item as drop target
    /// when it accepts), and the drop on an item.
    std::function<uint32_t(const QModelIndex& item, const QMimeData* data)> dragOverItem;
    std::function<bool(const QModelIndex& item, const QMimeData* data, uint32_t effect)> dropOnItem;

    explicit CControl_ConnectionTreeCtrl(QWidget* parent = nullptr, Clock clock = {});
    /// Another clock (tests of a window the program made).
    void SetClock(Clock clock) { m_Clock = std::move(clock); }

    uint32_t OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    uint32_t OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    bool OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point) override;
    void OnDragLeave() override;
    /// Timer 722: once the drag rested a period, the collapsed item under it expands.
    void OnTimer();
    void SetDropHighlight(const QModelIndex& item);
    QModelIndex GetDropHighlight() const { return m_DropHighlight; }
    bool IsTimerActive() const { return m_Rest.IsRunning(); }
    int TimerInterval() const { return kHoverMs; }

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void StopTimer();

    Clock m_Clock;
    CDragRestPeriods m_Rest{kHoverMs};
    QTimer m_Timer;
    QPoint m_Point;
    QPersistentModelIndex m_DropHighlight;
    COleDropTargetEx m_DropTarget;
};

#include "ui/controls/list_ctrl.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>
#include <numeric>
#include <vector>

#include "app/editor/main_frame.h"

namespace list_ctrl {

constexpr int kDataRole = Qt::UserRole + 1;

SScreenRect From(const QRect& r)
{
    return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
}

QRect To(const SScreenRect& r)
{
    return QRect(r.left, r.top, r.Width(), r.Height());
}

}  // namespace list_ctrl

// --- CListCtrlEx ----------------------------------------------------------------------------------

CListCtrlEx::CListCtrlEx(QWidget* parent) : QTableWidget(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setShowGrid(false);
    verticalHeader()->hide();
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
}

int CListCtrlEx::InsertColumnAutoWidth(const QString& heading, int column, Qt::Alignment format)
{
    if (column < 0)
        return -1;
    column = std::min(column, columnCount());
    insertColumn(column);
    auto* item = new QTableWidgetItem(heading);
    item->setTextAlignment(format | Qt::AlignVCenter);
    setHorizontalHeaderItem(column, item);
    setColumnWidth(column, QFontMetrics(font()).horizontalAdvance(heading) + 15);
    return column;
}

void CListCtrlEx::SetColumnFormat(int column, Qt::Alignment format)
{
    if (QTableWidgetItem* item = horizontalHeaderItem(column))
        item->setTextAlignment(format | Qt::AlignVCenter);
}

int CListCtrlEx::InsertOrSetItemText(int row, int subItem, const QString& text, int image)
{
    if (subItem == 0)
        return InsertItemWithData(row, text, 0, image);
    SetSubItemText(row, subItem, text, image);
    return row;
}

int CListCtrlEx::InsertItemWithData(int row, const QString& text, qint64 data, int image)
{
    row = std::clamp(row, 0, rowCount());
    insertRow(row);
    auto* item = new QTableWidgetItem(text);
    item->setData(list_ctrl::kDataRole, data);
    if (image != -1)
        item->setData(Qt::UserRole, image);
    setItem(row, 0, item);
    return row;
}

void CListCtrlEx::SetSubItemText(int row, int subItem, const QString& text, int image)
{
    if (row < 0 || row >= rowCount() || subItem < 0 || subItem >= columnCount())
        return;
    QTableWidgetItem* cell = item(row, subItem);
    if (!cell)
        setItem(row, subItem, cell = new QTableWidgetItem);
    cell->setText(text);
    if (image != -1)
        cell->setData(Qt::UserRole, image);
}

qint64 CListCtrlEx::GetItemData(int row) const
{
    const QTableWidgetItem* cell = item(row, 0);
    return cell ? cell->data(list_ctrl::kDataRole).toLongLong() : 0;
}

int CListCtrlEx::GetTotalColumnWidth() const
{
    int total = 0;
    for (int c = 0; c < columnCount(); ++c)
        total += columnWidth(c);
    return total;
}

void CListCtrlEx::DeleteAllColumns()
{
    while (columnCount() > 0)
        removeColumn(0);
}

void CListCtrlEx::SortByFirstColumnText()
{
    std::vector<int> order(static_cast<size_t>(rowCount()));
    std::iota(order.begin(), order.end(), 0);
    const auto text = [this](int row) {
        const QTableWidgetItem* cell = item(row, 0);
        return cell ? cell->text().toStdString() : std::string();
    };
    std::stable_sort(order.begin(), order.end(),
                     [&text](int a, int b) { return CompareFirstColumnText(text(a), text(b)) < 0; });
    std::vector<std::vector<QTableWidgetItem*>> rows;
    for (int row : order)
    {
        std::vector<QTableWidgetItem*> cells;
        for (int c = 0; c < columnCount(); ++c)
            cells.push_back(takeItem(row, c));
        rows.push_back(std::move(cells));
    }
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c)
            setItem(static_cast<int>(r), static_cast<int>(c), rows[r][c]);
}

void CListCtrlEx::FitColumnToClient(int column, bool scrollBarRoom)
{
    const int others = GetTotalColumnWidth() - columnWidth(column);
    setColumnWidth(column, FitColumnWidth(viewport()->width(), others, scrollBarRoom,
                                          style()->pixelMetric(QStyle::PM_ScrollBarExtent)));
}

void CListCtrlEx::FitTwoColumnsToClient(int first, int second, bool scrollBarRoom)
{
    const int others = GetTotalColumnWidth() - columnWidth(first) - columnWidth(second);
    const auto [a, b] = FitTwoColumnWidths(viewport()->width(), others, scrollBarRoom,
                                           style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    setColumnWidth(first, a);
    setColumnWidth(second, b);
}

void CListCtrlEx::DeselectAll()
{
    clearSelection();
}

void CListCtrlEx::SelectSingleItem(int row)
{
    DeselectAll();
    if (row >= 0 && row < rowCount())
        selectionModel()->select(model()->index(row, 0),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

int CListCtrlEx::GetFirstSelectedItem() const
{
    int first = -1;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        if (first < 0 || index.row() < first)
            first = index.row();
    return first;
}

int CListCtrlEx::FindItemByData(qint64 data) const
{
    for (int row = 0; row < rowCount(); ++row)
        if (GetItemData(row) == data)
            return row;
    return -1;
}

bool CListCtrlEx::GetSubItemRect(int row, int subItem, QRect& rect) const
{
    if (row < 0 || row >= rowCount() || subItem < 0 || subItem >= columnCount())
        return false;
    rect = visualRect(model()->index(row, subItem));
    return rect.isValid();
}

// --- CListViewEx -----------------------------------------------------------------------------------

/// Draws the current cell of the focused row unselected and the black focus frame.
class CListViewEx::CDelegate final : public QStyledItemDelegate
{
public:
    explicit CDelegate(CListViewEx& list) : QStyledItemDelegate(&list), m_List(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem o = option;
        const bool focused = m_List.currentIndex().row() == index.row();
        const bool selected = option.state & QStyle::State_Selected;
        if (selected && !CellDrawnSelected(selected, focused, index.column(), m_List.m_CurrentColumn))
        {
            o.state &= ~QStyle::State_Selected;
            painter->fillRect(option.rect, option.palette.base());  // over the row's selection
        }
        if (FocusFrameKind(m_List.m_CurrentColumn, m_List.m_GridLines) != EFocusFrame::Platform)
            o.state &= ~QStyle::State_HasFocus;  // the black frame instead
        QStyledItemDelegate::paint(painter, o, index);
        if (!focused)
            return;
        if (const std::optional<QRect> frame = m_List.FocusFrame(index.row()))
        {
            painter->save();
            painter->setClipRect(option.rect);
            painter->setPen(QPen(Qt::black, 0));
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(frame->adjusted(0, 0, -1, -1));
            painter->drawRect(frame->adjusted(1, 1, -2, -2));
            painter->restore();
        }
    }

private:
    CListViewEx& m_List;
};

CListViewEx::CListViewEx(QWidget* parent) : CListCtrlEx(parent)
{
    setObjectName("CListViewEx");
    setItemDelegate(new CDelegate(*this));
    // A chosen menu command runs through the main frame's routing, which reaches the active view.
    m_OnCommand = [](uint32_t command) {
        if (CMainFrame* main = GetMainFrame())
            main->OnCmdMsg(command);
    };
}

CListViewEx::~CListViewEx() = default;

void CListViewEx::SetCurrentColumn(int column)
{
    m_CurrentColumn = column;
    viewport()->update();
}

void CListViewEx::SetGridLines(bool on)
{
    m_GridLines = on;
    setShowGrid(on);
    viewport()->update();
}

QMenu* CListViewEx::GetContextMenu(QMenu&, int)
{
    return nullptr;
}

std::optional<QRect> CListViewEx::FocusFrame(int row) const
{
    const EFocusFrame kind = FocusFrameKind(m_CurrentColumn, m_GridLines);
    if (kind == EFocusFrame::Platform || row < 0 || row >= rowCount())
        return std::nullopt;
    QRect first, last, cell;
    if (!GetSubItemRect(row, 0, first) || !GetSubItemRect(row, columnCount() - 1, last))
        return std::nullopt;
    const QRect rowRect = first.united(last);
    if (kind == EFocusFrame::Cell && !GetSubItemRect(row, m_CurrentColumn, cell))
        return std::nullopt;
    const bool firstColumn = horizontalHeader()->logicalIndex(0) == m_CurrentColumn;
    return list_ctrl::To(FocusFrameRect(kind, list_ctrl::From(rowRect), list_ctrl::From(cell), m_GridLines,
                                        firstColumn, kBorder));
}

void CListViewEx::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex hit = indexAt(event->position().toPoint());
    const int column = hit.isValid() ? hit.column() : -1;
    CListCtrlEx::mousePressEvent(event);
    SetCurrentColumn(column);
}

void CListViewEx::contextMenuEvent(QContextMenuEvent* event)
{
    if (event->reason() == QContextMenuEvent::Keyboard)
        ShowContextMenu(std::nullopt);
    else
        ShowContextMenu(event->globalPos());
}

void CListViewEx::ShowContextMenu(std::optional<QPoint> global, const std::function<QAction*(QMenu&, QPoint)>& exec)
{
    int row = currentIndex().row();  // the selection mark
    std::optional<int> saved;
    QPoint at;
    if (!global)
    {
        QRect icon;
        if (!GetSubItemRect(row, 0, icon))
            icon = QRect(0, 0, 0, 0);
        const auto [x, y] = KeyboardMenuPoint(list_ctrl::From(icon));
        at = viewport()->mapToGlobal(QPoint(x, y));
    }
    else
    {
        at = *global;
        const QModelIndex hit = indexAt(viewport()->mapFromGlobal(at));
        if (hit.isValid() && hit.row() != row)
        {
            saved = row;
            row = hit.row();
        }
    }
    QMenu menu(this);
    QMenu* popup = GetContextMenu(menu, row);
    if (!popup)
        return;
    if (saved)
        setCurrentIndex(model()->index(row, 0));
    QAction* chosen = exec ? exec(*popup, at) : popup->exec(at);
    if (chosen && m_OnCommand)
        m_OnCommand(chosen->data().toUInt());
    if (saved)
        setCurrentIndex(model()->index(*saved, 0));
}

/*
 * Adds list-control behaviour to Qt tables: rows that carry a number, columns fitted to the
 * window, and a focus mark with a context menu. CListCtrlEx is the plain table. CListViewBase
 * works on a view it is given, tracks the current column, and supplies the delegate that reads
 * that column when painting. CListViewEx joins the two by passing its mouse and menu events on to
 * the base. The rules for colours, frames and widths come from helper functions that work on plain
 * numbers and rectangles.
 */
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

// Qt::UserRole already holds the image index, so the row's number takes the next role.
constexpr int kDataRole = Qt::UserRole + 1;

SScreenRect From(const QRect& r)
{
    // Right and bottom are exclusive here, unlike QRect::right(), which is one less than x +
    // width.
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
    // A negative position is refused, while one past the end appends; the returned index is the
    // place really used.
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

// Sub-item 0 always inserts a new row, so a row is built from column 0 first and the other columns
// are set at the returned index, which can differ from the one passed in.
int CListCtrlEx::InsertOrSetItemText(int row, int subItem, const QString& text, int image)
{
    if (subItem == 0)
        return InsertItemWithData(row, text, 0, image);
    SetSubItemText(row, subItem, text, image);
    return row;
}

int CListCtrlEx::InsertItemWithData(int row, const QString& text, qint64 data, int image)
{
    // Out-of-range rows are clamped: a negative one inserts at the top, a large one appends. Rows
    // at or after the position move down by one.
    row = std::clamp(row, 0, rowCount());
    insertRow(row);
    auto* item = new QTableWidgetItem(text);
    item->setData(list_ctrl::kDataRole, data);
    // With -1 no image is stored at all, so the role stays unset.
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
    // Cells are created on first use; the table takes ownership of the new item.
    if (!cell)
        setItem(row, subItem, cell = new QTableWidgetItem);
    cell->setText(text);
    // An image of -1 keeps the one the cell already has.
    if (image != -1)
        cell->setData(Qt::UserRole, image);
}

// A row without an item in column 0 reads as 0, the same as a row whose number is 0.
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

// Sorts a list of row numbers first and moves the items afterwards. Order {2, 0, 1} means that the
// old row 2 becomes row 0. The row's number is stored in the item of column 0 and so travels with
// it.
void CListCtrlEx::SortByFirstColumnText()
{
    std::vector<int> order(static_cast<size_t>(rowCount()));
    std::iota(order.begin(), order.end(), 0);
    const auto text = [this](int row) {
        const QTableWidgetItem* cell = item(row, 0);
        return cell ? cell->text().toStdString() : std::string();
    };
    // Rows that compare equal keep their present order.
    std::stable_sort(order.begin(), order.end(),
                     [&text](int a, int b) { return CompareFirstColumnText(text(a), text(b)) < 0; });
    std::vector<std::vector<QTableWidgetItem*>> rows;
    // All items are taken out before any is put back, because setItem deletes an item still
    // sitting in the target cell.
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
    // The column's own width is left out, so the result does not depend on how wide it was before.
    const int others = GetTotalColumnWidth() - columnWidth(column);
    setColumnWidth(column, FitColumnWidth(viewport()->width(), others, scrollBarRoom,
                                          style()->pixelMetric(QStyle::PM_ScrollBarExtent)));
}

void CListCtrlEx::FitTwoColumnsToClient(int first, int second, bool scrollBarRoom)
{
    // Both columns must be different, or the same width would be subtracted twice.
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
    // Selects the row without moving the current index, so keyboard focus stays where it was. A
    // row out of range leaves nothing selected.
    if (row >= 0 && row < rowCount())
        selectionModel()->select(model()->index(row, 0),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

int CListCtrlEx::GetFirstSelectedItem() const
{
    int first = -1;
    // selectedRows() promises no order, so the smallest row is searched for.
    for (const QModelIndex& index : selectionModel()->selectedRows())
        if (first < 0 || index.row() < first)
            first = index.row();
    return first;
}

// Returns the first match when several rows carry the same number; searching for 0 also finds rows
// without an item in column 0.
int CListCtrlEx::FindItemByData(qint64 data) const
{
    for (int row = 0; row < rowCount(); ++row)
        if (GetItemData(row) == data)
            return row;
    return -1;
}

// Leaves rect untouched when an index is out of range; a cell with no visible rectangle, such as
// one in a hidden column, also gives false.
bool CListCtrlEx::GetSubItemRect(int row, int subItem, QRect& rect) const
{
    if (row < 0 || row >= rowCount() || subItem < 0 || subItem >= columnCount())
        return false;
    rect = visualRect(model()->index(row, subItem));
    return rect.isValid();
}

// --- CListViewBase ---------------------------------------------------------------------------------

/// Draws the current cell of the focused row unselected and the black focus frame.
class CListViewBase::CDelegate final : public QStyledItemDelegate
{
public:
    // The view is the parent and therefore owns the delegate; setItemDelegate takes no ownership.
    explicit CDelegate(CListViewBase& base) : QStyledItemDelegate(&base.m_View), m_Base(base) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem o = option;
        const bool focused = m_Base.m_View.currentIndex().row() == index.row();
        const bool selected = option.state & QStyle::State_Selected;
        if (selected && !CellDrawnSelected(selected, focused, index.column(), m_Base.m_CurrentColumn))
        {
            o.state &= ~QStyle::State_Selected;
            painter->fillRect(option.rect, option.palette.base());  // over the row's selection
        }
        if (FocusFrameKind(m_Base.m_CurrentColumn, m_Base.m_GridLines) != EFocusFrame::Platform)
            o.state &= ~QStyle::State_HasFocus;  // the black frame instead
        QStyledItemDelegate::paint(painter, o, index);
        if (!focused)
            return;
        if (const std::optional<QRect> frame = m_Base.FocusFrame(index.row()))
        {
            painter->save();
            // The frame may span the whole row while paint is called per cell, so each cell draws
            // just its own slice.
            painter->setClipRect(option.rect);
            painter->setPen(QPen(Qt::black, 0));
            painter->setBrush(Qt::NoBrush);
            // drawRect with a one-pixel pen covers one pixel more than the width and height, hence
            // the -1. The second rectangle lies just inside and makes the frame two pixels thick.
            painter->drawRect(frame->adjusted(0, 0, -1, -1));
            painter->drawRect(frame->adjusted(1, 1, -2, -2));
            painter->restore();
        }
    }

private:
    CListViewBase& m_Base;
};

CListViewBase::CListViewBase(QTableView& view) : m_View(view)
{
    // A chosen menu command runs through the main frame's routing, which reaches the active view.
    m_OnCommand = [](uint32_t command) {
        if (CMainFrame* main = GetMainFrame())
            main->OnCmdMsg(command);
    };
}

QStyledItemDelegate* CListViewBase::MakeDelegate()
{
    return new CDelegate(*this);
}

void CListViewBase::SetCurrentColumn(int column)
{
    m_CurrentColumn = column;
    // The whole viewport is repainted because the frame and the unselected cell can affect more
    // than the clicked cell.
    m_View.viewport()->update();
}

void CListViewBase::SetGridLines(bool on)
{
    m_GridLines = on;
    m_View.setShowGrid(on);
    m_View.viewport()->update();
}

// Gives an invalid rectangle when there is no model or the cell does not exist; callers test
// isValid().
QRect CListViewBase::CellRect(int row, int column) const
{
    const QAbstractItemModel* model = m_View.model();
    if (!model || row < 0 || column < 0 || row >= model->rowCount() || column >= model->columnCount())
        return {};
    return m_View.visualRect(model->index(row, column));
}

std::optional<QRect> CListViewBase::FocusFrame(int row) const
{
    const EFocusFrame kind = FocusFrameKind(m_CurrentColumn, m_GridLines);
    const QAbstractItemModel* model = m_View.model();
    if (kind == EFocusFrame::Platform || !model || row < 0 || row >= model->rowCount() || model->columnCount() == 0)
        return std::nullopt;
    // The row reaches from the leftmost to the rightmost shown column.
    const QHeaderView* header = m_View.horizontalHeader();
    // The header is asked for the columns at the visual ends, since the user may have moved
    // columns and logical column 0 need not be leftmost.
    const QRect first = CellRect(row, header->logicalIndex(0));
    const QRect last = CellRect(row, header->logicalIndex(model->columnCount() - 1));
    if (!first.isValid() || !last.isValid())
        return std::nullopt;
    const QRect rowRect = first.united(last);
    const QRect cell = kind == EFocusFrame::Cell ? CellRect(row, m_CurrentColumn) : QRect();
    if (kind == EFocusFrame::Cell && !cell.isValid())
        return std::nullopt;
    const bool firstColumn = header->logicalIndex(0) == m_CurrentColumn;
    return list_ctrl::To(FocusFrameRect(kind, list_ctrl::From(rowRect), list_ctrl::From(cell), m_GridLines,
                                        firstColumn, kBorder));
}

// A press on empty space sets the column to -1, meaning no current cell.
void CListViewBase::OnMousePress(const QPoint& point)
{
    const QModelIndex hit = m_View.indexAt(point);
    SetCurrentColumn(hit.isValid() ? hit.column() : -1);
}

// Without a global point the menu opens at the current row's first shown cell. With one, the row
// under the pointer is made current while the menu is open, and the former row is put back
// afterwards.
void CListViewBase::ShowContextMenu(std::optional<QPoint> global, const MenuProvider& provider, const MenuRunner& run)
{
    int row = m_View.currentIndex().row();  // the selection mark
    std::optional<int> saved;
    QPoint at;
    if (!global)
    {
        QRect icon = CellRect(row, m_View.horizontalHeader()->logicalIndex(0));
        // With no usable cell the menu point is worked out from an empty rectangle at the
        // viewport's corner.
        if (!icon.isValid())
            icon = QRect(0, 0, 0, 0);
        const auto [x, y] = KeyboardMenuPoint(list_ctrl::From(icon));
        at = m_View.viewport()->mapToGlobal(QPoint(x, y));
    }
    else
    {
        at = *global;
        const QModelIndex hit = m_View.indexAt(m_View.viewport()->mapFromGlobal(at));
        if (hit.isValid() && hit.row() != row)
        {
            saved = row;
            row = hit.row();
        }
    }
    QMenu menu(&m_View);
    QMenu* popup = provider ? provider(menu, row) : nullptr;
    // The provider is asked before the current row is moved, so a missing menu leaves the view
    // unchanged.
    if (!popup)
        return;
    const QAbstractItemModel* model = m_View.model();
    if (saved && model)
        m_View.setCurrentIndex(model->index(row, 0));
    QAction* chosen = run ? run(*popup, at) : popup->exec(at);
    // Sent before the former row is restored, so the command's handler still finds the clicked row
    // current. An action without data sends 0.
    if (chosen && m_OnCommand)
        m_OnCommand(chosen->data().toUInt());
    // If no row was current before, saved is -1, the index is invalid and the view ends up with no
    // current row again.
    if (saved && model)
        m_View.setCurrentIndex(model->index(*saved, 0));
}

// --- CListViewEx -----------------------------------------------------------------------------------

CListViewEx::CListViewEx(QWidget* parent) : CListCtrlEx(parent)
{
    setObjectName("CListViewEx");
    setItemDelegate(m_Base.MakeDelegate());
}

CListViewEx::~CListViewEx() = default;

// Null means no menu: ShowContextMenu then returns without showing anything.
QMenu* CListViewEx::GetContextMenu(QMenu&, int)
{
    return nullptr;
}

void CListViewEx::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    // The table handles the press first, so the current row is already the new one when the column
    // is set and the repaint requested.
    CListCtrlEx::mousePressEvent(event);
    m_Base.OnMousePress(at);
}

void CListViewEx::contextMenuEvent(QContextMenuEvent* event)
{
    // A menu key gives no meaningful pointer position, so the place is derived from the current
    // row.
    if (event->reason() == QContextMenuEvent::Keyboard)
        ShowContextMenu(std::nullopt);
    else
        ShowContextMenu(event->globalPos());
}

void CListViewEx::ShowContextMenu(std::optional<QPoint> global, const std::function<QAction*(QMenu&, QPoint)>& exec)
{
    m_Base.ShowContextMenu(
        global, [this](QMenu& menu, int row) { return GetContextMenu(menu, row); }, exec);
}

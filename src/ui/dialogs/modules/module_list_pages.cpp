/*
 * Implements the module pages that centre on tables. Each page keeps a plain record, fills its
 * table from it, and turns clicks, buttons, edits and drops into a row and column that the record
 * accepts or refuses. An accepted change is normally followed by a refresh that rebuilds the cells
 * and, where rows can be selected, restores the selection and button states. The custom delegates
 * draw from the page's record, hot cell and dragged component, so changing those needs a viewport
 * repaint. The tables are created in Lay, so methods that change the record call EnsureBuilt
 * first.
 */
#include "ui/dialogs/modules/module_list_pages.h"

#include <QCheckBox>
#include <QEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QStyledItemDelegate>

#include <chrono>
#include <climits>
#include <cstring>

#include "model/signal.h"
#include "modules/advanced_ocp.h"
#include "gadgets/gadget_parameter.h"
#include "modules/ember_function.h"
#include "modules/multi_source_apology.h"
#include "modules/source_replacement.h"
#include "timing/gpi.h"
#include "ui/controls/bitmap_dc.h"
#include "ui/controls/component_drop.h"
#include "ui/controls/picture_buttons.h"

using namespace module_pages;

namespace module_list_pages {

constexpr int kCrossWidth = 16;
// Taken off the target field's minimum width to size the two wide columns in Lay.
constexpr int kSpareWidth = 20;
constexpr int kConnectorWidth = 32;
// Zero lies within the range; the top is the largest value a signed 32-bit integer holds.
constexpr SRange kUnsignedMs{0, INT32_MAX};
constexpr char kPositiveMessage[] = "Enter a positive integer.";

/// A drop cell's hatched ground: the window colour (the highlight on a selected row) crossed by
/// lines tinted while a drag passes.
void PaintDropCell(QPainter& painter, const QStyleOptionViewItem& option, EDropTint tint)
{
    // The selected state has to be honoured here because OverItsGround later removes it from the
    // option that draws the text.
    const bool selected = option.state & QStyle::State_Selected;
    const QColor window = option.palette.color(selected ? QPalette::Highlight : QPalette::Base);
    // The mask keeps the low 24 bits, so the hatch colour is derived from the colour channels
    // without whatever lies above them.
    const ColorValue lines = DropHatchColour(FromQColor(window) & 0xFFFFFF, tint);
    // Inset by one pixel on each side, so the hatching leaves the cell's outermost pixels
    // untouched.
    DrawHatchedRect(painter, option.rect.adjusted(1, 1, -1, -1), window, ToQColor(lines));
}

/// The cell's text over a ground painted already (no selection fill), 12 pixels from the left
/// (the item view's own margin is 3).
QStyleOptionViewItem OverItsGround(const QStyleOptionViewItem& option)
{
    QStyleOptionViewItem over = option;
    over.rect.adjust(9, 0, 0, 0);
    // Left in place, the selected state would make the base delegate fill the cell and cover the
    // hatching. With it cleared the base draws in the Text colour, so that role takes the
    // highlighted text colour to stay readable on the selected ground.
    if (over.state & QStyle::State_Selected)
    {
        over.state &= ~QStyle::State_Selected;
        over.palette.setColor(QPalette::Text, option.palette.color(QPalette::HighlightedText));
    }
    return over;
}

/// The delete area of a cell: its rightmost 16 pixels, deflated by 2.
QRect CrossArea(const QRect& cell)
{
    // QRect::right() is the last pixel inside the cell, hence the + 1. For a cell ending at pixel
    // 99 the strip covers 84 to 99, and the deflation leaves 86 to 97, 12 pixels wide.
    return QRect(cell.right() - kCrossWidth + 1, cell.top(), kCrossWidth, cell.height()).adjusted(2, 2, -2, -2);
}

/// Paints the entry cells: the red cross on the hot cell that holds something, the strokes that
/// tie an entry's rows together, the separator above each entry; response times edited in place.
class CApologyListDelegate final : public QStyledItemDelegate
{
public:
    // The table becomes the delegate's parent, so the page must have created its list before this
    // runs.
    explicit CApologyListDelegate(CPropertyPage_Module_ApologyMultiSource& page)
        : QStyledItemDelegate(page.List()), m_Page(page)
    {
    }

    // Paints in layers: the hatched ground of a drop cell, the text from the base class, then
    // separator, cross and connector on top. The order matters because each layer covers the one
    // before it.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const auto& rows = m_Page.ShownRows();
        // A row with no entry row behind it gets the plain look, which also keeps the vector
        // access below in bounds.
        if (index.row() < 0 || index.row() >= static_cast<int>(rows.size()))
        {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const SApologyRow& row = rows[static_cast<size_t>(index.row())];
        if (SApologyMultiSourcePage::IsDropCell(row, index.column()))
        {
            PaintDropCell(*painter, option, SApologyMultiSourcePage::CellTint(row, index.column(), m_Page.DraggedOver()));
            QStyledItemDelegate::paint(painter, OverItsGround(option), index);
        }
        else
            QStyledItemDelegate::paint(painter, option, index);
        const SApologyMultiSourcePage& record = m_Page.GetRecord();
        // The view uses one painter for many cells, so the pen set below must not leak into the
        // next one.
        painter->save();
        const QRect cell = option.rect;
        if (index.column() == 0 && row.kind == eeApologyPrimary)
        {
            // One stroke starting in column 0 runs 1000 pixels to the right, so the other columns
            // draw no separator of their own.
            painter->setPen(QColor(192, 192, 192));
            painter->drawLine(0, cell.top(), 1000, cell.top());
        }
        // Hovering alone is not enough: an empty cell has nothing to clear, so it shows no cross.
        if (index.column() <= kApologySilenceColumn && m_Page.HotCell() == std::make_pair(index.row(), index.column()) &&
            record.CellReference(row, index.column()))
        {
            painter->setPen(QPen(QColor(220, 0, 0), 2));
            // The 12 pixel wide clear area shrinks to 8 for the strokes. Clicks are tested against
            // the larger area, so a press just beside the strokes still counts.
            const QRect cross = CrossArea(cell).adjusted(2, 2, -2, -2);
            painter->drawLine(cross.topLeft(), cross.bottomRight());
            painter->drawLine(cross.topRight(), cross.bottomLeft());
        }
        if (index.column() == 2)
            PaintConnector(*painter, cell, row, record);
        painter->restore();
    }

    // The editor must stay a QLineEdit, since the two methods below cast to it without a check.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return new QLineEdit(parent);
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        // When the row no longer exists the editor is left empty.
        if (const auto* row = RowOf(index))
            static_cast<QLineEdit*>(editor)->setText(QString::fromStdString(m_Page.GetRecord().ResponseEditText(*row)));
    }
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override
    {
        // The list is rebuilt after the edit has closed, never under the closing editor.
        const int row = index.row();
        const std::string text = static_cast<QLineEdit*>(editor)->text().toStdString();
        CPropertyPage_Module_ApologyMultiSource* page = &m_Page;
        // The row and text are captured by value because the editor and the index may be gone when
        // the queued call runs. The page is the context object, so Qt drops the call if the page
        // is destroyed first.
        QMetaObject::invokeMethod(page, [page, row, text] { page->EditResponseTime(row, text); }, Qt::QueuedConnection);
    }

private:
    const SApologyRow* RowOf(const QModelIndex& index) const
    {
        const auto& rows = m_Page.ShownRows();
        return index.row() >= 0 && index.row() < static_cast<int>(rows.size()) ? &rows[static_cast<size_t>(index.row())] : nullptr;
    }
    // Draws one row's share of the strokes in the narrow third column; neighbouring rows meet to
    // form one figure. A cell at left 400, top 100 and height 30 has its bottom at 129 and its
    // middle y at 114. The heights used below assume the row above is as tall as this one.
    static void PaintConnector(QPainter& painter, const QRect& cell, const SApologyRow& row, const SApologyMultiSourcePage& record)
    {
        painter.setPen(QPen(Qt::black, 1));
        const int x = cell.left();
        const int y = (cell.top() + cell.bottom()) / 2;
        const int h = cell.height();
        const SApologyEntry& entry = record.entries[static_cast<size_t>(row.entry)];
        // The vertical line sits 24 pixels in and overshoots the cell by 2 pixels at both ends, so
        // that it joins the lines of the adjacent rows without a gap. In the example it runs from
        // 98 to 131 at x 424.
        const QLine spine(x + 24, cell.top() - 2, x + 24, cell.bottom() + 2);
        switch (row.kind)
        {
        case eeApologyPrimary:
            // Without a primary signal a straight stroke crosses the cell and meets the full
            // vertical line.
            if (!entry.primary.signal)
            {
                painter.drawLine(x, y, x + 30, y);
                painter.drawLine(spine);
            }
            else
            {
                // With a primary signal the left stroke stops 3 pixels below the middle, and a
                // separate slanted stroke leads out to the right 8 pixels below it. For y 114 the
                // first ends at (408, 117) and the second runs from (405, 117) through (415, 122)
                // to (430, 122).
                const QPoint first[] = {{x, y}, {x + 8, y}, {x + 8, y + 3}};
                const QPoint second[] = {{x + 5, y + 3}, {x + 15, y + 8}, {x + 30, y + 8}};
                painter.drawPolyline(first, 3);
                painter.drawPolyline(second, 3);
                // The vertical line ends 12 pixels below the middle here instead of passing the
                // cell's bottom; the next row's line carries on from its own top.
                painter.drawLine(x + 24, cell.top() - 2, x + 24, y + 12);
            }
            break;
        case eeApologyPrimarySecondary:
            // Reaches up into the row above, ending 13 pixels below that row's middle. For the
            // second row of the example y is 144, so the stroke goes from 144 up to 127. It is
            // drawn only when the primary row has a matching left stroke to continue.
            if (entry.primary.signal)
                painter.drawLine(x + 8, y, x + 8, y - h + 13);
            painter.drawLine(spine);
            break;
        case eeApologyBackup:
        {
            // The stroke climbs to the row above: right to its middle when the primary has a
            // silence reference, otherwise to 12 pixels below it. With y 144 and h 30 that means
            // 114 or 126.
            const QPoint line[] = {{x, y}, {x + 8, y}, {x + 8, entry.primary.silence ? y - h : y - h + 12}};
            painter.drawPolyline(line, 3);
            painter.drawLine(spine);
            break;
        }
        case eeApologyBackupSecondary:
            painter.drawLine(spine);
            break;
        }
    }

    // The reference stays valid because the delegate belongs to the table, which is itself a child
    // of the page.
    CPropertyPage_Module_ApologyMultiSource& m_Page;
};

}  // namespace module_list_pages

CPropertyPage_Module_ApologyMultiSource::CPropertyPage_Module_ApologyMultiSource() : CRecordFormPage("Apology (Multi Source)") {}

// Lays out the fields from top to bottom and ends with RefreshList, which needs the table to
// exist. The table has no selection: the hot cell, the click handler and the event filter decide
// what happens on it.
void CPropertyPage_Module_ApologyMultiSource::Lay()
{
    using namespace module_list_pages;
    SApologyMultiSourcePage& r = m_Record;
    Row("Module Name:", {NameField(r.name)});
    CControl_ComponentDrop* target = Drop(1571, r.target, 2);
    Row("Target:", {target});
    m_pList = new QTableWidget(0, 4, this);
    m_pList->setObjectName("1620");
    m_pList->setHorizontalHeaderLabels({"Sources", "Silence Detection", " ", "Response Time"});
    m_pList->verticalHeader()->hide();
    m_pList->setSelectionMode(QAbstractItemView::NoSelection);
    // Editing starts only from the click handler below, so the record can rule out rows whose time
    // may not be edited.
    m_pList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pList->setShowGrid(false);
    m_pList->setWordWrap(false);
    // Without tracking, Qt reports mouse moves only while a button is held, and the hot cell would
    // not follow the pointer.
    m_pList->setMouseTracking(true);
    // Mouse events of an item view arrive at its viewport, so a filter on the table itself would
    // miss them.
    m_pList->viewport()->installEventFilter(this);
    // setItemDelegate does not take ownership; the delegate is freed through its parent, the
    // table.
    m_pList->setItemDelegate(new CApologyListDelegate(*this));
    // A target field at least 300 wide gives columns of 280; one of 210 would give 190 and is
    // raised to 200.
    const int width = std::max(200, target->minimumWidth() - kSpareWidth);
    m_pList->setColumnWidth(0, width);
    m_pList->setColumnWidth(1, width);
    m_pList->setColumnWidth(2, kConnectorWidth);
    m_pList->horizontalHeader()->setStretchLastSection(true);
    m_pList->setMinimumHeight(200);
    Wide(m_pList);
    Row(nullptr, {Check(1606, "Recover from Apology after", r.recoverEnabled),
                  WithUnit(Number(1603, r.recoverMs, kUnsignedMs, kPositiveMessage), "ms")});
    Row(nullptr, {Check(1671, "Recover on primary (first) source change and suspend silence detection for",
                        r.recoverOnPrimaryChange),
                  WithUnit(Number(1609, r.suspendMs, kUnsignedMs, kPositiveMessage), "ms")});
    Row("All Silence GPO:", {Drop(1608, r.allSilenceGpo, 2)});
    Row("Disable GPI:", {Drop(1610, r.disableGpi, 1)});
    // The flags mark the whole time column editable, so this check does the narrowing: only the
    // primary and backup rows of an entry other than the last open an editor.
    connect(m_pList, &QTableWidget::cellClicked, this, [this](int row, int column) {
        const SApologyRow* at = RowAt(row);
        if (column == kApologyTimeColumn && at && !m_Record.IsLastEntry(*at) &&
            (at->kind == eeApologyPrimary || at->kind == eeApologyBackup))
            m_pList->editItem(m_pList->item(row, column));
    });
    RefreshList();
}

// Gives null for -1, which HitCell reports when no cell is hit, and for a row past the end. The
// pointer leads into m_Rows and is invalid once RefreshList has replaced that vector, so callers
// refresh last.
const SApologyRow* CPropertyPage_Module_ApologyMultiSource::RowAt(int row) const
{
    return row >= 0 && row < static_cast<int>(m_Rows.size()) ? &m_Rows[static_cast<size_t>(row)] : nullptr;
}

// Rebuilds every cell from the record. Normalizing comes first because it may change the entries,
// and the rows taken afterwards refer to entries by index.
void CPropertyPage_Module_ApologyMultiSource::RefreshList()
{
    m_Record.NormalizeEntries();
    m_Rows = m_Record.Rows();
    // Held off while cells are replaced, so the table is not repainted for each item; the viewport
    // update at the end shows the result at once.
    m_pList->setUpdatesEnabled(false);
    m_pList->setRowCount(static_cast<int>(m_Rows.size()));
    for (int row = 0; row < static_cast<int>(m_Rows.size()); ++row)
        for (int column = 0; column < 4; ++column)
        {
            auto* item = new QTableWidgetItem(QString::fromStdString(m_Record.CellText(m_Rows[static_cast<size_t>(row)], column)));
            // Items are not selectable, in keeping with the table's selection mode.
            Qt::ItemFlags flags = Qt::ItemIsEnabled;
            if (column == kApologyTimeColumn)
                flags |= Qt::ItemIsEditable;
            item->setFlags(flags);
            // Grey text marks a cell that refers to nothing.
            if (column <= kApologySilenceColumn && !m_Record.CellReference(m_Rows[static_cast<size_t>(row)], column))
                item->setForeground(QColor(128, 128, 128));
            // The table owns the item and deletes the one it replaces, so item pointers must not
            // be kept across a refresh.
            m_pList->setItem(row, column, item);
        }
    m_pList->setUpdatesEnabled(true);
    m_pList->viewport()->update();
}

// Returns false and leaves the list as it is when the row does not exist or the record refuses the
// component. OnDrop relies on that result to decide whether the base class gets the drop.
bool CPropertyPage_Module_ApologyMultiSource::DropOnCell(int row, int column, CMatrix_Component* component)
{
    EnsureBuilt();
    const SApologyRow* at = RowAt(row);
    if (!at || !m_Record.Drop(*at, column, component))
        return false;
    RefreshList();
    return true;
}

// Called for a press on the cross. It returns false for a row that does not exist or a cell the
// record does not clear.
bool CPropertyPage_Module_ApologyMultiSource::ClearCell(int row, int column)
{
    EnsureBuilt();
    const SApologyRow* at = RowAt(row);
    if (!at || !m_Record.Clear(*at, column))
        return false;
    RefreshList();
    return true;
}

// Usually reached through the delegate's queued call, by which time the list may have been
// rebuilt. The row is therefore looked up again, and one that has vanished is ignored.
bool CPropertyPage_Module_ApologyMultiSource::EditResponseTime(int row, const std::string& text)
{
    EnsureBuilt();
    const SApologyRow* at = RowAt(row);
    if (!at || !m_Record.EditResponseTime(*at, text))
        return false;
    RefreshList();
    return true;
}

// The pair (-1, -1) stands for no hot cell. The early return matters because this runs on every
// mouse move and would otherwise repaint the list each time.
void CPropertyPage_Module_ApologyMultiSource::SetHotCell(int row, int column)
{
    if (m_Hot == std::make_pair(row, column))
        return;
    m_Hot = {row, column};
    if (m_pList)
        m_pList->viewport()->update();
}

// Tracks the hot cell and handles presses on the cross. Moves and leaves are passed on, so the
// table still does its own work with them.
bool CPropertyPage_Module_ApologyMultiSource::eventFilter(QObject* watched, QEvent* event)
{
    if (m_pList && watched == m_pList->viewport())
    {
        if (event->type() == QEvent::MouseMove)
        {
            // The event was sent to the viewport, so its position is already in the coordinates
            // indexAt expects.
            const QModelIndex index = m_pList->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
            SetHotCell(index.isValid() ? index.row() : -1, index.isValid() ? index.column() : -1);
        }
        else if (event->type() == QEvent::Leave)
            SetHotCell(-1, -1);
        else if (event->type() == QEvent::MouseButtonPress)
        {
            const QPoint point = static_cast<QMouseEvent*>(event)->position().toPoint();
            const QModelIndex index = m_pList->indexAt(point);
            if (index.isValid() && index.column() <= kApologySilenceColumn &&
                module_list_pages::CrossArea(m_pList->visualRect(index)).contains(point))
            {
                // The press is swallowed whether or not the cell held anything, so a click in this
                // area reaches neither the table nor its click handler.
                ClearCell(index.row(), index.column());
                return true;
            }
        }
    }
    return CRecordFormPage::eventFilter(watched, event);
}

// Takes a point in page coordinates. Outside the viewport, which includes the header, and in the
// blank area below the rows it gives (-1, -1).
std::pair<int, int> CPropertyPage_Module_ApologyMultiSource::HitCell(const QPoint& point) const
{
    const QPoint local = m_pList->viewport()->mapFrom(this, point);
    if (!m_pList->viewport()->rect().contains(local))
        return {-1, -1};
    const QModelIndex index = m_pList->indexAt(local);
    return {index.isValid() ? index.row() : -1, index.isValid() ? index.column() : -1};
}

uint32_t CPropertyPage_Module_ApologyMultiSource::OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys,
                                                             const QPoint& point)
{
    const std::deque<SDraggedComponent> dragged = DraggedComponents();
    // Only the first dragged component counts: it decides the tint of the cells here, and
    // OnDragOver and OnDrop test the same one. The pointer is kept until the drag leaves or drops.
    m_Dragged = dragged.empty() ? nullptr : dragged.front().component;
    if (m_pList)
        m_pList->viewport()->update();
    return CRecordFormPage::OnDragEnter(data, keys, point);
}

void CPropertyPage_Module_ApologyMultiSource::OnDragLeave()
{
    // Cleared before the repaint so that the cells lose their drag tint.
    m_Dragged = nullptr;
    if (m_pList)
        m_pList->viewport()->update();
    CRecordFormPage::OnDragLeave();
}

// Answers for the whole table, header included; the rest of the page goes to the base class. Over
// the header HitCell finds no row, so the answer there is no drop.
uint32_t CPropertyPage_Module_ApologyMultiSource::OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point)
{
    if (!m_pList || !m_pList->rect().contains(m_pList->mapFrom(this, point)))
        return CRecordFormPage::OnDragOver(data, keys, point);
    const std::deque<SDraggedComponent> dragged = DraggedComponents();
    const auto [row, column] = HitCell(point);
    if (row < 0 || dragged.empty() || !SApologyMultiSourcePage::Accepts(column, dragged.front().component))
        return CControl_ComponentDrop::kDropEffectNone;
    return CControl_ComponentDrop::kDropEffectLink;
}

bool CPropertyPage_Module_ApologyMultiSource::OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point)
{
    // Qt sends no leave event after a drop, so the tint has to be removed here as well.
    m_Dragged = nullptr;
    if (m_pList)
        m_pList->viewport()->update();
    if (!m_pList || !m_pList->rect().contains(m_pList->mapFrom(this, point)))
        return CRecordFormPage::OnDrop(data, effect, point);
    const std::deque<SDraggedComponent> dragged = DraggedComponents();
    const auto [row, column] = HitCell(point);
    // A drop that no cell takes falls through to the base class below.
    if (!dragged.empty() && DropOnCell(row, column, dragged.front().component))
    {
        // Ends the drag for the base class too, since its own OnDrop is bypassed on this path.
        CRecordFormPage::OnDragLeave();
        return true;
    }
    return CRecordFormPage::OnDrop(data, effect, point);
}

// --- advanced OCP -----------------------------------------------------------------------------

namespace module_list_pages {

/// Paints the red cross on the hot signal cell; descriptions are edited in place, and an edit
/// left by clicking elsewhere is discarded (Enter and Tab store it).
class COcpListDelegate final : public QStyledItemDelegate
{
public:
    // One delegate serves one list; the list index tells the record which columns hold signals and
    // which rows to read.
    COcpListDelegate(CPropertyPage_Module_AdvancedOCP& page, int list)
        : QStyledItemDelegate(page.List(list)), m_Page(page), m_List(list)
    {
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (SAdvancedOCPPage::IsSignalColumn(m_List, index.column()))
        {
            PaintDropCell(*painter, option, SAdvancedOCPPage::CellTint(m_List, index.column(), m_Page.DraggedOver()));
            QStyledItemDelegate::paint(painter, OverItsGround(option), index);
        }
        else
            QStyledItemDelegate::paint(painter, option, index);
        // The cross goes on after the text, and only when the hovered cell really holds a signal.
        if (m_Page.IsHotCell(m_List, index.row(), index.column()) &&
            m_Page.GetRecord().CellSignal(m_List, index.row(), index.column()))
        {
            painter->save();
            painter->setPen(QPen(QColor(220, 0, 0), 2));
            const QRect cross = CrossArea(option.rect).adjusted(2, 2, -2, -2);
            painter->drawLine(cross.topLeft(), cross.bottomRight());
            painter->drawLine(cross.topRight(), cross.bottomLeft());
            painter->restore();
        }
    }
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return new QLineEdit(parent);
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        // The editor starts from the stored description, not from CellText, which supplies the
        // text on display.
        const auto& rows = m_Page.GetRecord().lists[m_List];
        if (index.row() >= 0 && index.row() < static_cast<int>(rows.size()))
            static_cast<QLineEdit*>(editor)->setText(QString::fromStdString(rows[static_cast<size_t>(index.row())].description));
    }
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override
    {
        const int row = index.row();
        const int list = m_List;
        const std::string text = static_cast<QLineEdit*>(editor)->text().toStdString();
        CPropertyPage_Module_AdvancedOCP* page = &m_Page;
        // Queued so that the table is not rebuilt while the editor is still closing. Everything
        // the call needs is copied, and Qt discards it if the page goes first.
        QMetaObject::invokeMethod(page, [page, list, row, text] { page->EditDescription(list, row, text); }, Qt::QueuedConnection);
    }

protected:
    // The base class would store the text when the editor loses focus. Emitting closeEditor
    // without commitData skips setModelData, so the typed text is dropped. Returning false lets
    // the editor still handle its own loss of focus.
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::FocusOut)
        {
            auto* editor = qobject_cast<QWidget*>(object);
            if (editor)
                Q_EMIT const_cast<COcpListDelegate*>(this)->closeEditor(editor, QAbstractItemDelegate::NoHint);
            return false;
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    CPropertyPage_Module_AdvancedOCP& m_Page;
    int m_List;
};

}  // namespace module_list_pages

CPropertyPage_Module_AdvancedOCP::CPropertyPage_Module_AdvancedOCP() : CRecordFormPage("Advanced OCP/RCP") {}

// Builds both lists in one loop, so the arrays of titles, ids, tables and buttons share the list
// index. The final RefreshLists fills the tables and sets the button states.
void CPropertyPage_Module_AdvancedOCP::Lay()
{
    Row("Module Name:", {NameField(m_Record.name)});
    static const char* const kTitles[2] = {"Workstations: ( from left to right )", "OCP Slots: ( from left to right )"};
    static const char* const kListIds[2] = {"1815", "1816"};
    // Each row follows the order of kButtonTexts. The positions 0 to 3 are used again for the
    // connections below and in UpdateButtons, so the order must stay the same in all of them.
    static const int kButtonIds[2][4] = {{1818, 1817, 1473, 1474}, {1334, 1331, 1122, 1123}};
    static const char* const kButtonTexts[4] = {"ADD", "DEL", "UP", "DOWN"};
    for (int list = 0; list < 2; ++list)
    {
        Heading(kTitles[list]);
        auto* table = new QTableWidget(0, SAdvancedOCPPage::Columns(list), this);
        table->setObjectName(kListIds[list]);
        table->setHorizontalHeaderLabels(list == kOcpWorkstations ? QStringList{"Number", "Description", "Monitor", "Default"}
                                                                  : QStringList{"Number", "Description", "Assignment"});
        table->verticalHeader()->hide();
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setSelectionMode(QAbstractItemView::SingleSelection);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->setMouseTracking(true);
        table->viewport()->installEventFilter(this);
        table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
        table->setColumnWidth(0, 70);
        table->setMinimumHeight(150);
        // Stored before the delegate is made, because the delegate's constructor asks the page for
        // this list.
        m_Lists[list] = table;
        table->setItemDelegate(new module_list_pages::COcpListDelegate(*this, list));
        auto* holder = new QWidget(this);
        auto* line = new QHBoxLayout(holder);
        line->setContentsMargins(0, 0, 0, 0);
        table->setParent(holder);
        line->addWidget(table, 1);
        auto* buttons = new QWidget(holder);
        line->addWidget(buttons);
        auto* column = new QVBoxLayout(buttons);
        column->setContentsMargins(0, 0, 0, 0);
        for (int b = 0; b < 4; ++b)
        {
            auto* button = new QPushButton(kButtonTexts[b], buttons);
            button->setObjectName(QString::number(kButtonIds[list][b]));
            // In a dialog an auto-default button can react to Enter, which here is also the key
            // that stores a description.
            button->setAutoDefault(false);
            column->addWidget(button);
            m_Buttons[list][b] = button;
        }
        column->addStretch(1);
        Wide(holder);
        // The list index is captured by value; the loop variable no longer exists when a button is
        // clicked.
        connect(m_Buttons[list][0], &QPushButton::clicked, this, [this, list] { OnAdd(list); });
        connect(m_Buttons[list][1], &QPushButton::clicked, this, [this, list] { OnDelete(list); });
        connect(m_Buttons[list][2], &QPushButton::clicked, this, [this, list] { OnMove(list, -1); });
        connect(m_Buttons[list][3], &QPushButton::clicked, this, [this, list] { OnMove(list, 1); });
        connect(table, &QTableWidget::itemSelectionChanged, this, [this, list] {
            // Whole rows are selected one at a time, so any selected item gives the row; no item
            // means -1.
            const QList<QTableWidgetItem*> selected = m_Lists[list]->selectedItems();
            m_Selected[list] = selected.isEmpty() ? -1 : selected.front()->row();
            UpdateButtons();
        });
        connect(table, &QTableWidget::cellClicked, this, [this, list](int row, int column) {
            // Column 1 holds the descriptions. Since the edit triggers are off, this click is what
            // opens the editor.
            if (column == 1)
                m_Lists[list]->editItem(m_Lists[list]->item(row, column));
        });
    }
    Note("* Attach the joystick GPIs to the sources with meta gadgets of the alias \"Joystick\".");
    RefreshLists();
}

// Rebuilds both tables, then puts back the remembered selections. It is the common last step of
// each change to the record.
void CPropertyPage_Module_AdvancedOCP::RefreshLists()
{
    for (int list = 0; list < 2; ++list)
    {
        QTableWidget* table = m_Lists[list];
        // With signals on, clearSelection would run the selection handler, which sets m_Selected
        // to -1 before the check below could read it.
        const QSignalBlocker quiet(table);
        table->setRowCount(static_cast<int>(m_Record.lists[list].size()));
        for (int row = 0; row < table->rowCount(); ++row)
            for (int column = 0; column < SAdvancedOCPPage::Columns(list); ++column)
            {
                auto* item = new QTableWidgetItem(QString::fromStdString(m_Record.CellText(list, row, column)));
                Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
                if (column == 1)
                    flags |= Qt::ItemIsEditable;
                item->setFlags(flags);
                if (m_Record.IsPlaceholder(list, row, column))
                    item->setForeground(QColor(192, 192, 192));
                table->setItem(row, column, item);
            }
        table->clearSelection();
        // A remembered row that no longer exists becomes no selection: with three rows, 2 is
        // selected again while 3 turns into -1.
        if (m_Selected[list] >= 0 && m_Selected[list] < table->rowCount())
            table->selectRow(m_Selected[list]);
        else
            m_Selected[list] = -1;
        table->viewport()->update();
    }
    // The selection handler was silenced during the rebuild, so the buttons are brought up to date
    // by hand.
    UpdateButtons();
}

// Button 0, ADD, is left alone and so stays usable with an empty list or without a selection. The
// other three depend on the selected row and the row count.
void CPropertyPage_Module_AdvancedOCP::UpdateButtons()
{
    for (int list = 0; list < 2; ++list)
    {
        const SStackButtons buttons = OcpButtons(m_Selected[list], static_cast<int>(m_Record.lists[list].size()));
        m_Buttons[list][1]->setEnabled(buttons.remove);
        m_Buttons[list][2]->setEnabled(buttons.up);
        m_Buttons[list][3]->setEnabled(buttons.down);
    }
}

// The row needs no check here: RefreshLists turns one outside the list into no selection.
void CPropertyPage_Module_AdvancedOCP::SelectRow(int list, int row)
{
    EnsureBuilt();
    m_Selected[list] = row;
    RefreshLists();
}

int CPropertyPage_Module_AdvancedOCP::SelectedRow(int list) const { return m_Selected[list]; }

void CPropertyPage_Module_AdvancedOCP::OnAdd(int list)
{
    EnsureBuilt();
    // The row that Add returns becomes the selection, so the buttons act on it straight away.
    m_Selected[list] = m_Record.Add(list);
    RefreshLists();
}

void CPropertyPage_Module_AdvancedOCP::OnDelete(int list)
{
    EnsureBuilt();
    // The record decides whether the row can go, which includes the case of -1 for no selection.
    if (!m_Record.Remove(list, m_Selected[list]))
        return;
    m_Selected[list] = -1;  // no row is selected afterwards
    RefreshLists();
}

// A delta of -1 moves up and 1 moves down. The selection follows only after the record has agreed:
// row 2 moved by -1 becomes row 1 and stays selected.
void CPropertyPage_Module_AdvancedOCP::OnMove(int list, int delta)
{
    EnsureBuilt();
    if (!m_Record.Move(list, m_Selected[list], delta))
        return;
    m_Selected[list] += delta;  // the moved row stays selected
    RefreshLists();
}

// Gives false without a refresh when the record refuses the component for this cell.
bool CPropertyPage_Module_AdvancedOCP::DropOnCell(int list, int row, int column, CMatrix_Component* component)
{
    EnsureBuilt();
    if (!m_Record.Drop(list, row, column, component))
        return false;
    RefreshLists();
    return true;
}

// The result tells the event filter whether to consume the press.
bool CPropertyPage_Module_AdvancedOCP::ClearCell(int list, int row, int column)
{
    EnsureBuilt();
    if (!m_Record.Clear(list, row, column))
        return false;
    RefreshLists();
    return true;
}

// Runs from the delegate's queued call, after the editor has closed, so rebuilding the lists is
// harmless to it.
bool CPropertyPage_Module_AdvancedOCP::EditDescription(int list, int row, const std::string& text)
{
    EnsureBuilt();
    if (!m_Record.SetDescription(list, row, text))
        return false;
    RefreshLists();
    return true;
}

// The list index is part of the key, so one hot cell is shared by both tables and moving into one
// list takes the cross off the other.
void CPropertyPage_Module_AdvancedOCP::SetHotCell(int list, int row, int column)
{
    if (m_Hot == std::make_tuple(list, row, column))
        return;
    m_Hot = {list, row, column};
    RepaintLists();
}

void CPropertyPage_Module_AdvancedOCP::RepaintLists()
{
    // An entry is null until Lay has created that table.
    for (QTableWidget* table : m_Lists)
        if (table)
            table->viewport()->update();
}

bool CPropertyPage_Module_AdvancedOCP::IsHotCell(int list, int row, int column) const
{
    return m_Hot == std::make_tuple(list, row, column);
}

bool CPropertyPage_Module_AdvancedOCP::eventFilter(QObject* watched, QEvent* event)
{
    for (int list = 0; list < 2; ++list)
    {
        QTableWidget* table = m_Lists[list];
        if (!table || watched != table->viewport())
            continue;
        if (event->type() == QEvent::MouseMove)
        {
            const QModelIndex index = table->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
            // With no cell under the pointer all three parts become -1, the same value a leave
            // sets.
            SetHotCell(index.isValid() ? list : -1, index.isValid() ? index.row() : -1, index.isValid() ? index.column() : -1);
        }
        else if (event->type() == QEvent::Leave)
            SetHotCell(-1, -1, -1);
        else if (event->type() == QEvent::MouseButtonPress)
        {
            const QPoint point = static_cast<QMouseEvent*>(event)->position().toPoint();
            const QModelIndex index = table->indexAt(point);
            // The press is consumed only if a cell was really cleared. Otherwise a click near the
            // right edge of a cell still selects the row or opens the description editor.
            if (index.isValid() && module_list_pages::CrossArea(table->visualRect(index)).contains(point) &&
                ClearCell(list, index.row(), index.column()))
                return true;
        }
    }
    return CRecordFormPage::eventFilter(watched, event);
}

// Tells two misses apart: a list of -1 means the point is over neither viewport, while a valid
// list with row -1 means the blank area of that list. The drag methods treat them differently.
std::tuple<int, int, int> CPropertyPage_Module_AdvancedOCP::HitCell(const QPoint& point) const
{
    for (int list = 0; list < 2; ++list)
    {
        QTableWidget* table = m_Lists[list];
        const QPoint local = table->viewport()->mapFrom(this, point);
        if (!table->viewport()->rect().contains(local))
            continue;
        const QModelIndex index = table->indexAt(local);
        return {list, index.isValid() ? index.row() : -1, index.isValid() ? index.column() : -1};
    }
    return {-1, -1, -1};
}

// Remembers the first dragged component, so that both lists can tint the signal cells according to
// it.
uint32_t CPropertyPage_Module_AdvancedOCP::OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point)
{
    const std::deque<SDraggedComponent> dragged = DraggedComponents();
    m_Dragged = dragged.empty() ? nullptr : dragged.front().component;
    RepaintLists();
    return CRecordFormPage::OnDragEnter(data, keys, point);
}

void CPropertyPage_Module_AdvancedOCP::OnDragLeave()
{
    m_Dragged = nullptr;
    RepaintLists();
    CRecordFormPage::OnDragLeave();
}

uint32_t CPropertyPage_Module_AdvancedOCP::OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point)
{
    const auto [list, row, column] = HitCell(point);
    // Outside the lists the form's own fields answer. Over a list the page decides alone, and its
    // blank area refuses the drop.
    if (list < 0)
        return CRecordFormPage::OnDragOver(data, keys, point);
    const std::deque<SDraggedComponent> dragged = DraggedComponents();
    if (row < 0 || dragged.empty() || !SAdvancedOCPPage::Accepts(list, column, dragged.front().component))
        return CControl_ComponentDrop::kDropEffectNone;
    return CControl_ComponentDrop::kDropEffectLink;
}

bool CPropertyPage_Module_AdvancedOCP::OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point)
{
    // Done before anything else, so that the tint disappears even when the drop is refused or
    // lands on another field.
    m_Dragged = nullptr;
    RepaintLists();
    const auto [list, row, column] = HitCell(point);
    if (list < 0)
        return CRecordFormPage::OnDrop(data, effect, point);
    const std::deque<SDraggedComponent> dragged = DraggedComponents();
    if (!dragged.empty() && DropOnCell(list, row, column, dragged.front().component))
    {
        // The base class has not seen this drop, so its leave handling is run to finish the drag.
        CRecordFormPage::OnDragLeave();
        return true;
    }
    return CRecordFormPage::OnDrop(data, effect, point);
}

// --- conditional source replacement -----------------------------------------------------------

CPropertyPage_Module_ConditionalSourceReplacement::CPropertyPage_Module_ConditionalSourceReplacement()
    : CRecordFormPage("Conditional Source Replacement")
{
}

// Builds the source field and the table with its buttons, fills them, and only then starts the
// timer, so that a tick finds the rows in place.
void CPropertyPage_Module_ConditionalSourceReplacement::Lay()
{
    Row("Module Name:", {NameField(m_Record.name)});
    Row("Source to Replace:", {Drop(1803, m_Record.sourceToReplace)});
    auto* holder = new QWidget(this);
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(0, 0, 0, 0);
    m_pList = new QTableWidget(0, 3, holder);
    m_pList->setObjectName("1804");
    m_pList->setHorizontalHeaderLabels({"Conditional Sources", "Disable", "Reserve"});
    m_pList->verticalHeader()->hide();
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pList->setShowGrid(true);
    m_pList->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_pList->setColumnWidth(1, 150);
    m_pList->setColumnWidth(2, 150);
    m_pList->setMinimumHeight(240);
    line->addWidget(m_pList, 1);
    auto* buttons = new QWidget(holder);
    auto* column = new QVBoxLayout(buttons);
    column->setContentsMargins(0, 0, 0, 0);
    m_pUp = new QPushButton("UP", buttons);
    m_pUp->setObjectName("1120");
    m_pDelete = new QPushButton("DEL", buttons);
    m_pDelete->setObjectName("1330");
    m_pDown = new QPushButton("DOWN", buttons);
    m_pDown->setObjectName("1121");
    for (QPushButton* button : {m_pUp, m_pDelete, m_pDown})
    {
        button->setAutoDefault(false);
        column->addWidget(button);
    }
    column->addStretch(1);
    line->addWidget(buttons);
    Wide(holder);
    Note("* Drop sources and the controling GPIs into the fields");
    connect(m_pUp, &QPushButton::clicked, this, [this] { OnMove(-1); });
    connect(m_pDown, &QPushButton::clicked, this, [this] { OnMove(1); });
    connect(m_pDelete, &QPushButton::clicked, this, [this] { OnDelete(); });
    // Follows the user's selection. RefreshList blocks this signal while it rebuilds, so the
    // handler does not disturb the remembered row.
    connect(m_pList, &QTableWidget::itemSelectionChanged, this, [this] {
        const QList<QTableWidgetItem*> selected = m_pList->selectedItems();
        m_Selected = selected.isEmpty() ? -1 : selected.front()->row();
        UpdateButtons();
    });
    RefreshList();
    m_MarkTimer.setInterval(kMarkTimerMs);
    connect(&m_MarkTimer, &QTimer::timeout, this, [this] {
        using namespace std::chrono;
        // The steady clock does not jump when the system time is changed, so the phases keep their
        // length.
        OnMarkTimer(static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count()));
    });
    m_MarkTimer.start();
}

// Divides the time into phases of 500 ms and acts only when the phase flips: 1499 / 500 is 2, an
// even phase, and 1500 / 500 is 3, an odd one. Returns true for a flip. Ticks within the same
// phase cost nothing more than this comparison.
bool CPropertyPage_Module_ConditionalSourceReplacement::OnMarkTimer(uint64_t milliseconds)
{
    const bool phase = ((milliseconds / 500) & 1) != 0;
    if (phase == m_bBlinkPhase)
        return false;
    m_bBlinkPhase = phase;
    // The phase only sets the pace here. The colours come from asking the record about each row
    // again.
    UpdateMarks();
    return true;
}

// Colours only the Disable column. An empty brush gives the cell its normal ground back, so a mark
// disappears once the record no longer reports it.
void CPropertyPage_Module_ConditionalSourceReplacement::UpdateMarks()
{
    if (!m_pList)
        return;
    // Changing an item's background makes the table emit its change signals.
    const QSignalBlocker quiet(m_pList);
    for (int row = 0; row < m_pList->rowCount(); ++row)
        if (QTableWidgetItem* item = m_pList->item(row, 1))
            item->setBackground(m_Record.MarkedRed(row) ? QBrush(QColor(216, 0, 0)) : QBrush());
    m_pList->viewport()->update();
}

// Makes sure each component the record refers to has a hold in m_Holds. Nothing is released here:
// a component whose row was deleted keeps its hold.
void CPropertyPage_Module_ConditionalSourceReplacement::HoldRows()
{
    auto hold = [this](CMatrix_Component* component) {
        if (!component)
            return;
        // One hold per component is enough, so a source used in two rows is added once. The search
        // is linear over the holds.
        for (const CComponentHold<CMatrix_Component>& held : m_Holds)
            if (held.GetHeld() == component)
                return;
        m_Holds.emplace_back(component);
    };
    hold(m_Record.sourceToReplace);
    for (const SReplacementRow& row : m_Record.rows)
    {
        hold(row.source);
        hold(row.condition);
        hold(row.reserve);
    }
}

// Takes the holds before the table is filled, then rebuilds the cells, marks, selection and
// buttons in that order.
void CPropertyPage_Module_ConditionalSourceReplacement::RefreshList()
{
    HoldRows();
    // Keeps clearSelection below from resetting m_Selected through the selection handler.
    const QSignalBlocker quiet(m_pList);
    m_pList->setRowCount(static_cast<int>(m_Record.rows.size()));
    for (int row = 0; row < m_pList->rowCount(); ++row)
        for (int column = 0; column < 3; ++column)
        {
            auto* item = new QTableWidgetItem(QString::fromStdString(m_Record.CellText(row, column)));
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            m_pList->setItem(row, column, item);
        }
    // Has to follow the loop, because the marks are set on the items just created.
    UpdateMarks();
    m_pList->clearSelection();
    // After a deletion the remembered row may lie past the end; it then becomes no selection.
    if (m_Selected >= 0 && m_Selected < m_pList->rowCount())
        m_pList->selectRow(m_Selected);
    else
        m_Selected = -1;
    UpdateButtons();
}

// Uses the same rule for the buttons as the OCP lists, fed with this table's selection and row
// count.
void CPropertyPage_Module_ConditionalSourceReplacement::UpdateButtons()
{
    const SStackButtons buttons = OcpButtons(m_Selected, static_cast<int>(m_Record.rows.size()));
    m_pDelete->setEnabled(buttons.remove);
    m_pUp->setEnabled(buttons.up);
    m_pDown->setEnabled(buttons.down);
}

void CPropertyPage_Module_ConditionalSourceReplacement::SelectRow(int row)
{
    EnsureBuilt();
    m_Selected = row;
    RefreshList();
}

void CPropertyPage_Module_ConditionalSourceReplacement::OnDelete()
{
    EnsureBuilt();
    if (m_Selected < 0)
        return;
    // Remove returns the row to select next, so unlike in the OCP lists a selection can remain
    // after a deletion.
    m_Selected = m_Record.Remove(m_Selected);
    RefreshList();
}

void CPropertyPage_Module_ConditionalSourceReplacement::OnMove(int delta)
{
    EnsureBuilt();
    if (!m_Record.Move(m_Selected, delta))
        return;
    // Keeps the moved row selected, so repeated clicks carry it further.
    m_Selected += delta;
    RefreshList();
}

// Takes the whole drag, not just its first component, together with the drop effect; what becomes
// of them is up to the record.
bool CPropertyPage_Module_ConditionalSourceReplacement::DropComponents(int row, int column, uint32_t effect,
                                                                       const std::vector<CMatrix_Component*>& dragged)
{
    EnsureBuilt();
    if (!m_Record.Drop(row, column, effect, dragged))
        return false;
    RefreshList();
    return true;
}

// Does not test whether the point lies inside the viewport; both callers do that first.
std::pair<int, int> CPropertyPage_Module_ConditionalSourceReplacement::HitCell(const QPoint& point) const
{
    const QPoint local = m_pList->viewport()->mapFrom(this, point);
    const QModelIndex index = m_pList->indexAt(local);
    // Below the rows: the column under the point, no row.
    return {index.isValid() ? index.row() : -1, m_pList->columnAt(local.x())};
}

uint32_t CPropertyPage_Module_ConditionalSourceReplacement::OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys,
                                                                       const QPoint& point)
{
    // Tests the viewport rather than the whole table, so a drag over the header is left to the
    // base class.
    if (!m_pList || !m_pList->viewport()->rect().contains(m_pList->viewport()->mapFrom(this, point)))
        return CRecordFormPage::OnDragOver(data, keys, point);
    const std::deque<SDraggedComponent> dragged = DraggedComponents();
    const auto [row, column] = HitCell(point);
    // The first component stands for the whole drag, and the state of the Ctrl key is passed on so
    // that it can influence the effect.
    return dragged.empty() ? kDropNone
                           : m_Record.DropEffect(row, column, dragged.front().component, keys & Qt::ControlModifier);
}

bool CPropertyPage_Module_ConditionalSourceReplacement::OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point)
{
    if (!m_pList || !m_pList->viewport()->rect().contains(m_pList->viewport()->mapFrom(this, point)))
        return CRecordFormPage::OnDrop(data, effect, point);
    std::vector<CMatrix_Component*> dragged;
    for (const SDraggedComponent& item : DraggedComponents())
        dragged.push_back(item.component);
    const auto [row, column] = HitCell(point);
    const bool dropped = DropComponents(row, column, effect, dragged);
    // Runs whether or not the record took the drop. A refused drop on the table ends here and is
    // not offered to the base class.
    CRecordFormPage::OnDragLeave();
    return dropped;
}

// --- Ember+ function ---------------------------------------------------------------------------

CPropertyPage_Module_EmberPlusFunction::CPropertyPage_Module_EmberPlusFunction() : CRecordFormPage("Ember+ Function") {}

// The table uses Qt's standard delegate and edit triggers, so its values are edited without any
// code in the page beyond the change handler below.
void CPropertyPage_Module_EmberPlusFunction::Lay()
{
    Row("Module Name:", {NameField(m_Record.name)});
    // Not read back on OK: the function changes only through an accepted drop (a cleared
    // field keeps it).
    CControl_ComponentDrop* function = MakeDrop(1538, CGadget_Parameter::GetThisClass(), m_Record.function);
    Row("Function:", {function});
    m_pList = new QTableWidget(0, 2, this);
    m_pList->setObjectName("1758");
    m_pList->setHorizontalHeaderLabels({"Parameter Name", "Parameter Value"});
    m_pList->verticalHeader()->hide();
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pList->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::DoubleClicked);
    m_pList->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_pList->setMinimumHeight(200);
    Wide(m_pList);
    Note("** Drop an ember+ function gadget parameter into the 'Function' field");
    connect(function, &CControl_ComponentDrop::Changed, this, [this] { OnFunctionDropped(); });
    // An edited value goes straight into the record without a refresh, as the cell already shows
    // it. Changes in the name column are ignored.
    connect(m_pList, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (item->column() == 1)
            m_Record.SetValue(item->row(), item->text().toStdString());
    });
    Refresh();
}

// Writes the record's name into the name field, so text typed there must be copied to the record
// beforehand, as OnFunctionDropped does.
void CPropertyPage_Module_EmberPlusFunction::Refresh()
{
    NameEdit()->setText(QString::fromStdString(m_Record.name));
    // Filling the cells would otherwise run the change handler and write each value back into the
    // record.
    const QSignalBlocker quiet(m_pList);
    m_pList->setRowCount(static_cast<int>(m_Record.names.size()));
    for (int row = 0; row < m_pList->rowCount(); ++row)
    {
        auto* name = new QTableWidgetItem(QString::fromStdString(m_Record.names[static_cast<size_t>(row)]));
        name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);  // the name column starts no edit
        m_pList->setItem(row, 0, name);
        // The names set the row count and the list of values may be shorter: with three names and
        // two values the third row shows an empty value.
        const std::string value = row < static_cast<int>(m_Record.values.size()) ? m_Record.values[static_cast<size_t>(row)] : "";
        auto* cell = new QTableWidgetItem(QString::fromStdString(value));
        cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
        m_pList->setItem(row, 1, cell);
    }
}

// Sets a value from code, so unlike an edit in the table it has to refresh the cells. Gives false
// when the record refuses the row or text.
bool CPropertyPage_Module_EmberPlusFunction::EditValue(int row, const std::string& text)
{
    EnsureBuilt();
    if (!m_Record.SetValue(row, text))
        return false;
    Refresh();
    return true;
}

// Settles a change of the function field: the record judges the parameter, and the field is set
// back to the record's function if the change is not taken. The paths that return early skip the
// refresh, leaving the rows as they were.
void CPropertyPage_Module_EmberPlusFunction::OnFunctionDropped()
{
    EnsureBuilt();
    using EDrop = SEmberPlusFunctionPage::EDrop;
    CMatrix_Component* held = FunctionField()->GetComponent();
    // An empty field and a component of another class both reach Check as null.
    auto* dropped = held ? dynamic_cast<CGadget_Parameter*>(held) : nullptr;
    // Saves what the user has typed before Refresh overwrites the name field from the record.
    m_Record.name = NameEdit()->text().toStdString();
    switch (m_Record.Check(dropped))
    {
    case EDrop::Cleared:
        m_Record.name.clear();  // the function and its rows stay
        break;
    case EDrop::NoFunction:
        TellUser(kNotAFunctionMessage);
        FunctionField()->SetComponent(m_Record.function, 0);
        return;
    case EDrop::Ask:
        // Taking the parameter needs the user's consent here. On a no, the field shows the former
        // function again and the record keeps it.
        if (!AskYesNo(kMismatchQuestion))
        {
            FunctionField()->SetComponent(m_Record.function, 0);
            return;
        }
        m_Record.Take(dropped);
        break;
    case EDrop::Take:
        m_Record.Take(dropped);
        break;
    }
    Refresh();
}

// Compares the full name with case, and returns null for a name that is not listed, so the caller
// can look elsewhere. The name must not be null. The new page has no parent, so it belongs to the
// caller.
CPropertyPage_Module* CreateListModulePage(const char* pageClass)
{
    if (std::strcmp(pageClass, "CPropertyPage_Module_EmberPlusFunction") == 0)
        return new CPropertyPage_Module_EmberPlusFunction;
    if (std::strcmp(pageClass, "CPropertyPage_Module_ConditionalSourceReplacement") == 0)
        return new CPropertyPage_Module_ConditionalSourceReplacement;
    if (std::strcmp(pageClass, "CPropertyPage_Module_ApologyMultiSource") == 0)
        return new CPropertyPage_Module_ApologyMultiSource;
    if (std::strcmp(pageClass, "CPropertyPage_Module_AdvancedOCP") == 0)
        return new CPropertyPage_Module_AdvancedOCP;
    return nullptr;
}

/*
 * Shows the parameters of one gadget as table rows, lets the user edit aliases, values and
 * modifiers, and keeps the visible rows subscribed. View hints arrive in OnUpdate, which switches
 * the gadget at once but leaves rebuilds and row refreshes to single-shot timers. m_Rows holds the
 * row data and WriteRow copies one row into the table; table row n must stand for entry n of
 * m_Rows, because selection, painting and editing all look parameters up by row. A press on a
 * selected row posts a begin-edit event, BeginEdit opens the fitting control, and EndEdit writes
 * the result into m_pEdited. A repeating timer reports the rows on screen to the subscriptions.
 */
#include "ui/views/gadget_parameter_list_view.h"

#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <qdrawutil.h>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

#include "app/editor/floating_wnd.h"
#include "app/editor/frame_family.h"
#include "core/read_write_lock.h"
#include "document/drag_components.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "ui/controls/auto_hide_edit.h"
#include "ui/controls/component_drag.h"
#include "ui/controls/fader.h"
#include "ui/controls/header_ctrl.h"
#include "ui/controls/registered_messages.h"
#include "ui/dialogs/objects/gadget_modifier_dialogs.h"

namespace gadget_parameter_list_view {

constexpr int32_t kHintGadgetChanged = CGadget::kViewHint;  // 31
// These numbers are a protocol between views: sender and receiver must use the same ones, and
// OnUpdate ignores unknown hints.
constexpr int32_t kHintGadgetDetached = 32;
constexpr int32_t kHintGadgetSelected = 33;
constexpr int32_t kHintParameterChanged = 34;
const QColor kWritable(0, 0, 255);

/// The value cells: the selected row's buttons drawn over the text.
class CValueCellDelegate final : public QStyledItemDelegate
{
public:
    // The view is passed as parent because setItemDelegateForColumn does not take ownership of the
    // delegate.
    explicit CValueCellDelegate(CView_GadgetParameterList& view) : QStyledItemDelegate(&view), m_View(view) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The base class paints the cell first, so the buttons end up over the text and the
        // selection colour.
        QStyledItemDelegate::paint(painter, option, index);
        m_View.PaintValueButtons(*painter, option.rect, index.row());
    }

private:
    CView_GadgetParameterList& m_View;
};

/// The list's table: a drag of its rows is the view's.
class CParameterTable final : public QTableWidget
{
public:
    CParameterTable(int rows, int columns, QWidget* parent) : QTableWidget(rows, columns, parent) {}
    std::function<void()> beginDrag;

protected:
    // Qt calls this once the mouse has moved far enough with a row held. Not calling the base
    // class keeps Qt from starting its own drag with the table's item data.
    void startDrag(Qt::DropActions) override
    {
        if (beginDrag)
            beginDrag();
    }
};
const QColor kOffline(128, 128, 128);

// Keeps the parameters among the components being dragged, in their order. An empty result means
// that the drag holds nothing this list could take.
std::vector<CGadget_Parameter*> DraggedParameters()
{
    std::vector<CGadget_Parameter*> parameters;
    for (CMatrix_Component* component : GetDraggedComponents())
        if (auto* parameter = dynamic_cast<CGadget_Parameter*>(component))
            parameters.push_back(parameter);
    return parameters;
}

}  // namespace gadget_parameter_list_view

CView_GadgetParameterList::CView_GadgetParameterList()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* table = new gadget_parameter_list_view::CParameterTable(0, CParameterRows::kColumns, this);
    table->beginDrag = [this] { BeginDrag(); };
    m_Table = table;
    m_Table->setDragEnabled(true);
    // The table is a drag source only. Drops are handled by the view, which registers itself with
    // m_DropTarget at the end of the constructor.
    m_Table->setDragDropMode(QAbstractItemView::DragOnly);
    m_Table->setItemDelegateForColumn(CParameterRows::kValueColumn, new gadget_parameter_list_view::CValueCellDelegate(*this));
    m_Table->setHorizontalHeaderLabels({"", "Alias", "Description", "Value", "Modifier"});
    m_Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_Table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_Table->setIconSize(QSize(18, 18));
    m_Table->verticalHeader()->hide();
    m_Table->verticalHeader()->setDefaultSectionSize(18);
    m_Table->horizontalHeader()->setSectionsClickable(true);
    m_Table->horizontalHeader()->setSortIndicatorShown(true);
    m_Table->horizontalHeader()->setStretchLastSection(true);
    // Column widths are measured from sample texts, so they follow the table's font.
    const QFontMetrics metrics(m_Table->font());
    m_Table->setColumnWidth(CParameterRows::kImageColumn, 28);
    m_Table->setColumnWidth(CParameterRows::kAliasColumn, metrics.horizontalAdvance("Max Events") + 12);
    m_Table->setColumnWidth(CParameterRows::kDescriptionColumn, metrics.horizontalAdvance("Max Event Hold Time") + 12);
    m_Table->setColumnWidth(CParameterRows::kValueColumn, metrics.horizontalAdvance("XXXXXX-666.00db") + 28);
    layout->addWidget(m_Table);
    // The filter sees the viewport's mouse events before the table does, which lets a press on an
    // already selected row start an edit.
    m_Table->viewport()->installEventFilter(this);
    connect(m_Table->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) { OnHeaderClicked(column); });
    connect(m_Table, &QTableWidget::itemSelectionChanged, this, [this] { OnSelectionChanged(); });
    // The right button on a row: "Edit Modifier" and "Delete" of that row's parameter.
    m_Table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_Table, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = m_Table->indexAt(at);
        if (!index.isValid())
            return;
        // The menu's commands act on the selected parameter, so the clicked row has to be selected
        // before the menu is built.
        m_Table->selectRow(index.row());
        if (m_ToolMenu)
            m_ToolMenu->close();
        m_ToolMenu = BuildContextMenu();
        // popup returns at once, so the menu must outlive this handler; it deletes itself when it
        // closes.
        m_ToolMenu->setAttribute(Qt::WA_DeleteOnClose);
        m_ToolMenu->popup(m_Table->viewport()->mapToGlobal(at));
    });

    // The controls are children of the viewport, so rectangles from visualRect can be handed to
    // them without conversion.
    m_Edit = new CControl_AutoHideEdit(m_Table->viewport());
    m_List = new CControl_AutoHideListBox(m_Table->viewport());
    m_Slider = new CWnd_Slider(m_Table->viewport());
    // The reason why the edit ended is dropped; EndEdit judges by the record alone.
    connect(m_Edit, &CControl_AutoHideEdit::EndEditSubItem, this, [this](const SEditRecord& record, EEditEnd) { EndEdit(record); });
    connect(m_List, &CControl_AutoHideListBox::EndEditSubItem, this, [this](const SEditRecord& record, EEditEnd) { EndEdit(record); });

    m_SubscriptionTimer.setInterval(kTickMs);
    connect(&m_SubscriptionTimer, &QTimer::timeout, this, [this] { OnSubscriptionTimer(); });
    // Starting a running QTimer again restarts its interval, so a burst of hints ends in one
    // refresh, kTickMs after the last of them. The rebuild timer works the same way, while the
    // subscription timer repeats.
    m_RefreshTimer.setSingleShot(true);
    m_RefreshTimer.setInterval(kTickMs);
    connect(&m_RefreshTimer, &QTimer::timeout, this, [this] { OnRefreshTimer(); });
    m_RebuildTimer.setSingleShot(true);
    m_RebuildTimer.setInterval(kTickMs);
    connect(&m_RebuildTimer, &QTimer::timeout, this, [this] { OnRebuildTimer(); });
    m_DropTarget.Register(this);
}

CView_GadgetParameterList::~CView_GadgetParameterList()
{
    // The records unsubscribe their parameters as they go.
    m_Subscriptions.clear();
}

void CView_GadgetParameterList::OnInitialUpdate()
{
    if (CMatrix_Document* document = GetDocument())
        UpdateDocumentViewsNow(document, this, gadget_parameter_list_view::kHintGadgetSelected, nullptr);
    // Needed even when there is no gadget to show, because Fill also starts the subscription timer
    // and sets the sort indicator.
    Fill();
}

// Writes to the first status pane of the surrounding frame. In a frame of another kind, or one
// without that pane, the text is dropped.
void CView_GadgetParameterList::ShowStatus(const std::string& text)
{
    if (auto* family = dynamic_cast<CFrame_Family*>(GetParentFrame()))
        if (QLabel* pane = family->GetStatusPane(0))
            pane->setText(QString::fromStdString(text));
}

// Switches the list to another gadget, or empties it for null. The known parameters are listed
// first and the directory is requested afterwards; what changes later comes in through the
// gadget-changed hint and a rebuild.
void CView_GadgetParameterList::ShowGadget(CGadget* gadget)
{
    if (gadget == m_pGadget)
        return;
    m_pGadget = gadget;
    Fill();
    if (!gadget)
    {
        ShowStatus({});
        return;
    }
    gadget->RequestDirectory();
    ShowStatus(gadget->GetIdentifier());
}

void CView_GadgetParameterList::Fill()
{
    m_SubscriptionTimer.start();
    // The rows are about to change, so a running edit loses its target: EndEdit returns without
    // writing when m_pEdited is null. A negative m_PressedRow likewise makes the next release do
    // nothing.
    m_pEdited = nullptr;
    m_PressedRow = -3;
    m_Rows.Fill(m_pGadget);
    // Without the blocker, clearing the selection would call OnSelectionChanged in the middle of
    // the rebuild. The former selection is not restored.
    const QSignalBlocker blocker(m_Table);
    m_Table->clearSelection();
    m_Table->setRowCount(static_cast<int>(m_Rows.Rows().size()));
    for (int row = 0; row < m_Table->rowCount(); ++row)
        WriteRow(row);
    m_Table->horizontalHeader()->setSortIndicator(
        m_Rows.SortColumn(), m_Rows.Ascending() ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void CView_GadgetParameterList::WriteRow(int row)
{
    const SParameterRow& data = m_Rows.Rows()[static_cast<size_t>(row)];
    const CGadget_Parameter* parameter = data.parameter;
    // Without a parameter this is false, so the colour choice below takes grey before it would
    // call IsWritable. The empty brush of a read-only row also clears a colour left from an
    // earlier state.
    const bool online = parameter && parameter->IsOnline();
    const QString tip = parameter ? QString::fromStdString(ParameterToolTip(*parameter)) : QString();
    for (int column = 0; column < CParameterRows::kColumns; ++column)
    {
        QTableWidgetItem* item = m_Table->item(row, column);
        // Items are created on the first write and then reused; setItem hands them over to the
        // table.
        if (!item)
        {
            item = new QTableWidgetItem;
            m_Table->setItem(row, column, item);
        }
        item->setText(QString::fromStdString(data.cells[static_cast<size_t>(column)]));
        if (column == CParameterRows::kImageColumn)
            item->setIcon(ListPicture(data.image));
        item->setToolTip(tip);
        // Rows of an offline gadget are grey; writable rows of an online one blue.
        item->setForeground(!online ? QBrush(gadget_parameter_list_view::kOffline)
                            : parameter->IsWritable() ? QBrush(gadget_parameter_list_view::kWritable)
                                                      : QBrush());
    }
}

void CView_GadgetParameterList::OnHeaderClicked(int column)
{
    if (m_Rows.SortBy(column))
    {
        CGadget_Parameter* selected = GetSelectedParameter();
        const QSignalBlocker blocker(m_Table);
        for (int row = 0; row < m_Table->rowCount(); ++row)
            WriteRow(row);
        if (const int row = m_Rows.Find(selected); row >= 0)
            m_Table->selectRow(row);
    }
    // QHeaderView moves its indicator by itself on a click, even for a column that SortBy refuses.
    // Setting it here, outside the condition, brings it back to the order the rows really have.
    m_Table->horizontalHeader()->setSortIndicator(
        m_Rows.SortColumn(), m_Rows.Ascending() ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// Translates the selected table row into its parameter through m_Rows; null when nothing is
// selected. The range check covers a table that has more rows than the row data.
CGadget_Parameter* CView_GadgetParameterList::GetSelectedParameter() const
{
    const QModelIndexList rows = m_Table->selectionModel()->selectedRows();
    if (rows.isEmpty() || rows.front().row() >= static_cast<int>(m_Rows.Rows().size()))
        return nullptr;
    return m_Rows.Rows()[static_cast<size_t>(rows.front().row())].parameter;
}

void CView_GadgetParameterList::OnSelectionChanged()
{
    CGadget_Parameter* parameter = GetSelectedParameter();
    if (!parameter)
        return;
    // The path: the device names from the top down to the gadget, then the parameter's name.
    std::vector<std::string> names;
    // The walk stops before the gadget without a parent, so the root is not named. For a parameter
    // p of gadget B below A, the names are A, B and then p, with the separator only between them.
    for (const CGadget* gadget = parameter->GetGadget(); gadget && gadget->GetParent(); gadget = gadget->GetParent())
        names.insert(names.begin(), gadget->GetIdentifier());
    std::string path;
    for (const std::string& name : names)
        path += (path.empty() ? "" : " \xE2\x80\xA2 ") + name;
    ShowStatus(path + (path.empty() ? "" : " \xE2\x80\xA2 ") + parameter->GetName());
}

void CView_GadgetParameterList::OnUpdate(CView* sender, int32_t hint, CObject* object)
{
    using namespace gadget_parameter_list_view;
    switch (hint)
    {
    case kHintGadgetSelected:
        // Only a selection made by another view in the same frame counts, so two gadgets windows
        // can show different gadgets. A null object empties the list.
        if (sender && sender != this && sender->GetParentFrame() == GetParentFrame())
            ShowGadget(dynamic_cast<CGadget*>(object));
        break;
    case kHintGadgetChanged:
        if (object && object == m_pGadget)
            m_RebuildTimer.start();
        break;
    case kHintGadgetDetached:
        // Done at once and not through the timer, so that the view does not hold on to a gadget
        // that has been detached.
        if (object && object == m_pGadget)
            ShowGadget(nullptr);
        break;
    case kHintParameterChanged:
        if (auto* parameter = dynamic_cast<CGadget_Parameter*>(object))
        {
            // A parameter is queued once however often it changes before the timer fires; the
            // refresh then reads its latest state.
            if (std::find(m_Pending.begin(), m_Pending.end(), parameter) == m_Pending.end())
                m_Pending.push_back(parameter);
            m_RefreshTimer.start();
        }
        break;
    default:
        break;
    }
}

void CView_GadgetParameterList::OnRebuildTimer()
{
    // Stopping matters when the method is called directly: a timeout still pending would otherwise
    // fill the list a second time.
    m_RebuildTimer.stop();
    Fill();
}

void CView_GadgetParameterList::OnRefreshTimer()
{
    m_RefreshTimer.stop();
    // The queue is emptied before the work starts, so a hint that arrives during the loop goes
    // into a new queue and does not alter the one being walked. Parameters that are not listed
    // give a negative row and are skipped.
    const std::vector<CGadget_Parameter*> pending = std::exchange(m_Pending, {});
    const QSignalBlocker blocker(m_Table);
    for (CGadget_Parameter* parameter : pending)
        if (const int row = m_Rows.Refresh(parameter); row >= 0)
            WriteRow(row);
}

// Collects the parameters of the rows on screen, partly visible ones included. When the view is
// hidden or empty, the subscriptions get an empty list, so no row counts as seen in this tick.
void CView_GadgetParameterList::OnSubscriptionTimer()
{
    std::vector<CGadget_Parameter*> visible;
    if (isVisible() && m_Table->rowCount() > 0)
    {
        const int top = std::max(0, m_Table->rowAt(0));
        // rowAt gives -1 below the last row, which means that the rows end above the lower edge
        // and the last one is visible. With unscrolled rows of 18 pixels and a viewport 200 high,
        // rowAt(199) is 11, so rows 0 to 11 are taken.
        int bottom = m_Table->rowAt(m_Table->viewport()->height() - 1);
        if (bottom < 0)
            bottom = m_Table->rowCount() - 1;
        for (int row = top; row <= bottom && row < static_cast<int>(m_Rows.Rows().size()); ++row)
            visible.push_back(m_Rows.Rows()[static_cast<size_t>(row)].parameter);
    }
    RefreshParameterSubscriptions(m_Subscriptions, visible);
}

void CView_GadgetParameterList::PaintValueButtons(QPainter& painter, const QRect& cell, int row) const
{
    // The delegate calls this for every value cell it paints, but buttons belong to the selected
    // row alone.
    CGadget_Parameter* parameter = GetSelectedParameter();
    if (!parameter || m_Rows.Find(parameter) != row)
        return;
    const SValueButtons buttons = ValueButtonsFor(*parameter, m_List->isVisible(), m_Slider->isVisible());
    if (!buttons.shown)
        return;
    const QColor face(196, 196, 196);
    if (buttons.pushButton)
    {
        // A trigger: the cell is a push button, sunken while it is held.
        const QRect button = cell.adjusted(2, 0, -1, -1);
        // The face covers the text painted by the base class, so the text is drawn again, centred
        // on the button.
        painter.fillRect(button, face);
        qDrawShadePanel(&painter, button, palette(), m_PressedRow == row, 1);
        painter.setPen(Qt::black);
        painter.drawText(button, Qt::AlignCenter, m_Table->item(row, CParameterRows::kValueColumn)->text());
        return;
    }
    // QRect::right() is the last pixel inside, hence the + 1. In a cell at x 0, 100 wide and 18
    // high, side is 16 and the square covers x 84 to 99; the second button, shifted by 20, covers
    // 64 to 79.
    const int side = cell.height() - 2;
    const QRect square(cell.right() + 1 - side, cell.top() + 1, side, side);
    const auto draw = [&](const QRect& button, int image, bool flat) {
        painter.fillRect(button, palette().button());
        if (flat)
        {
            painter.setPen(QColor(128, 128, 128));
            painter.drawRect(button.adjusted(0, 0, -1, -1));
        }
        else
            qDrawShadePanel(&painter, button, palette(), false, 1);
        ListPicture(image).paint(&painter, button.adjusted(1, 1, -1, -1));
    };
    draw(square, buttons.squareImage, buttons.squareFlat);
    if (buttons.secondImage >= 0)
        draw(square.translated(-side - 4, 0), buttons.secondImage, false);
}

// --- clicks and in-place edits -------------------------------------------------------------------

bool CView_GadgetParameterList::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_Table->viewport())
    {
        if (event->type() == QEvent::MouseButtonPress)
        {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // A press that the handler takes is swallowed here; one on an unselected row returns
            // false and goes on to the table, which selects the row.
            if (mouse->button() == Qt::LeftButton && OnViewportPress(mouse->position().toPoint()))
                return true;
        }
        else if (event->type() == QEvent::MouseButtonRelease)
        {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton && OnViewportRelease(mouse->position().toPoint()))
                return true;
        }
    }
    return CView::eventFilter(watched, event);
}

bool CView_GadgetParameterList::OnViewportPress(const QPoint& point)
{
    const QModelIndex index = m_Table->indexAt(point);
    // A click on a row that is not selected only selects it.
    if (!index.isValid() || !m_Table->selectionModel()->isRowSelected(index.row(), QModelIndex()))
        return false;
    using namespace gadget_parameter_command;
    if (index.column() == CParameterRows::kValueColumn)
    {
        const QRect cell = m_Table->visualRect(index);
        // In a cell at x 0, 100 wide and 18 high, a press from x 85 on counts as the button. A
        // press further left, including one on the second button, starts the plain value edit.
        const bool onButton = point.x() >= cell.right() + 1 - cell.height() + 3;
        // The edit is posted, not called, so it opens from event() after this press has been
        // handled.
        PostBeginEditSubItem(this, index.row(), onButton ? kEditValueButton : kEditValue);
    }
    else if (index.column() == CParameterRows::kAliasColumn)
        PostBeginEditSubItem(this, index.row(), kEditAlias);
    return true;
}

// Ends a held trigger button, which BeginEdit marked in m_PressedRow. A release inside the same
// cell fires the trigger, and one elsewhere only lets go of the mouse. m_PressedRow is reset first
// so that the repaint draws the button raised.
bool CView_GadgetParameterList::OnViewportRelease(const QPoint& point)
{
    if (m_PressedRow < 0)
        return false;
    const int row = m_PressedRow;
    m_PressedRow = -3;
    const QModelIndex index = m_Table->indexAt(point);
    const bool inside = index.isValid() && index.row() == row && index.column() == CParameterRows::kValueColumn;
    BeginEdit(row, inside ? gadget_parameter_command::kFireTrigger : gadget_parameter_command::kReleaseTrigger);
    return true;
}

bool CView_GadgetParameterList::event(QEvent* event)
{
    if (const auto cell = BeginEditSubItemOf(event))
    {
        BeginEdit(cell->first, cell->second);
        return true;
    }
    return CView::event(event);
}

void CView_GadgetParameterList::BeginEdit(int row, int code)
{
    using namespace gadget_parameter_command;
    // A posted edit can arrive after a rebuild has shortened the list, so its row may no longer
    // exist.
    if (row < 0 || row >= static_cast<int>(m_Rows.Rows().size()))
        return;
    CGadget_Parameter* parameter = m_Rows.Rows()[static_cast<size_t>(row)].parameter;
    if (code == kFireTrigger)
    {
        int32_t value = 0;
        // Firing a trigger writes the parameter's present integer back to it. The code then
        // changes so that the release steps below run as well.
        parameter->GetIntegerValue(value);
        parameter->SetIntegerValue(nullptr, int64_t{value});
        code = kReleaseTrigger;
    }
    if (code == kReleaseTrigger)
    {
        if (m_Table->viewport()->mouseGrabber() == m_Table->viewport())
            m_Table->viewport()->releaseMouse();
        m_Table->viewport()->update();
        return;
    }
    if (!parameter || parameter->IsOffline())
        return;
    // Remembered before a control opens, since EndEdit gets only the record and takes its target
    // from here.
    m_pEdited = parameter;
    // A further click while the text edit or the list is open closes it and starts nothing new.
    if (m_Edit->isVisible() || m_List->isVisible())
    {
        m_Edit->hide();
        m_List->hide();
        return;
    }
    SEditRecord record;
    record.iItem = row;
    // The code travels in the record and tells EndEdit whether an alias or a value was edited.
    record.iSubItem = code;
    if (code == kEditAlias)
    {
        record.pszText = parameter->GetAlias();
        // The edit control is shared with the value column, where a string parameter may have left
        // a shorter limit.
        m_Edit->setMaxLength(32767);
        m_Edit->BeginEdit(m_Table->visualRect(m_Table->model()->index(row, CParameterRows::kAliasColumn)), record);
        return;
    }
    const QRect cell = m_Table->visualRect(m_Table->model()->index(row, CParameterRows::kValueColumn));
    switch (ValueEditFor(*parameter, code == kEditValueButton))
    {
    case EValueEdit::None: return;
    case EValueEdit::Trigger:
        m_PressedRow = row;
        // The grab brings the release to the viewport even when the pointer has left it; without
        // that the button could stay sunken. Only a visible widget can grab the mouse.
        if (m_Table->viewport()->isVisible())
            m_Table->viewport()->grabMouse();
        m_Table->viewport()->update(cell);
        return;
    case EValueEdit::List:
    {
        m_List->clear();
        int32_t current = 0;
        parameter->GetIntegerValue(current);
        record.iImage = -1;
        // Entries without a name or with one starting with "~" are hidden. iImage is the position
        // in the shortened list: for Off 0, ~ 1 and Auto 2 with 2 as the current value, Auto is at
        // position 1. It stays -1 when the current value is hidden.
        for (const auto& entry : parameter->GetEnumTable().CopyEnumEntries())
            if (entry && !entry->name.empty() && entry->name.front() != '~')
            {
                if (entry->value == current)
                    record.iImage = m_List->count();
                m_List->AddEntry(QString::fromStdString(entry->name), entry->value);
            }
        m_List->BeginEdit(cell, record);
        return;
    }
    case EValueEdit::Slider:
        // The slider has no connection to EndEdit; it is given the parameter itself.
        if (!m_Slider->isVisible())
            m_Slider->Show(parameter, cell);
        return;
    case EValueEdit::Text:
        record.pszText = parameter->FormatValue(false, false);
        // The limit applies to strings with a maximum above 0: a maximum of 16 allows 16
        // characters and 100000 is cut to 32767. The minimum is taken before the cast, so a large
        // double cannot overflow the int.
        m_Edit->setMaxLength(parameter->IsString() && parameter->GetMaximum() > 0
                                 ? static_cast<int>(std::min(parameter->GetMaximum(), 32767.0))
                                 : 32767);
        m_Edit->BeginEdit(cell, record);
        return;
    }
}

// Writes a finished edit into the parameter it was opened for. The result is dropped when that
// parameter is no longer selected or a rebuild has cleared m_pEdited.
void CView_GadgetParameterList::EndEdit(const SEditRecord& record)
{
    using namespace gadget_parameter_command;
    CGadget_Parameter* parameter = m_pEdited;
    if (!parameter || parameter != GetSelectedParameter())
        return;
    if (record.iSubItem == kEditAlias)
    {
        if (record.pszText)
        {
            // The alias marks the document as modified, while the value edits below do not.
            parameter->SetShortName(*record.pszText);
            if (CMatrix_Document* document = GetDocument())
                document->SetModifiedFlag(true);
        }
    }
    else if (record.iSubItem == kEditValue || record.iSubItem == kEditValueButton)
    {
        if (record.pszText)
            parameter->SetValueText(nullptr, *record.pszText);
        else
        {
            // A choice from the list: its entry's value, when it is one of the selectable ones.
            const std::vector<int32_t> values = parameter->GetEnumTable().GetSelectableValues();
            // On the way back iImage holds the entry's value, not the list position that BeginEdit
            // put in. Anything that is not a selectable value is ignored.
            if (std::find(values.begin(), values.end(), record.iImage) != values.end())
                parameter->SetIntegerValue(nullptr, int64_t{record.iImage});
        }
    }
    // Runs whether or not something was written, so the row shows what the parameter holds now.
    if (const int row = m_Rows.Refresh(parameter); row >= 0)
    {
        const QSignalBlocker blocker(m_Table);
        WriteRow(row);
    }
}

// --- commands and drops --------------------------------------------------------------------------

bool CView_GadgetParameterList::IsContainer() const { return dynamic_cast<ZxObsolete_Gadget_Container*>(m_pGadget) != nullptr; }

// Removes the selected parameter from a container; with any other gadget it does nothing.
void CView_GadgetParameterList::DeleteSelected()
{
    CGadget_Parameter* parameter = GetSelectedParameter();
    if (!parameter || !IsContainer())
        return;
    // The container only lists the parameter: the link goes, the parameter stays with its gadget.
    m_pGadget->RemoveParameter(parameter);
    // Dropping the record unsubscribes the parameter now, without waiting for its last sighting to
    // grow old.
    m_Subscriptions.erase(std::remove_if(m_Subscriptions.begin(), m_Subscriptions.end(),
                                         [parameter](const auto& record) { return record->GetParameter() == parameter; }),
                          m_Subscriptions.end());
    Fill();
    if (CMatrix_Document* document = GetDocument())
        document->SetModifiedFlag(true);
    // This view has already been refilled; the hint lets other views that show the same container
    // rebuild too.
    m_pGadget->UpdateAllViews(nullptr, gadget_parameter_list_view::kHintGadgetChanged, m_pGadget);
}

// The menu is a child of the view, but whoever asks for it should dispose of it after use, or
// menus pile up until the view goes. "Edit Modifier" has to stay the first entry, since the
// program test looks for it there.
QMenu* CView_GadgetParameterList::BuildContextMenu()
{
    auto* menu = new QMenu(this);
    menu->setTitle("IDM_Popup_Gadget Parameter Tools");
    AddCommandAction(menu, this, *this, "Edit Modifier", gadget_parameter_command::kEditModifier);
    AddCommandAction(menu, this, *this, "&Delete\tStrg+X", gadget_parameter_command::kDelete);
    return menu;
}

// True means that the id belongs to this view, even when the command had nothing to act on.
bool CView_GadgetParameterList::OnCommand(uint32_t id)
{
    using namespace gadget_parameter_command;
    switch (id)
    {
    case kDelete: DeleteSelected(); return true;
    case kEditModifier: EditModifier(); return true;
    default: return false;
    }
}

// Lets the user change how the selected parameter is presented: names and visibility of the values
// for an enumeration, a divider for anything else. Cancelling returns before anything is written.
void CView_GadgetParameterList::EditModifier()
{
    CGadget_Parameter* parameter = GetSelectedParameter();
    if (!parameter)
        return;
    bool changed = false;
    if (parameter->HasEnumeration())
    {
        CDialog_GadgetParameterEnums dialog(this);
        dialog.LoadFrom(*parameter);
        if (dialog.DoModal() != QDialog::Accepted)
            return;
        // The write lock is taken after the dialog has closed. Held during the modal loop, it
        // would block the engine for as long as the user thinks.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        changed = dialog.StoreInto(*parameter);
    }
    else
    {
        CDialog_GadgetParameterModifier dialog(this);
        dialog.SetDivider(parameter->GetDivider());
        if (dialog.DoModal() != QDialog::Accepted)
            return;
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        // Compared before the new divider is stored; afterwards the two would be equal and the
        // document would never be marked as modified.
        changed = parameter->GetDivider() != dialog.GetDivider();
        parameter->SetDivider(dialog.GetDivider());
    }
    if (changed)
        if (CMatrix_Document* document = GetDocument())
            document->SetModifiedFlag(true);
    const QSignalBlocker blocker(m_Table);
    if (const int row = m_Rows.Refresh(parameter); row >= 0)
        WriteRow(row);
}

bool CView_GadgetParameterList::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    using namespace gadget_parameter_command;
    switch (id)
    {
    case kDelete:
        // A device's own parameters come from the device; only a container's links are removed.
        state.enabled = IsContainer() && GetSelectedParameter() != nullptr;
        return true;
    case kEditModifier: state.enabled = GetSelectedParameter() != nullptr; return true;
    default: return false;
    }
}

// The decision is made once, on entry: a link if the gadget is a container and the drag holds
// parameters, else nothing. OnDragOver repeats it until a drop or OnDragLeave resets it.
uint32_t CView_GadgetParameterList::OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point)
{
    m_DropEffect = IsContainer() && !gadget_parameter_list_view::DraggedParameters().empty() ? kDropEffectLink : 0;
    return OnDragOver(data, keys, point);
}

uint32_t CView_GadgetParameterList::OnDragOver(const QMimeData*, Qt::KeyboardModifiers, const QPoint&) { return m_DropEffect; }

bool CView_GadgetParameterList::OnDrop(const QMimeData*, uint32_t, const QPoint&)
{
    // The effect is cleared whether or not the drop succeeds, so the next drag starts without it.
    const uint32_t effect = std::exchange(m_DropEffect, 0);
    return effect != 0 && DropOnContainer();
}

void CView_GadgetParameterList::OnDragLeave() { m_DropEffect = 0; }

void CView_GadgetParameterList::BeginDrag()
{
    CGadget_Parameter* parameter = GetSelectedParameter();
    if (!parameter)
        return;
    // The drag components are shared by the whole program, so leftovers of an earlier drag must go
    // first or they would be dropped along with this parameter.
    ClearDragComponents();
    AddDragComponent(parameter, 0, this);
    RunComponentDrag(m_Table, kDropEffectCopy | kDropEffectMove | kDropEffectLink);
}

// Links the dragged parameters into the container and returns false when there is nothing to link
// or no container is shown. It does not call Fill: the new rows appear with the rebuild that the
// hint starts in OnUpdate.
bool CView_GadgetParameterList::DropOnContainer()
{
    const std::vector<CGadget_Parameter*> parameters = gadget_parameter_list_view::DraggedParameters();
    if (!IsContainer() || parameters.empty())
        return false;
    for (CGadget_Parameter* parameter : parameters)
        m_pGadget->AddParameter(parameter);
    if (CMatrix_Document* document = GetDocument())
        document->SetModifiedFlag(true);
    m_pGadget->UpdateAllViews(nullptr, gadget_parameter_list_view::kHintGadgetChanged, m_pGadget);
    return true;
}

void RegisterGadgetParameterListView()
{
    RegisterViewClass("CView_GadgetParameterList", [] { return new CView_GadgetParameterList; });
}

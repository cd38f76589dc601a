/*
 * Shows a storage's rows in a tree widget, paints them, and turns clicks, menu commands and drags
 * into calls on the row model m_Rows. The model owns the content, the order and the sort state;
 * the widget is a copy that ShowRows rebuilds, so a changed model needs ShowRows before rows are
 * addressed again. A row number means the same in both. Hints from other views arrive in OnUpdate,
 * and edits made here go out through UpdateDocumentViewsNow. One in-place combo box can be open at
 * a time; refills, sorting, choosing and deleting close it before the rows are rebuilt.
 */
#include "ui/views/storage_content_list.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

#include "app/editor/document_templates.h"
#include "app/editor/editor_document.h"
#include "app/editor/floating_wnd.h"
#include "document/drag_components.h"
#include "document/matrix_document.h"
#include "storage/storage_folder.h"
#include "ui/controls/header_ctrl.h"

namespace storage_content_list {

// OnUpdate acts on these hint numbers, so they have to agree with what the senders pass.
// kHintStorageChanged is also sent from here, after a choice or a deletion.
constexpr int32_t kHintSignalsSwitched = 47;
constexpr int32_t kHintStorageSelected = 51;
constexpr int32_t kHintStorageChanged = 52;
constexpr int32_t kHintStorageDeleted = 53;
constexpr size_t kStorageTemplate = 23;
constexpr char kTitle[] = "Storage Content";
// Item data under this role is the row's index in m_Rows.Rows(). ShowRows writes it to each
// column, so the delegate can read it from whichever cell it paints.
constexpr int kRowRole = Qt::UserRole;
/// The drop button's square is shrunk by this much at its left, top and bottom.
constexpr int kButtonInsetLeft = 3;
constexpr int kButtonInsetY = 1;

/// The storage content list's rows: white on dark green for a made connect, the drop button in
/// the "What to Store" cell of a row with several choices.
class CContentDelegate final : public QStyledItemDelegate
{
public:
    // The view becomes the QObject parent and so deletes the delegate; setItemDelegate does not
    // take ownership.
    explicit CContentDelegate(CView_StorageContentList& view) : QStyledItemDelegate(&view), m_View(view) {}

    // Draws in layers: the item with its adjusted colours first, then, in the choice column, the
    // button and its arrow on top. The row's colour is worked out anew on each paint, so a plain
    // viewport update is enough to follow a routing change.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem look = option;
        initStyleOption(&look, index);
        const int row = index.data(kRowRole).toInt();
        if (m_View.IsRowGreen(row))
        {
            const QColor text = QColor::fromRgb(CView_StorageContentList::kConnectedText);
            look.backgroundBrush = QColor::fromRgb(CView_StorageContentList::kConnectedBack);
            look.palette.setColor(QPalette::Text, text);
            // A selected row takes its text colour from HighlightedText, so both roles are set to
            // keep the text white.
            look.palette.setColor(QPalette::HighlightedText, text);
        }
        m_View.List()->style()->drawControl(QStyle::CE_ItemViewItem, &look, painter, m_View.List());
        if (index.column() != CStorageContentRows::kChoiceColumn)
            return;
        // The rectangle is empty for bins and for rows with fewer than two choices. Green rows
        // exist only in bins, so a list never shows both green rows and buttons.
        const QRect button = m_View.DropButtonRect(row);
        if (button.isEmpty())
            return;
        QStyleOptionButton frame;
        frame.rect = button;
        frame.state = QStyle::State_Enabled | (m_View.ChoiceEditor() ? QStyle::State_Sunken : QStyle::State_Raised);
        m_View.List()->style()->drawControl(QStyle::CE_PushButtonBevel, &frame, painter, m_View.List());
        QStyleOption arrow;
        // In a 20 pixel high row the button is 17 by 18 pixels, which leaves 13 by 14 for the
        // arrow.
        arrow.rect = button.adjusted(2, 2, -2, -2);
        arrow.palette = option.palette;
        m_View.List()->style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, painter, m_View.List());
    }

private:
    CView_StorageContentList& m_View;
};

}  // namespace storage_content_list

namespace scl = storage_content_list;

CView_StorageContentList::CView_StorageContentList()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_List = new QTreeWidget(this);
    m_List->setRootIsDecorated(false);
    m_List->setAllColumnsShowFocus(true);
    m_List->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_List->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The item view's own editors stay off; BeginEditChoice places a combo box over the cell
    // instead.
    m_List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_List->setContextMenuPolicy(Qt::CustomContextMenu);
    m_List->setItemDelegate(new scl::CContentDelegate(*this));
    m_List->header()->setSectionsClickable(true);
    m_List->header()->setSortIndicatorShown(true);
    // Since columns can be moved, cell positions are taken from the header sections and not summed
    // up from column widths.
    m_List->header()->setSectionsMovable(true);
    // Mouse presses of an item view are delivered to its viewport, so eventFilter has to sit there
    // and not on the list itself.
    m_List->viewport()->installEventFilter(this);
    layout->addWidget(m_List);
    m_DropHelper.SetView(this);
    m_DropTarget.Register(this);
    // The widget's own sorting is left disabled. The click goes to m_Rows, and item positions
    // therefore stay equal to model indices.
    connect(m_List->header(), &QHeaderView::sectionClicked, this, [this](int column) { OnHeaderClicked(column); });
    connect(m_List, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QTreeWidgetItem* hit = m_List->itemAt(at);
        // A row under the cursor joins the selection (or becomes it).
        if (hit && !hit->isSelected())
        {
            if (m_List->selectedItems().isEmpty())
                m_List->setCurrentItem(hit);
            else
                hit->setSelected(true);
        }
        // The menu has the view as parent, but it is deleted at the end of this handler so that
        // menus do not pile up until the view goes. exec returns null when the menu is dismissed,
        // and then no command runs.
        std::unique_ptr<QMenu> menu(BuildContextMenu(hit != nullptr));
        if (QAction* chosen = menu->exec(m_List->viewport()->mapToGlobal(at)))
            OnCommand(chosen->data().toUInt());
    });
    // Single shot: a start while the timer is running begins the interval again.
    m_Repaint.setSingleShot(true);
    m_Repaint.setInterval(kRepaintMs);
    connect(&m_Repaint, &QTimer::timeout, this, [this] { RepaintNow(); });
}

// Stops a pending timer first, so that a direct call is not followed by a second repaint. The rows
// are not refilled; only the delegate runs again and asks IsRowGreen.
void CView_StorageContentList::RepaintNow()
{
    m_Repaint.stop();
    ++m_Repaints;
    m_List->viewport()->update();
}

void CView_StorageContentList::OnInitialUpdate()
{
    // Only a frame that is not nested and has no title yet gets the default one; a title set
    // earlier is kept.
    if (CFloatingWnd* frame = GetParentFrame(); frame && !frame->IsNested())
        if (frame->windowTitle().isEmpty())
            frame->setWindowTitle(scl::kTitle);
    BuildColumns();
    ShowRows();
}

void CView_StorageContentList::BuildColumns()
{
    const std::vector<std::string> headings = m_Rows.Headings();
    m_List->setColumnCount(m_Rows.GetStorage() ? static_cast<int>(headings.size()) : 2);
    QStringList labels;
    for (const std::string& heading : headings)
        labels << QString::fromStdString(heading);
    m_List->setHeaderLabels(labels);
    const QFontMetrics metrics(m_List->font());
    m_List->setColumnWidth(CStorageContentRows::kNumberColumn, metrics.horizontalAdvance("0000") + 32);
    const int choice = metrics.horizontalAdvance("XXXXXX-666.00db") + 12;
    // The name column takes what the others leave, but never less than its sample text plus 12.
    // With a viewport of 400, a number column of 60 and a choice column of 120 it gets 220, or 340
    // in a bin, which has no choice column.
    const int rest = m_List->viewport()->width() - m_List->columnWidth(0) - (m_Rows.IsBin() ? 0 : choice);
    m_List->setColumnWidth(CStorageContentRows::kNameColumn,
                           std::max(metrics.horizontalAdvance("DVVT 01XXX") + 12, rest));
    if (m_List->columnCount() > CStorageContentRows::kChoiceColumn)
        m_List->setColumnWidth(CStorageContentRows::kChoiceColumn, choice);
}

void CView_StorageContentList::ShowStorage(CMatrix_Storage* storage)
{
    // Null passes this test on purpose of the second condition, so that showing nothing still
    // clears rows, columns and the pane.
    if (storage == m_Rows.GetStorage() && storage)
        return;
    // The open combo box belongs to a row of the old storage, so it goes before the model changes.
    CloseChoice();
    m_Rows.Show(storage);
    BuildColumns();
    ShowRows();
    if (CFloatingWnd* frame = GetParentFrame())
        if (auto* pane = frame->findChild<QLabel*>("0"))
            pane->setText(storage ? "x" : "");
}

// Reads the storage again through the model and rebuilds the widget. The items are new afterwards,
// so the selection is lost.
void CView_StorageContentList::FillRows()
{
    CloseChoice();
    m_Rows.Fill();
    ShowRows();
}

// Copies the model into the widget without reading the storage's list again. Items are appended in
// model order, which is what lets topLevelItem(row) and Rows()[row] name the same entry.
void CView_StorageContentList::ShowRows()
{
    // Keeps the list from emitting its own signals, such as selection changes, while the items are
    // replaced.
    const QSignalBlocker blocker(m_List);
    m_List->clear();
    int index = 0;
    for (const CStorageContentRows::SRow& row : m_Rows.Rows())
    {
        auto* item = new QTreeWidgetItem(m_List);
        item->setIcon(CStorageContentRows::kNumberColumn, ListPicture(12));
        item->setText(CStorageContentRows::kNumberColumn, QString::fromStdString(row.number));
        item->setText(CStorageContentRows::kNameColumn, QString::fromStdString(row.description));
        if (!m_Rows.IsBin())
            item->setText(CStorageContentRows::kChoiceColumn, QString::fromStdString(row.choice));
        for (int column = 0; column < m_List->columnCount(); ++column)
            item->setData(column, scl::kRowRole, index);
        std::string title;
        std::string text;
        row.object->GetToolTip(title, text);
        item->setToolTip(CStorageContentRows::kNameColumn,
                         QString::fromStdString(CStorageContentRows::ToolTipHtml(title, text)));
        ++index;
    }
    // The header moves its indicator by itself on a click. Setting it from the model puts it back
    // when the click was on the choice column, which does not sort.
    m_List->header()->setSortIndicator(m_Rows.GetSortColumn(),
                                       m_Rows.IsAscending() ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// Model indices of the selected rows in ascending order; selectedItems gives no order to rely on.
std::vector<int> CView_StorageContentList::SelectedRows() const
{
    std::vector<int> rows;
    for (QTreeWidgetItem* item : m_List->selectedItems())
        rows.push_back(item->data(0, scl::kRowRole).toInt());
    std::sort(rows.begin(), rows.end());
    return rows;
}

bool CView_StorageContentList::IsRowGreen(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_Rows.Rows().size()) || !m_Rows.IsBin())
        return false;
    return CStorageContentRows::IsConnectedNow(m_Rows.Rows()[static_cast<size_t>(row)].object);
}

// The row's rectangle supplies only top and height; left and right come from the header, which
// accounts for moved columns and horizontal scrolling. For a 20 pixel high row and a choice column
// from 300 to 420, the button starts at x 403, is 17 wide and 18 high, and ends at the column's
// right edge.
QRect CView_StorageContentList::DropButtonRect(int row) const
{
    if (m_Rows.IsBin() || row < 0 || row >= static_cast<int>(m_Rows.Rows().size()) ||
        m_Rows.Rows()[static_cast<size_t>(row)].choices.size() <= 1)
        return {};
    const QRect cell = m_List->visualItemRect(m_List->topLevelItem(row));
    const int left = m_List->header()->sectionViewportPosition(CStorageContentRows::kChoiceColumn);
    const int right = left + m_List->header()->sectionSize(CStorageContentRows::kChoiceColumn);
    const int side = cell.height();
    return QRect(right - side + scl::kButtonInsetLeft, cell.top() + scl::kButtonInsetY, side - scl::kButtonInsetLeft,
                 side - 2 * scl::kButtonInsetY);
}

// Only the current row counts, and only while it is selected. The insets are added back on the
// left, top and bottom, so in a 20 pixel high row the full 20 by 20 square responds.
bool CView_StorageContentList::IsOnDropButton(const QPoint& point) const
{
    QTreeWidgetItem* current = m_List->currentItem();
    if (!current || !current->isSelected())
        return false;
    const QRect button = DropButtonRect(current->data(0, scl::kRowRole).toInt());
    // The whole square counts, up to the cell's right edge.
    return !button.isEmpty() && button.adjusted(-scl::kButtonInsetLeft, -scl::kButtonInsetY, 0, scl::kButtonInsetY).contains(point);
}

QComboBox* CView_StorageContentList::BeginEditChoice(int row)
{
    if (m_Choice)
    {
        // A second press closes the open list.
        CloseChoice();
        return nullptr;
    }
    if (m_Rows.IsBin() || row < 0 || row >= static_cast<int>(m_Rows.Rows().size()))
        return nullptr;
    const CStorageContentRows::SRow& entry = m_Rows.Rows()[static_cast<size_t>(row)];
    if (entry.choices.empty())
        return nullptr;
    QTreeWidgetItem* item = m_List->topLevelItem(row);
    // A row that is already selected keeps the whole selection, because EndEditChoice applies the
    // choice to each selected row. An unselected row replaces the selection, so that other rows
    // are not changed with it.
    if (!item->isSelected())
    {
        m_List->clearSelection();
        m_List->setCurrentItem(item);
    }
    m_Choice = new QComboBox(m_List->viewport());
    // Stays -1 when the cell shows a placeholder such as "< select >", which leaves the combo box
    // without a current line. If texts repeat, the first match wins.
    int chosen = -1;
    for (const SValueString& choice : entry.choices)
    {
        if (entry.choice == choice.text && chosen < 0)
            chosen = m_Choice->count();
        m_Choice->addItem(QString::fromStdString(choice.text), choice.value);
    }
    m_Choice->setCurrentIndex(chosen);
    const QRect cell = m_List->visualItemRect(item);
    const int left = m_List->header()->sectionViewportPosition(CStorageContentRows::kChoiceColumn);
    m_Choice->setGeometry(left, cell.top(), m_List->header()->sectionSize(CStorageContentRows::kChoiceColumn),
                          cell.height());
    // The activated signal comes from user action only, so filling the box and setting its index
    // do not end the edit.
    connect(m_Choice, &QComboBox::activated, this, [this](int line) { EndEditChoice(line); });
    m_Choice->show();
    m_List->viewport()->update();
    return m_Choice;
}

void CView_StorageContentList::EndEditChoice(int line)
{
    if (!m_Choice)
        return;
    // The value is read before CloseChoice gives up the combo box. A line out of range yields an
    // invalid value, and the edit ends without a change.
    const QVariant value = line >= 0 && line < m_Choice->count() ? m_Choice->itemData(line) : QVariant();
    CloseChoice();
    if (!value.isValid() || !m_Rows.GetStorage() || SelectedRows().empty())
        return;
    CMatrix_Storage* storage = m_Rows.GetStorage();
    const std::vector<int> rows = SelectedRows();
    // Choose refills and sorts the rows, so the indices may point to other entries afterwards. The
    // objects are remembered and looked up again to restore the selection.
    std::vector<const CMatrix_Component*> keep;
    for (int row : rows)
        keep.push_back(m_Rows.Rows()[static_cast<size_t>(row)].object);
    if (!m_Rows.Choose(rows, value.toInt()))
        return;
    ShowRows();
    for (const CMatrix_Component* object : keep)
        if (const int row = m_Rows.Find(object); row >= 0)
            m_List->topLevelItem(row)->setSelected(true);
    if (CMatrix_Document* document = GetDocument())
    {
        document->SetModifiedFlag(true);
        UpdateDocumentViewsNow(document, this, scl::kHintStorageChanged, storage);
    }
}

void CView_StorageContentList::CloseChoice()
{
    if (!m_Choice)
        return;
    // The member is cleared first, so the view counts as having no editor from here on. Deletion
    // is deferred because this can run inside the combo box's own activated signal, by way of
    // EndEditChoice.
    QComboBox* choice = m_Choice;
    m_Choice = nullptr;
    choice->hide();
    choice->deleteLater();
    m_List->viewport()->update();
}

// Filters left presses on the list's viewport. Returning false lets the list handle the press as
// usual, so a first click on an unselected row just selects it and a later press reaches the
// button.
bool CView_StorageContentList::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_List->viewport() || event->type() != QEvent::MouseButtonPress)
        return CView::eventFilter(watched, event);
    auto* press = static_cast<QMouseEvent*>(event);
    QTreeWidgetItem* current = m_List->currentItem();
    if (press->button() != Qt::LeftButton || !current || !current->isSelected() || m_Rows.IsBin())
        return false;
    const QPoint at = press->position().toPoint();
    const QRect cell = m_List->visualItemRect(current);
    const int left = m_List->header()->sectionViewportPosition(CStorageContentRows::kChoiceColumn);
    const int width = m_List->header()->sectionSize(CStorageContentRows::kChoiceColumn);
    // A press in the selected row's "What to Store" cell stays here; on its button it opens the list.
    if (at.y() < cell.top() || at.y() > cell.bottom() || at.x() < left || at.x() >= left + width)
        return false;
    if (IsOnDropButton(at))
        BeginEditChoice(current->data(0, scl::kRowRole).toInt());
    // Consuming the press keeps the list from reducing a multiple selection to this one row before
    // a choice is made for all of them.
    return true;
}

// The model decides whether the column sorts; the rows are rebuilt in either case, which also
// corrects the header's indicator.
void CView_StorageContentList::OnHeaderClicked(int column)
{
    m_Rows.ClickHeader(column);
    CloseChoice();
    ShowRows();
}

void CView_StorageContentList::OnUpdate(CView* sender, int32_t hint, CObject* object)
{
    switch (hint)
    {
    case scl::kHintStorageSelected:
        // Only a selection made in the same frame is followed, so several storage windows can each
        // show a different storage.
        if (sender && sender->GetParentFrame() == GetParentFrame())
            ShowStorage(AsStorageNode(object));
        break;
    case scl::kHintStorageChanged:
        if (object && object == m_Rows.GetStorage())
            FillRows();
        break;
    case scl::kHintStorageDeleted:
        if (object && object == m_Rows.GetStorage())
            ShowStorage(nullptr);
        break;
    // Each hint starts the interval again, so a burst gives one repaint. Hints at 0, 40 and 80 ms
    // lead to a single repaint at about 180 ms.
    case scl::kHintSignalsSwitched: m_Repaint.start(); break;
    default: break;
    }
}

// Builds a menu with a single entry whose data is the command id; the caller passes that id to
// OnCommand. The enabled state comes from OnUpdateCommand, so the two have to know the same ids.
QMenu* CView_StorageContentList::BuildContextMenu(bool onRow)
{
    using namespace storage_content_command;
    auto* menu = new QMenu(this);
    QAction* action = onRow ? menu->addAction("&Delete Selected") : menu->addAction("&New Group");
    action->setData(onRow ? kDelete : kNewGroup);
    SCommandState state;
    OnUpdateCommand(onRow ? kDelete : kNewGroup, state);
    action->setEnabled(state.enabled);
    return menu;
}

bool CView_StorageContentList::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    using namespace storage_content_command;
    switch (id)
    {
    // Delete is enabled without looking at the selection; DeleteSelected returns early when
    // nothing is selected.
    case kDelete:
    case kNewWindow: state.enabled = true; return true;
    case kNewGroup:
        // New groups are made in the tree beside the list.
        state.enabled = false;
        return true;
    default: return false;
    }
}

bool CView_StorageContentList::OnCommand(uint32_t id)
{
    using namespace storage_content_command;
    switch (id)
    {
    case kDelete: DeleteSelected(); return true;
    // Opens another frame on the same document. The command counts as handled even if there is no
    // document or template to open.
    case kNewWindow:
        if (CMatrix_Document* document = GetDocument())
            if (const CDocTemplate* docTemplate = GetDocumentTemplates().Get(scl::kStorageTemplate))
                GetEditorDocument().OpenEditorFrame(*document, *docTemplate);
        return true;
    default: return false;
    }
}

// Removes the selected entries through the model, then rebuilds the list, marks the document
// modified and tells the other views. Without a storage, a selection or an actual removal, the
// document stays unmarked.
void CView_StorageContentList::DeleteSelected()
{
    CMatrix_Storage* storage = m_Rows.GetStorage();
    const std::vector<int> rows = SelectedRows();
    if (!storage || rows.empty())
        return;
    CloseChoice();
    if (!m_Rows.Delete(rows))
        return;
    ShowRows();
    if (CMatrix_Document* document = GetDocument())
    {
        document->SetModifiedFlag(true);
        UpdateDocumentViewsNow(document, this, scl::kHintStorageChanged, storage);
    }
}

// --- drag and drop: rows are marked, nothing is added here -----------------------------------------

uint32_t CView_StorageContentList::OnDragEnter(const QMimeData*, Qt::KeyboardModifiers keys, const QPoint& point)
{
    // The effect is stored as well as returned, because OnDragOver repeats it for each move over a
    // row.
    if (IsTabStripDrag(keys))
        return m_DropEffect = kDropEffectNone;
    const std::vector<CMatrix_Component*> dragged = GetDraggedComponents();
    m_DropHelper.OnDragEnter(point, {dragged.begin(), dragged.end()});
    // One storable component among those dragged is enough for the link effect; null pointers are
    // skipped.
    const bool storable =
        std::any_of(dragged.begin(), dragged.end(), [](CMatrix_Component* c) { return c && c->IsStorable(); });
    m_DropEffect = storable ? kDropEffectLink : kDropEffectNone;
    return m_DropEffect;
}

uint32_t CView_StorageContentList::OnDragOver(const QMimeData*, Qt::KeyboardModifiers, const QPoint& point)
{
    m_DropHelper.OnDragOver(point);
    const QPoint at = m_List->viewport()->mapFrom(this, point);
    QTreeWidgetItem* item = m_List->itemAt(at);
    if (!item)
    {
        // Beside the rows the list scrolls towards the cursor.
        const int step = m_List->visualItemRect(m_List->topLevelItem(0)).height() + 5;
        // A negative y lies above the viewport and scrolls up; any other place without a row
        // scrolls down. The scroll bar limits the value to its range.
        if (m_List->topLevelItemCount() > 0)
            m_List->verticalScrollBar()->setValue(m_List->verticalScrollBar()->value() + (at.y() < 0 ? -step : step));
        // m_DropEffect is left as it is, so the effect from OnDragEnter applies again once the
        // cursor is back over a row.
        return kDropEffectNone;
    }
    return m_DropEffect;
}

// Ends the drop helper's drag as OnDragLeave does, then makes the row under the cursor the only
// selected one. The point is in view coordinates and is mapped to the viewport before the lookup.
bool CView_StorageContentList::OnDrop(const QMimeData*, uint32_t, const QPoint& point)
{
    m_DropHelper.OnDragLeave();
    if (QTreeWidgetItem* item = m_List->itemAt(m_List->viewport()->mapFrom(this, point)))
    {
        m_List->clearSelection();
        m_List->setCurrentItem(item);
    }
    return false;  // components join a template by a drop on the folder in the tree
}

void CView_StorageContentList::OnDragLeave() { m_DropHelper.OnDragLeave(); }

/*
 * Runs the two in-place editors from the request to the result. An owner's posted request is
 * packed into a registered message and unpacked again by the functions at the top. BeginEdit then
 * copies the record, places the editor and gives it the focus. Keys, the mouse or a focus loss
 * either complete the record and queue the result signal, or just hide the editor. The text field
 * tells a live edit from a finished one by its visibility, the list by m_Editing, and this is what
 * keeps a second result from being sent.
 */
#include "ui/controls/auto_hide_edit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>

#include "ui/controls/monitor.h"
#include "ui/controls/registered_messages.h"

void PostBeginEditSubItem(QObject* owner, int row, int column)
{
    // The row is widened with its sign before it becomes unsigned: -1 travels as 64 set bits, and
    // the reverse casts in BeginEditSubItemOf give -1 again.
    PostRegisteredMessage(owner, EUiMessage::BeginEditSubItem, static_cast<uint64_t>(static_cast<int64_t>(row)), column);
}

std::optional<std::pair<int, int>> BeginEditSubItemOf(const QEvent* event)
{
    const CRegisteredMessageEvent* message = AsRegisteredMessage(event, EUiMessage::BeginEditSubItem);
    if (!message)
        return std::nullopt;
    return std::pair<int, int>(static_cast<int>(static_cast<int64_t>(message->WParam())),
                               static_cast<int>(message->LParam()));
}

namespace auto_hide_edit {

/// Emits the result after the current event (the owner handles it once the editor is done).
template <class Editor>
void Post(Editor* editor, const SEditRecord& record, EEditEnd how)
{
    // The record is captured by value, because a new BeginEdit may overwrite m_Record before the
    // queued call runs. With the editor as context object, Qt drops the call if the editor is
    // destroyed first.
    QMetaObject::invokeMethod(
        editor, [editor, record, how] { Q_EMIT editor->EndEditSubItem(record, how); }, Qt::QueuedConnection);
}

}  // namespace auto_hide_edit

// --- CControl_AutoHideEdit ------------------------------------------------------------------------

CControl_AutoHideEdit::CControl_AutoHideEdit(QWidget* owner) : QLineEdit(owner)
{
    hide();
}

void CControl_AutoHideEdit::BeginEdit(const QRect& cell, const SEditRecord& record)
{
    m_Record = record;
    setGeometry(cell);
    raise();
    if (parentWidget())
        setFont(parentWidget()->font());
    setText(QString::fromStdString(record.pszText.value_or(std::string())));
    // Stores the text even if the record came without one. From here on pszText has a value, which
    // focusOutEvent needs to report the edit.
    m_Record.pszText = text().toStdString();
    selectAll();
    show();
    setFocus(Qt::OtherFocusReason);
    if (parentWidget())
        parentWidget()->update(cell);
}

bool CControl_AutoHideEdit::event(QEvent* event)
{
    // While visible every key is the field's: no accelerator or dialog key of the window.
    if (event->type() == QEvent::ShortcutOverride && isVisible())
    {
        // An accepted override makes Qt deliver the key as an ordinary key press, so Delete edits
        // the text instead of triggering a window shortcut.
        event->accept();
        return true;
    }
    return QLineEdit::event(event);
}

void CControl_AutoHideEdit::keyPressEvent(QKeyEvent* event)
{
    switch (event->key())
    {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Finish(EEditEnd::Enter);
        return;
    // Tab gets here only because focusNextPrevChild returns false; otherwise Qt would use it to
    // move the focus.
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        Finish(EEditEnd::Tab);
        return;
    case Qt::Key_Escape:
        // Hiding without Finish discards the edit: when the focus then leaves, the field is no
        // longer visible and focusOutEvent posts nothing.
        hide();
        return;
    default:
        QLineEdit::keyPressEvent(event);
    }
}

void CControl_AutoHideEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // After Enter, Tab or Esc the field is already hidden, so only a focus loss during an open
    // edit counts as its end.
    if (m_Record.pszText && isVisible())
        Finish(EEditEnd::FocusLost);
    hide();
}

void CControl_AutoHideEdit::Finish(EEditEnd how)
{
    const std::string edited = text().toStdString();
    m_Record.pszText = edited;
    // The number is always filled in beside the text, so the owner can take either: "42abc" gives
    // 42.
    m_Record.iImage = EditTextToInteger(edited);
    auto_hide_edit::Post(this, m_Record, how);
    hide();  // the focus loss that follows posts nothing
}

// --- CControl_AutoHideListBox ---------------------------------------------------------------------

CControl_AutoHideListBox::CControl_AutoHideListBox(QWidget* owner)
    : QListWidget(owner), m_Owner(owner)
{
    // A pop-up is a window of its own, so its position is in screen coordinates; BeginEdit maps
    // the cell through m_Owner for that reason.
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    setFrameShape(QFrame::Box);
    setLineWidth(1);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setUniformItemSizes(true);
    hide();
}

void CControl_AutoHideListBox::AddEntry(const QString& text, int32_t data)
{
    // Constructing the item with the list as parent appends it and makes the list its owner.
    auto* item = new QListWidgetItem(text, this);
    item->setData(Qt::UserRole, data);
}

// On the way in, iImage is the row to select; on the way out, EndSelection puts the entry's data
// there. Entries must be added before this call, since width, height and selection are taken from
// them.
void CControl_AutoHideListBox::BeginEdit(const QRect& cell, const SEditRecord& record)
{
    m_Editing = true;
    m_Record = record;
    m_Text = QString::fromStdString(record.pszText.value_or(std::string()));
    if (m_Owner)
        setFont(m_Owner->font());
    int widest = 0;
    const QFontMetrics metrics(font());
    for (int i = 0; i < count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(item(i)->text()));
    const QPoint topLeft = m_Owner ? m_Owner->mapToGlobal(cell.topLeft()) : cell.topLeft();
    // Right and bottom are exclusive here, one more than QRect's own right() and bottom().
    const SScreenRect screenCell{topLeft.x(), topLeft.y(), topLeft.x() + cell.width(), topLeft.y() + cell.height()};
    // Row 0 stands for all rows, which uniform item sizes allow. An empty list has height 0 and is
    // not asked for a size.
    const int entryHeight = count() > 0 ? std::max(sizeHintForRow(0), 1) : 0;
    // The preset bottom is so far down that it sets no practical limit if the rectangle is not
    // filled in.
    QRect monitor(0, 0, 0, INT32_MAX / 2);
    CxxMonitor::FromPoint(QPoint(screenCell.right, screenCell.bottom)).GetMonitorRect(monitor);
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    m_Placement = PlaceDropList(screenCell, count(), entryHeight, widest, monitor.y() + monitor.height(), scrollBar);
    const SScreenRect& r = m_Placement.rect;
    setGeometry(r.left, r.top, r.Width(), r.Height());
    setWindowTitle(m_Text);
    setCurrentRow(record.iImage);
    show();
    raise();
    setFocus(Qt::PopupFocusReason);
    if (m_Owner)
        m_Owner->update(cell);
}

void CControl_AutoHideListBox::EndSelection()
{
    // Cleared before hiding, so no later key or mouse release can end the same edit twice.
    m_Editing = false;
    m_Record.pszText.reset();
    const QListWidgetItem* chosen = currentRow() >= 0 ? item(currentRow()) : nullptr;
    // Without a current row the result is still posted, with -1.
    m_Record.iImage = chosen ? chosen->data(Qt::UserRole).toInt() : -1;
    auto_hide_edit::Post(this, m_Record, EEditEnd::Enter);
    hide();
}

void CControl_AutoHideListBox::keyPressEvent(QKeyEvent* event)
{
    switch (event->key())
    {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        if (m_Editing)
            EndSelection();
        hide();
        return;
    case Qt::Key_Escape:
        m_Editing = false;
        hide();
        return;
    default:
        QListWidget::keyPressEvent(event);
    }
}

void CControl_AutoHideListBox::mouseReleaseEvent(QMouseEvent* event)
{
    // The base class handles the click first, while the list is still open; the current row is
    // read after that.
    QListWidget::mouseReleaseEvent(event);
    if (m_Editing)
        EndSelection();
}

void CControl_AutoHideListBox::hideEvent(QHideEvent* event)
{
    // A click outside closes the pop-up: the edit ends without a result.
    m_Editing = false;
    QListWidget::hideEvent(event);
}

void CControl_AutoHideListBox::focusOutEvent(QFocusEvent* event)
{
    QListWidget::focusOutEvent(event);
    // Losing the focus to another pop-up does not end the edit; any other reason does, without a
    // result.
    if (event->reason() != Qt::PopupFocusReason && isVisible())
    {
        m_Editing = false;
        hide();
    }
}

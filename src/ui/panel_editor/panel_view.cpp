/*
 * Connects the panel editor's layout object to Qt: a scrollable canvas feeds it mouse, key, paint
 * and drag events, and the surrounding view serves as its host for repainting, timers, menus, tabs
 * and dialogs. The layout works in scroll-independent coordinates, so points gain the scroll
 * offset on the way in and rectangles lose it on the way out. Commands from menus and bar buttons
 * meet in the view's OnCommand, which passes them to the layout and then refreshes the bar. The
 * view must be initialised through OnInitialUpdate before its two periodic timers run, and it
 * detaches itself from the panel when destroyed.
 */
#include "ui/panel_editor/panel_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/application.h"
#include "app/editor/file_dialog.h"
#include "app/editor/frame_family.h"
#include "document/drag_components.h"
#include "panels/model/panel.h"
#include "panels/model/panel_button.h"
#include "panels/model/panel_page.h"
#include "ui/controls/dialog_bar.h"
#include "ui/controls/edit_bitmap.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/dialogs/objects/text_dialogs.h"
#include "ui/dialogs/pictures/console_edit_bitmap_dialog.h"
#include "ui/panel_editor/page_item_properties_dialog.h"
#include "ui/dialogs/panels/copy_style_dialog.h"
#include "ui/dialogs/panels/new_keys_dialog.h"
#include "ui/dialogs/panels/key_extra_commands_dialog.h"
#include "ui/panel_editor/panel_layout_dialog.h"
#include "ui/panel_editor/panel_list_view.h"
#include "ui/panel_editor/properties/object_properties.h"

namespace panel_view {

// The flags are independent bits, so Shift with Ctrl held gives eePanelMod_Shift |
// eePanelMod_Ctrl; other Qt modifiers, such as the keypad flag, are dropped.
uint32_t Modifiers(Qt::KeyboardModifiers mods)
{
    uint32_t m = 0;
    if (mods & Qt::ShiftModifier)
        m |= eePanelMod_Shift;
    if (mods & Qt::ControlModifier)
        m |= eePanelMod_Ctrl;
    if (mods & Qt::AltModifier)
        m |= eePanelMod_Alt;
    return m;
}

// An empty result marks a key the layout has no use for; keyPressEvent then leaves it to the
// scroll area.
std::optional<EPanelKey> KeyOf(int key)
{
    switch (key)
    {
    case Qt::Key_Left: return EPanelKey::Left;
    case Qt::Key_Right: return EPanelKey::Right;
    case Qt::Key_Up: return EPanelKey::Up;
    case Qt::Key_Down: return EPanelKey::Down;
    case Qt::Key_PageUp: return EPanelKey::PageUp;
    case Qt::Key_PageDown: return EPanelKey::PageDown;
    case Qt::Key_Escape: return EPanelKey::Escape;
    case Qt::Key_Alt: return EPanelKey::Alt;
    default: return std::nullopt;
    }
}

// Alpha is not carried over, so a translucent palette colour becomes an opaque one here.
PaintColor FromQColor(const QColor& c)
{
    return paint_color::Rgb(static_cast<uint32_t>(c.red()), static_cast<uint32_t>(c.green()),
                            static_cast<uint32_t>(c.blue()));
}

/// The dragged components, for the drag picture.
std::vector<const CMatrix_Component*> DraggedForPicture()
{
    std::vector<const CMatrix_Component*> dragged;
    for (const CPanelLayout::SDropped& entry : CPanelLayout::DragList())
        dragged.push_back(entry.component);
    return dragged;
}

/// The dialog bar's buttons, in their order.
constexpr uint32_t kBarButtons[] = {panel_command::kNewPage,       panel_command::kCopyPage,
                                    panel_command::kMovePageForward, panel_command::kMovePageBack,
                                    panel_command::kRenamePage,    panel_command::kDeletePage,
                                    panel_command::kDrawMode,      panel_command::kBarCheckUnused,
                                    panel_command::kBarButtonUnused};

// Null when there is no application object. Ask and Report test for that; the dialogs receive the
// pointer as it is.
IUserInterface* Ui()
{
    CApplication* app = GetApp();
    return app ? app->GetUserInterface() : nullptr;
}

/// Fills a Qt menu from the layout's entries; each command goes to the view.
void FillMenu(QMenu& menu, const std::vector<SGotoMenuEntry>& entries, CView_Panel& view)
{
    // The order of the tests decides the kind of entry. A non-empty submenu wins even if a command
    // is set; after that, command 0 means a separator when the text is empty and a greyed,
    // unclickable caption when it is not. What remains is a real command.
    for (const SGotoMenuEntry& entry : entries)
    {
        if (!entry.submenu.empty())
        {
            QMenu* sub = menu.addMenu(QString::fromStdString(entry.text));
            FillMenu(*sub, entry.submenu, view);
            continue;
        }
        if (entry.command == 0)
        {
            if (entry.text.empty())
                menu.addSeparator();
            else
                menu.addAction(QString::fromStdString(entry.text))->setEnabled(false);
            continue;
        }
        QAction* action = menu.addAction(QString::fromStdString(entry.text));
        action->setData(entry.command);
        action->setEnabled(entry.enabled);
        // An entry becomes checkable only when it is checked, so an unchecked one looks like a
        // plain command instead of showing an empty box.
        action->setCheckable(entry.checked);
        action->setChecked(entry.checked);
        // The id is captured by value because the entries may be gone by the time the menu is
        // used. Passing the view as context drops the connection if the view is destroyed first.
        QObject::connect(action, &QAction::triggered, &view, [&view, id = entry.command] { view.OnCommand(id); });
    }
}

Qt::DropAction ToAction(uint32_t effect)
{
    // Copy is tested first, so an effect with both the copy and link bits gives CopyAction; with
    // neither bit the result is IgnoreAction.
    return effect & CPanelLayout::kEffectCopy ? Qt::CopyAction : effect & CPanelLayout::kEffectLink ? Qt::LinkAction : Qt::IgnoreAction;
}

}  // namespace panel_view

// --- canvas ---------------------------------------------------------------------------------------

CPanelCanvas::CPanelCanvas(CView_Panel& view) : QAbstractScrollArea(&view), m_View(view)
{
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, Qt sends move events only while a button is held, and the layout's
    // MouseMove would not hear of plain hovering.
    viewport()->setMouseTracking(true);
    // Qt no longer clears the background before a paint, so the layout's Paint has to cover the
    // whole exposed rectangle or old pixels stay visible.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAcceptDrops(true);
    setAcceptDrops(true);
}

QPoint CPanelCanvas::ScrollOffset() const
{
    return {horizontalScrollBar()->value(), verticalScrollBar()->value()};
}

// Turns a viewport point into a layout point: with the bar scrolled to 200, a click at x 30
// becomes 230. ToViewport in the view is the inverse.
QPoint CPanelCanvas::ToView(const QPoint& point) const
{
    return point + ScrollOffset();
}

void CPanelCanvas::UpdateScrollBars(int width, int height)
{
    const QSize page = viewport()->size();
    // The range is what does not fit: content 1000 wide in a viewport of 400 scrolls from 0 to
    // 600. Content smaller than the viewport would give a negative maximum, so it is held at 0.
    horizontalScrollBar()->setRange(0, std::max(0, width - page.width()));
    horizontalScrollBar()->setPageStep(page.width());
    verticalScrollBar()->setRange(0, std::max(0, height - page.height()));
    verticalScrollBar()->setPageStep(page.height());
}

bool CPanelCanvas::viewportEvent(QEvent* event)
{
    // The layout is told that the mouse has left, since no further move event will arrive to end a
    // hover state. The event still goes on to the base class.
    if (event->type() == QEvent::Leave)
        m_View.m_Layout.MouseLeave();
    return QAbstractScrollArea::viewportEvent(event);
}

void CPanelCanvas::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const QPoint offset = ScrollOffset();
    // Shifting the painter lets the layout draw in its own coordinates; the exposed rectangle,
    // which Qt gives in viewport coordinates, is shifted the opposite way to match.
    painter.translate(-offset);
    const QRect r = event->rect().translated(offset);
    // The paint's drawing context: this view and its painter (the layout fills in the words).
    CDrawContext context(&m_View, &painter);
    context.m_Origin = offset;
    // QRect::right() is the last pixel inside, while the layout gets the edge just past it: left
    // 10 with width 5 has right() 14 and is passed as 15.
    m_View.m_Layout.Paint(context, {r.left(), r.top(), r.right() + 1, r.bottom() + 1});
    // Drawn after the layout so that the tracker lies on top, and through the same shifted
    // painter, so its rectangle needs no conversion.
    if (m_View.m_Layout.IsTrackerShown() || m_View.m_Layout.GetTracker().IsTracking())
        DrawTracker(painter, m_View.m_Layout.GetTracker());
}

void CPanelCanvas::mousePressEvent(QMouseEvent* event)
{
    // Pressing another button during a drag abandons it. For the right button the menu follows
    // later, on release.
    if (event->button() != Qt::LeftButton)
    {
        m_View.m_Layout.CancelTracking();
        return;
    }
    setFocus();
    const QPoint p = ToView(event->position().toPoint());
    m_View.m_Layout.MouseDown(p.x(), p.y(), panel_view::Modifiers(event->modifiers()));
}

void CPanelCanvas::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = ToView(event->position().toPoint());
    m_View.m_Layout.MouseMove(p.x(), p.y(), panel_view::Modifiers(event->modifiers()));
}

void CPanelCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    // The context menu opens on release, after the press has already cancelled any tracking, so a
    // menu never appears over a running drag.
    if (event->button() == Qt::RightButton)
    {
        const QPoint p = ToView(event->position().toPoint());
        m_View.OnRightButtonUp(p.x(), p.y(), panel_view::Modifiers(event->modifiers()));
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint p = ToView(event->position().toPoint());
    m_View.m_Layout.MouseUp(p.x(), p.y(), panel_view::Modifiers(event->modifiers()));
}

void CPanelCanvas::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt sends this event in place of the second press, so a double click the layout does not
    // handle must be passed on as a press or it would be lost. For other buttons DoubleClick is
    // not called at all, and the press handler cancels tracking.
    const QPoint p = ToView(event->position().toPoint());
    // Elsewhere the second click counts as a press.
    if (event->button() != Qt::LeftButton || !m_View.m_Layout.DoubleClick(p.x(), p.y()))
        mousePressEvent(event);
}

void CPanelCanvas::keyPressEvent(QKeyEvent* event)
{
    const auto key = panel_view::KeyOf(event->key());
    // Keys that are unknown or that the layout declines go to the scroll area, which scrolls on
    // arrow and page keys.
    if (!key || !m_View.m_Layout.KeyDown(*key, panel_view::Modifiers(event->modifiers())))
        QAbstractScrollArea::keyPressEvent(event);
}

void CPanelCanvas::keyReleaseEvent(QKeyEvent* event)
{
    // The layout learns which modifiers are still held now, not which key was let go.
    m_View.m_Layout.KeyUp(panel_view::Modifiers(QApplication::keyboardModifiers()));
    QAbstractScrollArea::keyReleaseEvent(event);
}

// Once focus is gone, the key release that would end frames mode can go to another widget, so the
// mode and any running drag are ended here.
void CPanelCanvas::focusOutEvent(QFocusEvent* event)
{
    m_View.m_Layout.SetFramesMode(false);
    m_View.m_Layout.CancelTracking();
    QAbstractScrollArea::focusOutEvent(event);
}

// Moves the pixels already drawn and repaints just the uncovered strip. This fits paintEvent
// because the scroll bars already hold their new values by then.
void CPanelCanvas::scrollContentsBy(int dx, int dy)
{
    viewport()->scroll(dx, dy);
}

void CPanelCanvas::dragEnterEvent(QDragEnterEvent* event)
{
    if (!event->mimeData()->hasFormat(kDragFormatName))
    {
        event->ignore();
        return;
    }
    // Accepted whatever the effect: over a key the effect can still become one.
    const QPoint point = event->position().toPoint();
    const QPoint p = ToView(point);
    // The layout must enter the drag first: the wall highlight queried below is its state after
    // DragEnter.
    m_View.m_Layout.DragEnter(p.x(), p.y(), panel_view::Modifiers(event->modifiers()));
    // The drop helper works on the viewport, so it takes the raw point and a highlight rectangle
    // with the scroll offset removed, whereas the layout takes the scrolled point.
    m_View.m_DropHelper.OnDragEnter(point, panel_view::DraggedForPicture());
    if (const std::optional<SScreenRect> wall = m_View.m_Layout.GetWallHighlight())
        m_View.m_DropHelper.SetHighlightRect(QRect(QPoint(wall->left, wall->top) - ScrollOffset(),
                                                   QSize(wall->Width(), wall->Height())));
    event->acceptProposedAction();
}

void CPanelCanvas::dragMoveEvent(QDragMoveEvent* event)
{
    const QPoint point = event->position().toPoint();
    const QPoint p = ToView(point);
    // The picture is moved before the effect is known, so it keeps following the mouse over places
    // that refuse the drop.
    m_View.m_DropHelper.OnDragOver(point);
    const uint32_t effect = event->mimeData()->hasFormat(kDragFormatName)
                                ? m_View.m_Layout.DragOver(p.x(), p.y(), panel_view::Modifiers(event->modifiers()))
                                : CPanelLayout::kEffectNone;
    if (effect == CPanelLayout::kEffectNone)
    {
        event->ignore();
        return;
    }
    event->setDropAction(panel_view::ToAction(effect));
    event->accept();
}

void CPanelCanvas::dragLeaveEvent(QDragLeaveEvent* event)
{
    m_View.m_DropHelper.OnDragLeave();
    m_View.m_Layout.DragLeave();
    QAbstractScrollArea::dragLeaveEvent(event);
}

void CPanelCanvas::dropEvent(QDropEvent* event)
{
    // The drag picture goes away before the drop is carried out, whatever its outcome.
    m_View.m_DropHelper.OnDragLeave();
    if (!event->mimeData()->hasFormat(kDragFormatName))
    {
        event->ignore();
        return;
    }
    const QPoint p = ToView(event->position().toPoint());
    // Uses the effect from the last DragOver instead of working it out again, so the drop does
    // what the cursor last showed even if a modifier changed in between.
    const uint32_t effect = m_View.m_Layout.GetDragOverEffect();
    if (m_View.m_Layout.Drop(p.x(), p.y(), effect))
    {
        event->setDropAction(panel_view::ToAction(effect));
        event->accept();
    }
    else
        event->ignore();
}

// --- view -----------------------------------------------------------------------------------------

CView_Panel::CView_Panel() : m_Layout(*this)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_Canvas = new CPanelCanvas(*this);
    layout->addWidget(m_Canvas);
    const QPalette palette = QApplication::palette();
    m_Layout.SetSystemColours(panel_view::FromQColor(palette.color(QPalette::Button)),
                              panel_view::FromQColor(palette.color(QPalette::Light)),
                              panel_view::FromQColor(palette.color(QPalette::Dark)));
    m_Layout.SetPictureLoader(&m_Loader);
    // One tick runs ten times a second, the other about three times. Both are only configured
    // here; OnInitialUpdate starts them once there is something to show.
    m_Tick.setInterval(100);
    m_Live.setInterval(333);
    connect(&m_Tick, &QTimer::timeout, this, [this] { OnTimer(kTimerTick); });
    connect(&m_Live, &QTimer::timeout, this, [this] { OnTimer(kTimerLive); });
    m_DropHelper.SetView(m_Canvas->viewport());
}

CView_Panel::~CView_Panel()
{
    // The property box is shared between views, so it is emptied only if this view owns what it
    // shows. Otherwise it could keep pointing to a destroyed view.
    if (CDialog_ObjectProperties* box = CDialog_ObjectProperties::Get(false))
        if (box->GetOwnerView() == this)
            box->SetObject(this, nullptr);
    // Undoes the AttachViewer of OnInitialUpdate, so the panel does not keep a pointer to this
    // view.
    if (CPanel* panel = m_Layout.GetPanel())
        panel->DetachViewer(this);
}

// Null when there is no parent frame or it is of another type; callers check this and skip their
// work on title, tabs, status or bar.
CFrame_Family* CView_Panel::Frame() const
{
    return dynamic_cast<CFrame_Family*>(GetParentFrame());
}

// The panel is set first because the title, page tabs, scroll size and button states are all read
// from the layout afterwards. A subject that is not a panel leaves the layout with null, and the
// rest still runs.
void CView_Panel::OnInitialUpdate()
{
    auto* panel = dynamic_cast<CPanel*>(GetSubject());
    m_Layout.SetPanel(panel, panel ? panel->GetContext() : nullptr);
    m_Layout.SetViewer(this);
    if (panel)
    {
        panel->AttachViewer(this);
        m_Layout.LoadBackground(m_Loader);
    }
    if (CFrame_Family* frame = Frame())
    {
        frame->setWindowTitle(QString::fromStdString(m_Layout.GetTitle()));
        if (CControl_DropEnabledTabCtrl* tabs = frame->GetTopTabCtrl())
            connect(tabs, &QTabBar::currentChanged, this, [this](int index) {
                // Refilling the tab bar changes its current index too; the flag keeps those
                // changes from being taken for a user's choice.
                if (!m_FillingTabs)
                    SelectTab(index);
            });
    }
    if (CFrame_Family* frame = Frame())
        if (CDialogBar* bar = frame->GetDialogBar())
            for (const uint32_t id : panel_view::kBarButtons)
                if (auto* button = dynamic_cast<QAbstractButton*>(bar->FindControl(static_cast<int>(id))))
                {
                    // Must be settled before UpdateBarButtons runs, since that sets a check mark
                    // only on buttons that are checkable.
                    button->setCheckable(id == panel_command::kDrawMode || id == panel_command::kBarCheckUnused);
                    // The bar's last two controls carry neither a text nor a picture and run
                    // nothing: they stay in the bar (disabled) but are not shown, so the bar does
                    // not end in two blank buttons that look broken.
                    if (id == panel_command::kBarCheckUnused || id == panel_command::kBarButtonUnused)
                        button->hide();
                    connect(button, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
                }
    RebuildPageTabs();
    ScrollSizeChanged();
    UpdateBarButtons();
    m_Tick.start();
    m_Live.start();
}

// Tab 0 stands for page -1 and tab n for page n - 1, so page 2 is shown by tab 3. The flag covers
// the whole refill because both removing tabs and setting the index emit currentChanged.
void CView_Panel::RebuildPageTabs()
{
    CFrame_Family* frame = Frame();
    CControl_DropEnabledTabCtrl* tabs = frame ? frame->GetTopTabCtrl() : nullptr;
    if (!tabs)
        return;
    m_FillingTabs = true;
    while (tabs->count() > 0)
        tabs->removeTab(0);
    const std::vector<std::string> texts = m_Layout.GetPageTabs();
    for (size_t i = 0; i < texts.size(); ++i)
        tabs->AddTab(QString::fromStdString(texts[i]), static_cast<int32_t>(i), i == 0 ? 0 : 1);
    tabs->setCurrentIndex(m_Layout.GetPage() + 1);
    m_FillingTabs = false;
}

void CView_Panel::SelectTab(int index)
{
    // Compared before SetPage, which changes what GetPage returns. Moving to another page drops
    // the current drawing tool; choosing the tab already shown keeps it.
    if (index != m_Layout.GetPage() + 1)
        m_Layout.SetTool(CPanelLayout::kToolSelect);
    m_Layout.SetPage(index - 1);
    UpdateBarButtons();
    // After a click the tab bar is already at this index. For a call from elsewhere it is moved
    // here, to the page the layout really holds, with the flag set so that the move does not call
    // SelectTab again.
    if (CFrame_Family* frame = Frame())
        if (CControl_DropEnabledTabCtrl* tabs = frame->GetTopTabCtrl(); tabs && tabs->currentIndex() != index)
        {
            m_FillingTabs = true;
            tabs->setCurrentIndex(m_Layout.GetPage() + 1);
            m_FillingTabs = false;
        }
}

void CView_Panel::OnUpdate(CView*, int32_t hint, CObject* object)
{
    // The count is taken before the layout handles the hint and compared afterwards, so the tabs
    // are refilled only when the handling changed the number of pages.
    const int32_t pages = m_Layout.GetPanel() ? m_Layout.GetPanel()->GetPageCount() : 0;
    m_Layout.OnUpdate(hint, object);
    if (hint == static_cast<int32_t>(EViewUpdateHint::PanelPageLayout))
        RefreshObjectProperties(dynamic_cast<CMatrix_Component*>(object));
    if (m_Layout.GetPanel() && m_Layout.GetPanel()->GetPageCount() != pages)
        RebuildPageTabs();
}

void CView_Panel::OnTimer(int id)
{
    if (id == kTimerTick)
    {
        UpdateBarButtons();
        m_Layout.Tick();
    }
    CPanel* panel = m_Layout.GetPanel();
    // The fast tick ends here. The slow one also does nothing in layout mode, where live key
    // contents are not refreshed.
    if (!panel || id != kTimerLive || m_Layout.IsLayoutMode())
        return;
    for (int32_t i = 0; i < panel->GetItemCount(); ++i)
    {
        CPanel_Item* key = panel->PeekItem(i);
        CPanel_Button* button = key ? key->GetKey(m_Layout.GetPage(), true) : nullptr;
        if (!button)
            continue;
        const int32_t f = button->GetEffectiveFunction();
        // Repaints just the keys whose look can change without an edit. Mimic is tested on the
        // stored function and the others on the effective one, so a Mimic key is refreshed
        // whatever it stands in for.
        if (button->GetFunction() == eeKey_Mimic || f == eeKey_Take || f == eeKey_Control || f == eeKey_AssignGpiToNode ||
            f == eeKey_AssignTallyToGpo || f == eeKey_AssignGpisToGpo)
            InvalidateRect(m_Layout.ObjectRedrawRect(*key));
    }
}

QPoint CView_Panel::ToViewport(int x, int y) const
{
    return QPoint(x, y) - m_Canvas->ScrollOffset();
}

// Takes layout coordinates and shifts them to the viewport. The extra pixel in width and height
// also covers the right and bottom edge lines.
void CView_Panel::InvalidateRect(const SScreenRect& rect)
{
    const QPoint offset = m_Canvas->ScrollOffset();
    m_Canvas->viewport()->update(QRect(rect.left, rect.top, rect.Width() + 1, rect.Height() + 1).translated(-offset));
}

void CView_Panel::InvalidateAll()
{
    m_Canvas->viewport()->update();
}

void CView_Panel::ScrollSizeChanged()
{
    const auto [width, height] = m_Layout.GetScrollSize();
    m_Canvas->UpdateScrollBars(width, height);
}

void CView_Panel::SetStatusText(int pane, const std::string& text)
{
    if (CFrame_Family* frame = Frame())
        if (QLabel* label = frame->GetStatusPane(static_cast<size_t>(pane)))
            if (label->text().toStdString() != text)
                label->setText(QString::fromStdString(text));
}

void CView_Panel::ShowProperties(CMatrix_Component* object)
{
    ShowObjectProperties(this, object);
}

void CView_Panel::OpenPropertyBox(CMatrix_Component* object)
{
    OpenObjectProperties(this, object);
}

void CView_Panel::CloseFrame()
{
    // The close is queued so that it runs from the event loop. Closing at once could destroy the
    // view and its layout while their own functions are still on the call stack, for example in
    // OnCommand, which uses both after the command.
    if (CFrame_Family* frame = Frame())
        QMetaObject::invokeMethod(frame, "close", Qt::QueuedConnection);
}

void CView_Panel::UpdateBarButtons()
{
    CFrame_Family* frame = Frame();
    CDialogBar* bar = frame ? frame->GetDialogBar() : nullptr;
    if (!bar)
        return;
    for (const uint32_t id : panel_view::kBarButtons)
        if (auto* button = dynamic_cast<QAbstractButton*>(bar->FindControl(static_cast<int>(id))))
        {
            // A command the layout has no state for falls back to the default state.
            const SPanelCommandState state = m_Layout.CommandState(id).value_or(SPanelCommandState{});
            button->setEnabled(state.enabled);
            if (button->isCheckable())
                button->setChecked(state.checked);
        }
}

bool CView_Panel::OnCommand(uint32_t id)
{
    const bool done = m_Layout.OnCommand(id);
    UpdateBarButtons();
    // Also true for a command that the layout knows but did not carry out, so the caller does not
    // treat it as unclaimed.
    return done || m_Layout.CommandState(id).has_value();
}

// On false the caller's state is left untouched, so another handler can fill it in.
bool CView_Panel::OnUpdateCommand(uint32_t id, SCommandState& state)
{
    const std::optional<SPanelCommandState> own = m_Layout.CommandState(id);
    if (!own)
        return false;
    state.enabled = own->enabled;
    state.checked = own->checked;
    return true;
}

void CView_Panel::OnRightButtonUp(int x, int y, uint32_t modifiers)
{
    const std::vector<SPanelViewMenuEntry> menu = m_Layout.ContextMenuAt(x, y, modifiers);
    if (!menu.empty())
        ShowMenu(menu, x, y);
}

// The point is in layout coordinates. popup() returns at once, so the menu lives on the heap and
// deletes itself on closing; the choice arrives later through OnCommand, not as a result of this
// call.
void CView_Panel::ShowMenu(const std::vector<SGotoMenuEntry>& entries, int x, int y)
{
    if (m_Popup)
        m_Popup->deleteLater();
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    panel_view::FillMenu(*menu, entries, *this);
    m_Popup = menu;
    menu->popup(m_Canvas->viewport()->mapToGlobal(ToViewport(x, y)));
}

void CView_Panel::PageTabsChanged()
{
    RebuildPageTabs();
}

void CView_Panel::UpdateOtherViews(int32_t hint, CObject* object)
{
    UpdateDocumentViewsNow(GetDocument(), this, hint, object);
}

// With no user interface the question answers itself: the unattended answer if the message has
// one, otherwise its default answer.
EMessageAnswer CView_Panel::Ask(const SUserMessage& message)
{
    if (IUserInterface* ui = panel_view::Ui())
        return ui->Ask(message).answer;
    return message.unattendedAnswer.value_or(message.defaultAnswer);
}

void CView_Panel::Report(const std::string& text)
{
    if (IUserInterface* ui = panel_view::Ui())
        ui->ShowMessage({"Morvantis", text, EMessageButtons::Ok, EMessageIcon::Exclamation, EMessageAnswer::Ok});
}

// An empty result means the dialog was cancelled, which callers can tell apart from an accepted
// empty name. The text is set before OnInitDialog so that it is in place when the dialog
// initialises.
std::optional<std::string> CView_Panel::EditPageName(const std::string& name)
{
    CDialog_ModifyLayerName dialog(this);
    dialog.m_Text = name;
    dialog.SetUserInterface(panel_view::Ui());
    dialog.OnInitDialog();
    if (RunSheetDialog(dialog) != QDialog::Accepted)
        return std::nullopt;
    return dialog.m_Text;
}

std::optional<std::vector<int32_t>> CView_Panel::ChooseCopyStyle()
{
    CDialog_CopyButtonStyle dialog(this);
    if (RunSheetDialog(dialog) != QDialog::Accepted)
        return std::nullopt;
    // An accepted dialog with nothing selected gives an empty list, which is not the same as the
    // empty optional of a cancel.
    return dialog.GetSelectedItems();
}

std::optional<std::string> CView_Panel::EditSpecialCommands(const std::string& stored)
{
    CDialog_SpecialCommands dialog(this);
    dialog.SetCommands(stored);
    if (RunSheetDialog(dialog) != QDialog::Accepted)
        return std::nullopt;
    return dialog.GetCommands();
}

std::optional<IPanelLayoutHost::SNewKeysChoice> CView_Panel::ChooseNewKeys(int32_t maximum, bool canDelete)
{
    CDialog_NewConsoleControls dialog(maximum, canDelete, this);
    const int result = RunSheetDialog(dialog);
    // Deleting has its own result code, so it must be tested before the check that treats anything
    // but Accepted as a cancel. Accepting a count of 4 gives {false, 4}; deleting gives {true, 0}.
    if (result == CDialog_NewConsoleControls::kDeleteLast)
        return SNewKeysChoice{true, 0};
    if (result != QDialog::Accepted)
        return std::nullopt;
    return SNewKeysChoice{false, dialog.GetCount()};
}

std::optional<std::string> CView_Panel::ChoosePictureFile()
{
    CFileDialog_ExtentionAware dialog(true, "BMP", "", "Pictures|*.BMP; *.PNG; *.JPG|All Files|*.*|", this);
    if (dialog.DoModal() != CFileDialog_ExtentionAware::kOk)
        return std::nullopt;
    return dialog.GetPathName();
}

bool CView_Panel::EditPageItemProperties(SPageItemProperties& properties)
{
    return CDialog_ModifyLayerProperties::Run(properties, this);
}

std::optional<SKeyPictureEdit> CView_Panel::EditKeyPicture(const SConsolePictureStart& start)
{
    return CDialog_ConsoleEditBitmap::Run(start, this);
}

// Size, layout name and user interface are all handed over before OnInitDialog, so they are
// available when the dialog initialises.
std::optional<SPanelTypeChoice> CView_Panel::ChoosePanelLayout(int32_t width, int32_t height,
                                                             const std::string& layoutName)
{
    CDialog_PanelLayout dialog(this);
    dialog.SetPanelSize(width, height);
    dialog.SetLayoutName(layoutName);
    dialog.SetUserInterface(panel_view::Ui());
    dialog.OnInitDialog();
    if (RunSheetDialog(dialog) != QDialog::Accepted)
        return std::nullopt;
    return dialog.GetChoice();
}

// Has to run before a panel view can be created by its class name. It also registers the list
// views and property pages that belong to the editor.
void RegisterPanelEditorViews()
{
    RegisterViewClass(CView_Panel::kClassName, [] { return new CView_Panel; });
    // The observer passes view updates on to the property box, and does nothing while there is no
    // box.
    SetViewUpdateObserver([](int32_t hint, CObject* object) {
        if (CDialog_ObjectProperties* box = CDialog_ObjectProperties::Get(false))
            box->OnViewUpdate(hint, object);
    });
    RegisterPanelListViews();
    RegisterObjectPropertyPages();
}

// --- the layout's one-shot timers ---------------------------------------------------------------

void CView_Panel::StartTimer(int32_t id, int milliseconds)
{
    // The first use of an id creates an empty slot, which is then filled; later calls reuse the
    // timer, so the timeout is connected once and fires once. Starting a running timer begins its
    // delay anew: 500 ms started again after 300 ms fires at 800 ms.
    std::unique_ptr<QTimer>& timer = m_LayoutTimers[id];
    if (!timer)
    {
        timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        connect(timer.get(), &QTimer::timeout, this, [this, id] { m_Layout.OnTimer(id); });
    }
    timer->start(milliseconds);
}

// An id that was never started is ignored. A stopped timer stays in the map, ready for the next
// StartTimer.
void CView_Panel::StopTimer(int32_t id)
{
    if (const auto found = m_LayoutTimers.find(id); found != m_LayoutTimers.end())
        found->second->stop();
}

// Turns false by itself once the timer has fired, because the timers are single-shot.
bool CView_Panel::IsLayoutTimerActive(int32_t id) const
{
    const auto found = m_LayoutTimers.find(id);
    return found != m_LayoutTimers.end() && found->second->isActive();
}

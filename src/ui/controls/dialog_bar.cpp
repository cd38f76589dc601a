/*
 * Implements the widgets around an editor frame: a tab strip that passes drags on to the frame's
 * active view, a bar of fixed height that places controls around such a strip, a floating button
 * palette and a 2 x 2 splitter with two caption strips. Between drag calls the tab strip keeps the
 * last point and the view's last effect, which a drop then consumes. The bar and the splitter
 * place their children in one function each, run again after a child, a header size or the
 * widget's own size changes. In the splitter, mouse drags become header sizes, and hit testing and
 * painting use the same layout function as the panes.
 */
#include "ui/controls/dialog_bar.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QResizeEvent>
#include <QStyle>
#include <QWheelEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "ui/controls/matrix_splitter_layout.h"
#include "ui/controls/picture_buttons.h"
#include "ui/controls/program_icons.h"
#include "ui/controls/tool_pictures.h"
#include "ui/editor_strings.h"

// --- CControl_DropEnabledTabCtrl ------------------------------------------------------------------

CControl_DropEnabledTabCtrl::CControl_DropEnabledTabCtrl(QWidget* parent) : QTabBar(parent)
{
    // Single shot and started only by OnDragEnter, so one entry gives at most one timed switch; a
    // drag that stays longer switches again only by dropping or by leaving and entering anew.
    m_Hover.setSingleShot(true);
    m_Hover.setInterval(kHoverMs);
    QObject::connect(&m_Hover, &QTimer::timeout, this, [this] { OnHoverTimer(); });
    m_DropTarget.Register(this);
    setDrawBase(false);
    setExpanding(false);
}

void CControl_DropEnabledTabCtrl::SetImageList(std::vector<QPixmap> images)
{
    // Tabs that already exist keep their icons, because AddTab builds each icon at the moment of
    // adding. An empty list leaves the icon size as it was.
    m_Images = std::move(images);
    if (!m_Images.empty())
        setIconSize(m_Images.front().size());
}

int CControl_DropEnabledTabCtrl::AddTab(const QString& text, std::optional<int32_t> parameter, int image)
{
    // The parameter is set before anybody hears of a new current tab (the first tab becomes
    // current as it is added).
    const int before = currentIndex();
    // The earlier blocked state is kept and restored, so a caller that had already blocked the
    // strip's signals still has them blocked afterwards.
    const bool blocked = blockSignals(true);
    // With three pictures, image 2 gets an icon, while -1 and 3 give a tab with text only.
    const int index = image >= 0 && static_cast<size_t>(image) < m_Images.size()
                          ? addTab(QIcon(m_Images[static_cast<size_t>(image)]), text)
                          : addTab(text);
    if (parameter)
        setTabData(index, *parameter);
    blockSignals(blocked);
    // Makes up for the signal swallowed above. The first tab moves the current index from -1 to 0,
    // so currentChanged(0) goes out here, when GetParameter(0) already answers; a further tab
    // leaves the index alone and emits nothing.
    if (currentIndex() != before)
        Q_EMIT currentChanged(currentIndex());
    return index;
}

std::optional<int32_t> CControl_DropEnabledTabCtrl::GetParameter(int index) const
{
    const QVariant data = tabData(index);
    // An invalid QVariant marks a tab without a parameter, which keeps it apart from a tab whose
    // parameter is 0: that one returns 0, not nullopt.
    if (index < 0 || !data.isValid())
        return std::nullopt;
    return data.toInt();
}

// A drag over the strip is the active view's: the view hears of it with the strip's key state
// (both top bits set) and decides; the strip only switches tabs under a resting drag. Without a
// frame or a view the strip does nothing.
IDropOperations* CControl_DropEnabledTabCtrl::ActiveDropView() const
{
    // The nearest ancestor that is a drag frame decides, even if it answers null. The view is
    // looked up on each call and not cached, because a tab switch in the middle of a drag can
    // change it.
    for (QWidget* widget = parentWidget(); widget; widget = widget->parentWidget())
        if (auto* frame = dynamic_cast<IDragHoverFrame*>(widget))
            return frame->GetActiveDropTarget();
    return nullptr;
}

uint32_t CControl_DropEnabledTabCtrl::OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point)
{
    // Reset before the view is looked up, so an entry without a view leaves no effect from an
    // earlier drag behind.
    m_OverEffect = kDropEffectNone;
    IDropOperations* view = ActiveDropView();
    if (!view)
        return kDropEffectNone;
    m_HoverPoint = point;
    // Started only when there is a view to ask; otherwise a resting drag switches no tabs.
    m_Hover.start();
    m_OverEffect = view->OnDragEnter(data, TabStripKeys(keys), point);
    return m_OverEffect;
}

uint32_t CControl_DropEnabledTabCtrl::OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point)
{
    IDropOperations* view = ActiveDropView();
    if (!view)
        return kDropEffectNone;
    m_HoverPoint = point;  // the timer is not restarted: resting means 750 ms from the entry
    m_OverEffect = view->OnDragOver(data, TabStripKeys(keys), point);
    return m_OverEffect;
}

bool CControl_DropEnabledTabCtrl::OnDrop(const QMimeData* data, uint32_t, const QPoint& point)
{
    m_Hover.stop();
    // Must be fetched before OnHoverTimer runs, since the switch there can give the frame another
    // active view.
    IDropOperations* view = ActiveDropView();
    if (!view)
        return false;
    // The drop goes to the view that was active when it started, after the switch.
    m_HoverPoint = point;
    // Runs the timer's handler directly, so the tab under the drop becomes current without the
    // wait.
    OnHoverTimer();
    // The effect passed by the caller is ignored; the view gets its own last answer from enter or
    // over. The exchange also clears it for the next drag.
    const uint32_t effect = std::exchange(m_OverEffect, kDropEffectNone);
    return view->OnDrop(data, effect, point);
}

void CControl_DropEnabledTabCtrl::OnDragLeave()
{
    m_Hover.stop();
    m_OverEffect = kDropEffectNone;
    if (IDropOperations* view = ActiveDropView())
        view->OnDragLeave();
}

void CControl_DropEnabledTabCtrl::OnHoverTimer()
{
    m_Hover.stop();
    // tabAt gives -1 beside the tabs, and then the current tab stays.
    const int tab = tabAt(m_HoverPoint);
    if (tab >= 0 && tab != currentIndex())
        setCurrentIndex(tab);  // the frame shows the tab's view (currentChanged)
}

// --- CDialogBar -------------------------------------------------------------------------------------

CDialogBar::CDialogBar(int templateId, int controlId, bool bottom, QWidget* parent)
    : QWidget(parent), m_TemplateId(templateId), m_Bottom(bottom)
{
    // Ids are stored as decimal object names throughout the bar, which is what FindControl
    // searches by.
    setObjectName(QString::number(controlId));
    setFixedHeight(kHeight);
}

CControl_DropEnabledTabCtrl* CDialogBar::CreateTab(int id, ETabHeight height)
{
    m_Tab = new CControl_DropEnabledTabCtrl(this);
    m_Tab->setObjectName(QString::number(id));
    m_TabHeight = height;
    Relayout();
    return m_Tab;
}

void CDialogBar::AddControl(QWidget* control, int id)
{
    control->setParent(this);
    control->setObjectName(QString::number(id));
    m_Controls.push_back(control);
    Relayout();
}

void CDialogBar::SetTrailing(QWidget* control, int id, int width)
{
    control->setParent(this);
    control->setObjectName(QString::number(id));
    m_Trailing = control;
    m_TrailingWidth = width;
    Relayout();
}

QWidget* CDialogBar::FindControl(int id) const
{
    // Looks at direct children only, so a widget nested inside one of the controls is not found
    // even if its name is the same number.
    return findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

void CDialogBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Relayout();
}

// Places the controls from left to right, then gives the tab strip what remains before the
// trailing control. With hint widths 40 and 20 the controls start at x 2 and 46 and the strip at
// 70; in a bar 500 wide with a trailing width of 100 the strip is 330 wide.
void CDialogBar::Relayout()
{
    int x = 2;
    for (QWidget* control : m_Controls)
    {
        const QSize size = control->sizeHint();
        // Centred vertically by the size hint: a control 20 high sits at y 5 in the 30-pixel bar.
        control->setGeometry(x, (height() - size.height()) / 2, size.width(), size.height());
        x += size.width() + 4;
    }
    const int right = width() - (m_Trailing ? m_TrailingWidth : 0);
    if (m_Tab)
    {
        // PlusFour makes the strip 34 high in a 30-pixel bar; the bar clips its children, so the
        // lowest 4 pixels stay hidden.
        const int h = m_TabHeight == ETabHeight::PlusFour   ? height() + 4
                      : m_TabHeight == ETabHeight::MinusOne ? height() - 1
                                                             : height();
        // In a bar too narrow for its controls the remaining width would be negative, so it is
        // held at 0.
        m_Tab->setGeometry(x, 0, std::max(right - x, 0), h);
    }
    if (m_Trailing)
        m_Trailing->setGeometry(right, 0, m_TrailingWidth, m_Trailing->sizeHint().height());
}

// --- CPaletteBar -------------------------------------------------------------------------------------

CPaletteBar::CPaletteBar(const QString& caption, int toolBarId, CommandHandler onCommand, QWidget* owner)
    : QWidget(owner, Qt::Tool), m_ToolBarId(toolBarId), m_pTip(new CxToolTip)
{
    setWindowTitle(caption);
    setObjectName(QString::number(toolBarId));
    // Escaping makes characters such as an ampersand in a tool's name appear literally where the
    // tip is shown as HTML.
    m_pTip->Create(this, [](QWidget* button) { return button->toolTip().toHtmlEscaped(); });
    size_t index = 0;
    for (uint32_t command : PaletteCommands(toolBarId))
    {
        auto* button = new QToolButton(this);
        button->setAutoRaise(true);
        button->setFixedSize(24, 24);
        button->setIconSize(QSize(22, 22));
        button->setObjectName(QString::number(command));
        const QString tip = QString::fromUtf8(PaletteToolTip(command));
        button->setToolTip(tip);
        m_pTip->AddControlTip(button);  // the editor's tip, not Qt's
        button->setIcon(CommandPictureOrTile(command, tip, index++, 22));
        // The lambda holds its own copies of the handler and the command. An empty handler is
        // allowed, and clicks then do nothing.
        QObject::connect(button, &QToolButton::clicked, this, [onCommand, command] {
            if (onCommand)
                onCommand(command);
        });
        m_Buttons.push_back(button);
    }
    // Comes last because the grid is built from m_Buttons.
    SetColumns(kPaletteDefaultColumns);
}

void CPaletteBar::SetColumns(int columns)
{
    // Zero and negative counts become one column.
    m_Columns = std::max(columns, 1);
    m_Wraps = PaletteWrapStates(m_Buttons.size(), m_Columns);
    const std::vector<SPaletteCell> cells = PaletteCells(m_Wraps);
    // A widget holds one layout at a time, so the old grid has to go before the new one is
    // installed. Deleting it leaves the buttons alive, as they are children of the palette and not
    // of the layout.
    delete layout();
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(kPaletteBorder, kPaletteBorder, kPaletteBorder, kPaletteBorder);
    grid->setSpacing(1);
    for (size_t i = 0; i < m_Buttons.size(); ++i)
        grid->addWidget(m_Buttons[i], cells[i].row, cells[i].column);
    adjustSize();
    update();
}

// --- CWnd_MatrixSplitter --------------------------------------------------------------------------------

// --- CWnd_InOutHeader / CWnd_MatrixSplitter ---------------------------------------------------

CWnd_InOutHeader::CWnd_InOutHeader(QWidget* parent) : QWidget(parent) {}

QString CWnd_InOutHeader::Text() const
{
    // A square strip counts as lying flat and gets string 130.
    return QString::fromStdString(LoadEditorString(height() > width() ? 131 : 130));
}

void CWnd_InOutHeader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int w = width();
    const int h = height();
    painter.fillRect(rect(), palette().color(QPalette::Button));
    QFont font("Arial");
    // The shorter side is the strip's thickness in either direction, so both strips size their
    // font by the same rule.
    const int fontHeight = matrix_splitter::StripFontHeight(std::min(w, h));
    font.setPixelSize(std::max(1, fontHeight));
    painter.setFont(font);
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.setBrush(palette().color(QPalette::ButtonText));
    if (h > w)
    {
        // Upwards from the bottom, the arrow below the text pointing down at the targets.
        painter.save();
        // After the turn by -90 degrees the text's x axis points up the strip. For a strip 16 x 96
        // and a font height of 12 the baseline starts at (12, 87), and the arrow below it has its
        // corners at (4, 89), (12, 89) and (8, 93).
        painter.translate(w / 2 + fontHeight / 2 - 2, h - 9);
        painter.rotate(-90);
        painter.drawText(QPoint(0, 0), Text());
        painter.restore();
        painter.drawPolygon(QPolygon({QPoint(w / 2 - 4, h - 7), QPoint(w / 2 + 4, h - 7), QPoint(w / 2, h - 3)}));
    }
    else
    {
        painter.drawText(QRect(4, 0, w - 12, h), Qt::AlignLeft | Qt::AlignVCenter, Text());
        painter.drawPolygon(QPolygon({QPoint(w - 7, h / 2 - 4), QPoint(w - 7, h / 2 + 4), QPoint(w - 3, h / 2)}));
    }
    painter.setBrush(Qt::NoBrush);
    // Light along the top and left, dark along the bottom and right, makes the strip look raised.
    // The dark lines come second and so own the corners they share with the light ones.
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(0, 0, w - 1, 0);
    painter.drawLine(0, 0, 0, h - 1);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(0, h - 1, w - 1, h - 1);
    painter.drawLine(w - 1, 0, w - 1, h - 1);
}

CWnd_MatrixSplitter::CWnd_MatrixSplitter(QWidget* parent) : QWidget(parent)
{
    m_SourcesStrip = new CWnd_InOutHeader(this);
    m_TargetsStrip = new CWnd_InOutHeader(this);
    // Without tracking, moves arrive only while a button is held, and the cursor could not change
    // over a bar.
    setMouseTracking(true);
}

void CWnd_MatrixSplitter::SetPane(int row, int column, QWidget* pane)
{
    pane->setParent(this);
    // The indices go straight into the 2 x 2 array, so row and column must each be 0 or 1.
    m_Panes[row][column] = pane;
    // setParent hides a widget, so it has to be shown again.
    pane->show();
    RecalcLayout();
}

void CWnd_MatrixSplitter::SetHeaderSizes(int height, int width)
{
    m_HeaderHeight = std::clamp(height, kHeaderSize, matrix_splitter::kMaxHeader);
    m_HeaderWidth = std::clamp(width, kHeaderSize, matrix_splitter::kMaxHeader);
    RecalcLayout();
}

void CWnd_MatrixSplitter::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    RecalcLayout();
}

void CWnd_MatrixSplitter::RecalcLayout()
{
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const matrix_splitter::SLayout layout = matrix_splitter::Layout(width(), height(), m_HeaderHeight, m_HeaderWidth, bar);
    // Panes not set yet are skipped, which lets a frame fill the four places one by one.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c)
            if (m_Panes[r][c] && m_Panes[r][c]->geometry() != ToQRect(layout.panes[r][c]))
                m_Panes[r][c]->setGeometry(ToQRect(layout.panes[r][c]));
    m_SourcesStrip->setGeometry(ToQRect(layout.sourcesStrip));
    m_TargetsStrip->setGeometry(ToQRect(layout.targetsStrip));
    // The bars are painted by the splitter itself, so it needs a repaint when they move although
    // its own size is unchanged.
    update();
}

CWnd_MatrixSplitter::EDrag CWnd_MatrixSplitter::BarAt(const QPoint& point) const
{
    // Only the two bars are read from this layout, so the scroll bar extent is passed as 0. The
    // row bar is tested first and wins any point both contain.
    const matrix_splitter::SLayout layout = matrix_splitter::Layout(width(), height(), m_HeaderHeight, m_HeaderWidth, 0);
    if (ToQRect(layout.rowBar).contains(point))
        return EDrag::Row;
    if (ToQRect(layout.columnBar).contains(point))
        return EDrag::Column;
    return EDrag::None;
}

void CWnd_MatrixSplitter::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    // Pressing another button during a drag ends it.
    m_Drag = event->button() == Qt::LeftButton ? BarAt(p) : EDrag::None;
    // How far from the header's edge the press landed: with a header height of 96 and a press at y
    // 98 it is 2. mouseMoveEvent hands it to DraggedSize with each new position.
    m_Grab = m_Drag == EDrag::Row ? p.y() - m_HeaderHeight : p.x() - m_HeaderWidth;
}

void CWnd_MatrixSplitter::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (m_Drag == EDrag::Row)
        SetHeaderSizes(matrix_splitter::DraggedSize(p.y(), m_Grab, height()), m_HeaderWidth);
    else if (m_Drag == EDrag::Column)
        SetHeaderSizes(m_HeaderHeight, matrix_splitter::DraggedSize(p.x(), m_Grab, width()));
    else
    {
        // The cursor is chosen only while nothing is dragged, so the sizing cursor stays even if
        // the pointer runs off the bar.
        const EDrag over = BarAt(p);
        setCursor(over == EDrag::Row ? Qt::SplitVCursor : over == EDrag::Column ? Qt::SplitHCursor : Qt::ArrowCursor);
    }
}

void CWnd_MatrixSplitter::mouseReleaseEvent(QMouseEvent*)
{
    m_Drag = EDrag::None;
}

void CWnd_MatrixSplitter::wheelEvent(QWheelEvent* event)
{
    // The wheel scrolls the left header, with Shift the top one.
    if (QWidget* header = (event->modifiers() & Qt::ShiftModifier) ? m_Panes[0][1] : m_Panes[1][0])
        QCoreApplication::sendEvent(header, event);
    // Accepted even without a header pane, so the wheel does not travel on to the splitter's
    // parent.
    event->accept();
}

void CWnd_MatrixSplitter::paintEvent(QPaintEvent*)
{
    // The bars between the panes: raised strips of the button face.
    QPainter painter(this);
    const matrix_splitter::SLayout layout = matrix_splitter::Layout(width(), height(), m_HeaderHeight, m_HeaderWidth, 0);
    for (const SScreenRect& r : {layout.rowBar, layout.columnBar})
    {
        const QRect bar = ToQRect(r);
        painter.fillRect(bar, palette().color(QPalette::Button));
        painter.setPen(palette().color(QPalette::Light));
        // A bar wider than tall is the row bar and gets its light line on top and its dark one at
        // the bottom; the column bar gets them left and right.
        painter.drawLine(bar.topLeft(), bar.width() > bar.height() ? bar.topRight() : bar.bottomLeft());
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawLine(bar.width() > bar.height() ? bar.bottomLeft() : bar.topRight(), bar.bottomRight());
    }
}

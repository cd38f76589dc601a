#include "ui/controls/dialog_bar.h"

#include <QGridLayout>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/controls/program_icons.h"

// --- CControl_DropEnabledTabCtrl ------------------------------------------------------------------

CControl_DropEnabledTabCtrl::CControl_DropEnabledTabCtrl(QWidget* parent) : QTabBar(parent)
{
    m_Hover.setSingleShot(true);
    m_Hover.setInterval(kHoverMs);
    QObject::connect(&m_Hover, &QTimer::timeout, this, [this] { OnHoverTimer(); });
    m_DropTarget.Register(this);
    setDrawBase(false);
    setExpanding(false);
}

int CControl_DropEnabledTabCtrl::AddTab(const QString& text, std::optional<int32_t> parameter, int)
{
    // The parameter is set before anybody hears of a new current tab (the first tab becomes
    // current as it is added).
    const int before = currentIndex();
    const bool blocked = blockSignals(true);
    const int index = addTab(text);
    if (parameter)
        setTabData(index, *parameter);
    blockSignals(blocked);
    if (currentIndex() != before)
        Q_EMIT currentChanged(currentIndex());
    return index;
}

std::optional<int32_t> CControl_DropEnabledTabCtrl::GetParameter(int index) const
{
    const QVariant data = tabData(index);
    if (index < 0 || !data.isValid())
        return std::nullopt;
    return data.toInt();
}

uint32_t CControl_DropEnabledTabCtrl::OnDragEnter(const QMimeData*, Qt::KeyboardModifiers, const QPoint& point)
{
    m_HoverPoint = point;
    m_Hover.start();
    return kDropEffectNone;  // the frames' views take no drops on the strip yet
}

uint32_t CControl_DropEnabledTabCtrl::OnDragOver(const QMimeData*, Qt::KeyboardModifiers, const QPoint& point)
{
    m_HoverPoint = point;  // the timer is not restarted: resting means 750 ms from the entry
    return kDropEffectNone;
}

bool CControl_DropEnabledTabCtrl::OnDrop(const QMimeData*, uint32_t, const QPoint& point)
{
    m_Hover.stop();
    m_HoverPoint = point;
    OnHoverTimer();
    return false;
}

void CControl_DropEnabledTabCtrl::OnDragLeave()
{
    m_Hover.stop();
}

void CControl_DropEnabledTabCtrl::OnHoverTimer()
{
    m_Hover.stop();
    const int tab = tabAt(m_HoverPoint);
    if (tab >= 0 && tab != currentIndex())
        setCurrentIndex(tab);  // the frame shows the tab's view (currentChanged)
}

// --- CDialogBar -------------------------------------------------------------------------------------

CDialogBar::CDialogBar(int templateId, int controlId, bool bottom, QWidget* parent)
    : QWidget(parent), m_TemplateId(templateId), m_Bottom(bottom)
{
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
    return findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

void CDialogBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Relayout();
}

void CDialogBar::Relayout()
{
    int x = 2;
    for (QWidget* control : m_Controls)
    {
        const QSize size = control->sizeHint();
        control->setGeometry(x, (height() - size.height()) / 2, size.width(), size.height());
        x += size.width() + 4;
    }
    const int right = width() - (m_Trailing ? m_TrailingWidth : 0);
    if (m_Tab)
    {
        const int h = m_TabHeight == ETabHeight::PlusFour   ? height() + 4
                      : m_TabHeight == ETabHeight::MinusOne ? height() - 1
                                                             : height();
        m_Tab->setGeometry(x, 0, std::max(right - x, 0), h);
    }
    if (m_Trailing)
        m_Trailing->setGeometry(right, 0, m_TrailingWidth, m_Trailing->sizeHint().height());
}

// --- CPaletteBar -------------------------------------------------------------------------------------

CPaletteBar::CPaletteBar(const QString& caption, int toolBarId, CommandHandler onCommand, QWidget* owner)
    : QWidget(owner, Qt::Tool), m_ToolBarId(toolBarId)
{
    setWindowTitle(caption);
    setObjectName(QString::number(toolBarId));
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
        button->setIcon(ToolButtonPicture(tip.isEmpty() ? QString::number(command % 100) : tip, index++, 22));
        QObject::connect(button, &QToolButton::clicked, this, [onCommand, command] {
            if (onCommand)
                onCommand(command);
        });
        m_Buttons.push_back(button);
    }
    SetColumns(kPaletteDefaultColumns);
}

void CPaletteBar::SetColumns(int columns)
{
    m_Columns = std::max(columns, 1);
    m_Wraps = PaletteWrapStates(m_Buttons.size(), m_Columns);
    const std::vector<SPaletteCell> cells = PaletteCells(m_Wraps);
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

CWnd_MatrixSplitter::CWnd_MatrixSplitter(QWidget* parent) : QWidget(parent) {}

void CWnd_MatrixSplitter::SetPane(int row, int column, QWidget* pane)
{
    pane->setParent(this);
    m_Panes[row][column] = pane;
    pane->show();
    RecalcLayout();
}

void CWnd_MatrixSplitter::SetHeaderSizes(int height, int width)
{
    m_HeaderHeight = std::max(height, kHeaderSize);
    m_HeaderWidth = std::max(width, kHeaderSize);
    RecalcLayout();
}

void CWnd_MatrixSplitter::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    RecalcLayout();
}

void CWnd_MatrixSplitter::RecalcLayout()
{
    const int w0 = m_HeaderWidth;
    const int h0 = m_HeaderHeight;
    const int w1 = std::max(width() - w0, 0);
    const int h1 = std::max(height() - h0, 0);
    const QRect cells[2][2] = {{QRect(0, 0, w0, h0), QRect(w0, 0, w1, h0)}, {QRect(0, h0, w0, h1), QRect(w0, h0, w1, h1)}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c)
            if (m_Panes[r][c])
                m_Panes[r][c]->setGeometry(cells[r][c]);
}

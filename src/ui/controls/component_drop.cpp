#include "ui/controls/component_drop.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "core/color.h"
#include "core/trace.h"
#include "ui/controls/bitmap_dc.h"
#include "ui/controls/picture_buttons.h"

namespace component_drop {

QColor ToQColor(ColorValue c)
{
    return QColor(ColorRed(c), ColorGreen(c), ColorBlue(c));
}

ColorValue FromQColor(const QColor& c)
{
    return MakeColor(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.blue()));
}

/// Image 0 of bitmap 557: the clear symbol, 16 x 16, our own.
void DrawClearSymbol(QPainter& painter, int x, int y)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(200, 40, 40));
    painter.drawEllipse(QRectF(x + 2, y + 2, 12, 12));
    painter.setPen(QPen(Qt::white, 2));
    painter.drawLine(QPointF(x + 5.5, y + 5.5), QPointF(x + 10.5, y + 10.5));
    painter.drawLine(QPointF(x + 10.5, y + 5.5), QPointF(x + 5.5, y + 10.5));
    painter.restore();
}

}  // namespace component_drop

CControl_ComponentDrop::CControl_ComponentDrop(QWidget* parent) : QPushButton(parent)
{
    setObjectName("CControl_ComponentDrop");
    setMouseTracking(true);
}

void CControl_ComponentDrop::SetComponent(CMatrix_Component* component, uint32_t tag)
{
    m_Tag = tag;
    if (component == m_Component.Get())
        return;
    m_Component = component;
    update();
}

void CControl_ComponentDrop::SetTint(EDropTint tint)
{
    if (tint == m_Tint)
        return;
    m_Tint = tint;
    update();
}

void CControl_ComponentDrop::PostChanged()
{
    QMetaObject::invokeMethod(this, [this] { Q_EMIT Changed(); }, Qt::QueuedConnection);
}

void CControl_ComponentDrop::OnDragEnter(const std::deque<SDraggedComponent>& dragged)
{
    SetTint(m_Rules.TintFor(dragged.empty() ? nullptr : dragged.front().component));
}

uint32_t CControl_ComponentDrop::OnDragOver(const std::deque<SDraggedComponent>& dragged)
{
    if (!isEnabled() || dragged.empty())
        return kDropEffectNone;
    const CMatrix_Component* first = dragged.front().component;
    if (first != m_LastTraced)
    {
        m_LastTraced = first;
        if (first)
            TraceHighlighted("ComponentDrop: %s\v", first->GetRuntimeClass()->m_lpszClassName);
    }
    return m_Rules.IsAcceptable(first) ? kDropEffectLink : kDropEffectNone;
}

bool CControl_ComponentDrop::OnDrop(std::deque<SDraggedComponent>& dragged)
{
    // A drop from another program carries the format but no list: nothing to take.
    if (dragged.empty() || !m_Rules.IsAcceptable(dragged.front().component))
        return false;
    const SDraggedComponent taken = dragged.front();
    dragged.pop_front();
    SetComponent(taken.component, taken.flags);
    PostChanged();
    return true;
}

void CControl_ComponentDrop::OnDragLeave()
{
    SetTint(EDropTint::None);
    m_LastTraced = nullptr;
}

QString CControl_ComponentDrop::ToolTipText() const
{
    return QString::fromStdString(m_Rules.ToolTip(m_Component.Get(), isEnabled()));
}

QRect CControl_ComponentDrop::ClearSquare() const
{
    return QRect(width() - 16, 0, 16, height()).adjusted(2, 2, -2, -2);
}

bool CControl_ComponentDrop::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip)
    {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), ToolTipText(), this);
        return true;
    }
    return QPushButton::event(event);
}

void CControl_ComponentDrop::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_Hot)
    {
        m_Hot = true;
        update();
    }
    QPushButton::mouseMoveEvent(event);
}

void CControl_ComponentDrop::leaveEvent(QEvent* event)
{
    if (m_Hot)
    {
        m_Hot = false;
        update();
    }
    QPushButton::leaveEvent(event);
}

void CControl_ComponentDrop::mousePressEvent(QMouseEvent*)
{
    setFocus(Qt::MouseFocusReason);  // never shown pressed
}

void CControl_ComponentDrop::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_Hot && ClearSquare().contains(event->position().toPoint()))
    {
        SetComponent(nullptr, 0);
        PostChanged();
    }
}

void CControl_ComponentDrop::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette& pal = palette();
    const QColor window = pal.color(QPalette::Base);
    const QColor dark = pal.color(QPalette::Shadow);
    const QColor shadow = pal.color(QPalette::Dark);
    const QColor face = pal.color(QPalette::Button);
    const ColorValue base = component_drop::FromQColor(window);
    ColorValue tint = ScaleColor(base, 90);
    if (m_Tint == EDropTint::Reject)
        tint = ScaleColorRGB(base, 120, 50, 50);
    else if (m_Tint == EDropTint::Accept)
        tint = ScaleColorRGB(base, 50, 120, 50);
    QRect r = rect();
    const auto frame = [&painter](const QRect& box, const QColor& topLeft, const QColor& bottomRight) {
        painter.setPen(QPen(topLeft, 0));
        painter.drawLine(box.left(), box.top(), box.right() - 1, box.top());
        painter.drawLine(box.left(), box.top(), box.left(), box.bottom() - 1);
        painter.setPen(QPen(bottomRight, 0));
        painter.drawLine(box.left(), box.bottom(), box.right(), box.bottom());
        painter.drawLine(box.right(), box.top(), box.right(), box.bottom());
    };
    const CMatrix_Component* shown = m_Component.Get();
    QString text;
    QColor ink = Qt::black;
    if (isEnabled())
    {
        frame(r, dark, pal.color(QPalette::Light));
        r.adjust(1, 1, -1, -1);
        frame(r, dark, face);
        r.adjust(1, 1, -1, -1);
        DrawHatchedRect(painter, r, window, component_drop::ToQColor(tint));
        if (hasFocus())
        {
            painter.setPen(QPen(Qt::black, 0, Qt::DotLine));
            painter.drawRect(r.adjusted(0, 0, -1, -1));
        }
        text = shown ? QString::fromStdString(shown->GetShortName()) : "<empty>";
        if (!shown)
            ink = dark;
    }
    else
    {
        frame(r, shadow, shadow);
        r.adjust(1, 1, -1, -1);
        painter.fillRect(r, face);
        text = shown ? QString::fromStdString(shown->GetShortName()) : "<disabled>";
        ink = shown ? dark : shadow;
    }
    painter.setClipRect(rect());
    painter.setPen(ink);
    painter.drawText(QRect(16, height() / 2 - 7, width() - 16, height()), Qt::AlignLeft | Qt::AlignTop, text);
    if (isEnabled() && m_Hot && shown)
        component_drop::DrawClearSymbol(painter, r.right() + 1 - 16, r.center().y() - 8);
}

int DropIntoButtons(const std::vector<CControl_ComponentDrop*>& buttons, std::deque<SDraggedComponent>& dragged)
{
    int taken = 0;
    for (CControl_ComponentDrop* button : buttons)
        if (button && button->OnDrop(dragged))
            ++taken;
    return taken;
}

/*
 * Shows one component in a button-like field and changes it by a drop or by a click on the clear
 * square. The host passes the drag events in; the rules object decides on acceptance, tint and tip
 * text, while this class keeps the state and paints it. Both ways of changing the component go
 * through SetComponent and then PostChanged, so a plain SetComponent call emits no signal.
 */
#include "ui/controls/component_drop.h"

#include <QMouseEvent>
#include <QPainter>

#include "core/color.h"
#include "core/trace.h"
#include "ui/controls/bitmap_dc.h"
#include "ui/controls/header_ctrl.h"
#include "ui/controls/picture_buttons.h"

namespace component_drop {

/// Bitmap 557: image 0 is the clear symbol.
const CImageListEx& Images()
{
    // Built on the first call and then shared by all the drop buttons.
    static const CImageListEx images = [] {
        CImageListEx list;
        list.CreateFromBitmap(557, 16);  // no tool bar of that id: the images are all it needs
        return list;
    }();
    return images;
}

}  // namespace component_drop

CControl_ComponentDrop::CControl_ComponentDrop(QWidget* parent) : QPushButton(parent), m_pTip(new CxToolTip)
{
    setObjectName("CControl_ComponentDrop");
    // Without tracking, move events arrive only while a mouse button is held, and m_Hot would not
    // be set by mere hovering.
    setMouseTracking(true);
    // The text comes from a callback, so it is worked out from the component and the enabled state
    // at the time of asking.
    m_pTip->Create(this, [this](QWidget*) { return ToolTipText(); });
    m_pTip->AddControlTip(this);
}

void CControl_ComponentDrop::SetComponent(CMatrix_Component* component, uint32_t tag)
{
    // The tag is stored before the early return, because the same component may come with another
    // tag. The tag is not painted, so that case needs no repaint.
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
    // The queued call runs from the event loop, after the drop or click has finished. With this
    // button as its context, it is discarded if the button is destroyed first.
    QMetaObject::invokeMethod(this, [this] { Q_EMIT Changed(); }, Qt::QueuedConnection);
}

void CControl_ComponentDrop::OnDragEnter(const std::deque<SDraggedComponent>& dragged)
{
    // An empty list gives a null component, which TintFor turns into the reject tint.
    SetTint(m_Rules.TintFor(dragged.empty() ? nullptr : dragged.front().component));
}

uint32_t CControl_ComponentDrop::OnDragOver(const std::deque<SDraggedComponent>& dragged)
{
    if (!isEnabled() || dragged.empty())
        return kDropEffectNone;
    const CMatrix_Component* first = dragged.front().component;
    // Drag-over repeats while the pointer moves, so the class name is traced only when the first
    // component differs from the last one traced.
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
    // A copy is needed because pop_front destroys the entry. Removing it lets the next button see
    // the following component.
    const SDraggedComponent taken = dragged.front();
    dragged.pop_front();
    SetComponent(taken.component, taken.flags);
    PostChanged();
    return true;
}

void CControl_ComponentDrop::OnDragLeave()
{
    SetTint(EDropTint::None);
    // Lets the same component be traced again when a later drag enters.
    m_LastTraced = nullptr;
}

QString CControl_ComponentDrop::ToolTipText() const
{
    return QString::fromStdString(m_Rules.ToolTip(m_Component.Get(), isEnabled()));
}

QRect CControl_ComponentDrop::ClearSquare() const
{
    // On a 200 x 22 button this covers x 186 to 197 and y 2 to 19.
    return QRect(width() - 16, 0, 16, height()).adjusted(2, 2, -2, -2);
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
    // The base class is not called, so the button never goes down and a mouse click emits no
    // clicked().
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
    const ColorValue base = FromQColor(window) & 0xFFFFFF;
    const ColorValue tint = DropHatchColour(base, m_Tint);
    QRect r = rect();
    const CMatrix_Component* shown = m_Component.Get();
    QString text;
    QColor ink = Qt::black;
    if (isEnabled())
    {
        DrawFrame3d(painter, r, dark, pal.color(QPalette::Light));
        // Each frame takes one pixel off every side, so the hatching starts two pixels in.
        r.adjust(1, 1, -1, -1);
        DrawFrame3d(painter, r, dark, face);
        r.adjust(1, 1, -1, -1);
        DrawHatchedRect(painter, r, window, ToQColor(tint));
        if (hasFocus())
        {
            painter.setPen(QPen(Qt::black, 0, Qt::DotLine));
            // drawRect with a one-pixel pen reaches one pixel past the rectangle's width and
            // height, hence the reduction.
            painter.drawRect(r.adjusted(0, 0, -1, -1));
        }
        text = shown ? QString::fromStdString(shown->GetShortName()) : "<empty>";
        if (!shown)
            ink = dark;
    }
    else
    {
        DrawFrame3d(painter, r, shadow, shadow);
        r.adjust(1, 1, -1, -1);
        painter.fillRect(r, face);
        text = shown ? QString::fromStdString(shown->GetShortName()) : "<disabled>";
        ink = shown ? dark : shadow;
    }
    painter.setClipRect(rect());
    painter.setPen(ink);
    // The text box is as high as the button but starts near its middle, so it runs past the lower
    // edge; the clip above keeps the drawing inside. At height 22 the text starts at y 4.
    painter.drawText(QRect(16, height() / 2 - 7, width() - 16, height()), Qt::AlignLeft | Qt::AlignTop, text);
    if (isEnabled() && m_Hot && shown)
        painter.drawPixmap(r.right() + 1 - 16, r.center().y() - 8, component_drop::Images().GetImage(0));
}

int DropIntoButtons(const std::vector<CControl_ComponentDrop*>& buttons, std::deque<SDraggedComponent>& dragged)
{
    int taken = 0;
    // A refusing button leaves the front entry for the next one. If no remaining button accepts
    // that entry, those behind it are not reached: a layer followed by a signal, offered to
    // signal-only buttons, gives 0.
    for (CControl_ComponentDrop* button : buttons)
        if (button && button->OnDrop(dragged))
            ++taken;
    return taken;
}

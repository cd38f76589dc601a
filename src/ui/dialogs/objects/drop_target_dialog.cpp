/*
 * Joins a Qt window's direct children and the editor's drag list to the component drop buttons.
 * The router asks IsDropChild first, because the notifications use the cast button without a null
 * check. Begin, over and drop each read the drag list afresh, so a component taken off by an Alt
 * drop is gone at the next call.
 */
#include "ui/dialogs/objects/drop_target_dialog.h"

#include "document/drag_components.h"
#include "ui/controls/component_drop.h"

namespace drop_target_dialog {

// Gives null for a widget of another class, which is how IsDropChild tells labels from drop
// buttons.
CControl_ComponentDrop* AsButton(IDropChildren::Child child)
{
    return qobject_cast<CControl_ComponentDrop*>(static_cast<QWidget*>(const_cast<void*>(child)));
}

}  // namespace drop_target_dialog

std::deque<SDraggedComponent> DraggedComponents()
{
    std::deque<SDraggedComponent> dragged;
    DragPosition position = GetFirstDragPosition();
    while (CDragComponent* entry = GetNextDragComponent(position))
        dragged.push_back({entry->GetComponent(), entry->GetFlags()});
    return dragged;
}

// The bits add up: Shift with Alt gives 0x04 | 0x20 = 0x24.
uint32_t DragKeyState(Qt::KeyboardModifiers keys)
{
    uint32_t state = 0;
    if (keys & Qt::ShiftModifier)
        state |= 0x04;
    if (keys & Qt::ControlModifier)
        state |= 0x08;
    if (keys & Qt::AltModifier)
        state |= kDragKeyAlt;
    return state;
}

std::vector<IDropChildren::Child> CDropChildrenOfWidget::Children() const
{
    std::vector<Child> children;
    for (QObject* object : m_Host.children())
        if (auto* widget = qobject_cast<QWidget*>(object); widget && !widget->isWindow())
            children.push_back(widget);
    return children;
}

IDropChildren::Child CDropChildrenOfWidget::ChildAt(int x, int y) const
{
    // childAt finds the deepest widget, so the loop climbs to the ancestor directly under the
    // host; with nothing under the point it stays null.
    QWidget* widget = m_Host.childAt(x, y);
    while (widget && widget->parentWidget() != &m_Host)
        widget = widget->parentWidget();
    return widget;
}

bool CDropChildrenOfWidget::IsDropChild(Child child) const { return drop_target_dialog::AsButton(child) != nullptr; }

void CDropChildrenOfWidget::DragBegin(Child child) { drop_target_dialog::AsButton(child)->OnDragEnter(DraggedComponents()); }

uint32_t CDropChildrenOfWidget::DragOver(Child child)
{
    return drop_target_dialog::AsButton(child)->OnDragOver(DraggedComponents());
}

void CDropChildrenOfWidget::Drop(Child child, uint32_t effect)
{
    std::deque<SDraggedComponent> dragged = DraggedComponents();
    // An Alt drop takes the first dragged component off the list, so the next one comes next.
    if (drop_target_dialog::AsButton(child)->OnDrop(dragged) && (effect & kDragEffectAltDrop))
        RemoveDragComponent(GetFirstDragComponent());
}

void CDropChildrenOfWidget::DragEnd(Child child) { drop_target_dialog::AsButton(child)->OnDragLeave(); }

/*
 * Turns a window's drag events into notifications for its drop children, with m_Hover as the state
 * between calls. A drag-over sets the hover child, a drop is delivered only if it hits that same
 * child, and both drop and leave end the drag and clear it.
 */
#include "ui/dialogs/objects/drop_target_router.h"

#include "document/drag_components.h"

uint32_t CDropTargetRouter::OnDragEnter()
{
    for (IDropChildren::Child child : m_Children.Children())
        if (m_Children.IsDropChild(child))
            m_Children.DragBegin(child);
    return 0;
}

uint32_t CDropTargetRouter::OnDragOver(uint32_t keyState, int x, int y)
{
    const IDropChildren::Child found = m_Children.ChildAt(x, y);
    if (found != m_Hover)
    {
        // The old child hears leave before the new one hears enter.
        if (m_Hover && m_Children.IsDropChild(m_Hover))
            m_Children.DragLeave(m_Hover);
        m_Hover = found;
        if (m_Hover && m_Children.IsDropChild(m_Hover))
            m_Children.DragEnter(m_Hover);
    }
    const uint32_t effect = m_Hover && m_Children.IsDropChild(m_Hover) ? m_Children.DragOver(m_Hover) : 0;
    if (m_AltStep)
    {
        SDragDropTarget target;
        target.drop = [this](uint32_t altEffect, int dropX, int dropY) { OnDrop(altEffect, dropX, dropY); };
        // The Alt drop went through OnDrop, which ended the drag on every button while the pointer
        // is still dragging. The begin walk therefore runs again, and the next drag-over enters
        // the button anew because m_Hover is null.
        if (DragOverComponents(target, effect, keyState, x, y))
            OnDragEnter();
    }
    return effect;
}

bool CDropTargetRouter::OnDrop(uint32_t effect, int x, int y)
{
    const IDropChildren::Child found = m_Children.ChildAt(x, y);
    if (found && found == m_Hover && m_Children.IsDropChild(found))
        m_Children.Drop(found, effect);
    OnDragLeave();
    return false;
}

void CDropTargetRouter::OnDragLeave()
{
    for (IDropChildren::Child child : m_Children.Children())
        if (m_Children.IsDropChild(child))
            m_Children.DragEnd(child);
    m_Hover = nullptr;
}

// How a dialog or a property page that takes dragged components hands the drag on to its child
// controls, without Qt. The dialog itself never looks at the dragged data: every drop button
// among its direct children hears that a drag began and ended, the child under the pointer hears
// enter, over and leave as the pointer moves from child to child, and a drop reaches only the
// child under the drop point, and only when it is the child the last drag-over found.
//
// On a page, holding Alt during the drag drops at once, once per press (the drag list's latch):
// the drop ends the hover and the begin walk runs again, so the children look at the dragged
// component that now comes first.
#pragma once

#include <cstdint>
#include <vector>

/// The direct children of the dialog as the router sees them (a child is an opaque handle).
class IDropChildren
{
public:
    using Child = const void*;
    virtual ~IDropChildren() = default;
    /// The direct children in z-order.
    virtual std::vector<Child> Children() const = 0;
    /// The direct child under the point (a control inside a child counts as that child), or null.
    virtual Child ChildAt(int x, int y) const = 0;
    /// Whether the child takes part in drags at all (a component drop button).
    virtual bool IsDropChild(Child child) const = 0;

    // The notifications, sent only to drop children.
    virtual void DragBegin(Child child) = 0;
    virtual void DragEnter(Child child) = 0;
    /// The effect the child would take the drop with (0: none).
    virtual uint32_t DragOver(Child child) = 0;
    virtual void Drop(Child child, uint32_t effect) = 0;
    virtual void DragLeave(Child child) = 0;
    virtual void DragEnd(Child child) = 0;
};

class CDropTargetRouter
{
public:
    /// `altStep`: the page form (Alt drops during the drag); the dialog form has none.
    CDropTargetRouter(IDropChildren& children, bool altStep) : m_Children(children), m_AltStep(altStep) {}

    /// Drag begun on every drop child; no effect; the hover child stays as it is.
    uint32_t OnDragEnter();
    /// Follows the pointer from child to child; the hover child's effect. `keyState` carries the
    /// Alt bit (0x20) for the page's Alt step.
    uint32_t OnDragOver(uint32_t keyState, int x, int y);
    /// The drop goes to the child under the point when it is the hover child; the drag ends on
    /// every child either way. Always false: the children take what they take.
    bool OnDrop(uint32_t effect, int x, int y);
    /// Drag ended on every drop child; the hover child cleared.
    void OnDragLeave();

    IDropChildren::Child HoverChild() const { return m_Hover; }

private:
    IDropChildren& m_Children;
    const bool m_AltStep;
    IDropChildren::Child m_Hover = nullptr;
};

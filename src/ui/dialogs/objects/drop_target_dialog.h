// CDialogDropTarget and CPropertyPageDropTarget: the bases of the dialogs and property pages that
// take components dragged out of the editor's views. Neither looks at the dragged data: each
// hands the drag to the component drop button under the pointer (CDropTargetRouter), which
// decides for itself. The page form drops at once when Alt is pressed during the drag, once per
// press. The tips of the drop buttons are their own (Qt asks each widget), so the bases keep no
// tip window.
#pragma once

#include <QDialog>
#include <QWidget>

#include <deque>

#include "ui/controls/component_drop_rules.h"
#include "ui/controls/drop_target.h"
#include "ui/dialogs/objects/drop_target_router.h"

/// The drop buttons among the direct children of one window.
class CDropChildrenOfWidget final : public IDropChildren
{
public:
    explicit CDropChildrenOfWidget(QWidget& host) : m_Host(host) {}

    std::vector<Child> Children() const override;
    Child ChildAt(int x, int y) const override;
    bool IsDropChild(Child child) const override;
    void DragBegin(Child child) override;
    void DragEnter(Child) override {}
    uint32_t DragOver(Child child) override;
    void Drop(Child child, uint32_t effect) override;
    void DragLeave(Child) override {}
    void DragEnd(Child child) override;

private:
    QWidget& m_Host;
};

/// The editor's drag list as the drop buttons see it (empty outside a drag).
std::deque<SDraggedComponent> DraggedComponents();
/// Qt's keyboard modifiers as a drag key state (Alt: 0x20).
uint32_t DragKeyState(Qt::KeyboardModifiers keys);

/// What the two bases share: the drags of the window go through a router over its children.
template <class Base, bool AltStep>
class CDropTargetWindow : public Base, public IDropOperations
{
public:
    explicit CDropTargetWindow(QWidget* parent) : Base(parent) { m_DropTarget.Register(this); }

    uint32_t OnDragEnter(const QMimeData*, Qt::KeyboardModifiers, const QPoint&) override { return m_Router.OnDragEnter(); }
    uint32_t OnDragOver(const QMimeData*, Qt::KeyboardModifiers keys, const QPoint& point) override
    {
        return m_Router.OnDragOver(DragKeyState(keys), point.x(), point.y());
    }
    bool OnDrop(const QMimeData*, uint32_t effect, const QPoint& point) override
    {
        return m_Router.OnDrop(effect, point.x(), point.y());
    }
    void OnDragLeave() override { m_Router.OnDragLeave(); }

    /// The child the last drag-over found (null outside a drag).
    const QWidget* HoverChild() const { return static_cast<const QWidget*>(m_Router.HoverChild()); }

private:
    CDropChildrenOfWidget m_Children{*this};
    CDropTargetRouter m_Router{m_Children, AltStep};
    COleDropTargetEx m_DropTarget;
};

/// The dialog form: no Alt step.
class CDialogDropTarget : public CDropTargetWindow<QDialog, false>
{
public:
    explicit CDialogDropTarget(QWidget* parent = nullptr) : CDropTargetWindow(parent) {}
};

/// The property-page form: Alt drops during the drag, once per press.
class CPropertyPageDropTarget : public CDropTargetWindow<QWidget, true>
{
public:
    explicit CPropertyPageDropTarget(QWidget* parent = nullptr) : CDropTargetWindow(parent) {}
};

/*
 * Runs a drag whose MIME data is only a marker, since the components themselves travel in the drag
 * list. RunComponentDrag hands DoDragComponents a callback that picks the installed loop, or Qt's
 * when none is installed.
 */
#include "ui/controls/component_drag.h"

#include <QDrag>
#include <QMimeData>
#include <QWidget>

#include "document/drag_components.h"

namespace component_drag {

ComponentDragLoop& Replacement()
{
    // An empty function means that Qt's own loop is used.
    static ComponentDragLoop loop;
    return loop;
}

uint32_t QtDragLoop(QWidget* source, uint32_t allowedEffects)
{
    auto* drag = new QDrag(source);
    auto* data = new QMimeData;
    // The data is empty because the presence of the format is the whole message.
    data->setData(kDragFormatName, QByteArray());
    drag->setMimeData(data);
    // Qt's drop actions have the values of the effects.
    const Qt::DropAction action = drag->exec(Qt::DropActions(static_cast<int>(allowedEffects & 7)));
    drag->deleteLater();
    // The mask drops Qt's higher bits: TargetMoveAction, 0x8002, comes back as 2 (move).
    return static_cast<uint32_t>(action) & 7;
}

}  // namespace component_drag

uint32_t RunComponentDrag(QWidget* source, uint32_t allowedEffects)
{
    return DoDragComponents(allowedEffects, [source](uint32_t allowed) {
        // The replacement is looked up when the drag runs, so the one installed at that moment
        // counts.
        const ComponentDragLoop& loop = component_drag::Replacement();
        return loop ? loop(source, allowed) : component_drag::QtDragLoop(source, allowed);
    });
}

ComponentDragLoop SetComponentDragLoop(ComponentDragLoop loop)
{
    return std::exchange(component_drag::Replacement(), std::move(loop));
}

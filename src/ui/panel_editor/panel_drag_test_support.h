// A component drag delivered to a widget as Qt's drag loop delivers it, for the panel editor's
// widget tests (the dragged components are the document's drag list).
#pragma once

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

#include <vector>

#include "document/drag_components.h"

namespace panel_drag_test {

/// One move of the drag: where the pointer is and which keys are held.
struct SDragStep
{
    QPoint point;
    Qt::KeyboardModifiers keys = Qt::NoModifier;
};

/// Enter at the first step, a move at every step, then the drop at the last one (or, without
/// `drop`, the drag leaves); whether the drop was taken.
inline bool DragAlong(QWidget* target, const std::vector<SDragStep>& steps, bool drop = true)
{
    if (steps.empty())
        return false;
    QMimeData data;
    data.setData(kDragFormatName, QByteArray());
    const Qt::DropActions actions = Qt::LinkAction | Qt::CopyAction;
    QDragEnterEvent enter(steps.front().point, actions, &data, Qt::LeftButton, steps.front().keys);
    QCoreApplication::sendEvent(target, &enter);
    bool accepted = false;
    for (const SDragStep& step : steps)
    {
        QDragMoveEvent move(step.point, actions, &data, Qt::LeftButton, step.keys);
        QCoreApplication::sendEvent(target, &move);
        accepted = move.isAccepted();
    }
    if (!drop)
    {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(target, &leave);
        return false;
    }
    if (!accepted)
        return false;
    QDropEvent dropped(QPointF(steps.back().point), actions, &data, Qt::LeftButton, steps.back().keys);
    QCoreApplication::sendEvent(target, &dropped);
    return dropped.isAccepted();
}

}  // namespace panel_drag_test

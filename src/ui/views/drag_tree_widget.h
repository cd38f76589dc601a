#pragma once

// A tree or report list of the views whose drags start the view's own component drag.

#include <QTreeWidget>

#include <functional>

class CDragTreeWidget final : public QTreeWidget
{
public:
    using QTreeWidget::QTreeWidget;
    /// Called instead of Qt's drag when the user drags rows.
    std::function<void()> beginDrag;

protected:
    void startDrag(Qt::DropActions) override
    {
        if (beginDrag)
            beginDrag();
    }
};

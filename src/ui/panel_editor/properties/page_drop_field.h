// The drop field of a property page: a component drop button taking one class of component.
#pragma once

#include "ui/controls/component_drop.h"

inline CControl_ComponentDrop* MakePageDropField(QWidget* parent, const CRuntimeClass* accepted, int width)
{
    auto* drop = new CControl_ComponentDrop(parent);
    drop->setMinimumSize(width, 24);
    drop->Rules().AcceptClass(accepted);
    return drop;
}

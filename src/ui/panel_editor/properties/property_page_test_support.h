#pragma once

// Test-only (included only by *_test.cpp): the property box on an object with one page's tab
// chosen, and a component dropped on a field of the box's current page as a drag from a view
// would drop it.

#include <QWidget>

#include <algorithm>
#include <string>
#include <vector>

#include "app/editor/editor_test_support.h"
#include "document/drag_components.h"
#include "ui/panel_editor/properties/object_properties.h"

namespace property_page_test {

/// The box shown on `object` with the tab of `Page`; null when the object does not list it.
template <class Page>
Page* ShowPage(CDialog_ObjectProperties& box, CMatrix_Component* object)
{
    box.show();
    box.SetObject(nullptr, object);
    const std::vector<std::string> classes = box.GetShownPageClasses();
    const auto at = std::find(classes.begin(), classes.end(), Page::kClassName);
    if (at == classes.end())
        return nullptr;
    box.GetTabBar()->setCurrentIndex(static_cast<int>(at - classes.begin()));
    editor_test::Drain();
    return dynamic_cast<Page*>(box.GetCurrentPage());
}

/// Drags `component` over the box onto `field` of its current page and drops it there when the
/// field answers an effect; the effect. The field's change (posted) has arrived on return.
inline uint32_t DropOnField(CDialog_ObjectProperties& box, QWidget& field, CMatrix_Component* component)
{
    const QPoint at = box.GetCurrentPage()->pos() + field.geometry().center();  // box coordinates
    ClearDragComponents();
    AddDragComponent(component, 0);
    box.OnDragEnter(nullptr, {}, at);
    const uint32_t effect = box.OnDragOver(nullptr, {}, at);
    if (effect)
        box.OnDrop(nullptr, effect, at);
    else
        box.OnDragLeave();
    ClearDragComponents();
    editor_test::Drain();
    return effect;
}

}  // namespace property_page_test

/*
 * Reads the option under a lock, and writes it under one only when it differs from the stored
 * value.
 */
#include "ui/panel_editor/properties/item_visibility_rules.h"

#include "panels/model/page_item.h"
#include "ui/panel_editor/properties/page_store_lock.h"

namespace item_visibility {

bool Load(const CPanelPage_Item& item)
{
    const CPageStoreLock lock(item, false);
    return item.IsVisibleInGroup();
}

bool Store(CPanelPage_Item& item, bool visible)
{
    bool changed = false;
    {
        const CPageStoreLock lock(item, true);
        if ((changed = item.IsVisibleInGroup() != visible))
            item.SetVisibleInGroup(visible);
    }
    // The item is marked after the inner block has released the lock, and only for a real change.
    if (changed)
        item.SetModified(&item);
    return changed;
}

}  // namespace item_visibility

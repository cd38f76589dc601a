// The items' "Visibility" page without a window: the option "Visible as part of containing
// group." read under the locks and stored only when it changes.
#pragma once

class CPanelPage_Item;

namespace item_visibility {

bool Load(const CPanelPage_Item& item);
/// True when the item changed (it is then marked modified).
bool Store(CPanelPage_Item& item, bool visible);

}  // namespace item_visibility

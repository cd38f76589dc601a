/*
 * Moves state between page items and the plain structs the property pages work with. Loads copy
 * the values out under a CPageStoreLock taken with false; stores take it with true, compare first
 * and write only on a difference. Some setters mark the item modified themselves; where they do
 * not, the store calls SetModified after the lock's block has ended. Choosing a layout is likewise
 * done with no lock held, which fixes the order of steps in Add and Delete.
 */
#include "ui/panel_editor/properties/item_option_rules.h"

#include "gadgets/gadget_parameter.h"
#include "panels/model/content_items.h"
#include "panels/model/group_box_item.h"
#include "panels/model/page_items.h"
#include "ui/panel_editor/properties/page_store_lock.h"

namespace edit_control_page {

SState Load(const CPanelPageItem_EditControl& item)
{
    const CPageStoreLock lock(item, false);
    return {item.IsReadOnly(), item.IsShowCommitButton(), item.IsShowParameterName(), item.GetAttachment()};
}

bool StoreFlags(CPanelPageItem_EditControl& item, const SState& flags)
{
    const CPageStoreLock lock(item, true);
    // The comparison has to come before the setters, since afterwards the item equals the flags.
    // flags.parameter is left out, so callers may pass null there.
    const bool changed = item.IsReadOnly() != flags.readOnly || item.IsShowCommitButton() != flags.showCommitButton ||
                         item.IsShowParameterName() != flags.showParameterName;
    // Each setter marks the item modified only on a change.
    item.SetReadOnly(flags.readOnly);
    item.SetShowCommitButton(flags.showCommitButton);
    item.SetShowParameterName(flags.showParameterName);
    return changed;
}

bool StoreParameter(CPanelPageItem_EditControl& item, CMatrix_Component* component)
{
    // Any other component becomes null here and so clears the attachment. Dropping a page on an
    // item without a parameter therefore returns false, but on one with a parameter returns true.
    auto* parameter = dynamic_cast<CGadget_Parameter*>(component);
    const CPageStoreLock lock(item, true);
    if (item.GetAttachment() == parameter)
        return false;
    item.SetAttachment(parameter);  // marks the item modified
    return true;
}

}  // namespace edit_control_page

namespace browser_page {

namespace {

// Takes no lock itself, so that Store can call it under the lock it already holds; callers must
// hold one.
SState Read(const CPanelPageItem_Browser& item)
{
    return {item.GetBaseUrl(), item.GetInitialUrl(), item.IsShowUrl(), item.IsEditUrl(), item.IsShowNavigation(),
            item.IsPersistent()};
}

}  // namespace

SState Load(const CPanelPageItem_Browser& item)
{
    const CPageStoreLock lock(item, false);
    return Read(item);
}

bool Store(CPanelPageItem_Browser& item, const SState& state)
{
    {
        const CPageStoreLock lock(item, true);
        const SState before = Read(item);
        if (before == state)
            return false;
        item.SetOptions(state.showUrl, state.editUrl, state.showNavigation, state.persistent);
        // An address change returns here because SetUrls has already marked the item. A change of
        // options alone falls through to SetModified below, once the lock is released.
        if (before.baseUrl != state.baseUrl || before.initialUrl != state.initialUrl)
        {
            item.SetUrls(state.baseUrl, state.initialUrl);  // marks the item modified
            return true;
        }
    }
    item.SetModified(&item);
    return true;
}

}  // namespace browser_page

namespace group_layout_page {

SState Load(const CPanelPageItem_GroupBox& item)
{
    const CPageStoreLock lock(item, false);
    SState state;
    state.name = item.GetName();
    state.entries.push_back({kDefaultEntry, nullptr});
    for (CPanelPageItem_GroupBox_Layout* layout : item.GetSortedLayouts())
    {
        // The size is read before the push, so it is the index this layout is about to get. The
        // first layout gets 1, as "<default>" holds 0; with none active, selected stays 0.
        if (layout == item.GetLayout())
            state.selected = static_cast<int>(state.entries.size());
        state.entries.push_back({layout->GetName(), layout});
    }
    state.layoutActive = item.GetLayout() != nullptr;
    return state;
}

bool StoreName(CPanelPageItem_GroupBox& item, const std::string& name)
{
    {
        const CPageStoreLock lock(item, true);
        if (item.GetName() == name)
            return false;
        item.SetName(name);
    }
    item.SetModified(&item);
    return true;
}

void Choose(CPanelPageItem_GroupBox& item, CPanelPageItem_GroupBox_Layout* layout)
{
    // The views repaint at once (they read the box under its lock): no lock held here.
    item.SetLayout(layout);
}

CPanelPageItem_GroupBox_Layout* Add(CPanelPageItem_GroupBox& item, const std::string& typed)
{
    const std::string name = CPanelPageItem_GroupBox::CleanLayoutName(typed);
    CPanelPageItem_GroupBox_Layout* layout = nullptr;
    if (!name.empty())
    {
        const CPageStoreLock lock(item, true);
        layout = item.AddLayout(name);  // marks the item modified
    }
    // Runs after the lock's block and also for an empty name, where the null layout makes the
    // default active.
    Choose(item, layout);
    return layout;
}

// The layout must belong to the item, as the item's lock guards the change and the item is the one
// marked modified.
bool Rename(CPanelPageItem_GroupBox& item, CPanelPageItem_GroupBox_Layout& layout, const std::string& typed)
{
    const std::string name = CPanelPageItem_GroupBox::CleanLayoutName(typed);
    {
        const CPageStoreLock lock(item, true);
        if (name.empty() || name == layout.GetName())
            return false;
        layout.SetName(name);
    }
    item.SetModified(&item);
    return true;
}

bool Delete(CPanelPageItem_GroupBox& item, const CPanelPageItem_GroupBox_Layout& layout)
{
    // Copied first, because removal goes by name and may end the layout the reference points to.
    // With two layouts of one name, the one removed need not be the one passed in.
    const std::string name = layout.GetName();
    Choose(item, nullptr);
    const CPageStoreLock lock(item, true);
    return item.RemoveLayout(name);  // marks the item modified
}

}  // namespace group_layout_page

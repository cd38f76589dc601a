/*
 * Reads and writes the settings of storage list, view and visual link items for their property
 * pages. Each function takes the page store lock, and each store compares with the item's present
 * value first and returns whether it differed. Components arrive as a general base pointer and are
 * narrowed by dynamic_cast, so one of the wrong type ends up as null and clears the binding.
 * Marking the item modified is left to the item's setters, except for the storage options, which
 * go through Modified.
 */
#include "ui/panel_editor/properties/item_link_rules.h"

#include <cstdio>

#include "model/matrix.h"
#include "model/signal.h"
#include "model/view_information.h"
#include "panels/model/configuration_page_items.h"
#include "panels/model/visual_link_item.h"
#include "storage/storage_bin.h"
#include "storage/storage_folder.h"
#include "ui/panel_editor/properties/page_store_lock.h"

namespace {

// Serves StoreOptions alone, which calls it once its lock's scope has ended.
bool Modified(CMatrix_Component& item, bool changed)
{
    if (changed)
        item.SetModified(&item);
    return changed;
}

}  // namespace

namespace storage_item_page {

SOptions Load(const CPanelPageItem_Storage& item)
{
    const CPageStoreLock lock(item, false);
    return item.GetOptions();
}

bool StoreOptions(CPanelPageItem_Storage& item, const SOptions& options)
{
    bool changed = false;
    {
        const CPageStoreLock lock(item, true);
        // The assignment is intended; it keeps the result of the comparison for use after the
        // block.
        if ((changed = !(item.GetOptions() == options)))
            item.SetOptions(options);
    }
    return Modified(item, changed);
}

bool StoreStorage(CPanelPageItem_Storage& item, CMatrix_Component* component)
{
    auto* storage = dynamic_cast<CMatrix_Storage*>(component);
    // Checked separately because the cast above may succeed for a bin too. A bin is then handled
    // like no component: it clears an existing storage, and returns false if there was none.
    if (dynamic_cast<CMatrix_StorageBin*>(component))
        storage = nullptr;
    const CPageStoreLock lock(item, true);
    if (item.GetStorage() == storage)
        return false;
    item.SetStorage(storage);  // marks the item modified
    return true;
}

}  // namespace storage_item_page

namespace view_item_page {

SState Load(const CPanelPageItem_View& item)
{
    const CPageStoreLock lock(item, false);
    // The three modes must be listed in the order of EMode, since the page uses the mode as an
    // index into them.
    return {item.IsViewOnly(), {item.GetConfirmationMode(), item.GetViewMode(), item.GetLockMode()}};
}

bool StoreViewOnly(CPanelPageItem_View& item, bool on)
{
    const CPageStoreLock lock(item, true);
    if (item.IsViewOnly() == on)
        return false;
    item.SetViewOnly(on);  // marks the item modified
    return true;
}

bool StoreMode(CPanelPageItem_View& item, EMode mode, int32_t value)
{
    const CPageStoreLock lock(item, true);
    // Same order as EMode, so the mode picks its own old value; it has to be read before the
    // setter runs.
    const int32_t modes[3] = {item.GetConfirmationMode(), item.GetViewMode(), item.GetLockMode()};
    const int32_t before = modes[mode];
    // The setters mark the item modified only on a change.
    switch (mode)
    {
    case eeMode_Confirmation: item.SetConfirmationMode(value); break;
    case eeMode_View: item.SetViewMode(value); break;
    case eeMode_Lock: item.SetLockMode(value); break;
    }
    return before != value;
}

bool StoreView(CPanelPageItem_View& item, CMatrix_Component* component)
{
    auto* view = dynamic_cast<CMatrix_ViewInformation*>(component);
    const CPageStoreLock lock(item, true);
    if (item.GetView() == view)
        return false;
    item.SetView(view);  // marks the item modified
    return true;
}

}  // namespace view_item_page

namespace visual_link_page {

std::vector<SDisplayEntry> DisplayEntries(const CMatrix& root)
{
    std::vector<SDisplayEntry> entries;
    // Stops at three columns, or earlier if fewer label types exist.
    for (int32_t column = 0; column < 3 && column < CMatrix::GetLabelTypeCount(); ++column)
    {
        const std::string name = root.GetLabelTypeName(column, true);
        if (name.empty())
            continue;
        char prefix[16];
        // Column 2 named "Alias" becomes "02 - Alias". FindDisplay relies on this two-digit form.
        std::snprintf(prefix, sizeof prefix, "%02d - ", static_cast<int>(column));
        entries.push_back({prefix + name, column});
    }
    return entries;
}

// Searches by text because the position in the list differs from the column as soon as an unnamed
// column is skipped. For column 2 it looks for "02 -".
int FindDisplay(const std::vector<SDisplayEntry>& entries, int32_t column)
{
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "%02d -", static_cast<int>(column));
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].text.starts_with(prefix))
            return static_cast<int>(i);
    return -1;
}

namespace {

// Takes no lock itself, so that Store can call it under the write lock it already holds. The
// values are positional and must follow the field order of SState.
SState Read(const CPanelPageItem_VisualLink& item)
{
    return {item.IsViewOnly(),    item.IsShowFamilyColours(), item.GetDisplay(),
            item.IsShowPooling(), item.IsEditPooling(),       item.IsExpand()};
}

}  // namespace

SState Load(const CPanelPageItem_VisualLink& item)
{
    const CPageStoreLock lock(item, false);
    return Read(item);
}

bool Store(CPanelPageItem_VisualLink& item, SState state)
{
    // Done before the comparison, so asking for "Expand" with pooling off on an item that has all
    // three off counts as no change. The state is a copy, and the caller's own is untouched.
    if (!state.showPooling)
        state.editPooling = state.expand = false;
    const CPageStoreLock lock(item, true);
    const SState before = Read(item);
    if (before == state)
        return false;
    // Each setter marks the item modified.
    if (before.viewOnly != state.viewOnly || before.familyColours != state.familyColours ||
        before.display != state.display)
        item.SetOptions(state.viewOnly, state.familyColours, state.display);
    // The two groups are written separately, so a change of the display column alone does not call
    // SetPooling.
    if (before.showPooling != state.showPooling || before.editPooling != state.editPooling ||
        before.expand != state.expand)
        item.SetPooling(state.showPooling, state.editPooling, state.expand);
    return true;
}

bool StoreTarget(CPanelPageItem_VisualLink& item, CMatrix_Component* component)
{
    // A null component and one that is not a signal both give null here, which removes the present
    // target.
    auto* signal = dynamic_cast<CmSignal*>(component);
    const CPageStoreLock lock(item, true);
    if (item.GetStaticTarget() == signal)
        return false;
    item.SetStaticTarget(signal);  // marks the item modified
    return true;
}

}  // namespace visual_link_page

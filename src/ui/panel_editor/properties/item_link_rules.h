// The pages of the storage list, crosspoint view and visual-link items without a window: what
// each shows of its item, and the stores (only a change is written; it marks the item modified).
//
// Storage: the folder the list shows (a storage folder, never a single preset) and what the
// panel user may do. View: the view shown, "View Only" and three modes (the list index is the
// stored value). Visual link: "View Only", the family colours, the label column shown (one of
// the named columns 00 to 02), the static target and the pooling options ("Expand" and "Edit
// Pooling" only with "Show Pooling").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "panels/model/readout_items.h"

class CMatrix;
class CMatrix_Component;
class CMatrix_Storage;
class CMatrix_ViewInformation;
class CPanelPageItem_View;
class CPanelPageItem_VisualLink;
class CmSignal;

namespace storage_item_page {

using SOptions = CPanelPageItem_Storage::SOptions;
SOptions Load(const CPanelPageItem_Storage& item);
bool StoreOptions(CPanelPageItem_Storage& item, const SOptions& options);
/// A storage folder becomes the item's; anything else (a preset bin, none) clears it.
bool StoreStorage(CPanelPageItem_Storage& item, CMatrix_Component* component);

}  // namespace storage_item_page

namespace view_item_page {

inline constexpr const char* kConfirmationModes[] = {"None", "Always", "Only if connected"};
inline constexpr const char* kViewModes[] = {"Default (XY)", "List"};
inline constexpr const char* kLockModes[] = {"No Locking", "Master Lock"};

enum EMode
{
    eeMode_Confirmation,
    eeMode_View,
    eeMode_Lock,
};

struct SState
{
    bool viewOnly = true;
    int32_t modes[3] = {0, 0, 0};
};
SState Load(const CPanelPageItem_View& item);
bool StoreViewOnly(CPanelPageItem_View& item, bool on);
bool StoreMode(CPanelPageItem_View& item, EMode mode, int32_t value);
/// A view becomes the item's; anything else clears it.
bool StoreView(CPanelPageItem_View& item, CMatrix_Component* component);

}  // namespace view_item_page

namespace visual_link_page {

struct SDisplayEntry
{
    std::string text;
    int32_t column = 0;
};
/// "%02d - %s" for each of the label columns 0, 1 and 2 that has a name.
std::vector<SDisplayEntry> DisplayEntries(const CMatrix& root);
/// The entry whose text begins with the column's "%02d -"; -1 when none.
int FindDisplay(const std::vector<SDisplayEntry>& entries, int32_t column);

struct SState
{
    bool viewOnly = false;
    bool familyColours = true;
    int32_t display = 0;
    bool showPooling = false;
    bool editPooling = false;
    bool expand = false;
    friend bool operator==(const SState&, const SState&) = default;
};
SState Load(const CPanelPageItem_VisualLink& item);
/// Writes the state; without "Show Pooling" also "Edit Pooling" and "Expand" are cleared.
bool Store(CPanelPageItem_VisualLink& item, SState state);
/// A signal becomes the static target; anything else clears it.
bool StoreTarget(CPanelPageItem_VisualLink& item, CMatrix_Component* component);

}  // namespace visual_link_page

// The pages of the edit-control, browser and group-box items without a window: what each shows
// of its item, and the stores (only a change is written; it marks the item modified).
//
// Edit Control: three flags and the gadget parameter the field edits. Browser: the base and the
// initial address and four options. Group / Layout: the group name and the layouts of a section
// with virtual pages, "<default>" standing for none; "Add", "Edit" and "Delete" of layouts.
#pragma once

#include <string>
#include <vector>

class CMatrix_Component;
class CPanelPageItem_Browser;
class CPanelPageItem_EditControl;
class CPanelPageItem_GroupBox;
class CPanelPageItem_GroupBox_Layout;

namespace edit_control_page {

struct SState
{
    bool readOnly = false;
    bool showCommitButton = false;
    bool showParameterName = false;
    CMatrix_Component* parameter = nullptr;
};
SState Load(const CPanelPageItem_EditControl& item);
bool StoreFlags(CPanelPageItem_EditControl& item, const SState& flags);
/// A gadget parameter becomes the item's; anything else clears it.
bool StoreParameter(CPanelPageItem_EditControl& item, CMatrix_Component* component);

}  // namespace edit_control_page

namespace browser_page {

struct SState
{
    std::string baseUrl;
    std::string initialUrl;
    bool showUrl = false;
    bool editUrl = false;
    bool showNavigation = false;
    bool persistent = false;
    friend bool operator==(const SState&, const SState&) = default;
};
SState Load(const CPanelPageItem_Browser& item);
bool Store(CPanelPageItem_Browser& item, const SState& state);

}  // namespace browser_page

namespace group_layout_page {

inline constexpr char kDefaultEntry[] = "<default>";

struct SEntry
{
    std::string text;
    /// Null for "<default>".
    CPanelPageItem_GroupBox_Layout* layout = nullptr;
};
struct SState
{
    std::string name;
    /// "<default>", then the layouts sorted by name.
    std::vector<SEntry> entries;
    /// The entry of the active layout ("<default>" without one).
    int selected = 0;
    /// "Edit" and "Delete": only while a layout is active.
    bool layoutActive = false;
};
SState Load(const CPanelPageItem_GroupBox& item);
bool StoreName(CPanelPageItem_GroupBox& item, const std::string& name);
/// Makes a layout of the box (null: the default) the active one; the editor's views follow.
void Choose(CPanelPageItem_GroupBox& item, CPanelPageItem_GroupBox_Layout* layout);
/// A layout under the cleaned typed name (numbered when taken) becomes the active one; null,
/// with the default active, when the name is empty or every numbered form is taken.
CPanelPageItem_GroupBox_Layout* Add(CPanelPageItem_GroupBox& item, const std::string& typed);
/// The cleaned typed name becomes the layout's (no test for clashes); an empty one is refused.
bool Rename(CPanelPageItem_GroupBox& item, CPanelPageItem_GroupBox_Layout& layout, const std::string& typed);
/// The default becomes active, then the first layout of that layout's name goes, with every
/// page's use of it.
bool Delete(CPanelPageItem_GroupBox& item, const CPanelPageItem_GroupBox_Layout& layout);

}  // namespace group_layout_page

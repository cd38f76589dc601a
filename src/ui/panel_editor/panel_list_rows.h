// The rules of the panel list and the panel tree without a window: the row texts, the sort
// order, the tree of pools ("Independent" for panels without one), a dropped panel joining a
// pool, and the export and import of panel files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

class CMatrix;
class CMatrix_Component;
class CMatrix_Document;
class IUserInterface;
class CPanel;
class CPanel_Pool;
struct SPanelProperties;

namespace panel_list {

/// "V-Console" for number 0; "%03d" / "%03d - %03d" below 256; "%04d" / "%04d-%04d" above.
std::string NumberText(int32_t number, int32_t last);
/// The name, with " (Automatic)" when the panel opens automatically.
std::string NameText(const CPanel& panel);
/// Column 1 by number (then name, ascending), column 2 by name (then number, ascending),
/// column 0 all equal. Negative, 0 or positive.
int Compare(const CPanel& a, const CPanel& b, int column, bool ascending);
/// The configuration's panels sorted so.
std::vector<CPanel*> SortedPanels(CMatrix& root, int column, bool ascending);
/// Row colours: text and background (0xFFFFFFFF: the default).
struct SRowColours
{
    uint32_t text = 0xFFFFFFFFu;
    uint32_t background = 0xFFFFFFFFu;
};
SRowColours RowColours(const CPanel& panel);

/// The image a panel's icon `icon` shows in the Icon column, out of the editor's icon set of
/// `count` images (the set its icon button chooses from): the index, or -1 (nothing shown) for
/// image 0 ("none") and for an index the set does not have (a file may hold any value).
int32_t IconImage(int32_t icon, size_t count);

/// One item of the panel tree: a pool, "Independent" (no object) or a panel.
struct STreeNode
{
    std::string text;
    CMatrix_Component* object = nullptr;
    std::vector<STreeNode> children;
};
/// Pools in list order, then "Independent"; each with its panels "%04d - %s", sorted by text.
std::vector<STreeNode> BuildTree(CMatrix& root);
/// A panel dropped on a tree item: into the item's pool, or out of every pool for
/// "Independent" (null); false for any other target.
bool DropPanelOn(CPanel& dragged, CMatrix_Component* target, bool independent);

/// Writes the panel file ("Panel %04d (%s).zqConsole" is the suggested name).
std::error_code ExportPanel(CPanel& panel, const std::filesystem::path& path);
/// Reads a panel file and inserts a copy of its panel as a pasted one is: when a panel owns its
/// number, string 321 asks whether to replace it (Yes), keep both (No: the copy's properties
/// from `edit`, prefilled with the next free number) or stop (Cancel, also where nobody can
/// answer). The copy; null with the configuration unchanged when cancelled, or with `error`
/// set when the file could not be read.
CPanel* ImportPanel(CMatrix_Document& document, const std::filesystem::path& path, IUserInterface* ui,
                    std::string* error, const std::function<bool(SPanelProperties&)>& edit = {});

}  // namespace panel_list

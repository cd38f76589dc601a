/*
 * Works out what the panel list and the pool tree show, and carries out a drop, an export or an
 * import on the model, all without touching a widget. Rows come from GetPanels, ordered by
 * Compare; the tree spreads the same panels over their pools. The pointers handed out are the
 * model's own, so a result is only good while those panels and pools exist.
 */
#include "ui/panel_editor/panel_list_rows.h"

#include <algorithm>
#include <cstdio>

#include "core/read_write_lock.h"
#include "core/utility.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "panels/model/panel.h"
#include "panels/model/panel_commands.h"
#include "panels/model/panel_pool.h"

namespace panel_list {

std::string NumberText(int32_t number, int32_t last)
{
    if (number == 0)
        return "V-Console";
    char text[32];
    // The first number alone picks the format: 250 to 260 gives "250 - 260", 300 to 303 gives
    // "0300-0303". For a single number the format has one conversion and the extra argument is
    // ignored.
    if (number < 256)
        std::snprintf(text, sizeof text, last == number ? "%03d" : "%03d - %03d", number, last);
    else
        std::snprintf(text, sizeof text, last == number ? "%04d" : "%04d-%04d", number, last);
    return text;
}

int32_t IconImage(int32_t icon, size_t count)
{
    return icon > 0 && static_cast<size_t>(icon) < count ? icon : -1;
}

std::string NameText(const CPanel& panel)
{
    return panel.GetAutoOpen().empty() ? panel.GetName() : panel.GetName() + " (Automatic)";
}

int Compare(const CPanel& a, const CPanel& b, int column, bool ascending)
{
    const int sign = ascending ? 1 : -1;
    const auto byNumber = [](const CPanel& x, const CPanel& y) {
        return x.GetPanelNumber() < y.GetPanelNumber() ? -1 : x.GetPanelNumber() > y.GetPanelNumber() ? 1 : 0;
    };
    const auto byName = [](const CPanel& x, const CPanel& y) { return CompareNatural(x.GetName(), y.GetName(), true); };
    if (column == 1)
    {
        const int n = byNumber(a, b);
        // The sign turns only the main key. Sorted by name descending, two panels called "Desk"
        // with numbers 3 and 7 still come as 3, 7.
        return n != 0 ? sign * n : byName(a, b);
    }
    if (column == 2)
    {
        const int n = byName(a, b);
        return n != 0 ? sign * n : byNumber(a, b);
    }
    // With all panels equal, the stable sort leaves them in the order GetPanels gave.
    return 0;
}

std::vector<CPanel*> SortedPanels(CMatrix& root, int column, bool ascending)
{
    std::vector<CPanel*> panels = GetPanels(root);
    std::stable_sort(panels.begin(), panels.end(),
                     [&](const CPanel* a, const CPanel* b) { return Compare(*a, *b, column, ascending) < 0; });
    return panels;
}

SRowColours RowColours(const CPanel& panel)
{
    if (panel.GetPanelNumber() == 0)
        return {0xFFFFFF, 0xFF4646};  // white on RGB(70, 70, 255)
    // A face colour counts only when a bit above the low 24 is set: 0x010000FF gives text colour
    // 0x0000FF, while plain 0x0000FF keeps the default.
    if (panel.GetFaceColor() > 0xFFFFFFu)
        return {panel.GetFaceColor() & 0xFFFFFFu, 0xFFFFFFFFu};
    return {};
}

std::vector<STreeNode> BuildTree(CMatrix& root)
{
    std::vector<STreeNode> nodes;
    // Runs parallel to the front of nodes: pools[i] belongs to nodes[i], and "Independent" is the
    // last node.
    std::vector<CPanel_Pool*> pools;
    for (CMatrix_Component* component : root.GetPanelPools())
        if (auto* pool = dynamic_cast<CPanel_Pool*>(component))
        {
            pools.push_back(pool);
            nodes.push_back({pool->GetName(), pool, {}});
        }
    nodes.push_back({"Independent", nullptr, {}});
    for (CPanel* panel : GetPanels(root))
    {
        char text[32];
        std::snprintf(text, sizeof text, "%04d - ", panel->GetPanelNumber());
        const auto at = std::find(pools.begin(), pools.end(), panel->GetPool());
        // A panel with no pool, or with one outside the list, goes to "Independent". The reference
        // holds because nodes no longer grows here.
        STreeNode& parent = at == pools.end() ? nodes.back() : nodes[static_cast<size_t>(at - pools.begin())];
        parent.children.push_back({text + panel->GetName(), panel, {}});
    }
    // Texts compare as characters; the zero padding makes that number order up to 9999, so "0007"
    // precedes "0010".
    for (STreeNode& node : nodes)
        std::stable_sort(node.children.begin(), node.children.end(),
                         [](const STreeNode& a, const STreeNode& b) { return a.text < b.text; });
    return nodes;
}

bool DropPanelOn(CPanel& dragged, CMatrix_Component* target, bool independent)
{
    if (independent)
    {
        dragged.SetPool(nullptr);
        return true;
    }
    auto* pool = dynamic_cast<CPanel_Pool*>(target);
    if (!pool)
        return false;
    dragged.SetPool(pool);
    return true;
}

std::error_code ExportPanel(CPanel& panel, const std::filesystem::path& path)
{
    return panel.ExportToFile(path);
}

CPanel* ImportPanel(CMatrix_Document& document, const std::filesystem::path& path, IUserInterface* ui,
                    std::string* error, const std::function<bool(SPanelProperties&)>& edit)
{
    CPanel* read = CPanel::ImportFromFile(path, document.GetMatrix(), error);
    if (!read)
        return nullptr;
    CPanel* copy = InsertPanelCopy(document, *read, ui, edit);
    // Locked only after InsertPanelCopy, which may put questions to the user through ui and edit.
    // The panel read from the file is a temporary and goes even when the copy was cancelled.
    CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
    read->Delete();
    return copy;
}

}  // namespace panel_list

/*
 * Turns lists of panels and views into sorted menu models, and fills Qt menus from such a model.
 * Both builders sort indices rather than the entries, so an item's command still tells its
 * position in the caller's list while the display follows the names. The panel builder makes the
 * groups first, then files the panels into them, and escapes the titles last. FillMenu adds the
 * sub-menus before the plain items and connects each action to the route callback.
 */
#include "app/editor/panel_menu.h"

#include <algorithm>
#include <cstdio>

#include "app/editor/editor_commands.h"
#include "core/utility.h"
#include "ui/editor_strings.h"

namespace panel_menu {

struct SSorted
{
    size_t index;
    // Points into the caller's list, which must stay alive and unchanged while the sorted result
    // is used.
    const std::string* name;
};

bool SortsBefore(const std::string& a, const std::string& b)
{
    // Names that differ only in case compare equal, so neither sorts before the other.
    return CompareNatural(a, b, true) < 0;
}

/// Indices in name order; an entry goes before the first one it sorts before (equal names keep
/// their stored order).
std::vector<SSorted> SortByName(const std::vector<const std::string*>& names)
{
    std::vector<SSorted> sorted;
    sorted.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i)
    {
        // upper_bound lands behind equal names, which keeps their stored order. "Video 10" then
        // "Video 9": the second goes in front, giving indices 1, 0.
        const auto at = std::upper_bound(sorted.begin(), sorted.end(), *names[i],
                                         [](const std::string& name, const SSorted& e) { return SortsBefore(name, *e.name); });
        sorted.insert(at, SSorted{i, names[i]});
    }
    return sorted;
}

}  // namespace panel_menu

SMenuModel BuildPanelMenuModel(const std::vector<SPanelMenuEntry>& panels)
{
    using panel_menu::SortsBefore;
    SMenuModel model;
    // Group sub-menus, made on first use, held sorted (case-blind: Studio and STUDIO are one).
    for (size_t i = 0; i < panels.size(); ++i)
    {
        const std::string& group = panels[i].group;
        if (group.empty())
            continue;
        auto at = std::lower_bound(model.groups.begin(), model.groups.end(), group,
                                   [](const SMenuModelGroup& g, const std::string& text) {
                                       return CompareNatural(g.title, text, true) < 0;
                                   });
        // The first spelling met becomes the title. Inserting at the lower bound keeps the groups
        // sorted for the next search.
        if (at == model.groups.end() || CompareNatural(at->title, group, true) != 0)
            at = model.groups.insert(at, SMenuModelGroup{group, {}});
    }
    std::vector<const std::string*> names;
    names.reserve(panels.size());
    for (const SPanelMenuEntry& panel : panels)
        names.push_back(&panel.name);
    for (const panel_menu::SSorted& entry : panel_menu::SortByName(names))
    {
        const SPanelMenuEntry& panel = panels[entry.index];
        char number[16];
        // Four digits is a minimum: 7 gives "0007" and 12345 stays whole. The longest 32-bit value
        // has 11 characters and fits the buffer.
        std::snprintf(number, sizeof number, "%04d", panel.number);
        SMenuModelItem item{MenuText(std::string(number) + " - " + panel.name),
                            editor_command::kMenuItemFirst + static_cast<uint32_t>(entry.index)};
        if (panel.group.empty())
        {
            model.items.push_back(std::move(item));
            continue;
        }
        // Needs no check for a miss, since the first loop made a group for each non-empty group
        // name.
        const auto group = std::lower_bound(model.groups.begin(), model.groups.end(), panel.group,
                                            [](const SMenuModelGroup& g, const std::string& text) {
                                                return CompareNatural(g.title, text, true) < 0;
                                            });
        group->items.push_back(std::move(item));
    }
    // Escaped only now because the searches above compare titles with raw group names; "R&&D"
    // would no longer match "R&D".
    for (SMenuModelGroup& group : model.groups)
        group.title = MenuText(group.title);
    return model;
}

SMenuModel BuildViewMenuModel(const std::vector<std::string>& views)
{
    SMenuModel model;
    std::vector<const std::string*> names;
    names.reserve(views.size());
    for (const std::string& view : views)
        names.push_back(&view);
    for (const panel_menu::SSorted& entry : panel_menu::SortByName(names))
        model.items.push_back(
            {MenuText(*entry.name), editor_command::kMenuItemFirst + static_cast<uint32_t>(entry.index)});
    return model;
}

void FillMenu(QMenu& menu, const SMenuModel& model, const std::function<void(uint32_t)>& route)
{
    auto addItem = [&route](QMenu& target, const SMenuModelItem& item) {
        QAction* action = target.addAction(QString::fromStdString(item.text));
        action->setData(item.command);
        // Route and command are captured by value, since the action can fire long after FillMenu
        // has returned.
        QObject::connect(action, &QAction::triggered, [route, id = item.command] {
            if (route)
                route(id);
        });
    };
    for (const SMenuModelGroup& group : model.groups)
    {
        QMenu* sub = menu.addMenu(QString::fromStdString(group.title));
        for (const SMenuModelItem& item : group.items)
            addItem(*sub, item);
    }
    for (const SMenuModelItem& item : model.items)
        addItem(menu, item);
}

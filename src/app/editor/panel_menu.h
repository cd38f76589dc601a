// The main frame's "Panels" and "Views" drop-down menus as a model: the configuration's panels
// in sub-menus per group (groups that differ only in case share one), groups first in natural
// order of their texts (empty first), then every panel in natural order of its name, each as
// "%04d - %s" with command 30000 + its index in the panel list; the views by name with command
// 30000 + their index. Names are plain text: "&" is doubled.
#pragma once

#include <QMenu>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct SPanelMenuEntry
{
    int32_t number = 0;
    std::string name;
    std::string group;
};

struct SMenuModelItem
{
    std::string text;
    uint32_t command = 0;
};

struct SMenuModelGroup
{
    std::string title;
    std::vector<SMenuModelItem> items;
};

struct SMenuModel
{
    std::vector<SMenuModelGroup> groups;  // sub-menus, in order
    std::vector<SMenuModelItem> items;    // the top menu's own entries, after the sub-menus
    bool IsEmpty() const { return groups.empty() && items.empty(); }
};

/// `panels` in stored order.
SMenuModel BuildPanelMenuModel(const std::vector<SPanelMenuEntry>& panels);
/// View names in stored order.
SMenuModel BuildViewMenuModel(const std::vector<std::string>& views);
/// Fills `menu` with the model; each entry routes its command.
void FillMenu(QMenu& menu, const SMenuModel& model, const std::function<void(uint32_t)>& route);

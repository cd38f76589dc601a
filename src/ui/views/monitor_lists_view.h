// CView_MonitorDisplayList and CView_MonitorWallList: the configuration's monitor displays ("ID",
// "Name") and monitor walls ("Number" with "(A)" for the active wall of its number, "Name" with
// the primary line "(AMD)" or "(UMD)"), one row per object in the configuration's order. Delete
// goes through the document's delete operations; the wall list sets the active wall, creates
// walls ("New Monitor Wall") and opens a wall's editor on a double-click; the display list creates
// displays ("New Monitor Display") and edits one in its sheet ("Properties", a double-click).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/editor/editor_commands.h"
#include "ui/views/view.h"

class CMatrix;
class CMatrix_Component;
class IUserInterface;
class QMenu;
class QTableWidget;

namespace monitor_lists_command {
constexpr uint32_t kDelete = 57635;
constexpr uint32_t kSetActive = 23508;
constexpr uint32_t kNewWall = 22906;
constexpr uint32_t kProperties = 22782;
constexpr uint32_t kNewDisplay = 23510;
}  // namespace monitor_lists_command

/// The two texts of a row.
struct SMonitorListRow
{
    CMatrix_Component* object = nullptr;
    std::string first;
    std::string second;
};

/// The rows of the display list (displays) or the wall list (walls), without the toolkit.
std::vector<SMonitorListRow> MonitorListRows(CMatrix& root, bool walls);

class CView_MonitorObjectList : public CView, public ICommandTarget
{
public:
    explicit CView_MonitorObjectList(bool walls);

    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int32_t hint, CObject* object) override;
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;

    /// "Item Selected" for a row, "No Item Selected" for -1.
    QMenu* BuildContextMenu(int row);
    /// Opens the editor of the selected wall, or the sheet of the selected display.
    void OpenSelected();
    void Fill();
    CMatrix_Component* Selected() const;
    QTableWidget* Table() const { return m_Table; }
    void SetUserInterface(IUserInterface* ui) { m_pUi = ui; }

private:
    IUserInterface* UserInterface() const;

    bool m_bWalls;
    QTableWidget* m_Table = nullptr;
    std::vector<SMonitorListRow> m_Rows;
    IUserInterface* m_pUi = nullptr;
};

/// Registers "CView_MonitorDisplayList" and "CView_MonitorWallList" (the editor's start-up).
void RegisterMonitorListViews();

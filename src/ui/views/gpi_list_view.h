// CView_GpiList: the configuration's GPIs (tab "GPIs") and GPOs (tab "GPOs") and the members of
// each GPI group (rows in CGpiListRows). Its commands create GPIs ("&New GP-I/O"), copy, edit
// ("&Property"), set, clear and pulse the selected GPIs by hand, toggle their pulse mode and
// delete them; "Config" opens the GPI ranges and groups; a double-click edits the GPI in the
// GPI editor; the frame's find dialog (F3) searches the names. The live-state lamps of the
// visible rows are polled every 10 ms.
#pragma once

#include <QTimer>

#include <cstdint>
#include <vector>

#include "app/editor/editor_commands.h"
#include "ui/controls/drop_target.h"
#include "ui/views/gpi_list_rows.h"
#include "ui/views/rows_table_model.h"
#include "ui/views/view.h"

class CSignalListTable;
class IUserInterface;
class QMenu;

namespace gpi_list_command {
constexpr uint32_t kSet = 1019;
constexpr uint32_t kClear = 1135;
constexpr uint32_t kPulse = 24018;
constexpr uint32_t kTogglePulseMode = 24020;
constexpr uint32_t kCreateAlarm = 23891;
constexpr uint32_t kDelete = 57635;
constexpr uint32_t kNewWindow = 57648;
constexpr uint32_t kNew = 22955;
constexpr uint32_t kCopy = 57634;
constexpr uint32_t kProperty = 23541;
/// The frame's "Config" button: the GPI ranges and groups sheet.
constexpr uint32_t kConfig = 1375;
}  // namespace gpi_list_command

class CGpiListTableModel final : public CRowsTableModel<CGpiListRows>
{
public:
    using CRowsTableModel::CRowsTableModel;
    int columnCount(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    /// Row `row` changed (all its cells).
    void RowChanged(int row);
};

class CView_GpiList final : public CView, public ICommandTarget, public IDropOperations
{
public:
    static constexpr int kPollMs = 10;

    CView_GpiList();
    ~CView_GpiList() override;

    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int32_t hint, CObject* object) override;
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;
    bool FindNext(CFindReplaceDialog& dialog) override;

    /// Dragged objects dropped on a GPO row become inputs of its logic; over the tab strip GPIs
    /// join the tab's group.
    uint32_t OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    uint32_t OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    bool OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point) override;
    void OnDragLeave() override;
    /// Drags the selected GPIs.
    void BeginDrag();

    void SelectTab(int tab);
    /// The menu for `row` (-1: none): "None Selected" or "Selected"; null when it has nothing.
    QMenu* BuildContextMenu(int row);
    /// Selects the next row whose name matches; false when none (no wrap-around).
    bool FindText(const std::string& text, bool down, bool matchCase, bool wholeWord);
    /// The 10 ms poll: visible rows whose GPI changed since drawn are repainted; their indices.
    std::vector<int> PollVisibleRows();
    /// A double-click on `row`: the GPI editor shows the first selected GPI.
    void EditSelected();
    void SetUserInterface(IUserInterface* ui) { m_pUi = ui; }
    /// "&New GP-I/O" (tabs 0 and 1): the GPI dialog, then one GPI per name of its pattern from
    /// its number up, with its settings; the new rows selected.
    void NewGpis();
    /// "&Copy": the copy dialog for the first selected GPI, then its copies.
    void CopySelected();
    /// "&Property": the GPI dialog on the first selected GPI.
    void EditSelectedProperties();
    /// "Config": the ranges and groups sheet, then the tabs again (the group's tab kept).
    void RunConfigSheet();

    const CGpiListRows& Rows() const { return m_Rows; }
    CSignalListTable* Table() const { return m_Table; }
    std::vector<CGpi*> SelectedGpis() const;

private:
    void Fill();
    void QueueLevel(int32_t level);
    void TogglePulseMode();
    void DeleteSelected();
    /// "Create Alarm from GP-I/O": an alarm module watching each selected GPI (not number 0).
    void CreateAlarms();
    void SyncSortIndicator();
    IUserInterface* UserInterface() const;

    CGpiListRows m_Rows;
    CGpiListTableModel m_Model{m_Rows};
    CSignalListTable* m_Table = nullptr;
    QTimer m_Poll;
    IUserInterface* m_pUi = nullptr;
    uint32_t m_DropEffect = 0;
    COleDropTargetEx m_DropTarget;
    CView_DropHelper m_DropHelper;
};

/// Registers "CView_GpiList" (the editor's start-up).
void RegisterGpiListView();

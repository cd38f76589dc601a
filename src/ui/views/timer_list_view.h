// The timers window: CView_TimerList lists the configuration's count timers (clock-synchronous
// picture, name, running value), redraws the value cells whose text changed every 100 ms, sorts
// by name in natural order, drags timers out, shows a timer in the object property box and
// deletes timers; "&Create Timer" and a double-click open the timer sheet.
#pragma once

#include <QTimer>
#include <QTreeWidget>

#include <cstdint>
#include <functional>

#include "app/editor/editor_commands.h"
#include "ui/views/drag_tree_widget.h"
#include "ui/views/timer_list_rows.h"
#include "ui/views/view.h"

class CTimer;
class QMenu;

namespace timer_list_command {
constexpr uint32_t kCreate = 23858;
constexpr uint32_t kDelete = 57635;
constexpr uint32_t kShowProperties = 23862;
constexpr uint32_t kNewWindow = 57648;
}  // namespace timer_list_command

class CView_TimerList final : public CView, public ICommandTarget
{
public:
    static constexpr int kRefreshMs = 100;

    CView_TimerList();

    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int32_t hint, CObject* object) override;
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;

    /// Lists the timers again, sorted.
    void RebuildRows();
    /// Shows the rows as they are sorted now.
    void ShowRows();
    /// The 100 ms step: the value cells of the visible rows whose text changed are set again;
    /// returns how many were.
    int RefreshValues();
    /// The context menu: popup 1 ("Row Selection") with a selected row, else popup 0.
    QMenu* BuildContextMenu();
    CTimer* GetSelectedTimer() const { return m_pSelected; }
    bool SelectTimer(const CTimer* timer);
    /// "&Create Timer": the timer sheet as a wizard; the new timer selected after Finish.
    void CreateTimer();
    /// A double-click on a timer row: the timer sheet on it.
    void EditTimer(CTimer* timer);
    QTreeWidget* Tree() const { return m_Tree; }
    const CTimerListRows& Rows() const { return m_Rows; }
    QTimer& RefreshTimer() { return m_Refresh; }

private:
    void OnSelectionChanged();
    void OnHeaderClicked(int column);
    void OnFrameTabChanged(int index);
    void DeleteSelected();
    void BeginDrag();

    CTimerListRows m_Rows;
    CDragTreeWidget* m_Tree = nullptr;
    CTimer* m_pSelected = nullptr;
    QTimer m_Refresh;
    int m_FrameTab = 0;
};

/// Registers the view (the editor's start-up).
void RegisterTimerListView();

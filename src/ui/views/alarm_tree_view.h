// The alarm window: CView_AlarmTree lists the configuration's logic modules under one group item
// per kind, both sorted alphabetically, makes new modules with the module wizard, edits one in
// its sheet on a double click (both run modally) and deletes the selected one; the selection
// goes as hint 56 to CView_AlarmDescription beside it, which shows "Nothing Selected..." while
// no module is selected in the tree of its own window. Dragged signals and crosspoints are
// answered with the link effect when they enter, but nothing is dropped.
#pragma once

#include <QMenu>
#include <QPointer>
#include <QTreeWidget>

#include <cstdint>

#include "app/editor/editor_commands.h"
#include "ui/controls/drop_target.h"
#include "ui/views/module_tree_rows.h"
#include "ui/views/module_tree_view.h"
#include "ui/views/view.h"

class CModule;

namespace alarm_tree_command {
constexpr uint32_t kCreate = 23852;
constexpr uint32_t kDelete = 57635;
constexpr uint32_t kProperties = 23541;  // routed here, does nothing
constexpr uint32_t kNewWindow = 57648;
}  // namespace alarm_tree_command

class CView_AlarmTree final : public CView, public ICommandTarget, public IDropOperations
{
public:
    /// The popups of the tree's context menu.
    static constexpr int kPopupNoSelection = 0;
    static constexpr int kPopupRowSelection = 1;

    CView_AlarmTree();
    ~CView_AlarmTree() override;

    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int32_t hint, CObject* object) override;
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;
    /// The frame's tab: the frame value (SetFrameFilter).
    void SetTab(int32_t parameter) override { SetFrameFilter(parameter); }

    /// Stores the frame's tab value; a changed value rebuilds the tree (it lists the same).
    void SetFrameFilter(int32_t value);
    int32_t GetFrameFilter() const { return m_FrameValue; }
    /// Lists the modules again; the selected module stays selected (its group expanded).
    void Rebuild();

    /// "&Create Module": the module wizard, modal; after Finish the new module is selected.
    void CreateModule();
    /// A double click: the selected module's sheet, modal; after OK its item shows the name.
    void EditSelectedModule();
    /// "&Delete Module": the selected module leaves the configuration, without a question.
    void DeleteSelectedModule();

    /// Popup 0 "No Selection" ("&Create Module") or 1 "Row Selection" (also "&Delete Module").
    QMenu* BuildContextMenu(int popup);
    /// The context menu open now (else null).
    QMenu* GetOpenMenu() const { return m_pMenu; }

    CModule* GetSelectedModule() const { return m_pSelected; }
    /// Selects the module's item (its group expanded); false when it is not listed.
    bool SelectModule(const CModule* module);
    QTreeWidget* Tree() const { return m_Tree; }
    const CModuleTreeRows& Rows() const { return m_Rows; }

    // Drags over the tree: signals and crosspoints are linked on entry, nothing is dropped.
    uint32_t OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    uint32_t OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    bool OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point) override;
    void OnDragLeave() override;

protected:
    /// "ZEZ:ToolMenu": the popup of its first parameter at the cursor.
    bool event(QEvent* event) override;
    /// Activation of the tree: the object property box is emptied.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void RebuildWithout(const CMatrix_Component* leaving);
    void OnSelectionChanged();
    void OnRightButton(const QPoint& at);
    void OnItemChanged(QTreeWidgetItem* item);
    void SendSelected(CModule* module);

    CModuleTreeRows m_Rows{EModuleTreeOrder::Alphabetical};
    QTreeWidget* m_Tree = nullptr;
    CModule* m_pSelected = nullptr;
    int32_t m_FrameValue = -1;
    QPointer<QMenu> m_pMenu;
    CView_DropHelper m_DropHelper;
    COleDropTargetEx m_DropTarget;
    uint32_t m_DropEffect = kDropEffectNone;
};

/// The description beside the alarm tree: the module its window's tree selected.
class CView_AlarmDescription final : public CView_ModuleDescription
{
};

/// Registers both views (the editor's start-up).
void RegisterAlarmViews();

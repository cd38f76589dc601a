// The boxing window's views: CView_BoxingTree (the spaces and their boxes; new, rename, delete),
// and in the box frame beside it CView_BoxingAspectTree (the "Sources" and "Targets" of the space
// chosen in the tree), CView_BoxingMappingList (the roles of the chosen aspect as rows, the boxes
// as columns, each cell the signal of that role in that box; signals dropped on a cell map the
// role there and in the columns to its right) and the blank CView_BoxDetails.
#pragma once

#include <QTreeWidget>

#include <cstdint>
#include <functional>
#include <vector>

#include "app/editor/editor_commands.h"
#include "ui/controls/drop_target.h"
#include "ui/views/drag_tree_widget.h"
#include "ui/views/view.h"

class CBoxing_Box;
class CBoxing_Core;
class CBoxing_MapEntry;
class CBoxing_Space;
class CMatrix_Component;
class QMenu;

namespace boxing_command {
constexpr uint32_t kNewSpace = 23972;
constexpr uint32_t kNewBox = 23973;
constexpr uint32_t kRename = 23977;
constexpr uint32_t kNewEntry = 23980;
constexpr uint32_t kRemoveSignal = 23981;
constexpr uint32_t kDelete = 57635;
}  // namespace boxing_command

/// The shared drop answer of the two trees: link announced for signals and crosspoints, nothing
/// dropped.
class CBoxingTreeDropBase : public CView, public IDropOperations
{
public:
    uint32_t OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    uint32_t OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    bool OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point) override;
    void OnDragLeave() override;
    uint32_t GetEnterEffect() const { return m_DropEffect; }

protected:
    CBoxingTreeDropBase();

    CDragTreeWidget* m_Tree = nullptr;
    CView_DropHelper m_DropHelper;
    COleDropTargetEx m_DropTarget;
    uint32_t m_DropEffect = kDropEffectNone;
};

class CView_BoxingTree final : public CBoxingTreeDropBase, public ICommandTarget
{
public:
    CView_BoxingTree();

    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int32_t hint, CObject* object) override;
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;

    void RebuildAll();
    /// The item of a space or a box, or null.
    QTreeWidgetItem* FindItem(const CMatrix_Component* object) const;
    bool Select(const CMatrix_Component* object);
    /// The selected space or box, or null.
    CMatrix_Component* GetSelected() const;
    /// An edit of the item's label ended with `text`: the rename rule decides; the item shows
    /// the model's name afterwards. Whether the name changed.
    bool EndLabelEdit(QTreeWidgetItem* item, const QString& text);
    /// The context menu for the item (null: none): popup 0, 1 (space) or 2 (box).
    QMenu* BuildContextMenu(QTreeWidgetItem* target);
    QTreeWidget* Tree() const { return m_Tree; }

private:
    CBoxing_Core* Core() const;
    void OnSelectionChanged();
    void NewSpace();
    void NewBox();
    void DeleteSelected();

    bool m_Filling = false;
};

class CView_BoxingAspectTree final : public CBoxingTreeDropBase
{
public:
    CView_BoxingAspectTree();

    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int32_t hint, CObject* object) override;

    CBoxing_Space* GetSpace() const { return m_Space; }
    /// Selects the aspect's item (1 targets, 2 sources); false when none is shown.
    bool SelectAspect(int32_t aspect);
    QTreeWidget* Tree() const { return m_Tree; }

private:
    void Rebuild();
    void ShowAspect();

    CBoxing_Space* m_Space = nullptr;
    int32_t m_Aspect = 0;
};

class CView_BoxingMappingList final : public CView, public ICommandTarget, public IDropOperations
{
public:
    CView_BoxingMappingList();

    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int32_t hint, CObject* object) override;
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;
    uint32_t OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    uint32_t OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    bool OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point) override;
    void OnDragLeave() override;

    void SetSpace(CBoxing_Space* space);
    void SetAspect(int32_t aspect);
    CBoxing_Space* GetSpace() const { return m_Space; }
    int32_t GetAspect() const { return m_Aspect; }
    const std::vector<CBoxing_Box*>& Boxes() const { return m_Boxes; }
    /// The row of an entry, or -1.
    int RowOf(const CBoxing_MapEntry* entry) const;
    /// The context menu for a cell (row -1: none): popup 0, 1 (columns 0 and 1) or 2.
    QMenu* BuildContextMenu(int row, int column);
    QTreeWidget* List() const { return m_List; }

private:
    void RebuildColumns();
    void RebuildRows();
    void RefreshEntry(CBoxing_MapEntry* entry);
    void AddRow(CBoxing_MapEntry* entry);
    void Fill(int row);
    std::vector<CBoxing_MapEntry*> SelectedEntries() const;
    void BeginDrag();

    CDragTreeWidget* m_List = nullptr;
    CBoxing_Space* m_Space = nullptr;
    int32_t m_Aspect = 0;
    std::vector<CBoxing_Box*> m_Boxes;
    std::vector<CBoxing_MapEntry*> m_Rows;
    int m_MenuRow = -1;
    int m_MenuColumn = -1;
    bool m_Filling = false;
    uint32_t m_DropEffect = kDropEffectNone;
    CView_DropHelper m_DropHelper;
    COleDropTargetEx m_DropTarget;
};

/// The blank right column of the box frame while no aspect is chosen.
class CView_BoxDetails final : public CView
{
};

/// Registers the four views (the editor's start-up).
void RegisterBoxingViews();

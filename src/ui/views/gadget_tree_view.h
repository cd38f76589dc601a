// CView_GadgetTree: the configuration's gadgets (the device nodes the gadget drivers make) as a
// tree under the gadget root. Children are loaded lazily: expanding an item asks its device for
// the node's directory, and the answer's new gadgets arrive as view updates (hint 31) and are
// inserted then. Insertions in a burst under one parent are sorted once, 100 ms after the last
// (the pending parent is sorted at once when another parent gets children). Selecting a gadget
// tells the parameter list of the same frame (hint 33); a label edit sets the gadget's alias.
#pragma once

#include <QMenu>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <unordered_map>

#include "app/editor/editor_commands.h"
#include "ui/controls/tree_ctrl.h"
#include "ui/views/view.h"

class CGadget;
class QTreeWidgetItem;

namespace gadget_tree_command {
constexpr uint32_t kShowHidden = 23890;
constexpr uint32_t kRebind = 23888;
constexpr uint32_t kPrune = 23889;
constexpr uint32_t kExport = 23892;
constexpr uint32_t kExpandUsed = 23894;
constexpr uint32_t kNewWindow = 57648;
constexpr uint32_t kDelete = 57635;
constexpr uint32_t kProperties = 23541;
constexpr uint32_t kNewMetaGadget = 23685;
}  // namespace gadget_tree_command

class CView_GadgetTree final : public CView, public ICommandTarget
{
public:
    static constexpr int kSortDelayMs = 100;  // timer 87765

    CView_GadgetTree();
    /// The tree is gone: the gadget root unsubscribes the branches nothing uses any more (the
    /// nodes whose directories expanding asked for).
    ~CView_GadgetTree() override;

    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int32_t hint, CObject* object) override;
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;

    /// The item of `gadget`, inserted (with its parents) when it is not shown yet.
    QTreeWidgetItem* Insert(CGadget* gadget);
    /// Hint 31: the gadget inserted when needed, its name re-read, its new children inserted.
    void Refresh(CGadget* gadget);
    /// Rebuilds the tree from the configuration's gadget root.
    void Build();
    /// The coalesced sort's timer (tests fire it with OnSortTimer).
    QTimer& SortTimer() { return m_SortTimer; }
    void OnSortTimer();
    /// The right-button menu: "Slot Selected" over a gadget, else "None Selected". "Show Hidden"
    /// and "New Meta Gadget" are offered in both but no window of the editor handles them, so
    /// they stay disabled.
    QMenu* BuildContextMenu(bool onGadget);
    QMenu* GetOpenToolMenu() const { return m_ToolMenu; }

    CGadget* GetSelectedGadget() const { return m_pSelected; }
    QTreeWidgetItem* ItemOf(const CGadget* gadget) const;
    CGadget* GadgetOf(const QTreeWidgetItem* item) const;
    CTreeCtrlEx* Tree() const { return m_Tree; }

private:
    struct SNode
    {
        QTreeWidgetItem* item = nullptr;
        bool expanded = false;
    };

    void Clear();
    void InsertSubtree(CGadget* gadget);
    void ShowName(QTreeWidgetItem* item, CGadget* gadget);
    void ScheduleSort(QTreeWidgetItem* parent);
    void SortChildren(QTreeWidgetItem* parent);
    void OnSelectionChanged();
    void OnExpanded(QTreeWidgetItem* item, bool expanded);
    void OnLabelEdited(QTreeWidgetItem* item);
    void ExpandAll(QTreeWidgetItem* item);

    CTreeCtrlEx* m_Tree = nullptr;
    /// The gadget root the tree was built from (compared, never followed, once the document
    /// holds another configuration).
    CGadget* m_pRoot = nullptr;
    std::unordered_map<const CGadget*, SNode> m_Nodes;
    CGadget* m_pSelected = nullptr;
    /// The parent whose children are sorted when the timer fires (null: none).
    QTreeWidgetItem* m_pPendingSort = nullptr;
    bool m_bPendingIsRoot = false;
    QTimer m_SortTimer;
    bool m_bFilling = false;
    QPointer<QMenu> m_ToolMenu;
};

/// Registers "CView_GadgetTree" (the editor's start-up).
void RegisterGadgetTreeView();

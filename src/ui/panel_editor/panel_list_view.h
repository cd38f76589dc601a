// CView_PanelList: the configuration's panels, one row each (icon, number, name), sortable by
// clicking a column header; commands open the panel editor, export a panel file, import one
// and send a panel to the partner servers. CView_PanelTree: the panels under their pools
// ("Independent" for none); a panel dragged onto a pool item joins that pool.
#pragma once

#include <cstdint>

#include <QPointer>

#include "app/editor/editor_commands.h"
#include "ui/panel_editor/panel_list_rows.h"
#include "ui/views/view.h"

class CPanel;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

namespace panel_list_command {
constexpr uint32_t kEditPanel = 23637;
constexpr uint32_t kOpenVirtualPanel = 23566;
constexpr uint32_t kNewPanel = 22783;
constexpr uint32_t kCopyPanel = 22942;
constexpr uint32_t kPanelProperties = 22782;
constexpr uint32_t kExportPanel = 23696;
constexpr uint32_t kImportPanel = 23697;
constexpr uint32_t kSendPanel = 23793;
constexpr uint32_t kDeletePanels = 57635;
constexpr uint32_t kCreateLinkage = 23699;
constexpr uint32_t kDeleteLinkage = 23929;
}  // namespace panel_list_command

class CView_PanelList final : public CView, public ICommandTarget
{
    Q_OBJECT

public:
    static constexpr char kClassName[] = "CView_PanelList";

    CView_PanelList();
    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int32_t hint, CObject* object) override;
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;

    /// Sorts by a column: again on the sort column reverses the direction.
    void SortBy(int column);
    /// Selects the row of a panel.
    void SelectPanel(const CPanel* panel);
    CPanel* GetSelectedPanel() const;
    QTreeWidget* List() const { return m_List; }
    /// The "Panel Tools" menu opened last, while it is open (else null).
    QMenu* GetOpenToolMenu() const { return m_ToolMenu; }
    /// A row drag: the selected rows' panels go into the drag list and the drag runs (copy,
    /// move, link); the drop's effect, 0 without a selected panel.
    uint32_t BeginRowDrag();

protected:
    /// "ZEZ:ToolMenu" (the row, -1 none): the "Panel Tools" menu at the cursor.
    bool event(QEvent* event) override;

private:
    void Fill();
    /// "Panel Tools" for a row (`row` >= 0) or for no row.
    QMenu* BuildToolMenu(int row);
    /// Deletes the selected panels in row order, asking once; stops at the first refused.
    void DeleteSelectedPanels(CMatrix_Document& document);

    QTreeWidget* m_List = nullptr;
    QPointer<QMenu> m_ToolMenu;
    int m_SortColumn = 1;
    bool m_Ascending = true;
};

class CView_PanelTree final : public CView, public ICommandTarget
{
    Q_OBJECT

public:
    static constexpr char kClassName[] = "CView_PanelTree";

    CView_PanelTree();
    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int32_t hint, CObject* object) override;
    /// "&Create new Panel Linkage" (the selected panel joins it), "&Delete Panel Linkage" (an
    /// empty, unreferenced one), "&Properties" (never enabled here).
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;
    /// The "Panel Pool Tools" menu opened last, while it is open (else null).
    QMenu* GetOpenToolMenu() const { return m_ToolMenu; }
    /// A panel dragged onto the item: the dragged panel (not the selected one) moves.
    bool DropPanel(CPanel& dragged, QTreeWidgetItem* target);
    QTreeWidget* Tree() const { return m_Tree; }

protected:
    /// Drags of the drag list over the tree: a panel may be dropped on a pool or "Independent".
    bool eventFilter(QObject* watched, QEvent* event) override;
    /// "ZEZ:ToolMenu" (1: an item with a pool or panel, 0: none): "Panel Pool Tools".
    bool event(QEvent* event) override;

private:
    void Fill();
    CPanel* SelectedPanel() const;
    CMatrix_Component* SelectedPool() const;

    QTreeWidget* m_Tree = nullptr;
    QPointer<QMenu> m_ToolMenu;
};

/// Registers CView_PanelList and CView_PanelTree.
void RegisterPanelListViews();

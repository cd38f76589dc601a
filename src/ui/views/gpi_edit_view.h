// CView_GpiEdit: the graphic editor of one GPI. It draws the GPI's head, its logic (input items
// with their conditions, delays and live states, one column per term, the output box with the OR
// of the terms), the objects it drives and repaints every 100 ms so that states stay live. The
// positions and what a click asks for come from gpi_edit::CLayout; this widget paints and applies
// the actions to the model under the engine's write lock, then has the GPI evaluated again on the
// "GPIs" thread (QueueGpiEvaluate). The GPI to edit arrives with the hint EditGpi.
#pragma once

#include <QTimer>

#include <cstdint>

#include "app/editor/editor_commands.h"
#include "ui/controls/drop_target.h"
#include "ui/views/gpi_edit_layout.h"
#include "ui/views/view.h"

class CGpi;
class CGpi_Item;
class CmNode;
class QHeaderView;
class QLineEdit;
class QMenu;
class QStandardItemModel;

namespace gpi_edit_command {
constexpr uint32_t kDelete = 57635;
constexpr uint32_t kUseAsClock = 23898;
constexpr uint32_t kInverted = 259;
constexpr uint32_t kEdgeTriggered = 261;
constexpr uint32_t kEffectiveTally = 32266;
constexpr uint32_t kFirstTallyBit = 32267;
constexpr uint32_t kLastTallyBit = 32298;
constexpr uint32_t kFirstComparator = 32101;
constexpr uint32_t kLastComparator = 32106;
}  // namespace gpi_edit_command

class CView_GpiEdit final : public CView, public ICommandTarget, public IDropOperations
{
public:
    static constexpr int kRepaintMs = 100;

    CView_GpiEdit();
    ~CView_GpiEdit() override;

    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int32_t hint, CObject* object) override;
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;

    /// Dragged signals, GPIs, parameters and crosspoints become inputs of an output that is
    /// neither set at start-up nor persistent.
    uint32_t OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    uint32_t OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    bool OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point) override;
    void OnDragLeave() override;

    /// A left click at a document point: what the layout says, applied. The menu the action
    /// opens, if any, is returned (not shown) for `menuOut`.
    gpi_edit::SHit ClickAt(QPoint document, QMenu** menuOut = nullptr);
    /// A right click: selects the row under the point.
    void RightClickAt(QPoint document);
    /// Shift+Up (-1) or Shift+Down (+1): the selected input changes places with its neighbour.
    bool MoveSelectedInput(int step);

    CGpi* GetGpi() const;
    CGpi_Item* GetSelectedInput() const { return m_SelectedInput; }
    CGpi_Item* GetSelectedOutput() const { return m_SelectedOutput; }
    CGpi_Item* GetContextItem() const { return m_ContextItem; }
    QLineEdit* ValueEditor() const { return m_ValueEdit; }
    QHeaderView* Header() const { return m_Header; }
    QTimer& RepaintTimer() { return m_Repaint; }
    /// The column edges the layout takes.
    gpi_edit::SColumns Columns() const;
    /// The layout of the edited GPI as the last paint saw it.
    gpi_edit::CLayout MakeLayout() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Edit(CGpi* gpi);
    void SetTitle();
    void ClearSelections();
    /// Marks the GPI modified, repaints and has it evaluated again.
    void Changed();
    QMenu* TallyMenu(bool withEffective);
    QMenu* ComparatorMenu();
    QMenu* InvertEdgeMenu();
    void OpenValueEditor(int row);
    /// The delay dialog at `screen` for an input row; true after OK (the delays stored).
    bool OpenDelayDialog(CGpi_Item& item, QPoint screen);
    void EndValueEditor();
    void ToggleFlag(bool inverted);

    /// Cleared by the hint GpiDeleting, which comes before the GPI goes.
    CGpi* m_pGpi = nullptr;
    CGpi_Item* m_SelectedInput = nullptr;
    CGpi_Item* m_SelectedOutput = nullptr;
    CMatrix_Component* m_SelectedNode = nullptr;
    CGpi_Item* m_ContextItem = nullptr;
    QHeaderView* m_Header = nullptr;
    QStandardItemModel* m_HeaderModel = nullptr;
    QLineEdit* m_ValueEdit = nullptr;
    QTimer m_Repaint;
    uint32_t m_DropEffect = 0;
    COleDropTargetEx m_DropTarget;
    CView_DropHelper m_DropHelper;
};

/// Registers "CView_GpiEdit" (the editor's start-up).
void RegisterGpiEditView();

// The storage window's right pane: CView_StorageContentList lists what the storage chosen in the
// tree of the same window holds: a folder's template (with "What to Store" chosen in place) or a
// bin's stored entries. Rows are deleted, sorted by the first two columns and explained in an
// HTML tooltip; stored connects whose source is the target's source now are drawn white on dark
// green, and the list repaints 100 ms after the routing switched (hint 47).
#pragma once

#include <QTimer>
#include <QTreeWidget>

#include <cstdint>

#include "app/editor/editor_commands.h"
#include "ui/controls/drop_target.h"
#include "ui/views/storage_content_rows.h"
#include "ui/views/view.h"

class QComboBox;
class QMenu;

namespace storage_content_command {
constexpr uint32_t kDelete = 57635;
constexpr uint32_t kNewGroup = 23558;
constexpr uint32_t kProperties = 23541;
constexpr uint32_t kNewWindow = 57648;
}  // namespace storage_content_command

class CView_StorageContentList final : public CView, public ICommandTarget, public IDropOperations
{
public:
    static constexpr int kRepaintMs = 100;  // timer 321
    /// Dark green and white of a row whose stored connect is made now.
    static constexpr QRgb kConnectedBack = 0xFF208020;
    static constexpr QRgb kConnectedText = 0xFFFFFFFF;

    CView_StorageContentList();

    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int32_t hint, CObject* object) override;
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;
    uint32_t OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    uint32_t OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    bool OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point) override;
    void OnDragLeave() override;

    /// Shows a storage (null: nothing); nothing happens when it is shown already.
    void ShowStorage(CMatrix_Storage* storage);
    /// Fills the rows again from the shown storage.
    void FillRows();
    /// Opens the in-place list of the row's "What to Store" cell (the row becomes the selected
    /// one); the list, or null when the row has no choices or is no template row.
    QComboBox* BeginEditChoice(int row);
    /// The choice of `line` of the open list applies to every selected template row.
    void EndEditChoice(int line);
    /// Whether `point` (list viewport coordinates) lies on the drop button of the selected row.
    bool IsOnDropButton(const QPoint& point) const;
    /// The drop button's square in the row's "What to Store" cell (viewport coordinates); empty
    /// when the row has no more than one choice.
    QRect DropButtonRect(int row) const;
    /// The repaint of timer 321: the rows are drawn again (the green rule follows the routing).
    void RepaintNow();
    /// Row colours now (the repaint of the green rule).
    bool IsRowGreen(int row) const;
    /// The context menu: popup 1 when the click was on a row, else popup 0.
    QMenu* BuildContextMenu(bool onRow);
    const CStorageContentRows& Rows() const { return m_Rows; }
    QTreeWidget* List() const { return m_List; }
    QTimer& RepaintTimer() { return m_Repaint; }
    int RepaintCount() const { return m_Repaints; }
    QComboBox* ChoiceEditor() const { return m_Choice; }

protected:
    /// The left button on the drop button of the selected row opens the in-place list.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildColumns();
    void ShowRows();
    std::vector<int> SelectedRows() const;
    void DeleteSelected();
    void OnHeaderClicked(int column);
    void CloseChoice();

    CStorageContentRows m_Rows;
    QTreeWidget* m_List = nullptr;
    QComboBox* m_Choice = nullptr;
    QTimer m_Repaint;
    int m_Repaints = 0;
    CView_DropHelper m_DropHelper;
    COleDropTargetEx m_DropTarget;
    uint32_t m_DropEffect = kDropEffectNone;
};

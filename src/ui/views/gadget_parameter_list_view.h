// CView_GadgetParameterList: the parameters of the gadget selected in the tree of the same frame,
// edited in place: the alias as text, the value as text, from the enumeration's drop-down list,
// with the pop-up fader (CWnd_Slider) or as a push button. The parameters of the rows on screen
// stay subscribed at their device (CParameterSubscription: while shown and 5 s after, swept every
// 200 ms); value changes (hint 34) are shown in batches 200 ms after the last, a gadget change
// (hint 31) rebuilds the list 200 ms after the last. A container gadget's list takes dropped
// parameters, and deleting one of its entries removes only that link.
#pragma once

#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <vector>

#include "app/editor/editor_commands.h"
#include "ui/controls/drop_target.h"
#include "ui/controls/parameter_subscription.h"
#include "ui/views/gadget_parameter_rows.h"
#include "ui/views/view.h"

class CControl_AutoHideEdit;
class CControl_AutoHideListBox;
class CGadget;
class CGadget_Parameter;
class CWnd_Slider;
class QMenu;
class QPainter;
class QTableWidget;
struct SEditRecord;

namespace gadget_parameter_command {
constexpr uint32_t kDelete = 57635;
constexpr uint32_t kEditModifier = 23887;
/// The begin-edit codes of a click: the alias cell, the value cell, its button, a trigger's
/// release inside or outside its cell.
constexpr int kEditAlias = 1;
constexpr int kEditValue = 33;
constexpr int kEditValueButton = 34;
constexpr int kFireTrigger = 35;
constexpr int kReleaseTrigger = 36;
}  // namespace gadget_parameter_command

class CView_GadgetParameterList final : public CView, public ICommandTarget, public IDropOperations
{
public:
    static constexpr int kTickMs = 200;  // timers 321, 322 and 12343

    CView_GadgetParameterList();
    ~CView_GadgetParameterList() override;

    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, int32_t hint, CObject* object) override;
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(uint32_t id, SCommandState& state) override;

    uint32_t OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    uint32_t OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    bool OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point) override;
    void OnDragLeave() override;

    /// Shows the parameters of `gadget` (null: none); its directory is asked for.
    void ShowGadget(CGadget* gadget);
    /// Timer 322: the visible rows' parameters subscribed, records unseen for 5 s dropped.
    void OnSubscriptionTimer();
    /// Timer 12343: the rows of the parameters named since the last refresh rewritten.
    void OnRefreshTimer();
    /// Timer 321: the list rebuilt after a gadget change.
    void OnRebuildTimer();
    /// A click's edit request on `row` (the codes above).
    void BeginEdit(int row, int code);
    /// An in-place editor's result.
    void EndEdit(const SEditRecord& record);
    /// The selected row's value-cell buttons (push button, drop-down, fader and edit buttons).
    void PaintValueButtons(QPainter& painter, const QRect& cell, int row) const;
    /// A drag of the selected row: its parameter, to be linked, copied or moved elsewhere.
    void BeginDrag();
    /// The dragged gadget parameters added to the shown container; false when it is none.
    bool DropOnContainer();

    /// "Edit Modifier": the selected parameter's enumeration modifiers, or its divider, through
    /// their dialog; stored after OK and its row rewritten.
    void EditModifier();
    /// The row menu: "Edit Modifier" and "&Delete".
    QMenu* BuildContextMenu();
    QMenu* GetOpenToolMenu() const { return m_ToolMenu; }

    CGadget* GetGadget() const { return m_pGadget; }
    CGadget_Parameter* GetSelectedParameter() const;
    int GetPressedRow() const { return m_PressedRow; }
    const CParameterRows& Rows() const { return m_Rows; }
    const ParameterSubscriptions& Subscriptions() const { return m_Subscriptions; }
    QTableWidget* Table() const { return m_Table; }
    CControl_AutoHideEdit* Editor() const { return m_Edit; }
    CControl_AutoHideListBox* ChoiceList() const { return m_List; }
    CWnd_Slider* Slider() const { return m_Slider; }
    QTimer& SubscriptionTimer() { return m_SubscriptionTimer; }
    QTimer& RefreshTimer() { return m_RefreshTimer; }
    QTimer& RebuildTimer() { return m_RebuildTimer; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void Fill();
    void WriteRow(int row);
    void OnHeaderClicked(int column);
    void OnSelectionChanged();
    bool OnViewportPress(const QPoint& point);
    bool OnViewportRelease(const QPoint& point);
    bool IsContainer() const;
    void DeleteSelected();
    void ShowStatus(const std::string& text);

    CParameterRows m_Rows;
    QTableWidget* m_Table = nullptr;
    CGadget* m_pGadget = nullptr;
    CGadget_Parameter* m_pEdited = nullptr;
    int m_PressedRow = -3;
    ParameterSubscriptions m_Subscriptions;
    std::vector<CGadget_Parameter*> m_Pending;
    QTimer m_SubscriptionTimer;
    QTimer m_RefreshTimer;
    QTimer m_RebuildTimer;
    CControl_AutoHideEdit* m_Edit = nullptr;
    CControl_AutoHideListBox* m_List = nullptr;
    CWnd_Slider* m_Slider = nullptr;
    QPointer<QMenu> m_ToolMenu;
    uint32_t m_DropEffect = 0;
    COleDropTargetEx m_DropTarget;
};

/// Registers "CView_GadgetParameterList" (the editor's start-up).
void RegisterGadgetParameterListView();

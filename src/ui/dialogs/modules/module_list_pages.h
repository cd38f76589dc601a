// The module pages built around a list: the multi-source apology's entry list, filled by drops on
// its cells, cleared by the red cross under the pointer, response times typed in place.
#pragma once

#include <QTableWidget>
#include <QTimer>

class QPushButton;

#include <deque>
#include <string>
#include <tuple>
#include <vector>

#include "core/component_pointer.h"
#include "ui/dialogs/modules/module_form_pages.h"
#include "ui/dialogs/modules/module_list_rules.h"

class CModule_ApologyMultiSource;

class CPropertyPage_Module_ApologyMultiSource final
    : public CRecordFormPage<CModule_ApologyMultiSource, module_pages::SApologyMultiSourcePage>
{
public:
    CPropertyPage_Module_ApologyMultiSource();
    QTableWidget* List() const { return m_pList; }
    /// The rows the list shows, in order.
    const std::vector<module_pages::SApologyRow>& ShownRows() const { return m_Rows; }
    /// A component dropped on a cell of the list (false when the cell does not take it).
    bool DropOnCell(int row, int column, CMatrix_Component* component);
    /// The red cross of a cell.
    bool ClearCell(int row, int column);
    /// A response time typed into the in-place edit of a row.
    bool EditResponseTime(int row, const std::string& text);
    /// The cell under the pointer (-1, -1: none); its red cross shows while it holds something.
    void SetHotCell(int row, int column);
    std::pair<int, int> HotCell() const { return m_Hot; }
    void RefreshList();
    /// The first component of the drag passing over the page (null outside one): the drop
    /// cells are tinted by whether it fits them.
    const CMatrix_Component* DraggedOver() const { return m_Dragged.Get(); }

    uint32_t OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    uint32_t OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    bool OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point) override;
    void OnDragLeave() override;

protected:
    void Lay() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    /// The list cell under a point of the page (-1, -1 off the cells).
    std::pair<int, int> HitCell(const QPoint& point) const;
    const module_pages::SApologyRow* RowAt(int row) const;

    QTableWidget* m_pList = nullptr;
    std::vector<module_pages::SApologyRow> m_Rows;
    std::pair<int, int> m_Hot{-1, -1};
    CComponentPointer<CMatrix_Component> m_Dragged{nullptr, eeComponentPointer_Watch};
};

class CModule_AdvancedOCP;

/// Workstations and OCP slots, each list ordered from left to right: ADD, DEL, UP and DOWN,
/// descriptions typed in place (Enter or Tab store, clicking elsewhere discards), signals
/// dropped on their cells and cleared by the red cross.
class CPropertyPage_Module_AdvancedOCP final : public CRecordFormPage<CModule_AdvancedOCP, module_pages::SAdvancedOCPPage>
{
public:
    CPropertyPage_Module_AdvancedOCP();
    QTableWidget* List(int list) const { return m_Lists[list]; }
    QPushButton* AddButton(int list) const { return m_Buttons[list][0]; }
    QPushButton* DeleteButton(int list) const { return m_Buttons[list][1]; }
    QPushButton* UpButton(int list) const { return m_Buttons[list][2]; }
    QPushButton* DownButton(int list) const { return m_Buttons[list][3]; }
    void SelectRow(int list, int row);
    int SelectedRow(int list) const;
    void OnAdd(int list);
    void OnDelete(int list);
    void OnMove(int list, int delta);
    bool DropOnCell(int list, int row, int column, CMatrix_Component* component);
    bool ClearCell(int list, int row, int column);
    bool EditDescription(int list, int row, const std::string& text);
    void SetHotCell(int list, int row, int column);
    bool IsHotCell(int list, int row, int column) const;
    void RefreshLists();
    /// The first component of the drag passing over the page (null outside one): the signal
    /// cells are tinted by whether it fits them.
    const CMatrix_Component* DraggedOver() const { return m_Dragged.Get(); }

    uint32_t OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    uint32_t OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    bool OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point) override;
    void OnDragLeave() override;

protected:
    void Lay() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void UpdateButtons();
    void RepaintLists();
    /// The list and cell under a point of the page (list -1 off both).
    std::tuple<int, int, int> HitCell(const QPoint& point) const;

    QTableWidget* m_Lists[2] = {};
    QPushButton* m_Buttons[2][4] = {};
    int m_Selected[2] = {-1, -1};
    std::tuple<int, int, int> m_Hot{-1, -1, -1};
    CComponentPointer<CMatrix_Component> m_Dragged{nullptr, eeComponentPointer_Watch};
};

class CModule_ConditionalSourceReplacement;

/// The source to replace and the conditional sources in order, each with its "Disable" and
/// "Reserve" GPIs: signals dropped insert (below the rows or with Control) or replace, GPIs fan
/// out over the rows from the one hit; UP, DEL and DOWN.
class CPropertyPage_Module_ConditionalSourceReplacement final
    : public CRecordFormPage<CModule_ConditionalSourceReplacement, module_pages::SConditionalSourceReplacementPage>
{
public:
    CPropertyPage_Module_ConditionalSourceReplacement();
    QTableWidget* List() const { return m_pList; }
    QPushButton* UpButton() const { return m_pUp; }
    QPushButton* DeleteButton() const { return m_pDelete; }
    QPushButton* DownButton() const { return m_pDown; }
    void SelectRow(int row);
    int SelectedRow() const { return m_Selected; }
    void OnDelete();
    void OnMove(int delta);
    /// A drop of `dragged` on (row, column) of the list (row -1 below the rows).
    bool DropComponents(int row, int column, uint32_t effect, const std::vector<CMatrix_Component*>& dragged);
    void RefreshList();
    static constexpr int kMarkTimerMs = 50;  // timer 166211
    /// The mark timer's tick at `milliseconds` since start: the blink phase is bit 0 of
    /// milliseconds / 500; when it changed the red marks are taken again from the rows (a GPI or
    /// signal deleted meanwhile shows within half a second) and true is returned.
    bool OnMarkTimer(uint64_t milliseconds);
    QTimer& MarkTimer() { return m_MarkTimer; }

    uint32_t OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    bool OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point) override;

protected:
    void Lay() override;

private:
    void UpdateButtons();
    /// The red marks of "Disable" from the rows as they are now.
    void UpdateMarks();
    /// Keeps every component the rows name alive while the page lives.
    void HoldRows();
    std::pair<int, int> HitCell(const QPoint& point) const;

    QTableWidget* m_pList = nullptr;
    QPushButton* m_pUp = nullptr;
    QPushButton* m_pDelete = nullptr;
    QPushButton* m_pDown = nullptr;
    int m_Selected = -1;
    QTimer m_MarkTimer;
    bool m_bBlinkPhase = false;
    std::deque<CComponentHold<CMatrix_Component>> m_Holds;
};

class CModule_EmberPlusFunction;

/// The function parameter dropped on "Function" and a value typed for each of its arguments.
class CPropertyPage_Module_EmberPlusFunction final
    : public CRecordFormPage<CModule_EmberPlusFunction, module_pages::SEmberPlusFunctionPage>
{
public:
    CPropertyPage_Module_EmberPlusFunction();
    QTableWidget* List() const { return m_pList; }
    CControl_ComponentDrop* FunctionField() const { return Field(1538); }
    /// The drop field changed: the function is taken, refused or (another signature) asked for.
    void OnFunctionDropped();
    /// The value typed into argument row `row`.
    bool EditValue(int row, const std::string& text);
    /// The name edit and the argument rows from the record.
    void Refresh();

protected:
    void Lay() override;

private:
    QTableWidget* m_pList = nullptr;
};

/// Makes a list page by its class name; null for another.
CPropertyPage_Module* CreateListModulePage(const char* pageClass);

// CDialog_ObjectProperty_SecondaryCommands: the "Secondary" tab of keys, signals, GPIs and
// timers. One row per secondary command (Application, Condition, Action, Value, Name); a click on
// a cell of the selected row opens its editor (a list of choices or a text), the buttons move
// the selected command up or down or delete the selected ones, and components dropped on the
// page each add a command. The rules live in secondary_commands_rules.h.
#pragma once

#include <QPushButton>
#include <QStyledItemDelegate>

#include "ui/controls/list_ctrl.h"
#include "ui/panel_editor/properties/object_properties.h"
#include "ui/panel_editor/properties/secondary_commands_rules.h"

class CDialog_ObjectProperty_SecondaryCommands final : public CDialog_ObjectProperty_Base
{
    Q_OBJECT

public:
    static constexpr char kClassName[] = "CDialog_ObjectProperty_SecondaryCommands";
    static constexpr int kListId = 1411;

    explicit CDialog_ObjectProperty_SecondaryCommands(QWidget* parent);

    void UpdatePage() override;
    void OnSetObject() override;

    uint32_t OnDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    uint32_t OnDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point) override;
    bool OnDrop(const QMimeData* data, uint32_t effect, const QPoint& point) override;
    void OnDragLeave() override {}

    CListCtrlEx* GetList() const { return m_List; }
    QPushButton* GetUpButton() const { return m_Up; }
    QPushButton* GetDownButton() const { return m_Down; }
    QPushButton* GetDeleteButton() const { return m_Delete; }
    const secondary_commands::CController& GetController() const { return m_Controller; }
    /// Opens the editor of a cell of the selected row (column as secondary_commands::EColumn).
    void BeginEdit(int row, int column);

    void OnUp() { MoveBy(-1); }
    void OnDown() { MoveBy(+1); }
    void OnDelete();

private:
    friend class CSecondaryCommandsDelegate;

    void FillList();
    void UpdateButtons();
    void MoveBy(int delta);
    /// The end of a cell's edit: stored, then the list is filled again once the editor is gone.
    void EndEdit(int row, int column, int32_t data, const std::string& text);
    int CurrentRow() const;

    secondary_commands::CController m_Controller;
    CListCtrlEx* m_List = nullptr;
    QPushButton* m_Up = nullptr;
    QPushButton* m_Down = nullptr;
    QPushButton* m_Delete = nullptr;
    /// The command of the selected row, kept across fills.
    const CMatrix_ComponentCommand* m_Current = nullptr;
    /// The column whose editor opens next (the alias edit sits over the Name cell).
    int m_EditColumn = -1;
    uint32_t m_DropEffect = 0;
    bool m_Filling = false;
};

// CPropertySheet_PseudoDevice ("Manage Pseudo Device View"), opened by the pseudo-device list's
// "Config": the pseudo-device groups (CPropertyPage_PseudoDeviceGroups, the active page; each
// group a tab of the list) and the slot columns (CPropertyPage_PseudoDeviceColumns: names and
// display order of slots 0..62). Both change the configuration at once under the engine lock.
#pragma once

#include <vector>

#include "ui/dialogs/objects/group_list_page.h"
#include "ui/dialogs/objects/pseudo_device_columns_rules.h"

class QPushButton;
class QTreeWidget;

class CPropertyPage_PseudoDeviceGroups final : public CGroupListPage
{
public:
    CPropertyPage_PseudoDeviceGroups(CMatrix_Document* document, QWidget* parent);

protected:
    int Count() const override;
    CMatrix_Component* GroupAt(int row) const override;
    SCells Cells(const CMatrix_Component& group) const override;
    CMatrix_Component* AddGroup() override;
    bool ModifyGroup(CMatrix_Component& group) override;
    bool TakeOut(CMatrix_Component& group) override;
    bool Swap(int row, int delta) override;
};

class CPropertyPage_PseudoDeviceColumns final : public QWidget
{
public:
    CPropertyPage_PseudoDeviceColumns(CMatrix_Document* document, QWidget* parent);

    QTreeWidget* List() const { return m_List; }
    QPushButton* AddButton() const { return m_Add; }
    QPushButton* ModifyButton() const { return m_Modify; }
    QPushButton* RemoveButton() const { return m_Remove; }
    QPushButton* UpButton() const { return m_Up; }
    QPushButton* DownButton() const { return m_Down; }
    const std::vector<pseudo_device_columns::SRow>& Rows() const { return m_Rows; }
    int SelectedSlot() const { return m_SelectedSlot; }
    void SetUserInterface(IUserInterface* ui) { m_Ui = ui; }
    /// Selects exactly the rows of these slots.
    void SelectSlots(const std::vector<int>& slots);

    void Fill();
    /// The lowest free slot gets the name asked for.
    void OnAdd();
    void OnModify();
    /// Asks once, then clears the names of the selected slots no device uses.
    void OnRemove();
    void OnMove(bool up);

private:
    void OnSelectionChanged();
    void Changed();

    CMatrix_Document* m_Document;
    IUserInterface* m_Ui = nullptr;
    std::vector<pseudo_device_columns::SRow> m_Rows;
    int m_SelectedRow = -1;
    int m_SelectedSlot = -1;
    QTreeWidget* m_List;
    QPushButton* m_Up;
    QPushButton* m_Down;
    QPushButton* m_Add;
    QPushButton* m_Modify;
    QPushButton* m_Remove;
};

class CPropertySheet_PseudoDevice final : public CObjectPropertySheet
{
public:
    explicit CPropertySheet_PseudoDevice(CMatrix_Document* document, QWidget* parent = nullptr);

    CPropertyPage_PseudoDeviceGroups* GroupsPage() const { return m_Groups; }
    CPropertyPage_PseudoDeviceColumns* ColumnsPage() const { return m_Columns; }

private:
    CPropertyPage_PseudoDeviceGroups* m_Groups;
    CPropertyPage_PseudoDeviceColumns* m_Columns;
};

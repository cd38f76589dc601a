// CDialog_CommPorts_Generic_UMDsWithUnits: the settings dialog of the VTS units display: one tab
// per unit, "Add Unit" and "Remove Unit" for the number typed, one row per display ID of the shown
// unit with its signal, chosen through "Modify". The rules live in unit_id_bindings.h.
#pragma once

#include "ui/dialogs/comm/comm_ports_dialog.h"
#include "ui/dialogs/comm/unit_id_bindings.h"

class QLineEdit;
class QPushButton;
class QTabBar;
class CListCtrlEx;

class CDialog_CommPorts_Generic_UMDsWithUnits final : public CDialog_CommPorts
{
    Q_OBJECT
public:
    static constexpr const char* kClassName = "CDialog_CommPorts_Generic_UMDsWithUnits";
    explicit CDialog_CommPorts_Generic_UMDsWithUnits(QWidget* parent = nullptr);
    const char* GetClassName() const override { return kClassName; }

    void LoadAttributes(const CPersistConnectionAttributes& store) override;
    void SaveAttributes(CPersistConnectionAttributes& store) override;

    const CUnitIdBindings& Bindings() const { return m_Bindings; }
    int32_t ShownUnit() const { return m_ShownUnit; }
    bool SelectId(int32_t id);
    void OnModify();
    void OnAddUnit();
    void OnRemoveUnit();

    QTabBar* Tabs() const { return m_pTabs; }
    QLineEdit* UnitEdit() const { return m_pUnit; }
    QPushButton* AddButton() const { return m_pAdd; }
    QPushButton* RemoveButton() const { return m_pRemove; }
    QPushButton* ModifyButton() const { return m_pModify; }
    CListCtrlEx* List() const { return m_pList; }

private:
    void Fill();

    CUnitIdBindings m_Bindings;
    int32_t m_ShownUnit = -1;
    int32_t m_SelectedId = -1;
    CmSignal* m_pLastChosen = nullptr;
    QTabBar* m_pTabs;
    QLineEdit* m_pUnit;
    QPushButton* m_pAdd;
    QPushButton* m_pRemove;
    QPushButton* m_pModify;
    CListCtrlEx* m_pList;
};

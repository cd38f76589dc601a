// CDialog_CommPorts_LabelExchange: the settings dialog of the label protocols (TSL, Z-Protocol,
// ImageVideo, the label exchanges, ...). One row per ID of the protocol, on an "Outbound" and an
// "Inbound" tab; "Modify" binds the selected ID of the shown tab to a signal; on the outbound tab
// column 2 of the selected row drops down the alternate label ("default", "Use Target Label" or
// "Use Source Label", the label types). Below: the connection's default label and side, and the
// message delay. The rules live in label_exchange_ids.h.
#pragma once

#include "ui/dialogs/comm/comm_ports_dialog.h"
#include "ui/dialogs/comm/label_exchange_ids.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTabBar;
class CControl_AutoHideListBox;
class CListCtrlEx;
class CmSignal;
struct SEditRecord;

class CDialog_CommPorts_LabelExchange final : public CDialog_CommPorts
{
    Q_OBJECT
public:
    static constexpr const char* kClassName = "CDialog_CommPorts_LabelExchange";
    explicit CDialog_CommPorts_LabelExchange(QWidget* parent = nullptr);
    const char* GetClassName() const override { return kClassName; }

    void LoadAttributes(const CPersistConnectionAttributes& store) override;
    /// The delay's range check.
    bool Validate(std::string* message) override;
    void SaveAttributes(CPersistConnectionAttributes& store) override;

    const CLabelExchangeIds& Ids() const { return m_Ids; }
    ELabelDirection Direction() const { return m_Direction; }
    /// Shows the tab of that direction (as a click on it does).
    void ShowDirection(ELabelDirection direction);
    /// Selects the row of that ID; false when there is none.
    bool SelectId(int32_t id);
    int32_t SelectedId() const { return m_SelectedId; }

    void OnModify();
    /// Drops the alternate label list down for the selected row (outbound tab, column 2), or
    /// hides it when it is open.
    void OnBeginEditAlternate();
    /// The alternate label list's choice (its item data).
    void OnEndEditAlternate(int32_t choice);

    CListCtrlEx* List() const { return m_pList; }
    QTabBar* Tabs() const { return m_pTabs; }
    QPushButton* ModifyButton() const { return m_pModify; }
    QComboBox* DefaultLabelCombo() const { return m_pDefaultLabel; }
    QComboBox* SideCombo() const { return m_pSide; }
    QLineEdit* DelayEdit() const { return m_pDelay; }
    CControl_AutoHideListBox* AlternateList() const { return m_pAlternate; }

    static constexpr int kNameColumn = 1;
    static constexpr int kAlternateColumn = 2;

protected:
    bool event(QEvent* event) override;

private:
    void FillRows();
    void UpdateRow(int32_t id);
    void FillCombos();
    void OnCellClicked(int row, int column);

    CLabelExchangeIds m_Ids;
    ELabelDirection m_Direction = ELabelDirection::Outbound;
    int32_t m_SelectedId = -1;
    CmSignal* m_pLastChosen = nullptr;
    QTabBar* m_pTabs;
    CListCtrlEx* m_pList;
    QPushButton* m_pModify;
    QComboBox* m_pDefaultLabel;
    QComboBox* m_pSide;
    QLineEdit* m_pDelay;
    CControl_AutoHideListBox* m_pAlternate;
};

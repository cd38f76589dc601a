// The multiviewer splitters' settings dialogs (CDialog_CommPorts_SonyBKSI9100 with nine inputs
// and the display layouts, CDialog_CommPorts_BarcoDurarer with one input): "Unit-ID:" with "Add"
// and "Remove", one tab per unit, per input its signal ("...") or fixed text ("T") and, for the
// Sony, the window it is shown in. The rules live in multiviewer_units.h.
#pragma once

#include <vector>

#include "ui/dialogs/comm/comm_ports_dialog.h"
#include "ui/dialogs/comm/multiviewer_units.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTabBar;

class CDialog_CommPorts_MultiviewerUnits final : public CDialog_CommPorts
{
    Q_OBJECT
public:
    /// `sony`: nine inputs and the display controls; else the Durarer's one input.
    CDialog_CommPorts_MultiviewerUnits(const char* className, bool sony, QWidget* parent = nullptr);
    const char* GetClassName() const override { return m_ClassName; }

    void LoadAttributes(const CPersistConnectionAttributes& store) override;
    bool Validate(std::string* message) override;
    void SaveAttributes(CPersistConnectionAttributes& store) override;

    const CMultiviewerUnits& Units() const { return m_Units; }
    void OnAdd();
    void OnRemove();
    void OnChooseSignal(size_t input);
    void OnFixedText(size_t input);

    QLineEdit* UnitEdit() const { return m_pUnit; }
    QPushButton* AddButton() const { return m_pAdd; }
    QPushButton* RemoveButton() const { return m_pRemove; }
    QTabBar* Tabs() const { return m_pTabs; }
    QLineEdit* InputEdit(size_t input) const { return m_Rows.at(input).edit; }
    QPushButton* ChooseButton(size_t input) const { return m_Rows.at(input).choose; }
    QPushButton* TextButton(size_t input) const { return m_Rows.at(input).text; }
    QComboBox* PrimaryList() const { return m_pPrimary; }
    QComboBox* SecondaryList() const { return m_pSecondary; }
    QCheckBox* SamePictureBox() const { return m_pSame; }

private:
    struct SRow
    {
        QLineEdit* edit;
        QPushButton* choose;
        QPushButton* text;
        QComboBox* window;
    };
    void RebuildTabs();
    void UpdateButtons();
    /// The current unit's values into the controls, or the controls into it.
    void FillControls();
    void TakeControls();
    void ShowDisplayRule();
    void AddDisplayControls(class QVBoxLayout& layout);

    const char* m_ClassName;
    const bool m_bSony;
    CMultiviewerUnits m_Units;
    CmSignal* m_pLastChosen = nullptr;
    QLineEdit* m_pUnit;
    QPushButton* m_pAdd;
    QPushButton* m_pRemove;
    QTabBar* m_pTabs;
    std::vector<SRow> m_Rows;
    QComboBox* m_pPrimary = nullptr;
    QComboBox* m_pSecondary = nullptr;
    QCheckBox* m_pSame = nullptr;
    QCheckBox* m_pText = nullptr;
    QCheckBox* m_pTally = nullptr;
    QCheckBox* m_pSwap = nullptr;
};

/// The dialogs of this file under their class names (start-up).
void RegisterMultiviewerUnitsDialogs();

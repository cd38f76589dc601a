// The ID dialogs of the display protocols (mnemonic displays, Tango UMDs, the Axon HQW09
// splitter, the Pro-Bel UMDs, the Zandar DMX-16 splitter): one row per ID with the signal bound
// to it, "Modify" (or a double click) chooses the signal; the Tango dialog adds "Slow Device",
// the Axon dialog the rack's address, slot, view mode and frame tally settings, the Zandar
// dialog the tally mode. One class shown under each of their class names; the rules live in
// display_id_bindings.h.
#pragma once

#include <vector>

#include "ui/dialogs/comm/comm_ports_dialog.h"
#include "ui/dialogs/comm/display_id_bindings.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class CListCtrlEx;

class CDialog_CommPorts_DisplayIds final : public CDialog_CommPorts
{
    Q_OBJECT
public:
    CDialog_CommPorts_DisplayIds(const char* className, EDisplayIdKind kind, QWidget* parent = nullptr);
    const char* GetClassName() const override { return m_ClassName; }

    void LoadAttributes(const CPersistConnectionAttributes& store) override;
    /// The Axon slot's range and address.
    bool Validate(std::string* message) override;
    void SaveAttributes(CPersistConnectionAttributes& store) override;

    const CDisplayIdBindings& Bindings() const { return m_Bindings; }
    /// Selects the row of that ID; false when there is none.
    bool SelectId(int32_t id);
    void OnModify();

    CListCtrlEx* List() const { return m_pList; }
    QPushButton* ModifyButton() const { return m_pModify; }
    QCheckBox* SlowBox() const { return m_pSlow; }
    QLineEdit* AddressEdit() const { return m_pAddress; }
    QLineEdit* SlotEdit() const { return m_pSlot; }
    QComboBox* ViewModeList() const { return m_pViewMode; }
    QRadioButton* TallyModeButton(int mode) const { return m_TallyModes.at(static_cast<size_t>(mode)); }

private:
    void FillRows();
    void AddAxonControls(class QVBoxLayout& layout);

    const char* m_ClassName;
    CDisplayIdBindings m_Bindings;
    EDisplayIdKind m_Kind;
    int32_t m_SelectedId = -1;
    CmSignal* m_pLastChosen = nullptr;
    CListCtrlEx* m_pList;
    QPushButton* m_pModify;
    QCheckBox* m_pSlow = nullptr;
    QLineEdit* m_pAddress = nullptr;
    QLineEdit* m_pSlot = nullptr;
    QComboBox* m_pViewMode = nullptr;
    QComboBox* m_pColour = nullptr;
    std::vector<std::pair<QCheckBox*, bool SAxonSplitterSettings::*>> m_AxonChecks;
    std::vector<QRadioButton*> m_TallyModes;
};

/// The dialogs of this file under their class names (start-up).
void RegisterDisplayIdsDialogs();

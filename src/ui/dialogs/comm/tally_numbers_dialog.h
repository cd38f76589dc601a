// The tally and mixer protocols' settings dialogs (Kalypso contribution, DD35 MI-3040, Sony
// DVS, Sony S-Bus, Thomson MPK, GVG Ethernet, Kahuna 360, DD35 ACOS): one class shown under each
// of their class names, its fields made from the name's row of TallyNumbersSetups(): the numbers
// in their groups, "Use Kalypso "OnAir"", the target layer with "Select Layer" (through the layer
// assignment dialog, without a binding) and the Sony mixer's three layer lists.
#pragma once

#include <vector>

#include "ui/dialogs/comm/comm_ports_dialog.h"
#include "ui/dialogs/comm/tally_numbers.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
struct SXSwitchLayerChoice;

class CDialog_CommPorts_TallyNumbers final : public CDialog_CommPorts
{
    Q_OBJECT
public:
    explicit CDialog_CommPorts_TallyNumbers(const STallyNumbersSetup& setup, QWidget* parent = nullptr);
    ~CDialog_CommPorts_TallyNumbers() override;
    const char* GetClassName() const override { return m_Numbers.Setup().className; }

    void LoadAttributes(const CPersistConnectionAttributes& store) override;
    /// Takes every field in order; the first one refused gets the focus (the fields before it
    /// are taken).
    bool Validate(std::string* message) override;
    void SaveAttributes(CPersistConnectionAttributes& store) override;

    const CTallyNumbers& Numbers() const { return m_Numbers; }
    /// The edit of field i (in the table's order).
    QLineEdit* FieldEdit(size_t i) const { return m_Edits.at(i); }
    QCheckBox* OnAirBox() const { return m_pOnAir; }
    QLineEdit* LayerEdit() const { return m_pLayerText; }
    QPushButton* SelectLayerButton() const { return m_pSelectLayer; }
    QComboBox* FurtherLayerList(size_t i) const { return m_FurtherLists.at(i); }

    void OnSelectLayer();

private:
    void FillControls();

    CTallyNumbers m_Numbers;
    std::vector<QLineEdit*> m_Edits;
    QCheckBox* m_pOnAir = nullptr;
    QLineEdit* m_pLayerText = nullptr;
    QPushButton* m_pSelectLayer = nullptr;
    std::vector<QComboBox*> m_FurtherLists;
    std::vector<SXSwitchLayerChoice> m_Choices;
};

/// The dialogs of this file under their class names (start-up).
void RegisterTallyNumbersDialogs();

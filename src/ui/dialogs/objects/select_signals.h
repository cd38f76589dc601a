// CDialog_SelectSignals ("Signal Paths"): the user chooses one or more signals of the
// configuration, or none. The caller sets the options, the preselected and the excluded signals
// before it runs the dialog and reads the chosen signals after OK (empty: no signal).
#pragma once

#include <QDialog>

#include <vector>

#include "model/signal_collection.h"
#include "ui/dialogs/objects/select_signals_rules.h"

class QPushButton;
class QTreeWidget;
class CMatrix;

class CDialog_SelectSignals final : public QDialog
{
public:
    CDialog_SelectSignals(CMatrix* root, QWidget* parent = nullptr);

    SSelectSignalsOptions& Options() { return m_Options; }
    void SetPreselected(CmSignal* signal) { m_Preselected = signal; }
    CMatrix_SignalCollection& Excluded() { return m_Excluded; }
    const CMatrix_SignalCollection& Chosen() const { return m_Chosen; }
    /// The first chosen signal, null when none.
    CmSignal* GetFirstChosen() const { return m_Chosen.GetCount() > 0 ? m_Chosen.GetAt(0) : nullptr; }

    /// Builds the list (as the dialog opens) and runs it; QDialog::Accepted after "&Select" or
    /// "&No Signal".
    int DoModal();
    /// Builds the list and the buttons from the options (DoModal does it; tests call it to show
    /// the dialog without running it).
    void OnInitDialog();

    QTreeWidget* List() const { return m_List; }
    QPushButton* SelectButton() const { return m_Select; }
    QPushButton* NoSignalButton() const { return m_NoSignal; }

    void OnOK();
    void OnNoSignal();

private:
    void Fill();

    SSelectSignalsOptions m_Options;
    CmSignal* m_Preselected = nullptr;
    CMatrix* m_Root;
    CMatrix_SignalCollection m_Excluded;
    CMatrix_SignalCollection m_Chosen;
    std::vector<SSelectSignalRow> m_Rows;
    QTreeWidget* m_List;
    QPushButton* m_Select;
    QPushButton* m_Back;
    QPushButton* m_NoSignal;
};

/*
 * Wraps the signal selection dialog into one call: options and preselection are set before
 * OnInitDialog, and a cancelled dialog gives nullopt, which stays distinct from an accepted choice
 * of no signal.
 */
#include "ui/dialogs/comm/binding_signal_choice.h"

#include "ui/dialogs/comm/comm_modal.h"
#include "ui/dialogs/objects/select_signals.h"

std::optional<CmSignal*> ChooseBindingSignal(CMatrix& configuration, QWidget* parent, CmSignal* current,
                                             CmSignal* lastChosen, bool sources)
{
    CDialog_SelectSignals chooser(&configuration, parent);
    chooser.Options().sources = sources;
    chooser.Options().several = false;
    chooser.SetPreselected(current ? current : lastChosen);
    chooser.OnInitDialog();
    if (RunCommModal(chooser) != QDialog::Accepted)
        return std::nullopt;
    return chooser.GetFirstChosen();
}

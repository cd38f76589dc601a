// The signal choice of the settings dialogs' bindings: the signal selection on the open
// configuration, one signal (or none), the binding's signal preselected, else the last one chosen.
#pragma once

#include <optional>

class QWidget;
class CMatrix;
class CmSignal;

/// Runs the selection (through RunCommModal); the chosen signal (null for "no signal"), or
/// nullopt when it was cancelled. `sources` offers sources as well as targets.
std::optional<CmSignal*> ChooseBindingSignal(CMatrix& configuration, QWidget* parent, CmSignal* current,
                                             CmSignal* lastChosen, bool sources);

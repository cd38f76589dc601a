// Choosing the signal of a signal attribute (catalogue type 7) in the attribute grid, without Qt:
// whether the property's button opens the signal selection, what the selection offers and
// preselects, and what its answer does to the property.
#pragma once

#include "comm/attribute_codecs.h"
#include "ui/dialogs/objects/select_signals_rules.h"

class CMatrix;
class CmSignal;

/// The selection's options for a signal attribute: single target signals, "< No Signal Path >"
/// first.
SSelectSignalsOptions SignalAttributeChooserOptions();

/// Whether the property's signal is chosen from the configuration: a signal attribute while a
/// configuration is open.
bool CanChooseAttributeSignal(const SAttributeProperty& property, const CMatrix* configuration);

/// The property's signal in the configuration (the selection's preselected row), null when none.
CmSignal* AttributeSignal(const SAttributeProperty& property, CMatrix& configuration);

/// Takes the selection's answer: the signal's RSN and name, or none for "< No Signal Path >".
void TakeAttributeSignal(SAttributeProperty& property, const CmSignal* chosen);

/*
 * Handles one signal attribute in three steps: whether it may be chosen, which signal its stored
 * number finds, and what the answer leaves in it.
 */
#include "ui/dialogs/comm/signal_attribute_chooser.h"

#include "model/matrix.h"
#include "model/signal.h"

SSelectSignalsOptions SignalAttributeChooserOptions()
{
    SSelectSignalsOptions options;
    options.sources = false;
    options.targets = true;
    options.several = false;
    options.offerNoSignal = true;
    return options;
}

bool CanChooseAttributeSignal(const SAttributeProperty& property, const CMatrix* configuration)
{
    return configuration && property.editable && property.type == eProtocolAttribute_Signal;
}

CmSignal* AttributeSignal(const SAttributeProperty& property, CMatrix& configuration)
{
    // Number 0 means none chosen and is answered without a lookup.
    if (property.type != eProtocolAttribute_Signal || !property.signal.GetValue())
        return nullptr;
    // Null too when the number names another kind of object, such as a layer.
    return configuration.LookupRsnAs<CmSignal>(property.signal);
}

void TakeAttributeSignal(SAttributeProperty& property, const CmSignal* chosen)
{
    if (chosen)
        property.ChooseSignal(chosen->GetRsn(), chosen->GetName());
    else
        property.ChooseSignal(RSN(), {});
}

// The gadget parameter class as the model sees it: known by name, since the gadget code that
// registers it builds on the model. Null (and no object is one) while nothing registered it.
#pragma once

#include "core/archive.h"

const CRuntimeClass* GadgetParameterClass();
bool IsGadgetParameter(const CObject* object);

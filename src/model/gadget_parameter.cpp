/*
 * Finds the gadget parameter class by name and tests objects for being one.
 */
#include "model/gadget_parameter.h"

const CRuntimeClass* GadgetParameterClass() { return CRuntimeClass::FromName("CGadget_Parameter"); }

bool IsGadgetParameter(const CObject* object)
{
    const CRuntimeClass* cls = GadgetParameterClass();
    return object && cls && object->IsKindOf(cls);
}

// What control panels use of signal ports (CmSignal_Port): push-to-talk keys begin and end a talk
// between two talk ports. The signal-port subsystem implements ITalkPort on its port class; a
// signal's first and second port references (CmSignal::GetFirstPort, GetSecondPort) hold them.
#pragma once

#include "core/matrix_component.h"

class CmSignal;

class ITalkPort
{
public:
    /// A talk of `key` from this port to `peer` (may issue a connect of the port's signal).
    virtual void BeginTalk(CMatrix_Component* key, CMatrix_Component* peer) = 0;
    virtual void EndTalk(CMatrix_Component* key, CMatrix_Component* peer) = 0;
    /// The port's first signal, or null.
    virtual CmSignal* GetPortSignal() const = 0;

protected:
    ~ITalkPort() = default;
};

inline ITalkPort* AsTalkPort(CMatrix_Component* component) { return dynamic_cast<ITalkPort*>(component); }

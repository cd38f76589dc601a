// What control panels use of signal ports (CmSignal_Port): push-to-talk keys begin and end a talk
// between two talk ports. CmSignal_Port (model/signal_port.h) implements ITalkPort; a signal's
// first port is the port it listens for, its second the port it talks for.
#pragma once

#include <cstdint>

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
    /// The colours a push-to-talk key of the crosspoint `node` shows while `talking` or not:
    /// the port writes the ones it chooses over `text` and `background` (a port that chooses
    /// none leaves them).
    virtual void ChooseTalkColours(CMatrix_Component* /*node*/, bool /*talking*/, uint32_t& /*text*/,
                                   uint32_t& /*background*/) const
    {
    }
    /// The lamp colour (a panel colour code, 12 for none) of a push-to-talk key of the
    /// crosspoint `node` while `talking` or not.
    virtual uint16_t GetTalkKeyColourCode(CMatrix_Component* /*node*/, bool /*talking*/) const { return 12; }
    /// The port's "Last Caller" picture of a picture kind, or null.
    virtual CMatrix_Component* GetLastCallerPicture(int32_t /*kind*/) const { return nullptr; }

protected:
    ~ITalkPort() = default;
};

inline ITalkPort* AsTalkPort(CMatrix_Component* component) { return dynamic_cast<ITalkPort*>(component); }

// A stand-in for a component of some configuration, as a panel file names one: the
// configuration's identity and the component's RSN. CMatrix resolves it in its own
// configuration only.
#pragma once

#include "core/rsn.h"
#include "platform/guid.h"

class IComponentPlaceholder
{
public:
    virtual ~IComponentPlaceholder() = default;
    virtual platform::Guid GetConfigurationIdentity() const = 0;
    virtual RSN GetComponentRsn() const = 0;
};

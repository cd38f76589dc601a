// What the key-attachment state file uses of panel keys. The panel subsystem implements
// IPanelKey on its key class (CPanel_Button); AsPanelKey finds it behind a component.
#pragma once

#include <cstdint>

#include "core/matrix_component.h"

/// The key function of a key that mirrors another component (re-pointed at run time).
inline constexpr int32_t kKeyFunctionMimic = 32835;

class IPanelKey
{
public:
    /// The key as a configuration component.
    virtual CMatrix_Component* GetKeyComponent() = 0;
    /// Its key function code (EPanelKeyFunction).
    virtual int32_t GetKeyFunction() const = 0;
    /// The component the key is attached to, or null (for a Mimic key: the key it mirrors).
    virtual CMatrix_Component* GetKeyAttachment() const = 0;
    /// Attaches the key (null detaches); true when that changed the attachment.
    virtual bool SetAttachedComponent(CMatrix_Component* component) = 0;

protected:
    ~IPanelKey() = default;
};

/// The panel key behind a component, or null.
inline IPanelKey* AsPanelKey(CMatrix_Component* component) { return dynamic_cast<IPanelKey*>(component); }

// The gadget parameter class as the model sees it: known by name, since the gadget code that
// registers it builds on the model. Null (and no object is one) while nothing registered it.
//
// What control panels do with a device parameter goes through IGadgetParameterControl, which
// the gadget subsystem implements on CGadget_Parameter; a subscribed panel context hears of the
// parameter's values through IParameterSubscriber.
#pragma once

#include <cstdint>
#include <vector>

#include "core/archive.h"

class CMatrix_Component;

const CRuntimeClass* GadgetParameterClass();
bool IsGadgetParameter(const CObject* object);

/// A listener of a device parameter (a panel context that shows it).
class IParameterSubscriber
{
public:
    /// A new integer value of the parameter.
    virtual void NotifyParameterValue(CMatrix_Component* parameter, int32_t value) = 0;
    /// New data of the parameter (the bytes stay the caller's).
    virtual void NotifyParameterData(CMatrix_Component* parameter, const uint8_t* data, uint32_t length) = 0;

protected:
    ~IParameterSubscriber() = default;
};

/// A device parameter as panel keys, encoders and faders work it.
class IGadgetParameterControl
{
public:
    virtual bool IsWritable() const = 0;
    virtual bool IsTrigger() const = 0;
    /// The value as shown (a pending value within its hold time, else the current one), divided
    /// by the integer factor; false while the parameter has no value.
    virtual bool GetEffectiveIntegerValue(int32_t& value) const = 0;
    /// Sets a value (factor, clamping and forwarding to the device inside), by `requester`.
    virtual void SetIntegerValue(CMatrix_Component* requester, int32_t value) = 0;
    virtual int32_t GetIntegerMinimum() const = 0;
    virtual int32_t GetIntegerMaximum() const = 0;
    virtual bool HasEnumeration() const = 0;
    /// The enumeration's values in ascending order.
    virtual std::vector<int32_t> GetEnumerationValues() const = 0;
    /// A plain value toggles; an enumeration takes its next value above the current one, wrapping.
    virtual void StepValue(CMatrix_Component* requester) = 0;
    /// The parameter's key picture of a size class (0 36 x 24, 1 64 x 32), only its value when
    /// asked, drawn over `base` when one is given; null when there is none.
    virtual CMatrix_Component* GetKeyPicture(int32_t size, bool valueOnly, CMatrix_Component* base) = 0;
    /// Adds (unless present) or removes a listener; a parameter with listeners keeps itself
    /// registered with its device.
    virtual void Subscribe(IParameterSubscriber* subscriber) = 0;
    virtual void Unsubscribe(IParameterSubscriber* subscriber) = 0;

protected:
    ~IGadgetParameterControl() = default;
};

inline IGadgetParameterControl* AsGadgetParameter(CObject* object)
{
    return dynamic_cast<IGadgetParameterControl*>(object);
}

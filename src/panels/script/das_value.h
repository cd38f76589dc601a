// The values of a panel script run: nothing, a truth value, or a reference to a configuration
// component (a signal, possibly seen on a layer, a crosspoint, a stored connect, a GPI, a device
// parameter, a panel context, a collection, signal metadata). A value holds no ownership and no
// reference counts; it lives only during one run, under the context's lock.
//
// Kinds: a plain component (or nothing), false, true, and three ways of seeing a signal: as a
// pool owner (made by ".Pool", may carry an argument signal), as a signal found through a pool
// handle (a pool lookup's result) and as a request queue (".Queue").
#pragma once

#include <cstdint>
#include <string>

class CMatrix_Component;
class CmAssociated;
class CmLayer;
class CmNode;
class CmSignal;
class CmSignal_Connect;
class CmSignal_LayerInfo;
class CPanel_Collection;
class CPanel_Context;

enum EDAS_ValueKind : int32_t
{
    eeDasComponent = 0,
    eeDasFalse = 1,
    eeDasTrue = 2,
    eeDasPool = 3,
    eeDasPoolHandle = 4,
    eeDasQueue = 5,
};

/// A signal as seen on a layer (the layer may be empty).
struct SxDAS_SignalRef
{
    SxDAS_SignalRef() = default;
    /// The signal on the layer it is placed in; empty for no signal.
    explicit SxDAS_SignalRef(CmSignal* signal);
    SxDAS_SignalRef(CmSignal* signal, CmLayer* layer) : m_pSignal(signal), m_pLayer(layer) {}

    CmSignal* m_pSignal = nullptr;
    CmLayer* m_pLayer = nullptr;
};

struct SxDAS_Value
{
    /// Nothing.
    SxDAS_Value() = default;
    /// A component (a signal or a layer entry also fills the signal reference).
    explicit SxDAS_Value(CMatrix_Component* component, EDAS_ValueKind kind = eeDasComponent);
    explicit SxDAS_Value(const SxDAS_SignalRef& ref);
    static SxDAS_Value Bool(bool value);

    bool IsNull() const { return m_pComponent == nullptr; }
    bool IsTrue() const { return m_eKind == eeDasTrue || m_pComponent != nullptr; }
    bool IsFalse() const { return m_eKind == eeDasFalse || (m_eKind == eeDasComponent && !m_pComponent); }
    bool IsBool() const { return m_eKind == eeDasFalse || m_eKind == eeDasTrue; }
    bool IsComponent() const { return m_pComponent != nullptr; }
    bool IsSignal() const { return m_Ref.m_pSignal != nullptr; }
    bool IsPoolRef() const { return IsSignal() && m_eKind == eeDasPool; }
    bool IsQueueRef() const { return IsSignal() && m_eKind == eeDasQueue; }
    bool IsNode() const { return AsNode() != nullptr; }
    bool IsConnect() const { return AsConnect() != nullptr; }
    bool IsGadgetParameter() const { return AsGadgetParameter() != nullptr; }
    bool IsGpi() const { return AsGpi() != nullptr; }
    bool IsPanelContext() const { return AsPanelContext() != nullptr; }
    bool IsCollection() const { return AsCollection() != nullptr; }
    bool IsAssociated() const { return AsAssociated() != nullptr; }

    /// The same truth value, the same component, or the same signal (also when one side holds
    /// the signal's layer entry). Nothing equals nothing.
    bool Equals(const SxDAS_Value& other) const;

    CMatrix_Component* AsComponent() const { return m_pComponent; }
    CmSignal* AsSignal() const { return m_Ref.m_pSignal; }
    CmNode* AsNode() const;
    CmSignal_Connect* AsConnect() const;
    /// A device parameter (the gadgets' parameter class, or any component a panel can work as
    /// one).
    CMatrix_Component* AsGadgetParameter() const;
    CMatrix_Component* AsGpi() const;
    CPanel_Context* AsPanelContext() const;
    CPanel_Collection* AsCollection() const;
    CmAssociated* AsAssociated() const;
    /// The component when it is a layer entry, else the signal's entry for the reference's layer.
    CmSignal_LayerInfo* AsLayerInfo() const;
    /// The signal for a signal value, else the component.
    CMatrix_Component* AsResult() const;
    CmSignal* GetPoolArgument() const;
    /// The argument becomes the value's signal.
    void SetPoolArgument(const SxDAS_Value& value);

    SxDAS_SignalRef m_Ref;
    CMatrix_Component* m_pComponent = nullptr;
    CMatrix_Component* m_pArgument = nullptr;
    EDAS_ValueKind m_eKind = eeDasComponent;
};

/// A device parameter's value as text (compared with script constants); empty without a value.
std::string FormatParameterValue(CMatrix_Component* parameter);
/// A device parameter's effective integer value; false without one.
bool GetParameterInteger(CMatrix_Component* parameter, int32_t& value);

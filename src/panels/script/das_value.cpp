/*
 * Builds script values and answers what they are. A value keeps two views of the same thing, the
 * plain component and a signal reference: the type casts look at the component, while signal
 * questions go to the reference. That is why a layer entry and its signal compare equal and why a
 * layer entry's result is its signal. The functions at the end read a device parameter, first
 * through the gadget class and otherwise through the control interface.
 */
#include "panels/script/das_value.h"

#include "gadgets/gadget_parameter.h"
#include "model/gadget_parameter.h"
#include "model/gpi_seam.h"
#include "model/meta_object.h"
#include "model/node.h"
#include "model/signal.h"
#include "model/signal_layer_info.h"
#include "model/signal_lock.h"
#include "panels/runtime/panel_collection.h"
#include "panels/runtime/panel_context.h"

SxDAS_SignalRef::SxDAS_SignalRef(CmSignal* signal) : m_pSignal(signal)
{
    // A target's home layer, else the layer of a source's first entry.
    if (!signal)
        return;
    m_pLayer = signal->GetLayer();
    if (!m_pLayer)
        if (CmSignal_LayerInfo* info = signal->GetFirstLayerInfo())
            m_pLayer = info->GetLayer();
}

// The reference's layer stays empty here, even for a layer entry; AsLayerInfo finds such an entry
// again from the component itself.
SxDAS_Value::SxDAS_Value(CMatrix_Component* component, EDAS_ValueKind kind) : m_pComponent(component), m_eKind(kind)
{
    if (auto* signal = DynamicDowncast<CmSignal>(component))
        m_Ref = SxDAS_SignalRef(signal, nullptr);
    else if (auto* info = DynamicDowncast<CmSignal_LayerInfo>(component))
        m_Ref = SxDAS_SignalRef(info->GetSignal(), nullptr);
}

SxDAS_Value::SxDAS_Value(const SxDAS_SignalRef& ref) : m_Ref(ref), m_pComponent(ref.m_pSignal) {}

// A truth value holds no component, so IsNull is true for false and true alike; test IsBool or the
// kind first where the difference matters.
SxDAS_Value SxDAS_Value::Bool(bool value)
{
    SxDAS_Value result;
    result.m_eKind = value ? eeDasTrue : eeDasFalse;
    return result;
}

bool SxDAS_Value::Equals(const SxDAS_Value& other) const
{
    // A truth value equals only the same truth value: false does not equal nothing, although
    // IsFalse holds for both.
    if (IsBool() || other.IsBool())
        return m_eKind == other.m_eKind;
    // Two empty values are equal here, since both components are null. Kinds are not compared, so
    // a signal equals its own pool or queue view.
    if (m_pComponent == other.m_pComponent)
        return true;
    return m_Ref.m_pSignal && m_Ref.m_pSignal == other.m_Ref.m_pSignal;
}

CmNode* SxDAS_Value::AsNode() const { return DynamicDowncast<CmNode>(m_pComponent); }
CmSignal_Connect* SxDAS_Value::AsConnect() const { return DynamicDowncast<CmSignal_Connect>(m_pComponent); }

CMatrix_Component* SxDAS_Value::AsGadgetParameter() const
{
    // Hands back the component itself, whichever of the two tests recognised it.
    return m_pComponent && (::IsGadgetParameter(m_pComponent) || ::AsGadgetParameter(m_pComponent)) ? m_pComponent : nullptr;
}

CMatrix_Component* SxDAS_Value::AsGpi() const { return ::AsGpi(m_pComponent) ? m_pComponent : nullptr; }
CPanel_Context* SxDAS_Value::AsPanelContext() const { return DynamicDowncast<CPanel_Context>(m_pComponent); }
CPanel_Collection* SxDAS_Value::AsCollection() const { return DynamicDowncast<CPanel_Collection>(m_pComponent); }
CmAssociated* SxDAS_Value::AsAssociated() const { return DynamicDowncast<CmAssociated>(m_pComponent); }

CmSignal_LayerInfo* SxDAS_Value::AsLayerInfo() const
{
    if (auto* info = DynamicDowncast<CmSignal_LayerInfo>(m_pComponent))
        return info;
    return m_Ref.m_pSignal ? m_Ref.m_pSignal->GetLayerInfo(m_Ref.m_pLayer) : nullptr;
}

CMatrix_Component* SxDAS_Value::AsResult() const { return m_Ref.m_pSignal ? m_Ref.m_pSignal : m_pComponent; }

CmSignal* SxDAS_Value::GetPoolArgument() const { return DynamicDowncast<CmSignal>(m_pArgument); }

// An argument that is no signal clears the argument, and the pool lookup then works as if none had
// been given.
void SxDAS_Value::SetPoolArgument(const SxDAS_Value& value) { m_pArgument = value.m_Ref.m_pSignal; }

std::string FormatParameterValue(CMatrix_Component* parameter)
{
    if (auto* gadget = DynamicDowncast<CGadget_Parameter>(parameter))
        return gadget->FormatValue(false, false);
    int32_t value = 0;
    if (IGadgetParameterControl* control = AsGadgetParameter(parameter); control && control->GetEffectiveIntegerValue(value))
        return std::to_string(value);
    // Reached when the component is no parameter or has no effective value.
    return {};
}

bool GetParameterInteger(CMatrix_Component* parameter, int32_t& value)
{
    if (auto* gadget = DynamicDowncast<CGadget_Parameter>(parameter))
        return gadget->GetEffectiveIntegerValue(value);
    IGadgetParameterControl* control = AsGadgetParameter(parameter);
    return control && control->GetEffectiveIntegerValue(value);
}

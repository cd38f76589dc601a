/*
 * Turns component references received from a partner into components of the configuration behind
 * `root`. ResolveComponentRef and ResolveSignalRef share one template that picks the route by the
 * reference's kind: a look-up by serial number, or the walk from layer info to pool handle to the
 * signal on the requested side. A successful resolution writes the component back into the
 * reference; a failed one returns null and records nothing. The typed look-ups answer a null
 * serial themselves, without asking the configuration.
 */
#include "interconnect/component_ref.h"

#include "core/cx_archive.h"
#include "core/matrix_component.h"
#include "core/trace.h"
#include "model/matrix.h"
#include "model/reporting_event.h"
#include "model/signal.h"
#include "model/signal_layer_info.h"
#include "model/signal_lock.h"
#include "model/signal_pool.h"

namespace component_ref_detail {

/// The handle of the layer info whose pool has the reference's pool serial and, when the
/// reference carries a letter, that letter; null when there is none.
CmSignal_LayerInfoPoolHandle* FindHandle(CmSignal_LayerInfo& layerInfo, const SComponentRef& reference)
{
    const auto* handles = layerInfo.FindPoolHandles();
    for (int i = 0; handles && i < handles->GetSize(); ++i)
    {
        CmSignal_LayerInfoPoolHandle* handle = handles->GetAt(i);
        if (!handle)
            continue;
        const CMatrix_SignalPool* pool = handle->GetPool();
        // A handle without a pool counts as having a null serial, so it matches a reference whose
        // pool serial is null too.
        if ((pool ? pool->GetRsn() : RSN()) != reference.GetPoolRsn())
            continue;
        // A negative letter accepts whatever letter the handle has, so the first handle of the
        // pool in array order wins; with letter 2, handles lettered 0 and 1 are passed over.
        if (reference.GetLetter() >= 0 && handle->GetLetterIndex() != reference.GetLetter())
            continue;
        return handle;
    }
    return nullptr;
}

CMatrix_Component* ResolveHandleSide(CMatrix& root, SComponentRef& reference)
{
    CmSignal_LayerInfo* layerInfo = LookupLayerInfo(root, reference.GetLayerInfoRsn());
    if (!layerInfo)
        return nullptr;
    CmSignal_LayerInfoPoolHandle* handle = FindHandle(*layerInfo, reference);
    if (!handle)
        return nullptr;
    CMatrix_Component* result = nullptr;
    // The role picks the side. A value outside the three sides ends here with null, before the
    // reference is touched.
    switch (reference.GetRole())
    {
        case CmSignal_LayerInfoPoolHandle::kInputSide:
            result = handle->GetInputSignal();
            break;
        case CmSignal_LayerInfoPoolHandle::kOutputSide:
            result = handle->GetOutputSignal();
            break;
        case CmSignal_LayerInfoPoolHandle::kThirdSide:
            result = handle->GetThirdSignal();
            break;
        default:
            return nullptr;
    }
    if (!result)
        return nullptr;
    // Recorded only now that layer info, handle and side signal have all been found.
    reference.SetComponent(result);
    TraceIf(0x80, " >I> %s, %s, %s >>> %s\v", CMatrix_Component::Describe(layerInfo).c_str(),
            CMatrix_Component::Describe(handle->GetOwnerSignal()).c_str(),
            CMatrix_Component::Describe(handle).c_str(), CMatrix_Component::Describe(result).c_str());
    return result;
}

template <class Lookup>
CMatrix_Component* Resolve(CMatrix& root, SComponentRef& reference, Lookup lookup)
{
    switch (reference.GetKind())
    {
        case SComponentRef::eeTransfer_None:
            return nullptr;
        case SComponentRef::eeTransfer_Component:
            break;
        case SComponentRef::eeTransfer_PoolHandle:
            // A handle reference with role 0 names no side, so it leaves the switch and is looked
            // up by its component serial like a plain one.
            if (reference.GetRole() != 0)
                return ResolveHandleSide(root, reference);
            break;
    }
    CMatrix_Component* component = lookup(reference.GetComponentRsn());
    if (component)
        reference.SetComponent(component);
    return component;
}

}  // namespace component_ref_detail

SComponentRef MakeComponentRef(CMatrix_Component* component)
{
    return SComponentRef(component);
}

void ReadOlderComponentRef(CArchive& ar, SComponentRef& reference)
{
    reference.ReadLegacyRsn(ar);
}

CMatrix_Component* LookupComponent(CMatrix& root, RSN rsn)
{
    return rsn.IsNull() ? nullptr : root.LookupComponent(rsn);
}

CmSignal* FindSignalByRsn(CMatrix& root, RSN rsn)
{
    return rsn.IsNull() ? nullptr : root.LookupRsnAs<CmSignal>(rsn);
}

CmSignal_LayerInfo* LookupLayerInfo(CMatrix& root, RSN rsn)
{
    return rsn.IsNull() ? nullptr : root.LookupRsnAs<CmSignal_LayerInfo>(rsn);
}

CmSignal_Lock* LookupSignalLock(CMatrix& root, RSN rsn)
{
    return rsn.IsNull() ? nullptr : root.LookupRsnAs<CmSignal_Lock>(rsn);
}

CmReportingEvent* LookupReportingEvent(CMatrix& root, RSN rsn)
{
    return rsn.IsNull() ? nullptr : root.LookupRsnAs<CmReportingEvent>(rsn);
}

CMatrix_Component* ResolveComponentRef(CMatrix& root, SComponentRef& reference)
{
    return component_ref_detail::Resolve(root, reference, [&](RSN rsn) { return LookupComponent(root, rsn); });
}

CMatrix_Component* ResolveSignalRef(CMatrix& root, SComponentRef& reference)
{
    return component_ref_detail::Resolve(root, reference,
                                         [&](RSN rsn) -> CMatrix_Component* { return FindSignalByRsn(root, rsn); });
}

// A handle's side signal comes back without passing through FindSignalByRsn, so its class is
// tested here. The reference keeps the component it recorded even when the cast gives null.
CmSignal* ResolveSignal(CMatrix& root, SComponentRef& reference)
{
    return DynamicDowncast<CmSignal>(ResolveSignalRef(root, reference));
}

/*
 * Turns a component pointer into a storable record and finds the component again from that record.
 * Set fills the fields, with SetFromHandle adding pool, layer info, side and letter for a
 * pool-handle signal, and Serialize writes or reads them. A loaded record has no component pointer
 * until Resolve finds it, by RSN or through ResolvePoolHandle. Resolving a handle side may create
 * a handle and signals, so it can change the matrix as well as the record.
 */
#include "model/signal_transfer.h"

#include "core/cx_archive.h"
#include "core/utility.h"
#include "core/matrix_component.h"
#include "core/trace.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/signal_layer_info.h"

namespace {

/// Bytes a compact RSN takes at least (the narrow form).
constexpr uint64_t kMinRsnBytes = 4;

/// Refuses a record whose form needs more bytes than the archive holds, before anything of it
/// is read.
void RequireBytes(CxArchive& ar, uint8_t form, uint64_t bytes)
{
    // The count assumes narrow RSNs, so it is a lower bound: a record with wider ones can pass
    // here and still run out during the reads.
    if (ar.GetBytesLeft() >= bytes)
        return;
    TraceAlert("\vSignal reference: record of form %u needs %llu bytes, %llu left; refused\v", form,
               static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(ar.GetBytesLeft()));
    ar.ThrowArchive(CArchiveException::endOfFile);
}

}  // namespace

CmSignal_Transfer::CmSignal_Transfer(CMatrix_Component* component) : m_pComponent(component) { Set(component); }

bool CmSignal_Transfer::Set(CMatrix_Component* component)
{
    bool changed = AssignIfChanged(m_pComponent, component);
    // The assignment stands to the left of || here and in the returns below, so it runs even when
    // `changed` is already true; swapped, it would be skipped.
    if (!component)
        return AssignIfChanged(m_Kind, eeTransfer_None) || changed;
    changed |= AssignIfChanged(m_ComponentRsn, component->GetRsn());
    auto* signal = DynamicDowncast<CmSignal>(component);
    auto* handle = signal ? DynamicDowncast<CmSignal_LayerInfoPoolHandle>(signal->GetPoolHandle()) : nullptr;
    if (handle)
        return SetFromHandle(signal, handle) || changed;
    return AssignIfChanged(m_Kind, eeTransfer_Component) || changed;
}

bool CmSignal_Transfer::SetFromHandle(CMatrix_Component* signal, CmSignal_LayerInfoPoolHandle* handle)
{
    bool changed = AssignIfChanged(m_Kind, eeTransfer_PoolHandle);
    const CMatrix_SignalPool* pool = handle->GetPool();
    changed |= AssignIfChanged(m_PoolRsn, pool ? pool->GetRsn() : RSN());
    const CmSignal_LayerInfo* layerInfo = handle->GetLayerInfo();
    changed |= AssignIfChanged(m_LayerInfoRsn, layerInfo ? layerInfo->GetRsn() : RSN());
    // Asking for the sides makes both of them, as the partner will when it resolves the record.
    int32_t role = 0;
    // The getters run in turn and stop at the first match. A third signal therefore passes through
    // the input and output getters before it is recognised.
    if (signal == handle->GetInputSignal())
        role = CmSignal_LayerInfoPoolHandle::kInputSide;
    else if (signal == handle->GetOutputSignal())
        role = CmSignal_LayerInfoPoolHandle::kOutputSide;
    else if (signal == handle->GetThirdSignal())
        role = CmSignal_LayerInfoPoolHandle::kThirdSide;
    // Role 0 means that no side matched; Resolve then looks the signal up by its component RSN
    // instead of through the handle.
    changed |= AssignIfChanged(m_Role, role);
    changed |= AssignIfChanged(m_Letter, handle->GetLetterIndex());
    return changed;
}

void CmSignal_Transfer::SetComponent(CMatrix_Component* component)
{
    // Null changes nothing, so a failed resolution keeps the stored RSN and can be tried again.
    if (!component)
        return;
    m_pComponent = component;
    m_ComponentRsn = component->GetRsn();
}

void CmSignal_Transfer::Serialize(CArchive& archive)
{
    CxArchive& ar = RequireConfigurationArchive(archive, "Signal reference");
    if (ar.IsStoring())
    {
        // Only forms 0, 1 and 101 are written; a record read from form 100 goes out as 101.
        switch (m_Kind)
        {
            case eeTransfer_Component:
                ar << kFormComponent;
                ar.WriteRsn(m_ComponentRsn);
                return;
            case eeTransfer_PoolHandle:
                ar << kFormPoolHandle;
                ar.WriteRsn(m_ComponentRsn);
                ar.WriteRsn(m_PoolRsn);
                ar.WriteRsn(m_LayerInfoRsn);
                ar << m_Role << m_Letter;
                return;
            case eeTransfer_None:
                break;
        }
        // The RSN that Set(nullptr) leaves in the record is not written, so a reader gets an empty
        // reference with a null RSN.
        ar << kFormNone;
        return;
    }

    uint8_t form = 0;
    ar >> form;
    // Everything is read into a copy first: a record cut short leaves this one as it was.
    CmSignal_Transfer read = *this;
    read.m_pComponent = nullptr;  // found again by resolution
    if (form == kFormNone)
    {
        read.m_Kind = eeTransfer_None;
        read.m_ComponentRsn = RSN();
    }
    else if (form < kFormPoolHandleOld)
    {
        // Forms 2 to 99 come here as well: one RSN is read, and whatever follows it stays in the
        // archive.
        RequireBytes(ar, form, kMinRsnBytes);
        ar.ReadRsn(read.m_ComponentRsn);
        read.m_Kind = eeTransfer_Component;
    }
    else if (form == kFormPoolHandleOld)
    {
        // At least 21 bytes: four RSNs of 4, the role of 4 and the lettered byte.
        RequireBytes(ar, form, 4 * kMinRsnBytes + sizeof(int32_t) + 1);
        // Read only to move past the fourth RSN; without it the role would be taken from the wrong
        // bytes.
        RSN dropped;
        ar.ReadRsn(read.m_ComponentRsn);
        ar.ReadRsn(read.m_PoolRsn);
        ar.ReadRsn(read.m_LayerInfoRsn);
        ar.ReadRsn(dropped);
        // This form carries no letter index, only whether there is one, so HasLetter has to test
        // the flag as well as the index.
        uint8_t lettered = 0;
        ar >> read.m_Role >> lettered;
        read.m_bLettered = lettered != 0;
        read.m_Kind = eeTransfer_PoolHandle;
    }
    else
    {
        // Forms above 101 are read as the 101 form, and no further.
        RequireBytes(ar, form, 3 * kMinRsnBytes + 2 * sizeof(int32_t));
        // The minimum here is 20 bytes: three RSNs of 4, then role and letter of 4 each.
        ar.ReadRsn(read.m_ComponentRsn);
        ar.ReadRsn(read.m_PoolRsn);
        ar.ReadRsn(read.m_LayerInfoRsn);
        // The role is taken unchecked here; ResolvePoolHandle tests its range before using it.
        ar >> read.m_Role >> read.m_Letter;
        read.m_Kind = eeTransfer_PoolHandle;
    }
    *this = read;
}

bool CmSignal_Transfer::ReadLegacyRsn(CArchive& archive)
{
    if (archive.IsStoring())
        return false;
    CxArchive& ar = RequireConfigurationArchive(archive, "Signal reference");
    // Read into a local first, so a read that throws leaves the record's RSN and kind alone.
    RSN rsn;
    ar.ReadRsn(rsn);
    m_ComponentRsn = rsn;
    m_Kind = rsn.IsNull() ? eeTransfer_None : eeTransfer_Component;
    return true;
}

CMatrix_Component* CmSignal_Transfer::Resolve(CMatrix& root)
{
    CMatrix_Component* component = nullptr;
    switch (m_Kind)
    {
        case eeTransfer_None:
            return nullptr;
        case eeTransfer_Component:
            // Decided by the kind: a role left over from an earlier pool-handle signal does
            // not turn a component reference into a handle lookup.
            component = root.LookupComponent(m_ComponentRsn);
            break;
        case eeTransfer_PoolHandle:
            component = m_Role == 0 ? root.LookupComponent(m_ComponentRsn) : ResolvePoolHandle(root);
            break;
    }
    // For a handle side this replaces the stored RSN with that of the signal found, which differs
    // when the signal was newly made.
    SetComponent(component);
    return component;
}

CMatrix_Component* CmSignal_Transfer::ResolvePoolHandle(CMatrix& root)
{
    auto* layerInfo = root.LookupRsnAs<CmSignal_LayerInfo>(m_LayerInfoRsn);
    if (!layerInfo)
    {
        TraceAlert("\vSignal reference: layer info %s of a pool handle is gone\v", m_LayerInfoRsn.Format().c_str());
        return nullptr;
    }
    // Tested before the handle is looked up, so a bad side creates no handle. Role 0 would pass
    // this test, but Resolve deals with it by RSN and does not call this method for it.
    if (m_Role < 0 || m_Role > CmSignal_LayerInfoPoolHandle::kThirdSide)
    {
        TraceAlert("\vSignal reference: pool handle side %d of layer info %s refused\v", m_Role,
                   CMatrix_Component::Describe(layerInfo).c_str());
        return nullptr;
    }
    CmSignal_LayerInfoPoolHandle* handle = layerInfo->FindOrCreatePoolHandle(*this);
    if (!handle)
        return nullptr;
    switch (m_Role)
    {
        case CmSignal_LayerInfoPoolHandle::kInputSide:
            return handle->GetInputSignal();
        case CmSignal_LayerInfoPoolHandle::kOutputSide:
            return handle->GetOutputSignal();
        // Only the third side is left here, given the range test above and Resolve's handling of
        // role 0.
        default:
            return handle->GetThirdSignal();
    }
}

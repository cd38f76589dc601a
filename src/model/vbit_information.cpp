/*
 * Binds a numbered bit either to a GPI item, whose component comes from an installed service, or
 * to a signal and channel. When a watched target goes away, the release service or, failing that,
 * Clear lets the vBit go. Clear and Release share the released flag, and deletion is scheduled
 * only once the vBit is both released and unreferenced.
 */
#include "model/vbit_information.h"

#include <atomic>

#include "core/cx_archive.h"
#include "core/seam_registry.h"
#include "core/trace.h"
#include "model/signal.h"

MV_IMPLEMENT_SERIAL(CMatrix_VBitInformation, CMatrix_Component, 1)

namespace {

std::atomic<CMatrix_Component* (*)(CMatrix_Component*)> g_BoundObjectOf{nullptr};
std::atomic<void (*)(CMatrix*, CMatrix_VBitInformation*)> g_ReleaseVBit{nullptr};

/// The GPI item class once the GPI code registers it; until then any configuration component.
const CRuntimeClass* GpiItemClass()
{
    // Looked up by name on every call, so a class registered later is found by the next load.
    const CRuntimeClass* cls = CRuntimeClass::FromName("CGpi_Item");
    return cls ? cls : CMatrix_Component::GetThisClass();
}

}  // namespace

CMatrix_VBitServices SetMatrixVBitServices(const CMatrix_VBitServices& services)
{
    CMatrix_VBitServices previous;
    // Each exchange hands back the former pointer, so a caller can reinstall it; the two swaps are
    // separate steps, not one.
    previous.boundObjectOf = g_BoundObjectOf.exchange(services.boundObjectOf);
    previous.releaseVBit = g_ReleaseVBit.exchange(services.releaseVBit);
    return previous;
}

CMatrix_VBitInformation::CMatrix_VBitInformation() = default;

CMatrix_VBitInformation::CMatrix_VBitInformation(CCommissioner* commissioner, CMatrix_Component* gpiItem)
    : CMatrix_Component(commissioner)
{
    auto boundObjectOf = g_BoundObjectOf.load();
    // Without an item or a service the component is null, but the item itself is still kept.
    m_Component = gpiItem && boundObjectOf ? boundObjectOf(gpiItem) : nullptr;
    m_GpiItem = gpiItem;
}

CMatrix_VBitInformation::CMatrix_VBitInformation(CCommissioner* commissioner, CmSignal* signal, int32_t channel)
    : CMatrix_Component(commissioner), m_Channel(channel)
{
    m_Component = signal;
}

std::string CMatrix_VBitInformation::GetTypeName() const { return "vBit"; }

CmSignal* CMatrix_VBitInformation::GetSignal() const
{
    // A set GPI item rules the signal out, even if the item's bound object happens to be a signal.
    return m_GpiItem.IsNull() ? DynamicDowncast<CmSignal>(m_Component.Get()) : nullptr;
}

void CMatrix_VBitInformation::Clear()
{
    m_Number = 0;
    m_Channel = kNoChannel;
    m_Component.Reset();
    m_GpiItem.Reset();
    // Parked once: either here, when nothing holds it any more, or by the last Release.
    if (!m_bReleased.exchange(true) && GetRefCount() == 0)
        ScheduleDeletion();
}

int32_t CMatrix_VBitInformation::Release()
{
    const int32_t count = CMatrix_Component::Release();
    // A vBit the root still holds in its array must not be parked: the array has no reference.
    if (count == 0 && m_bReleased.load())
        ScheduleDeletion();
    return count;
}

void CMatrix_VBitInformation::OnComponentRemoved(CComponent* component)
{
    CMatrix_Component::OnComponentRemoved(component);
    // Both pointers are reset before the test, because one component may be the target of both.
    const bool bound = m_Component.ResetIfTarget(component);
    const bool item = m_GpiItem.ResetIfTarget(component);
    if (!bound && !item)
        return;
    auto releaseVBit = g_ReleaseVBit.load();
    CMatrix* root = GetMatrix();
    if (releaseVBit && root)
        releaseVBit(root, this);
    else
        Clear();
}

void CMatrix_VBitInformation::Serialize(CArchive& archive)
{
    CMatrix_Component::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "vBit");
    ar.MapObjectIfLegacy(this);
    if (ar.IsStoring())
    {
        ar << kVersion;
        ar.SerializePointer(m_Component);
        ar << m_Number << m_Channel;
        ar.WriteObject(m_GpiItem.Get());
        return;
    }
    uint8_t version = 0;
    ar >> version;
    if (version > kVersion)
    {
        TraceAlert("\v*** vBit: stored version %u is newer than %u\v", version, kVersion);
        ar.ThrowArchive(CArchiveException::badSchema);
    }
    ar.SerializePointer(m_Component);
    // Older versions leave number and channel as they were: 0 and -1 in a fresh object.
    if (version > 2)
        ar >> m_Number >> m_Channel;
    if (version >= 1)
        m_GpiItem = static_cast<CMatrix_Component*>(ar.ReadObject(GpiItemClass()));
    if (version == 1)
    {
        // Version 1 ends with this extra value; left unread, it would shift whatever follows in
        // the archive.
        int32_t discarded = 0;
        ar >> discarded;
    }
}

MV_SEAM("CMatrix_VBitServices.boundObjectOf", g_BoundObjectOf);
MV_SEAM("CMatrix_VBitServices.releaseVBit", g_ReleaseVBit);

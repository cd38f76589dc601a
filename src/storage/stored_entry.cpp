/*
 * Supplies the neutral base behaviour of a stored entry, the rule that turns timeline phases into
 * apply or undo, and the read and write helpers that entry kinds share. The base methods do next
 * to nothing, so a kind overrides just what it supports. Both stored forms go through
 * SerializeBase, which a kind must call before its own fields because it yields the configuration
 * archive and consumes the version byte. The phase functions keep no state: flags and code alone
 * decide.
 */
#include "storage/stored_entry.h"

#include "core/commissioner.h"
#include "core/cx_archive.h"

MV_IMPLEMENT_SERIAL(CMatrix_Store, CMatrix_Component, 1)

EPhaseAction DecidePhaseAction(uint32_t flags, int32_t code)
{
    // All bits of the mask must be set, so a test for a pair fails when just one of its two flags
    // is present.
    const auto has = [flags](uint32_t bits) { return (flags & bits) == bits; };
    if ((code == eeStorePhase_Preroll && has(eeStoreTrigger_Preroll)) ||
        (code == eeStorePhase_Begin && has(eeStoreTrigger_Begin)))
        return EPhaseAction::Apply;
    // The pair tests stand before the single-phase tests so that a held span is not applied again
    // at its second phase. With 0x900, 205 gives Undo and 204 gives None; with 0x800 alone, 204
    // falls through to Apply below. With all four flags this branch decides, so 207 gives None.
    if (has(eeStoreTrigger_Preroll | eeStoreTrigger_Release))
        return code == eeStorePhase_UndoRelease1 || code == eeStorePhase_UndoRelease2 ? EPhaseAction::Undo
                                                                                     : EPhaseAction::None;
    if (has(eeStoreTrigger_Begin | eeStoreTrigger_End))
        return code == eeStorePhase_UndoEnd1 || code == eeStorePhase_UndoEnd2 ? EPhaseAction::Undo
                                                                             : EPhaseAction::None;
    if ((code == eeStorePhase_End && has(eeStoreTrigger_End)) ||
        (code == eeStorePhase_Release && has(eeStoreTrigger_Release)))
        return EPhaseAction::Apply;
    return EPhaseAction::None;
}

bool PhaseNamedByFlags(uint32_t flags, int32_t code)
{
    // Pairs get no special treatment here: 0x600 is true for both 202 and 203. The undo codes 205
    // to 208 give false.
    switch (code)
    {
    case eeStorePhase_Preroll: return (flags & eeStoreTrigger_Preroll) != 0;
    case eeStorePhase_Begin: return (flags & eeStoreTrigger_Begin) != 0;
    case eeStorePhase_End: return (flags & eeStoreTrigger_End) != 0;
    case eeStorePhase_Release: return (flags & eeStoreTrigger_Release) != 0;
    default: return false;
    }
}

// ---------------------------------------------------------------------------------------------
// CMatrix_Store

std::string CMatrix_Store::GetActionText() const { return GetShortName(); }

void CMatrix_Store::OnTimelinePhase(CMatrix_Component*, int32_t, int32_t, int32_t) {}

uint32_t CMatrix_Store::GetFlags() const { return 0; }

void CMatrix_Store::SetFlags(uint32_t) {}

void CMatrix_Store::SerializeByRsn(CArchive& ar)
{
    uint8_t version = 0;
    SerializeBase(ar, version);
}

void CMatrix_Store::Reserved(void*) {}

void CMatrix_Store::Recall(CMatrix_Component*, CBoxing_Box*, int32_t) {}

CMatrix_Store* CMatrix_Store::Clone() const { return nullptr; }

Transitory_StorageBinEntry* CMatrix_Store::CreateTransitory() const { return nullptr; }

bool CMatrix_Store::DescribeTransitory(STransitoryStoreData&) const { return false; }

void CMatrix_Store::Serialize(CArchive& ar)
{
    uint8_t version = 0;
    SerializeBase(ar, version);
}

std::string CMatrix_Store::GetTypeName() const { return "Stored"; }

std::string CMatrix_Store::GetDisplayName() const { return GetShortName(); }

std::string CMatrix_Store::GetShortName() const { return "<unknown>"; }

CxArchive& CMatrix_Store::SerializeBase(CArchive& archive, uint8_t& version, uint8_t written)
{
    CMatrix_Component::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "Stored entry");
    ar.MapObjectIfLegacy(this);
    version = SerializeStoreVersion(ar, written);
    return ar;
}

bool CMatrix_Store::ForwardMainChange(CComponent* source, uint32_t kind, const CComponent* main)
{
    // Without the null test, an entry that has no main reference would match a null source and
    // report a change.
    if (source && source == main && kind == 2)
        NotifyChanged(4);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Helpers of the stored forms

void WriteRsnOf(CxArchive& ar, const CMatrix_Component* component)
{
    ar.WriteRsn(component ? component->GetRsn() : RSN());
}

CMatrix_Component* ReadRsnAs(CxArchive& ar, const CRuntimeClass* cls)
{
    RSN rsn;
    // The RSN is read before any check, so the archive stands behind it even when the result is
    // null.
    ar.ReadRsn(rsn);
    CCommissioner* commissioner = ar.GetCommissioner();
    if (rsn.IsNull() || !commissioner || !cls)
        return nullptr;  // no class: not built here, so nothing can be of it
    return commissioner->LookupRsn(rsn, cls);
}

uint8_t SerializeStoreVersion(CArchive& ar, uint8_t written)
{
    uint8_t version = written;
    SerializeStoreValue(ar, version);
    return version;
}

STransitoryStoreData DescribedStore(ETransitoryStoreKind kind, uint32_t flags)
{
    STransitoryStoreData data;
    data.kind = kind;
    data.flags = flags;
    return data;
}

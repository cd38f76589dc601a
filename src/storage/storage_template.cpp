/*
 * Holds the list of what a save captures and moves it to and from the configuration archive. An
 * entry pairs a component with a capture kind and leaves the capturing to the component's
 * CollectRelated, passing itself along so that the kind can be read there. The component can go
 * while its entry remains, so the entry's methods test for it. Storing and loading must keep the
 * same field order, as nothing in the stored form names the fields.
 */
#include "storage/storage_template.h"

#include <climits>

#include "core/cx_archive.h"

MV_IMPLEMENT_SERIAL(CMatrix_StorageTemplateEntry, CMatrix_Component, 1)

CMatrix_StorageTemplateEntry::CMatrix_StorageTemplateEntry(CCommissioner* commissioner, CMatrix_Component* component,
                                                           int32_t captureKind)
    : CMatrix_Component(commissioner), m_CaptureKind(captureKind)
{
    // Assigned in the body because an initializer in the list would replace the member's own one,
    // which ties the pointer to this entry and sets its mode.
    m_Component = component;
}

void CMatrix_StorageTemplateEntry::CaptureInto(std::vector<CMatrix_Store*>& list, CBoxing_Box* box)
{
    if (CMatrix_Component* component = m_Component.Get())
        component->CollectRelated(list, this, box);
}

void CMatrix_StorageTemplateEntry::Serialize(CArchive& archive)
{
    CMatrix_Component::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "Storage Template Entry");
    ar.MapObjectIfLegacy(this);
    if (ar.IsStoring())
    {
        ar << kVersion;
        ar.WriteObject(m_Component.Get());
        ar << m_CaptureKind;
        return;
    }
    uint8_t version = 0;
    ar >> version;  // not used
    m_Component = static_cast<CMatrix_Component*>(ar.ReadObject(CMatrix_Component::GetThisClass()));
    ar >> m_CaptureKind;
}

std::string CMatrix_StorageTemplateEntry::GetTypeName() const { return "Storage Template Entry"; }

std::string CMatrix_StorageTemplateEntry::GetDisplayName() const { return DisplayNameOf(m_Component.Get()); }

bool CMatrix_StorageTemplateEntry::GetToolTip(std::string& title, std::string& body) const
{
    if (const CMatrix_Component* component = m_Component.Get())
        return component->GetToolTip(title, body);
    return CMatrix_Component::GetToolTip(title, body);
}

bool CMatrix_StorageTemplateEntry::GetValueStrings(std::vector<SValueString>& values) const
{
    const CMatrix_Component* component = m_Component.Get();
    return component && component->GetValueStrings(values);
}

// ---------------------------------------------------------------------------------------------
// CMatrix_StorageTemplate

bool CMatrix_StorageTemplate::AddTemplateEntry(CMatrix_Component* component)
{
    if (!component || !component->IsStorable())
        return false;
    // Only a kind-1 entry counts as a duplicate. Adding one signal three times gives kinds 1, 0
    // and 0; if the first is then set to 100, the next addition gets 1 again.
    int32_t kind = CMatrix_StorageTemplateEntry::kFirstCaptureKind;
    for (const Slot& slot : *this)
        if (const CMatrix_StorageTemplateEntry* entry = slot.Get();
            entry && entry->GetComponent() == component && entry->GetCaptureKind() == kind)
        {
            kind = 0;
            break;
        }
    Add(new CMatrix_StorageTemplateEntry(component->GetCommissioner(), component, kind));
    return true;
}

bool CMatrix_StorageTemplate::HasEntries() const
{
    // Slots can be empty, so a size above 0 is not enough.
    for (const Slot& slot : *this)
        if (slot.Get())
            return true;
    return false;
}

void CMatrix_StorageTemplate::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
    {
        // Empty slots are counted and written too, which keeps the count equal to the number of
        // objects that follow.
        ar.WriteCount(static_cast<uint64_t>(GetSize()));
        for (const Slot& slot : *this)
            ar.WriteObject(slot.Get());
        return;
    }
    const uint64_t count = ar.ReadCount(2);  // every entry takes at least a 16-bit tag
    if (count > static_cast<uint64_t>(INT_MAX))
        ar.ThrowArchive(CArchiveException::badIndex);
    // Loading replaces the present entries. They are deleted only after the count has been
    // accepted, so a refused count leaves them in place.
    DeleteAll();
    for (uint64_t i = 0; i < count; ++i)
        Add(static_cast<CMatrix_StorageTemplateEntry*>(
            ar.ReadOwnedObject(CMatrix_StorageTemplateEntry::GetThisClass())));
}

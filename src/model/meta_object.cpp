/*
 * Implements a meta object that belongs to an owner component and holds entries, each pairing an
 * object with an alias and a box alias. Lookups by text walk the entries in list order and return
 * the object of the first match. An entry refers either to a gadget parameter, whose caption can
 * serve as its default alias, or to another component. Both classes read and write themselves
 * through the configuration archive, where the meta object restores the links from its entries
 * back to itself.
 */
#include "model/meta_object.h"

#include <cctype>
#include <climits>
#include <mutex>

#include "core/archive_reference.h"
#include "core/cx_archive.h"
#include "core/seam_registry.h"
#include "core/text_compare.h"
#include "core/trace.h"
#include "model/gadget_parameter.h"
#include "model/matrix.h"

MV_IMPLEMENT_SERIAL(CmAssociated, CMatrix_Component, 1)
MV_IMPLEMENT_SERIAL(CmAssociatedEntry, CMatrix_Component, 1)

namespace {

/// Entries a stored meta object may carry at most.
constexpr uint64_t kMaxEntries = 1u << 16;

// Guards the services below, which may be replaced while another thread reads them.
std::mutex g_AssociatedServicesLock;
CmAssociatedServices g_AssociatedServices;

// Returns a copy, so a callback is called after the lock is released and may itself use these
// services without deadlocking.
CmAssociatedServices AssociatedServices()
{
    std::lock_guard lock(g_AssociatedServicesLock);
    return g_AssociatedServices;
}

// The installed callback takes precedence over the display name. The parameter must not be null,
// since the fallback dereferences it.
std::string CaptionOf(const CMatrix_Component* parameter)
{
    const CmAssociatedServices services = AssociatedServices();
    return services.parameterCaption ? services.parameterCaption(parameter) : parameter->GetDisplayName();
}

}  // namespace

// Returns the previous services, so a caller can install its own for a while and put the old ones
// back.
CmAssociatedServices SetAssociatedServices(const CmAssociatedServices& services)
{
    std::lock_guard lock(g_AssociatedServicesLock);
    return std::exchange(g_AssociatedServices, services);
}

// ---------------------------------------------------------------------------------------------
// CmAssociated

CmAssociated::CmAssociated() = default;

// Joins the root's associated list if there is a root, but doesn't tell the owner; the owner's
// link is made by AttachToOwner.
CmAssociated::CmAssociated(CCommissioner* commissioner, CMatrix_Component* owner) : CMatrix_Component(commissioner)
{
    m_Owner = owner;
    if (CMatrix* root = GetMatrix())
        if (!root->GetAssociated().Contains(this))
            root->GetAssociated().AddTail(this);
}

CmAssociated::~CmAssociated()
{
    // Cuts the owner's link first and then leaves the root's list, so neither keeps a pointer to a
    // destroyed object. The entries are owned here and go last.
    if (CMatrix_Component* owner = m_Owner.Get())
        owner->SetMeta(nullptr);
    if (CMatrix* root = GetMatrix())
        root->GetAssociated().Remove(this);
    m_Entries.DeleteAll();
}

std::string CmAssociated::GetTypeName() const { return "Meta"; }

std::string CmAssociated::GetDescription() const { return Describe(m_Owner.Get()); }

CmAssociatedEntry* CmAssociated::AddEntry(CMatrix_Component* object)
{
    // Must be determined before the new entry joins the list, or the entry would find itself.
    // Adding the same object twice marks the second entry as a duplicate, which then doesn't
    // answer to the default alias.
    const bool duplicate = FindEntryByObject(object) != nullptr;
    auto* entry = new CmAssociatedEntry(GetCommissioner());
    entry->SetMeta(this);
    entry->SetObject(object, duplicate);
    m_Entries.AddTail(entry);
    return entry;
}

// Deletes the entry only if it was really in this list; null or another meta object's entry is
// left alone.
void CmAssociated::RemoveEntry(CmAssociatedEntry* entry)
{
    if (entry && m_Entries.Remove(entry))
        delete entry;
}

CmAssociatedEntry* CmAssociated::FindEntryByObject(const CMatrix_Component* object) const
{
    for (CmAssociatedEntry* entry : m_Entries)
        if (entry && entry->GetObject() == object)
            return entry;
    return nullptr;
}

// The first matching entry decides. If its object is gone the result is null, even when a later
// entry would match too.
CMatrix_Component* CmAssociated::FindObjectByAlias(std::string_view text) const
{
    for (CmAssociatedEntry* entry : m_Entries)
        if (entry && entry->MatchesAlias(text))
            return entry->GetObject();
    return nullptr;
}

CMatrix_Component* CmAssociated::FindObjectByBoxAlias(std::string_view text) const
{
    for (CmAssociatedEntry* entry : m_Entries)
        if (entry && entry->MatchesBoxAlias(text))
            return entry->GetObject();
    return nullptr;
}

// Advances the caller's position past the returned entry. At the end it returns null and leaves
// the position unchanged.
CmAssociatedEntry* CmAssociated::GetNextEntry(Position& position)
{
    if (position == m_Entries.end())
        return nullptr;
    return *position++;
}

void CmAssociated::AttachToOwner()
{
    if (CMatrix_Component* owner = m_Owner.Get())
        owner->SetMeta(this);
}

void CmAssociated::Serialize(CArchive& archive)
{
    CxArchive& ar = RequireConfigurationArchive(archive, "Meta");
    if (ar.IsStoring())
    {
        // The read branch takes the fields in exactly this order: version, owner, count, entries.
        ar << uint8_t{0};
        ar.SerializePointer(m_Owner);
        ar.WriteCount(static_cast<uint64_t>(m_Entries.GetCount()));
        for (CmAssociatedEntry* entry : m_Entries)
            ar.WriteObject(entry);
        return;
    }
    uint8_t version = 0;
    ar >> version;  // not interpreted
    ar.SerializePointer(m_Owner);
    const uint64_t count = ar.ReadCount(2);
    // Checked before the loop, so a damaged count can't drive it. Exactly 65536 entries are still
    // accepted.
    if (count > kMaxEntries)
    {
        TraceAlert("\v*** Meta: %llu entries refused\v", static_cast<unsigned long long>(count));
        ar.ThrowArchive(CArchiveException::badIndex);
    }
    for (uint64_t i = 0; i < count; ++i)
    {
        // The meta object owns its entries: an entry may not be named twice.
        auto* entry = static_cast<CmAssociatedEntry*>(ar.ReadOwnedObject(CmAssociatedEntry::GetThisClass()));
        // Null entries in the stream are dropped, so the list may end up shorter than the stored
        // count.
        if (!entry)
            continue;
        // An entry doesn't store its meta object, so the link has to be set again after loading.
        entry->SetMeta(this);
        m_Entries.AddTail(entry);
    }
}

// ---------------------------------------------------------------------------------------------
// CmAssociatedEntry

CmAssociatedEntry::CmAssociatedEntry() = default;

CmAssociatedEntry::CmAssociatedEntry(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}

CmAssociatedEntry::~CmAssociatedEntry() = default;

std::string CmAssociatedEntry::GetTypeName() const { return "AssociatedEntry"; }

void CmAssociatedEntry::SetMeta(CmAssociated* meta) { m_Meta = meta; }

void CmAssociatedEntry::SetObject(CMatrix_Component* object, bool duplicate)
{
    m_bDuplicate = duplicate;
    // One link is set and the other cleared. GetObject tries the parameter first, so a stale
    // parameter would hide the new component.
    if (IsGadgetParameter(object))
    {
        m_Parameter = object;
        m_Component.Reset();
        return;
    }
    m_Parameter.Reset();
    m_Component = object;
}

CMatrix_Component* CmAssociatedEntry::GetObject() const
{
    if (CMatrix_Component* parameter = m_Parameter.Get())
        return parameter;
    return m_Component.Get();
}

// Components that aren't parameters have no default alias and yield an empty string.
std::string CmAssociatedEntry::GetDefaultAlias() const
{
    const CMatrix_Component* parameter = m_Parameter.Get();
    return parameter ? CaptionOf(parameter) : std::string();
}

std::string CmAssociatedEntry::GetObjectName() const
{
    if (const CMatrix_Component* parameter = m_Parameter.Get())
        return CaptionOf(parameter);
    if (const CMatrix_Component* component = m_Component.Get())
        return Describe(component);
    return "<unknown>";
}

bool CmAssociatedEntry::MatchesAlias(std::string_view text) const
{
    if (text.empty())
        return false;
    // Without an alias of its own the entry answers to its parameter's caption, unless it is a
    // duplicate. With two entries on a parameter captioned "Gain", the text "gain" matches the
    // first; the second compares its empty alias and fails.
    if (m_Alias.empty() && !m_bDuplicate)
    {
        const std::string fallback = GetDefaultAlias();
        return !fallback.empty() && EqualsNoCase(fallback, text);
    }
    return EqualsNoCase(m_Alias, text);
}

bool CmAssociatedEntry::MatchesBoxAlias(std::string_view text) const
{
    // The empty text is refused because it would otherwise match each entry without a box alias.
    return !text.empty() && EqualsNoCase(m_BoxAlias, text);
}

std::string CmAssociatedEntry::GetDescription() const
{
    return Describe(m_Meta.Get()) + " - " + m_Alias + " - " + Describe(GetObject());
}

void CmAssociatedEntry::Serialize(CArchive& archive)
{
    CxArchive& ar = RequireConfigurationArchive(archive, "AssociatedEntry");
    if (ar.IsStoring())
    {
        // The box alias stands before the duplicate flag although it arrived in a later version,
        // so the reader must test for version 2 before version 1.
        ar << kVersion << m_Alias << m_BoxAlias << static_cast<uint8_t>(m_bDuplicate ? 1 : 0);
        ar.WriteObject(m_Parameter.Get());
        ar.SerializePointer(m_Component);
        return;
    }
    uint8_t version = 0;
    ar >> version;
    // The layout of a newer version is unknown here, so reading on would misinterpret the bytes
    // that follow.
    if (version > kVersion)
    {
        TraceAlert("\v*** AssociatedEntry: stored version %u is newer than %u\v", version, kVersion);
        ar.ThrowArchive(CArchiveException::badSchema);
    }
    ar >> m_Alias;
    // Older streams lack these fields, so they are reset first: version 0 has neither, version 1
    // has the flag but no box alias.
    m_BoxAlias.clear();
    if (version >= 2)
        ar >> m_BoxAlias;
    m_bDuplicate = false;
    if (version >= 1)
    {
        uint8_t duplicate = 0;
        ar >> duplicate;
        m_bDuplicate = duplicate != 0;
    }
    const CRuntimeClass* parameterClass = GadgetParameterClass();
    // The parameter belongs to its gadget, which the stream normally reaches first: one met
    // first here waits for an owner, and a load that fails before goes away with it.
    CObject* parameter = ReadArchiveReference(ar, parameterClass ? parameterClass : CMatrix_Component::GetThisClass());
    // When no parameter class is registered, the read accepts any matrix component, so this test
    // has to come before the cast below. A null parameter is allowed.
    if (parameter && !IsGadgetParameter(parameter))
    {
        TraceAlert("\v*** AssociatedEntry: parameter of class %s refused\v", parameter->GetRuntimeClass()->m_lpszClassName);
        ar.ThrowArchive(CArchiveException::badClass);
    }
    m_Parameter = static_cast<CMatrix_Component*>(parameter);
    ar.SerializePointer(m_Component);
}

MV_SEAM("CmAssociatedServices.parameterCaption", AssociatedServices().parameterCaption);

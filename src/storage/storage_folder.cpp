/*
 * Keeps the tree of storage nodes and lets a folder stand in for its default bin. Calls that
 * recall, query or clear do without a missing default bin, while the save calls create it first.
 * SetParent moves a node and keeps the parent link, child lists, bound space and template counts
 * in step. A node's template count is the number of nodes in its subtree, itself included, that
 * have template entries. Child lists and counts are not archived; they are rebuilt as nodes load.
 * Edits go through SetModified, which also reaches panel keys that refer to the node.
 */
#include "storage/storage_folder.h"

#include <climits>

#include "comm/express.h"
#include "core/cx_archive.h"
#include "core/cx_time.h"
#include "core/notification_queue.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "model/panel_seam.h"
#include "storage/boxing.h"
#include "storage/storage_bin.h"

MV_IMPLEMENT_SERIAL(CMatrix_Storage, CMatrix_Component, 1)

namespace storage_folder_detail {

/// Notification kind of a node's change stamp.
constexpr int32_t kTouchKind = 2;

/// The older class name, which files before the rename carry.
const CRuntimeClassAliasRegistrar g_OldName("CMatrix_StorageGroup", "CMatrix_Storage");

}  // namespace storage_folder_detail

namespace sfd = storage_folder_detail;

CMatrix_Storage::CMatrix_Storage() = default;

CMatrix_Storage::CMatrix_Storage(CMatrix_Component* commissioning)
    : CMatrix_Component(commissioning ? commissioning->GetCommissioner() : nullptr)
{
    // Inside a constructor this runs CMatrix_Storage's own SetParent, even when a derived object
    // is being built. The node is linked to its parent here but not yet listed in the matrix; that
    // takes RegisterInMatrix.
    SetParent(AsStorageNode(commissioning));
}

CMatrix_Storage::CMatrix_Storage(CBoxing_Space* space) : CMatrix_Component(space ? space->GetCommissioner() : nullptr)
{
    m_Space = space;
}

CMatrix_Storage::CMatrix_Storage(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}

// --- forwarded to the default bin ----------------------------------------------------------------

void CMatrix_Storage::OnTimelinePhase(CMatrix_Component* requester, int32_t eventKind, int32_t code, int32_t reserved)
{
    if (CMatrix_StorageBin* bin = PeekDefaultBin())
        bin->OnTimelinePhase(requester, eventKind, code, reserved);
}

bool CMatrix_Storage::IsRecallPending() const
{
    const CMatrix_StorageBin* bin = PeekDefaultBin();
    return bin && bin->IsRecallPending();
}

// Without a default bin a folder counts as active and, in IsEmpty, as empty, so asking never
// creates one. Other bins in the folder have no influence on either answer.
bool CMatrix_Storage::IsActive() const
{
    const CMatrix_StorageBin* bin = PeekDefaultBin();
    return !bin || bin->IsActive();
}

bool CMatrix_Storage::IsEmpty() const
{
    const CMatrix_StorageBin* bin = PeekDefaultBin();
    return !bin || bin->IsEmpty();
}

void CMatrix_Storage::ClearEntries()
{
    if (CMatrix_StorageBin* bin = PeekDefaultBin())
        bin->ClearEntries();
}

bool CMatrix_Storage::HasDefaultBin() const { return PeekDefaultBin() != nullptr; }

// The count covers the whole subtree, so a folder without a template of its own can save when a
// node below it has one.
bool CMatrix_Storage::CanSave() const { return m_TemplateCount != 0; }

void CMatrix_Storage::Load(CMatrix_Component* requester, int32_t mode)
{
    if (CMatrix_StorageBin* bin = PeekDefaultBin())
        bin->Load(requester, mode);
}

void CMatrix_Storage::LoadIntoBox(CMatrix_Component* requester, CBoxing_Box* box, int32_t mode)
{
    if (CMatrix_StorageBin* bin = PeekDefaultBin())
        bin->LoadIntoBox(requester, box, mode);
}

// GetDefaultBin creates the bin on the first save, unlike the PeekDefaultBin used for loading, so
// the returned pointer needs no check.
void CMatrix_Storage::Save(CMatrix_Component* requester) { GetDefaultBin()->Save(requester); }

void CMatrix_Storage::SaveFromBox(CMatrix_Component* requester, CBoxing_Box* box)
{
    GetDefaultBin()->SaveFromBox(requester, box);
}

// --- tree ----------------------------------------------------------------------------------------

CMatrix_StorageBin* CMatrix_Storage::MakeBin()
{
    auto* bin = new CMatrix_StorageBin(GetCommissioner());
    bin->SetParent(this);
    bin->RegisterInMatrix();
    // SetParent has already put the bin into the child list; AddUnique makes sure it is there
    // without entering it twice.
    m_Children.AddUnique(bin);
    return bin;
}

CMatrix_StorageBin* CMatrix_Storage::GetDefaultBin()
{
    if (CMatrix_StorageBin* bin = PeekDefaultBin())
        return bin;
    CMatrix_StorageBin* bin = new CMatrix_StorageBin(GetCommissioner());
    // Set before SetParent and RegisterInMatrix, so that anything asking for the default bin while
    // the new one is being linked finds it and does not create another.
    m_DefaultBin = bin;
    bin->SetParent(this);
    bin->RegisterInMatrix();
    m_Children.AddUnique(bin);
    SetModified(this);
    return bin;
}

CMatrix_StorageBin* CMatrix_Storage::CreateBin()
{
    CMatrix_StorageBin* bin = MakeBin();
    SetModified(this);
    Touch(CxTime::GetCurrentTime(), sfd::kTouchKind);
    return bin;
}

// Applies `delta` to this node and to each ancestor, so the parent links above it must be intact.
// The floor of zero keeps a count from turning negative.
void CMatrix_Storage::MoveTemplateCounts(int32_t delta)
{
    for (CMatrix_Storage* node = this; node; node = node->GetParent())
        node->m_TemplateCount = std::max(0, node->m_TemplateCount + delta);
}

void CMatrix_Storage::SetParent(CMatrix_Storage* folder)
{
    // The space is taken over before the check for an unchanged parent, so calling this again with
    // the same folder refreshes the binding. Detaching with null keeps the old space.
    if (folder)
        m_Space = folder->GetBoundSpace();
    CMatrix_Storage* old = GetParent();
    if (folder == old)
        return;
    // The whole subtree's count moves with the node (not only its own entries), so that a
    // folder whose sub-folder holds the entries leaves no stale count behind.
    const int32_t moved = m_TemplateCount;
    if (old)
    {
        old->m_Children.RemoveComponent(this);
        // A default bin that moves away must not stay the old folder's default, or saves there
        // would still go into a bin that now belongs elsewhere.
        if (old->PeekDefaultBin() == static_cast<CMatrix_Component*>(this))
            old->m_DefaultBin = nullptr;
        if (moved != 0)
            old->MoveTemplateCounts(-moved);
    }
    m_Parent = folder;
    if (folder)
    {
        folder->m_Children.AddUnique(this);
        // Example: a node with count 3 moves between two folders under one top folder that counts
        // 5. The top goes from 5 to 2 when the old branch is reduced, then back to 5 here.
        if (moved != 0)
            folder->MoveTemplateCounts(+moved);
    }
    SetModified(this);
}

CMatrix_Component* CMatrix_Storage::GetPrimaryReference() const { return GetParent(); }

CMatrix_Component* CMatrix_Storage::GetSecondaryReference() const { return GetBoundSpace(); }

void CMatrix_Storage::Rename(const std::string& name)
{
    if (name == m_Name)
        return;
    m_Name = name;
    SetModified(this);
    // The children's display names contain this name, so they are marked too, which lets panel
    // keys that refer to them follow the change.
    for (const auto& slot : m_Children)
        if (CMatrix_Storage* child = slot.Get())
            child->SetModified(child);
    Touch(CxTime::GetCurrentTime(), sfd::kTouchKind);
}

// Can be called again without listing the node twice. The parent is touched even when the node was
// already listed.
void CMatrix_Storage::RegisterInMatrix()
{
    if (CMatrix* root = GetMatrix(); root && !root->GetStorages().Contains(this))
        root->GetStorages().AddTail(this);
    if (CMatrix_Storage* parent = GetParent())
        parent->Touch(CxTime::GetCurrentTime(), sfd::kTouchKind);
}

// --- template ------------------------------------------------------------------------------------

bool CMatrix_Storage::AddTemplateEntry(CMatrix_Component* component)
{
    const bool added = m_Template.AddTemplateEntry(component);
    if (added)
        UpdateTemplateFlag();
    return added;
}

// A node adds one to the counts however many entries it has, so only the change between none and
// some is passed on. Going from 1 entry to 2 changes nothing, and removing the last one subtracts
// 1 from this node and each ancestor.
void CMatrix_Storage::UpdateTemplateFlag()
{
    const bool has = m_Template.HasEntries();
    if (has == m_bHasTemplateEntries)
        return;
    m_bHasTemplateEntries = has;
    MoveTemplateCounts(has ? +1 : -1);
}

// --- component operations ------------------------------------------------------------------------

void CMatrix_Storage::SerializeFolder(CArchive& archive)
{
    CMatrix_Component::Serialize(archive);
    CxArchive& ar = RequireConfigurationArchive(archive, "Storage Folder");
    ar.MapObjectIfLegacy(this);
    if (ar.IsStoring())
    {
        ar << kVersion << m_Name << m_SecondText;
        ar.WriteObject(m_Parent.Get());
        ar.WriteObject(m_DefaultBin.Get());
        ar << GetSavedTimeValue();
        ar.WriteObject(m_Space.Get());
        m_Template.Serialize(ar);
        return;
    }
    uint8_t version = 0;
    ar >> version >> m_Name >> m_SecondText;
    m_Parent = ReadReference<CMatrix_Storage>(ar);
    m_DefaultBin = static_cast<CMatrix_StorageBin*>(ar.ReadObject(CMatrix_StorageBin::GetThisClass()));
    // The checks follow the order of the fields in the stream, not the version numbers. A version
    // 3 file has the saved time and then the older component list; version 4 has the time and a
    // template but no space; from version 5 on all three are present. A new field needs its own
    // check at the place where it is written.
    if (version >= 3)
    {
        uint64_t saved = 0;
        ar >> saved;
        SetSavedTimeValue(saved);
    }
    if (version >= 5)
        m_Space = ReadReference<CBoxing_Space>(ar);
    if (version >= 4)
        m_Template.Serialize(ar);
    else
    {
        // The older form: a plain list of components, turned into template entries.
        const uint64_t count = ar.ReadCount(2);
        // Refused before the loop starts, so a damaged count cannot keep it running.
        if (count > static_cast<uint64_t>(INT_MAX))
            ar.ThrowArchive(CArchiveException::badIndex);
        for (uint64_t i = 0; i < count; ++i)
            if (auto* component = ReadReference<CMatrix_Component>(ar))
                m_Template.AddTemplateEntry(component);
    }
    // The child list is not in the archive, so each node enters itself in its parent's list. The
    // parent must be linked before UpdateTemplateFlag, which climbs through it to count this node
    // in its ancestors.
    if (CMatrix_Storage* parent = GetParent())
        parent->m_Children.AddUnique(this);
    UpdateTemplateFlag();
}

void CMatrix_Storage::Serialize(CArchive& ar) { SerializeFolder(ar); }

std::string CMatrix_Storage::GetTypeName() const { return "Storage Folder"; }

void CMatrix_Storage::OnComponentRemoved(CComponent* component)
{
    CMatrix_Component::OnComponentRemoved(component);
    // The removed component may have been the template's last entry, so the flag is worked out
    // again once the base class has handled the removal.
    UpdateTemplateFlag();
}

void CMatrix_Storage::SetModified(CMatrix_Component* changed)
{
    // Works on a snapshot of the referrers, because marking a key as modified runs further code
    // while the loop is under way.
    for (CComponent* referrer : GetReferrerSnapshot())
        if (IPanelKey* key = AsPanelKey(dynamic_cast<CMatrix_Component*>(referrer)))
            key->GetKeyComponent()->SetModified(key->GetKeyComponent());
    CMatrix_Component::SetModified(changed);
}

std::string CMatrix_Storage::GetShortName() const { return m_Name; }

// Builds the path from this node upwards, putting each ancestor in front. Unlike the paths in the
// storage listing, it has no leading separator.
std::string CMatrix_Storage::GetDisplayName() const
{
    std::string path = GetShortName();
    for (const CMatrix_Storage* node = GetParent(); node; node = node->GetParent())
        path = node->GetShortName() + kPathSeparator + path;
    return path;
}

// Recurses with the new node as parent, so the exported tree has the same nesting as the storages.
// Empty child slots are skipped.
void CMatrix_Storage::ExportExpress(CExpressNode* parent)
{
    if (!parent)
        return;
    auto* node = new CExpressNode(parent, m_bHasTemplateEntries ? eeStorageTag_FolderWithTemplate : eeStorageTag_Folder,
                                  this);
    node->AddText(eeStorageTag_Name, GetShortName());
    node->AddByte(eeStorageTag_Empty, IsEmpty() ? 1 : 0);
    for (const auto& slot : m_Children)
        if (CMatrix_Storage* child = slot.Get())
            child->ExportExpress(node);
}

void CMatrix_Storage::Delete()
{
    CMatrix* root = GetMatrix();
    if (root)
    {
        // Taken off the matrix's list first, so code that reacts to the notices below no longer
        // finds the node there.
        root->GetStorages().Remove(this);
        root->SetModifiedFlag();
    }
    CNotificationQueue::PostDeletedToAll(this);
    // The children are copied out first, since deleting one may alter the list being walked. Each
    // child then removes its own subtree in the same way.
    std::vector<CMatrix_Storage*> children;
    for (const auto& slot : m_Children)
        if (CMatrix_Storage* child = slot.Get())
            children.push_back(child);
    for (CMatrix_Storage* child : children)
        child->Delete();
    m_Children.RemoveAll();
    PostUpdateAllViews(eeStorageHint_NodeDeleted, this);
    // The base class comes last, because the steps before it still use this node's matrix,
    // children and identity.
    CMatrix_Component::Delete();
}

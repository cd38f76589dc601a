/*
 * Keeps the rows behind a tree of meta objects and a list of one meta object's entries, and
 * carries out edits and drops on them. The rows hold plain pointers into the model, so they must
 * be refilled or removed when an object goes away; CMetaListRows::Delete refills its own list,
 * while RemoveMeta leaves the tree rows to its caller. Changes to the model are made under the
 * engine's write lock. For drops, ListEffect and TreeEffect judge what is dragged, and DropOnList
 * and DropOnTree then apply it.
 */
#include "ui/views/meta_rows.h"

#include <algorithm>

#include "core/read_write_lock.h"
#include "core/utility.h"
#include "engine/request_queue.h"
#include "gadgets/gadget.h"
#include "gadgets/gadget_parameter.h"
#include "model/matrix.h"
#include "model/meta_object.h"
#include "model/node.h"
#include "model/signal.h"
#include "model/view_information.h"
#include "modules/alarm.h"
#include "modules/priority_stack.h"
#include "storage/storage_bin.h"
#include "timing/gpi.h"

namespace meta_rows {

constexpr char kUnnamed[] = "<Unnamed Meta Gadget>";
constexpr char kPathSeparator[] = " \xE2\x80\xA2 ";  // " • "

std::string OwnerName(const CmAssociated* meta)
{
    const CMatrix_Component* owner = meta ? meta->GetOwner() : nullptr;
    return owner ? owner->GetDisplayName() : std::string();
}

/// `text` cut after `limit` code points of UTF-8.
std::string CutCodePoints(const std::string& text, int limit)
{
    // Bytes of the form 10xxxxxx continue a code point and are not counted, so the cut falls
    // before a lead byte and splits no character. With a limit of 2, "aéb" is cut at byte 3, where
    // the third code point starts, and gives "aé".
    int count = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == limit)
            return text.substr(0, i);
    return text;
}

}  // namespace meta_rows

// --- the tree ----------------------------------------------------------------------------------

void CMetaTreeRows::Fill(CMatrix& root)
{
    m_Rows.clear();
    // Components of another type, meta objects without an owner and those waiting for deletion get
    // no row.
    for (CMatrix_Component* component : root.GetAssociated())
        if (auto* meta = dynamic_cast<CmAssociated*>(component); meta && meta->GetOwner() && !meta->IsDeletePending())
            m_Rows.push_back({meta, LabelOf(*meta), ImageOf(*meta)});
    // Sorts by the owner's name itself, so the placeholder label of an unnamed owner plays no
    // part. Equal names keep the order of the matrix.
    std::stable_sort(m_Rows.begin(), m_Rows.end(), [](const SMetaTreeRow& a, const SMetaTreeRow& b) {
        return CompareNatural(meta_rows::OwnerName(a.meta), meta_rows::OwnerName(b.meta), true) < 0;
    });
}

std::string CMetaTreeRows::LabelOf(const CmAssociated& meta)
{
    std::string name = meta_rows::OwnerName(&meta);
    return name.empty() ? meta_rows::kUnnamed : name;
}

int CMetaTreeRows::ImageOf(const CmAssociated& meta)
{
    return meta.HasEntries() ? kImageWithEntries : kImageEmpty;
}

int CMetaTreeRows::Find(const CmAssociated* meta) const
{
    for (size_t i = 0; i < m_Rows.size(); ++i)
        if (m_Rows[i].meta == meta)
            return static_cast<int>(i);
    return -1;
}

bool CMetaTreeRows::Refresh(const CmAssociated* meta)
{
    const int row = Find(meta);
    // Fill stores no null pointer, so a null meta finds no row and returns here before it is
    // dereferenced.
    if (row < 0)
        return false;
    // The row is updated where it stands. A changed name may belong elsewhere in the order, which
    // the next Fill restores.
    m_Rows[static_cast<size_t>(row)].label = LabelOf(*meta);
    m_Rows[static_cast<size_t>(row)].image = ImageOf(*meta);
    return true;
}

void CMetaTreeRows::Remove(const CmAssociated* meta)
{
    // Compares addresses and does not read the object.
    std::erase_if(m_Rows, [meta](const SMetaTreeRow& row) { return row.meta == meta; });
}

// --- the list ----------------------------------------------------------------------------------

void CMetaListRows::Fill(CmAssociated* meta)
{
    // Remembered for Delete, which changes this object and fills again from it. Null empties the
    // list.
    m_pMeta = meta;
    m_Rows.clear();
    if (meta)
        for (CmAssociatedEntry* entry : meta->GetEntries())
            if (entry)
                m_Rows.push_back(entry);
    // Reuses the column and direction last chosen, so a refill keeps the user's order.
    Sort(m_SortColumn, m_Ascending);
}

std::string CMetaListRows::ParameterPath(const CmAssociatedEntry& entry)
{
    const auto* parameter = dynamic_cast<const CGadget_Parameter*>(entry.GetObject());
    if (!parameter)
        return {};
    // The gadgets from the parameter's up to the root (or to the first without a name), shown
    // root first.
    std::string path;
    for (const CGadget* gadget = parameter->GetGadget(); gadget; gadget = gadget->GetParent())
    {
        const std::string name = gadget->GetIdentifier();
        if (name.empty())
            break;
        // The walk goes upwards, so each name is put in front: "EQ" becomes "Desk • EQ", and a
        // parameter "Gain" is appended at the end to give "Desk • EQ • Gain".
        path = path.empty() ? name : name + meta_rows::kPathSeparator + path;
    }
    return path + meta_rows::kPathSeparator + parameter->GetName();
}

std::string CMetaListRows::Text(const CmAssociatedEntry& entry, int column)
{
    switch (column)
    {
    case kAliasColumn:
        return entry.GetAlias();
    case kBoxAliasColumn:
        return entry.GetBoxAlias();
    case kComponentColumn:
        return entry.GetObjectName();
    case kTypeColumn:
        if (const CMatrix_Component* object = entry.GetObject())
            return object->GetTypeName();
        return {};
    default:
        return {};
    }
}

bool CMetaListRows::HasNoUsableName(const CmAssociatedEntry& entry)
{
    // An alias of its own is enough. Without one the entry depends on its default alias, which
    // must be present and not a duplicate.
    return entry.GetAlias().empty() && (entry.GetDefaultAlias().empty() || entry.IsDuplicate());
}

void CMetaListRows::Sort(int column, bool ascending)
{
    if (column < 0 || column >= kColumns)
        return;
    m_SortColumn = column;
    m_Ascending = ascending;
    // Descending order flips the test instead of reversing the result, so entries equal in both
    // the column and the component name keep their order. Equal entries compare false both ways,
    // as std::stable_sort requires.
    std::stable_sort(m_Rows.begin(), m_Rows.end(), [&](const CmAssociatedEntry* a, const CmAssociatedEntry* b) {
        int order = CompareNatural(Text(*a, column), Text(*b, column), true);
        if (order == 0)
            order = CompareNatural(Text(*a, kComponentColumn), Text(*b, kComponentColumn), true);
        return ascending ? order < 0 : order > 0;
    });
}

void CMetaListRows::ClickColumn(int column)
{
    if (column < 0 || column >= kColumns)
        return;
    // A second click on the sorted column turns the direction round; another column starts
    // ascending.
    Sort(column, column == m_SortColumn ? !m_Ascending : true);
}

bool CMetaListRows::SetText(size_t row, int column, const std::string& text)
{
    // Only the two alias columns can be edited. The row is an index into the current order, and an
    // edit does not sort again, so it stays valid afterwards.
    if (row >= m_Rows.size() || (column != kAliasColumn && column != kBoxAliasColumn))
        return false;
    CmAssociatedEntry* entry = m_Rows[row];
    std::string cut = meta_rows::CutCodePoints(text, kAliasLimit);
    {
        // Scripts and panels look entries up by these names while the configuration runs.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        if (column == kAliasColumn)
            entry->SetAlias(std::move(cut));
        else
            entry->SetBoxAlias(std::move(cut));
    }
    entry->SetModified(entry);
    return true;
}

void CMetaListRows::Delete(const std::vector<CmAssociatedEntry*>& entries)
{
    if (!m_pMeta || entries.empty())
        return;
    bool removed = false;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        // Only an entry that this meta object's list gave up is deleted; one that belongs
        // elsewhere is left alone.
        for (CmAssociatedEntry* entry : entries)
            if (m_pMeta->GetEntries().Remove(entry))
            {
                entry->Delete();
                removed = true;
            }
    }
    if (removed)
        m_pMeta->SetModified(m_pMeta);
    // Without this rebuild m_Rows would keep pointers to the entries just deleted.
    Fill(m_pMeta);
}

// --- drops -------------------------------------------------------------------------------------

namespace meta_drop {

template <class... T>
bool IsAnyOf(const CMatrix_Component* component)
{
    // A dynamic_cast of null gives null, so a null component matches no type and callers need no
    // check of their own. Derived classes match as well.
    return ((dynamic_cast<const T*>(component) != nullptr) || ...);
}

uint32_t ListEffect(bool metaShown, const std::vector<CMatrix_Component*>& dragged)
{
    if (!metaShown)
        return kEffectNone;
    // One fitting component is enough to accept the whole drag; an empty drag gives no effect.
    for (const CMatrix_Component* component : dragged)
        if (IsAnyOf<CGadget_Parameter, CModule_AlarmStack, CModule_PriorityStack, CMatrix_StorageBin, CGpi, CmSignal,
                    CMatrix_ViewInformation, CmNode>(component))
            return kEffectLink;
    return kEffectNone;
}

uint32_t TreeEffect(const std::vector<CMatrix_Component*>& dragged)
{
    // Differs from ListEffect in two kinds: gadgets are accepted here, views are not.
    for (const CMatrix_Component* component : dragged)
        if (IsAnyOf<CGadget, CGadget_Parameter, CMatrix_StorageBin, CModule_AlarmStack, CModule_PriorityStack, CGpi,
                    CmSignal, CmNode>(component))
            return kEffectLink;
    return kEffectNone;
}

size_t DropOnList(CmAssociated& meta, const std::vector<CMatrix_Component*>& dragged)
{
    size_t added = 0;
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        for (CMatrix_Component* component : dragged)
            if (component)
            {
                // Does not test the type: each component that is not null becomes an entry.
                meta.AddEntry(component);
                ++added;
            }
    }
    if (added)
        meta.SetModified(&meta);
    return added;
}

STreeDropResult DropOnTree(CmAssociated* target, const std::vector<CMatrix_Component*>& dragged)
{
    STreeDropResult result;
    // Held until the function returns, so making meta objects and adding entries happen under one
    // lock.
    CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
    for (CMatrix_Component* component : dragged)
    {
        if (!component)
            continue;
        if (IsAnyOf<CmSignal, CmNode>(component))
        {
            // A signal makes its meta object (once); a crosspoint has none and makes none.
            component->GetMeta(true);
            // Signals and nodes do not become entries of the target. A signal asks for a refill
            // wherever it lands, a node only when dropped on a target. Once set, the flag stays
            // set for the rest of the drag.
            result.refill |= target != nullptr || dynamic_cast<CmSignal*>(component) != nullptr;
        }
        else if (target)
        {
            target->AddEntry(component);
            // Reported to the caller; unlike DropOnList, this function does not mark the target as
            // modified.
            result.changed = true;
        }
    }
    return result;
}

void RemoveMeta(CMatrix& root, CmAssociated& meta)
{
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        // The meta object is taken from the root's list and from its owner before it is deleted,
        // so neither keeps a pointer to it. The owner has to be read while the object still
        // exists.
        root.GetAssociated().Remove(&meta);
        if (CMatrix_Component* owner = meta.GetOwner())
            owner->SetMeta(nullptr);
        meta.Delete();
    }
    root.SetModifiedFlag();
}

}  // namespace meta_drop

/*
 * Builds and edits the tree of spaces, boxes, map entries and links, and reads and writes it
 * through the archive. Lookups walk these arrays: a box finds the entry for a signal through its
 * space's map entries, and an entry finds its signal through the link for that box. Binding goes
 * through SetLink, which has the space strip the signal from its other target links.
 * CollectRelated uses the same lookups to turn a signal's captures into stores that name map
 * entries. A space must be known to its boxes and entries before lookups or target binding work
 * across them.
 */
#include "storage/boxing.h"

#include <climits>

#include "core/cx_archive.h"
#include "core/text_compare.h"
#include "core/utility.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "storage/boxed_entries.h"
#include "storage/stored_entries.h"

MV_IMPLEMENT_SERIAL(CBoxing_Core, CMatrix_Component, 1)
MV_IMPLEMENT_SERIAL(CBoxing_Space, CMatrix_Component, 1)
MV_IMPLEMENT_SERIAL(CBoxing_Box, CMatrix_Component, 1)
MV_IMPLEMENT_SERIAL(CBoxing_MapEntry, CMatrix_Component, 1)
MV_IMPLEMENT_SERIAL(CBoxing_MapLink, CMatrix_Component, 1)

namespace boxing_detail {

/// Last number tried for spaces and boxes, and for map entries.
constexpr int kLastSpaceNumber = 998;
constexpr int kLastEntryNumber = 99998;
/// Capture kinds a map entry offers.
constexpr int32_t kCaptureConnection = 1;
constexpr int32_t kCaptureMeta = 3;
constexpr int32_t kCaptureLabel = 108;
constexpr int32_t kCaptureLabelColumn = 8;

/// The first name of "base", "base 1" ... "base <last>" that `taken` refuses; the last one
/// tried when all are taken. With `numberFirst` the plain base is not tried.
template <class Taken>
std::string FreeName(const std::string& base, int last, bool numberFirst, const Taken& taken)
{
    // Only the unnumbered form is tested here. With "New Space" and "New Space 1" taken, the loop
    // below goes on to return "New Space 2".
    if (!numberFirst && !taken(base))
        return base;
    std::string name;
    // Counting restarts at 1 on each call, so gaps are filled: with "Target Entry 1" and "Target
    // Entry 3" present the result is "Target Entry 2". If every number is taken, the loop ends
    // with the name for `last`, which is then a duplicate.
    for (int n = 1; n <= last; ++n)
    {
        name = base + " " + std::to_string(n);
        if (!taken(name))
            break;
    }
    return name;
}

/// An owning array: count, then each element as an object; reading claims each element.
template <class T>
void SerializeOwnedArray(CArchive& ar, CBoxingArray<T>& array)
{
    if (ar.IsStoring())
    {
        ar.WriteCount(static_cast<uint64_t>(array.GetSize()));
        for (const auto& slot : array)
            ar.WriteObject(slot.Get());
        return;
    }
    const uint64_t count = ar.ReadCount(2);
    // Array sizes are handled as int, so a larger count is refused before the present elements are
    // deleted.
    if (count > static_cast<uint64_t>(INT_MAX))
        ar.ThrowArchive(CArchiveException::badIndex);
    // Reading replaces the contents: elements held before the read are deleted, not merged with
    // the new ones.
    array.DeleteAll();
    for (uint64_t i = 0; i < count; ++i)
        array.Add(static_cast<T*>(ar.ReadOwnedObject(T::GetThisClass())));
}

void NotifyViews(CMatrix_Component* component, int32_t hint, CObject* object)
{
    component->UpdateAllViews(nullptr, hint, object);
}

}  // namespace boxing_detail

namespace bxd = boxing_detail;

// =============================================================================================
// Core

CBoxing_Core::CBoxing_Core() = default;

CBoxing_Core::CBoxing_Core(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}

// The name is chosen before the space joins m_Spaces, so the search sees only the other spaces.
// SetName raises the changed hint at that point, ahead of the added hint; a view can therefore
// hear of the space before GetSpaces() holds it.
CBoxing_Space* CBoxing_Core::AddSpace()
{
    auto* space = new CBoxing_Space(GetCommissioner());
    space->SetName(bxd::FreeName("New Space", bxd::kLastSpaceNumber, false,
                                 [this](const std::string& name) { return FindSpaceByName(name) != nullptr; }));
    m_Spaces.Add(space);
    bxd::NotifyViews(this, eeBoxingHint_SpaceAdded, space);
    return space;
}

bool CBoxing_Core::RemoveSpace(CBoxing_Space* space)
{
    if (!space || m_Spaces.IndexOf(space) < 0)
        return false;
    // Taken out first and deleted last: during the hint the space is no longer in the array, but
    // the pointer passed to the views is still valid.
    m_Spaces.RemoveComponent(space);
    bxd::NotifyViews(this, eeBoxingHint_SpaceRemoved, space);
    delete space;
    return true;
}

CBoxing_Space* CBoxing_Core::FindSpaceByName(const std::string& name) const
{
    // Both sides are collapsed the same way, so a stored name with doubled blanks also blocks the
    // plain form when AddSpace looks for a free name.
    const std::string wanted = CollapseBlanks(name);
    for (const auto& slot : m_Spaces)
        if (CBoxing_Space* space = slot.Get(); space && EqualsNoCase(CollapseBlanks(space->GetName()), wanted))
            return space;
    return nullptr;
}

void CBoxing_Core::Serialize(CArchive& ar)
{
    if (SerializeStoreVersion(ar, kSchema) != 0)
        bxd::SerializeOwnedArray(ar, m_Spaces);
}

std::string CBoxing_Core::GetTypeName() const { return "Boxing_Core"; }

// =============================================================================================
// Space

CBoxing_Space::CBoxing_Space() = default;

CBoxing_Space::CBoxing_Space(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}

bool CBoxing_Space::SetName(const std::string& name)
{
    // This comparison is exact, unlike the lookups, so changing only the case of a letter counts
    // as a change. Uniqueness is not checked here; the Add methods pick a free name themselves.
    if (m_Name == name)
        return false;
    m_Name = name;
    bxd::NotifyViews(this, eeBoxingHint_SpaceChanged, this);
    return true;
}

CBoxing_Box* CBoxing_Space::AddBox()
{
    // The box gets its space at construction, because FindEntry reaches the map entries only
    // through that pointer.
    auto* box = new CBoxing_Box(GetCommissioner(), this);
    box->SetName(bxd::FreeName("New Box", bxd::kLastSpaceNumber, false,
                               [this](const std::string& name) { return FindBoxByName(name) != nullptr; }));
    m_Boxes.Add(box);
    bxd::NotifyViews(this, eeBoxingHint_SpaceChanged, this);
    return box;
}

bool CBoxing_Space::RemoveBox(CBoxing_Box* box)
{
    // Delete has already destroyed the box when the hint goes out, so the hint carries the space
    // instead. A null slot is never matched by the entries' FindLink, so links that lost their box
    // no longer answer for any box.
    if (!m_Boxes.Delete(box))
        return false;
    bxd::NotifyViews(this, eeBoxingHint_SpaceChanged, this);
    return true;
}

CBoxing_Box* CBoxing_Space::FindBoxByName(const std::string& name) const
{
    for (const auto& slot : m_Boxes)
        if (CBoxing_Box* box = slot.Get(); box && EqualsNoCase(box->GetName(), name))
            return box;
    return nullptr;
}

CBoxing_MapEntry* CBoxing_Space::AddMapEntry(int32_t kind)
{
    auto* entry = new CBoxing_MapEntry(GetCommissioner(), this, kind);
    // Numbering starts at once, so the first target entry is "Target Entry 1". Any kind other than
    // target takes the "Source Entry" name.
    entry->SetName(bxd::FreeName(kind == eeBoxingEntry_Target ? "Target Entry" : "Source Entry",
                                 bxd::kLastEntryNumber, true,
                                 [this](const std::string& name) { return FindMapEntryByName(name) != nullptr; }));
    m_MapEntries.Add(entry);
    // Marks the entry as owned by this space, the same mark ReadMapEntries sets and tests to keep
    // an entry out of a second array.
    entry->SetAdopted();
    bxd::NotifyViews(this, eeBoxingHint_MapEntries, entry);
    return entry;
}

bool CBoxing_Space::RemoveMapEntry(CBoxing_MapEntry* entry)
{
    if (!m_MapEntries.Delete(entry))
        return false;
    // The entry is gone by now, so the views get null in place of a dangling pointer.
    bxd::NotifyViews(this, eeBoxingHint_MapEntries, nullptr);
    return true;
}

CBoxing_MapEntry* CBoxing_Space::FindMapEntryByName(const std::string& name) const
{
    for (const auto& slot : m_MapEntries)
        if (CBoxing_MapEntry* entry = slot.Get(); entry && EqualsNoCase(entry->GetName(), name))
            return entry;
    return nullptr;
}

// Covers all boxes of the space, and the entry that is being bound as well. `keep` is the one link
// that must survive, since SetLink still uses and returns it. Source entries are skipped because
// they may share a signal.
void CBoxing_Space::RemoveTargetLinksTo(const CmSignal* signal, const CBoxing_MapLink* keep)
{
    for (const auto& slot : m_MapEntries)
        if (CBoxing_MapEntry* entry = slot.Get(); entry && entry->IsTargetEntry())
            entry->RemoveLinksToSignal(signal, keep);
}

void CBoxing_Space::Serialize(CArchive& ar)
{
    const uint8_t schema = SerializeStoreVersion(ar, kSchema);
    if (ar.IsStoring())
        ar << m_Name;
    else
        ar >> m_Name;
    // Boxes come before map entries in the record, and a schema 0 record ends after them, leaving
    // m_MapEntries as it was.
    bxd::SerializeOwnedArray(ar, m_Boxes);
    if (schema == 0)
        return;
    if (ar.IsStoring())
    {
        ar.WriteCount(static_cast<uint64_t>(m_MapEntries.GetSize()));
        for (const auto& slot : m_MapEntries)
            ar.WriteObject(slot.Get());
    }
    else
        ReadMapEntries(ar);
}

// Differs from SerializeOwnedArray in using ReadObject and then claiming the result, which allows
// an element that is only partly read. Such an entry may not have its kind or links yet, so
// nothing here may depend on them.
void CBoxing_Space::ReadMapEntries(CArchive& ar)
{
    const uint64_t count = ar.ReadCount(2);
    if (count > static_cast<uint64_t>(INT_MAX))
        ar.ThrowArchive(CArchiveException::badIndex);
    m_MapEntries.DeleteAll();
    for (uint64_t i = 0; i < count; ++i)
    {
        // The entry may be the one whose data are being read right now (this space was read
        // from inside it); it is adopted all the same, but by one space only.
        auto* entry = static_cast<CBoxing_MapEntry*>(ar.ReadObject(CBoxing_MapEntry::GetThisClass()));
        if (entry)
        {
            ar.ClaimLastObject();
            // Two owning arrays holding one entry would delete it twice. The test also stops an
            // entry listed twice in the same space, since the first pass has set the mark.
            if (entry->IsAdopted())
                ar.ThrowArchive(CArchiveException::badIndex, "a map entry of two spaces");
            entry->SetAdopted();
        }
        m_MapEntries.Add(entry);
    }
}

std::string CBoxing_Space::GetTypeName() const { return "Box.Space"; }

// =============================================================================================
// Box

CBoxing_Box::CBoxing_Box() = default;

CBoxing_Box::CBoxing_Box(CCommissioner* commissioner, CBoxing_Space* space) : CMatrix_Component(commissioner)
{
    m_Space = space;
}

bool CBoxing_Box::SetName(const std::string& name) { return AssignIfChanged(m_Name, name); }

// Goes through the space's entries in array order and returns the first match, so when several
// source entries share a signal the earliest one wins. A box without a space, or a null signal,
// finds nothing.
CBoxing_MapEntry* CBoxing_Box::FindEntry(const CmSignal* signal, bool sourcesOnly) const
{
    const CBoxing_Space* space = m_Space.Get();
    if (!space || !signal)
        return nullptr;
    for (const auto& slot : space->GetMapEntries())
    {
        CBoxing_MapEntry* entry = slot.Get();
        if (!entry || (sourcesOnly && entry->GetKind() != eeBoxingEntry_Source))
            continue;
        // Only the link for this box counts: an entry bound to the same signal in another box is
        // passed over. Signals are compared by pointer.
        if (const CBoxing_MapLink* link = entry->FindLink(this); link && link->GetSignal() == signal)
            return entry;
    }
    return nullptr;
}

CBoxing_MapEntry* CBoxing_Box::FindSourceEntryForSignal(const CmSignal* signal) const { return FindEntry(signal, true); }

CBoxing_MapEntry* CBoxing_Box::FindEntryForSignal(const CmSignal* signal) const { return FindEntry(signal, false); }

void CBoxing_Box::Serialize(CArchive& ar)
{
    SerializeStoreVersion(ar, kSchema);
    if (ar.IsStoring())
    {
        ar.WriteObject(m_Space.Get());
        ar << m_Name;
        return;
    }
    // At its first occurrence the space is read in full here, before this box has its name.
    m_Space = static_cast<CBoxing_Space*>(ar.ReadObject(CBoxing_Space::GetThisClass()));
    ar >> m_Name;
}

std::string CBoxing_Box::GetTypeName() const { return "Box"; }

// =============================================================================================
// Map entry

CBoxing_MapEntry::CBoxing_MapEntry() = default;

// Without a space the kind falls back to none, whatever was asked for, so the entry does not act
// as a target.
CBoxing_MapEntry::CBoxing_MapEntry(CCommissioner* commissioner, CBoxing_Space* space, int32_t kind)
    : CMatrix_Component(commissioner), m_Kind(space ? kind : eeBoxingEntry_None)
{
    m_Space = space;
}

bool CBoxing_MapEntry::SetName(const std::string& name) { return AssignIfChanged(m_Name, name); }

CBoxing_MapLink* CBoxing_MapEntry::FindLink(const CBoxing_Box* box) const
{
    if (!box)
        return nullptr;
    for (const auto& slot : m_Links)
        if (CBoxing_MapLink* link = slot.Get(); link && link->GetBox() == box)
            return link;
    return nullptr;
}

CmSignal* CBoxing_MapEntry::SignalIn(const CBoxing_Box* box) const
{
    const CBoxing_MapLink* link = FindLink(box);
    return link ? link->GetSignal() : nullptr;
}

// Keeps one link per box by reusing the link FindLink returns, and keeps a signal on one target
// link per space. If target entry T1 binds signal S in box A and T2 is then set to S in box B,
// T1's link is deleted and T2's remains. This method marks the entry modified but sends no hint of
// its own; entries that lose links send theirs.
CBoxing_MapLink* CBoxing_MapEntry::SetLink(CBoxing_Box* box, CmSignal* signal)
{
    CBoxing_Space* space = m_Space.Get();
    if (CBoxing_MapLink* link = FindLink(box))
    {
        // Runs even if the link already names the signal, so other target links to it are still
        // cleared. Passing `link` as the one to keep prevents the deletion of the object used in
        // the next step.
        if (IsTargetEntry() && space)
            space->RemoveTargetLinksTo(signal, link);
        if (link->SetSignal(signal))
            SetModified(this);
        return link;
    }
    // FindLink returns null for a null box, so that case always arrives here and takes the
    // commissioner from the entry.
    auto* link = new CBoxing_MapLink(box ? box->GetCommissioner() : GetCommissioner(), box, signal);
    m_Links.Add(link);
    if (IsTargetEntry() && space)
        space->RemoveTargetLinksTo(signal, link);
    SetModified(this);
    return link;
}

bool CBoxing_MapEntry::RemoveLink(const CBoxing_Box* box)
{
    CBoxing_MapLink* link = FindLink(box);
    if (!link)
        return false;
    // The array owns its links, so this also destroys the link; callers must not hold on to a
    // pointer from FindLink or SetLink.
    m_Links.Delete(link);
    SetModified(this);
    return true;
}

void CBoxing_MapEntry::RemoveLinksToSignal(const CmSignal* signal, const CBoxing_MapLink* keep)
{
    // Matches are gathered first because deleting from m_Links inside the loop would change the
    // array being walked. A null signal matches links that have no signal.
    std::vector<CBoxing_MapLink*> doomed;
    for (const auto& slot : m_Links)
        if (CBoxing_MapLink* link = slot.Get(); link && link != keep && link->GetSignal() == signal)
            doomed.push_back(link);
    if (doomed.empty())
        return;
    for (CBoxing_MapLink* link : doomed)
        m_Links.Delete(link);
    SetModified(this);
    bxd::NotifyViews(this, eeBoxingHint_MapEntries, this);
}

// The space is written between the name and the kind, and may itself contain this entry. When
// reading, ReadMapEntries can therefore meet this object while only its name is set. m_bAdopted is
// deliberately left alone here, as the nested read may just have set it.
void CBoxing_MapEntry::Serialize(CArchive& ar)
{
    const uint8_t schema = SerializeStoreVersion(ar, kSchema);
    if (ar.IsStoring())
    {
        ar << m_Name;
        ar.WriteObject(m_Space.Get());
        ar << m_Kind;
    }
    else
    {
        ar >> m_Name;
        m_Space = static_cast<CBoxing_Space*>(ar.ReadObject(CBoxing_Space::GetThisClass()));
        // Schema 0 records carry no kind, and their entries are taken as targets.
        if (schema != 0)
            ar >> m_Kind;
        else
            m_Kind = eeBoxingEntry_Target;
    }
    bxd::SerializeOwnedArray(ar, m_Links);
}

std::string CBoxing_MapEntry::GetTypeName() const { return "Box.MapEntry"; }

std::string CBoxing_MapEntry::GetDisplayName() const { return m_Name; }

// Appends to `values` without clearing it. The label choice needs the root matrix for the column's
// type name, so an entry outside a configuration offers just the first two.
bool CBoxing_MapEntry::GetValueStrings(std::vector<SValueString>& values) const
{
    values.push_back({bxd::kCaptureConnection, "Connection"});
    values.push_back({bxd::kCaptureMeta, "Meta"});
    if (const CMatrix* root = GetMatrix())
        values.push_back({bxd::kCaptureLabel,
                          FormatStoreText("Label - %02d %s", bxd::kCaptureLabelColumn,
                                          root->GetLabelTypeName(bxd::kCaptureLabelColumn, true).c_str())});
    return true;
}

// Lets the signal bound in this box make its ordinary captures, then replaces connections and
// labels with boxed stores that carry the matching map entry. Other stores are passed on
// unchanged, apart from boxed meta parameters, which get their entry filled in. Nothing is added
// when the entry has no signal in the box.
void CBoxing_MapEntry::CollectRelated(std::vector<CMatrix_Store*>& list, CMatrix_StorageTemplateEntry* entry,
                                      CBoxing_Box* box)
{
    // SignalIn gives null for a null box, so past the return below `box` can be used without a
    // further test.
    CmSignal* signal = SignalIn(box);
    if (!signal)
        return;
    std::vector<CMatrix_Store*> captured;
    // Collected into a separate list so that stores already in `list` are not converted.
    signal->CollectRelated(captured, entry, nullptr);
    for (CMatrix_Store* store : captured)
    {
        if (auto* connect = DynamicDowncast<CMatrix_StoreSignal>(store))
        {
            // The source is read, and the new store built, before the plain store is given up with
            // Delete(). If no source entry of the box names this source, or the source is null,
            // the boxed store gets a null entry along with the signal pointer.
            CmSignal* source = connect->GetSource();
            list.push_back(new CMatrix_StoreBoxedSignal(GetCommissioner(), signal, this, source,
                                                         box->FindSourceEntryForSignal(source)));
            connect->Delete();
        }
        else if (auto* label = DynamicDowncast<CMatrix_StoreSignalLabel>(store))
        {
            // The entry is looked up among source entries only, even though the capture started
            // from this entry, which may be a target.
            CmSignal* labelled = label->GetSignal();
            list.push_back(new CMatrix_StoreBoxedSignalLabel(GetCommissioner(), labelled,
                                                              box->FindSourceEntryForSignal(labelled),
                                                              label->GetLabelIndex(), label->GetText()));
            label->Delete();
        }
        else
        {
            // Here an entry of any kind will do, so the first one in the space's order that is
            // bound to the signal in this box is used.
            if (auto* meta = DynamicDowncast<CMatrix_StoreBoxedMetaParameter>(store))
                meta->SetMapEntry(box->FindEntryForSignal(meta->GetSignal()));
            list.push_back(store);
        }
    }
}

// =============================================================================================
// Map link

CBoxing_MapLink::CBoxing_MapLink() = default;

CBoxing_MapLink::CBoxing_MapLink(CCommissioner* commissioner, CBoxing_Box* box, CmSignal* signal)
    : CMatrix_Component(commissioner)
{
    m_Box = box;
    m_Signal = signal;
}

// The result tells SetLink whether the entry needs marking as modified; the link marks nothing
// itself.
bool CBoxing_MapLink::SetSignal(CmSignal* signal)
{
    if (m_Signal.Get() == signal)
        return false;
    m_Signal = signal;
    return true;
}

void CBoxing_MapLink::Serialize(CArchive& ar)
{
    SerializeStoreVersion(ar, kSchema);
    if (ar.IsStoring())
    {
        ar.WriteObject(m_Box.Get());
        ar.WriteObject(m_Signal.Get());
        return;
    }
    // Box and signal must be read in the order they were written, since each is cast straight to
    // its expected class.
    m_Box = static_cast<CBoxing_Box*>(ar.ReadObject(CBoxing_Box::GetThisClass()));
    m_Signal = static_cast<CmSignal*>(ar.ReadObject(CmSignal::GetThisClass()));
}

std::string CBoxing_MapLink::GetTypeName() const { return "Box.MapLink"; }

// =============================================================================================
// The configuration's core

std::shared_ptr<CBoxing_Core> GetBoxingCore(CMatrix& root)
{
    // The test and the creation happen under one write lock, so two threads asking at once get the
    // same core.
    CxLockGuard guard(root.GetLockSlot(), CxLockGuard::eLockWrite);
    std::shared_ptr<CBoxing_Core>& core = root.GetBoxingCore();
    if (!core)
        core.reset(new CBoxing_Core(&root.GetCommissioner()));
    // Returned as a shared pointer copy: a caller keeps its core alive even if SetBoxingCore
    // replaces it meanwhile.
    return core;
}

// Takes ownership of the raw pointer, so it must not already belong to another shared pointer.
// After a null, the next GetBoxingCore call makes an empty core.
void SetBoxingCore(CMatrix& root, CBoxing_Core* core)
{
    // Declared outside the locked block so that the old core, with all its spaces, is released
    // after the lock is dropped; inside it, those destructors would run while the root is locked.
    std::shared_ptr<CBoxing_Core> replaced;
    {
        CxLockGuard guard(root.GetLockSlot(), CxLockGuard::eLockWrite);
        replaced = std::exchange(root.GetBoxingCore(), std::shared_ptr<CBoxing_Core>(core));
    }
}

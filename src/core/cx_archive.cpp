/*
 * Reads and writes object streams in which configuration components appear whole or only by
 * number. WriteObject and ReadObject are the way in: ReadTag tells object numbers, classes and
 * references apart, and whole components go through ReadObjectData, which tracks the current
 * parent and registers or collects them. Component pointers take the same way in component mode;
 * in plain mode they are stored as numbers and wait in m_PendingPointers for ResolveReferences.
 * Both directions keep a running object and class numbering and the switch to wide numbers, so
 * reader and writer must make matching calls in the same order, with modes, document and
 * commissioner set beforehand.
 */
#include "core/cx_archive.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/commissioner.h"
#include "core/matrix_component.h"
#include "core/trace.h"

// ---------------------------------------------------------------------------------------------
// Old class names

const SLegacyClassName g_LegacyClassNames[22] = {
    {"CConsole", "CPanel"},
    {"CConsole_Page", "CPanel_Page"},
    {"CConsole_Item", "CPanel_Item"},
    {"CConsole_Layer", "CPanel_Button"},
    {"CConsolePool", "CPanel_Pool"},
    {"CConsolePage_Item", "CPanelPage_Item"},
    {"CConsolePage_BoxText", "CPanelPageItem_BoxText"},
    {"CConsolePage_DynamicButtons", "CPanelPageItem_DynamicButtons"},
    {"CConsolePage_DynamicDialog", "CPanelPageItem_DynamicDialog"},
    {"CConsolePage_GroupBox", "CPanelPageItem_GroupBox"},
    {"CConsolePage_MonitorWall", "CPanelPageItem_MonitorWall"},
    {"CConsolePage_Scheduler", "CPanelPageItem_Scheduler"},
    {"CConsolePage_View", "CPanelPageItem_View"},
    {"CConsolePage_VisualLink", "CPanelPageItem_VisualLink"},
    {"CPanelPageItem_PeekMeter", "CPanelPageItem_PeakMeter"},
    {"CGadget_Container", "ZxObsolete_Gadget_Container"},
    {"CMatrix_StorageGroup", "CMatrix_Storage"},
    {"CMatrix_Node", "CmNode"},
    {"CMatrix_Layer", "CmLayer"},
    {"CMatrix_Signal", "CmSignal"},
    {"CMatrix_Family", "CmSignal_Family"},
    {"CAsset_LcdButtonBitmap", "CAsset_LcdButtonBitmap_36x24"},
};

void RegisterLegacyClassNames()
{
    // The table above holds only string literals, so it is constant-initialized and can be walked
    // even while other globals are still being constructed.
    static std::once_flag once;
    std::call_once(once, [] {
        for (const SLegacyClassName& entry : g_LegacyClassNames)
            CRuntimeClass::RegisterAlias(entry.oldName, entry.currentName, 1);
    });
}

namespace
{

// The names also count before the first archive exists (creation by name).
const bool s_LegacyNamesRegistered = (RegisterLegacyClassNames(), true);

const CRuntimeClass* ComponentClass()
{
    return CMatrix_Component::GetThisClass();
}

// The object as the target of a component pointer; null for anything that is no component.
CComponent* AsComponent(CObject* object)
{
    return object && object->IsKindOf(CComponent::GetThisClass()) ? static_cast<CComponent*>(object)
                                                                   : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Set-up

CxArchive::CxArchive(CFile* file, unsigned mode, int bufferSize, void* buffer)
    : CArchive(file, mode, bufferSize, buffer)
{
    (void)s_LegacyNamesRegistered;
    // An archive constructed during the static initialization of another source file may come
    // before s_LegacyNamesRegistered is set, so the constructor registers the names itself; the
    // once flag turns later calls into no-ops.
    RegisterLegacyClassNames();
    m_ReferenceTable.InitHashTable(nReferenceHashSize, false);
}

CxArchive::~CxArchive() = default;

void CxArchive::AttachDocument(IArchiveDocument* document)
{
    // Null detaches the document but leaves the commissioner as it was. A document that is not
    // null replaces any commissioner set earlier with SetCommissioner, even when its own is null.
    m_pDocument = document;
    if (document)
        m_pCommissioner = document->GetCommissioner();
}

uint32_t CxArchive::GetComponentFormat() const
{
    // The 0 stands for "no document", not for a very old format; MapObjectIfLegacy tests the
    // document itself and so does not take it as legacy.
    return m_pDocument ? m_pDocument->GetComponentFormat() : 0;
}

void CxArchive::AddOwnedClass(const CRuntimeClass* cls)
{
    if (!cls)
        return;
    // IsOwnedClass is an exact lookup, so derived classes have to be entered one by one. The set
    // is a snapshot: a derived class registered after this call is not owned. The class itself is
    // inserted separately so that it counts even if the registry does not list it.
    m_OwnedClasses.insert(cls);
    CRuntimeClass::ForEachRegistered([&](const CRuntimeClass* registered) {
        if (registered->IsDerivedFrom(cls))
            m_OwnedClasses.insert(registered);
    });
}

void CxArchive::AddReadableClass(const CRuntimeClass* cls)
{
    if (!cls)
        return;
    m_ReadableClasses.insert(cls);
    CRuntimeClass::ForEachRegistered([&](const CRuntimeClass* registered) {
        if (registered->IsDerivedFrom(cls))
            m_ReadableClasses.insert(registered);
    });
}

bool CxArchive::RemoveOwnedClass(const CRuntimeClass* cls)
{
    // Outside component mode nothing is removed, because WriteObject does not consult the owned
    // set there. Removing a base class also takes out derived classes that were added by a call of
    // their own.
    if (!m_bComponentMode || !cls || !IsOwnedClass(cls))
        return false;
    m_OwnedClasses.erase(cls);
    CRuntimeClass::ForEachRegistered([&](const CRuntimeClass* registered) {
        if (registered->IsDerivedFrom(cls))
            m_OwnedClasses.erase(registered);
    });
    return true;
}

// ---------------------------------------------------------------------------------------------
// Serial numbers

void CxArchive::WriteRsn(RSN rsn)
{
    const uint64_t value = rsn.GetValue();
    // The switch is one-way and kept per archive: after the first number that needs it, small
    // numbers take the wide form too. The number 5 is then still the four bytes of 00000005, while
    // FFFFFFFF becomes marker, 0FFFFFFF and one byte FF.
    if (!m_bWideNumbers)
    {
        // The narrow form holds every 32-bit number but the marker itself.
        if (rsn.GetHigh() == 0 && rsn.GetLow() != dwWideRsnMarker)
        {
            *this << rsn.GetLow();
            return;
        }
        *this << dwWideRsnMarker;
        m_bWideNumbers = true;
    }
    WriteWideRsn(value);
}

void CxArchive::WriteWideRsn(uint64_t value)
{
    // The bytes are taken by shifting, lowest first, so b[0] is the least significant on any host.
    // The low three share the first word with the length code; the rest follow as raw bytes from b
    // + 3.
    uint8_t b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<uint8_t>(value >> (8 * i));
    // For 0x123456789 the bytes are 89 67 45 23 01. Bytes b5 to b7 are 0 and b4 is not, so the
    // word is 1F456789 and the bytes 23 01 follow. The tests must run from the highest byte down,
    // or a longer number would lose its upper bytes.
    const uint32_t low3 = static_cast<uint32_t>(value & 0xFFFFFF);
    // The writer tests b7 first, then b5/b6, then b4, then b3.
    if (b[7])
    {
        *this << (low3 | 0xFF000000u);
        Write(b + 3, 5);
    }
    else if (b[5] || b[6])
    {
        *this << (low3 | 0x7F000000u);
        Write(b + 3, 4);
    }
    else if (b[4])
    {
        *this << (low3 | 0x1F000000u);
        Write(b + 3, 2);
    }
    else if (b[3])
    {
        *this << (low3 | 0x0F000000u);
        Write(b + 3, 1);
    }
    else
        *this << low3;
}

void CxArchive::ReadRsn(RSN& rsn)
{
    uint32_t first = 0;
    *this >> first;
    if (!m_bWideNumbers)
    {
        // Before the switch any value but the marker is the whole number, whatever its top byte:
        // 0F000001 read here is that number and not a length code.
        if (first != dwWideRsnMarker)
        {
            rsn = RSN(first);
            return;
        }
        // The marker carries no number of its own. The flag must be set for the rest of the
        // stream, and the next word is the first one in wide form.
        m_bWideNumbers = true;
        *this >> first;
    }
    rsn = RSN(ReadWideRsn(first));
}

uint64_t CxArchive::ReadWideRsn(uint32_t first)
{
    const uint8_t top = static_cast<uint8_t>(first >> 24);
    size_t more = 0;
    // The top byte gives the count of bytes still to come, and it must match the writer's choice
    // exactly, or all later reads start at the wrong place. The writer here produces only 00, 0F,
    // 1F, 7F and FF; under any other code the word is taken as the number.
    switch (top)
    {
    case 0x00: return first;
    case 0x0F: more = 1; break;
    case 0x1F: more = 2; break;
    case 0x7F: more = 4; break;
    case 0xFF: more = 5; break;
    default: return first;  // b3 is T itself
    }
    uint8_t b[5] = {};
    ReadExact(b, more);
    // The length code is masked off before b3 and the bytes above it are put in place. With
    // 1F456789 and the bytes 23 01 this gives 456789, then 23456789, then 123456789.
    uint64_t value = first & 0xFFFFFF;
    for (size_t i = 0; i < more; ++i)
        value |= static_cast<uint64_t>(b[i]) << (8 * (3 + i));
    return value;
}

void CxArchive::SerializeRsn(RSN& rsn)
{
    if (IsStoring())
        WriteRsn(rsn);
    else
        ReadRsn(rsn);
}

// ---------------------------------------------------------------------------------------------
// Tags

void CxArchive::WriteClass(const CRuntimeClass* cls)
{
    // Component mode needs the second highest bit of a short tag to mark references, which leaves
    // 14 bits for the class number. Hence the lower limit after which the 32-bit tag is used.
    if (!m_bComponentMode)
        CArchive::WriteClass(cls);
    else
        WriteClassTag(cls, wNewClassTag, wClassTag, dwBigClassTag, nComponentShortClassLimit);
}

void CxArchive::WriteReferenceClass(const CRuntimeClass* cls)
{
    // A class has one number whichever tag first named it; both tag kinds may use it later.
    WriteClassTag(cls, wNewReferenceClassTag, wReferenceClassTag, dwBigReferenceClassTag,
                  nComponentShortClassLimit);
}

// Has three outcomes: null with the object number in objectTag, a class with reference false, or a
// class with reference true. In component mode short tags are first widened to the 32-bit layout
// so that one set of tests serves both sizes: 8005 becomes 80000005, object of class 5, and C005
// becomes C0000005, reference of class 5.
const CRuntimeClass* CxArchive::ReadTag(const CRuntimeClass* requested, uint32_t* schema,
                                        uint32_t* objectTag, bool* reference)
{
    *reference = false;
    if (!m_bComponentMode)
        return CArchive::ReadClass(requested, schema, objectTag);
    CheckLoading();
    uint16_t word = 0;
    *this >> word;
    // The two new-class words also have their top bit set and would look like numbered classes
    // after widening. These flags therefore have to be asked before the bits of the tag.
    const bool newClass = word == wNewClassTag;
    const bool newReference = word == wNewReferenceClassTag;
    uint32_t tag = 0;
    if (word == wBigObjectTag)
        *this >> tag;
    else if (word & 0x8000)
        tag = (static_cast<uint32_t>(word & 0xC000) << 16) | (word & 0x3FFFu);
    else
        tag = word;
    if (!newClass && !newReference && !(tag & dwBigClassTag))
    {
        // A caller that passes no objectTag, as SerializeWithClass does, can only accept a class;
        // an object number at that place means the stream does not fit.
        if (!objectTag)
            ThrowArchive(CArchiveException::badIndex);
        *objectTag = tag;
        return nullptr;
    }
    // A plain class tag has only the top bit, a reference has both. The full mask is compared
    // because testing for a non-zero result would take every class tag for a reference.
    const bool isReference =
        newReference || (!newClass && (tag & dwBigReferenceClassTag) == dwBigReferenceClassTag);
    uint32_t stored = 0;
    const CRuntimeClass* cls = nullptr;
    if (newClass || newReference)
        cls = ReadNewClass(&stored);
    else
        cls = LookupLoadedClass(tag & (isReference ? ~dwBigReferenceClassTag : ~dwBigClassTag), &stored);
    // The check comes before the class is used, so no object of an unwanted class is created and
    // no reference is looked up for it.
    if (requested && !cls->IsDerivedFrom(requested))
        ThrowArchive(CArchiveException::badClass);
    if (isReference && !cls->IsDerivedFrom(ComponentClass()))
        ThrowArchive(CArchiveException::badClass);
    if (schema)
        *schema = stored;
    *reference = isReference;
    return cls;
}

const CRuntimeClass* CxArchive::ReadClass(const CRuntimeClass* requested, uint32_t* schema,
                                          uint32_t* objectTag)
{
    bool reference = false;
    const CRuntimeClass* cls = ReadTag(requested, schema, objectTag, &reference);
    if (reference)
        ThrowArchive(CArchiveException::badClass);
    return cls;
}

// ---------------------------------------------------------------------------------------------
// Objects

void CxArchive::WriteObject(const CObject* object)
{
    // Null and objects that already have a number are left to the base class, so a component
    // written as a reference once is not written as one again.
    if (!m_bComponentMode || !object || LookupStored(object))
    {
        CArchive::WriteObject(object);
        return;
    }
    CheckStoring();
    const CRuntimeClass* cls = object->GetRuntimeClass();
    if (cls->IsDerivedFrom(ComponentClass()) && !IsOwnedClass(cls))
    {
        // The order of tag, RSN and object number is the one ReadObject follows. AddStored comes
        // last because the reader also gives the class its number first and enters the object only
        // after the RSN.
        WriteReferenceClass(cls);
        WriteRsn(static_cast<const CMatrix_Component*>(object)->GetRsn());
        AddStored(object);
        return;
    }
    CArchive::WriteObject(object);
}

CObject* CxArchive::ReadObject(const CRuntimeClass* requested)
{
    uint32_t schema = 0;
    uint32_t tag = 0;
    bool reference = false;
    const CRuntimeClass* cls = ReadTag(requested, &schema, &tag, &reference);
    if (!cls)
    {
        // The object was read earlier in this stream; the lookup gets the requested class along
        // with the number, since ReadTag checks only classes. The number is recorded as the last
        // one just as for a newly read object.
        CObject* object = LookupLoadedObject(tag, requested);
        SetLastObjectNumber(tag);
        return object;
    }
    if (reference)
        return ReadReference(cls);
    return CreateAndLoad(cls, schema);
}

CMatrix_Component* CxArchive::ReadReference(const CRuntimeClass* cls)
{
    RSN rsn;
    // The RSN is read even without a commissioner, otherwise its bytes would be taken for the next
    // item.
    ReadRsn(rsn);
    CMatrix_Component* component = nullptr;
    if (m_pCommissioner)
    {
        // Only a component of the class the stream names counts: a number that names another
        // kind of object in this configuration is as good as missing.
        component = m_pCommissioner->LookupRsn(rsn, cls->GetCreatedClass());
        if (!component)
            TracePlain("\vxArchive: Load Reference to %s - <not found>\v", rsn.Format().c_str());
    }
    else
        TracePlain("\vxArchive: Missing Commissioner\v");
    // The reference takes a number like any object; nobody may own it through the stream.
    SetLastObjectNumber(AddLoadEntry(LoadEntry{LoadEntry::kObject, component, 0, true, false}));
    return component;
}

void CxArchive::AttachCommissioner(CMatrix_Component* component)
{
    // Registration waits until the data are read (or until a collected tree is walked).
    component->AttachCommissioner(m_pCommissioner);
}

void CxArchive::ReadObjectData(CObject* object)
{
    if (m_bRestrictToOwned)
    {
        // The class is tested by exact lookup, which works because both sets were filled with the
        // derived classes. Owned and readable differ only on writing, where readable classes still
        // go out as references in component mode.
        const CRuntimeClass* cls = object->GetRuntimeClass();
        if (!m_OwnedClasses.contains(cls) && !m_ReadableClasses.contains(cls))
        {
            TracePlain("\v*** xArchive: an object of class %s is not expected here\v", cls->m_lpszClassName);
            ThrowArchive(CArchiveException::badClass,
                         std::string("class ") + cls->m_lpszClassName + " is not expected here");
        }
    }
    if (!object->IsKindOf(ComponentClass()))
    {
        object->Serialize(*this);
        return;
    }
    auto* component = static_cast<CMatrix_Component*>(object);
    // Recording before the data are read keeps siblings in stream order and places the component
    // under its parent before its own children arrive.
    if (m_bCollectMode)
        RecordChild(m_pCurrentParent, component);
    CMatrix_Component* const parent = m_pCurrentParent;
    m_pCurrentParent = component;
    ++m_Depth;
    try
    {
        // The commissioner is attached first, so the component can reach it while its own data are
        // read.
        AttachCommissioner(component);
        component->SerializeVia(*this);
    }
    catch (...)
    {
        // DiscardObject looks up the parent's list through m_pCurrentParent, so the outer parent
        // must be back in place before the exception goes on.
        --m_Depth;
        m_pCurrentParent = parent;
        throw;
    }
    --m_Depth;
    m_pCurrentParent = parent;
    // The current component is registered only once its data are complete. In collect mode this is
    // left to RegisterTree.
    if (!m_bCollectMode && m_pCommissioner)
        m_pCommissioner->Register(component);
}

void CxArchive::DiscardObject(CObject* object)
{
    // The load fails: pointers read so far may belong to objects that go away now.
    m_PendingPointers.clear();
    if (object->IsKindOf(ComponentClass()))
    {
        auto* component = static_cast<CMatrix_Component*>(object);
        // Nothing collected may lead to the component or below it any more.
        ForgetCollected(component);
        if (auto entry = m_Children.find(m_pCurrentParent); entry != m_Children.end())
        {
            auto& items = entry->second.items;
            std::erase(items, component);
            // The set must lose the component together with the list. Otherwise a later component
            // allocated at the same address would count as already recorded and be left out.
            entry->second.members.erase(component);
        }
    }
    CArchive::DiscardObject(object);
}

void CxArchive::MapObjectIfLegacy(const CObject* object)
{
    // An object entered on one side only shifts all later object numbers, so both sides need the
    // same flag and the same document format.
    if (m_bMapEveryObject || (m_pDocument && m_pDocument->GetComponentFormat() < kMapObjectsBelowFormat))
        MapObject(object);
}

void CxArchive::SerializeWithClass(CObject* object)
{
    if (IsStoring())
        WriteClass(object->GetRuntimeClass());
    else
    {
        // ReadClass accepts a derived class, but the object already exists and its Serialize is
        // fixed, so the created class must be exactly the object's own. An object embedded this
        // way does not become the current parent: components read inside it are recorded under the
        // enclosing one.
        const CRuntimeClass* cls = ReadClass(object->GetRuntimeClass(), nullptr, nullptr);
        if (cls->GetCreatedClass() != object->GetRuntimeClass())
            ThrowArchive(CArchiveException::badClass);
    }
    MapObjectIfLegacy(object);
    object->Serialize(*this);
}

void CxArchive::AfterComponentBase(CMatrix_Component* component)
{
    if (IsStoring())
    {
        if (m_pCommissioner && component->GetRsn().IsNull())
            TracePlain("*** NULL RSN found on %s\v", CMatrix_Component::Describe(component).c_str());
        return;
    }
    // For a component read through ReadObjectData the current parent is the component itself, and
    // RecordChild ignores that pair. The call has an effect for embedded components, which are not
    // the current parent while they load.
    if (m_bCollectMode)
        RecordChild(m_pCurrentParent, component);
    else if (m_pCommissioner)
        m_pCommissioner->Commission(component);
    else
    {
        // The number from the stream means nothing without a configuration to hold it, so the
        // component is left unnumbered.
        component->SetRsn(RSN());
        component->SetChangeStamp(0);
    }
}

// ---------------------------------------------------------------------------------------------
// Collect mode

void CxArchive::RecordChild(CMatrix_Component* parent, CMatrix_Component* child)
{
    if (!parent || !child || parent == child)
        return;
    if (m_Children.empty())
        m_Children.reserve(nChildHashSize);
    // The set answers whether the child is already listed, the vector keeps the order of arrival.
    // A child is listed once per parent but may stand under several parents.
    ChildList& list = m_Children[parent];
    if (list.members.insert(child).second)
        list.items.push_back(child);
}

// The result tells whether children had been collected, not whether the component was registered:
// that happens first in either case when there is a commissioner.
bool CxArchive::RegisterTree(CMatrix_Component* component)
{
    if (m_pCommissioner)
        m_pCommissioner->Register(component);
    auto entry = m_Children.find(component);
    if (entry == m_Children.end())
        return false;
    // The list is moved out and its entry erased before the walk, so the recursion can change
    // m_Children freely and a component that is reached again finds no list and ends the descent.
    // A second call for the same tree returns false.
    std::vector<CMatrix_Component*> children = std::move(entry->second.items);
    m_Children.erase(entry);
    ++m_Depth;
    for (CMatrix_Component* child : children)
        if (!RegisterTree(child) && m_pCommissioner)
            m_pCommissioner->Register(child);  // a second registration changes nothing
    --m_Depth;
    return true;
}

bool CxArchive::DropTree(CMatrix_Component* component)
{
    auto entry = m_Children.find(component);
    if (entry == m_Children.end())
        return false;
    ForgetCollected(component);
    return true;
}

void CxArchive::ForgetCollected(CMatrix_Component* component)
{
    auto entry = m_Children.find(component);
    if (entry == m_Children.end())
        return;
    // As in RegisterTree, the entry goes before the descent, which also ends the recursion if
    // components lead back to one another.
    std::vector<CMatrix_Component*> children = std::move(entry->second.items);
    m_Children.erase(entry);
    for (CMatrix_Component* child : children)
        ForgetCollected(child);
}

const std::vector<CMatrix_Component*>* CxArchive::GetCollectedChildren(const CMatrix_Component* parent) const
{
    // The pointer leads into the map entry and is valid only until that entry is erased, for
    // example by RegisterTree or DropTree.
    auto entry = m_Children.find(parent);
    return entry == m_Children.end() ? nullptr : &entry->second.items;
}

// ---------------------------------------------------------------------------------------------
// Component pointers

void CxArchive::SerializePointer(CComponentPointerBase& pointer, const CRuntimeClass* requested)
{
    if (!requested)
        requested = ComponentClass();
    if (m_bComponentMode)
    {
        if (IsStoring())
            WriteObject(pointer.GetTarget());
        else
            pointer.SetTarget(AsComponent(ReadObject(requested)));
        return;
    }
    if (IsStoring())
    {
        CComponent* target = pointer.GetTarget();
        // Four zero bytes read back as the null number in the narrow and in the wide form, so this
        // needs no look at the current form.
        if (!target || !target->IsKindOf(ComponentClass()))
        {
            *this << uint32_t{0};
            return;
        }
        auto* component = static_cast<CMatrix_Component*>(target);
        const RSN rsn = component->GetRsn();
        WriteRsn(rsn);
        CObject* held = nullptr;
        // The table entry is what makes the stored number resolvable: ResolveReferences writes the
        // table, and a loading archive finds the target there.
        if (!m_ReferenceTable.Lookup(rsn, held))
            m_ReferenceTable.SetAt(rsn, component);
        else if (held != component)
            TracePlain("*");  // two objects with one number: the table keeps the first
        return;
    }
    RSN rsn;
    ReadRsn(rsn);
    if (rsn.IsNull())
    {
        pointer.Reset();
        // The same pointer may have been read before; a leftover entry would make
        // ResolveReferences overwrite the null.
        m_PendingPointers.erase(&pointer);
        return;
    }
    if (m_PendingPointers.empty())
        m_PendingPointers.reserve(nReferenceHashSize);
    // The target may not have been read yet, so only the number is kept. The key is the pointer's
    // address: it must neither move nor be destroyed before ResolveReferences. Reading the same
    // pointer again replaces the earlier number.
    m_PendingPointers[&pointer] = PendingPointer{rsn, requested};
}

void CxArchive::SerializeNodePointer(CComponentPointerBase& pointer, const CRuntimeClass* requested)
{
    if (IsStoring())
    {
        CComponent* target = pointer.GetTarget();
        RSN source;
        RSN signal;
        if (!target)
            *this << static_cast<uint8_t>(eeNodePointer_Null);
        else if (m_pDocument && target->IsKindOf(ComponentClass()) &&
                 m_pDocument->GetNodeSignals(static_cast<CMatrix_Component*>(target), source, signal))
        {
            *this << static_cast<uint8_t>(eeNodePointer_Node);
            // Source goes first and the reader relies on it. FindOrCreateNode takes its arguments
            // the other way round, target before source.
            WriteRsn(source);
            WriteRsn(signal);
        }
        else
        {
            *this << static_cast<uint8_t>(eeNodePointer_Pointer);
            SerializePointer(pointer, requested);
        }
        return;
    }
    uint8_t kind = 0;
    *this >> kind;
    switch (kind)
    {
    case eeNodePointer_Pointer:
        SerializePointer(pointer, requested);
        break;
    case eeNodePointer_Node:
    {
        RSN source;
        RSN signal;
        ReadRsn(source);
        ReadRsn(signal);
        // Both numbers have been read by now, so the stream stays in step even without a document.
        // The pointer then keeps its value, as it does when no fitting node comes back.
        if (!m_pDocument)
            break;
        CMatrix_Component* node = m_pDocument->FindOrCreateNode(signal, source);
        if (node && (!requested || node->IsKindOf(requested)))
            pointer.SetTarget(node);
        break;
    }
    case eeNodePointer_Null:
        pointer.Reset();
        break;
    default:
        break;  // other kinds change nothing
    }
}

void CxArchive::ResolveReferences()
{
    if (IsStoring())
    {
        // Has to follow the last plain-mode pointer: a target entered into the table afterwards is
        // not in the stream.
        m_ReferenceTable.Serialize(*this);
        return;
    }
    m_ReferenceTable.Serialize(*this);
    // The pending pointers belong to objects this archive has read, which no other thread can
    // reach before the load ends: their own locks are not needed.
    for (auto& [pointer, pending] : m_PendingPointers)
    {
        CObject* object = m_ReferenceTable.Lookup(pending.rsn);
        // A number that leads to an object of another class leaves the pointer null.
        const bool fits = object && object->IsKindOf(pending.requested);
        // The pointer is set in either case, so a number that cannot be resolved ends as null and
        // not as the value the pointer had before loading.
        pointer->SetTargetUnshared(fits ? AsComponent(object) : nullptr);
    }
    m_PendingPointers.clear();
}

CxArchive& RequireConfigurationArchive(CArchive& ar, const char* what)
{
    // The cast tests the archive's real type, so a CxArchive handed over as a plain CArchive is
    // accepted, and the caller gets the same object with the RSN and pointer functions.
    auto* archive = dynamic_cast<CxArchive*>(&ar);
    if (!archive)
    {
        TraceAlert("\v*** %s: stored form needs a configuration archive\v", what);
        ar.ThrowArchive(CArchiveException::badClass);
    }
    return *archive;
}

void RefuseNewerFormat(CArchive& ar, const char* what, unsigned stored, unsigned current)
{
    TraceAlert("\v*** %s: stored format %u is newer than %u\v", what, stored, current);
    // The declaration promises that this function does not return, which rests on ThrowArchive
    // always leaving by an exception.
    ar.ThrowArchive(CArchiveException::badSchema);
}

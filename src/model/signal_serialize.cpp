// Stored form of CmSignal inside the configuration file.
//
// The current form (schema byte 0x58, "X") is written by every store of a signal without the
// restriction flag; a restricted signal is written in the form 0x59 ("Y"), the current form
// with the flag after the pool-handle kind. Loading accepts any schema
// byte V and reads one of three layouts: V >= 0x34 the current one with gates for fields added
// later, 0x30..0x33 an intermediate one, and V <= 0x2F the oldest, which carried the tally and
// layer placement in other shapes. Fields that no longer exist are read and thrown away. After
// the layout, every form ends with the same conversions: the placement re-entry, the label
// masks and the sharing of the user pictures.
//
// Encodings: a reference is an object reference through the archive's object writer (in
// component mode a reference by RSN); a pointer array is a count and one reference per slot; a
// word array is a count and that many uint32; bools are one byte (any non-zero byte reads as
// true); integers are little-endian.
//
// Classes that a reference may name are looked up by name. While a class is not part of the
// program, only null entries are accepted for its fields: a stream naming another class there
// is refused instead of being taken for the wrong kind of object.
#include <algorithm>
#include <array>
#include <climits>
#include <string>
#include <unordered_set>
#include <utility>

#include "core/archive_reference.h"
#include "core/cx_archive.h"
#include "core/trace.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/node.h"
#include "model/pseudo_device.h"
#include "model/signal.h"
#include "model/signal_layer_info.h"

namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
constexpr int32_t kMaxRoutingCost = 99;

// Class names of the fields whose classes the signal refers to by name.
constexpr const char* kFamilyClass = "CmSignal_Family";
constexpr const char* kHeaderClass = "CMatrix_Header";
constexpr const char* kPictureClass = "CAsset_ButtonBitmap";
constexpr const char* kLayerInfoClass = "CmSignal_LayerInfo";
constexpr const char* kGpiClass = "CGpi";
constexpr const char* kGpiItemClass = "CGpi_Item";
constexpr const char* kPoolClass = "CMatrix_SignalPool";
constexpr const char* kPoolHandleClass = "CmSignal_LayerInfoPoolHandle";
constexpr const char* kPseudoDeviceClass = "CMatrix_PseudoDevice";
constexpr const char* kVBitClass = "CMatrix_VBitInformation";
constexpr const char* kPortClass = "CmSignal_Port";
constexpr const char* kTagEntryClass = "CMatrix_PoolTagGroupEntry";
constexpr const char* kCommandClass = "CMatrix_ComponentCommand";
constexpr const char* kMonitorDisplayClass = "CMonitorDisplay";
constexpr const char* kOldMetaContainerClass = "ZxObsolete_Gadget_Container";

bool ReadBool(CArchive& ar)
{
    uint8_t byte = 0;
    ar >> byte;
    return byte != 0;
}

int32_t ReadInt(CArchive& ar)
{
    int32_t value = 0;
    ar >> value;
    return value;
}

uint32_t ReadWord(CArchive& ar)
{
    uint32_t value = 0;
    ar >> value;
    return value;
}

void WriteBool(CArchive& ar, bool value) { ar << static_cast<uint8_t>(value ? 1 : 0); }

void WriteWordArray(CArchive& ar, const std::vector<uint32_t>& words)
{
    ar.WriteCount(words.size());
    for (uint32_t word : words)
        ar << word;
}

std::vector<uint32_t> ReadWordArray(CArchive& ar)
{
    const uint64_t count = ar.ReadCount(sizeof(uint32_t));
    std::vector<uint32_t> words(static_cast<size_t>(count));
    for (uint32_t& word : words)
        ar >> word;
    return words;
}

/// The registered class named `className`, one of the constants above. A signal reads a dozen
/// such fields, so each thread keeps the classes found by the constant's address: the registry's
/// look-up (its lock and its name comparisons) was a tenth of a large load. Registered classes
/// never leave the registry; a name not found is looked up again each time.
const CRuntimeClass* FieldClass(const char* className)
{
    struct SFound
    {
        const char* name = nullptr;
        const CRuntimeClass* cls = nullptr;
    };
    thread_local std::array<SFound, 16> found;
    for (SFound& entry : found)
    {
        if (entry.name == className)
            return entry.cls;
        if (!entry.name)
        {
            const CRuntimeClass* cls = CRuntimeClass::FromName(className);
            if (cls)
                entry = SFound{className, cls};
            return cls;
        }
    }
    return CRuntimeClass::FromName(className);
}

/// Reads one object reference for a field of class `className`: null, or an object of that
/// class (or derived). `owned` claims the object for the reader. A stream naming an object while
/// the class is not in the program, or an object of another class, is refused.
CObject* ReadNamedObject(CArchive& ar, const char* className, const CRuntimeClass* base, bool owned)
{
    const CRuntimeClass* expected = FieldClass(className);
    const CRuntimeClass* requested = expected ? expected : base;
    // A tag belongs to its group and a pool to the root's pool list, which the stream reaches
    // after the signals: one met first here waits for its owner to claim it, and a load that
    // fails before goes away with it.
    const bool waits = className == kTagEntryClass || className == kPoolClass;
    CObject* object = owned   ? ar.ReadOwnedObject(requested)
                      : waits ? ReadArchiveReference(ar, requested)
                              : ar.ReadObject(requested);
    if (!object || expected)
        return object;
    TraceAlert("\vSignal: stored object of class %s where a %s belongs; refused\v", object->GetRuntimeClass()->m_lpszClassName,
               className);
    if (owned)
        delete object;
    ar.ThrowArchive(CArchiveException::badClass);
}

CMatrix_Component* ReadComponent(CArchive& ar, const char* className, bool owned = false)
{
    CObject* object = ReadNamedObject(ar, className, CMatrix_Component::GetThisClass(), owned);
    return static_cast<CMatrix_Component*>(object);
}

template <class T>
T* ReadTyped(CArchive& ar)
{
    return static_cast<T*>(ar.ReadObject(T::GetThisClass()));
}

/// A pointer array of class `className` (or of T's own class for null).
template <class T>
void StorePointerArray(CArchive& ar, const CComponentPointerArray<T>& array)
{
    ar.WriteCount(static_cast<uint64_t>(array.GetSize()));
    for (int i = 0; i < array.GetSize(); ++i)
        ar.WriteObject(array.GetAt(i));
}

/// The count of a stored pointer array.
int ReadPointerCount(CArchive& ar)
{
    // Every object reference takes at least a 16-bit tag.
    const uint64_t count = ar.ReadCount(2);
    if (count > static_cast<uint64_t>(INT_MAX))
        ar.ThrowArchive(CArchiveException::endOfFile);
    return static_cast<int>(count);
}

/// The entries of a stored pointer array whose count was read.
template <class T>
void LoadPointerEntries(CArchive& ar, CComponentPointerArray<T>& array, int count, const char* className, bool owned)
{
    array.RemoveAll();
    array.SetSize(count);
    for (int i = 0; i < array.GetSize(); ++i)
    {
        CObject* object = className ? ReadNamedObject(ar, className, T::GetThisClass(), owned)
                                    : (owned ? ar.ReadOwnedObject(T::GetThisClass()) : ar.ReadObject(T::GetThisClass()));
        array.SetAt(i, static_cast<T*>(object));
    }
}

template <class T>
void LoadPointerArray(CArchive& ar, CComponentPointerArray<T>& array, const char* className, bool owned = false)
{
    LoadPointerEntries(ar, array, ReadPointerCount(ar), className, owned);
}

/// Reads a pointer array of class `className` and forgets it.
void DiscardPointerArray(CArchive& ar, const char* className)
{
    CComponentPointerArray<CMatrix_Component> discarded(nullptr, eeComponentPointer_Plain);
    LoadPointerArray(ar, discarded, className);
}

void DiscardText(CArchive& ar) { (void)ar.ReadString(); }

}  // namespace

// ---------------------------------------------------------------------------------------------

template <class Part, class T>
void CmSignal::StoreRareList(CArchive& ar, CComponentPointerArray<T> Part::*member) const
{
    if (const CComponentPointerArray<T>* list = FindRareList(member))
        StorePointerArray(ar, *list);
    else
        ar.WriteCount(0);
}

template <class Part, class T>
void CmSignal::LoadRareList(CArchive& ar, CComponentPointerArray<T> Part::*member, const char* className, bool owned)
{
    const int count = ReadPointerCount(ar);
    if (count > 0)
        LoadPointerEntries(ar, MakePart(static_cast<Part*>(nullptr)).*member, count, className, owned);
    else if (CComponentPointerArray<T>* list = FindRareList(member))
        list->RemoveAll();
}

void CmSignal::Serialize(CArchive& archive)
{
    CxArchive& ar = RequireConfigurationArchive(archive, "Signal");
    CMatrix_Component::Serialize(ar);
    ar.MapObjectIfLegacy(this);
    if (ar.IsStoring())
    {
        StoreCurrent(ar);
        return;
    }
    uint8_t schema = 0;
    ar >> schema;
    LoadFrom(ar, schema);
}

void CmSignal::StoreCurrent(CxArchive& ar)
{
    // The restriction flag needs the form that carries it; every other signal keeps the
    // current form, so older readers load it as before.
    const bool restricted = m_bSwitchRestricted;
    ar << (restricted ? kRestrictedSchema : kStoredSchema);
    ar.WriteObject(GetFamily());
    ar << m_Name << GetComment() << GetLocation();
    m_Labels.Serialize(ar);
    WriteBool(ar, m_bNoLoopback);
    WriteBool(ar, m_bBlindSource);
    WriteBool(ar, m_bVirtual);
    ar << m_PoolHandleKind;
    if (restricted)
        WriteBool(ar, true);
    WriteBool(ar, m_bCardinalSource);
    WriteBool(ar, m_bSwitchOnlyViaBlind);
    WriteBool(ar, m_bOrIfSourceFree);
    WriteBool(ar, m_bReconnectToBlind);
    WriteBool(ar, m_bTieLine);
    WriteBool(ar, m_bLegacyFlag);
    WriteBool(ar, m_bConcealed);
    WriteBool(ar, m_bInvertSource);
    WriteBool(ar, m_bInvertTarget);
    WriteBool(ar, m_bTalkbackSource);
    WriteBool(ar, m_bFourWire);
    ar << m_RoutingCost;
    WriteBool(ar, m_bNeverInstrumentPool);
    WriteBool(ar, m_bAlwaysBypassPool);
    ar.WriteObject(GetFirstPort());
    ar.WriteObject(GetSecondPort());
    ar << m_StaticTally << m_TallyEnable << m_PassMask << m_SourceMask << m_FeedbackMask << m_ReflectMask;
    ar.WriteObject(GetSourceHeader());
    ar.WriteObject(GetTargetHeader());
    ar.WriteObject(GetTargetDevice());
    ar.WriteObject(GetSourceDevice());
    ar.WriteObject(GetPool());
    ar.WriteObject(GetPoolHandleLink());
    ar.WriteObject(GetConfiguredDisconnectSource());
    ar.WriteObject(GetPersistentSource());
    ar.WriteObject(GetPoolDisableGpi());
    ar.WriteObject(GetPoolFailGpi());
    ar.WriteObject(GetTieLineDisableGpi());
    ar.WriteObject(GetHardLockGpi());
    StoreRareList(ar, &SRareMembers::m_PoolListB);
    StoreRareList(ar, &SRareMembers::m_PoolListA);
    StoreRareList(ar, &SRareLists::m_TagEntries);
    StoreNodeChains(ar);
    StorePointerArray(ar, m_LayerInfos);
    ar.WriteObject(m_HomeLayer.Get());
    ar << m_TargetIndex;
    ar.WriteObject(GetUserSourcePicture(0));
    ar.WriteObject(GetUserTargetPicture(0));
    ar.WriteObject(GetUserSourcePicture(1));
    ar.WriteObject(GetUserTargetPicture(1));
    StoreRareList(ar, &SRareLists::m_TargetTallyItems);
    StoreRareList(ar, &SRareLists::m_SourceTallyItems);
    StoreRareList(ar, &SRareMembers::m_Follows);
    StoreRareList(ar, &SRareMembers::m_FollowedBy);
    StoreRareList(ar, &SRareMembers::m_Synchronous);
    StoreRareList(ar, &SRareLists::m_VBits);
    WriteWordArray(ar, RareWords(&SRareLists::m_ReflectMap));
    WriteWordArray(ar, RareWords(&SRareLists::m_OverlayIndexes));
    ar << m_MatchMask;
    WriteWordArray(ar, RareWords(&SRareLists::m_MatchModes));
    StoreCommands(ar);
}

// --- node chains ------------------------------------------------------------------------------

void CmSignal::StoreNodeChains(CxArchive& ar)
{
    ar << static_cast<uint8_t>(1);
    std::unordered_set<const CmNode*> seen;
    for (CmNode* node = GetFirstNodeAsSource(); node && seen.insert(node).second; node = node->GetNextBySource())
        if (node->IsInUse())
            ar.WriteObject(node);
    ar.WriteObject(nullptr);
    seen.clear();
    for (CmNode* node = GetFirstNodeAsTarget(); node && seen.insert(node).second; node = node->GetNextByTarget())
        if (node->IsInUse())
            ar.WriteObject(node);
    ar.WriteObject(nullptr);
}

void CmSignal::LoadNodeChains(CxArchive& ar)
{
    uint8_t ignored = 0;
    ar >> ignored;
    // A node named twice in one chain would close it into a loop: refused.
    std::unordered_set<const CmNode*> seen;
    auto next = [&]() -> CmNode* {
        CmNode* node = ReadTyped<CmNode>(ar);
        if (node && !seen.insert(node).second)
        {
            TraceAlert("\vSignal \"%s\": a crosspoint node appears twice in its chains; refused\v", m_Name.c_str());
            ar.ThrowArchive(CArchiveException::badIndex);
        }
        return node;
    };

    CmNode* node = next();
    SetFirstNodeAsSource(node);
    while (node)
    {
        node->SetSource(this);
        CmNode* following = next();
        node->SetNextBySource(following);
        node = following;
    }
    seen.clear();  // a node of a signal to itself is in both chains
    node = next();
    SetFirstNodeAsTarget(node);
    while (node)
    {
        node->SetTarget(this);
        CmNode* following = next();
        node->SetNextByTarget(following);
        node = following;
    }
}

// --- commands -----------------------------------------------------------------------------------

void CmSignal::StoreCommands(CArchive& ar) { StoreRareList(ar, &SRareLists::m_Commands); }

void CmSignal::LoadCommands(CArchive& ar) { LoadRareList(ar, &SRareLists::m_Commands, kCommandClass, true); }

// --- loading ------------------------------------------------------------------------------------

void CmSignal::LoadFrom(CxArchive& ar, uint8_t schema)
{
    bool b1 = true;
    bool b2 = false;
    bool b3 = false;
    if (schema >= 0x34)
        LoadLayout34(ar, schema, b1);
    else if (schema >= 0x30)
        LoadLayout30(ar, schema, b1, b2, b3);
    else
        LoadLayout00(ar, schema, b1, b2, b3);

    if (schema <= 0x33)
    {
        // The three early option bools decide the tally words.
        if (!b2)
            m_StaticTally = 0;
        m_TallyEnable = b3 ? kAllOnes : 0;
        m_PassMask = m_SourceMask = b1 ? kAllOnes : 0;
    }

    ReenterSlotsAfterLoad();
    RebuildLabelMasks();
    InternUserPictures();
    ForgetFedTallySummaries();  // the loaded tally words are new to a source this signal feeds
}

void CmSignal::RebuildLabelMasks()
{
    CxWordLockGuard hold(m_LabelLock, CxWordLockGuard::eWrite);
    m_NonEmptyLabels = 0;
    for (int i = 0; i < m_Labels.GetSize(); ++i)
    {
        const CLabel* label = m_Labels.GetAt(i);
        if (!label)
            continue;
        std::string text;
        const uint64_t stamp = label->GetStamped(text);
        if (!text.empty())
            m_NonEmptyLabels |= 1u << (i % 32);
        m_NewestLabelTime = std::max(m_NewestLabelTime, stamp);
    }
    m_OverlayPresent = 0;
    const std::vector<uint32_t>& overlays = RareWords(&SRareLists::m_OverlayIndexes);
    for (size_t i = 0; i < overlays.size() && i < 32; ++i)
        m_OverlayPresent |= 1u << i;
    m_OverlayValid = 0;
}

void CmSignal::LoadDescription(CxArchive& ar, bool withLocation)
{
    std::string text;
    ar >> text;
    SetComment(std::move(text));
    if (!withLocation)
        return;
    text.clear();
    ar >> text;
    SetLocation(std::move(text));
}

void CmSignal::LoadLayout34(CxArchive& ar, uint8_t v, bool& b1)
{
    SetRareTarget(&SRareMembers::m_Family, ReadComponent(ar, kFamilyClass));
    ar >> m_Name;
    LoadDescription(ar, true);
    LoadLabels(ar);
    m_bNoLoopback = ReadBool(ar);
    if (v < 0x3E)
    {
        b1 = ReadBool(ar);
        m_PassMask = m_SourceMask = b1 ? kAllOnes : 0;
    }
    if (v < 0x3F)
    {
        ReadBool(ar);
        ReadBool(ar);
    }
    m_bBlindSource = ReadBool(ar);
    m_bVirtual = ReadBool(ar);
    if (v >= 0x50)
        m_PoolHandleKind = ReadInt(ar);
    else if (v >= 0x4E)
        ReadBool(ar);
    m_bSwitchRestricted = v >= kRestrictedSchema ? ReadBool(ar) : false;
    if (v >= 0x43)
        m_bCardinalSource = ReadBool(ar);
    else
        ReadBool(ar);
    if (v < 0x58)
        ReadBool(ar);
    m_bSwitchOnlyViaBlind = ReadBool(ar);
    m_bOrIfSourceFree = v >= 0x3B ? ReadBool(ar) : false;
    m_bReconnectToBlind = ReadBool(ar);
    m_bTieLine = ReadBool(ar);
    m_bLegacyFlag = v >= 0x36 ? ReadBool(ar) : false;
    m_bConcealed = ReadBool(ar);
    if (v >= 0x40 && v < 0x57)
        ReadBool(ar);
    if (v == 0x41)
        ReadBool(ar);
    if (v >= 0x42 && v < 0x58)
        ReadInt(ar);
    if (v < 0x58)
        ReadBool(ar);
    m_bInvertSource = ReadBool(ar);
    m_bInvertTarget = v >= 0x39 ? ReadBool(ar) : m_bInvertSource;
    m_bTalkbackSource = v >= 0x37 ? ReadBool(ar) : false;
    m_bFourWire = v >= 0x48 ? ReadBool(ar) : false;
    m_RoutingCost = v >= 0x4B ? ReadInt(ar) : 1;
    if (v >= 0x51)
    {
        m_bNeverInstrumentPool = ReadBool(ar);
        m_bAlwaysBypassPool = ReadBool(ar);
    }
    else
        m_bNeverInstrumentPool = false;
    if (m_RoutingCost > kMaxRoutingCost)
        m_RoutingCost = 1;
    if (v >= 0x56)
    {
        SetRareTarget(&SRareMembers::m_FirstPort, ReadComponent(ar, kPortClass));
        SetRareTarget(&SRareMembers::m_SecondPort, ReadComponent(ar, kPortClass));
    }
    if (v >= 0x38 && v < 0x43)
        ReadBool(ar);
    m_StaticTally = ReadWord(ar);
    m_TallyEnable = ReadWord(ar);
    if (v >= 0x3E)
    {
        m_PassMask = ReadWord(ar);
        m_SourceMask = ReadWord(ar);
    }
    m_FeedbackMask = v >= 0x44 ? ReadWord(ar) : kAllOnes;
    m_ReflectMask = ReadWord(ar);
    m_SourceHeader = ReadComponent(ar, kHeaderClass);
    m_TargetHeader = ReadComponent(ar, kHeaderClass);
    if (v < 0x45)
        LoadOldMetaContainer(ar);
    SetRareTarget(&SRareMembers::m_TargetDevice, ReadComponent(ar, kPseudoDeviceClass));
    SetRareTarget(&SRareMembers::m_SourceDevice, ReadComponent(ar, kPseudoDeviceClass));
    SetRareTarget(&SRareMembers::m_Pool, ReadComponent(ar, kPoolClass));
    if (v >= 0x4F)
        SetRareTarget(&SRareMembers::m_PoolHandle, ReadComponent(ar, kPoolHandleClass));
    if (v >= 0x3A)
        SetRareTarget(&SRareMembers::m_DisconnectSource, ReadTyped<CmSignal>(ar));
    if (v >= 0x47)
        SetRareTarget(&SRareMembers::m_PersistentSource, ReadTyped<CmSignal>(ar));
    if (v >= 0x41)
        SetRareTarget(&SRareMembers::m_PoolDisableGpi, ReadComponent(ar, kGpiClass));
    if (v >= 0x52)
        SetRareTarget(&SRareMembers::m_PoolFailGpi, ReadComponent(ar, kGpiClass));
    if (v >= 0x46)
        SetRareTarget(&SRareMembers::m_TieLineDisableGpi, ReadComponent(ar, kGpiClass));
    if (v >= 0x55)
        SetRareTarget(&SRareMembers::m_HardLockGpi, ReadComponent(ar, kGpiClass));
    LoadRareList(ar, &SRareMembers::m_PoolListB, kPoolClass);
    LoadRareList(ar, &SRareMembers::m_PoolListA, kPoolClass);
    if (v >= 0x4C)
        LoadRareList(ar, &SRareLists::m_TagEntries, kTagEntryClass);
    if (v == 0x4C)
        DiscardPointerArray(ar, kTagEntryClass);
    LoadNodeChains(ar);
    if (v >= 0x4A)
    {
        LoadPointerArray(ar, m_LayerInfos, kLayerInfoClass, true);
        for (const auto& slot : m_LayerInfos)
            if (CmSignal_LayerInfo* info = slot.Get())
                info->SetSignal(this);
    }
    else
        LoadOldLayerInfo(ar, v);
    m_HomeLayer = ReadTyped<CmLayer>(ar);
    m_TargetIndex = ReadInt(ar);
    LoadUserPictures(ar);
    LoadRareList(ar, &SRareLists::m_TargetTallyItems, kGpiItemClass);
    LoadRareList(ar, &SRareLists::m_SourceTallyItems, kGpiItemClass);
    LoadRelations(ar);
    LoadRareList(ar, &SRareLists::m_VBits, kVBitClass);
    SetRareWords(&SRareLists::m_ReflectMap, ReadWordArray(ar));
    if (v >= 0x3D)
        SetRareWords(&SRareLists::m_OverlayIndexes, ReadWordArray(ar));
    if (v >= 0x35)
    {
        m_MatchMask = ReadWord(ar);
        SetRareWords(&SRareLists::m_MatchModes, ReadWordArray(ar));
    }
    if (v >= 0x3C)
        LoadCommands(ar);
    if (v == 0x53)
        (void)ReadComponent(ar, "CMatrix_Component");
}

void CmSignal::LoadLayout30(CxArchive& ar, uint8_t v, bool& b1, bool& b2, bool& b3)
{
    SetRareTarget(&SRareMembers::m_Family, ReadComponent(ar, kFamilyClass));
    ar >> m_Name;
    LoadDescription(ar, true);
    LoadLabels(ar);
    m_bNoLoopback = ReadBool(ar);
    b1 = ReadBool(ar);
    b2 = ReadBool(ar);
    b3 = ReadBool(ar);
    m_bBlindSource = ReadBool(ar);
    m_bVirtual = ReadBool(ar);
    ReadBool(ar);
    ReadBool(ar);
    m_bSwitchOnlyViaBlind = ReadBool(ar);
    m_bReconnectToBlind = ReadBool(ar);
    m_bTieLine = ReadBool(ar);
    m_bConcealed = ReadBool(ar);
    ReadBool(ar);
    if (v >= 0x31)
    {
        m_bInvertSource = ReadBool(ar);
        m_bInvertTarget = m_bInvertSource;
    }
    m_StaticTally = ReadWord(ar);
    m_TallyEnable = ReadWord(ar);
    m_SourceHeader = ReadComponent(ar, kHeaderClass);
    m_TargetHeader = ReadComponent(ar, kHeaderClass);
    LoadOldMetaContainer(ar);
    if (v == 0x33)
    {
        SetRareTarget(&SRareMembers::m_TargetDevice, ReadComponent(ar, kPseudoDeviceClass));
        SetRareTarget(&SRareMembers::m_SourceDevice, ReadComponent(ar, kPseudoDeviceClass));
    }
    else if (v == 0x32)
    {
        // This layout had one device reference for both sides: a source device belongs on the
        // source side.
        CMatrix_Component* device = ReadComponent(ar, kPseudoDeviceClass);
        const auto* typed = DynamicDowncast<CMatrix_PseudoDevice>(device);
        if (typed && typed->IsSourceDevice())
            SetRareTarget(&SRareMembers::m_SourceDevice, device);
        else
            SetRareTarget(&SRareMembers::m_TargetDevice, device);
    }
    SetRareTarget(&SRareMembers::m_Pool, ReadComponent(ar, kPoolClass));
    LoadRareList(ar, &SRareMembers::m_PoolListB, kPoolClass);
    LoadRareList(ar, &SRareMembers::m_PoolListA, kPoolClass);
    LoadNodeChains(ar);
    LoadOldLayerInfo(ar, v);
    m_HomeLayer = ReadTyped<CmLayer>(ar);
    m_TargetIndex = ReadInt(ar);
    LoadUserPictures(ar);
    LoadRareList(ar, &SRareLists::m_TargetTallyItems, kGpiItemClass);
    LoadRareList(ar, &SRareLists::m_SourceTallyItems, kGpiItemClass);
    LoadRelations(ar);
    LoadRareList(ar, &SRareLists::m_VBits, kVBitClass);
}

void CmSignal::LoadLayout00(CxArchive& ar, uint8_t v, bool& b1, bool& b2, bool& b3)
{
    b1 = true;
    b2 = b3 = false;
    if (v < 0x11)
        ClearRareList(&SRareLists::m_TargetTallyItems);
    if (v >= 4)
        SetRareTarget(&SRareMembers::m_Family, ReadComponent(ar, kFamilyClass));
    ar >> m_Name;
    LoadDescription(ar, v >= 0x2B);
    if (v >= 3)
        for (int32_t index = 1; index <= 3; ++index)
            LoadOldLabelText(ar, index);
    m_bNoLoopback = ReadBool(ar);
    if (v >= 0x0E)
    {
        b1 = ReadBool(ar);
        b2 = ReadBool(ar);
    }
    if (v >= 0x10)
        b3 = ReadBool(ar);
    if (v >= 0x19)
        m_bBlindSource = ReadBool(ar);
    if (v >= 0x1B && v <= 0x28)
        ReadBool(ar);
    if (v >= 0x1F)
        m_bVirtual = ReadBool(ar);
    if (v >= 0x14)
        ReadBool(ar);
    if (v >= 0x23)
        ReadBool(ar);
    if (v >= 0x26)
    {
        m_bSwitchOnlyViaBlind = ReadBool(ar);
        m_bReconnectToBlind = ReadBool(ar);
    }
    if (v >= 0x2C)
    {
        m_bTieLine = ReadBool(ar);
        m_bConcealed = ReadBool(ar);
    }
    if (v >= 0x2F)
        ReadBool(ar);
    if (v >= 0x1E)
    {
        m_StaticTally = ReadWord(ar);
        m_TallyEnable = ReadWord(ar);
    }
    else if (v >= 0x0F)
    {
        const uint32_t word = ReadWord(ar);
        m_StaticTally = word & 0xFFFFu;
        m_TallyEnable = ~(word >> 16);
    }
    if (!b2)
        m_StaticTally = 0;
    if (!b3)
    {
        m_TallyEnable = kAllOnes;
        m_StaticTally = 0;
    }
    if (v < 0x20 && !(m_TallyEnable & 0x8u))
        m_TallyEnable = kAllOnes;
    m_SourceHeader = ReadComponent(ar, kHeaderClass);
    m_TargetHeader = ReadComponent(ar, kHeaderClass);
    if (v >= 0x1D)
        LoadOldMetaContainer(ar);
    if (v >= 0x2D)
        SetRareTarget(&SRareMembers::m_Pool, ReadComponent(ar, kPoolClass));
    if (v >= 0x2E)
    {
        LoadRareList(ar, &SRareMembers::m_PoolListB, kPoolClass);
        LoadRareList(ar, &SRareMembers::m_PoolListA, kPoolClass);
    }
    if (v >= 8)
        LoadNodeChains(ar);
    else
    {
        SetFirstNodeAsSource(ReadTyped<CmNode>(ar));
        SetFirstNodeAsTarget(ReadTyped<CmNode>(ar));
    }
    if (v < 0x11)
    {
        if (v >= 5)
            ReadInt(ar);
        if (v >= 6)
            ReadInt(ar);
    }
    if (v >= 7 && v <= 0x27)
    {
        ReadInt(ar);
        DiscardText(ar);
        DiscardText(ar);
    }
    if (v >= 0x1C && v <= 0x27)
    {
        ReadInt(ar);
        ReadInt(ar);
        ReadInt(ar);
        DiscardText(ar);
    }
    if (v <= 0x29)
    {
        LoadOldLayerInfo(ar, v);
        // Home layer: the first entry other than -1, by layer number.
        const std::vector<uint32_t> targets = ReadWordArray(ar);
        for (size_t number = 0; number < targets.size(); ++number)
            if (targets[number] != kAllOnes)
            {
                m_HomeLayer = LayerByNumber(static_cast<int>(number));
                m_TargetIndex = static_cast<int32_t>(targets[number]);
                break;
            }
    }
    if (v >= 0x15 && v <= 0x29)
        (void)ReadWordArray(ar);
    if (v >= 0x2A)
    {
        LoadOldLayerInfo(ar, v);
        m_HomeLayer = ReadTyped<CmLayer>(ar);
        m_TargetIndex = ReadInt(ar);
    }
    if (v >= 0x0D && v <= 0x11)
        (void)ReadWordArray(ar);
    if (v <= 0x16)
    {
        if (v >= 9)
            (void)ReadWordArray(ar);
        if (v >= 0x16)
            ReadWord(ar);
    }
    if (v >= 2)
    {
        SetUserSourcePicture(0, ReadComponent(ar, kPictureClass));
        SetUserTargetPicture(0, ReadComponent(ar, kPictureClass));
    }
    if (v >= 0x25)
    {
        SetUserSourcePicture(1, ReadComponent(ar, kPictureClass));
        SetUserTargetPicture(1, ReadComponent(ar, kPictureClass));
    }
    if (v >= 0x0A && v <= 0x23)
        DiscardPointerArray(ar, kMonitorDisplayClass);
    if (v < 0x11)
        LoadOldTallyGpis(ar, v);
    else
        LoadRareList(ar, &SRareLists::m_TargetTallyItems, kGpiItemClass);
    if (v >= 0x22)
        LoadRareList(ar, &SRareLists::m_SourceTallyItems, kGpiItemClass);
    else
        ClearRareList(&SRareLists::m_SourceTallyItems);
    if (v >= 0x1A)
        LoadRelations(ar);
    if (v >= 0x21)
        LoadRareList(ar, &SRareLists::m_VBits, kVBitClass);
}

// --- pieces shared by the layouts --------------------------------------------------------------

void CmSignal::LoadLabels(CArchive& ar)
{
    const uint64_t count = ar.ReadCount(2);
    if (count > static_cast<uint64_t>(INT_MAX))
        ar.ThrowArchive(CArchiveException::endOfFile);
    CxWordLockGuard hold(m_LabelLock, CxWordLockGuard::eWrite);
    m_Labels.DeleteAll();
    if (SRareLists* lists = m_Lists.Find())
        lists->m_OverlayCache.clear();
    m_Labels.SetSize(static_cast<int>(count));
    for (int i = 0; i < m_Labels.GetSize(); ++i)
        m_Labels.SetAt(i, static_cast<CLabel*>(ar.ReadOwnedObject(CLabel::GetThisClass())));
}

void CmSignal::LoadOldLabelText(CArchive& ar, int32_t index) { SetLabel(index, ar.ReadString()); }

void CmSignal::LoadUserPictures(CArchive& ar)
{
    SetUserSourcePicture(0, ReadComponent(ar, kPictureClass));
    SetUserTargetPicture(0, ReadComponent(ar, kPictureClass));
    SetUserSourcePicture(1, ReadComponent(ar, kPictureClass));
    SetUserTargetPicture(1, ReadComponent(ar, kPictureClass));
}

void CmSignal::LoadRelations(CArchive& ar)
{
    LoadRareList(ar, &SRareMembers::m_Follows, nullptr);
    LoadRareList(ar, &SRareMembers::m_FollowedBy, nullptr);
    LoadRareList(ar, &SRareMembers::m_Synchronous, nullptr);
}

void CmSignal::LoadOldMetaContainer(CArchive& ar)
{
    CObject* container = ReadNamedObject(ar, kOldMetaContainerClass, CObject::GetThisClass(), true);
    if (!container)
        return;
    // The container's gadgets belong in the meta object, which this program does not hold yet.
    TraceAlert("\vSignal \"%s\": old meta container not converted\v", m_Name.c_str());
    delete container;
}

void CmSignal::LoadOldTallyGpis(CArchive& ar, uint8_t v)
{
    ClearRareList(&SRareLists::m_TargetTallyItems);
    if (v < 0x0B)
        return;  // 32 empty entries: nothing to convert
    CComponentPointerArray<CMatrix_Component> gpis(nullptr, eeComponentPointer_Plain);
    LoadPointerArray(ar, gpis, kGpiClass);
    for (int k = 0; k < gpis.GetSize(); ++k)
        if (gpis.GetAt(k))
            TraceAlert("\vSignal \"%s\": tally GPI %d of an old configuration not converted\v", m_Name.c_str(), k);
}

CmLayer* CmSignal::LayerByNumber(int number) const
{
    CMatrix* root = GetMatrix();
    return root ? GetLayerAt(*root, number) : nullptr;
}

void CmSignal::LoadOldLayerInfo(CxArchive& ar, uint8_t v)
{
    if (v == 0x49)
    {
        CComponentPointerArray<CmLayer> layers(nullptr, eeComponentPointer_Plain);
        LoadPointerArray(ar, layers, nullptr);
        const std::vector<uint32_t> indexes = ReadWordArray(ar);
        for (int j = 0; j < layers.GetSize(); ++j)
            if (CmLayer* layer = layers.GetAt(j))
                AddLoadedLayerInfo(layer, j < static_cast<int>(indexes.size()) ? static_cast<int32_t>(indexes[j]) : -1);
        return;
    }
    if (v >= 0x2A)
    {
        CmLayer* layer = ReadTyped<CmLayer>(ar);
        const int32_t index = ReadInt(ar);
        if (layer)
            AddLoadedLayerInfo(layer, index);
        return;
    }
    const std::vector<uint32_t> sources = ReadWordArray(ar);
    for (size_t number = 0; number < sources.size(); ++number)
        if (sources[number] != kAllOnes)
        {
            AddLoadedLayerInfo(LayerByNumber(static_cast<int>(number)), static_cast<int32_t>(sources[number]));
            break;
        }
}

void CmSignal::AddLoadedLayerInfo(CmLayer* layer, int32_t index)
{
    // Old forms name the source placement directly; it becomes the layer info of that layer.
    if (!layer)
        return;
    auto* info = new CmSignal_LayerInfo(this);
    info->SetLayer(layer);
    info->SetLayerIndex(index);
    m_LayerInfos.Add(info);
}

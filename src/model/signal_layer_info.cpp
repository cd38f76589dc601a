/*
 * Ties a signal to a layer and holds what that pair needs: its own pool tags, a tag override and
 * the handles that route it into signal pools. Effective tags are computed by refreshing the own
 * tags from the tag entries and then merging them with the override and the signal's tags. A
 * handle makes its input and output signals on first request through the owner signal and passes
 * its first and last hold on to that owner. Tags, handles and override live in an optional part
 * that is created on first write, so readers must cope with its absence. The services at the end
 * give the signal state code access to all this.
 */
#include "model/signal_layer_info.h"

#include <climits>

#include "comm/express.h"
#include "core/archive_reference.h"
#include "core/cx_archive.h"
#include "core/cx_time.h"
#include "core/trace.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/signal.h"
#include "model/signal_pool.h"
#include "model/signal_state.h"
#include "model/signal_transfer.h"

MV_IMPLEMENT_SERIAL(CmSignal_LayerInfo, CMatrix_Component, 1)
MV_IMPLEMENT_SERIAL(CmSignal_LayerInfoPoolHandle, CMatrix_Component, 1)

namespace {

/// Kind of the change an override reports and touches.
constexpr int32_t kTagOverrideChange = 12;

// Element tags of a handle in the panel element tree.
constexpr uint16_t kExpressHandleNode = 0x1036;
constexpr uint16_t kExpressOutputSignal = 0x1021;
constexpr uint16_t kExpressInputSignal = 0x1023;
constexpr uint16_t kExpressPoolName = 0x2192;

CCommissioner* CommissionerOf(const CMatrix_Component* component)
{
    return component ? component->GetCommissioner() : nullptr;
}

CCommissioner* TimelineCommissionerOf(const CmSignal_LayerInfo* layerInfo)
{
    CMatrix* root = layerInfo ? layerInfo->GetMatrix() : nullptr;
    return root ? &root->GetTimelineCommissioner() : nullptr;
}

/// One object reference of class T (or derived), or null.
template <class T>
T* ReadReference(CArchive& ar)
{
    return static_cast<T*>(ar.ReadObject(T::GetThisClass()));
}

void WritePointerArray(CArchive& ar, const CComponentPointerArray<CMatrix_PoolTagGroupEntry>& array)
{
    ar.WriteCount(static_cast<uint64_t>(array.GetSize()));
    for (int i = 0; i < array.GetSize(); ++i)
        ar.WriteObject(array.GetAt(i));
}

}  // namespace

/// A stored list of the pool part read element by element; `owned` claims each object for the
/// reader. An empty list makes no part.
template <class T>
void CmSignal_LayerInfo::ReadPartList(CArchive& ar, CComponentPointerArray<T> SPoolPart::*member, bool owned)
{
    // Every object reference takes at least a 16-bit tag.
    const uint64_t count = ar.ReadCount(2);
    // Array sizes are int, so a larger count could not survive the cast below and ends the load
    // instead.
    if (count > static_cast<uint64_t>(INT_MAX))
        ar.ThrowArchive(CArchiveException::endOfFile);
    if (count == 0)
    {
        if (SPoolPart* part = m_Pool.Find())
            (part->*member).RemoveAll();
        return;
    }
    // Get creates the pool part when there is none, unlike Find, which is why the empty list was
    // dealt with first.
    CComponentPointerArray<T>& array = m_Pool.Get(this).*member;
    array.RemoveAll();
    array.SetSize(static_cast<int>(count));
    for (int i = 0; i < array.GetSize(); ++i)
    {
        // The one list read without owning is the tags: a tag met first here waits for its group
        // (read later) to claim it, and a load that fails before goes away with it.
        CObject* object = owned ? ar.ReadOwnedObject(T::GetThisClass()) : ReadArchiveReference(ar, T::GetThisClass());
        array.SetAt(i, static_cast<T*>(object));
    }
}

// =============================================================================================
// CmSignal_LayerInfo

CmSignal_LayerInfo::CmSignal_LayerInfo() = default;

CmSignal_LayerInfo::CmSignal_LayerInfo(CmSignal* signal) : CMatrix_Component(CommissionerOf(signal))
{
    m_Signal = signal;
}

CmSignal_LayerInfo::~CmSignal_LayerInfo()
{
    // The layer info owns its handles and deletes them here. The tag entries are not deleted, as
    // they are plain references to objects held elsewhere.
    if (SPoolPart* part = m_Pool.Find())
        part->m_PoolHandles.DeleteAll();
}

const CComponentPointerArray<CMatrix_PoolTagGroupEntry>& CmSignal_LayerInfo::TagEntries() const
{
    // A shared empty array stands in for the absent part, so callers can loop without a null test
    // and reading creates nothing.
    static const CComponentPointerArray<CMatrix_PoolTagGroupEntry> kNone(nullptr, eeComponentPointer_Plain);
    const SPoolPart* part = m_Pool.Find();
    return part ? part->m_TagEntries : kNone;
}

const CComponentPointerArray<CmSignal_LayerInfoPoolHandle>& CmSignal_LayerInfo::Handles() const
{
    static const CComponentPointerArray<CmSignal_LayerInfoPoolHandle> kNone(nullptr, eeComponentPointer_Plain);
    const SPoolPart* part = m_Pool.Find();
    return part ? part->m_PoolHandles : kNone;
}

const CmPoolTagSet& CmSignal_LayerInfo::GetTagOverride() const
{
    static const CmPoolTagSet kNone;
    const SPoolPart* part = m_Pool.Find();
    return part ? part->m_TagOverride : kNone;
}

CmSignal* CmSignal_LayerInfo::GetSignal() const { return m_Signal.Get(); }

void CmSignal_LayerInfo::SetSignal(CmSignal* signal) { m_Signal = signal; }

CmLayer* CmSignal_LayerInfo::GetLayer() const { return m_Layer.Get(); }

void CmSignal_LayerInfo::SetLayer(CmLayer* layer) { m_Layer = layer; }

bool CmSignal_LayerInfo::HasActiveLink() const
{
    if (m_Layer.IsNull())
        return false;
    // Negative indexes count as inactive except for the two special values of CmLayer, and without
    // a layer no index counts at all.
    return m_Index >= 0 || m_Index == CmLayer::kParkSourceIndex || m_Index == CmLayer::kNoSlotIndex;
}

// --- pool tags -------------------------------------------------------------------------------

void CmSignal_LayerInfo::RefreshTags()
{
    // The write lock covers both the stamp check and the new result, so two threads cannot
    // interleave their recomputations. When SyncTagStamp returns false the tags from the last run
    // stay in use.
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
    CMatrix* root = GetMatrix();
    if (!root || !root->SyncTagStamp(m_TagsStamp))
        return;
    CmPoolTagSet computed;
    for (const auto& slot : TagEntries())
    {
        const CMatrix_PoolTagGroupEntry* entry = slot.Get();
        // An entry may have lost its group, and a slot may be empty; both contribute nothing.
        const CMatrix_PoolTagGroup* group = entry ? entry->GetGroup() : nullptr;
        if (!group)
            continue;
        computed.tags |= entry->GetTagBit();
        // The mask takes in all tags of the group, not just the chosen one. In Combine this lets a
        // choice made here displace the signal's other tags of the same group.
        computed.mask |= group->GetTagMask();
        computed.groups |= group->GetGroupBit();
    }
    // Three words are copied one by one, which leaves the stamp of m_OwnTags as it was.
    m_OwnTags.tags = computed.tags;
    m_OwnTags.mask = computed.mask;
    m_OwnTags.groups = computed.groups;
}

CmPoolTagSet CmSignal_LayerInfo::ReadTagOverride() const
{
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockRead);
    return GetTagOverride();
}

void CmSignal_LayerInfo::ReadTagSets(CmPoolTagSet& own, CmPoolTagSet& tagOverride) const
{
    // Both sets are copied under one lock, so they belong to the same moment. The caller works on
    // the copies after the lock is gone.
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockRead);
    own = m_OwnTags;
    tagOverride = GetTagOverride();
}

CmPoolTagSet CmSignal_LayerInfo::GetFlags()
{
    // The refresh has to come before the read, and it runs as a separate step because each of the
    // two takes the lock itself.
    RefreshTags();
    CmPoolTagSet own;
    CmPoolTagSet tagOverride;
    ReadTagSets(own, tagOverride);
    return own;
}

CmPoolTagSet CmSignal_LayerInfo::Combine(const CmPoolTagSet& signalTags) const
{
    CmPoolTagSet own;
    CmPoolTagSet tagOverride;
    ReadTagSets(own, tagOverride);
    CmPoolTagSet result;
    // The override wins over the own tags, and these win over the signal's tags. With own tags
    // 0011 and mask 0011, override tags 0000 and mask 0010, and signal tags 0111, the own part
    // gives 0001, the override adds nothing and the signal keeps 0100, so the result is 0101.
    result.tags = (own.tags & ~tagOverride.mask) | tagOverride.tags | (signalTags.tags & ~tagOverride.mask & ~own.mask);
    // Groups are merged without masking: a group named by any of the three sets is in the result.
    result.groups = tagOverride.groups | own.groups | signalTags.groups;
    return result;
}

CmPoolTagSet CmSignal_LayerInfo::GetEffectiveFlags()
{
    RefreshTags();
    CmSignal* signal = GetSignal();
    // Without a signal there is nothing to override, so the own tags and groups are returned
    // alone.
    if (!signal)
    {
        CmPoolTagSet own;
        CmPoolTagSet tagOverride;
        ReadTagSets(own, tagOverride);
        CmPoolTagSet result;
        result.tags = own.tags;
        result.groups = own.groups;
        return result;
    }
    return Combine(CmPoolTagSet::FromWords(signal->GetEffectiveLayerFlags()));
}

// Works like GetEffectiveFlags but takes the signal's tags from the caller, so the signal is not
// asked and need not exist.
CmPoolTagSet CmSignal_LayerInfo::GetEffectiveFlagsFor(const CmPoolTagSet& signalTags)
{
    RefreshTags();
    return Combine(signalTags);
}

bool CmSignal_LayerInfo::SetTagOverride(const CmPoolTagSet& tags)
{
    CmSignal* signal = GetSignal();
    if (!signal)
    {
        TraceAlert("\vLayer info %s: tag override without a signal; refused\v", Describe(this).c_str());
        return false;
    }
    {
        CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
        CmPoolTagSet current = GetTagOverride();
        // An override must carry a newer stamp than the present one: with stamp 7 in place, 7 is
        // refused and 8 goes on to the comparison. The work is done on a copy, so a refusal does
        // not create the pool part.
        if (tags.stamp <= current.stamp || !current.AssignIfDiffers(tags))
            return false;
        m_Pool.Get(this).m_TagOverride = current;
    }
    // The lock has been released at the end of the block above, so whatever reacts to the change
    // can read this object's tags.
    signal->NotifyChanged(kTagOverrideChange);
    // One time is taken for both touches, so the signal and the layer info show the same moment of
    // change.
    const uint64_t now = CxTime::GetCurrentTime();
    signal->Touch(now, kTagOverrideChange);
    Touch(now, kTagOverrideChange);
    return true;
}

void CmSignal_LayerInfo::SerializeTagOverride(CArchive& ar)
{
    if (ar.IsStoring())
    {
        CmPoolTagSet tagOverride;
        {
            CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockRead);
            tagOverride = GetTagOverride();
        }
        // The leading byte carries no information, but the loading branch reads one as well;
        // dropping it on one side would shift the fields that follow.
        ar << static_cast<uint8_t>(0);
        tagOverride.Serialize(ar);
        return;
    }
    uint8_t ignored = 0;
    ar >> ignored;
    CmPoolTagSet received;
    received.Serialize(ar);
    // A received override takes the same path as a local one, so a stale stamp is refused and an
    // accepted change is reported and touched.
    SetTagOverride(received);
}

// --- pool handles ----------------------------------------------------------------------------

CmSignal_LayerInfoPoolHandle* CmSignal_LayerInfo::AddPoolHandle(CMatrix_SignalPool* pool, int32_t letter)
{
    // From the Add on, the handle belongs to the pool part and lives until the layer info's
    // destructor deletes it, unless it is deleted earlier.
    auto* handle = new CmSignal_LayerInfoPoolHandle(this, pool, letter);
    m_Pool.Get(this).m_PoolHandles.Add(handle);
    return handle;
}

CmSignal_LayerInfoPoolHandle* CmSignal_LayerInfo::GetPoolHandle(CMatrix_SignalPool* pool)
{
    // The first handle of the pool is taken, whatever its letter. Those passed on the way get
    // their link to this layer info renewed. If the pool has none, one without a letter (-1) is
    // made.
    for (const auto& slot : Handles())
    {
        CmSignal_LayerInfoPoolHandle* handle = slot.Get();
        if (!handle)
            continue;
        handle->SetLayerInfo(this);
        if (handle->GetPool() == pool)
            return handle;
    }
    return AddPoolHandle(pool, -1);
}

CmSignal_LayerInfoPoolHandle* CmSignal_LayerInfo::GetFreePoolHandle(CMatrix_SignalPool* pool, bool lettered)
{
    // Without letters a pool is served by one shared handle. With letters a handle is reused when
    // nothing feeds it, and a new letter is used up when all are occupied.
    if (!lettered)
        return GetPoolHandle(pool);
    for (const auto& slot : Handles())
    {
        CmSignal_LayerInfoPoolHandle* handle = slot.Get();
        if (!handle)
            continue;
        handle->SetLayerInfo(this);
        if (handle->GetPool() == pool && !handle->GetPoolMember())
            return handle;
    }
    return CreateLetteredPoolHandle(pool);
}

CmSignal_LayerInfoPoolHandle* CmSignal_LayerInfo::CreateLetteredPoolHandle(CMatrix_SignalPool* pool)
{
    return AddPoolHandle(pool, NextFreeLetter(pool));
}

int32_t CmSignal_LayerInfo::NextFreeLetter(CMatrix_SignalPool* pool) const
{
    // One bit stands for each letter in use, so gaps are filled first: with A and C taken the word
    // is 101 in binary and the loop returns 1, which is B. Handles of other pools do not count, as
    // letters are given out per pool.
    uint32_t taken = 0;
    for (const auto& slot : Handles())
    {
        const CmSignal_LayerInfoPoolHandle* handle = slot.Get();
        if (handle && handle->GetPool() == pool && handle->HasLetter() && handle->GetLetterIndex() < kLetterCount)
            taken |= 1u << handle->GetLetterIndex();
    }
    for (int32_t letter = 0; letter < kLetterCount; ++letter)
        if (!(taken & (1u << letter)))
            return letter;
    return kNoFreeLetter;
}

CmSignal_LayerInfoPoolHandle* CmSignal_LayerInfo::FindOrCreatePoolHandle(const CmSignal_Transfer& reference)
{
    CMatrix* root = GetMatrix();
    CMatrix_SignalPool* pool = root ? root->FindSignalPoolByRsn(reference.GetPoolRsn()) : nullptr;
    if (!pool)
    {
        // A handle of no pool routes nowhere; a partner naming a pool we do not know gets none.
        TraceAlert("\vLayer info %s: pool handle reference to unknown pool %s refused\v", Describe(this).c_str(),
                   reference.GetPoolRsn().Format().c_str());
        return nullptr;
    }
    const bool lettered = reference.HasLetter();
    if (lettered && reference.GetLetter() >= kLetterCount)
    {
        TraceAlert("\vLayer info %s: pool handle reference with letter %d (beyond Z) refused\v", Describe(this).c_str(),
                   reference.GetLetter());
        return nullptr;
    }
    // A reference without a letter is content with the first handle of the pool, while one with a
    // letter needs an exact match.
    for (const auto& slot : Handles())
    {
        CmSignal_LayerInfoPoolHandle* handle = slot.Get();
        if (handle && handle->GetPool() == pool && (!lettered || handle->GetLetterIndex() == reference.GetLetter()))
            return handle;
    }
    if (!lettered)
        return AddPoolHandle(pool, -1);
    const int32_t letter = NextFreeLetter(pool);
    if (letter == kNoFreeLetter)
    {
        TraceAlert("\vLayer info %s: pool handle reference refused: all %d letters of pool %s are taken\v",
                   Describe(this).c_str(), kLetterCount, Describe(pool).c_str());
        return nullptr;
    }
    return AddPoolHandle(pool, letter);
}

// The list keeps the order of storage and holds borrowed pointers; the handles remain with the
// layer info.
std::vector<CmSignal_LayerInfoPoolHandle*> CmSignal_LayerInfo::GetPoolHandles(CMatrix_SignalPool* pool) const
{
    std::vector<CmSignal_LayerInfoPoolHandle*> handles;
    for (const auto& slot : Handles())
        if (CmSignal_LayerInfoPoolHandle* handle = slot.Get(); handle && handle->GetPool() == pool)
            handles.push_back(handle);
    return handles;
}

// --- configuration component operations ------------------------------------------------------

void CmSignal_LayerInfo::Serialize(CArchive& ar)
{
    CMatrix_Component::Serialize(ar);
    if (ar.IsStoring())
    {
        // The loading branch reads in exactly this order: version, layer, index, tag entries. The
        // override is not among them, it has its own route in SerializeTagOverride.
        ar << kVersion;
        ar.WriteObject(m_Layer.Get());
        ar << m_Index;
        WritePointerArray(ar, TagEntries());
        return;
    }
    uint8_t version = 0;
    ar >> version;
    // The check stands before any further read, because the layout behind a newer version is not
    // known here.
    if (version > kVersion)
    {
        TraceAlert("\vLayer info: stored version %u is newer than %u; refused\v", version, kVersion);
        ar.ThrowArchive(CArchiveException::badSchema);
    }
    m_Layer = ReadReference<CmLayer>(ar);
    ar >> m_Index;
    if (version >= 1)
        ReadPartList(ar, &SPoolPart::m_TagEntries, false);
    // The handle list is read for version 2 alone, whereas the tag entries are read from version 1
    // on.
    if (version == 2)
    {
        ReadPartList(ar, &SPoolPart::m_PoolHandles, true);
        // Handle records of version 0 or 1 carry no layer info, so their link back is set here. A
        // link that was loaded is left alone.
        for (const auto& slot : Handles())
            if (CmSignal_LayerInfoPoolHandle* handle = slot.Get(); handle && !handle->GetLayerInfo())
                handle->SetLayerInfo(this);
    }
}

std::string CmSignal_LayerInfo::GetTypeName() const { return "SignalLayerInfo"; }

std::string CmSignal_LayerInfo::GetDisplayName() const
{
    return DisplayNameOf(GetLayer()) + ": " + DisplayNameOf(GetSignal());
}

CmAssociated* CmSignal_LayerInfo::GetMeta(bool create)
{
    CmSignal* signal = GetSignal();
    return signal ? signal->GetMeta(create) : nullptr;
}

// =============================================================================================
// CmSignal_LayerInfoPoolHandle

CmSignal_LayerInfoPoolHandle::CmSignal_LayerInfoPoolHandle() = default;

// The handle registers with the matrix's timeline commissioner, whereas a layer info uses its
// signal's. Without a layer info or a matrix it starts with none.
CmSignal_LayerInfoPoolHandle::CmSignal_LayerInfoPoolHandle(CmSignal_LayerInfo* layerInfo, CMatrix_SignalPool* pool,
                                                           int32_t letter)
    : CMatrix_Component(TimelineCommissionerOf(layerInfo)), m_Letter(letter)
{
    m_Pool = pool;
    m_LayerInfo = layerInfo;
}

// The side signals outlive the handle (the root keeps them); their references to it are reset
// with the handle's referrers.
CmSignal_LayerInfoPoolHandle::~CmSignal_LayerInfoPoolHandle() = default;

CMatrix_SignalPool* CmSignal_LayerInfoPoolHandle::GetPool() const { return m_Pool.Get(); }
CmSignal_LayerInfo* CmSignal_LayerInfoPoolHandle::GetLayerInfo() const { return m_LayerInfo.Get(); }
void CmSignal_LayerInfoPoolHandle::SetLayerInfo(CmSignal_LayerInfo* layerInfo) { m_LayerInfo = layerInfo; }
// The two Peek methods return null for a side not yet made, where GetInputSignal and
// GetOutputSignal would create it.
CmSignal* CmSignal_LayerInfoPoolHandle::PeekInputSignal() const { return m_InputSignal.Get(); }
CmSignal* CmSignal_LayerInfoPoolHandle::PeekOutputSignal() const { return m_OutputSignal.Get(); }
CmSignal* CmSignal_LayerInfoPoolHandle::GetThirdSignal() const { return m_ThirdSignal.Get(); }

CmSignal* CmSignal_LayerInfoPoolHandle::GetOwnerSignal() const
{
    const CmSignal_LayerInfo* layerInfo = GetLayerInfo();
    return layerInfo ? layerInfo->GetSignal() : nullptr;
}

std::string CmSignal_LayerInfoPoolHandle::GetLetterText() const
{
    if (m_Letter < 0)
        return "?";
    std::string text;
    int32_t rest = m_Letter;
    do
    {
        // Digits are put in front, lowest first, with A as zero: index 0 gives A, 25 gives Z, and
        // 26 gives BA.
        text.insert(text.begin(), static_cast<char>('A' + rest % 26));
        rest /= 26;
    } while (rest > 0);
    return text;
}

int32_t CmSignal_LayerInfoPoolHandle::GetHoldCount() const
{
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockRead);
    return m_HoldCount;
}

CComponentPointer<CmSignal>* CmSignal_LayerInfoPoolHandle::SideOf(int32_t kind)
{
    switch (kind)
    {
        case kInputSide:
            return &m_InputSignal;
        case kOutputSide:
            return &m_OutputSignal;
        case kThirdSide:
            return &m_ThirdSignal;
        default:
            return nullptr;
    }
}

CmSignal* CmSignal_LayerInfoPoolHandle::GetInputSignal() { return GetSideSignal(kInputSide); }

CmSignal* CmSignal_LayerInfoPoolHandle::GetOutputSignal() { return GetSideSignal(kOutputSide); }

CmSignal* CmSignal_LayerInfoPoolHandle::GetSideSignal(int32_t kind)
{
    // The kind must be one of the three sides, since SideOf returns null for others and the result
    // is used unchecked. An existing signal is returned without taking the lock.
    CComponentPointer<CmSignal>& side = *SideOf(kind);
    if (CmSignal* signal = side.Get())
        return signal;
    CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
    // Another thread may have made the signal while this one waited for the lock; without the
    // second look there would be two.
    if (CmSignal* signal = side.Get())
        return signal;
    CmSignal* owner = GetOwnerSignal();
    if (!owner)
    {
        TraceAlert("\vPool handle %s has no owner signal; no side signal made\v", Describe(this).c_str());
        return nullptr;
    }
    const char sideLetter = kind == kInputSide ? 'i' : 'o';
    const std::string poolName = CMatrix_SignalPool::GetDisplayName(GetPool());
    // For a pool named Drums and letter index 1, the input is called Drums'B'i; without a letter
    // it is Drums'i.
    const std::string text = HasLetter() ? poolName + "'" + GetLetterText() + "'" + sideLetter
                                         : poolName + "'" + sideLetter;
    // The owner registers the new signal with this handle (SetHandleSignal).
    CmSignal* signal = owner->CreatePoolHandleSignal(this, text, kind);
    // This stores the signal in case the owner returned it without registering it here.
    if (signal && side.Get() != signal)
        side = signal;
    // The sides are made one at a time, so the link comes about when the second of them appears.
    LinkSides();
    return side.Get();
}

CmSignal* CmSignal_LayerInfoPoolHandle::GetPoolMember() const
{
    CmSignal* output = m_OutputSignal.Get();
    CmSignal* member = output ? output->GetUpstreamSource() : nullptr;
    // A source that is itself a pool handle signal does not count as a member, so a handle whose
    // output is fed by such a signal is still free for GetFreePoolHandle.
    return member && !member->IsPoolHandleSignal() ? member : nullptr;
}

void CmSignal_LayerInfoPoolHandle::LinkSides()
{
    CmSignal* input = m_InputSignal.Get();
    CmSignal* output = m_OutputSignal.Get();
    if (input && output)
        output->SetDisconnectSource(input);
}

void CmSignal_LayerInfoPoolHandle::AddHold()
{
    bool first = false;
    {
        CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
        // The step from 0 to 1 is noticed under the lock, but the owner is called after its
        // release. Three holds here make one hold on the owner, given back by the third release.
        first = ++m_HoldCount == 1;
    }
    if (CmSignal* owner = GetOwnerSignal(); first && owner)
        owner->AddPoolHold();
}

void CmSignal_LayerInfoPoolHandle::ReleaseHold()
{
    bool last = false;
    {
        CxLockGuard guard(GetLockSlot(), CxLockGuard::eLockWrite);
        // A release without a matching hold is ignored, which keeps the count from dropping below
        // zero and the owner from losing a hold it was not given.
        if (m_HoldCount == 0)
            return;
        last = --m_HoldCount == 0;
    }
    if (CmSignal* owner = GetOwnerSignal(); last && owner)
        owner->ReleasePoolHold();
}

void CmSignal_LayerInfoPoolHandle::SetHandleSignal(int32_t kind, CmSignal* signal)
{
    CComponentPointer<CmSignal>* side = SideOf(kind);
    if (!side)
        return;
    CmSignal* replaced = side->Get();
    // The signal is already in place, so its link back is set again just when handle or kind
    // disagree, and nothing is written otherwise.
    if (replaced == signal)
    {
        if (signal && (signal->GetPoolHandleLink() != this || signal->GetPoolHandleKind() != kind))
            signal->SetPoolHandleLink(this, kind);
        return;
    }
    // The former signal is unlinked only if it still points to this handle; it may have been given
    // to another one meanwhile. A null signal ends here with the side emptied.
    if (replaced && replaced->GetPoolHandleLink() == this)
        replaced->SetPoolHandleLink(nullptr, replaced->GetPoolHandleKind());
    *side = signal;
    if (signal)
        signal->SetPoolHandleLink(this, kind);
}

void CmSignal_LayerInfoPoolHandle::Serialize(CArchive& ar)
{
    CMatrix_Component::Serialize(ar);
    if (ar.IsStoring())
    {
        // The output is stored before the input, and the loading branch depends on that order.
        ar << kVersion;
        ar.WriteObject(m_LayerInfo.Get());
        ar.WriteObject(m_Pool.Get());
        ar.WriteObject(m_OutputSignal.Get());
        ar.WriteObject(m_InputSignal.Get());
        ar.WriteObject(m_ThirdSignal.Get());
        return;
    }
    uint8_t version = 0;
    ar >> version;
    if (version > kVersion)
    {
        TraceAlert("\vPool handle: stored version %u is newer than %u; refused\v", version, kVersion);
        ar.ThrowArchive(CArchiveException::badSchema);
    }
    // A version 0 record holds pool, output and input. Version 1 appends the third signal, and
    // version 2 puts the layer info in front.
    if (version > 1)
        m_LayerInfo = ReadReference<CmSignal_LayerInfo>(ar);
    m_Pool = ReadReference<CMatrix_SignalPool>(ar);
    m_OutputSignal = ReadReference<CmSignal>(ar);
    m_InputSignal = ReadReference<CmSignal>(ar);
    if (version >= 1)
        m_ThirdSignal = ReadReference<CmSignal>(ar);
}

std::string CmSignal_LayerInfoPoolHandle::GetTypeName() const { return "LayerInfo:PoolHandles"; }

std::string CmSignal_LayerInfoPoolHandle::GetDisplayName() const
{
    return DisplayNameOf(GetLayerInfo()) + ": " + CMatrix_SignalPool::GetDisplayName(GetPool());
}

void CmSignal_LayerInfoPoolHandle::ExportExpress(CExpressNode* parent)
{
    // A handle without a serial is left out of the tree altogether.
    if (!parent || GetRsn().IsNull())
        return;
    auto* node = new CExpressNode(parent, kExpressHandleNode, this);
    // Both getters create a missing side, so an export can add signals to the model.
    node->AddComponentReference(kExpressOutputSignal, GetOutputSignal());
    node->AddComponentReference(kExpressInputSignal, GetInputSignal());
    if (const CMatrix_SignalPool* pool = GetPool())
        node->AddText(kExpressPoolName, pool->GetName());
}

// =============================================================================================
// Signal state services

void AddLayerInfoStateServices(CmSignalStateServices& services)
{
    services.poolHandleMember = [](CmSignal* signal) -> CmSignal* {
        // A signal without a pool handle, or with one of another class, ends up as null here and
        // gets a null owner.
        auto* handle = signal ? DynamicDowncast<CmSignal_LayerInfoPoolHandle>(signal->GetPoolHandle()) : nullptr;
        return handle ? handle->GetOwnerSignal() : nullptr;
    };
    services.poolHandleHold = [](CmSignal* signal, bool add) {
        auto* handle = signal ? DynamicDowncast<CmSignal_LayerInfoPoolHandle>(signal->GetPoolHandle()) : nullptr;
        if (!handle)
            return;
        if (add)
            handle->AddHold();
        else
            handle->ReleaseHold();
    };
    services.layerInfoFlags = [](CmSignal* source, CmLayer* layer, SignalStateLayerFlagWords& flags) {
        CmSignal_LayerInfo* layerInfo = source ? source->GetLayerInfo(layer) : nullptr;
        // On false the caller's flags are left untouched.
        if (!layerInfo)
            return false;
        // GetEffectiveFlags fills in tags and groups alone, so stamp and mask are passed on with
        // their default values.
        const CmPoolTagSet set = layerInfo->GetEffectiveFlags();
        flags = {set.stamp, set.tags, set.mask, set.groups};
        return true;
    };
}

// Pool tags of a signal: the own tag set derived from its tag entries, the run-time override
// set by tag modifiers and partner servers, and the tag match test of the connect engine.
#include "model/signal.h"

#include <atomic>

#include "core/archive.h"
#include "core/precise_clock.h"
#include "model/matrix.h"
#include "model/pool_tags.h"
#include "model/signal_layer_info.h"

namespace {

CmPoolTagSet ToSet(const uint64_t (&words)[4])
{
    return CmPoolTagSet{words[0], words[1], words[2], words[3]};
}

void FromSet(uint64_t (&words)[4], const CmPoolTagSet& set)
{
    words[0] = set.stamp;
    words[1] = set.tags;
    words[2] = set.mask;
    words[3] = set.groups;
}

}  // namespace

void CmSignal::RecalculateTags()
{
    // Nearly always the own set is up to date, which a copy of the stamp shows without the lock
    // (the stamp itself changes only under it, just before the set); every connect checks it.
    if (CMatrix* root = GetMatrix())
    {
        uint64_t seen = std::atomic_ref<uint64_t>(m_TagStamp).load(std::memory_order_acquire);
        if (!root->SyncTagStamp(seen))
            return;
    }
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
    CMatrix* root = GetMatrix();
    if (!root || !root->SyncTagStamp(m_TagStamp))
        return;
    CmPoolTagSet own;
    for (int i = 0; i < RareListSize(&SRareLists::m_TagEntries); ++i)
    {
        const auto* entry = dynamic_cast<const CMatrix_PoolTagGroupEntry*>(RareListAt(&SRareLists::m_TagEntries, i));
        const CMatrix_PoolTagGroup* group = entry ? entry->GetGroup() : nullptr;
        if (!group)
            continue;
        own.tags |= entry->GetTagBit();
        own.mask |= group->GetTagMask();
        own.groups |= group->GetGroupBit();
    }
    FromSet(m_OwnTags, own);
}

CmPoolTagSet CmSignal::GetOwnTags() const
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    return ToSet(m_OwnTags);
}

CmPoolTagSet CmSignal::GetTagOverride() const
{
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    const SRareLists* lists = m_Lists.Find();
    return lists ? ToSet(lists->m_TagOverride) : CmPoolTagSet{};
}

uint64_t CmSignal::GetEffectiveTags()
{
    RecalculateTags();
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    const CmPoolTagSet own = ToSet(m_OwnTags);
    const SRareLists* lists = m_Lists.Find();
    const CmPoolTagSet over = lists ? ToSet(lists->m_TagOverride) : CmPoolTagSet{};
    return (own.tags & ~over.mask) | over.tags;
}

uint64_t CmSignal::GetEffectiveGroups()
{
    RecalculateTags();
    CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockRead);
    const SRareLists* lists = m_Lists.Find();
    return ToSet(m_OwnTags).groups | (lists ? ToSet(lists->m_TagOverride).groups : 0);
}

bool CmSignal::MatchesTagSet(const CmPoolTagSet& request)
{
    const uint64_t shared = GetEffectiveGroups() & request.groups;
    if (shared == 0)
        return true;
    const uint64_t tags = GetEffectiveTags();
    CMatrix* root = GetMatrix();
    if (!root)
        return true;
    CComponentList<CMatrix_PoolTagGroup>& groups = root->GetPoolTagGroupList();
    for (auto it = groups.begin(); it != groups.end(); ++it)
    {
        const CMatrix_PoolTagGroup* group = *it;
        if (!group || !(group->GetGroupBit() & shared))
            continue;
        if ((group->GetTagMask() & tags & request.tags) == 0)
            return false;
    }
    return true;
}

bool CmSignal::MatchesTagsOf(CmSignal* source)
{
    if (!source || !GetLayer())
        return false;
    // A target in no tag group matches every tag set (MatchesTagSet's first test), so the
    // answer is true whatever the source's layer infos carry: they need not be combined.
    if (GetEffectiveGroups() == 0)
        return true;
    bool named = false;
    CComponentPointerArray<CmSignal_LayerInfo>& infos = source->GetLayerInfos();
    for (int i = 0; i < infos.GetSize(); ++i)
    {
        CmSignal_LayerInfo* info = infos.GetAt(i);
        if (!info || !info->GetLayer())
            continue;
        named = true;
        if (MatchesTagSet(info->GetEffectiveFlags()))
            return true;
    }
    return !named;
}

bool CmSignal::SetTagOverride(const CmPoolTagSet& set)
{
    {
        CxLockGuard hold(GetLockSlot(), CxLockGuard::eLockWrite);
        const SRareLists* lists = m_Lists.Find();
        CmPoolTagSet current = lists ? ToSet(lists->m_TagOverride) : CmPoolTagSet{};
        if (set.stamp <= current.stamp || !current.AssignIfDiffers(set))
            return false;
        FromSet(m_Lists.Get(this).m_TagOverride, current);
    }
    NotifyChanged(12);
    Touch(GetPreciseTime(), 12);
    return true;
}

int32_t CmSignal::SerializeTagOverride(CArchive& ar)
{
    if (ar.IsStoring())
    {
        const CmPoolTagSet current = GetTagOverride();
        ar << uint8_t{0};
        CmPoolTagSet copy = current;
        copy.Serialize(ar);
        return 8;
    }
    uint8_t ignored = 0;
    ar >> ignored;
    CmPoolTagSet received;
    received.Serialize(ar);
    SetTagOverride(received);
    return 8;
}

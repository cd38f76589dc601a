// The root's signal pools, pool informations and pool tags: finding and creating them by name,
// and the numbering of tags and groups (one bit each of 64) with the tables by bit number.
#include <atomic>

#include "core/precise_clock.h"
#include "core/trace.h"
#include "model/matrix.h"

namespace {

constexpr int kTagBits = 64;

/// 1 shifted left by the lowest bit `used` leaves clear; 0 when all are set.
uint64_t LowestClearBit(uint64_t used) { return ~used & (used + 1); }

// Folds only the ASCII letters A to Z, independent of the locale: "Main" equals "MAIN", while any
// other byte has to match exactly.
bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

}  // namespace

// The name is compared exactly, letter case included, unlike the signal pools below, so "Main" and
// "MAIN" become two entries. Null is returned only for an unknown name with `create` false.
CMatrix_PoolInformation* CMatrix::FindPoolInformation(std::string_view name, bool create)
{
    for (CMatrix_PoolInformation* information : m_PoolInformations)
        if (information && information->GetName() == name)
            return information;
    if (!create)
        return nullptr;
    auto* information = new CMatrix_PoolInformation(&m_Commissioner, name);
    m_PoolInformations.AddTail(information);
    return information;
}

// A name differing only in ASCII letter case finds the existing pool, so the first request decides
// the spelling the pool is created with. An empty name creates nothing and yields null.
CMatrix_SignalPool* CMatrix::GetOrCreateSignalPool(std::string_view name)
{
    if (name.empty())
        return nullptr;
    for (CMatrix_SignalPool* pool : m_SignalPools)
        if (pool && EqualNoCase(pool->GetName(), name))
            return pool;
    auto* pool = new CMatrix_SignalPool(&m_Commissioner, name);
    m_SignalPools.AddTail(pool);
    return pool;
}

CMatrix_SignalPool* CMatrix::FindSignalPoolByRsn(RSN rsn)
{
    if (rsn.IsNull())
        return nullptr;
    // The cast is unchecked and relies on the class passed to the lookup; the two have to be
    // changed together.
    auto* pool = static_cast<CMatrix_SignalPool*>(LookupRsn(rsn, CMatrix_SignalPool::GetThisClass()));
    if (!pool)
        TracePlain("\v*** No signal pool %s\v", rsn.Format().c_str());
    return pool;
}

CMatrix_PoolTagGroup* CMatrix::GetOrCreateTagGroup(std::string_view name, bool create)
{
    for (CMatrix_PoolTagGroup* group : m_PoolTagGroups)
        if (group && group->GetName() == name)
            return group;
    if (!create)
        return nullptr;
    auto* group = new CMatrix_PoolTagGroup(&m_Commissioner, name);
    m_PoolTagGroups.AddTail(group);
    TouchTags();
    RebuildTagIndex();
    return group;
}

// An existing tag is found before a bit is sought, so it is still returned when all 64 bits are
// taken. Null means no group, an unknown name with `create` false, or no bit left.
CMatrix_PoolTagGroupEntry* CMatrix::GetOrCreateTag(CMatrix_PoolTagGroup* group, std::string_view name, bool create)
{
    if (!group)
        return nullptr;
    if (CMatrix_PoolTagGroupEntry* tag = group->FindTag(name))
        return tag;
    if (!create)
        return nullptr;
    const uint64_t bit = NextFreeTagBit();
    if (bit == 0)
    {
        TracePlain("\v*** Tag \"%s\" not created: all %d tags are in use\v", std::string(name).c_str(), kTagBits);
        return nullptr;
    }
    CMatrix_PoolTagGroupEntry* tag = group->AddTag(bit, name);
    TouchTags();
    RebuildTagIndex();
    return tag;
}

bool CMatrix::RemoveTag(CMatrix_PoolTagGroup* group, CMatrix_PoolTagGroupEntry* tag)
{
    if (!group || !tag || !group->RemoveTag(tag))
        return false;
    TouchTags();
    RebuildTagIndex();
    return true;
}

bool CMatrix::RemoveTagGroup(CMatrix_PoolTagGroup* group)
{
    // Only a group that was in this root's list goes on to be deleted; it has left the list by
    // then, so the rebuild below no longer visits it.
    if (!group || !m_PoolTagGroups.Remove(group))
        return false;
    group->Delete();
    TouchTags();
    RebuildTagIndex();
    return true;
}

// Tag bits are unique across all groups, not just within one. With masks 0b0011 and 0b0100, `used`
// is 0b0111 and the result is 0b1000. A bit that no group's mask contains any more is handed out
// again.
uint64_t CMatrix::NextFreeTagBit() const
{
    uint64_t used = 0;
    for (const CMatrix_PoolTagGroup* group : m_PoolTagGroups)
        if (group)
            used |= group->GetTagMask();
    return LowestClearBit(used);
}

// Groups are numbered apart from tags, so a group and a tag may have the same bit; each kind has
// its own table.
uint64_t CMatrix::NextFreeGroupBit() const
{
    uint64_t used = 0;
    for (const CMatrix_PoolTagGroup* group : m_PoolTagGroups)
        if (group)
            used |= group->GetGroupBit();
    return LowestClearBit(used);
}

void CMatrix::RebuildTagIndex()
{
    // Filled in place: readers of the tables (tag texts) never see them shorter than 64.
    m_TagGroupsByBit.SetSize(kTagBits);
    m_TagsByBit.SetSize(kTagBits);
    for (int i = 0; i < kTagBits; ++i)
    {
        m_TagGroupsByBit.SetAt(i, nullptr);
        m_TagsByBit.SetAt(i, nullptr);
    }
    for (CMatrix_PoolTagGroup* group : m_PoolTagGroups)
    {
        if (!group)
            continue;
        // A negative number means there is no row to fill. Should two groups have the same bit,
        // the later one in the list takes the row.
        if (const int g = PoolTagBitNumber(group->GetGroupBit()); g >= 0)
            m_TagGroupsByBit.SetAt(g, group);
        for (const auto& slot : group->GetEntries())
        {
            CMatrix_PoolTagGroupEntry* tag = slot.Get();
            if (const int n = tag ? PoolTagBitNumber(tag->GetTagBit()) : -1; n >= 0)
                m_TagsByBit.SetAt(n, tag);
        }
    }
}

uint64_t CMatrix::TouchTags()
{
    const uint64_t now = GetPreciseTime();
    m_TagStamp.store(now, std::memory_order_release);
    return now;
}

// Stores the current stamp in the caller's and tells whether they differed: with 100 against a
// current 250 it returns true and leaves 250, and the next call returns false until tags are
// touched again. The exchange is atomic, so of several threads sharing one `stamp`, a single one
// gets true for a change.
bool CMatrix::SyncTagStamp(uint64_t& stamp)
{
    const uint64_t current = m_TagStamp.load(std::memory_order_acquire);
    return std::atomic_ref<uint64_t>(stamp).exchange(current, std::memory_order_acq_rel) != current;
}

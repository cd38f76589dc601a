/*
 * Keeps an ordered list of connect records and offers several ways to fill it that differ in what
 * they do about a target already listed. Add and AddWithVia refuse such a target, AddTargetSource
 * refuses only an identical pair, SetTargetSource rewrites the first match, and Append takes a
 * finished record unchecked for duplicates. All of them reject a null target or source and end in
 * Push, so insertion order is list order. Lookups scan from the front and return the first match,
 * which matters once a target is listed twice.
 */
#include "engine/signal_connect_collection.h"

#include <algorithm>

namespace {

// Records are few per request; the list grows in small steps.
constexpr size_t kBlockSize = 10;

}  // namespace

// The first record reserves the block: most requests' follow-up lists stay empty.
CMatrix_SignalConnectCollection::CMatrix_SignalConnectCollection() = default;

CMatrix_SignalConnectCollection::~CMatrix_SignalConnectCollection() = default;

bool CMatrix_SignalConnectCollection::Add(int32_t operation, CmSignal* target, CmSignal* source)
{
    return AddWithVia(operation, target, source, nullptr, 0);
}

bool CMatrix_SignalConnectCollection::AddWithVia(int32_t operation, CmSignal* target, CmSignal* source,
                                                 CmSignal* via, uint8_t flag)
{
    if (!target || !source || FindTarget(target))
        return false;
    auto record = std::make_unique<CMatrix_SignalConnect>();
    record->Init(operation, target, source);
    record->m_pVia = via;
    // Only the first option byte is set here; the others stay as Init left them.
    record->m_Options[0] = flag;
    Push(std::move(record));
    return true;
}

bool CMatrix_SignalConnectCollection::AddTargetSource(int32_t operation, CmSignal* target, CmSignal* source)
{
    if (!target || !source || ContainsPair(target, source))
        return false;
    auto record = std::make_unique<CMatrix_SignalConnect>();
    record->Init(operation, target, source);
    Push(std::move(record));
    return true;
}

bool CMatrix_SignalConnectCollection::SetTargetSource(int32_t operation, CmSignal* target, CmSignal* source)
{
    if (!target || !source)
        return false;
    if (CMatrix_SignalConnect* planned = FindTarget(target))
    {
        // Rewritten in place, so the record keeps its position as well as its time, via and
        // options. The false below means "nothing appended", not "nothing changed".
        planned->m_pSource = source;
        planned->m_Kind = operation;
        return false;
    }
    auto record = std::make_unique<CMatrix_SignalConnect>();
    record->Init(operation, target, source);
    Push(std::move(record));
    return true;
}

bool CMatrix_SignalConnectCollection::Append(std::unique_ptr<CMatrix_SignalConnect> record)
{
    if (!record || !record->m_pTarget || !record->m_pSource)
        return false;
    Push(std::move(record));
    return true;
}

void CMatrix_SignalConnectCollection::Push(std::unique_ptr<CMatrix_SignalConnect> record)
{
    // True before the first push and again after RemoveAll. Beyond ten records the vector grows by
    // itself; pointers handed out by GetAt or FindTarget survive that, since only the owning
    // pointers move.
    if (m_Records.capacity() == 0)
        m_Records.reserve(kBlockSize);
    m_Records.push_back(std::move(record));
}

bool CMatrix_SignalConnectCollection::RemoveTarget(const CmSignal* target)
{
    auto it = std::find_if(m_Records.begin(), m_Records.end(),
                           [target](const auto& record) { return record->m_pTarget == target; });
    if (!target || it == m_Records.end())
        return false;
    m_Records.erase(it);
    return true;
}

bool CMatrix_SignalConnectCollection::TruncateAtSource(const CmSignal* source)
{
    auto it = std::find_if(m_Records.begin(), m_Records.end(),
                           [source](const auto& record) { return record->m_pSource == source; });
    if (!source || it == m_Records.end())
        return false;
    // Later records go whatever their own source is: with sources D, C, D, A, truncating at C
    // leaves only the first record.
    m_Records.erase(it, m_Records.end());
    return true;
}

// Swapping with an empty temporary also gives back the capacity, which clear() would keep, so the
// next Push reserves again.
void CMatrix_SignalConnectCollection::RemoveAll() { Records().swap(m_Records); }

CMatrix_SignalConnect* CMatrix_SignalConnectCollection::GetAt(int index) const
{
    // The negative test must come before the cast to size_t, which would turn -1 into a huge
    // index.
    if (index < 0 || index >= Count())
        return nullptr;
    return m_Records[static_cast<size_t>(index)].get();
}

CMatrix_SignalConnect* CMatrix_SignalConnectCollection::FindTarget(const CmSignal* target) const
{
    if (!target)
        return nullptr;
    for (const auto& record : m_Records)
        if (record->m_pTarget == target)
            return record.get();
    return nullptr;
}

bool CMatrix_SignalConnectCollection::ContainsPair(const CmSignal* target, const CmSignal* source) const
{
    return std::any_of(m_Records.begin(), m_Records.end(), [&](const auto& record) {
        return record->m_pTarget == target && record->m_pSource == source;
    });
}

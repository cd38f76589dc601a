/*
 * Appends signals to an ordered collection without duplicates and offers two membership tests for
 * it. The collection searches its slots one by one, while the index switches to a set of serials
 * once 32 entries are present. At that switch the index reads the collection once and afterwards
 * trusts its own set, so it has to be cleared before it serves another collection.
 */
#include "model/signal_collection.h"

#include <algorithm>

CMatrix_SignalCollection::CMatrix_SignalCollection()
    : CComponentPointerArray<CmSignal>(nullptr, eeComponentPointer_Plain, true)
{
    (void)m_Reserved0;
    (void)m_Reserved1;
}

bool CMatrix_SignalCollection::AddUnique(CmSignal* signal)
{
    if (!signal || IndexOf(signal) >= 0)
        return false;
    Add(signal);
    return true;
}

bool CMatrix_SignalCollection::Remove(const CmSignal* signal)
{
    const int index = signal ? IndexOf(signal) : -1;
    if (index < 0)
        return false;
    RemoveAt(index);
    return true;
}

bool CMatrix_SignalCollection::Contains(const CmSignal* signal) const
{
    return signal && IndexOf(signal) >= 0;
}

void CMatrix_SignalCollection::AddGrowing(CmSignal* signal)
{
    const int size = GetSize();
    // The step follows the size but is at least 16: a full block of 40 slots gets a step of 40, an
    // empty one a step of 16.
    if (size == GetCapacity())
        SetSize(size, std::max(size, 16));
    Add(signal);
}

void CMatrix_SignalCollection::Reserve(int capacity)
{
    const int size = GetSize();
    if (capacity <= GetCapacity() || size == 0)
        return;  // an empty collection keeps no block: its first addition makes one
    // Growing hands the occupied slots over once; the empty slots made up to `capacity` are
    // then dropped again, which leaves the block in place.
    SetSize(capacity);
    SetSize(size);
}

void CMatrix_SignalCollectionIndex::Reserve(int count)
{
    if (count > kLinearLimit)
        m_Serials.reserve(static_cast<size_t>(count));
}

bool CMatrix_SignalCollectionIndex::AddUnique(CMatrix_SignalCollection& collection, CmSignal* signal)
{
    if (!signal)
        return false;
    if (!m_bIndexed && collection.GetSize() >= kLinearLimit)
    {
        for (int i = 0; i < collection.GetSize(); ++i)
            if (const CmSignal* member = collection.GetAt(i); member && !member->GetRsn().IsNull())
                m_Serials.insert(member->GetRsn().GetValue());
        m_bIndexed = true;
    }
    const uint64_t serial = signal->GetRsn().GetValue();
    // The insertion tests and records in one go, as it reports false for a serial already in the
    // set. Serial 0 means no serial and would make unrelated signals look equal, so those are
    // compared by pointer.
    const bool known = !m_bIndexed || serial == 0 ? collection.Contains(signal) : !m_Serials.insert(serial).second;
    if (known)
        return false;
    collection.AddGrowing(signal);
    return true;
}

void CMatrix_SignalCollectionIndex::Clear()
{
    m_Serials.clear();
    m_bIndexed = false;
}

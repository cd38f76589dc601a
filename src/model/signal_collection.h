// CMatrix_SignalCollection: a set of signals without owner, used as a visited set by the walks
// along source chains and as a result list. Entries are counted plain pointers, so a deleted
// signal leaves the collection (its slot is cleared); Remove closes the gap.
#pragma once

#include <cstdint>

#include "core/component_pointer.h"
#include "model/signal.h"
#include "model/signal_collection_index.h"

class CMatrix_SignalCollection : public CComponentPointerArray<CmSignal>
{
public:
    CMatrix_SignalCollection();

    /// False for null or a signal already present; otherwise appended, true.
    bool AddUnique(CmSignal* signal);
    /// Removes the first slot holding the signal (later entries move down); false when absent
    /// or null.
    bool Remove(const CmSignal* signal);
    /// False for null, else whether a slot holds the signal.
    bool Contains(const CmSignal* signal) const;
    /// Appends, doubling the capacity when it is full: a growth hands every slot over to a new
    /// block one by one, so a collection of thousands keeps that to a few hand-overs per slot.
    void AddGrowing(CmSignal* signal);
    /// Room for `capacity` slots without changing the size: a caller that knows how many it
    /// may add grows the block once instead of in doublings. An empty collection is left as is.
    void Reserve(int capacity);

private:
    // Two words of the original layout, zeroed and otherwise unused.
    uint32_t m_Reserved0 = 0;
    uint32_t m_Reserved1 = 0;
};

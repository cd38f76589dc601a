#include "model/signal_collection.h"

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

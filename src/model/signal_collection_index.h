// CMatrix_SignalCollectionIndex: the membership test of a signal collection that may grow to
// thousands, apart from the collection so that holders can keep one without the signal's
// declarations.
#pragma once

#include <cstdint>
#include <unordered_set>

class CMatrix_SignalCollection;
class CmSignal;

/// Membership of a collection that may grow to thousands (a partner's change stream touches
/// every signal it names): past a few entries a set of serials keeps the test constant (a
/// serial is never reused, an address may be). Signals without serial are searched in the
/// collection. Signals put into the collection past the index, once it has passed the limit,
/// are not known to it.
class CMatrix_SignalCollectionIndex
{
public:
    /// Appends `signal` to `collection` unless it is there; true when appended, false for null.
    bool AddUnique(CMatrix_SignalCollection& collection, CmSignal* signal);
    /// Room for `count` members in the index, so that it does not rehash while they come.
    void Reserve(int count);
    /// Forgets the members (the collection was emptied or handed on).
    void Clear();

private:
    /// Up to this size the collection itself is searched.
    static constexpr int kLinearLimit = 32;
    std::unordered_set<uint64_t> m_Serials;
    bool m_bIndexed = false;
};

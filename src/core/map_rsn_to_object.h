#pragma once

// CMapRsnToObject: hash map from a serial number (RSN) to an object pointer; the objects are not
// owned. The configuration root keeps its serial-number map, its tombstones and its state copies
// in it, and the configuration archive its reference table.
//
// Buckets hold chains with the newest association first. The hash of a key k (taken as a signed
// 64-bit value, shifts right arithmetic, wrap-around arithmetic):
//
//     k = (k << 18) + ~k;  k ^= k >> 31;  k *= 21;  k ^= k >> 11;  k += k << 6;  k ^= k >> 22
//
// and the bucket is the low 32 bits of k, unsigned, modulo the table size.
//
// Stored form (through CxArchive only, which owns the compact RSN encoding): the count (the
// archive's count form), then bucket by bucket and in each chain from head to tail the key as a
// compact RSN and the object through the object writer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/archive.h"
#include "core/rsn.h"

class CMapRsnToObject : public CObject
{
    MV_DECLARE_SERIAL(CMapRsnToObject)
public:
    /// Table size used when none was set.
    static constexpr uint32_t kDefaultHashTableSize = 17;
    /// Largest table InitHashTable sets up.
    static constexpr uint32_t kMaxHashTableSize = 1u << 24;

    struct Assoc
    {
        Assoc* next = nullptr;
        uint32_t hash = 0;  // HashKey of the key
        RSN key;
        CObject* value = nullptr;
    };
    /// Iteration position: the next association, null after the last.
    using Position = const Assoc*;

    /// `blockSize` associations are allocated at a time (10 when created by class name).
    explicit CMapRsnToObject(uint32_t blockSize = 10);
    ~CMapRsnToObject() override;
    CMapRsnToObject(const CMapRsnToObject&) = delete;
    CMapRsnToObject& operator=(const CMapRsnToObject&) = delete;

    /// The hash of a key (before the modulo).
    static uint32_t HashKey(RSN key);

    /// Sets the table size (1 to kMaxHashTableSize); allocates the table now when asked, else at
    /// the first insertion. Associations already held are rehashed, keeping each chain's order.
    void InitHashTable(uint32_t size, bool allocateNow = true);
    uint32_t GetHashTableSize() const { return m_HashTableSize; }

    /// Stores the object under the key, replacing an earlier one.
    void SetAt(RSN key, CObject* object) { (*this)[key] = object; }
    /// The object slot of the key, created with a null object when missing.
    CObject*& operator[](RSN key);
    /// Whether the key is held; its object into `object`.
    bool Lookup(RSN key, CObject*& object) const;
    /// The object under the key, or null.
    CObject* Lookup(RSN key) const;
    /// Removes the key; false when it was not held.
    bool RemoveKey(RSN key);
    /// Removes every association (the objects are not deleted) and frees the table.
    void RemoveAll();

    size_t GetCount() const { return m_Count; }
    bool IsEmpty() const { return m_Count == 0; }
    Position GetStartPosition() const;
    /// The association at `position` and the next position (null after the last).
    void GetNextAssoc(Position& position, RSN& key, CObject*& object) const;

    /// Needs a CxArchive (the compact RSN encoding); any other archive raises genericException.
    void Serialize(CArchive& ar) override;

private:
    Assoc* Find(RSN key, uint32_t hash) const;
    Assoc* NewAssoc();
    void FreeAssoc(Assoc* assoc);

    std::vector<Assoc*> m_Table;  // empty until allocated
    uint32_t m_HashTableSize = kDefaultHashTableSize;
    size_t m_Count = 0;
    Assoc* m_FreeList = nullptr;
    std::vector<std::unique_ptr<Assoc[]>> m_Blocks;
    uint32_t m_BlockSize;
};

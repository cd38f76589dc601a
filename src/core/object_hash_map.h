#pragma once

// CObjectHashMap: the chained hash table behind the object maps (CMapDWordToOb, CMapRsnToObject):
// a key to an object pointer, the objects not owned.
//
// `Hash` gives a key's hash before the modulo; the bucket is that hash modulo the table size.
// Buckets hold chains with the newest association first. Iteration runs bucket by bucket and
// each chain from head to tail; the stored forms of the maps follow that order, so it must not
// change. Associations come from blocks of `blockSize` and go back to a free list; removing the
// last one gives the blocks and the table back.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class CObject;

template <typename Key, uint32_t (*Hash)(Key)>
class CObjectHashMap
{
public:
    /// Table size used when none was set.
    static constexpr uint32_t kDefaultHashTableSize = 17;
    /// Largest table InitHashTable sets up.
    static constexpr uint32_t kMaxHashTableSize = 1u << 24;

    struct Assoc
    {
        Assoc* next = nullptr;
        uint32_t hash = 0;  // Hash(key)
        Key key{};
        CObject* value = nullptr;
    };
    /// Iteration position: the next association, null after the last.
    using Position = const Assoc*;

    /// `blockSize` associations are allocated at a time (10 for 0).
    explicit CObjectHashMap(uint32_t blockSize = 10) : m_BlockSize(blockSize ? blockSize : 10) {}
    CObjectHashMap(const CObjectHashMap&) = delete;
    CObjectHashMap& operator=(const CObjectHashMap&) = delete;

    /// Sets the table size (1 to kMaxHashTableSize); allocates the table now when asked, else at
    /// the first insertion. Associations already held are rehashed, keeping each chain's order.
    void InitHashTable(uint32_t size, bool allocateNow = true)
    {
        size = std::clamp<uint32_t>(size, 1, kMaxHashTableSize);
        std::vector<Assoc*> old;
        old.swap(m_Table);
        m_HashTableSize = size;
        if (allocateNow || !old.empty())
            m_Table.assign(size, nullptr);
        for (Assoc* head : old)
        {
            std::vector<Assoc*> chain;
            for (Assoc* a = head; a; a = a->next)
                chain.push_back(a);
            for (auto it = chain.rbegin(); it != chain.rend(); ++it)
                PushFront(*it);
        }
    }
    uint32_t GetHashTableSize() const { return m_HashTableSize; }

    /// Stores the object under the key, replacing an earlier one.
    void SetAt(Key key, CObject* object) { (*this)[key] = object; }
    /// The object slot of the key, created with a null object when missing.
    CObject*& operator[](Key key)
    {
        const uint32_t hash = Hash(key);
        if (Assoc* a = Find(key, hash))
            return a->value;
        if (m_Table.empty())
            m_Table.assign(m_HashTableSize, nullptr);
        Assoc* a = NewAssoc();
        a->key = key;
        a->hash = hash;
        PushFront(a);
        return a->value;
    }
    /// Whether the key is held; its object into `object`.
    bool Lookup(Key key, CObject*& object) const
    {
        const Assoc* a = Find(key, Hash(key));
        if (!a)
            return false;
        object = a->value;
        return true;
    }
    /// The object under the key, or null.
    CObject* Lookup(Key key) const
    {
        const Assoc* a = Find(key, Hash(key));
        return a ? a->value : nullptr;
    }
    /// Removes the key; false when it was not held.
    bool RemoveKey(Key key)
    {
        if (m_Table.empty())
            return false;
        for (Assoc** link = &m_Table[Hash(key) % m_HashTableSize]; *link; link = &(*link)->next)
        {
            if ((*link)->key == key)
            {
                Assoc* a = *link;
                *link = a->next;
                FreeAssoc(a);
                return true;
            }
        }
        return false;
    }
    /// Removes every association (the objects are not deleted) and frees the table.
    void RemoveAll()
    {
        m_Table.clear();
        m_Table.shrink_to_fit();
        m_Count = 0;
        m_FreeList = nullptr;
        m_Blocks.clear();
    }

    size_t GetCount() const { return m_Count; }
    bool IsEmpty() const { return m_Count == 0; }
    Position GetStartPosition() const { return FirstFrom(0); }
    /// The association at `position` and the next position (null after the last).
    void GetNextAssoc(Position& position, Key& key, CObject*& object) const
    {
        const Assoc* a = position;
        if (!a)
            return;
        key = a->key;
        object = a->value;
        position = a->next ? a->next : FirstFrom(size_t{a->hash % m_HashTableSize} + 1);
    }

private:
    Assoc* Find(Key key, uint32_t hash) const
    {
        if (m_Table.empty())
            return nullptr;
        for (Assoc* a = m_Table[hash % m_HashTableSize]; a; a = a->next)
            if (a->key == key)
                return a;
        return nullptr;
    }

    // The head of the first non-empty bucket from `bucket` on, or null.
    Position FirstFrom(size_t bucket) const
    {
        for (; bucket < m_Table.size(); ++bucket)
            if (m_Table[bucket])
                return m_Table[bucket];
        return nullptr;
    }

    void PushFront(Assoc* a)
    {
        Assoc*& head = m_Table[a->hash % m_HashTableSize];
        a->next = head;
        head = a;
    }

    Assoc* NewAssoc()
    {
        if (!m_FreeList)
        {
            auto block = std::make_unique<Assoc[]>(m_BlockSize);
            for (uint32_t i = 0; i < m_BlockSize; ++i)
            {
                block[i].next = m_FreeList;
                m_FreeList = &block[i];
            }
            m_Blocks.push_back(std::move(block));
        }
        Assoc* a = m_FreeList;
        m_FreeList = a->next;
        *a = Assoc{};
        ++m_Count;
        return a;
    }

    void FreeAssoc(Assoc* assoc)
    {
        assoc->next = m_FreeList;
        m_FreeList = assoc;
        if (--m_Count == 0)
            RemoveAll();  // the last one gives the blocks and the table back
    }

    std::vector<Assoc*> m_Table;  // empty until allocated
    uint32_t m_HashTableSize = kDefaultHashTableSize;
    size_t m_Count = 0;
    Assoc* m_FreeList = nullptr;
    std::vector<std::unique_ptr<Assoc[]>> m_Blocks;
    uint32_t m_BlockSize;
};

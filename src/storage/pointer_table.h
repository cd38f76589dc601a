// An open-addressed hash table keyed by a pointer and a 32-bit kind, for the passes of a save and
// a recall over thousands of entries: one allocation for every slot, a multiply instead of a
// division per look-up, no node to follow. Keys are never removed; a value can be cleared.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

template <class Value>
class CPointerKindTable
{
public:
    /// Room for `expected` keys before the table grows.
    explicit CPointerKindTable(size_t expected) { Reset(std::bit_ceil(expected * 2 + 2)); }

    /// The value of (`key`, `kind`), value-initialised when the key is new (`added` true then).
    /// `key` must not be null (null marks a free slot).
    Value& FindOrAdd(const void* key, int32_t kind, bool& added)
    {
        if ((m_Count + 1) * 2 > m_Slots.size())
            Grow();
        SSlot& slot = Probe(key, kind);
        added = slot.key == nullptr;
        if (added)
        {
            slot.key = key;
            slot.kind = kind;
            ++m_Count;
        }
        return slot.value;
    }

    /// True when (`key`, `kind`) was not there (it is now).
    bool Insert(const void* key, int32_t kind)
    {
        bool added = false;
        FindOrAdd(key, kind, added);
        return added;
    }

    /// The value of (`key`, `kind`), or null when the key is not there.
    Value* Find(const void* key, int32_t kind)
    {
        SSlot& slot = Probe(key, kind);
        return slot.key ? &slot.value : nullptr;
    }

    bool Contains(const void* key, int32_t kind = 0) const
    {
        return key && const_cast<CPointerKindTable*>(this)->Find(key, kind) != nullptr;
    }

    size_t GetCount() const { return m_Count; }

private:
    struct SSlot
    {
        const void* key = nullptr;
        int32_t kind = 0;
        Value value{};
    };

    size_t Home(const void* key, int32_t kind) const
    {
        const uint64_t word = reinterpret_cast<uintptr_t>(key) ^ (uint64_t{static_cast<uint32_t>(kind)} << 48);
        return static_cast<size_t>((word * 0x9E3779B97F4A7C15ull) >> m_Shift);
    }

    SSlot& Probe(const void* key, int32_t kind)
    {
        const size_t mask = m_Slots.size() - 1;
        for (size_t at = Home(key, kind);; at = (at + 1) & mask)
        {
            SSlot& slot = m_Slots[at];
            if (slot.key == nullptr || (slot.key == key && slot.kind == kind))
                return slot;
        }
    }

    void Reset(size_t capacity)
    {
        m_Slots.assign(capacity, SSlot{});
        m_Shift = 64 - std::countr_zero(capacity);
        m_Count = 0;
    }

    void Grow()
    {
        std::vector<SSlot> old = std::move(m_Slots);
        Reset(old.size() * 2);
        for (SSlot& slot : old)
            if (slot.key)
            {
                SSlot& moved = Probe(slot.key, slot.kind);
                moved = slot;
                ++m_Count;
            }
    }

    std::vector<SSlot> m_Slots;
    int m_Shift = 0;
    size_t m_Count = 0;
};

#pragma once

#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

/// Hands out raw slots for objects of type T from blocks of BlockSize slots. Freed slots go to
/// a free list and are reused; while free they are poisoned for the address sanitizer, so a use
/// after delete is reported. Blocks are returned only when the allocator is destroyed; objects
/// may be freed late in the process, so the one for a class is Instance(), never destroyed.
template <class T, size_t BlockSize>
class CBlockAllocator
{
public:
    static_assert(BlockSize > 0);

    /// Size of one slot: sizeof(T) rounded up to T's alignment.
    static constexpr size_t kSlotSize = (sizeof(T) + alignof(T) - 1) / alignof(T) * alignof(T);

    CBlockAllocator() = default;
    CBlockAllocator(const CBlockAllocator&) = delete;
    CBlockAllocator& operator=(const CBlockAllocator&) = delete;
    /// Releases every block; no slot may be in use any more.
    ~CBlockAllocator()
    {
        for (std::byte* block : m_Blocks) {
            for (size_t i = 0; i < BlockSize; ++i)
                Unpoison(block + i * kSlotSize);
            ::operator delete(block, std::align_val_t{alignof(T)});
        }
    }

    /// The process-wide allocator for T; never destroyed.
    static CBlockAllocator& Instance()
    {
        static CBlockAllocator* const instance = new CBlockAllocator;
        return *instance;
    }

    /// A free slot of kSlotSize bytes aligned for T; adds a block when none is free.
    void* Allocate()
    {
        std::lock_guard<std::mutex> lock(m_Section);
        if (m_Free.empty())
            AddBlock();
        void* slot = m_Free.back();
        m_Free.pop_back();
        Unpoison(slot);
        return slot;
    }

    /// Returns a slot from Allocate() to the free list.
    void Free(void* slot)
    {
        std::lock_guard<std::mutex> lock(m_Section);
        Poison(slot);
        m_Free.push_back(slot);
    }

    /// Slots held, in use or free.
    size_t Capacity()
    {
        std::lock_guard<std::mutex> lock(m_Section);
        return m_Blocks.size() * BlockSize;
    }

private:
    void AddBlock()
    {
        auto* block = static_cast<std::byte*>(::operator new(kSlotSize * BlockSize, std::align_val_t{alignof(T)}));
        m_Blocks.push_back(block);
        m_Free.reserve(m_Free.size() + BlockSize);
        // Pushed last to first so slots are handed out from the block's start on.
        for (size_t i = BlockSize; i-- > 0;) {
            void* slot = block + i * kSlotSize;
            Poison(slot);
            m_Free.push_back(slot);
        }
    }

    static void Poison(void* slot)
    {
#if defined(__SANITIZE_ADDRESS__)
        ASAN_POISON_MEMORY_REGION(slot, kSlotSize);
#else
        (void)slot;
#endif
    }

    static void Unpoison(void* slot)
    {
#if defined(__SANITIZE_ADDRESS__)
        ASAN_UNPOISON_MEMORY_REGION(slot, kSlotSize);
#else
        (void)slot;
#endif
    }

    std::mutex m_Section;
    std::vector<std::byte*> m_Blocks;
    std::vector<void*> m_Free;
};

/// The body of a class's operator new whose objects come from CBlockAllocator<T, BlockSize>:
/// objects of other sizes (derived classes) come from the global heap.
template <class T, size_t BlockSize>
void* AllocateFromBlocks(size_t size)
{
    if (size != sizeof(T))
        return ::operator new(size);
    return CBlockAllocator<T, BlockSize>::Instance().Allocate();
}

/// The matching body of the class's sized operator delete.
template <class T, size_t BlockSize>
void FreeToBlocks(void* pointer, size_t size)
{
    if (!pointer)
        return;
    if (size != sizeof(T))
        ::operator delete(pointer);
    else
        CBlockAllocator<T, BlockSize>::Instance().Free(pointer);
}

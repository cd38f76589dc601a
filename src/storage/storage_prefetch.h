// Cache hints for the passes of a save, a recall and a bin's copy over thousands of entries:
// each entry and each signal it names lives in an allocation of its own, and a pass that waits
// for each in turn spends its time on cache misses.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kStoreCacheLine = 64;

/// Asks for every cache line of the `bytes` bytes at `object` (nothing for null); never faults.
/// (The lines are counted from the first line's start: a form that steps from the object's own
/// address and adds its last byte is dropped whole by the compiler.)
inline void PrefetchStoreBytes(const void* object, size_t bytes)
{
    if (!object || bytes == 0)
        return;
    const uintptr_t first = reinterpret_cast<uintptr_t>(object) & ~uintptr_t{kStoreCacheLine - 1};
    const uintptr_t last = reinterpret_cast<uintptr_t>(object) + bytes - 1;
    for (uintptr_t line = first; line <= last; line += kStoreCacheLine)
        __builtin_prefetch(reinterpret_cast<const void*>(line));
}

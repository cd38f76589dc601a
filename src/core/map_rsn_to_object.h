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

#include <cstdint>

#include "core/archive.h"
#include "core/object_hash_map.h"
#include "core/rsn.h"

/// The hash of a serial number before the modulo (the formula above).
uint32_t HashRsnKey(RSN key);

class CMapRsnToObject : public CObject, public CObjectHashMap<RSN, HashRsnKey>
{
    MV_DECLARE_SERIAL(CMapRsnToObject)
public:
    /// `blockSize` associations are allocated at a time (10 when created by class name).
    explicit CMapRsnToObject(uint32_t blockSize = 10) : CObjectHashMap(blockSize) {}

    /// The hash of a key (before the modulo).
    static uint32_t HashKey(RSN key) { return HashRsnKey(key); }

    /// Needs a CxArchive (the compact RSN encoding); any other archive raises genericException.
    void Serialize(CArchive& ar) override;
};

// The configuration's shared key pictures: the interning services installed at start-up and the
// pool's statistics (CMatrix::InternButtonBitmap and its neighbours are in matrix.h).
#pragma once

#include <cstdint>

/// Counters of every configuration's interning since the start of the process.
struct SPicturePoolStatistics
{
    uint64_t calls = 0;
    uint64_t nullRequests = 0;
    uint64_t hits = 0;
    uint64_t misses = 0;  // pictures added to a pool
    uint64_t alreadyShared = 0;
    uint64_t slotHandovers = 0;
};

SPicturePoolStatistics GetPicturePoolStatistics();

/// Most pictures a pool keeps that nobody but the pool holds before a new picture replaces the
/// least recently used of them.
inline constexpr int32_t kPicturePoolUnheldLimit = 10000;

/// Installs the signals' interning services (CmSignalServices::internButtonBitmap and
/// internButtonBitmapRef) on the configuration roots' pools.
void InstallPicturePoolServices();

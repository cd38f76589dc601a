// The "Tombstones" state file: the live tombstones of deleted run-time objects (scheduled
// events, signal locks, alarm entries), so that a deletion still wins after a restart over the
// copies in older state files and on partners.
//
// File, version 1: version word, tombstone count, each tombstone as an object (CTombstone).
// Expired tombstones stay in memory (they still block loading) but are no longer written.
#pragma once

#include <cstdint>

class CMatrix;
class CStateFileStore;

inline constexpr uint16_t kTombstonesVersion = 1;

bool SaveTombstones(CMatrix& root, const CStateFileStore& store);
/// Applies every tombstone of the file in file order; the countdown ends disarmed. Returns the
/// number read.
int LoadTombstones(CMatrix& root, const CStateFileStore& store);

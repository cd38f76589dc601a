// The "VirtualStates" state file: a snapshot of every target's connection state (source,
// upstream source, n:n virtual sources, report and request times), saved a delay after a change
// and applied back to the signals as connect tickets when a configuration is opened.
//
// Registers (the root's): a map from the target's RSN to its snapshot and a list in creation
// order; the list is what is saved. Both are guarded by g_RsnMapLock, taken exclusively while a
// snapshot is created or refreshed and shared while the list is written.
//
// File, version 5: version word, snapshot count, then each snapshot as an object
// (CMatrix_VirtualSignalStore). Version 4 (flat records) and versions 0 to 3 (groups of pairs)
// are read only.
#pragma once

#include <cstdint>

class CMatrix;
class CmSignal;
class CStateFileStore;

/// Version of the VirtualStates file this build writes.
inline constexpr uint16_t kVirtualStatesVersion = 5;
/// A stored request time later than the load time by more than this is capped (100 ns units).
inline constexpr uint64_t kVirtualStateFutureCap = 600000000;  // 60 s

/// CMatrix::StoreVirtualState: refreshes the target's snapshot (created on its first change)
/// and, when a reference or a time stamp changed, arms the VirtualStates save. Ignored for null
/// and for signals that are not targets or belong to no configuration.
void UpdateVirtualStateSnapshot(CmSignal* signal);

/// Installs UpdateVirtualStateSnapshot as the signal state's store service (idempotent).
void InstallVirtualStateServices();

/// Writes the root's snapshot list. False when the save failed (it was reported).
bool SaveVirtualStates(CMatrix& root, const CStateFileStore& store);

/// Reads the file and applies each snapshot whose references resolve; see the file comment.
/// `loadTime` caps request times in the future. Returns the number of snapshots applied.
int LoadVirtualStates(CMatrix& root, const CStateFileStore& store, uint64_t loadTime);

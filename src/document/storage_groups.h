// The "StorageGroups" state file: a snapshot of every preset bin as it is now, so that after a
// restart each bin comes back with its latest contents even when the configuration file was
// not saved. A snapshot replaces a bin's contents at load only when it is strictly newer.
//
// Register: one Transitory_StorageBin per bin ever snapshot (never removed: a bin deleted from
// the configuration keeps its snapshot, so the contents come back when a bin with the same RSN
// returns), a map by the bin's RSN (49999 buckets) and the list in creation order, which is
// saved. Guarded by one lock: exclusive for an insertion, shared while the list is written.
//
// File, version 2: version word, snapshot count, each snapshot as an object. Versions 0 and 1
// (read only): records of bin RSN (null ends), time, an unused 16-bit word, a 32-bit entry
// count and per entry a 32-bit kind; kind 1 carries two RSNs and a time (a signal entry), the
// other kinds nothing.
#pragma once

#include <cstddef>
#include <cstdint>

class CMatrix;
class CStateFileStore;
class IStorageBin;

/// Version of the StorageGroups file this build writes.
inline constexpr uint16_t kStorageGroupsVersion = 2;

/// Takes a snapshot of the bin (made on its first change); arms the StorageGroups save for a
/// new snapshot and for one that changed. Nothing for null.
void UpdateStorageGroupSnapshot(CMatrix& root, IStorageBin* bin);
/// Writes the snapshot list; false when the save failed (reported).
bool SaveStorageGroups(CMatrix& root, const CStateFileStore& store);
/// Reads the file unless `skipFile` ("storage groups only in configuration"), restores every
/// snapshot strictly newer than its bin, then gives every bin of the configuration a snapshot
/// that equals it. Returns the number of bins restored.
int LoadStorageGroups(CMatrix& root, const CStateFileStore& store, bool skipFile);
/// Number of registered snapshots (diagnostics, tests).
size_t CountStorageGroupSnapshots(CMatrix& root);

// GPI start-up values and the "PersistentGPOs" state file.
//
// At open, every GPI with "Set to \"True\" on Startup" is requested to 1 with the name "Startup"
// and the request time 1000 (older than any real change); then the GPIs saved at 1 in the
// PersistentGPOs file are requested to 1 again with their saved time, also as "Startup". Both
// go through ordinary GPI change requests, so partners and modules see them like any change.
//
// Register: one Transitory_GPIO_state per persistent GPI that changed or was loaded, a map by
// the GPI's RSN (3571 buckets) and the list that is saved. Snapshots are never removed: a GPI
// whose "Persistent" option was switched off keeps its old snapshot, saved and replayed.
//
// File, version 0: version word, snapshot count, then each snapshot as an object
// (Transitory_GPIO_state: int32 0, RSN, int64 time, int32 value).
#pragma once

#include <cstdint>

class CMatrix;
class CStateFileStore;
class IGpi;

/// Version of the PersistentGPOs file this build writes.
inline constexpr uint16_t kPersistentGposVersion = 0;
/// The request time of start-up values: 100 us after 1601, older than any real change.
inline constexpr uint64_t kStartupRequestTime = 1000;

/// After a change of a GPI's entry: a persistent GPI's snapshot takes its level and time; a
/// changed value arms the PersistentGPOs save. Nothing for null or a GPI that is not persistent.
void UpdatePersistentGpoSnapshot(CMatrix& root, IGpi* gpi);
/// Requests every start-up GPI of the configuration to 1 ("Startup", time 1000).
void ApplyStartupGpis(CMatrix& root);
/// Writes the snapshot list; false when the save failed (reported).
bool SavePersistentGpos(CMatrix& root, const CStateFileStore& store);
/// Reads the file: snapshots not registered yet are registered, and those of existing GPIs
/// saved at 1 are requested to 1 with their time ("Startup"). The countdown ends disarmed.
/// Returns the number of changes requested.
int LoadPersistentGpos(CMatrix& root, const CStateFileStore& store);
/// Lets the transitory storage copies reach GPIs and panel keys through their seams (the GPI's
/// state entry, the typed lookups); entries another subsystem installed stay. Idempotent.
void InstallStateKindServices();
/// The snapshot of a GPI's RSN (value, time), for diagnostics and tests; false when none.
bool FindPersistentGpoSnapshot(CMatrix& root, uint64_t gpiRsn, int32_t& value, uint64_t& time);

// The "SignalLocks" and "Reporting" state files: the signal locks and the alarm and reporting
// entries, run-time components written in full (the components they point to travel as
// references by RSN and are resolved against the configuration when read). Objects whose RSN
// is tombstoned, or registered already, are refused.
//
// Both files, version 0: version word, element count, each object with its class tag.
//
// At load an alarm that was still open when the state was saved is ended at the moment the
// file began to be read, with "(System Restart)" as its processed-by text; a processing lock
// does not survive a restart.
#pragma once

#include <cstdint>

class CMatrix;
class CStateFileStore;

inline constexpr uint16_t kSignalLocksVersion = 0;
inline constexpr uint16_t kReportingVersion = 0;

bool SaveSignalLocks(CMatrix& root, const CStateFileStore& store);
/// Registers and activates every lock not tombstoned and not known yet. Returns how many.
int LoadSignalLocks(CMatrix& root, const CStateFileStore& store);
bool SaveReporting(CMatrix& root, const CStateFileStore& store);
/// Registers every entry not tombstoned and not known yet; `loadStart` is the moment the read
/// began (the end time of entries left open). Returns how many.
int LoadReporting(CMatrix& root, const CStateFileStore& store);

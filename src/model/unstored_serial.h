// Serial numbers of components the configuration does not store: the crosspoints (made again
// at every load from what refers to them) and the gadget nodes and parameters a connector
// mirrors from a device tree at run time. Each takes a number from the root's counter like any
// other component, but the counter the file keeps stays where it was, so a configuration that
// only ran saves the bytes it was loaded from. A later component skips the held number (it is
// in the root's serial-number map); one made stored later puts the counter above its number.
#pragma once

#include <cstdint>

class CMatrix;

/// The root's counter before an unstored component is made.
uint64_t UnstoredSerialMark(const CMatrix& root);
/// After the unstored component that took `taken` was made: the counter goes back to `mark`
/// when `taken` is the last number issued and every number skipped on the way is held (a
/// number another thread took meanwhile keeps the counter where it is).
void ReturnUnstoredSerial(CMatrix& root, uint64_t mark, uint64_t taken);
/// A component that is to be stored holds `rsn`: the counter is raised to cover it.
void CoverStoredSerial(CMatrix& root, uint64_t rsn);

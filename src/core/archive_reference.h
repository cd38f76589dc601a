// Ownership of objects a loading archive makes through references. An object met first through
// a plain reference (typically a reference back to a parent that the stream reaches the other
// way round) waits for an owner to claim it; the owner may claim it while its data are still
// being read, unless that owner is the object itself or is owned by it.
#pragma once

#include <vector>

class CArchive;
class CObject;
struct CRuntimeClass;

/// Reads an object reference the caller does not own: a new object it makes waits for an owner
/// (CArchive::ReadOwnedObject or ClaimLastObject); when the load fails before one claimed it, the
/// archive frees it.
CObject* ReadArchiveReference(CArchive& ar, const CRuntimeClass* requested);

/// After a load that read to its end: the objects of class `cls` (or one derived from it) that
/// ReadArchiveReference made and no owner claimed. The archive forgets them, so the caller owns
/// them from here (a file may name such an object only through references, which own nothing).
std::vector<CObject*> TakeUnclaimedReferences(CArchive& ar, const CRuntimeClass* cls);
